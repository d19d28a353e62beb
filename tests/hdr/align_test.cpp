// Frame alignment: recovered motion on a shifted and rotated bracket, the canvas rules, and the
// inputs that must come back unaligned rather than break the merge.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/Parallel.h"
#include "hdr/align/QVHDRAlign.h"
#include "hdr/core/Frame.h"
#include "hdr/core/QVHDRProgress.h"

namespace {

// The build defines the directory macro. The fixture tests are skipped when this photo does not
// exist.
const std::string kAlignPhoto = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/Flowers2.jpg";

// Scene-from-frame motion of one synthetic frame: rotation about the frame centre, then a shift.
struct Motion {
    // A positive angle turns the x axis towards the y axis, which looks clockwise because y points
    // down in images.
    double degrees;
    double dx, dy;
    // Factor on the linear samples, standing in for a different exposure time.
    double gain;
};

// Smaller than the 810 x 540 scene, which leaves 45 pixels at the left and right and 30 above and
// below for the motions to move into.
constexpr int kAlignW = 720, kAlignH = 480;

// Maps frame coordinates to reference-frame coordinates.
cv::Matx33d motionMatrix(const Motion& m) {
    const double a = m.degrees * CV_PI / 180.0;
    // Pixel centres lie at whole coordinates, so the middle of 720 columns is 359.5 and not 360.
    const double cx = (kAlignW - 1) / 2.0, cy = (kAlignH - 1) / 2.0;
    const cv::Matx33d toCentre(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
    const cv::Matx33d rot(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
    const cv::Matx33d back(1, 0, cx + m.dx, 0, 1, cy + m.dy, 0, 0, 1);
    // Read from right to left: the centre moves to the origin, the frame is turned there, then it
    // moves back with the shift added. Another order would turn the shift as well or rotate about
    // a corner.
    return back * rot * toCentre;
}

// A 720x480 view of the photo seen through `m`, exposure scaled by the gain and clipped.
cv::Mat syntheticView(const cv::Mat& scene, const Motion& m) {
    const int ox = (scene.cols - kAlignW) / 2, oy = (scene.rows - kAlignH) / 2;
    // Chains two steps: frame to reference by the motion, then reference to scene by the margin
    // (45, 30).
    const cv::Matx33d sceneFromFrame = cv::Matx33d(1, 0, ox, 0, 1, oy, 0, 0, 1) * motionMatrix(m);
    cv::Mat view;
    // WARP_INVERSE_MAP tells OpenCV that the matrix already leads from an output pixel to its
    // source. Without the flag the matrix would be inverted and the view would move the opposite
    // way.
    cv::warpPerspective(scene, view, cv::Mat(sceneFromFrame), cv::Size(kAlignW, kAlignH),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    view *= m.gain;
    // Clips like an overexposed photo: with a gain of 1.7, scene values above about 0.59 become 1
    // and lose their detail.
    cv::min(view, 1.0, view);
    return view;
}

// Returns the photo as floats in 0..1 at 810 x 540, or an empty matrix when it cannot be read; the
// fixture checks for that.
cv::Mat loadScene() {
    cv::Mat bgr = cv::imread(kAlignPhoto, cv::IMREAD_COLOR);
    if (bgr.empty()) return {};
    cv::Mat f, small;
    bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
    cv::resize(f, small, cv::Size(810, 540), 0, 0, cv::INTER_AREA);
    return small;
}

// The middle frame does not move and is the reference, so the motions of the other two are also
// the homographies expected for them.
const std::vector<Motion> kMotions = {{0.9, 3.0, -2.0, 0.5}, {0.0, 0.0, 0.0, 1.0},
                                      {-1.1, -4.5, 2.5, 1.7}};

// The caller owns the returned frames until it frees them or hands them to alignFrames. The
// numbered FILE_NAME tag lets a test see which input an output frame came from.
std::vector<pfs::Frame*> makeBracket(const cv::Mat& scene) {
    std::vector<pfs::Frame*> frames;
    for (std::size_t i = 0; i < kMotions.size(); ++i) {
        frames.push_back(pfsFrameFromCVMat(syntheticView(scene, kMotions[i])));
        frames.back()->getTags()->setString("FILE_NAME", ("frame" + std::to_string(i)).c_str());
    }
    return frames;
}

cv::Point2d apply(const cv::Matx33d& h, cv::Point2d p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    // Divides by the third coordinate, so the result is also right for a homography with a
    // perspective part.
    return {q[0] / q[2], q[1] / q[2]};
}

cv::Mat greyOf(pfs::Frame* frame) {
    cv::Mat bgr = cvMatFromPfsFrame(frame), grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// Residual shift between two frames around a point, by phase correlation of normalised patches.
double residualAt(const cv::Mat& a, const cv::Mat& b, cv::Point centre) {
    // The patch is 128 x 128, so the centre has to lie at least 64 pixels inside both images or
    // the crop is invalid.
    const int half = 64;
    const cv::Rect patch(centre.x - half, centre.y - half, 2 * half, 2 * half);
    cv::Mat pa = a(patch).clone(), pb = b(patch).clone();
    // Dividing by the mean cancels the different gains of the two exposures. The patches are
    // clones, so this does not write into the caller's images.
    pa /= cv::mean(pa)[0];
    pb /= cv::mean(pb)[0];
    cv::Mat window;
    // Fades the patch out towards its edges. Phase correlation treats a patch as periodic, and
    // hard edges would otherwise pull the peak towards zero shift.
    cv::createHanningWindow(window, pa.size(), CV_32F);
    const cv::Point2d shift = cv::phaseCorrelate(pa, pb, window);
    return std::hypot(shift.x, shift.y);
}

// Loads the scene anew for each test and skips the test when the photo is absent. A photo that
// exists but cannot be decoded is a failure.
class AlignBracket : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kAlignPhoto)) GTEST_SKIP() << "shared photos missing";
        scene_ = loadScene();
        ASSERT_FALSE(scene_.empty());
    }
    cv::Mat scene_;
};

// Without exposure tags the frames are compared as they are; with "BV" tags (exposure values)
// each pair is first brought to one exposure on a log scale. Mixed tags put one frame in a
// log-scaled pair and in a plain pair of equal exposures.
TEST_F(AlignBracket, RecoversShiftAndRotationWithinAPixelAtTheCorners) {
  // The second set matches the gains of the bracket: log2 of 0.5 is -1 and log2 of 1.7 is about
  // 0.77. In the third set frame 2 is tagged like the reference, so one pair is rescaled and the
  // other is not.
  const std::vector<std::vector<const char*>> tagSets = {{}, {"-1", "0", "0.77"}, {"-2", "0", "0"}};
  for (const auto& bv : tagSets) {
    SCOPED_TRACE(bv.empty() ? "no tags" : std::string("BV tags ") + bv[0] + " " + bv[1] + " " + bv[2]);
    std::vector<pfs::Frame*> frames = makeBracket(scene_);
    // The empty set runs no round here and leaves the frames untagged.
    for (std::size_t i = 0; i < bv.size(); ++i) frames[i]->getTags()->setString("BV", bv[i]);
    const std::vector<cv::Matx33d> found = computeAlignmentHomographies(frames);
    ASSERT_EQ(found.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const cv::Matx33d expected = motionMatrix(kMotions[i]);
        // Corners show a wrong angle most clearly. They lie about 432 pixels from the centre,
        // where an error of 0.1 degree already moves a point by 0.75 pixel.
        for (cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(kAlignW - 1, 0),
                              cv::Point2d(kAlignW - 1, kAlignH - 1), cv::Point2d(0, kAlignH - 1)}) {
            const cv::Point2d e = apply(expected, c), f = apply(found[i], c);
            EXPECT_LT(std::hypot(e.x - f.x, e.y - f.y), 1.0)
                << "frame " << i << " corner " << c;
        }
    }
    // Computing the homographies leaves the frames with the caller, unlike alignFrames, whose
    // result replaces its input.
    PfsFrameClean(frames);
  }
}

// Frames of 4000 pixels are registered on a reduced copy; the homography scaled back to full
// size must still place the frames within a pixel.
TEST_F(AlignBracket, LargeFramesRegisterWithinAPixelAtFullSize) {
    cv::Mat big;
    cv::resize(scene_, big, cv::Size(4100, 2500), 0, 0, cv::INTER_LINEAR);
    // The offsets are half of what the 4100 x 2500 picture has to spare, 100 columns and 250 rows,
    // so the shifted cut-out stays inside it.
    const int w = 4000, h = 2250, ox = 50, oy = 125;
    const cv::Point shifts[2] = {{7, -4}, {0, 0}};  // frame 0 sees the scene moved; frame 1 is the reference
    std::vector<pfs::Frame*> frames;
    // Moving the cut-out to (43, 129) makes the content appear 7 further right and 4 higher than
    // in frame 1. The clone packs the rows tightly, where a plain view would keep the stride of
    // the big picture.
    for (const cv::Point& d : shifts)
        frames.push_back(pfsFrameFromCVMat(big(cv::Rect(ox - d.x, oy - d.y, w, h)).clone()));
    // Gives back about 123 MB of float pixels before the registration starts.
    big.release();
    const std::vector<cv::Matx33d> found = computeAlignmentHomographies(frames);
    PfsFrameClean(frames);
    ASSERT_EQ(found.size(), 2u);
    // Scene content at (x, y) of frame 1 is at (x + 7, y - 4) in frame 0.
    const cv::Matx33d expected(1, 0, -7, 0, 1, 4, 0, 0, 1);
    for (cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(w - 1, 0), cv::Point2d(w - 1, h - 1), cv::Point2d(0, h - 1)}) {
        const cv::Point2d e = apply(expected, c), f = apply(found[0], c);
        EXPECT_LT(std::hypot(e.x - f.x, e.y - f.y), 1.0) << "corner " << c;
    }
}

// The pairs are registered side by side and their searches spread over the workers: one thread
// and all of them give the same aligned bytes, for a bracket of five frames (four pairs at once)
// as for three.
TEST_F(AlignBracket, SameResultOnOneThreadAndOnAll) {
    // The unmoved entry sits in the middle again, at index 2 of 5, as it does at index 1 of 3.
    const std::vector<Motion> five = {kMotions[0], {0.4, -2.0, 1.5, 0.8}, kMotions[1], {-0.6, 1.0, 3.0, 1.3},
                                      kMotions[2]};
    for (std::size_t count : {std::size_t{3}, std::size_t{5}}) {
        SCOPED_TRACE(std::to_string(count) + " frames");
        std::vector<cv::Mat> aligned[2];
        for (int run = 0; run < 2; ++run) {
            // Lives for one round of the loop: the limit holds during run 0 and is gone before run
            // 1, which uses the default number of workers.
            std::unique_ptr<qv::ScopedThreadLimit> limit;
            if (run == 0) limit = std::make_unique<qv::ScopedThreadLimit>(1);
            std::vector<pfs::Frame*> frames;
            for (std::size_t i = 0; i < count; ++i)
                frames.push_back(pfsFrameFromCVMat(syntheticView(scene_, count == 3 ? kMotions[i] : five[i])));
            // The inputs pass to alignFrames and are not touched again. Only the returned frames
            // are read and freed.
            std::vector<pfs::Frame*> out = alignFrames(frames, nullptr, true);
            for (pfs::Frame* f : out) aligned[run].push_back(cvMatFromPfsFrame(f));
            PfsFrameClean(out);
        }
        ASSERT_EQ(aligned[0].size(), count);
        ASSERT_EQ(aligned[1].size(), count);
        // The frames were moved: the crop shows that real registrations are compared.
        EXPECT_LT(aligned[1][0].cols, kAlignW - 8);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(aligned[0][i].size(), aligned[1][i].size()) << "frame " << i;
            // A largest difference of exactly zero means equal samples; a tolerance would hide
            // results that depend on the order of the threads.
            EXPECT_EQ(cv::norm(aligned[0][i], aligned[1][i], cv::NORM_INF), 0.0) << "frame " << i;
        }
    }
}

// Checks the two canvas modes from the outside: common size, order and tags of the frames, canvas
// larger or smaller than the input, and picture content that coincides near the corners.
TEST_F(AlignBracket, OutputFramesLineUpWithAndWithoutAutoCrop) {
    for (bool autoCrop : {false, true}) {
        SCOPED_TRACE(autoCrop ? "auto-crop" : "union canvas");
        std::vector<pfs::Frame*> aligned = alignFrames(makeBracket(scene_), nullptr, autoCrop);
        ASSERT_EQ(aligned.size(), 3u);
        const int w = aligned[0]->getWidth(), h = aligned[0]->getHeight();
        for (pfs::Frame* f : aligned) {
            ASSERT_EQ(f->getWidth(), w);
            ASSERT_EQ(f->getHeight(), h);
            // Tags travel with their frame.
            EXPECT_NE(f->getTags()->getString("FILE_NAME"), nullptr);
        }
        // The last frame still carries the last input's name, so the order has not changed.
        EXPECT_STREQ(aligned[2]->getTags()->getString("FILE_NAME"), "frame2");
        if (autoCrop) {
            // The crop keeps just the area shared by the frames, which the moved ones make smaller
            // than 720 x 480. The union has to hold what sticks out as well and grows instead.
            EXPECT_LT(w, kAlignW);
            EXPECT_LT(h, kAlignH);
        } else {
            EXPECT_GT(w, kAlignW);
            EXPECT_GT(h, kAlignH);
        }
        // Where the reference frame sits on the canvas: its non-zero extent.
        const cv::Mat ref = greyOf(aligned[1]);
        // Canvas outside a frame is zero, so the box around the positive pixels shows where the
        // reference was placed. After a crop it must fill the canvas; on the union canvas it must
        // keep its full 720 x 480.
        const cv::Rect refRect = cv::boundingRect(ref > 0);
        if (autoCrop) {
            EXPECT_EQ(refRect, cv::Rect(0, 0, w, h));
        } else {
            EXPECT_EQ(refRect.size(), cv::Size(kAlignW, kAlignH));
        }
        // Larger than the 64-pixel half patch of residualAt, so the patches stay inside the
        // reference frame, yet close enough to the corners to reveal a remaining rotation.
        const int inset = 100;
        // Frames 0 and 2 moved; frame 1 is the reference they are measured against.
        for (std::size_t i : {0u, 2u}) {
            const cv::Mat other = greyOf(aligned[i]);
            for (cv::Point c : {refRect.tl() + cv::Point(inset, inset),
                                cv::Point(refRect.br().x - inset, refRect.y + inset),
                                refRect.br() - cv::Point(inset, inset),
                                cv::Point(refRect.x + inset, refRect.br().y - inset)}) {
                EXPECT_LT(residualAt(ref, other, c), 1.0) << "frame " << i << " at " << c;
            }
        }
        PfsFrameClean(aligned);
    }
}

// Canvas rules for known motions of a w x h frame.
struct CanvasCase {
    const char* name;
    // Maps frame coordinates to reference coordinates, so a positive x entry places the frame
    // further right.
    cv::Matx33d moved;  // the one frame that moved; the others stay put
    bool autoCrop;
    // Given in reference coordinates, which is why its origin may be negative.
    cv::Rect expected;
};

// A frame moved right by 10 covers columns 10 to 209. Together with the unmoved ones that gives 0
// to 209, 210 wide; the common part is 10 to 199, 190 wide. Moving up by 7 works the same way on
// the rows, with the union starting at -7.
TEST(AlignCanvas, FollowsTheWarpedFrames) {
    const int w = 200, h = 100;
    const cv::Matx33d shift10(1, 0, 10, 0, 1, 0, 0, 0, 1);
    const cv::Matx33d shiftUp(1, 0, 0, 0, 1, -7, 0, 0, 1);
    const std::vector<CanvasCase> cases = {
        {"unmoved, union", cv::Matx33d::eye(), false, {0, 0, w, h}},
        {"unmoved, crop", cv::Matx33d::eye(), true, {0, 0, w, h}},
        {"right 10, union", shift10, false, {0, 0, w + 10, h}},
        {"right 10, crop", shift10, true, {10, 0, w - 10, h}},
        {"up 7, union", shiftUp, false, {0, -7, w, h + 7}},
        {"up 7, crop", shiftUp, true, {0, 0, w, h - 7}},
    };
    for (const CanvasCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two frames stay in place, so the third alone decides how the canvas differs
        // from the frame.
        const std::vector<cv::Matx33d> hs = {cv::Matx33d::eye(), cv::Matx33d::eye(), c.moved};
        EXPECT_EQ(alignmentCanvas(cv::Size(w, h), hs, c.autoCrop), c.expected);
    }
}

TEST(AlignCanvas, AutoCropOfARotatedFrameStaysInsideIt) {
    const int w = 300, h = 200;
    const double a = 3.0 * CV_PI / 180.0;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const cv::Matx33d rot = cv::Matx33d(1, 0, cx, 0, 1, cy, 0, 0, 1) *
                            cv::Matx33d(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0,
                                        0, 0, 1) *
                            cv::Matx33d(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
    // Outer edges of the turned frame. Pixel centres are whole numbers, so the frame reaches half
    // a pixel beyond them, from -0.5 to w - 0.5.
    std::vector<cv::Point2f> corners;
    for (cv::Point2d p : {cv::Point2d(-0.5, -0.5), cv::Point2d(w - 0.5, -0.5),
                          cv::Point2d(w - 0.5, h - 0.5), cv::Point2d(-0.5, h - 0.5)})
        corners.push_back(apply(rot, p));
    const cv::Rect crop = auto_crop(cv::Size2f(w, h), corners);
    ASSERT_GT(crop.area(), 0);
    // The crop keeps the 300 : 200 shape of the frame; the tolerance allows for rounding to whole
    // pixels.
    EXPECT_NEAR(crop.width / double(crop.height), 1.5, 0.02);
    EXPECT_NEAR(crop.x + crop.width / 2.0, w / 2.0, 1.0);
    EXPECT_NEAR(crop.y + crop.height / 2.0, h / 2.0, 1.0);
    // br() lies one past the last pixel, hence the -1. pointPolygonTest is negative outside the
    // outline, so points inside it or on its edge pass.
    for (cv::Point2f p : {cv::Point2f(crop.x, crop.y), cv::Point2f(crop.br().x - 1, crop.y),
                          cv::Point2f(crop.br().x - 1, crop.br().y - 1),
                          cv::Point2f(crop.x, crop.br().y - 1)})
        EXPECT_GE(cv::pointPolygonTest(corners, p, false), 0) << p;
    // Without corners there is nothing to crop, and the result is an empty rectangle.
    EXPECT_EQ(auto_crop(cv::Size2f(w, h), {}), cv::Rect());
}

// Inputs that cannot be registered come back one frame per input, unmoved and unharmed.
struct DegenerateCase {
    const char* name;
    std::vector<cv::Size> sizes;
    // Three ways to defeat registration: Flat and Gradient offer no distinct points, while Noise
    // offers points that have no partner in the other frame.
    enum Content { Flat, Noise, Gradient } content;
    bool expectSamePointers;  // handed back untouched
};

cv::Mat contentOf(DegenerateCase::Content c, cv::Size size, int seed) {
    cv::Mat m(size, CV_32FC3);
    if (c == DegenerateCase::Flat) {
        m.setTo(cv::Scalar::all(0.4));
    } else if (c == DegenerateCase::Noise) {
        // The caller passes a different seed for each frame, so the frames have nothing in common,
        // and fixed seeds keep the test repeatable.
        cv::RNG rng(seed);
        rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    } else {
        // Rises along both axes from 0 to just under 1: the last pixel of a 64 x 48 frame gets 110
        // / 112, about 0.98.
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                m.at<cv::Vec3f>(y, x) = cv::Vec3f::all(float(x + y) / (size.width + size.height));
    }
    return m;
}

// Whatever cannot be registered has to come back with its size and samples unchanged, in both
// canvas modes. For differing sizes and for a single frame even the pointers must be the ones
// passed in.
TEST(AlignDegenerate, FallsBackToUnalignedFrames) {
    const std::vector<DegenerateCase> cases = {
        {"flat frames", {{120, 80}, {120, 80}, {120, 80}}, DegenerateCase::Flat, false},
        {"uncorrelated noise", {{160, 120}, {160, 120}}, DegenerateCase::Noise, false},
        {"featureless gradient", {{64, 48}, {64, 48}, {64, 48}}, DegenerateCase::Gradient, false},
        {"tiny frames", {{3, 2}, {3, 2}}, DegenerateCase::Noise, false},
        {"one pixel", {{1, 1}, {1, 1}, {1, 1}}, DegenerateCase::Flat, false},
        {"different sizes", {{120, 80}, {100, 80}}, DegenerateCase::Flat, true},
        {"single frame", {{50, 40}}, DegenerateCase::Noise, true},
    };
    for (const DegenerateCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pfs::Frame*> frames;
        std::vector<cv::Mat> contents;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            contents.push_back(contentOf(c.content, c.sizes[i], int(i) + 1));
            frames.push_back(pfsFrameFromCVMat(contents.back()));
        }
        // Keeps the pointers first passed in. They serve to compare identity and count, not to
        // read pixels, since the frames behind them may have been replaced.
        const std::vector<pfs::Frame*> inputs = frames;
        for (bool autoCrop : {false, true}) {
            std::vector<pfs::Frame*> out = alignFrames(frames, nullptr, autoCrop);
            ASSERT_EQ(out.size(), inputs.size());
            if (c.expectSamePointers) {
                EXPECT_EQ(out, inputs);
            }
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_NE(out[i], nullptr);
                const cv::Mat back = cvMatFromPfsFrame(out[i]);
                ASSERT_EQ(back.size(), contents[i].size());
                EXPECT_EQ(cv::norm(back, contents[i], cv::NORM_INF), 0.0);
            }
            // The second mode works on the output of the first, and the cleanup below frees what
            // came back last. The earlier pointers must not be freed again.
            frames = out;
        }
        PfsFrameClean(frames);
    }
}

// Drives the alignment with noise frames and records the callback. Progress has to rise strictly
// from report to report even though nothing can be registered.
TEST(AlignProgress, RisesWithinTheAlignmentTask) {
    QVHDRProcessorSettings settings;
    settings.align = true;
    std::vector<std::pair<std::string, float>> reports;
    // The callback writes to reports by reference, so that vector is declared first and outlives
    // the progress object.
    std::unique_ptr<QVHDRProgress> progress(createProgress(
        3, settings, [&](const char* name, float overall) { reports.emplace_back(name, overall); }));
    // Closes the task that comes before the alignment; otherwise the reports would be counted
    // under that one.
    progress->currentTaskDone();  // loading
    std::vector<pfs::Frame*> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(pfsFrameFromCVMat(contentOf(DegenerateCase::Noise, {64, 48}, i)));
    std::vector<pfs::Frame*> out = alignFrames(frames, progress.get(), true);
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].first, "Alignment...");
        if (i) {
            EXPECT_GT(reports[i].second, reports[i - 1].second);
        }
    }
    // Even without a usable match the task has to get most of the way. The upper bound is 99, with
    // a little room for float rounding.
    EXPECT_GT(progress->taskProgress(), 75.0f);
    EXPECT_LE(progress->taskProgress(), 99.0f + 1e-3f);
    PfsFrameClean(out);
}

// A frame with no colour channels cannot be aligned, so both frames must return as the same
// pointers, still alive. They are then released in the two ways that match how they were made.
TEST(AlignDegenerate, FrameWithoutChannelsIsHandedBack) {
    pfs::DOMIO dom;
    pfs::Frame* bare = dom.createFrame(40, 30);
    pfs::Frame* good = PfsCreateFrame(40, 30);
    std::vector<pfs::Frame*> out = alignFrames({bare, good}, nullptr, true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], bare);
    EXPECT_EQ(out[1], good);
    dom.freeFrame(bare);
    PfsFrameClean(good);
}

}  // namespace

namespace {

TEST(AlignMatching, RatioAndSymmetryTests) {
    using L = std::vector<cv::DMatch>;
    // Query 0: clear best; query 1: a tie; query 2: a single neighbour; query 3: identical twins.
    std::vector<L> forward = {{cv::DMatch(0, 1, 1.0f), cv::DMatch(0, 2, 4.0f)},
                              {cv::DMatch(1, 0, 3.0f), cv::DMatch(1, 2, 3.0f)},
                              {cv::DMatch(2, 2, 1.0f)},
                              {cv::DMatch(3, 3, 0.0f), cv::DMatch(3, 0, 0.0f)}};
    // Keeps a list when its best distance is clearly below the second: 1 / 4 = 0.25 passes a limit
    // of 0.8, 3 / 3 = 1 does not. A lone neighbour has nothing to be compared with and is dropped,
    // while two zero distances are kept. Rejected lists are emptied in place, so the index still
    // names the query.
    pruneNNDR(forward, 0.8);
    EXPECT_EQ(forward[0].size(), 2u);
    EXPECT_TRUE(forward[1].empty());
    EXPECT_TRUE(forward[2].empty());
    EXPECT_EQ(forward[3].size(), 2u);

    // Backward lists are indexed by the image-2 keypoint. Keypoint 1 points back at query 0
    // (symmetric); keypoint 3 points at query 0 instead of query 3 (not symmetric).
    std::vector<L> backward(4);
    backward[1] = {cv::DMatch(1, 0, 1.0f), cv::DMatch(1, 3, 5.0f)};
    backward[3] = {cv::DMatch(3, 0, 0.5f), cv::DMatch(3, 3, 0.6f)};
    std::vector<cv::DMatch> symmetric;
    // A match survives when the best candidates name each other. Query 0 prefers keypoint 1, whose
    // best is query 0; query 3 prefers keypoint 3, whose best is query 0, so that one is dropped.
    symmetryTest(forward, backward, symmetric);
    ASSERT_EQ(symmetric.size(), 1u);
    EXPECT_EQ(symmetric[0].queryIdx, 0);
    EXPECT_EQ(symmetric[0].trainIdx, 1);
}

// Descriptors of a photo and of the same photo turned a little: real SIFT rows, near ties
// included, more than one block of queries each.
void photoDescriptors(cv::Mat& d1, cv::Mat& d2) {
    cv::Mat photo = cv::imread(kAlignPhoto, cv::IMREAD_GRAYSCALE), small, turned;
    // A fatal assertion leaves just this helper, which is why it returns void. The caller sees the
    // failure again as too few descriptor rows.
    ASSERT_FALSE(photo.empty());
    cv::resize(photo, small, cv::Size(480, 320), 0, 0, cv::INTER_AREA);
    cv::warpAffine(small, turned, cv::getRotationMatrix2D({240, 160}, 2.0, 1.0), small.size(), cv::INTER_CUBIC,
                   cv::BORDER_REFLECT);
    auto sift = cv::SIFT::create();
    std::vector<cv::KeyPoint> k1, k2;
    sift->detectAndCompute(small, cv::noArray(), k1, d1);
    sift->detectAndCompute(turned, cv::noArray(), k2, d2);
}

// Compares index and distance exactly, including the order inside a list. The sizes are asserted
// first because the loops index both sides.
void expectSameLists(const std::vector<std::vector<cv::DMatch>>& got,
                     const std::vector<std::vector<cv::DMatch>>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size()) << what << " query " << i;
        for (std::size_t k = 0; k < want[i].size(); ++k) {
            EXPECT_EQ(got[i][k].queryIdx, want[i][k].queryIdx) << what << " query " << i;
            EXPECT_EQ(got[i][k].trainIdx, want[i][k].trainIdx) << what << " query " << i;
            EXPECT_EQ(got[i][k].distance, want[i][k].distance) << what << " query " << i;
        }
    }
}

TEST(AlignMatching, BothWaysGivesTheMatchersListsOnAnyThreadCount) {
    cv::Mat d1, d2;
    photoDescriptors(d1, d2);
    ASSERT_GT(d1.rows, 600);
    ASSERT_GT(d2.rows, 600);
    // OpenCV's own matcher, each tree built right after the thread's generator is seeded.
    std::vector<std::vector<cv::DMatch>> forward, backward;
    cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::KDTreeIndexParams>(4),
                                  cv::makePtr<cv::flann::SearchParams>(32, 0.0f, true));
    // The k-d trees are built with random choices, so the same seed is needed to get the same
    // trees. It is set again before the second search because the first has used up numbers.
    cv::theRNG() = cv::RNG(kAlignMatchingSeed);
    matcher.knnMatch(d1, d2, forward, 2);
    cv::theRNG() = cv::RNG(kAlignMatchingSeed);
    matcher.knnMatch(d2, d1, backward, 2);

    // 0 stands for no limit: the pointer below stays empty and the default workers are used.
    for (std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
        std::unique_ptr<qv::ScopedThreadLimit> limit;
        if (threads) limit = std::make_unique<qv::ScopedThreadLimit>(threads);
        // The caller's generator neither shapes the trees nor is disturbed by them.
        cv::theRNG() = cv::RNG(12345);
        // Each index serves both directions, as the queries of one search and the tree of the
        // other, so two are enough.
        const MatchingIndex a = buildMatchingIndex(d1), b = buildMatchingIndex(d2);
        // Still the state of a fresh 12345 generator, so building drew no numbers from the
        // caller's.
        EXPECT_EQ(cv::theRNG().state, cv::RNG(12345).state);
        std::vector<std::vector<cv::DMatch>> gotForward, gotBackward;
        knnMatchBothWays(a, b, gotForward, gotBackward);
        SCOPED_TRACE(threads ? "one thread" : "all threads");
        expectSameLists(gotForward, forward, "forward");
        expectSameLists(gotBackward, backward, "backward");
    }
}

TEST(AlignGeometry, LineIntersection) {
    // The diagonals of a 2 x 2 square cross in its middle.
    const cv::Point2f p = intersect_lines({0, 0}, {2, 2}, {0, 2}, {2, 0});
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
    // Parallel lines have no crossing point, and at least one coordinate comes back infinite or
    // NaN. Callers have to test for that before using the point.
    const cv::Point2f parallel = intersect_lines({0, 0}, {1, 0}, {0, 1}, {1, 1});
    EXPECT_FALSE(std::isfinite(parallel.x) && std::isfinite(parallel.y));
}

TEST(AlignConversion, EightBitCopies) {
    cv::Mat a(2, 2, CV_32FC3, cv::Scalar(0.5, 0.25, 1.5)), b(2, 2, CV_32FC3, cv::Scalar::all(0.1));
    cv::Mat a8, b8;
    // With equal exposures the samples are scaled by 255 and rounded: 0.5 gives 127.5 and becomes
    // 128, 0.25 becomes 64, 0.1 becomes 26, and 1.5 stops at 255.
    convert_to_8bit(a, b, a8, b8, 1.0f, 1.0f, true);
    EXPECT_EQ(a8.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 64, 255));
    EXPECT_EQ(b8.at<cv::Vec3b>(1, 1), cv::Vec3b::all(26));
    // Exposures of 1 and 4 differ, which selects the log scale; the output must still be three
    // 8-bit channels.
    convert_to_8bit(a, b, a8, b8, 1.0f, 4.0f, true);
    EXPECT_EQ(a8.type(), CV_8UC3);
    EXPECT_EQ(a8.at<cv::Vec3b>(0, 0)[2], 255) << "the brightest value tops the log scale";
    float lo, hi;
    // Zeros do not count towards the range. When nothing else is there, both results keep their
    // starting values and lo ends up above hi, which marks an empty range.
    find_min_max(cv::Mat(1, 3, CV_32FC1, cv::Scalar(0.0f)), lo, hi);
    EXPECT_EQ(lo, 1e10f);
    EXPECT_EQ(hi, -1e10f);
    // Negative samples have to stop at 0 and not wrap round to a bright byte.
    EXPECT_EQ(convert_to_8bit(cv::Mat(1, 1, CV_32FC3, cv::Scalar::all(-1.0)), true).at<cv::Vec3b>(0, 0),
              cv::Vec3b::all(0));
}

}  // namespace
