// The classic tone-mapping operators on a 24 MP HDR frame, side by side with pfstools' programs
// (pfstmo_*) on the same frame and parameters. The frame is a shared bracket set merged at its
// own size and enlarged to 6000 x 4000; it is written once as PFM to $TMPDIR/orvane-bench-tmo.
// The pfstools time is its pipe `pfsinpfm | pfstmo_x | pfsoutpfm` minus a `pfsinpfm | pfsoutpfm`
// pass-through, so both sides count the operator alone. A program that fails is reported as
// such (Debian's pfstmo_mai11 2.2.0 aborts with "buffer overflow detected" on this frame, even
// reduced to a quarter). Usage: bench_tmo [operator names...]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchMergedFrame.h"
#include "hdr/core/Frame.h"
#include "hdr/fileformats/pfmio.h"
#include "hdr/fusion/DebevecFusion.h"
#include "hdr/fusion/ResponseCurve.h"
#include "hdr/tmo/tmo.h"

namespace fs = std::filesystem;
using Clock = bench::Clock;

namespace {

using bench::mergedFrame;
using bench::secondsSince;

pfs::Frame* mergedFrame(int width, int height) { return bench::mergedFrame("Flowers", width, height); }

pfs::Frame* copyFrame(const pfs::Frame* src) {
    pfs::Frame* f = PfsCreateFrame(src->getWidth(), src->getHeight());
    const ConstRGBPlanes s = PfsGetRGB(src);
    const RGBPlanes d = PfsGetRGB(f);
    const std::size_t n = PfsPixelCount(src);
    std::memcpy(d.r, s.r, n * sizeof(float));
    std::memcpy(d.g, s.g, n * sizeof(float));
    std::memcpy(d.b, s.b, n * sizeof(float));
    return f;
}

// Seconds of a shell pipeline, or -1 when any command of it fails.
double runShell(const std::string& pipeline) {
    const std::string cmd = "bash -o pipefail -c \"" + pipeline + "\"";
    const auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1.0;
    return secondsSince(t);
}

struct Case {
    const char* name;
    const char* tool;
    std::function<void(QVHDRTMOSettings&)> fill;
    int op;
};

}  // namespace

int main(int argc, char** argv) {
    const int W = 6000, H = 4000;
    const fs::path dir = fs::temp_directory_path() / "orvane-bench-tmo";
    fs::create_directories(dir);
    const std::string in = (dir / "in.pfm").string(), out = (dir / "out.pfm").string();

    pfs::Frame* hdr = mergedFrame(W, H);
    if (!hdr) return 1;
    {
        FILE* f = std::fopen(in.c_str(), "wb");
        if (!f) return 1;
        const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(hdr));
        writePFMFileColor(f, W, H, p.r, p.g, p.b);
        std::fclose(f);
    }

    const std::vector<Case> cases = {
        {"drago03", "pfstmo_drago03 --bias 0.85", [](QVHDRTMOSettings& s) { s.drago03.bias = 0.85f; }, TMO_DRAGO03},
        {"reinhard05", "pfstmo_reinhard05 -b 0 -c 0 -l 1", [](QVHDRTMOSettings& s) { s.reinhard05 = {0, 0, 1}; },
         TMO_REINHARD05},
        {"reinhard02", "pfstmo_reinhard02 --key 0.18 --phi 1",
         [](QVHDRTMOSettings& s) { s.reinhard02 = {0.18f, 1.0f, 8, 1, 43, false, false}; }, TMO_REINHARD02},
        {"reinhard02-scales", "pfstmo_reinhard02 --scales --key 0.18 --phi 1",
         [](QVHDRTMOSettings& s) { s.reinhard02 = {0.18f, 1.0f, 8, 1, 43, true, false}; }, TMO_REINHARD02},
        {"pattanaik00", "pfstmo_pattanaik00",
         [](QVHDRTMOSettings& s) { s.pattanaik00 = {false, false, 1.0f, -1.0f, -1.0f, 0.0f}; }, TMO_PATTANAIK00},
        {"pattanaik00-local", "pfstmo_pattanaik00 --local",
         [](QVHDRTMOSettings& s) { s.pattanaik00 = {false, true, 1.0f, -1.0f, -1.0f, 0.0f}; }, TMO_PATTANAIK00},
        {"mai11", "pfstmo_mai11", [](QVHDRTMOSettings&) {}, TMO_MAI11},
        {"mantiuk06", "pfstmo_mantiuk06 --factor 0.1 --saturation 0.8",
         [](QVHDRTMOSettings& s) { s.mantiuk06 = {0.1f, 0.8f, 1.0f, false, 0}; }, TMO_MANTIUK06},
    };
    auto wanted = [&](const char* name) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (!std::strcmp(argv[i], name)) return true;
        return false;
    };

    // The pass-through is timed a few times (the first run also warms the file cache) and its
    // fastest run is subtracted, which favours pfstools.
    double pass = 1e30;
    for (int i = 0; i < 3; ++i) {
        const double t = runShell("pfsinpfm '" + in + "' | pfsoutpfm '" + out + "'");
        if (t >= 0.0 && t < pass) pass = t;
    }
    std::printf("24 MP (%d x %d); pfstools pass-through pfsinpfm | pfsoutpfm: %.2f s\n", W, H, pass);
    std::printf("%-18s %10s %12s %12s %8s\n", "operator", "ours s", "pfstools s", "(pipe s)", "ratio");
    for (const Case& c : cases) {
        if (!wanted(c.name)) continue;
        QVHDRTMOSettings s{};
        s.gamma = 1.0f;
        s.tmoOperator = c.op;
        c.fill(s);
        pfs::Frame* f = copyFrame(hdr);
        const auto t = Clock::now();
        const bool ok = tmo(f, s) == f;
        const double ours = secondsSince(t);
        PfsFrameClean(f);
        const double pipe =
            runShell("pfsinpfm '" + in + "' | " + c.tool + " 2>/dev/null | pfsoutpfm '" + out + "'");
        if (pipe < 0.0) {
            std::printf("%-18s %10.3f %12s %12s %8s%s\n", c.name, ours, "failed", "-", "-",
                        ok ? "" : "  (our operator failed)");
            std::fflush(stdout);
            continue;
        }
        const double theirs = pipe - pass;
        std::printf("%-18s %10.3f %12.3f %12.3f %7.1fx%s\n", c.name, ours, theirs, pipe, theirs / ours,
                    ok ? "" : "  (our operator failed)");
        std::fflush(stdout);
    }
    PfsFrameClean(hdr);
    return 0;
}
