// Smooth skies: the fine detail of a clear sky in our picture (the merge tone-mapped by a new
// layer's adjustments and exported at 8 bits, as the command line does it), in each frame alone
// through the same tone mapping, and in enfuse's (defaults); beside it the same over a textured
// box, whose detail must stay. Fine detail: the standard deviation of the luma (0.299 R + 0.587 G
// + 0.114 B, levels of 255) minus its 3 x 3 box mean over the box; the frames' JPEG blocks and
// noise count in it as much as texture does. Before any tone mapping, the merged HDR's fine
// detail in the sky against each frame's through the merge's own response curve, each relative to
// its level.
//
//   bench_sky [--out DIR]
//
// Sets: SeaRock (sky x 500-1000, y 20-220; rock x 40-340, y 150-550; target: ours at most 0.25)
// and a sunset made here (tests/common/SyntheticSunset.h at 1080 x 720, three JPEG frames 2 EV
// apart without exposure data; sky at the same place, its ground the textured box; target: ours
// at most 1.0). Our pictures, the frames' alone and enfuse's go to build/bench-output/sky/ (or
// DIR). Exits 1 when our merge fails, a target is missed, or enfuse is missing.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../tests/common/SyntheticSunset.h"
#include "BenchPeer.h"
#include "ExportedPicture.h"
#include "hdr/core/QVHDRProcessor.h"
#include "hdr/fusion/ResponseCurve.h"

namespace fs = std::filesystem;

namespace {

// Fine detail of a plane over a box: the standard deviation of the plane minus its 3 x 3 mean.
double fineDetail(const cv::Mat& plane, const cv::Rect& box) {
    cv::Mat mean;
    cv::blur(plane, mean, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Scalar m, sd;
    cv::meanStdDev((plane - mean)(box), m, sd);
    return sd[0];
}

// Luma in levels of 255 of an 8-bit BGR picture.
cv::Mat lumaOf(const cv::Mat& bgr) {
    cv::Mat f, y;
    bgr.convertTo(f, CV_32FC3);
    cv::transform(f, y, cv::Matx13f(0.114f, 0.587f, 0.299f));
    return y;
}

// Luma of an image of the engine (A, R, G, B floats), each value through `curve` first.
template <class Curve>
cv::Mat lumaOf(const QVImage& image, const Curve& curve) {
    cv::Mat y(static_cast<int>(image.imageHeight()), static_cast<int>(image.imageWidth()), CV_32F);
    const float* p = image.data();
    for (int i = 0; i < y.rows * y.cols; ++i)
        y.at<float>(i) = 0.299f * curve(p[i * 4 + 1], 0) + 0.587f * curve(p[i * 4 + 2], 1) + 0.114f * curve(p[i * 4 + 3], 2);
    return y;
}

// Our picture of `paths` (one path: that picture alone) as the command line exports it; empty,
// with the reason in `error`, when it cannot be made.
cv::Mat ourPicture(const std::vector<std::string>& paths, std::string* error) {
    return bench::exportedPicture(
        QVHDRProcessor::makeHDRImageFromPaths(paths, QVHDRProcessor::defaultQVHDRProcessorSettings(), nullptr, error),
        error);
}

struct Set {
    std::string name;
    std::vector<std::string> frames;  // darkest first
    cv::Rect sky, textured;
    double target;
};

// One set's table; false when something failed or the target is missed.
bool runSet(const Set& set, const fs::path& outDir) {
    const QVHDRProcessorSettings settings = QVHDRProcessor::defaultQVHDRProcessorSettings();
    std::printf("\n== %s: sky x %d-%d y %d-%d, textured x %d-%d y %d-%d\n", set.name.c_str(), set.sky.x,
                set.sky.x + set.sky.width, set.sky.y, set.sky.y + set.sky.height, set.textured.x,
                set.textured.x + set.textured.width, set.textured.y, set.textured.y + set.textured.height);
    std::printf("   %-28s %10s %10s\n", "result", "sky", "textured");
    bool ok = true;
    auto row = [&](const std::string& label, const cv::Mat& bgr, const std::string& file) {
        if (bgr.empty()) {
            std::printf("   %-28s %10s %10s\n", label.c_str(), "-", "-");
            return -1.0;
        }
        cv::imwrite((outDir / (set.name + "-" + file + ".png")).string(), bgr);
        const cv::Mat y = lumaOf(bgr);
        const double sky = fineDetail(y, set.sky);
        std::printf("   %-28s %10.3f %10.3f\n", label.c_str(), sky, fineDetail(y, set.textured));
        return sky;
    };
    std::string error;
    const cv::Mat ours = ourPicture(set.frames, &error);
    if (ours.empty()) std::printf("   our merge failed: %s\n", error.c_str());
    const double oursSky = row("ours", ours, "ours");
    for (std::size_t i = 0; i < set.frames.size(); ++i) {
        const std::string name = fs::path(set.frames[i]).stem().string();
        row(name + " alone", ourPicture({set.frames[i]}, &error), name + "-alone");
    }
    {
        const std::string out = (outDir / (set.name + "-enfuse.tif")).string();
        std::vector<std::string> args{"enfuse", "-o", out};
        args.insert(args.end(), set.frames.begin(), set.frames.end());
        const bool ran = bench::runPeer(args) > 0;
        if (row("enfuse (defaults)", ran ? cv::imread(out, cv::IMREAD_COLOR) : cv::Mat(), "enfuse") < 0) {
            std::printf("   enfuse failed or is missing (scripts/install-bench-deps.sh)\n");
            ok = false;
        }
    }
    const bool met = oursSky >= 0 && oursSky <= set.target;
    std::printf("   target: ours at most %.2f in the sky: %s\n", set.target, met ? "met" : "NOT met");
    ok = ok && met;

    // Before tone mapping: the merged HDR's relative fine detail in the sky, and the frames'
    // through the merge's response curve.
    const QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(set.frames, settings, nullptr, &error);
    if (!merged) return false;
    auto relative = [&](const cv::Mat& y) { return 1000.0 * fineDetail(y, set.sky) / cv::mean(y(set.sky))[0]; };
    std::printf("   merged HDR, relative fine detail in the sky (x 1000): %.2f; frames through the merge's curve:",
                relative(lumaOf(*merged, [](float v, int) { return v; })));
    const ResponseCurve response(settings.response);
    for (const std::string& f : set.frames) {
        const QVImage::Ref frame = QVImage::withPath(f, &error);
        if (!frame) return false;
        std::printf(" %.2f", relative(lumaOf(*frame, [&](float v, int c) {
                        return response(v, static_cast<ResponseChannel>(c));
                    })));
    }
    std::printf("\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path outDir = fs::path(ORVANE_BENCH_OUTPUT_DIR) / "sky";
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) outDir = argv[++i];
    std::error_code ec;
    fs::create_directories(outDir / "sunset", ec);
    if (ec) {
        std::fprintf(stderr, "cannot make %s: %s\n", outDir.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("smooth skies: fine detail in levels of 255 of the 8-bit pictures; pictures under %s\n", outDir.c_str());
    const fs::path searock = fs::path(ORVANE_SHARED_DATA) / "brackets" / "SeaRock";
    std::vector<Set> sets;
    sets.push_back({"SeaRock",
                    {(searock / "SeaRock1.jpg").string(), (searock / "SeaRock2.jpg").string(),
                     (searock / "SeaRock3.jpg").string()},
                    {500, 20, 500, 200},
                    {40, 150, 300, 400},
                    0.25});
    sets.push_back({"sunset", sunset::writeBracket((outDir / "sunset").string(), 1080, 720), sunset::skyBox(1080, 720),
                    sunset::groundBox(1080, 720), 1.0});
    bool ok = true;
    for (const Set& s : sets) {
        if (s.frames.size() != 3) {
            std::printf("\n== %s: its frames could not be made or found\n", s.name.c_str());
            ok = false;
            continue;
        }
        ok = runSet(s, outDir) && ok;
    }
    return ok ? 0 : 1;
}
