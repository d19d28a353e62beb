// The gradient-domain operator on a 24 MP HDR frame, side by side with pfstools' pfstmo_fattal02
// on the same frame and parameters (defaults: transform solver). The frame is a shared bracket
// set merged at its own size and enlarged to 6000 x 4000, written once as PFM with the engine's
// writer. The pfstools time is `pfsinpfm | pfstmo_fattal02 | pfsoutpfm` minus the fastest of a
// few `pfsinpfm | pfsoutpfm` pass-throughs, so both sides count the operator alone.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchMergedFrame.h"
#include "hdr/core/Frame.h"
#include "hdr/fileformats/pfmio.h"
#include "hdr/fusion/DebevecFusion.h"
#include "hdr/fusion/ResponseCurve.h"
#include "hdr/tmo/fattal02/tmo_fattal02.h"

using Clock = bench::Clock;

namespace {

using bench::mergedFrame;
using bench::secondsSince;

pfs::Frame* mergedFrame(int width, int height) { return bench::mergedFrame("OldHouse", width, height); }

double timeCommand(const std::string& cmd) {
    const Clock::time_point t = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1.0;
    return secondsSince(t);
}

}  // namespace

int main() {
    const int W = 6000, H = 4000;
    pfs::Frame* frame = mergedFrame(W, H);
    if (!frame) return 1;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orvane-bench-fattal";
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.pfm").string(), out = (dir / "out.pfm").string();
    {
        FILE* f = std::fopen(in.c_str(), "wb");
        if (!f) return 1;
        const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(frame));
        writePFMFileColor(f, W, H, p.r, p.g, p.b);
        std::fclose(f);
    }

    const Clock::time_point t = Clock::now();
    if (!tmo_fattal02_implement(frame, QVFattal02DefaultTMOSettings())) return 1;
    const double ours = secondsSince(t);
    PfsFrameClean(frame);

    double pass = 1e30;
    for (int k = 0; k < 3; ++k) {
        const double s = timeCommand("pfsinpfm '" + in + "' | pfsoutpfm '" + out + "' 2>/dev/null");
        if (s >= 0.0 && s < pass) pass = s;
    }
    const double pipe = timeCommand("pfsinpfm '" + in + "' | pfstmo_fattal02 | pfsoutpfm '" + out + "' 2>/dev/null");
    std::filesystem::remove_all(dir);
    if (pipe < 0.0 || pass > 1e29) {
        std::fprintf(stderr, "pfstools programs are not available\n");
        return 1;
    }
    const double theirs = pipe - pass;
    std::printf("fattal02 24 MP (%d x %d): ours %.2f s, pfstmo_fattal02 %.2f s (pipe %.2f s - pass-through %.2f s), "
                "ratio %.2fx\n",
                W, H, ours, theirs, pipe, pass, theirs / ours);
    return 0;
}
