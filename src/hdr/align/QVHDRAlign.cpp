#include "hdr/align/QVHDRAlign.h"
#include "hdr/align/FeatureTiles.h"
#include "hdr/align/TileRegistration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include <boost/timer/timer.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>
#include <pfs/pfs.h>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "hdr/core/HDRUtils.h"
#include "hdr/core/QVHDRProgress.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Processor time of the whole process, in milliseconds: on a busy machine the stages' wall
// times say more about the neighbours than about the work.
double cpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The lines of one pair registered beside others, kept and written once all are done, in pair
// order, so that the log reads as if the pairs had been registered one after the other.
struct PairLog {
    std::vector<std::pair<qv::LogLevel, std::string>> lines;
    void write() const {
        for (const auto& [level, line] : lines) qv::logMessage(level, "%s", line.c_str());
    }
};
// The pair log of the pair this thread registers; lines go straight out without one.
thread_local PairLog* tPairLog = nullptr;

class PairLogScope {
public:
    explicit PairLogScope(PairLog* log) : saved_(tPairLog) { tPairLog = log; }
    ~PairLogScope() { tPairLog = saved_; }

private:
    PairLog* saved_;
};

void alignLog(qv::LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void alignLog(qv::LogLevel level, const char* format, ...) {
    if (qv::logLevel() < level) return;
    va_list args;
    va_start(args, format);
    if (!tPairLog) {
        qv::logMessageV(level, format, args);
        va_end(args);
        return;
    }
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    std::string line(static_cast<std::size_t>(std::max(0, length)) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), format, args);
    va_end(args);
    line.resize(static_cast<std::size_t>(std::max(0, length)));
    tPairLog->lines.emplace_back(level, std::move(line));
}

// Features are detected on copies no larger than this on their long side: enough detail to place
// a homography within a fraction of a pixel, and a constant cost whatever the camera.
constexpr int kDetectMaxSide = 1200;
constexpr std::size_t kMinKeypoints = 10;
constexpr int kMinMatches = 8;
// Distance ratio: a match is kept only when strictly closer than the runner-up.
constexpr double kRatio = 1.0;
// RANSAC reprojection threshold in pixels of the detection copy.
constexpr double kRansacThreshold = 1.0;
// A pair homography may move a corner by at most this share of the frame's long side and change
// the frame's area by at most this factor; anything beyond is a mismatch, not camera shake.
constexpr double kMaxCornerShift = 0.2;
constexpr double kMaxAreaRatio = 1.5;
// A homography agreed by fewer than this share of the symmetric matches was fitted to a few
// chance agreements among mostly wrong ones.
constexpr double kMinInlierShare = 0.25;
// The homography is refined on luma copies no larger than this on their long side, from the
// shifts left tile by tile: a few hundredths of a pixel there, under a pixel at full size.
constexpr int kRefineMaxSide = 3072;
constexpr int kRefineTile = 128;
constexpr int kCheckTile = 96;
constexpr int kRefineRounds = 4;

bool framePlanes(pfs::Frame* frame, RGBPlanes& planes) {
    if (!frame) return false;
    planes = PfsGetRGB(frame);
    return planes.r && planes.g && planes.b;
}

std::string frameLabel(pfs::Frame* frame, std::size_t index) {
    const char* name = frame->getTags()->getString("FILE_NAME");
    if (name && *name) return name;
    return "frame_" + std::to_string(index);
}

// 2 raised to the frame's "BV" tag, 1 without a usable tag.
float frameExposure(pfs::Frame* frame) {
    const char* bv = frame->getTags()->getString("BV");
    if (!bv || !*bv) return 1.0f;
    char* end = nullptr;
    double value = std::strtod(bv, &end);
    if (end == bv || !std::isfinite(value) || std::fabs(value) > 30.0) return 1.0f;
    return static_cast<float>(std::pow(2.0, value));
}

// Progress of one stretch of the alignment task; silent without a progress object.
class Stepper {
public:
    Stepper(QVHDRProgress* progress, float start, float step) {
        if (progress) range_.emplace(progress, start, step);
    }
    void step() {
        if (range_) range_->step();
    }

private:
    std::optional<QVHDRProgressRange> range_;
};

// Features are found on a float BGR copy of each frame, reduced by a whole factor when the frame
// is large: each reduced pixel averages an f x f block (the last partial row and column are left
// out), which is both exact in position and the fast path.
int detectionFactor(int width, int height, int maxSide = kDetectMaxSide) {
    const int longSide = std::max(width, height);
    return longSide <= maxSide ? 1 : (longSide + maxSide - 1) / maxSide;
}

// The detection copy's size, and the part of the frame its blocks cover.
struct DetectionSize {
    int factor;
    cv::Size small, used;
};

DetectionSize detectionSize(int width, int height, int maxSide = kDetectMaxSide) {
    const int f = detectionFactor(width, height, maxSide);
    const cv::Size small(std::max(1, width / f), std::max(1, height / f));
    return {f, small, cv::Size(std::min(width, small.width * f), std::min(height, small.height * f))};
}

// The scale from full-resolution pixel coordinates to those of a copy reduced to `maxSide`.
cv::Matx33d detectionScale(int width, int height, int maxSide = kDetectMaxSide) {
    const DetectionSize d = detectionSize(width, height, maxSide);
    if (d.factor == 1) return cv::Matx33d::eye();
    // Pixel centres: x_small = (x + 0.5) * sx - 0.5.
    const double sx = static_cast<double>(d.small.width) / d.used.width;
    const double sy = static_cast<double>(d.small.height) / d.used.height;
    return cv::Matx33d(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1);
}

cv::Mat makeDetectionCopy(const RGBPlanes& planes, int width, int height) {
    cv::Mat copy;
    cv::Mat r(height, width, CV_32F, planes.r);
    cv::Mat g(height, width, CV_32F, planes.g);
    cv::Mat b(height, width, CV_32F, planes.b);
    const DetectionSize d = detectionSize(width, height);
    if (d.factor == 1) {
        cv::merge(std::vector<cv::Mat>{b, g, r}, copy);
        return copy;
    }
    const cv::Rect used(cv::Point(0, 0), d.used);
    std::vector<cv::Mat> reduced(3);
    const cv::Mat* sources[3] = {&b, &g, &r};
    qv::dispatch_apply(3, [&](std::size_t c) {
        cv::resize((*sources[c])(used), reduced[c], d.small, 0, 0, cv::INTER_AREA);
    });
    cv::merge(reduced, copy);
    return copy;
}

cv::Mat toGrey(const cv::Mat& bgr8) {
    if (bgr8.channels() == 1) return bgr8;
    cv::Mat grey;
    cv::cvtColor(bgr8, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Ptr<cv::SIFT> makeSift() {
    // Every keypoint is kept (no cap), as SURF keeps every one above its threshold.
    return cv::SIFT::create(0, 3, 0.02, 10.0, 1.6);
}

bool isIdentity(const cv::Matx33d& m) {
    return m == cv::Matx33d::eye();
}

std::vector<cv::Point2d> frameExtent(cv::Size size) {
    const double w = size.width, h = size.height;
    return {{-0.5, -0.5}, {w - 0.5, -0.5}, {w - 0.5, h - 0.5}, {-0.5, h - 0.5}};
}

// Maps the frame extent through m; false when a corner goes to infinity or behind the camera.
bool mapExtent(const cv::Matx33d& m, cv::Size size, std::vector<cv::Point2f>& out) {
    out.clear();
    for (const cv::Point2d& p : frameExtent(size)) {
        const cv::Vec3d q = m * cv::Vec3d(p.x, p.y, 1.0);
        if (!(q[2] > 1e-9) || !std::isfinite(q[0]) || !std::isfinite(q[1])) return false;
        out.emplace_back(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
    }
    return true;
}

// A homography that keeps the frame a convex quadrilateral of about its size, near where it was.
bool isPlausible(const cv::Matx33d& m, cv::Size size) {
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(m.val[i])) return false;
    std::vector<cv::Point2f> corners;
    if (!mapExtent(m, size, corners)) return false;
    const std::vector<cv::Point2d> original = frameExtent(size);
    const double limit = kMaxCornerShift * std::max(size.width, size.height);
    double area = 0.0;
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const cv::Point2d p = corners[i], q = corners[(i + 1) % 4], r = corners[(i + 2) % 4];
        if (std::hypot(p.x - original[i].x, p.y - original[i].y) > limit) return false;
        const double cross = (q.x - p.x) * (r.y - q.y) - (q.y - p.y) * (r.x - q.x);
        const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        if (s == 0 || (sign != 0 && s != sign)) return false;
        sign = s;
        area += p.x * q.y - q.x * p.y;
    }
    const double ratio = std::fabs(area) * 0.5 / (static_cast<double>(size.width) * size.height);
    return ratio > 1.0 / kMaxAreaRatio && ratio < kMaxAreaRatio;
}

// Restores the calling thread's OpenCV random state after FLANN has used a fixed seed, so that
// matching gives the same pairs on every run.
class SeededRng {
public:
    SeededRng() : saved_(cv::theRNG()) { cv::theRNG() = cv::RNG(kAlignMatchingSeed); }
    ~SeededRng() { cv::theRNG() = saved_; }

private:
    cv::RNG saved_;
};

// The two nearest neighbours of queries [begin, end) in `index`, as DMatch lists whose distance
// is the Euclidean one (the index gives it squared).
void searchTwoNearest(cv::flann::Index& index, const cv::Mat& queries, int begin, int end,
                      std::vector<std::vector<cv::DMatch>>& lists) {
    cv::Mat indices, distances;
    index.knnSearch(queries.rowRange(begin, end), indices, distances, 2, cv::flann::SearchParams(32, 0.0f, true));
    for (int i = 0; i < end - begin; ++i) {
        std::vector<cv::DMatch>& list = lists[static_cast<std::size_t>(begin + i)];
        list.clear();
        for (int k = 0; k < 2; ++k) {
            const int train = indices.at<int>(i, k);
            if (train >= 0) list.emplace_back(begin + i, train, 0, std::sqrt(distances.at<float>(i, k)));
        }
    }
}

// Registration from descriptors already computed.
bool registerDescribedPair(const std::vector<cv::KeyPoint>& keypoints1, const MatchingIndex& index1,
                           const std::vector<cv::KeyPoint>& keypoints2, const MatchingIndex& index2,
                           cv::Mat& homography, int* matches = nullptr, int* agreeing = nullptr) {
    const cv::Mat& descriptors1 = index1.descriptors;
    const cv::Mat& descriptors2 = index2.descriptors;
    homography = cv::Mat::eye(3, 3, CV_64F);
    if (keypoints1.size() < kMinKeypoints || keypoints2.size() < kMinKeypoints ||
        descriptors1.rows < static_cast<int>(kMinKeypoints) ||
        descriptors2.rows < static_cast<int>(kMinKeypoints)) {
        std::ostringstream report;
        report << "Could not detect a sufficient number of keypoints (found " << keypoints1.size()
               << " and " << keypoints2.size() << " keypoints)";
        printAlignInfo(report);
        return false;
    }
    std::vector<std::vector<cv::DMatch>> forward, backward;
    knnMatchBothWays(index1, index2, forward, backward);
    pruneNNDR(forward, kRatio);
    pruneNNDR(backward, kRatio);
    std::vector<cv::DMatch> symmetric;
    symmetryTest(forward, backward, symmetric);

    std::vector<cv::Point2f> points1, points2;
    for (const cv::DMatch& m : symmetric) {
        if (m.queryIdx < 0 || m.trainIdx < 0 ||
            m.queryIdx >= static_cast<int>(keypoints1.size()) ||
            m.trainIdx >= static_cast<int>(keypoints2.size()))
            continue;
        points1.push_back(keypoints1[m.queryIdx].pt);
        points2.push_back(keypoints2[m.trainIdx].pt);
    }
    if (static_cast<int>(points1.size()) <= kMinMatches) {
        std::ostringstream report;
        report << "Not enough matches found between a pair of images (found " << points1.size()
               << ")";
        printAlignInfo(report);
        return false;
    }
    cv::Mat inliers;
    cv::Mat estimate = cv::findHomography(points2, points1, cv::RANSAC, kRansacThreshold, inliers, 2000, 0.995);
    const int inlierCount = inliers.empty() ? 0 : cv::countNonZero(inliers);
    if (matches) *matches = static_cast<int>(points1.size());
    if (agreeing) *agreeing = inlierCount;
    {
        std::ostringstream report;
        report << "Found " << symmetric.size() << " matching features, reduced to " << inlierCount
               << " inliers.";
        printAlignInfo(report);
    }
    if (estimate.empty() || inlierCount <= kMinMatches) {
        std::ostringstream report;
        report << "Not enough inliers to find a reliable transformation.";
        printAlignInfo(report);
        return false;
    }
    estimate.convertTo(homography, CV_64F);
    return true;
}

// One frame's detection data: its keypoints (found once, on the copy of the first pair that
// needs them) and the descriptors of its plain 8-bit grey copy.
// The detection copy is made when a detection first needs it and dropped when the frame's last
// pair is done, so at most two copies are alive.
struct FrameRecord {
    std::string label;
    float exposure = 1.0f;
    RGBPlanes planes;
    cv::Size size;
    cv::Matx33d toSmall = cv::Matx33d::eye();
    cv::Mat copyImage;
    std::vector<cv::KeyPoint> keypoints;
    bool detected = false;
    cv::Mat plainDescriptors;
    MatchingIndex plainIndex;  // serves both of the frame's pairs
    bool plainDescribed = false;
    cv::Mat luma;      // of the detection copy, for judging a pair homography
    cv::Mat fineLuma;  // reduced to kRefineMaxSide, for refining it; made when first needed
    std::once_flag fineMade;

    const cv::Mat& copy() {
        if (copyImage.empty()) copyImage = makeDetectionCopy(planes, size.width, size.height);
        if (luma.empty()) luma = lumaOfBGR(copyImage);
        return copyImage;
    }
    // Both pairs of a frame, registered side by side, may ask at once. The thread that makes it
    // takes only the pieces of its own loops while it waits for them, never the other pair's
    // task, which would then wait on this very flag.
    const cv::Mat& fine() {
        std::call_once(fineMade, [&] {
            fineLuma = reducedLuma(planes, size, detectionFactor(size.width, size.height, kRefineMaxSide));
        });
        return fineLuma;
    }
};

// Keypoints and descriptors on the plain copy. A frame whose keypoints came from a log-scaled
// pair (an exposure tag unlike its neighbour's) keeps them and gets their plain descriptors.
// With `dropCopy` the frame's detection copy goes before the detector builds its scale space.
void detectPlain(FrameRecord& r, bool dropCopy = false) {
    if (r.plainDescribed) return;
    const cv::Mat grey = toGrey(convert_to_8bit(r.copy(), false));  // the luma comes with the copy
    if (dropCopy) r.copyImage.release();
    if (r.detected)
        describeFeaturesInTiles(makeSift(), grey, r.keypoints, r.plainDescriptors);
    else
        detectFeaturesInTiles(makeSift(), grey, r.keypoints, &r.plainDescriptors);
    r.plainIndex = buildMatchingIndex(r.plainDescriptors);
    r.detected = r.plainDescribed = true;
}

// Tiles of about `tile` pixels over an image of `size`: eight across, as many down as its
// shape holds.
cv::Size tileGrid(cv::Size size, int& tile) {
    tile = std::min(tile, std::min(size.width, size.height) / 4) & ~1;
    const int ny = std::clamp(static_cast<int>(std::lround(8.0 * size.height / std::max(1, size.width))), 3, 8);
    return {8, ny};
}

// The homography from b to a (in the copies' pixels) refined from the shifts left tile by tile:
// each measured tile gives a point of b and the point of a it shows, a homography is fitted to
// them (RANSAC, then least squares on the agreeing tiles), and the tiles are measured again.
// The estimate whose tiles are left the least apart is returned; the rounds stop at the first that
// does not bring them closer.
cv::Matx33d refinePair(const cv::Mat& a, const cv::Mat& b, cv::Matx33d bToA) {
    int tile = kRefineTile;
    const cv::Size grid = tileGrid(a.size(), tile);
    if (tile < 32) return bToA;
    cv::Matx33d best = bToA;
    double bestResidual = std::numeric_limits<double>::infinity();
    for (int round = 0; round < kRefineRounds; ++round) {
        const std::vector<TileShift> shifts = tileShifts(a, b, bToA, tile, grid.width, grid.height);
        if (shifts.size() < 8) break;
        std::vector<double> lengths;
        std::vector<cv::Point2f> fromB, toA;
        const cv::Matx33d aToB = bToA.inv(cv::DECOMP_LU);
        for (const TileShift& t : shifts) {
            lengths.push_back(std::hypot(t.shift.x, t.shift.y));
            const cv::Vec3d q = aToB * cv::Vec3d(t.centre.x, t.centre.y, 1.0);
            fromB.emplace_back(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
            toA.emplace_back(static_cast<float>(t.centre.x - t.shift.x), static_cast<float>(t.centre.y - t.shift.y));
        }
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
        const double residual = lengths[lengths.size() / 2];
        alignLog(qv::LogLevel::Debug, "alignment: refinement round %d: %zu tiles, %.3f px apart (median)", round,
                 shifts.size(), residual);
        // A fit that leaves the tiles no closer than the last has met the measurements' own noise:
        // fitting the same tiles again only wanders.
        if (!(residual < bestResidual)) break;
        bestResidual = residual;
        best = bToA;
        if (residual < 0.01) break;
        cv::Mat mask;
        const cv::Mat robust = cv::findHomography(fromB, toA, cv::RANSAC, 1.0, mask, 2000, 0.995);
        if (robust.empty() || cv::countNonZero(mask) < 8) break;
        std::vector<cv::Point2f> inB, inA;
        for (int i = 0; i < mask.rows; ++i)
            if (mask.at<uchar>(i)) {
                inB.push_back(fromB[static_cast<std::size_t>(i)]);
                inA.push_back(toA[static_cast<std::size_t>(i)]);
            }
        const cv::Mat fitted = cv::findHomography(inB, inA, 0);
        if (fitted.empty()) break;
        cv::Matx33d next(reinterpret_cast<const double*>(fitted.ptr<double>()));
        if (!(std::fabs(next(2, 2)) > 1e-12)) break;
        bToA = next * (1.0 / next(2, 2));
    }
    return best;
}

// Pair homography from frame b to frame a at full resolution, identity when it fails.
cv::Matx33d registerFrames(FrameRecord& a, FrameRecord& b, cv::Size size) {
    const float m = std::min(a.exposure, b.exposure);
    const float ea = a.exposure / m, eb = b.exposure / m;
    cv::Mat homography;
    bool ok = false;
    int matches = 0, agreeing = 0;
    if (ea == 1.0f && eb == 1.0f) {
        // Both copies are the plain 8-bit scaling: detect once per frame and reuse.
        detectPlain(a);
        detectPlain(b);
        ok = registerDescribedPair(a.keypoints, a.plainIndex, b.keypoints, b.plainIndex, homography, &matches,
                                   &agreeing);
    } else {
        std::ostringstream report;
        report << "Exposure pair: " << ea << ", " << eb << " (" << eb / ea << " ratio)";
        printAlignInfo(report);
        cv::Mat a8, b8;
        convert_to_8bit(a.copy(), b.copy(), a8, b8, ea, eb, true);
        cv::Mat ga = toGrey(a8), gb = toGrey(b8);
        for (auto [r, grey] : {std::pair{&a, ga}, std::pair{&b, gb}}) {
            if (r->detected) continue;
            r->keypoints = GetKeyPointsFromImage(grey);
            r->detected = true;
        }
        try {
            MatchingIndex indices[2];
            qv::dispatch_apply(2, [&](std::size_t k) {
                cv::Mat d;
                describeFeaturesInTiles(makeSift(), k == 0 ? ga : gb, k == 0 ? a.keypoints : b.keypoints, d);
                indices[k] = buildMatchingIndex(d);
            });
            ok = registerDescribedPair(a.keypoints, indices[0], b.keypoints, indices[1], homography, &matches,
                                       &agreeing);
        } catch (const cv::Exception& e) {
            alignLog(qv::LogLevel::Warning, "alignment: pair registration failed: %s", e.what());
            ok = false;
        }
    }
    if (!ok) return cv::Matx33d::eye();
    cv::Mat h64;
    homography.convertTo(h64, CV_64F);
    const cv::Matx33d small(h64.ptr<double>());
    const PairJudgement judged = judgePairHomography(a.luma, b.luma, small, agreeing, matches);
    if (!judged.kept) {
        alignLog(qv::LogLevel::Warning, "alignment: %s and %s: %s; taken as not moved", a.label.c_str(),
                 b.label.c_str(), judged.why.c_str());
        return cv::Matx33d::eye();
    }
    // Back to full-resolution coordinates (H = S_a^-1 * H_small * S_b), refined on the finer copies.
    cv::Matx33d full = a.toSmall.inv() * small * b.toSmall;
    const cv::Matx33d toFine = detectionScale(size.width, size.height, kRefineMaxSide);
    full = toFine.inv() * refinePair(a.fine(), b.fine(), toFine * full * toFine.inv()) * toFine;
    if (std::fabs(full(2, 2)) > 1e-12) full *= 1.0 / full(2, 2);
    std::ostringstream report;
    report << "Homography (for the image pair):\n" << cv::Mat(full);
    printAlignInfo(report);
    if (!isPlausible(full, size)) {
        alignLog(qv::LogLevel::Warning, "alignment: implausible homography between %s and %s; taken as not moved",
                 a.label.c_str(), b.label.c_str());
        return cv::Matx33d::eye();
    }
    return full;
}

std::vector<cv::Matx33d> homographiesFor(const std::vector<pfs::Frame*>& frames, cv::Size size,
                                         QVHDRProgress* progress) {
    const std::size_t n = frames.size();
    std::vector<cv::Matx33d> result(n, cv::Matx33d::eye());
    if (n < 2) return result;
    const std::size_t ref = n / 2;
    {
        std::ostringstream report;
        report << "referencedFrame is " << ref;
        printAlignInfo(report);
    }
    std::vector<FrameRecord> records(n);
    auto started = Clock::now();
    Stepper intake(progress, 0.0f, 3.0f / n);
    for (std::size_t i = 0; i < n; ++i) {
        RGBPlanes planes;
        framePlanes(frames[i], planes);
        records[i].label = frameLabel(frames[i], i);
        records[i].exposure = frameExposure(frames[i]);
        records[i].planes = planes;
        records[i].size = size;
        records[i].toSmall = detectionScale(size.width, size.height);
        std::ostringstream report;
        report << "Loading " << records[i].label;
        printAlignInfo(report);
        intake.step();
    }

    // Frames of one exposure (every bracket without exposure tags) share the plain 8-bit copy
    // in both their pairs: detect them all at once.
    bool sameExposure = true;
    for (const FrameRecord& r : records) sameExposure = sameExposure && r.exposure == records[0].exposure;
    QV_LOG_DEBUG("alignment: intake %.0f ms", msSince(started));
    started = Clock::now();
    double cpu = cpuMs();
    // Up to four frames at once: one detection alone keeps few workers busy (the detector runs
    // tile after tile), and each holds only one tile's scale space (about 60 MB) at a time.
    if (sameExposure) {
        constexpr std::size_t kAtOnce = 4;
        for (std::size_t first = 0; first < n; first += kAtOnce)
            qv::dispatch_apply(std::min(kAtOnce, n - first),
                               [&](std::size_t k) { detectPlain(records[first + k], /*dropCopy=*/true); });
    }
    QV_LOG_DEBUG("alignment: features %.0f ms (processor %.0f ms)", msSince(started), cpuMs() - cpu);
    started = Clock::now();
    cpu = cpuMs();

    std::vector<cv::Matx33d> pairs(n - 1, cv::Matx33d::eye());
    Stepper pairSteps(progress, 3.0f, 67.0f / (2.0f * n));
    auto registerPair = [&](std::size_t i) {  // frames i - 1 and i
        std::ostringstream report;
        report << "Processing " << records[i - 1].label << " and " << records[i].label;
        printAlignInfo(report);
        pairSteps.step();
        pairs[i - 1] = registerFrames(records[i - 1], records[i], size);
        pairSteps.step();
    };
    if (sameExposure) {
        // With every frame's features found, the pairs only read them: up to four pairs side by
        // side, each one's log kept until all are done. Much of a pair is serial (the fits, the
        // tiles' last stragglers), which the other pairs fill.
        constexpr std::size_t kPairsAtOnce = 4;
        for (std::size_t first = 1; first < n; first += kPairsAtOnce) {
            const std::size_t count = std::min(kPairsAtOnce, n - first);
            std::vector<PairLog> logs(count);
            qv::dispatch_apply(count, [&](std::size_t k) {
                PairLogScope scope(&logs[k]);
                registerPair(first + k);
            });
            for (const PairLog& log : logs) log.write();
            // The last frame of these pairs is the first of the next ones.
            for (std::size_t k = first - 1; k + 1 < first + count; ++k) records[k].fineLuma.release();
        }
    } else {
        for (std::size_t i = 1; i < n; ++i) {
            registerPair(i);
            records[i - 1].copyImage.release();
            records[i - 1].fineLuma.release();
        }
    }

    QV_LOG_DEBUG("alignment: pair registration %.0f ms (processor %.0f ms)", msSince(started), cpuMs() - cpu);
    Stepper chainSteps(progress, 70.0f, 5.0f / n);
    for (std::size_t i = 0; i < n; ++i) {
        cv::Matx33d h = cv::Matx33d::eye();
        for (std::size_t k = std::min(i, ref); k < std::max(i, ref); ++k) h = h * pairs[k];
        if (i < ref) h = h.inv(cv::DECOMP_LU);
        if (std::fabs(h(2, 2)) > 1e-12) h *= 1.0 / h(2, 2);
        if (!isPlausible(h, size)) {
            QV_LOG_WARNING("alignment: %s drifts too far from the reference; taken as not moved",
                           records[i].label.c_str());
            h = cv::Matx33d::eye();
        }
        std::ostringstream report;
        report << "Homography (to reference): \n" << cv::Mat(h);
        printAlignInfo(report);
        result[i] = h;
        chainSteps.step();
    }
    return result;
}

bool sameSizeFrames(const std::vector<pfs::Frame*>& frames, cv::Size& size) {
    if (frames.empty()) return false;
    for (pfs::Frame* frame : frames) {
        RGBPlanes planes;
        if (!framePlanes(frame, planes)) return false;
    }
    size = cv::Size(frames[0]->getWidth(), frames[0]->getHeight());
    if (size.width <= 0 || size.height <= 0) return false;
    for (pfs::Frame* frame : frames)
        if (frame->getWidth() != size.width || frame->getHeight() != size.height) return false;
    return true;
}

// The four weights of the Catmull-Rom cubic for a sample at fraction t past its second tap.
inline void cubicWeights(float t, float w[4]) {
    const float t2 = t * t, t3 = t2 * t;
    w[0] = 0.5f * (-t3 + 2 * t2 - t);
    w[1] = 0.5f * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5f * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5f * (t3 - t2);
}

// Resamples the three planes of a frame onto the canvas with the source-to-canvas matrix m,
// bicubically (a nearest neighbour would keep up to half a pixel of error and jag the edges of
// a turned frame), 0 outside the frame. Taps beyond the frame repeat its edge, and a value stays
// within its four nearest samples, so the cubic's overshoot adds no halo at a clipped highlight.
// The source position and weights of every canvas pixel serve all three planes; a move by whole
// pixels (the reference frame on a cropped canvas) is a copy.
void warpPlanes(const RGBPlanes& in, cv::Size size, const RGBPlanes& out, cv::Size canvas,
                const cv::Matx33d& m) {
    const cv::Matx33d inv = m.inv(cv::DECOMP_LU);
    const float* src[3] = {in.r, in.g, in.b};
    float* dst[3] = {out.r, out.g, out.b};
    const std::size_t sw = static_cast<std::size_t>(size.width);
    const std::size_t cw = static_cast<std::size_t>(canvas.width);
    const long lastX = size.width - 1, lastY = size.height - 1;
    const bool wholePixels = inv(0, 0) == 1 && inv(0, 1) == 0 && inv(1, 0) == 0 && inv(1, 1) == 1 && inv(2, 0) == 0 &&
                             inv(2, 1) == 0 && inv(2, 2) == 1 && inv(0, 2) == std::floor(inv(0, 2)) &&
                             inv(1, 2) == std::floor(inv(1, 2));
    qv::parallel_rows(static_cast<std::size_t>(canvas.height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            float* row[3] = {dst[0] + y * cw, dst[1] + y * cw, dst[2] + y * cw};
            if (wholePixels) {
                const long sy = static_cast<long>(y) + static_cast<long>(inv(1, 2));
                const long dx = static_cast<long>(inv(0, 2));
                for (std::size_t x = 0; x < cw; ++x) {
                    const long sx = static_cast<long>(x) + dx;
                    const bool inside = sy >= 0 && sy <= lastY && sx >= 0 && sx <= lastX;
                    const std::size_t k = inside ? static_cast<std::size_t>(sy) * sw + static_cast<std::size_t>(sx) : 0;
                    for (int c = 0; c < 3; ++c) row[c][x] = inside ? src[c][k] : 0.0f;
                }
                continue;
            }
            const double fy = static_cast<double>(y);
            const double bx = inv(0, 1) * fy + inv(0, 2);
            const double by = inv(1, 1) * fy + inv(1, 2);
            const double bw = inv(2, 1) * fy + inv(2, 2);
            for (std::size_t x = 0; x < cw; ++x) {
                const double fx = static_cast<double>(x);
                const double w = inv(2, 0) * fx + bw;
                const double sx = (inv(0, 0) * fx + bx) / w;
                const double sy = (inv(1, 0) * fx + by) / w;
                // The frame covers [-0.5, size - 0.5) in both directions.
                if (!(w > 0.0 && sx >= -0.5 && sy >= -0.5 && sx < size.width - 0.5 && sy < size.height - 0.5)) {
                    row[0][x] = row[1][x] = row[2][x] = 0.0f;
                    continue;
                }
                const double floorX = std::floor(sx), floorY = std::floor(sy);
                const long ix = static_cast<long>(floorX), iy = static_cast<long>(floorY);
                float wx[4], wy[4];
                cubicWeights(static_cast<float>(sx - floorX), wx);
                cubicWeights(static_cast<float>(sy - floorY), wy);
                std::size_t at[4];  // the start of each tap row, at its first tap
                std::size_t cols[4] = {0, 1, 2, 3};
                if (ix >= 1 && ix + 2 <= lastX && iy >= 1 && iy + 2 <= lastY) {
                    for (int k = 0; k < 4; ++k) at[k] = static_cast<std::size_t>(iy - 1 + k) * sw + static_cast<std::size_t>(ix - 1);
                } else {
                    for (int k = 0; k < 4; ++k) {
                        at[k] = static_cast<std::size_t>(std::clamp(iy - 1 + k, 0L, lastY)) * sw;
                        cols[k] = static_cast<std::size_t>(std::clamp(ix - 1 + k, 0L, lastX));
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    const float* p = src[c];
                    float v = 0.0f;
                    for (int j = 0; j < 4; ++j) {
                        const float* r = p + at[j];
                        v += wy[j] * (wx[0] * r[cols[0]] + wx[1] * r[cols[1]] + wx[2] * r[cols[2]] + wx[3] * r[cols[3]]);
                    }
                    const float a = p[at[1] + cols[1]], b = p[at[1] + cols[2]], d = p[at[2] + cols[1]],
                                e = p[at[2] + cols[2]];
                    const float lo = std::min(std::min(a, b), std::min(d, e));
                    const float hi = std::max(std::max(a, b), std::max(d, e));
                    row[c][x] = std::clamp(v, lo, hi);
                }
            }
        }
    });
}

}  // namespace

PairJudgement judgePairHomography(const cv::Mat& lumaA, const cv::Mat& lumaB, const cv::Matx33d& bToA, int agreeing,
                                  int matches) {
    PairJudgement j;
    if (matches <= 0 || agreeing < kMinInlierShare * matches) {
        j.why = "only " + std::to_string(agreeing) + " of " + std::to_string(matches) +
                " matches agree with its homography";
        return j;
    }
    if (lumaA.empty() || lumaB.empty() || lumaA.size() != lumaB.size()) {
        j.why = "the pair cannot be compared";
        return j;
    }
    int tile = kCheckTile;
    const cv::Size grid = tileGrid(lumaA.size(), tile);
    if (tile < 16) {
        j.why = "the frames are too small to compare";
        return j;
    }
    const auto withH = gridShifts(lumaA, lumaB, bToA, tile, grid.width, grid.height);
    const auto unmoved = gridShifts(lumaA, lumaB, cv::Matx33d::eye(), tile, grid.width, grid.height);
    // A tile one way measures and the other does not counts as a quarter tile apart there.
    const double apart = tile / 4.0;
    std::vector<double> h, identity;
    for (std::size_t i = 0; i < withH.size(); ++i) {
        if (!withH[i] && !unmoved[i]) continue;
        h.push_back(withH[i] ? std::min(apart, std::hypot(withH[i]->shift.x, withH[i]->shift.y)) : apart);
        identity.push_back(unmoved[i] ? std::min(apart, std::hypot(unmoved[i]->shift.x, unmoved[i]->shift.y)) : apart);
    }
    if (h.empty()) {
        j.why = "no part of the pair can be compared";
        return j;
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    j.residual = median(h);
    j.identityResidual = median(identity);
    j.kept = j.residual < j.identityResidual;
    if (!j.kept) {
        std::ostringstream why;
        why.precision(2);
        why << std::fixed << "its homography leaves the tiles " << j.residual
            << " px apart (median), leaving the frames as they are " << j.identityResidual << " px";
        j.why = why.str();
    }
    return j;
}

MatchingIndex buildMatchingIndex(const cv::Mat& descriptors) {
    MatchingIndex m;
    m.descriptors = descriptors;
    if (descriptors.empty() || descriptors.type() != CV_32F) return m;
    SeededRng seeded;
    m.index = std::make_shared<cv::flann::Index>(m.descriptors, cv::flann::KDTreeIndexParams(4));
    return m;
}

void knnMatchBothWays(const MatchingIndex& a, const MatchingIndex& b, std::vector<std::vector<cv::DMatch>>& forward,
                      std::vector<std::vector<cv::DMatch>>& backward) {
    forward.assign(static_cast<std::size_t>(a.descriptors.rows), {});
    backward.assign(static_cast<std::size_t>(b.descriptors.rows), {});
    if (!a.index || !b.index) return;
    // Searching only reads the trees, and each query's neighbours depend on that query alone:
    // blocks of queries go to all workers with the same lists whatever their number.
    constexpr int kBlock = 256;
    const int rowsA = a.descriptors.rows, rowsB = b.descriptors.rows;
    const int blocksA = (rowsA + kBlock - 1) / kBlock, blocksB = (rowsB + kBlock - 1) / kBlock;
    qv::dispatch_apply(static_cast<std::size_t>(blocksA + blocksB), [&](std::size_t i) {
        const int block = static_cast<int>(i);
        if (block < blocksA)
            searchTwoNearest(*b.index, a.descriptors, block * kBlock, std::min(rowsA, (block + 1) * kBlock), forward);
        else
            searchTwoNearest(*a.index, b.descriptors, (block - blocksA) * kBlock,
                             std::min(rowsB, (block - blocksA + 1) * kBlock), backward);
    });
}

void printAlignInfo(const std::ostringstream& report) {
    alignLog(qv::LogLevel::Debug, "align: %s", report.str().c_str());
}

std::vector<cv::KeyPoint> GetKeyPointsFromImage(const cv::Mat& image) {
    std::vector<cv::KeyPoint> keypoints;
    try {
        if (image.empty() || image.depth() != CV_8U) return keypoints;
        detectFeaturesInTiles(makeSift(), toGrey(image), keypoints, nullptr);
    } catch (const cv::Exception& e) {
        QV_LOG_WARNING("alignment: keypoint detection failed: %s", e.what());
        keypoints.clear();
    }
    return keypoints;
}

void pruneNNDR(std::vector<std::vector<cv::DMatch>>& matches, double ratio) {
    for (auto& list : matches) {
        if (list.size() < 2) {
            list.clear();
            continue;
        }
        // Written as a product so that two zero distances (identical descriptors) are kept.
        if (list[0].distance >= ratio * list[1].distance && list[0].distance > 0.0f) list.clear();
    }
}

void symmetryTest(const std::vector<std::vector<cv::DMatch>>& forward,
                  const std::vector<std::vector<cv::DMatch>>& backward,
                  std::vector<cv::DMatch>& symmetric) {
    for (const auto& list : forward) {
        if (list.empty()) continue;
        const cv::DMatch& f = list[0];
        if (f.trainIdx < 0 || f.trainIdx >= static_cast<int>(backward.size())) continue;
        const auto& back = backward[f.trainIdx];
        if (back.empty()) continue;
        if (back[0].trainIdx == f.queryIdx && back[0].queryIdx == f.trainIdx)
            symmetric.emplace_back(f.queryIdx, f.trainIdx, f.distance);
    }
}

bool alignImagePair(const cv::Mat& image1, std::vector<cv::KeyPoint>& keypoints1,
                    const cv::Mat& image2, std::vector<cv::KeyPoint>& keypoints2,
                    cv::Mat& homography) {
    homography = cv::Mat::eye(3, 3, CV_64F);
    try {
        if (keypoints1.size() < kMinKeypoints || keypoints2.size() < kMinKeypoints) {
            std::ostringstream report;
            report << "Could not detect a sufficient number of keypoints (found "
                   << keypoints1.size() << " and " << keypoints2.size() << " keypoints)";
            printAlignInfo(report);
            return false;
        }
        cv::Mat d1, d2;
        auto sift = makeSift();
        describeFeaturesInTiles(sift, toGrey(image1), keypoints1, d1);
        describeFeaturesInTiles(sift, toGrey(image2), keypoints2, d2);
        return registerDescribedPair(keypoints1, buildMatchingIndex(d1), keypoints2, buildMatchingIndex(d2),
                                     homography);
    } catch (const cv::Exception& e) {
        QV_LOG_WARNING("alignment: pair registration failed: %s", e.what());
        homography = cv::Mat::eye(3, 3, CV_64F);
        return false;
    }
}

void find_min_max(const cv::Mat& in, float& minimum, float& maximum) {
    minimum = 1e10f;
    maximum = -1e10f;
    if (in.empty() || in.depth() != CV_32F) return;
    const int values = in.cols * in.channels();
    for (int y = 0; y < in.rows; ++y) {
        const float* row = in.ptr<float>(y);
        for (int i = 0; i < values; ++i) {
            const float v = row[i];
            if (v > 0.0f) {
                minimum = std::min(minimum, v);
                maximum = std::max(maximum, v);
            }
        }
    }
}

cv::Mat convert_and_log_scale(const cv::Mat& in, float minValue, float maxValue, float exposure,
                              float gamma) {
    cv::Mat out(in.size(), CV_8UC(in.channels()), cv::Scalar::all(0));
    const double logTop = std::log(static_cast<double>(maxValue));
    const double range = logTop - std::log(static_cast<double>(minValue));
    const double logExposure = std::log(static_cast<double>(exposure));
    const int values = in.cols * in.channels();
    qv::parallel_rows(in.rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const float* src = in.ptr<float>(static_cast<int>(y));
            uchar* dst = out.ptr<uchar>(static_cast<int>(y));
            for (int i = 0; i < values; ++i) {
                const float v = src[i];
                if (!(v > 0.0f) || !(range > 0.0)) {
                    dst[i] = 0;
                    continue;
                }
                const double s =
                    255.0 * (1.0 + (gamma * (std::log(static_cast<double>(v)) - logTop) +
                                    logExposure) / range);
                dst[i] = static_cast<uchar>(std::clamp(std::nearbyint(s), 0.0, 255.0));
            }
        }
    });
    return out;
}

void convert_to_8bit(const cv::Mat& in1, const cv::Mat& in2, cv::Mat& out1, cv::Mat& out2,
                     float exposure1, float exposure2, bool displayReferred) {
    if (exposure1 == 1.0f && exposure2 == 1.0f && displayReferred) {
        in1.convertTo(out1, CV_8U, 255.0, 0.0);
        in2.convertTo(out2, CV_8U, 255.0, 0.0);
        return;
    }
    float min1, max1, min2, max2;
    find_min_max(in1, min1, max1);
    find_min_max(in2, min2, max2);
    min1 *= exposure1;
    max1 *= exposure1;
    min2 *= exposure2;
    max2 *= exposure2;
    const float gamma = displayReferred ? 2.2f : 1.0f;
    const float raised1 = std::pow(min1, gamma), raised2 = std::pow(min2, gamma);
    float lo = std::min(raised1, raised2);
    const float hi = std::max(max1, max2);
    if (hi / lo > 10000.0f) lo = hi / 10000.0f;
    if (hi / lo < 100.0f) lo = hi / 100.0f;
    std::ostringstream report;
    report << "Using log scaling (min val: " << lo << " max value: " << hi << ")";
    printAlignInfo(report);
    out1 = convert_and_log_scale(in1, lo, max1, exposure1, gamma);
    out2 = convert_and_log_scale(in2, lo, max1, exposure2, gamma);
}

cv::Mat convert_to_8bit(const cv::Mat& in, bool applyGamma) {
    cv::Mat out;
    if (!applyGamma) {
        in.convertTo(out, CV_8U, 255.0, 0.0);
        return out;
    }
    out.create(in.size(), CV_8UC(in.channels()));
    const float exponent = 1.0f / 2.2f;
    const int values = in.cols * in.channels();
    qv::parallel_rows(in.rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const float* src = in.ptr<float>(static_cast<int>(y));
            uchar* dst = out.ptr<uchar>(static_cast<int>(y));
            for (int i = 0; i < values; ++i) {
                const float v = src[i];
                const float s = v > 0.0f ? 255.0f * std::pow(v, exponent) : 0.0f;
                dst[i] = static_cast<uchar>(std::clamp(std::nearbyint(s), 0.0f, 255.0f));
            }
        }
    });
    return out;
}

cv::Point2f intersect_lines(cv::Point2f a, cv::Point2f b, cv::Point2f c, cv::Point2f d) {
    const double t = ((static_cast<double>(c.y) - a.y) * (d.x - c.x) -
                      (static_cast<double>(c.x) - a.x) * (d.y - c.y)) /
                     ((static_cast<double>(d.x) - c.x) * (b.y - a.y) -
                      (static_cast<double>(d.y) - c.y) * (b.x - a.x));
    return {static_cast<float>(a.x + t * (b.x - a.x)), static_cast<float>(a.y + t * (b.y - a.y))};
}

cv::Rect auto_crop(cv::Size2f size, const std::vector<cv::Point2f>& corners) {
    if (corners.size() != 4) {
        QV_LOG_ERROR("alignment: auto-crop needs four corners, got %zu", corners.size());
        return {};
    }
    cv::Point2f c(0, 0);
    for (const auto& p : corners) c += p;
    c *= 0.25f;
    const cv::Point2f diagonals[2] = {c + cv::Point2f(-size.width / 2, -size.height / 2),
                                      c + cv::Point2f(size.width / 2, -size.height / 2)};
    // Every edge line counts: only then does the rectangle stay inside a quadrilateral that is
    // not a parallelogram (a perspective warp).
    cv::Point2f kept(0, 0);
    double best = 1e10;
    for (const cv::Point2f& through : diagonals) {
        for (int e = 0; e < 4; ++e) {
            const cv::Point2f p = intersect_lines(c, through, corners[e], corners[(e + 1) % 4]);
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            const double dx = p.x - c.x, dy = p.y - c.y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < best) {
                best = d2;
                kept = p;
            }
        }
    }
    const double dx = std::fabs(kept.x - c.x), dy = std::fabs(kept.y - c.y);
    // Pixels whose centres lie inside the rectangle; the tolerance keeps exact integer edges.
    const int left = static_cast<int>(std::ceil(c.x - dx - 1e-3));
    const int right = static_cast<int>(std::floor(c.x + dx + 1e-3));
    const int top = static_cast<int>(std::ceil(c.y - dy - 1e-3));
    const int bottom = static_cast<int>(std::floor(c.y + dy + 1e-3));
    if (right < left || bottom < top) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

cv::Rect alignmentCanvas(cv::Size size, const std::vector<cv::Matx33d>& homographies,
                         bool autoCrop) {
    cv::Rect canvas(0, 0, size.width, size.height);
    bool first = true;
    for (const cv::Matx33d& h : homographies) {
        std::vector<cv::Point2f> corners;
        if (!mapExtent(h, size, corners)) continue;
        cv::Rect frameRect;
        if (autoCrop) {
            frameRect = auto_crop(cv::Size2f(size), corners);
            canvas = first ? frameRect : (canvas & frameRect);
            if (canvas.area() <= 0) return {};
        } else {
            // The pixels whose centres the warped extent reaches.
            float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y,
                  maxY = corners[0].y;
            for (const auto& p : corners) {
                minX = std::min(minX, p.x);
                maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y);
                maxY = std::max(maxY, p.y);
            }
            const int x0 = static_cast<int>(std::ceil(minX - 1e-3f));
            const int y0 = static_cast<int>(std::ceil(minY - 1e-3f));
            const int x1 = static_cast<int>(std::ceil(maxX - 1e-3f));
            const int y1 = static_cast<int>(std::ceil(maxY - 1e-3f));
            frameRect = cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
            canvas = first ? frameRect : (canvas | frameRect);
        }
        first = false;
    }
    return canvas;
}

std::vector<cv::Matx33d> computeAlignmentHomographies(const std::vector<pfs::Frame*>& frames,
                                                      QVHDRProgress* progress) {
    cv::Size size;
    if (!sameSizeFrames(frames, size)) return std::vector<cv::Matx33d>(frames.size(),
                                                                       cv::Matx33d::eye());
    try {
        return homographiesFor(frames, size, progress);
    } catch (const cv::Exception& e) {
        QV_LOG_WARNING("alignment: registration failed (%s); frames left unaligned", e.what());
    } catch (const std::exception& e) {
        QV_LOG_WARNING("alignment: registration failed (%s); frames left unaligned", e.what());
    }
    return std::vector<cv::Matx33d>(frames.size(), cv::Matx33d::eye());
}

std::vector<pfs::Frame*> alignFrames(std::vector<pfs::Frame*> frames, QVHDRProgress* progress,
                                     bool autoCrop) {
    boost::timer::auto_cpu_timer timer(6);
    const std::size_t n = frames.size();
    cv::Size size;
    if (n < 2) return frames;
    if (!sameSizeFrames(frames, size)) {
        QV_LOG_ERROR("alignment: the frames are missing channels or differ in size; left as they "
                     "are");
        return frames;
    }
    const std::vector<cv::Matx33d> homographies = computeAlignmentHomographies(frames, progress);
    // The detection's scale spaces are gone; their memory goes back before the warped frames
    // are made.
    releaseFreedHeapMemory();
    const auto warpStart = Clock::now();
    const double warpCpu = cpuMs();

    cv::Rect canvas = alignmentCanvas(size, homographies, autoCrop);
    cv::Matx33d shift = cv::Matx33d::eye();
    cv::Size canvasSize = size;
    if (canvas.area() > 0) {
        shift = cv::Matx33d(1, 0, -canvas.x, 0, 1, -canvas.y, 0, 0, 1);
        canvasSize = canvas.size();
    } else {
        QV_LOG_WARNING("alignment: the aligned frames share no area; kept at their own size");
    }

    // Each frame is warped and released before the next, so at most one extra frame is alive.
    std::vector<pfs::Frame*> result(n, nullptr);
    Stepper warpSteps(progress, 75.0f, 24.0f / n);
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Matx33d m = shift * homographies[i];
        if (isIdentity(m) && canvasSize == size) {
            result[i] = frames[i];
            frames[i] = nullptr;
            warpSteps.step();
            continue;
        }
        pfs::Frame* out = nullptr;
        try {
            RGBPlanes in, planes;
            framePlanes(frames[i], in);
            out = PfsCreateFrame(canvasSize.width, canvasSize.height);
            if (!out || !framePlanes(out, planes)) throw std::bad_alloc();
            warpPlanes(in, size, planes, canvasSize, m);
            pfs::copyTags(frames[i], out);
        } catch (const std::exception& e) {
            // Only allocation can fail here; keep the frame rather than lose it.
            QV_LOG_ERROR("alignment: warping frame %zu failed (%s)", i, e.what());
            PfsFrameClean(out);
            out = nullptr;
        }
        if (out) {
            PfsFrameClean(frames[i]);
            frames[i] = nullptr;
            result[i] = out;
        } else {
            result[i] = frames[i];
            frames[i] = nullptr;
        }
        warpSteps.step();
    }
    QV_LOG_DEBUG("alignment: warping %.0f ms (processor %.0f ms)", msSince(warpStart), cpuMs() - warpCpu);
    return result;
}
