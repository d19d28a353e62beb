// Chromatic-aberration correction: a known red/blue displacement at the side edges is undone,
// the middle is untouched, and pictures without usable structure come back unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/cac/CAC.h"
#include "hdr/core/Frame.h"

namespace {

const std::string kCacPhoto = std::string(ORVANE_SHARED_DATA) + "/brackets/OldHouse/OldHouse2.jpg";

// The photo's grey texture in all three planes, tinted: the planes then line up exactly, whatever
// fringes the camera left in the photo itself.
cv::Mat loadPhoto() {
    cv::Mat grey = cv::imread(kCacPhoto, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) return {};
    cv::Mat l;
    grey.convertTo(l, CV_32F, 1.0 / 255.0);
    cv::Mat out;
    cv::merge(std::vector<cv::Mat>{0.85 * l, l.clone(), 0.7 * l + 0.05}, out);
    return out;
}

cv::Mat moved(const cv::Mat& plane, float dx) {
    cv::Mat out;
    const cv::Mat m = (cv::Mat_<float>(2, 3) << 1, 0, dx, 0, 1, 0);
    cv::warpAffine(plane, out, m, plane.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    return out;
}

// Blue moved 2 pixels left and red 2 pixels right of green.
cv::Mat withFringes(const cv::Mat& image) {
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    planes[0] = moved(planes[0], -2);
    planes[2] = moved(planes[2], 2);
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}

double meanAbsDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_L1) / a.total(); }

TEST(ChromaticAberration, UndoesATwoPixelRedBlueShiftAtTheEdges) {
    if (!std::filesystem::exists(kCacPhoto)) GTEST_SKIP() << "shared photos missing";
    const cv::Mat original = loadPhoto();
    ASSERT_FALSE(original.empty());
    const cv::Mat fringed = withFringes(original);
    const cv::Mat fixedUp = fixCA(fringed);
    ASSERT_EQ(fixedUp.size(), original.size());
    ASSERT_EQ(fixedUp.type(), CV_32FC3);

    const int strip = static_cast<int>(0.35 * original.cols);
    // Inside each strip, away from the feathered borders and the columns the shift emptied.
    const cv::Rect inner[2] = {cv::Rect(14, 0, strip - 28, original.rows),
                               cv::Rect(original.cols - strip + 14, 0, strip - 28, original.rows)};
    std::vector<cv::Mat> before, after, truth;
    cv::split(fringed, before);
    cv::split(fixedUp, after);
    cv::split(original, truth);
    for (const cv::Rect& r : inner) {
        for (int c : {0, 2}) {
            const double was = meanAbsDiff(before[c](r), truth[c](r));
            const double now = meanAbsDiff(after[c](r), truth[c](r));
            EXPECT_LT(now, 0.1 * was) << "channel " << c << " strip at " << r.x;
        }
        EXPECT_EQ(cv::norm(after[1](r), truth[1](r), cv::NORM_INF), 0.0) << "green is the anchor";
    }
    // The middle is copied, and the outermost column keeps the uncorrected values.
    const cv::Rect middle(strip, 0, original.cols - 2 * strip, original.rows);
    EXPECT_EQ(cv::norm(fixedUp(middle), fringed(middle), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(fixedUp.col(0), fringed.col(0), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(fixedUp.col(original.cols - 1), fringed.col(original.cols - 1),
                       cv::NORM_INF), 0.0);
}

TEST(ChromaticAberration, InPlaceOnAFrameMatchesTheMatrixPath) {
    if (!std::filesystem::exists(kCacPhoto)) GTEST_SKIP() << "shared photos missing";
    const cv::Mat fringed = withFringes(loadPhoto());
    pfs::Frame* frame = pfsFrameFromCVMat(fringed);
    ASSERT_TRUE(fixCAFrame(frame));
    // Area reduction of one plane and of three interleaved ones may round differently.
    EXPECT_LT(cv::norm(cvMatFromPfsFrame(frame), fixCA(fringed), cv::NORM_INF), 1e-5);
    PfsFrameClean(frame);
    EXPECT_FALSE(fixCAFrame(nullptr));
}

TEST(ChromaticAberration, SameResultWithOneThread) {
    if (!std::filesystem::exists(kCacPhoto)) GTEST_SKIP() << "shared photos missing";
    cv::Mat small;
    cv::resize(withFringes(loadPhoto()), small, cv::Size(360, 240), 0, 0, cv::INTER_AREA);
    const cv::Mat many = fixCA(small);
    cv::Mat one;
    {
        qv::ScopedThreadLimit limit(1);
        one = fixCA(small);
    }
    EXPECT_EQ(cv::norm(many, one, cv::NORM_INF), 0.0);
}

// Inputs with nothing to estimate, or of the wrong kind, come back as they went in.
TEST(ChromaticAberration, LeavesUnusableImagesAsTheyAre) {
    cv::Mat noise(90, 120, CV_32FC3);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat ramp(60, 200, CV_32FC3);
    for (int x = 0; x < ramp.cols; ++x) ramp.col(x).setTo(cv::Scalar::all(x / 200.0));
    const struct {
        const char* name;
        cv::Mat image;
    } cases[] = {
        {"flat", cv::Mat(80, 120, CV_32FC3, cv::Scalar(0.2, 0.5, 0.7))},
        {"black", cv::Mat(80, 120, CV_32FC3, cv::Scalar::all(0))},
        {"tiny", cv::Mat(3, 3, CV_32FC3, cv::Scalar::all(0.5))},
        {"one column", cv::Mat(50, 1, CV_32FC3, cv::Scalar::all(0.5))},
        {"uncorrelated planes", noise},
        {"single-channel", cv::Mat(40, 60, CV_32FC1, cv::Scalar(0.3))},
        {"8-bit", cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(9))},
        {"empty", cv::Mat()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat out = fixCA(c.image);
        ASSERT_EQ(out.size(), c.image.size());
        ASSERT_EQ(out.type(), c.image.type());
        if (!c.image.empty()) {
            EXPECT_EQ(cv::norm(out, c.image, cv::NORM_INF), 0.0);
        }
    }
    // A ramp that is the same in every plane needs no correction.
    EXPECT_LT(cv::norm(fixCA(ramp), ramp, cv::NORM_INF), 1e-4);
}

TEST(ChromaticAberration, ShiftFrameMovesContentAndRejectsBadDirections) {
    cv::Mat m(4, 5, CV_32FC1);
    for (int i = 0; i < 20; ++i) m.at<float>(i / 5, i % 5) = float(i + 1);
    EXPECT_EQ(cv::norm(shiftFrame(m, 0, ShiftLeft), m, cv::NORM_INF), 0.0);
    const cv::Mat right = shiftFrame(m, 2, ShiftRight);
    EXPECT_EQ(right.at<float>(1, 0), 0.0f);
    EXPECT_EQ(right.at<float>(1, 2), m.at<float>(1, 0));
    const cv::Mat up = shiftFrame(m, 1, ShiftUp);
    EXPECT_EQ(up.at<float>(0, 3), m.at<float>(1, 3));
    EXPECT_EQ(up.at<float>(3, 3), 0.0f);
    EXPECT_EQ(cv::countNonZero(shiftFrame(m, 1, 5)), 0);
    EXPECT_EQ(cv::countNonZero(shiftFrame(m, 99, ShiftDown)), 0);
}

// Empty matrices and types the filters do not take give empty results, not a crash or an
// exception (an empty matrix reports one channel but splits into none).
TEST(ChromaticAberration, HelpersTakeEmptyAndUnsupportedMatrices) {
    cv::Mat empty;
    shiftFrameChannel(empty, 0, ShiftLeft, 1);
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(getChannelsDiff(cv::Mat(), 0, 0).empty());
    EXPECT_TRUE(GetGradient(cv::Mat()).empty());
    EXPECT_TRUE(GetGradient(cv::Mat(4, 4, CV_32SC1, cv::Scalar::all(3))).empty());
    const cv::Mat ramp = (cv::Mat_<float>(3, 4) << 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const cv::Mat grad = GetGradient(ramp);
    ASSERT_EQ(grad.type(), CV_8UC1);
    EXPECT_EQ(grad.at<uchar>(1, 1), 4);  // |dx| = 8 for a slope of 1, halved; dy = 0
}

TEST(ChromaticAberration, MedianAndCannyOfAFlatImage) {
    const cv::Mat flat(20, 30, CV_8UC3, cv::Scalar::all(100));
    EXPECT_EQ(getMatMedian(flat), 100.0);
    EXPECT_EQ(cv::countNonZero(getCanny(flat, 0.33)), 0);
    EXPECT_EQ(getMatMedian(cv::Mat()), -1.0);
}

}  // namespace

namespace {

// ECC over the whole strip, translation only, 5000 iterations or a gain below 1e-10: the
// estimate the coarse-to-fine search stands in for.
cv::Point2f fullStripEcc(const cv::Mat& image, int channel, int iterations = 5000, double epsilon = 1e-10) {
    cv::Mat plane, green;
    cv::extractChannel(image, plane, channel);
    cv::extractChannel(image, green, 1);
    cv::Mat warp = cv::Mat::eye(2, 3, CV_32F);
    cv::findTransformECC(green, plane, warp, cv::MOTION_TRANSLATION,
                         cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, iterations, epsilon), cv::noArray(),
                         5);
    return {warp.at<float>(0, 2), warp.at<float>(1, 2)};
}

TEST(ChromaticAberration, CoarseToFineLandsOnTheFullStripEstimate) {
    const cv::Mat photo = loadPhoto();
    if (photo.empty()) GTEST_SKIP() << "shared photos missing";
    // Strips large enough for the reduced search (area over 250000 pixels), with sub-pixel
    // fringes, one of them vertical, and HDR values.
    struct Case {
        cv::Point2f blue, red;
        float gain;
    };
    const Case cases[] = {{{-1.3f, 0.0f}, {0.7f, 0.0f}, 1.0f}, {{0.45f, -0.6f}, {-2.2f, 0.35f}, 6.0f}};
    // Planes are moved on a larger region and the strip is cut from its inside, so no border
    // handling enters either estimate.
    const cv::Rect region(0, 0, std::min(photo.cols, 560), std::min(photo.rows, 740));
    const cv::Rect inside(20, 20, region.width - 40, region.height - 40);
    ASSERT_GT(double(inside.area()), 250000.0);
    for (const Case& c : cases) {
        std::vector<cv::Mat> planes;
        cv::split(photo(region) * c.gain, planes);
        // warpAffine's plane at (x) is the original at (x + t): the estimate is -t.
        for (auto [k, t] : {std::pair{0, c.blue}, std::pair{2, c.red}}) {
            const cv::Mat m = (cv::Mat_<float>(2, 3) << 1, 0, -t.x, 0, 1, -t.y);
            cv::warpAffine(planes[k].clone(), planes[k], m, region.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
        }
        for (cv::Mat& p : planes) p = p(inside).clone();
        cv::Mat image;
        cv::merge(planes, image);
        for (int k : {0, 2}) {
            SCOPED_TRACE(k);
            const std::optional<cv::Point2f> ours = estimateChannelShift(image, k);
            ASSERT_TRUE(ours);
            const cv::Point2f full = fullStripEcc(image, k);
            EXPECT_LT(std::hypot(ours->x - full.x, ours->y - full.y), 0.05) << *ours << " vs " << full;
            const cv::Point2f truth = -(k == 0 ? c.blue : c.red);
            EXPECT_LT(std::hypot(ours->x - truth.x, ours->y - truth.y), 0.1) << *ours << " vs " << truth;
        }
    }
}

}  // namespace

namespace {

// The photo's tinted texture repeated, mirrored at every seam, over `size`: real detail at the
// photo's own scale everywhere, as a 24 MP camera frame has.
cv::Mat mirroredTiles(const cv::Mat& photo, cv::Size size) {
    cv::Mat across, tiles;
    cv::Mat flippedX;
    cv::flip(photo, flippedX, 1);
    std::vector<cv::Mat> row;
    for (int x = 0; x < size.width; x += photo.cols) row.push_back((x / photo.cols) % 2 ? flippedX : photo);
    cv::hconcat(row, across);
    cv::Mat flippedY;
    cv::flip(across, flippedY, 0);
    std::vector<cv::Mat> column;
    for (int y = 0; y < size.height; y += photo.rows) column.push_back((y / photo.rows) % 2 ? flippedY : across);
    cv::vconcat(column, tiles);
    return tiles(cv::Rect(cv::Point(0, 0), size)).clone();
}

// The left strip of a 6000 x 4000 picture (2100 x 4000, reduced six times for the coarse search):
// the coarse-to-fine estimate lands within 0.05 px of ECC run on the whole strip.
TEST(ChromaticAberration, CoarseToFineLandsOnTheFullStripEstimateOfA24MegapixelStrip) {
    const cv::Mat photo = loadPhoto();
    ASSERT_FALSE(photo.empty()) << "shared photos missing";
    const cv::Size frame(6000, 4000);
    const int strip = static_cast<int>(0.35 * frame.width);
    // Moved on a larger region and the strip cut from its inside, so no border enters the estimates.
    const cv::Rect region(0, 0, strip + 40, frame.height + 40), inside(20, 20, strip, frame.height);
    std::vector<cv::Mat> planes;
    cv::split(mirroredTiles(photo, region.size()) * 4.0f, planes);
    const cv::Point2f blue(0.62f, -0.27f), red(-1.35f, 0.4f);
    for (auto [k, t] : {std::pair{0, blue}, std::pair{2, red}}) {
        const cv::Mat m = (cv::Mat_<float>(2, 3) << 1, 0, -t.x, 0, 1, -t.y);
        cv::warpAffine(planes[k].clone(), planes[k], m, region.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    }
    for (cv::Mat& p : planes) p = p(inside).clone();
    cv::Mat image;
    cv::merge(planes, image);
    for (int k : {0, 2}) {
        SCOPED_TRACE(k);
        const std::optional<cv::Point2f> ours = estimateChannelShift(image, k);
        ASSERT_TRUE(ours);
        // ECC on the whole strip settles within five steps here (to the fourth decimal the same
        // after 5, 10 and 50), so ten stand in for the full run's 5000 at a tenth of a minute.
        const cv::Point2f full = fullStripEcc(image, k, 10, 1e-10);
        EXPECT_LT(std::hypot(ours->x - full.x, ours->y - full.y), 0.05) << *ours << " vs " << full;
        const cv::Point2f truth = -(k == 0 ? blue : red);
        EXPECT_LT(std::hypot(ours->x - truth.x, ours->y - truth.y), 0.1) << *ours << " vs " << truth;
    }
}

// Each guard that leaves a plane as it is says so in the log, naming the plane and the strip.
TEST(ChromaticAberration, EachGuardThatSkipsAPlaneSaysSo) {
    const cv::Mat photo = loadPhoto();
    ASSERT_FALSE(photo.empty()) << "shared photos missing";
    std::vector<cv::Mat> planes;
    cv::split(photo(cv::Rect(0, 0, 600, 400)), planes);
    // Noise as coarse as the picture's detail, which the estimate's smoothing does not remove.
    cv::Mat noise(planes[0].size(), CV_32F);
    cv::RNG(11).fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 3.0);
    cv::normalize(noise, noise, 0.1, 0.9, cv::NORM_MINMAX);
    cv::Mat far;
    cv::warpAffine(planes[2], far, cv::Matx23f(1, 0, 9, 0, 1, 0), planes[2].size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    auto image = [](const cv::Mat& b, const cv::Mat& g, const cv::Mat& r) {
        cv::Mat out;
        cv::merge(std::vector<cv::Mat>{b, g, r}, out);
        return out;
    };
    const struct {
        const char* what;
        cv::Mat image;
        const char* says;
    } cases[] = {
        {"a plane mostly noise", image(0.2 * planes[1] + 0.8 * noise, planes[1], planes[2]),
         "strip matches green to a correlation of only"},
        {"a shift of 9 px", image(planes[0], planes[1], far),
         "the red plane of the right strip's shift (9.0"},
        {"a strip 10 px wide", cv::Mat(400, 30, CV_32FC3, cv::Scalar::all(0.5)),
         "the blue plane of the left strip (10x400) is under 16 pixels a side"},
    };
    const qv::LogLevel level = qv::logLevel();
    qv::setLogLevel(qv::LogLevel::Warning);
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        (void)fixCA(c.image);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.says), std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find("; left as it is"), std::string::npos) << c.what << ": " << log;
    }
    qv::setLogLevel(level);
}

}  // namespace
