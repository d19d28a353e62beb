// Alignment, ghost removal and chromatic-aberration correction of three 24 MP frames, side by
// side with `align_image_stack -a` (hugin-tools) on the same JPEG files: the time of each, and
// the misregistration each leaves, measured tile by tile over the whole frame (corners included)
// by phase correlation of exposure-normalised luma, as the alignment tests measure it.
//
// The frames are the middle photo of a shared bracket (its lower half below its own mirror
// image, so that every corner has detail) exposed two stops down, as it is, and two stops up,
// enlarged to 6000 x 4000, the outer two moved as a hand-held camera moves (turned up to 1.5
// degrees, shifted up to 40 px, scaled up to 1.01, turned a little sideways); they are written
// once to $TMPDIR/orvane-bench-align-24mp and reused. Our time covers the stages only (the
// frames are decoded before the clock starts); the peer's covers its whole run, which is the cost
// a user sees.
//
// A second bracket of the same exposures, not moved at all (a tripod's), shows what alignment
// does to frames that already agree: how far the homographies found move each frame's corners,
// and what the tiles read after the warp, which is also the floor of the measure on these frames
// (JPEG, and the bright frame's clipped areas).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../tests/hdr/RegistrationResidual.h"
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
const registration::Motion kMotions[3] = {{1.5, 1.01, 40, -35, 0.3, 0}, {}, {-1.2, 0.995, -38, 40, 0, -0.3}};

bool makeInputs(const fs::path& dir, const registration::Motion (&motions)[3], std::vector<std::string>& paths) {
    fs::create_directories(dir);
    cv::Mat photo = cv::imread(std::string(ORVANE_SHARED_DATA) + "/brackets/OldHouse/OldHouse2.jpg", cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "missing the shared OldHouse bracket\n");
        return false;
    }
    cv::Mat f, upper, scene;
    photo.convertTo(f, CV_32FC3, 1.0 / 255.0);
    const cv::Mat lower = f(cv::Rect(0, f.rows / 2, f.cols, f.rows / 2));
    cv::flip(lower, upper, 0);
    cv::vconcat(upper, lower, scene);
    const double sx = double(scene.cols) / kSize.width, sy = double(scene.rows) / kSize.height;
    const cv::Matx33d toScene(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1);
    for (int i = 0; i < 3; ++i) {
        const fs::path out = dir / ("frame" + std::to_string(i + 1) + ".jpg");
        paths.push_back(out.string());
        if (fs::exists(out)) continue;
        // Two stops down or up in linear light, clipped.
        cv::Mat linear, exposed;
        cv::pow(scene, 2.2, linear);
        linear *= std::pow(2.0, 2.0 * (i - 1));
        cv::min(linear, 1.0, linear);
        cv::pow(linear, 1 / 2.2, exposed);
        cv::Mat frame;
        cv::warpPerspective(exposed, frame, cv::Mat(toScene * registration::frameToReference(motions[i], kSize)), kSize,
                            cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
        frame.convertTo(frame, CV_8UC3, 255.0);
        if (!cv::imwrite(out.string(), frame, {cv::IMWRITE_JPEG_QUALITY, 95})) return false;
    }
    return true;
}

// Luma of BGR pixels in [0, 1], each value the mean of a 2 x 2 block; pixels a frame does not
// cover (alpha 0 in the peer's files) are black.
cv::Mat halfLuma(const cv::Mat& bgr) {
    cv::Mat grey, half;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, half, cv::Size(grey.cols / 2, grey.rows / 2), 0, 0, cv::INTER_AREA);
    return half;
}

// What is left between frames 0 and 2 and the middle frame, tile by tile (full-size pixels).
void printResiduals(const char* who, const std::vector<cv::Mat>& lumas) {
    for (int i : {0, 2}) {
        std::vector<registration::TileResidual> tiles = registration::residuals(lumas[1], lumas[i], 128);
        if (tiles.empty()) {
            std::printf("%s frame %d: no tile measured\n", who, i);
            continue;
        }
        std::vector<double> lengths;
        double corners = 0;
        const cv::Point2d c[4] = {{0, 0}, {double(lumas[1].cols), 0}, {0, double(lumas[1].rows)},
                                  {double(lumas[1].cols), double(lumas[1].rows)}};
        for (const auto& t : tiles) {
            lengths.push_back(2 * t.length);
            for (const cv::Point2d& corner : c)
                if (cv::norm(t.centre - corner) < 256) corners = std::max(corners, 2 * t.length);
        }
        std::sort(lengths.begin(), lengths.end());
        std::printf("%s frame %d: %zu tiles, median %.2f px, 95%% %.2f px, worst %.2f px, worst near a corner %.2f px\n",
                    who, i, lengths.size(), lengths[lengths.size() / 2], lengths[lengths.size() * 95 / 100],
                    lengths.back(), corners);
    }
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

// The tripod's bracket: the corners' moves under the homographies found, then the aligned frames'
// misregistration and the time of the alignment.
bool alignStillBracket(const fs::path& dir) {
    const registration::Motion still[3] = {};
    std::vector<std::string> paths;
    if (!makeInputs(dir, still, paths)) return false;
    std::vector<pfs::Frame*> frames;
    for (const std::string& p : paths) frames.push_back(loadFrame(p));
    const std::vector<cv::Matx33d> found = computeAlignmentHomographies(frames);
    for (std::size_t i = 0; i < found.size(); ++i) {
        double worst = 0;
        for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(kSize.width - 1, 0), cv::Point2d(0, kSize.height - 1),
                                    cv::Point2d(kSize.width - 1, kSize.height - 1)}) {
            const cv::Vec3d q = found[i] * cv::Vec3d(p.x, p.y, 1);
            worst = std::max(worst, std::hypot(q[0] / q[2] - p.x, q[1] / q[2] - p.y));
        }
        std::printf("still bracket, frame %zu: homography moves a corner by at most %.2f px\n", i, worst);
    }
    const auto t = Clock::now();
    std::vector<pfs::Frame*> aligned = alignFrames(frames, nullptr, true);
    const double align = secondsSince(t);
    std::vector<cv::Mat> lumas;
    for (pfs::Frame* f : aligned) lumas.push_back(halfLuma(cvMatFromPfsFrame(f)));
    printResiduals("still bracket, ours", lumas);
    std::printf("still bracket: aligned canvas %dx%d, align + auto-crop %.2f s\n", aligned[0]->getWidth(),
                aligned[0]->getHeight(), align);
    PfsFrameClean(aligned);
    return true;
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "orvane-bench-align-24mp";
    std::vector<std::string> paths;
    if (!makeInputs(dir, kMotions, paths)) return 1;

    // Peer: align_image_stack -a, whole run.
    double peer = -1.0, peerCpu = 0.0;
    std::string peerOptions;
    if (std::getenv("ORVANE_BENCH_SKIP_PEER")) {
        std::printf("peer skipped (ORVANE_BENCH_SKIP_PEER)\n");
    } else if (std::system("command -v align_image_stack >/dev/null 2>&1") == 0) {
        // Its corner detector finds nothing on full-size frames enlarged from small photos; on
        // its half-size copies (-s 2) it does.
        for (const char* options : {"", "-s 2 "}) {
            const std::string cmd = std::string("align_image_stack ") + options + "-a '" + (dir / "ais_").string() +
                                    "' '" + paths[0] + "' '" + paths[1] + "' '" + paths[2] + "' >/dev/null 2>&1";
            const auto t = Clock::now();
            const double c0 = cpuSeconds(RUSAGE_CHILDREN);
            const int rc = std::system(cmd.c_str());
            peer = secondsSince(t);
            peerCpu = cpuSeconds(RUSAGE_CHILDREN) - c0;
            if (rc == 0) {
                peerOptions = std::string(options) + "-a";
                break;
            }
            std::fprintf(stderr, "align_image_stack %s-a failed (%d)\n", options, rc);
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
    {
        std::vector<cv::Mat> lumas;
        for (pfs::Frame* f : aligned) lumas.push_back(halfLuma(cvMatFromPfsFrame(f)));
        printResiduals("ours", lumas);
    }
    if (peer > 0) {
        std::vector<cv::Mat> lumas;
        for (int i = 0; i < 3; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "ais_%04d.tif", i);
            cv::Mat bgra = cv::imread((dir / name).string(), cv::IMREAD_UNCHANGED), bgr;
            if (bgra.empty()) break;
            if (bgra.channels() == 4) {
                std::vector<cv::Mat> ch;
                cv::split(bgra, ch);
                cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2]}, bgr);
                bgr.setTo(cv::Scalar::all(0), ch[3] == 0);
            } else {
                bgr = bgra;
            }
            bgr.convertTo(bgr, CV_32FC3, bgr.depth() == CV_16U ? 1.0 / 65535.0 : 1.0 / 255.0);
            lumas.push_back(halfLuma(bgr));
        }
        if (lumas.size() == 3) printResiduals(("align_image_stack " + peerOptions).c_str(), lumas);
    }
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
    std::printf("ours: align + auto-crop %.2f s (CPU %.2f s), ghost removal %.2f s, CA correction %.2f s, "
                "total %.2f s\n",
                align, cpuAlign, ghost, ca, ours);
    std::printf("ours CPU time: %.2f s\n", cpuOurs);
    std::printf("CA correction in place on the frame (fixCAFrame): %.2f s\n", caInPlace);
    if (peer > 0) {
        std::printf("align_image_stack %s: %.2f s (CPU time %.2f s)\n", peerOptions.c_str(), peer, peerCpu);
        std::printf("ratio ours / peer: %.2f (%s)\n", ours / peer, ours < peer ? "faster" : "SLOWER");
    }
    PfsFrameClean(final);
    PfsFrameClean(deghosted);
    PfsFrameClean(merged);
    PfsFrameClean(aligned);
    return alignStillBracket(fs::path(tmp ? tmp : "/tmp") / "orvane-bench-align-24mp-still") ? 0 : 1;
}
