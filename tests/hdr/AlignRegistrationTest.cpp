// Alignment that registers: hand-held motions (rotation up to 1.5 degrees, shifts up to 40 px,
// scale up to 1.01, a turn of the camera that adds perspective) laid on the three real exposures of
// a shared bracket, and the misregistration left measured as a photographer measures it: tile by
// tile over the whole aligned frame, corners included, by phase correlation of exposure-normalised
// luma. A bracket whose frames already agree stays as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "RegistrationResidual.h"
#include "hdr/align/QVHDRAlign.h"
#include "hdr/core/Frame.h"

namespace {

using namespace registration;

const std::string kSet = std::string(ORVANE_SHARED_DATA) + "/brackets/OldHouse/OldHouse";

// The three exposures, darkest first, as float BGR scenes: the photo's lower half below its own
// mirror image, so that every corner of a frame shows the walls (the photo's upper corner is flat
// sky, where no misregistration can be seen or measured).
std::vector<cv::Mat> exposures() {
    std::vector<cv::Mat> out;
    for (int i = 1; i <= 3; ++i) {
        cv::Mat bgr = cv::imread(kSet + std::to_string(i) + ".jpg", cv::IMREAD_COLOR), f;
        if (bgr.empty()) return {};
        bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
        const cv::Mat lower = f(cv::Rect(0, f.rows / 2, f.cols, f.rows / 2));
        cv::Mat upper, scene;
        cv::flip(lower, upper, 0);
        cv::vconcat(upper, lower, scene);
        out.push_back(scene);
    }
    return out;
}

// A frame of `size` through `motion` from one exposure enlarged to `size`: one cubic warp from the
// photo's pixels straight into each plane of the merge frame, so a 24 MP frame needs no scratch.
pfs::Frame* handHeldFrame(const cv::Mat& exposure, cv::Size size, const Motion& motion) {
    pfs::Frame* frame = PfsCreateFrame(size.width, size.height);
    const RGBPlanes planes = PfsGetRGB(frame);
    std::vector<cv::Mat> bgr;
    cv::split(exposure, bgr);
    float* out[3] = {planes.b, planes.g, planes.r};
    // Enlarged pixel centres to the photo's: x' = (x + 0.5) * s - 0.5.
    const double sx = double(exposure.cols) / size.width, sy = double(exposure.rows) / size.height;
    const cv::Matx33d toPhoto(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1);
    const cv::Matx33d m = toPhoto * frameToReference(motion, size);
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane(size, CV_32F, out[c]);
        cv::warpPerspective(bgr[c], plane, cv::Mat(m), size, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                            cv::BORDER_REFLECT);
        cv::min(cv::max(plane, 0.0), 1.0, plane);
    }
    return frame;
}

// Luma of a frame, each value the mean of a reduce x reduce block.
cv::Mat lumaOf(pfs::Frame* frame, int reduce) {
    const RGBPlanes p = PfsGetRGB(frame);
    const int w = frame->getWidth() / reduce, h = frame->getHeight() / reduce;
    cv::Mat luma(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int dy = 0; dy < reduce; ++dy)
                for (int dx = 0; dx < reduce; ++dx) {
                    const std::size_t i = std::size_t(y * reduce + dy) * std::size_t(frame->getWidth()) + std::size_t(x * reduce + dx);
                    sum += 0.299 * p.r[i] + 0.587 * p.g[i] + 0.114 * p.b[i];
                }
            luma.at<float>(y, x) = float(sum / (reduce * reduce));
        }
    return luma;
}

// Aligns (auto-crop on) and checks every measured tile of frames 0 and 2 against the reference
// frame 1: within `limit` pixels (full size), and measured near every corner of the canvas.
void expectRegistered(std::vector<pfs::Frame*> frames, double limit, const char* what) {
    const int fullWidth = frames[0]->getWidth();
    std::vector<pfs::Frame*> aligned = alignFrames(frames, nullptr, true);
    ASSERT_EQ(aligned.size(), 3u);
    const int reduce = fullWidth > 3000 ? 2 : 1;
    const cv::Mat ref = lumaOf(aligned[1], reduce);
    const int tile = std::min(128, std::min(ref.cols, ref.rows) / 6);
    const cv::Point2d corners[4] = {{0, 0}, {double(ref.cols), 0}, {0, double(ref.rows)}, {double(ref.cols), double(ref.rows)}};
    for (std::size_t i : {0u, 2u}) {
        const std::vector<TileResidual> tiles = residuals(ref, lumaOf(aligned[i], reduce), tile);
        ASSERT_GE(tiles.size(), 25u) << what << " frame " << i;
        double worst = 0;
        for (const TileResidual& t : tiles) {
            worst = std::max(worst, t.length * reduce);
            EXPECT_LT(t.length * reduce, limit) << what << " frame " << i << " tile at " << t.centre * reduce;
        }
        // A corner is measured when one of the tiles beside it is.
        for (const cv::Point2d& c : corners) {
            double nearest = 1e9;
            for (const TileResidual& t : tiles) nearest = std::min(nearest, cv::norm(t.centre - c));
            EXPECT_LT(nearest, 2.0 * tile) << what << " frame " << i << ": nothing measured near corner " << c;
        }
        std::printf("%s, frame %zu: %zu tiles, worst %.2f px\n", what, i, tiles.size(), worst);
    }
    PfsFrameClean(aligned);
}

class AlignRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        exposures_ = exposures();
        ASSERT_EQ(exposures_.size(), 3u) << "the shared brackets are missing";
    }
    std::vector<pfs::Frame*> bracket(cv::Size size, const Motion& dark, const Motion& bright) {
        return {handHeldFrame(exposures_[0], size, dark), handHeldFrame(exposures_[1], size, {}),
                handHeldFrame(exposures_[2], size, bright)};
    }
    std::vector<cv::Mat> exposures_;
};

// The homography found for each frame against the truth, at the frame's corners, and what the
// aligned frames of the first case show (the 24 MP test below measures another).
TEST_F(AlignRegistration, HandHeldMotionsRegisterWithinAPixelCornersIncluded) {
    const cv::Size size(1500, 1000);
    const struct {
        const char* what;
        Motion dark, bright;
    } cases[] = {
        {"turned, shifted and scaled", {1.2, 1.008, 30, -22}, {-1.5, 0.992, -40, 35}},
        // A slight scale and rotation, where spurious perspective terms once left 2.4 px.
        {"slightly scaled and turned", {0.3, 1.005, 0, 0}, {-0.2, 0.995, 0, 0}},
        {"camera turned sideways and down", {0, 1, 6, 0, 0.8, 0}, {0, 1, 0, -5, 0, -0.6}},
    };
    for (const auto& c : cases) {
        std::vector<pfs::Frame*> frames = bracket(size, c.dark, c.bright);
        const std::vector<cv::Matx33d> found = computeAlignmentHomographies(frames);
        ASSERT_EQ(found.size(), 3u);
        const Motion motions[3] = {c.dark, {}, c.bright};
        for (std::size_t i = 0; i < 3; ++i) {
            const cv::Matx33d truth = frameToReference(motions[i], size);
            for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(size.width - 1, 0),
                                        cv::Point2d(0, size.height - 1), cv::Point2d(size.width - 1, size.height - 1)}) {
                const cv::Vec3d t = truth * cv::Vec3d(p.x, p.y, 1), f = found[i] * cv::Vec3d(p.x, p.y, 1);
                EXPECT_LT(std::hypot(t[0] / t[2] - f[0] / f[2], t[1] / t[2] - f[1] / f[2]), 1.0)
                    << c.what << " frame " << i << " corner " << p;
            }
        }
        if (&c == &cases[0])
            expectRegistered(frames, 1.0, c.what);
        else
            PfsFrameClean(frames);
    }
}

// The photos of the shared bracket are registered as they are: aligning them leaves them so.
TEST_F(AlignRegistration, ABracketWhoseFramesAgreeStaysWithinHalfAPixel) {
    std::vector<pfs::Frame*> frames;
    for (const cv::Mat& e : exposures_) frames.push_back(pfsFrameFromCVMat(e));
    const std::vector<cv::Matx33d> found = computeAlignmentHomographies(frames);
    const cv::Size size(exposures_[0].cols, exposures_[0].rows);
    for (std::size_t i = 0; i < 3; ++i)
        for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(size.width - 1, 0), cv::Point2d(0, size.height - 1),
                                    cv::Point2d(size.width - 1, size.height - 1)}) {
            const cv::Vec3d f = found[i] * cv::Vec3d(p.x, p.y, 1);
            EXPECT_LT(std::hypot(f[0] / f[2] - p.x, f[1] / f[2] - p.y), 0.5) << "frame " << i << " corner " << p;
        }
    expectRegistered(frames, 0.5, "already registered");
}

// Frames moved by a fraction of a pixel: the bicubic warp puts them back; a nearest-neighbour warp
// would leave up to half a pixel. One exposure for all three, so that what the tiles measure is
// the warp alone (between exposures the measure itself varies by a quarter pixel).
TEST_F(AlignRegistration, SubPixelMotionIsResampledAway) {
    const cv::Size size(1080, 720);
    std::vector<pfs::Frame*> frames = {handHeldFrame(exposures_[1], size, {0, 1, 10.5, -7.5}),
                                       handHeldFrame(exposures_[1], size, {}),
                                       handHeldFrame(exposures_[1], size, {0, 1, -3.5, 4.5})};
    expectRegistered(frames, 0.1, "half-pixel shifts");
}

// One bracket at 24 MP, as a camera gives it, with the largest hand-held motion. The photos are
// 1080 pixels wide, and enlarged five and a half times their own registration (a quarter pixel
// between exposures) would be over a pixel: the dark and bright frames are the middle photo
// exposed two stops down and up (in linear light, clipped), so the scene agrees exactly.
TEST_F(AlignRegistration, TwentyFourMegapixelHandHeldBracketRegistersWithinAPixel) {
    auto exposed = [&](double ev) {
        cv::Mat linear, out;
        cv::pow(exposures_[1], 2.2, linear);
        linear *= std::pow(2.0, ev);
        cv::min(linear, 1.0, linear);
        cv::pow(linear, 1 / 2.2, out);
        return out;
    };
    const cv::Size size(6000, 4000);
    expectRegistered({handHeldFrame(exposed(-2), size, {1.5, 1.01, 40, -35, 0.3, 0}),
                      handHeldFrame(exposures_[1], size, {}),
                      handHeldFrame(exposed(2), size, {-1.2, 0.995, -38, 40, 0, -0.3})},
                     1.0, "24 MP hand-held");
}

// The judgement of a pair homography on the detection copies: a sound share of the matches, and
// better than leaving the frames as they are.
TEST_F(AlignRegistration, APairHomographyIsKeptOnlyWhenItRegistersBetterThanNone) {
    cv::Mat a, b;
    cv::cvtColor(exposures_[1], a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(exposures_[0], b, cv::COLOR_BGR2GRAY);
    // The frames agree: a homography that moves the dark frame by 3.7 px is worse than none.
    const PairJudgement off = judgePairHomography(a, b, cv::Matx33d(1, 0, 3.7, 0, 1, -0.4, 0, 0, 1), 700, 769);
    EXPECT_FALSE(off.kept);
    EXPECT_LT(off.identityResidual, 0.5);
    EXPECT_GT(off.residual, off.identityResidual + 2.0);
    EXPECT_NE(off.why.find("leaves the tiles"), std::string::npos) << off.why;
    // 24 inliers of 769 matches are no sound share, however well they fit.
    const PairJudgement few = judgePairHomography(a, b, cv::Matx33d::eye(), 24, 769);
    EXPECT_FALSE(few.kept);
    EXPECT_NE(few.why.find("only 24 of 769"), std::string::npos) << few.why;
    // The dark frame moved by (12, -5): the homography that undoes it is kept.
    cv::Mat moved;
    cv::warpAffine(b, moved, cv::Matx23d(1, 0, 12, 0, 1, -5), b.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    const PairJudgement right = judgePairHomography(a, moved, cv::Matx33d(1, 0, -12, 0, 1, 5, 0, 0, 1), 500, 769);
    EXPECT_TRUE(right.kept) << right.why;
    EXPECT_LT(right.residual, 0.5);
    EXPECT_GT(right.identityResidual, 5.0);
}

}  // namespace

// Alignment's acceptance rules at their ties: a pair homography no better than leaving the frames
// as they are, a share of agreeing matches exactly at the quarter, and a nearest neighbour exactly
// as near as the second, at the ratio the matching uses (1.0) and at another.
namespace {

cv::Mat tieGrey(int index) {
    cv::Mat bgr = cv::imread(kSet + std::to_string(index) + ".jpg", cv::IMREAD_COLOR), f, g;
    if (bgr.empty()) return {};
    bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
    return g;
}

// A candidate that leaves the tiles exactly as far apart as no move at all (the identity itself)
// is not taken: only a better one is.
TEST(AlignTies, ACandidateNoBetterThanLeavingTheFramesIsNotKept) {
    const cv::Mat a = tieGrey(2), b = tieGrey(1);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const PairJudgement tie = judgePairHomography(a, b, cv::Matx33d::eye(), 700, 769);
    EXPECT_FALSE(tie.kept);
    EXPECT_EQ(tie.residual, tie.identityResidual);
    EXPECT_NE(tie.why.find("leaves the tiles"), std::string::npos) << tie.why;
}

// A quarter of the matches agreeing is a sound share, one fewer is not; with 769 matches the
// quarter is 192.25, so 192 is short of it. The candidate undoes a real move, so the share alone
// decides.
TEST(AlignTies, AShareOfAgreeingMatchesExactlyAtTheQuarterIsEnough) {
    const cv::Mat a = tieGrey(2), b = tieGrey(1);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    cv::Mat moved;
    cv::warpAffine(b, moved, cv::Matx23d(1, 0, 12, 0, 1, -5), b.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    const cv::Matx33d undo(1, 0, -12, 0, 1, 5, 0, 0, 1);
    const struct {
        int agreeing, matches;
        bool kept;
    } cases[] = {{192, 768, true}, {191, 768, false}, {193, 769, true}, {192, 769, false}, {1, 4, true}, {0, 4, false}};
    for (const auto& c : cases) {
        const PairJudgement j = judgePairHomography(a, moved, undo, c.agreeing, c.matches);
        EXPECT_EQ(j.kept, c.kept) << c.agreeing << " of " << c.matches << ": " << j.why;
        const std::string only = "only " + std::to_string(c.agreeing) + " of " + std::to_string(c.matches);
        EXPECT_EQ(j.why.find(only) != std::string::npos, !c.kept) << j.why;
    }
}

// The ratio test empties a list whose best is not strictly nearer than ratio x the second.
TEST(AlignTies, TheRatioTestDropsANearestExactlyAtTheRatio) {
    using L = std::vector<cv::DMatch>;
    const struct {
        double ratio;
        float best, second;
        bool kept;
    } cases[] = {
        {1.0, 3.0f, 3.0f, false}, {1.0, 2.99f, 3.0f, true}, {1.0, 0.0f, 0.0f, true}, {1.0, 0.0f, 1.0f, true},
        {0.5, 2.0f, 4.0f, false}, {0.5, 1.99f, 4.0f, true}, {0.5, 2.01f, 4.0f, false},
    };
    for (const auto& c : cases) {
        std::vector<L> lists = {{cv::DMatch(0, 1, c.best), cv::DMatch(0, 2, c.second)}};
        pruneNNDR(lists, c.ratio);
        EXPECT_EQ(!lists[0].empty(), c.kept) << c.best << " against " << c.second << " at " << c.ratio;
    }
    // One neighbour alone is no evidence, however near.
    std::vector<L> single = {{cv::DMatch(0, 1, 0.0f)}};
    pruneNNDR(single, 1.0);
    EXPECT_TRUE(single[0].empty());
}

// The judgement needs tiles of at least 16 pixels, a quarter of the shorter side: frames 64
// pixels on their shorter side are compared, 63 are too small, standing either way.
TEST(AlignTies, FramesAreComparedDownTo64PixelsOnTheirShorterSide) {
    const struct {
        int w, h;
        bool tooSmall;
    } cases[] = {{200, 64, false}, {64, 200, false}, {200, 63, true}, {63, 200, true}};
    for (const auto& c : cases) {
        cv::Mat a(c.h, c.w, CV_32F), b;
        cv::randu(a, 0.0f, 1.0f);
        cv::GaussianBlur(a, a, cv::Size(0, 0), 1.5);
        a.copyTo(b);
        const PairJudgement j = judgePairHomography(a, b, cv::Matx33d::eye(), 40, 40);
        EXPECT_FALSE(j.kept) << c.w << " x " << c.h;
        EXPECT_EQ(j.why.find("too small") != std::string::npos, c.tooSmall) << c.w << " x " << c.h << ": " << j.why;
    }
}

}  // namespace
