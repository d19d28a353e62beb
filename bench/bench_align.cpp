// Alignment, ghost removal and chromatic-aberration correction of three 24 MP frames, side by
// side with `align_image_stack -a` (hugin-tools) on the same JPEG files.
//
// The frames are a shared bracket enlarged to 6000 x 4000, the outer two moved by a few pixels and
// a fraction of a degree so that there is something to align; they are written once to
// $TMPDIR/orvane-bench-align and reused. Our time covers the stages only (the frames are decoded
// before the clock starts); the peer's covers its whole run, which is the cost a user sees.

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/align/QVHDRAlign.h"
#include "hdr/cac/CAC.h"
#include "hdr/core/Frame.h"
#include "hdr/deghost/Deghost.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of this process (self) or of its finished children.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

const cv::Size kSize(6000, 4000);

bool makeInputs(const fs::path& dir, std::vector<std::string>& paths) {
    fs::create_directories(dir);
    const std::string set = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/Flowers";
    const double motions[3][3] = {{0.3, 9.0, -6.0}, {0, 0, 0}, {-0.25, -7.0, 5.0}};
    for (int i = 0; i < 3; ++i) {
        const fs::path out = dir / ("frame" + std::to_string(i + 1) + ".jpg");
        paths.push_back(out.string());
        if (fs::exists(out)) continue;
        cv::Mat src = cv::imread(set + std::to_string(i + 1) + ".jpg", cv::IMREAD_COLOR);
        if (src.empty()) {
            std::fprintf(stderr, "missing %s%d.jpg\n", set.c_str(), i + 1);
            return false;
        }
        cv::Mat big;
        cv::resize(src, big, kSize, 0, 0, cv::INTER_CUBIC);
        const cv::Point2f centre(kSize.width / 2.0f, kSize.height / 2.0f);
        cv::Mat m = cv::getRotationMatrix2D(centre, motions[i][0], 1.0);
        m.at<double>(0, 2) += motions[i][1];
        m.at<double>(1, 2) += motions[i][2];
        cv::Mat moved;
        cv::warpAffine(big, moved, m, kSize, cv::INTER_LINEAR, cv::BORDER_REFLECT);
        if (!cv::imwrite(out.string(), moved, {cv::IMWRITE_JPEG_QUALITY, 95})) return false;
    }
    return true;
}

pfs::Frame* loadFrame(const std::string& path) {
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR), f;
    bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
    return pfsFrameFromCVMat(f);
}

// A stand-in for the Debevec merge (not timed): the mean of the aligned frames.
pfs::Frame* meanFrame(const std::vector<pfs::Frame*>& frames) {
    pfs::Frame* out = PfsCreateFrame(frames[0]->getWidth(), frames[0]->getHeight());
    const RGBPlanes o = PfsGetRGB(out);
    const std::size_t n = PfsPixelCount(out);
    for (std::size_t i = 0; i < n; ++i) o.r[i] = o.g[i] = o.b[i] = 0.0f;
    for (pfs::Frame* f : frames) {
        const RGBPlanes p = PfsGetRGB(f);
        for (std::size_t i = 0; i < n; ++i) {
            o.r[i] += p.r[i] / frames.size();
            o.g[i] += p.g[i] / frames.size();
            o.b[i] += p.b[i] / frames.size();
        }
    }
    return out;
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "orvane-bench-align";
    std::vector<std::string> paths;
    if (!makeInputs(dir, paths)) return 1;

    // Peer: align_image_stack -a, whole run.
    double peer = -1.0, peerCpu = 0.0;
    if (std::getenv("ORVANE_BENCH_SKIP_PEER")) {
        std::printf("peer skipped (ORVANE_BENCH_SKIP_PEER)\n");
    } else if (std::system("command -v align_image_stack >/dev/null 2>&1") == 0) {
        const std::string cmd = "align_image_stack -a '" + (dir / "ais_").string() + "' '" +
                                paths[0] + "' '" + paths[1] + "' '" + paths[2] + "' >/dev/null 2>&1";
        const auto t = Clock::now();
        const double c0 = cpuSeconds(RUSAGE_CHILDREN);
        const int rc = std::system(cmd.c_str());
        peer = secondsSince(t);
        peerCpu = cpuSeconds(RUSAGE_CHILDREN) - c0;
        if (rc != 0) {
            std::fprintf(stderr, "align_image_stack failed (%d)\n", rc);
            peer = -1.0;
        }
    } else {
        std::printf("align_image_stack not installed (scripts/install-bench-deps.sh)\n");
    }

    std::vector<pfs::Frame*> frames;
    for (const std::string& p : paths) frames.push_back(loadFrame(p));

    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    auto t = Clock::now();
    std::vector<pfs::Frame*> aligned = alignFrames(frames, nullptr, true);
    const double align = secondsSince(t);

    const double cpuAlign = cpuSeconds(RUSAGE_SELF) - cpu0;
    pfs::Frame* merged = meanFrame(aligned);
    const double cpu1 = cpuSeconds(RUSAGE_SELF);
    t = Clock::now();
    pfs::Frame* deghosted = deghost(aligned, merged, 1, nullptr);
    const double ghost = secondsSince(t);

    t = Clock::now();
    const cv::Mat corrected = fixCA(cvMatFromPfsFrame(deghosted));
    pfs::Frame* final = pfsFrameFromCVMat(corrected);
    const double ca = secondsSince(t);
    const double cpuOurs = cpuAlign + cpuSeconds(RUSAGE_SELF) - cpu1;
    // The same correction in place on the frame, without the two conversions.
    t = Clock::now();
    fixCAFrame(deghosted);
    const double caInPlace = secondsSince(t);

    const double ours = align + ghost + ca;
    std::printf("frames: 3 x %dx%d, aligned canvas %dx%d\n", kSize.width, kSize.height,
                aligned[0]->getWidth(), aligned[0]->getHeight());
    std::printf("ours: align + auto-crop %.2f s, ghost removal %.2f s, CA correction %.2f s, "
                "total %.2f s\n",
                align, ghost, ca, ours);
    std::printf("ours CPU time: %.2f s\n", cpuOurs);
    std::printf("CA correction in place on the frame (fixCAFrame): %.2f s\n", caInPlace);
    if (peer > 0) {
        std::printf("align_image_stack -a: %.2f s (CPU time %.2f s)\n", peer, peerCpu);
        std::printf("ratio ours / peer: %.2f (%s)\n", ours / peer, ours < peer ? "faster" : "SLOWER");
    }
    PfsFrameClean(final);
    PfsFrameClean(deghosted);
    PfsFrameClean(merged);
    PfsFrameClean(aligned);
    return 0;
}
