// Ghost removal seen as the photographer sees it: merged, tone-mapped by a new layer's default
// adjustments and converted to 8-bit sRGB, as the command line exports it. A pale head with a dark
// muzzle moves in front of an orange plank wall and a dark stall between three exposures two stops
// apart that carry no exposure data, taken by a camera with a 1/2.2 power curve whose white
// balance drifts a little from frame to frame. Ghost removal must show the head once, whole, from
// one frame, add no colour that no frame shows, and leave the still wall as the plain merge has it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../../bench/GalleryMetrics.h"
#include "RenderedMerge.h"
#include "document/QVDefaultLayerRender.h"
#include "foundation/TemporaryDirectory.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"

namespace {

constexpr int kHeadW = 150, kHeadH = 70, kHeadTop = 170;
constexpr int kMuzzleW = 24, kMuzzleH = 32;

// Linear radiance (R, G, B) of the stable at (x, y), the head's left edge at `head` (none: < 0).
cv::Vec3d stableRadiance(int x, int y, int head) {
    if (head >= 0 && x >= head && x < head + kHeadW && y >= kHeadTop && y < kHeadTop + kHeadH) {
        const int hx = x - head, hy = y - kHeadTop;
        // The muzzle at the front (left), dark and a little blue; the rest pale grey with a soft
        // ripple of hair.
        if (hx < kMuzzleW && hy > kHeadH - kMuzzleH - 2 && hy < kHeadH - 2) return {0.018, 0.02, 0.026};
        const double hair = 1.0 + 0.06 * std::sin(0.7 * hx + 0.3 * hy);
        return cv::Vec3d(0.62, 0.62, 0.66) * hair;
    }
    // Ears above the head's back.
    if (head >= 0 && y >= kHeadTop - 20 && y < kHeadTop && ((x >= head + 80 && x < head + 92) || (x >= head + 104 && x < head + 116)))
        return {0.55, 0.54, 0.56};
    // The stall's dark opening behind the head.
    if (x >= 260 && x < 620 && y >= 60 && y < 220) return cv::Vec3d(0.016, 0.012, 0.009) * (1.0 + 0.1 * std::sin(0.2 * y));
    // Orange planks with dark joints, sunlit on the right, in shade on the left.
    const bool joint = (x % 24) < 2;
    const double grain = 1.0 + 0.12 * std::sin(0.9 * y + 0.4 * (x / 24)) * std::cos(0.13 * x);
    const double light = x < 200 ? 0.12 : 0.45;
    return cv::Vec3d(0.52, 0.27, 0.1) * (light * grain * (joint ? 0.35 : 1.0));
}

// An 8-bit PNG frame (no exposure data) at exposure time t; `balance` scales R up and B down by
// that share, as a camera's white balance drifting between exposures does.
bool writeStableFrame(const std::string& path, int w, int h, double t, int head, double balance) {
    std::vector<unsigned char> px(std::size_t(w) * h * 3);
    const double gains[3] = {1.0 + balance, 1.0, 1.0 - balance};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3d e = stableRadiance(x, y, head);
            for (int c = 0; c < 3; ++c) {
                const double v = std::pow(std::clamp(e[c] * gains[c] * t, 0.0, 1.0), 1.0 / 2.2);
                px[(std::size_t(y) * w + x) * 3 + c] = static_cast<unsigned char>(std::lround(v * 255.0));
            }
        }
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return false;
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    return out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) && out->close();
}

using ghosttest::renderedMerge;

TEST(GhostColour, OneHeadFromOneFrameAndNoColourTheFramesDoNotShow) {
    const int w = 760, h = 480;
    const double times[3] = {0.25, 1.0, 4.0};
    const double balance[3] = {-0.04, 0.0, 0.04};
    const int heads[3] = {390, 340, 430};
    auto dir = qv::TemporaryDirectory::create("ghost-colour");
    ASSERT_TRUE(dir);
    std::vector<std::string> paths;
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 3; ++k) {
        paths.push_back((dir->path() / ("head" + std::to_string(k) + ".png")).string());
        ASSERT_TRUE(writeStableFrame(paths.back(), w, h, times[k], heads[k], balance[k]));
        frames.push_back(cv::imread(paths.back(), cv::IMREAD_COLOR));
        ASSERT_FALSE(frames.back().empty());
    }
    const cv::Mat plain = renderedMerge(paths, false), deghosted = renderedMerge(paths, true);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(deghosted.empty());
    const std::string out = std::string(ORVANE_TEST_OUTPUT_DIR) + "/ghost/";
    std::filesystem::create_directories(out);
    cv::imwrite(out + "stable-plain.png", plain);
    cv::imwrite(out + "stable-deghosted.png", deghosted);

    // No new colour: no more than the plain merge shows, by 0.05 points of the picture.
    const double plainNew = gallery::newColourShare(frames, plain);
    const double deghostedNew = gallery::newColourShare(frames, deghosted);
    cv::imwrite(out + "stable-new-colour.png", gallery::newColourMap(frames, deghosted));
    EXPECT_LE(deghostedNew, plainNew + 0.0005) << "plain " << plainNew * 100 << " %, with ghost removal "
                                              << deghostedNew * 100 << " %";

    // The still stable (every pixel more than 16 pixels from any place of the head) as the plain
    // merge has it.
    cv::Mat still(h, w, CV_8U, cv::Scalar(255));
    for (const int left : heads)
        still(cv::Rect(left - 16, kHeadTop - 20 - 16, kHeadW + 32, kHeadH + 20 + 32) & cv::Rect(0, 0, w, h)).setTo(0);
    const double changed = gallery::changedShare(plain, deghosted, still);
    EXPECT_LE(changed, 0.01) << changed * 100 << " % of the still pixels changed by more than 10 levels";

    // One head: the muzzle shows dark at exactly one of its places, and there the head is whole
    // (pale hair just behind the muzzle and both ears); elsewhere the wall or the stall shows.
    const cv::Mat grey = [&] {
        cv::Mat g;
        cv::cvtColor(deghosted, g, cv::COLOR_BGR2GRAY);
        return g;
    }();
    auto meanIn = [&](cv::Rect r) { return cv::mean(grey(r))[0]; };
    int muzzles = 0, whole = 0, kept = -1;
    for (const int left : heads) {
        const double muzzle = meanIn({left + 3, kHeadTop + kHeadH - kMuzzleH + 2, kMuzzleW - 6, kMuzzleH - 8});
        const double hair = meanIn({left + kMuzzleW + 6, kHeadTop + 8, 20, kHeadH - 16});
        const double ears = std::min(meanIn({left + 83, kHeadTop - 16, 6, 12}), meanIn({left + 107, kHeadTop - 16, 6, 12}));
        // The stall between the ears' places.
        const double stall = meanIn({left + 94, kHeadTop - 16, 8, 12});
        const bool dark = muzzle < 0.4 * hair;
        muzzles += dark;
        whole += dark && ears > 0.8 * hair;
        if (dark) kept = left;
        std::printf("head at %d: muzzle %.0f, hair %.0f, ears %.0f, stall between them %.0f\n", left, muzzle, hair, ears, stall);
        // Where the head is not shown, no trace of its ears either: the brightest frame clips its
        // own head over the dark stall, and an alpha from that frame printed it as a lighter
        // silhouette in the stall's hue.
        if (!dark) EXPECT_NEAR(ears, stall, 0.05 * 255.0) << "ears of the head at " << left;
    }
    EXPECT_EQ(muzzles, 1);
    EXPECT_EQ(whole, 1);
    if (kept < 0) return;

    // The kept head in one tone: its hair, in blocks of 16 x 16 pixels, as the plain merge shows the
    // same head standing still at that place in every frame (which the tone mapping itself shades a
    // little from its edges inwards), each block within 10 levels. Taken partly from another frame,
    // or from a stand-in of another tone where the other frames see something else there, the head
    // came out a patchwork of lighter and darker blocks.
    std::vector<std::string> stillPaths;
    for (int k = 0; k < 3; ++k) {
        stillPaths.push_back((dir->path() / ("still" + std::to_string(k) + ".png")).string());
        ASSERT_TRUE(writeStableFrame(stillPaths.back(), w, h, times[k], kept, balance[k]));
    }
    const cv::Mat standing = renderedMerge(stillPaths, false);
    ASSERT_FALSE(standing.empty());
    cv::imwrite(out + "stable-standing.png", standing);
    cv::Mat standingGrey;
    cv::cvtColor(standing, standingGrey, cv::COLOR_BGR2GRAY);
    double worst = 0.0;
    for (int y = kHeadTop; y + 16 <= kHeadTop + kHeadH; y += 16)
        for (int x = kept; x + 16 <= kept + kHeadW; x += 16) {
            // Blocks that hold some of the muzzle are not hair.
            if (x < kept + kMuzzleW && y + 16 > kHeadTop + kHeadH - kMuzzleH - 2) continue;
            const cv::Rect block(x, y, 16, 16);
            worst = std::max(worst, std::fabs(meanIn(block) - cv::mean(standingGrey(block))[0]));
        }
    std::printf("kept head at %d: hair blocks at most %.1f levels from the head standing still\n", kept, worst);
    EXPECT_LE(worst, 10.0);
}

}  // namespace
