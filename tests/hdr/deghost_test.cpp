// Ghost removal: an object that appears in one exposure only is replaced by what a well-exposed
// exposure shows there, the rest of the picture keeps the merge bit for bit, and unusable input falls back to
// the merged image. Also the midway equalization the driver uses for the alpha channel.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "hdr/deghost/Deghost.h"
#include "hdr/deghost/MidwayEqualization.h"

namespace {

const std::string kPhoto = std::string(ORVANE_SHARED_DATA) + "/brackets/OldHouse/OldHouse2.jpg";

// A static bracket at half size (540 x 360), darkest first, as float BGR: one photo re-exposed
// through a gamma curve (clipping where it saturates), with a little sensor noise.
std::vector<cv::Mat> loadBracket() {
    cv::Mat bgr = cv::imread(kPhoto, cv::IMREAD_COLOR);
    if (bgr.empty()) return {};
    cv::Mat f, small, linear;
    bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
    cv::resize(f, small, cv::Size(540, 360), 0, 0, cv::INTER_AREA);
    cv::pow(small, 2.2, linear);
    std::vector<cv::Mat> out;
    cv::RNG rng(11);
    for (double gain : {0.3, 1.0, 3.0}) {
        cv::Mat e = linear * gain, noise(e.size(), CV_32FC3);
        cv::min(e, 1.0, e);
        cv::pow(e, 1.0 / 2.2, e);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.004);
        e += noise;
        cv::max(cv::min(e, 1.0), 0.0, e);
        out.push_back(e);
    }
    return out;
}

// A stand-in for the HDR merge: the mean of the exposures, spread to [0, 1].
cv::Mat simpleMerge(const std::vector<cv::Mat>& frames) {
    cv::Mat sum = cv::Mat::zeros(frames[0].size(), CV_32FC3);
    for (const cv::Mat& f : frames) sum += f;
    double lo, hi;
    cv::minMaxLoc(sum.reshape(1), &lo, &hi);
    return (sum - lo) / (hi - lo);
}

std::vector<pfs::Frame*> toFrames(const std::vector<cv::Mat>& mats) {
    std::vector<pfs::Frame*> out;
    for (const cv::Mat& m : mats) out.push_back(pfsFrameFromCVMat(m));
    return out;
}

cv::Mat toMat(pfs::Frame* f) { return cvMatFromPfsFrame(f); }

const cv::Rect kObject(300, 150, 90, 70);

// A red box that stands in only one exposure.
cv::Mat withObject(const cv::Mat& frame) {
    cv::Mat out = frame.clone();
    out(kObject).setTo(cv::Scalar(0.1, 0.15, 0.85));
    return out;
}

double meanAbs(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_L1) / (a.total() * a.channels()); }

class GhostRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kPhoto)) GTEST_SKIP() << "shared photos missing";
        bracket_ = loadBracket();
        ASSERT_EQ(bracket_.size(), 3u);
    }
    std::vector<cv::Mat> bracket_;
};

TEST_F(GhostRemoval, StaticSceneKeepsTheMerge) {
    std::vector<pfs::Frame*> frames = toFrames(bracket_);
    pfs::Frame* merged = pfsFrameFromCVMat(simpleMerge(bracket_));
    pfs::Frame* result = deghost(frames, merged, 1, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(cv::norm(toMat(result), toMat(merged), cv::NORM_INF), 0.0);
    PfsFrameClean(result);
    PfsFrameClean(merged);
    PfsFrameClean(frames);
}

// Mean of R - G over a region of a float BGR image: how red it looks.
double redness(const cv::Mat& bgr) {
    const cv::Scalar m = cv::mean(bgr);
    return m[2] - m[1];
}

// The object sits in the darkest exposure, so the brightest frame well exposed around it shows
// what stands behind it.
TEST_F(GhostRemoval, ObjectInOneExposureIsGoneAndTheRestStaysTheMerge) {
    struct Case {
        const char* name;
        std::vector<int> exposures;
        int moving;
        int reference;
    };
    for (const Case& c : {Case{"three frames", {0, 1, 2}, 0, 1}, Case{"two frames", {0, 1}, 0, 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> clean, ghosted;
        for (int e : c.exposures) clean.push_back(bracket_[e]);
        ghosted = clean;
        ghosted[c.moving] = withObject(clean[c.moving]);
        const cv::Mat cleanMerge = simpleMerge(clean);
        const cv::Mat ghostMerge = simpleMerge(ghosted);

        std::vector<pfs::Frame*> frames = toFrames(ghosted);
        pfs::Frame* merged = pfsFrameFromCVMat(ghostMerge);
        pfs::Frame* result = deghost(frames, merged, c.reference, nullptr);
        ASSERT_NE(result, nullptr);
        const cv::Mat out = toMat(result);

        // The ghost: the merge inside the box is redder than the clean merge; the result is not.
        const cv::Rect inner(kObject.x + 4, kObject.y + 4, kObject.width - 8, kObject.height - 8);
        const double ghost = redness(ghostMerge(inner)) - redness(cleanMerge(inner));
        const double left = std::fabs(redness(out(inner)) - redness(cleanMerge(inner)));
        EXPECT_GT(ghost, 0.05);
        EXPECT_LT(left, 0.25 * ghost) << "ghost " << ghost << " left " << left;

        // Far from the box the result is the merge itself.
        cv::Mat far(out.size(), CV_8U, cv::Scalar(255));
        far(cv::Rect(kObject.x - 120, kObject.y - 120, kObject.width + 240, kObject.height + 240) &
            cv::Rect(0, 0, out.cols, out.rows))
            .setTo(0);
        cv::Mat diff;
        cv::absdiff(out, ghostMerge, diff);
        std::vector<cv::Mat> planes;
        cv::split(diff, planes);
        for (const cv::Mat& p : planes) {
            double m;
            cv::minMaxLoc(p, nullptr, &m, nullptr, nullptr, far);
            EXPECT_EQ(m, 0.0);
        }
        PfsFrameClean(result);
        PfsFrameClean(merged);
        PfsFrameClean(frames);
    }
}

TEST_F(GhostRemoval, SameResultWithOneThreadAndInPlace) {
    std::vector<cv::Mat> ghosted = bracket_;
    ghosted[0] = withObject(bracket_[0]);
    std::vector<pfs::Frame*> frames = toFrames(ghosted);
    pfs::Frame* merged = pfsFrameFromCVMat(simpleMerge(ghosted));
    pfs::Frame* many = deghost(frames, merged, 1, nullptr);
    pfs::Frame* one = nullptr;
    {
        qv::ScopedThreadLimit limit(1);
        one = deghost(frames, merged, 1, nullptr);
    }
    ASSERT_NE(many, nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(cv::norm(toMat(many), toMat(one), cv::NORM_INF), 0.0);
    // Written over the merged image itself, the result is the same.
    ASSERT_TRUE(deghostInPlace(frames, merged, 1, nullptr));
    EXPECT_EQ(cv::norm(toMat(many), toMat(merged), cv::NORM_INF), 0.0);
    PfsFrameClean(many);
    PfsFrameClean(one);
    PfsFrameClean(merged);
    PfsFrameClean(frames);
}

// Frame-wise repair: the reference (n / 2 - 1) is never rewritten, the object pasted into another
// frame is replaced by the exposure-matched reference.
TEST_F(GhostRemoval, FrameWiseRepairReplacesTheObject) {
    std::vector<cv::Mat> small;
    for (const cv::Mat& f : bracket_) {
        cv::Mat s;
        cv::resize(f, s, cv::Size(270, 180), 0, 0, cv::INTER_AREA);
        small.push_back(s);
    }
    const cv::Rect box(150, 75, 45, 35);
    std::vector<cv::Mat> ghosted = small;
    ghosted[2] = small[2].clone();
    ghosted[2](box).setTo(cv::Scalar(0.1, 0.15, 0.85));
    std::vector<pfs::Frame*> frames = toFrames(ghosted);
    ASSERT_TRUE(processDeghosting(frames));
    EXPECT_EQ(cv::norm(toMat(frames[0]), ghosted[0], cv::NORM_INF), 0.0) << "the reference stays";
    const cv::Rect inner(box.x + 4, box.y + 4, box.width - 8, box.height - 8);
    const cv::Mat repaired = toMat(frames[2]);
    EXPECT_LT(meanAbs(repaired(inner), small[2](inner)), 0.5 * meanAbs(ghosted[2](inner), small[2](inner)));
    PfsFrameClean(frames);

    std::vector<pfs::Frame*> one = toFrames({small[1]});
    EXPECT_TRUE(processDeghosting(one));
    EXPECT_EQ(cv::norm(toMat(one[0]), small[1], cv::NORM_INF), 0.0);
    PfsFrameClean(one);

    std::vector<pfs::Frame*> mixed = toFrames({small[0], bracket_[1]});
    EXPECT_FALSE(processDeghosting(mixed));
    EXPECT_EQ(cv::norm(toMat(mixed[0]), small[0], cv::NORM_INF), 0.0);
    PfsFrameClean(mixed);
}

// Input that cannot be deghosted gives the merged image back, as a new frame.
TEST(GhostRemovalDegenerate, FallsBackToTheMerge) {
    const cv::Mat flat(40, 60, CV_32FC3, cv::Scalar(0.3, 0.5, 0.7));
    cv::Mat noise(40, 60, CV_32FC3);
    cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    const cv::Mat other(30, 60, CV_32FC3, cv::Scalar::all(0.5));
    const cv::Mat tiny(1, 1, CV_32FC3, cv::Scalar::all(0.5));
    struct Case {
        const char* name;
        std::vector<cv::Mat> frames;
        cv::Mat merged;
        std::size_t reference;
    };
    const std::vector<Case> cases = {
        {"one frame", {noise}, noise, 0},
        {"no frames", {}, flat, 0},
        {"frames of different sizes", {flat, other}, flat, 0},
        {"merged of another size", {other, other}, flat, 0},
        {"reference out of range", {flat, noise}, flat, 7},
        {"flat frames", {flat, flat, flat}, flat, 1},
        {"one-pixel frames", {tiny, tiny}, tiny, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pfs::Frame*> frames = toFrames(c.frames);
        pfs::Frame* merged = pfsFrameFromCVMat(c.merged);
        pfs::Frame* result = deghost(frames, merged, c.reference, nullptr);
        ASSERT_NE(result, nullptr);
        EXPECT_NE(result, merged);
        EXPECT_EQ(cv::norm(toMat(result), c.merged, cv::NORM_INF), 0.0);
        PfsFrameClean(result);
        PfsFrameClean(merged);
        PfsFrameClean(frames);
    }
    EXPECT_EQ(deghost({}, nullptr, 0, nullptr), nullptr);
}

TEST(MidwayEqualization, IdenticalInputsLandOnTheirBinFloor) {
    const std::vector<float> a = {0.0f, 0.25f, 0.5f, 0.8f, 1.0f};
    std::vector<float> outA, outB;
    const ImageSize size{5, 1, 1, 5, 5};
    ASSERT_EQ(Launch(a, a, size, size, 4096, false, outA, outB), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float expected = std::floor(a[i] * 4095.0f) / 4096.0f;
        EXPECT_NEAR(outA[i], expected, 1e-6f) << a[i];
        EXPECT_EQ(outA[i], outB[i]);
    }
}

TEST(MidwayEqualization, RejectsMismatchedInput) {
    const std::vector<float> a(6, 0.5f);
    std::vector<float> outA, outB;
    EXPECT_EQ(Launch(a, a, {2, 1, 3, 2, 6}, {6, 1, 1, 6, 6}, 16, false, outA, outB), 1);
    EXPECT_EQ(Launch(a, a, {6, 1, 1, 6, 6}, {6, 1, 1, 6, 6}, 0, false, outA, outB), 1);
    EXPECT_EQ(Launch(a, a, {9, 1, 1, 9, 9}, {6, 1, 1, 6, 6}, 16, false, outA, outB), 1);
    // Values outside [0, 1] count as the nearest end instead of falling outside the bins.
    const std::vector<float> wild = {-3.0f, 0.5f, 7.0f, std::nanf("")};
    ASSERT_EQ(Launch(wild, wild, {4, 1, 1, 4, 4}, {4, 1, 1, 4, 4}, 64, false, outA, outB), 0);
    for (float v : outA) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
}

TEST(MidwayEqualization, ContrastChangeMeetsHalfWay) {
    const std::vector<float> h1 = {0.5f, 1.0f, 1.0f, 1.0f};
    const std::vector<float> h2 = {0.0f, 0.0f, 0.5f, 1.0f};
    const std::vector<uint64_t> f = ComputeContrastChangeFunction(h1, h2);
    EXPECT_EQ(f, (std::vector<uint64_t>{1, 2, 2, 3}));
    EXPECT_EQ(ComputeContrastChangeFunction(h1, {}), (std::vector<uint64_t>{0, 0, 1, 1}));
}

TEST(MidwayEqualization, PlanarRoundTrip) {
    cv::Mat m(3, 4, CV_32FC3);
    cv::RNG(1).fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    const std::vector<float> planar = cvFrameToFloat(m);
    ASSERT_EQ(planar.size(), 36u);
    EXPECT_EQ(planar[0], m.at<cv::Vec3f>(0, 0)[2]);
    EXPECT_EQ(cv::norm(floatToCvFrame(planar, {4, 3, 3, 12, 36}), m, cv::NORM_INF), 0.0);
}

TEST(GhostMaskOperations, SmoothAndErode) {
    cv::Mat m(5, 5, CV_32F, cv::Scalar(0.0f));
    m.at<float>(2, 2) = 3.0f;
    smoothMat(m, 4, 0);
    EXPECT_EQ(m.at<float>(2, 2), 1.0f);
    smoothMat(m, 2, 1);  // k = 3: the centre gains its blurred self
    EXPECT_NEAR(m.at<float>(2, 2), 1.0f, 1e-6);
    EXPECT_NEAR(m.at<float>(2, 1), 1.0f / 9.0f, 1e-6);
    cv::Mat block(6, 6, CV_32F, cv::Scalar(1.0f));
    const cv::Mat eroded = getSegmentedMask(block);
    EXPECT_EQ(cv::countNonZero(eroded), 36) << "the border never wins the minimum";
    block.at<float>(0, 0) = 0.0f;
    EXPECT_EQ(cv::countNonZero(getSegmentedMask(block)), 32);
}

TEST(GhostMaskOperations, LabRoundTrip) {
    cv::Mat m(4, 4, CV_32FC3);
    cv::RNG(5).fill(m, cv::RNG::UNIFORM, 0.05, 0.95);
    pfs::Frame* f = pfsFrameFromCVMat(m);
    PFSFrameRGB2Lab(f);
    EXPECT_GT(PfsGetRGB(f).r[0], 1.0f) << "L runs to 100";
    PFSFrameLab2RGB(f);
    EXPECT_LT(cv::norm(cvMatFromPfsFrame(f), m, cv::NORM_INF), 5e-3);
    PfsFrameClean(f);
}

}  // namespace
