#include "hdr/deghost/Deghost.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <exception>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "foundation/ResourceFailure.h"
#include "hdr/core/HDRUtils.h"
#include "hdr/core/QVHDRProgress.h"
#include "hdr/deghost/MidwayEqualization.h"
#include "hdr/fusion/DebevecFusion.h"
#include "kernels/PixelMath.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"

namespace {

// Bins of the tone matching that lets two exposures of one pixel be compared.
constexpr int kToneBins = 256;
// Fixed row stripes for the joint histograms, so that they do not depend on the thread count.
constexpr std::size_t kStripes = 4;
// A pixel whose value in one exposure lies further than this from the typical value that the
// other exposure's value predicts, in R, G or B either way, has moved.
constexpr float kMotionThreshold = 0.1f;
// Values this close to either end may be clipped in one exposure, where no tone curve ties the
// two exposures together, so they are not compared.
constexpr float kClipMargin = 0.03f;

bool hasPlanes(const pfs::Frame* frame) {
    if (!frame || frame->getWidth() <= 0 || frame->getHeight() <= 0) return false;
    const ConstRGBPlanes p = PfsGetRGB(frame);
    return p.r && p.g && p.b;
}

// Memory (or a thread) that could not be had, as the standard library or OpenCV says it.
bool outOfMemory(const std::exception& e) {
    if (qv::isOutOfResources(e)) return true;
    const auto* cvError = dynamic_cast<const cv::Exception*>(&e);
    return cvError && cvError->code == cv::Error::StsNoMem;
}

bool sameSize(const pfs::Frame* a, const pfs::Frame* b) {
    return a->getWidth() == b->getWidth() && a->getHeight() == b->getHeight();
}

std::array<const float*, 3> planesOf(const pfs::Frame* frame) {
    const ConstRGBPlanes p = PfsGetRGB(frame);
    return {p.r, p.g, p.b};
}

bool comparable(float v) { return v > kClipMargin && v < 1.0f - kClipMargin; }

int toneBin(float v) {
    const float t = v * static_cast<float>(kToneBins);
    return t > 0.0f ? std::min(static_cast<int>(t), kToneBins - 1) : 0;
}

// The typical (median) value of `a` for each bin of `b` and of `b` for each bin of `a`, from
// their joint histogram. A moving object covers few of the pixels of any one value, so the
// typical value follows the exposure step of the static scene, whatever the response curve.
void typicalValues(const float* a, const float* b, std::size_t rows, std::size_t width,
                   std::vector<float>& aForB, std::vector<float>& bForA) {
    const std::size_t cells = static_cast<std::size_t>(kToneBins) * kToneBins;
    std::vector<std::vector<uint32_t>> stripes(kStripes);
    const std::size_t per = (rows + kStripes - 1) / kStripes;
    qv::dispatch_apply(kStripes, [&](std::size_t s) {
        std::vector<uint32_t>& joint = stripes[s];
        joint.assign(cells, 0);
        for (std::size_t i = s * per * width; i < std::min(rows, (s + 1) * per) * width; ++i)
            ++joint[static_cast<std::size_t>(toneBin(a[i])) * kToneBins + toneBin(b[i])];
    });
    std::vector<uint64_t> joint(cells, 0);
    for (const std::vector<uint32_t>& part : stripes)
        for (std::size_t k = 0; k < cells; ++k) joint[k] += part[k];
    auto median = [&](int fixed, bool rowsOfA) {
        auto at = [&](int j) { return rowsOfA ? joint[fixed * kToneBins + j] : joint[j * kToneBins + fixed]; };
        uint64_t total = 0;
        for (int j = 0; j < kToneBins; ++j) total += at(j);
        uint64_t seen = 0;
        for (int j = 0; j < kToneBins; ++j) {
            seen += at(j);
            if (total && 2 * seen >= total) return (static_cast<float>(j) + 0.5f) / kToneBins;
        }
        return 0.0f;
    };
    aForB.resize(kToneBins);
    bForA.resize(kToneBins);
    for (int k = 0; k < kToneBins; ++k) {
        bForA[k] = median(k, true);
        aForB[k] = median(k, false);
    }
}

// The histogram (kToneBins bins) of the values `a(i)` of n pixels; every other pixel is plenty.
template <class A>
std::vector<double> toneHistogram(const A& a, std::size_t n) {
    std::vector<double> h(kToneBins, 0.0);
    for (std::size_t i = 0; i < n; i += 2) h[static_cast<std::size_t>(toneBin(a(i)))] += 1.0;
    return h;
}

// The same as typicalValues by ranks (histogram matching), from the two frames' histograms
// (toneHistogram): for each bin of one frame's values, the other frame's value at the same rank.
// Unlike the median of the joint histogram this rises with the value, as the tones of two
// exposures of a still scene do, so a moving object whose values no still pixel shares cannot
// make its own two places look alike.
void rankedValuesOf(const std::vector<double>& ha, const std::vector<double>& hb, std::vector<float>& aForB,
                    std::vector<float>& bForA) {
    // For each bin of `from`, the value of `to` at the rank of that bin's middle.
    auto match = [](const std::vector<double>& from, const std::vector<double>& to, std::vector<float>& out) {
        out.assign(kToneBins, 0.0f);
        double total = 0.0;
        for (double h : from) total += h;
        double before = 0.0, reached = 0.0;
        int j = 0;
        for (int k = 0; k < kToneBins; ++k) {
            const double rank = before + 0.5 * from[static_cast<std::size_t>(k)];
            before += from[static_cast<std::size_t>(k)];
            while (j < kToneBins - 1 && reached + to[static_cast<std::size_t>(j)] < rank) reached += to[static_cast<std::size_t>(j++)];
            const double inBin = to[static_cast<std::size_t>(j)] > 0.0 ? std::clamp((rank - reached) / to[static_cast<std::size_t>(j)], 0.0, 1.0) : 0.5;
            out[static_cast<std::size_t>(k)] = total > 0.0 ? static_cast<float>((j + inBin) / kToneBins) : (k + 0.5f) / kToneBins;
        }
    };
    match(ha, hb, bForA);
    match(hb, ha, aForB);
}

// Marks with 1 the pixels where `current` differs from `previous` beyond what the exposure step
// between them explains.
void markMotion(const pfs::Frame* previous, const pfs::Frame* current, uint8_t* mask) {
    const std::size_t rows = static_cast<std::size_t>(current->getHeight());
    const std::size_t width = static_cast<std::size_t>(current->getWidth());
    const std::array<const float*, 3> p = planesOf(previous), c = planesOf(current);
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<float> previousForCurrent, currentForPrevious;
        typicalValues(p[ch], c[ch], rows, width, previousForCurrent, currentForPrevious);
        qv::parallel_rows(rows, [&](std::size_t y0, std::size_t y1) {
            for (std::size_t i = y0 * width; i < y1 * width; ++i) {
                const float a = p[ch][i], b = c[ch][i];
                if (!comparable(a) || !comparable(b)) continue;
                if (std::fabs(b - currentForPrevious[toneBin(a)]) > kMotionThreshold ||
                    std::fabs(a - previousForCurrent[toneBin(b)]) > kMotionThreshold)
                    mask[i] = 1;
            }
        });
    }
}

// Detected motion to a 0/1 mask, in place: an island too small to be a moving object goes, a
// real one grows over the ghost's fringe.
void cleanMask(cv::Mat m) {
    // Single pixels and thin edges that disagree are noise, compression or sub-pixel shifts, not
    // objects; left in, the smoothing would grow clusters of them into patches.
    cv::erode(m, m, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    smoothMat(m, 21, 5);
    cv::threshold(m, m, 0.23, 1.0, cv::THRESH_BINARY);
    for (int k = 0; k < 4; ++k) {
        cv::blur(m, m, cv::Size(30, 30));
        cv::threshold(m, m, 0.05, 1.0, cv::THRESH_BINARY);
    }
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(15, 15));
    for (int k = 0; k < 3; ++k) {
        cv::blur(m, m, cv::Size(5, 5));
        cv::threshold(m, m, 0.000001, 1.0, cv::THRESH_BINARY);
        cv::dilate(m, m, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
    }
}

// How many rows away a row of the cleaned mask can still see: erosion 1, smoothing 5 x 10,
// boxes 4 x 15, widening 3 x (2 + 7).
constexpr int kCleanReach = 150;
// The mask is cleaned in bands of this many rows, so that its float working copies stay small
// whatever the sensor.
constexpr int kBandRows = 256;

// How many pixels the brightest frame may lie off its darker neighbour (a hand-held bracket merged
// unaligned, a lens's shift between exposures) before a difference counts as motion.
constexpr int kBrighterSlack = 2;

// Marks with 1 the pixels where the brighter frame `current` clips (its brightest channel) while
// every value of the darker frame `previous` within kBrighterSlack pixels lies more than
// kMotionThreshold below that frame's counterpart (by ranks, rankedValuesOf, of the brightest
// channels) of the last level below clipping: in a still picture the scene there is at least
// that bright, so the brighter frame clips something the darker one does not see there (a white
// plate over another frame's dark car body).
void markClippedByTheBrighter(const pfs::Frame* previous, const pfs::Frame* current, uint8_t* mask) {
    const int rows = current->getHeight(), width = current->getWidth();
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(width);
    const std::array<const float*, 3> p = planesOf(previous), c = planesOf(current);
    auto brightestOf = [](const std::array<const float*, 3>& f) {
        return [f](std::size_t i) { return std::max({f[0][i], f[1][i], f[2][i]}); };
    };
    const auto darkerAt = brightestOf(p), brighterAt = brightestOf(c);
    std::vector<float> previousForCurrent, currentForPrevious;
    rankedValuesOf(toneHistogram(darkerAt, n), toneHistogram(brighterAt, n), previousForCurrent, currentForPrevious);
    const float clipsFrom = previousForCurrent[toneBin(1.0f - kClipMargin) - 1];
    const float below = clipsFrom - kMotionThreshold;
    if (!(below > 0.0f)) return;
    const cv::Mat window = cv::Mat::ones(2 * kBrighterSlack + 1, 2 * kBrighterSlack + 1, CV_8U);
    // In bands of rows, as markShownByTheBrighter does, so that the darker frame's brightest
    // channel and its neighbourhood cost a few rows, not a full plane more.
    for (int y0 = 0; y0 < rows; y0 += kBandRows) {
        const int y1 = std::min(rows, y0 + kBandRows);
        const int t0 = std::max(0, y0 - kBrighterSlack), t1 = std::min(rows, y1 + kBrighterSlack);
        cv::Mat darker(t1 - t0, width, CV_32F);
        qv::parallel_rows(static_cast<std::size_t>(t1 - t0), [&](std::size_t r0, std::size_t r1) {
            for (std::size_t r = r0; r < r1; ++r) {
                float* row = darker.ptr<float>(static_cast<int>(r));
                const std::size_t first = (static_cast<std::size_t>(t0) + r) * width;
                for (int x = 0; x < width; ++x) row[x] = darkerAt(first + x);
            }
        });
        cv::dilate(darker, darker, window, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        qv::parallel_rows(static_cast<std::size_t>(y1 - y0), [&](std::size_t r0, std::size_t r1) {
            for (int y = y0 + static_cast<int>(r0); y < y0 + static_cast<int>(r1); ++y) {
                const float* around = darker.ptr<float>(y - t0);
                for (int x = 0; x < width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * width + x;
                    if (brighterAt(i) >= 1.0f - kClipMargin && around[x] < below) mask[i] = 1;
                }
            }
        });
    }
}

// Marks with 1 the pixels where the brighter frame `current` shows, unclipped, a value whose
// counterpart in the darker frame `previous` (the value at the same rank, rankedValuesOf) lies
// beyond kMotionThreshold of every value of `previous` within kBrighterSlack pixels. Only this
// direction is asked: where the brighter frame clips much of the scene, its value at the rank of
// a bright darker value is its clipping level and says nothing, while an unclipped brighter value
// always has a darker counterpart. Ranks, unlike the joint histogram's medians, do not learn a
// moving object's own two places as one tone. The neighbourhood keeps the edges of a still scene
// that the two frames place a pixel or two apart out.
void markShownByTheBrighter(const pfs::Frame* previous, const pfs::Frame* current, uint8_t* mask) {
    const int rows = current->getHeight(), width = current->getWidth();
    const std::array<const float*, 3> p = planesOf(previous), c = planesOf(current);
    const cv::Mat window = cv::Mat::ones(2 * kBrighterSlack + 1, 2 * kBrighterSlack + 1, CV_8U);
    for (int ch = 0; ch < 3; ++ch) {
        const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(width);
        std::vector<float> previousForCurrent, currentForPrevious;
        rankedValuesOf(toneHistogram([q = p[ch]](std::size_t i) { return q[i]; }, n),
                       toneHistogram([q = c[ch]](std::size_t i) { return q[i]; }, n), previousForCurrent, currentForPrevious);
        const cv::Mat darker(rows, width, CV_32F, const_cast<float*>(p[ch]));
        // In bands of rows, with the rows the neighbourhood reaches, so that the lowest and highest
        // values around each pixel cost a few rows, not two more full planes.
        for (int y0 = 0; y0 < rows; y0 += kBandRows) {
            const int y1 = std::min(rows, y0 + kBandRows);
            const int t0 = std::max(0, y0 - kBrighterSlack), t1 = std::min(rows, y1 + kBrighterSlack);
            cv::Mat lowest, highest;
            cv::erode(darker.rowRange(t0, t1), lowest, window, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
            cv::dilate(darker.rowRange(t0, t1), highest, window, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
            qv::parallel_rows(static_cast<std::size_t>(y1 - y0), [&](std::size_t r0, std::size_t r1) {
                for (int y = y0 + static_cast<int>(r0); y < y0 + static_cast<int>(r1); ++y) {
                    const float* lo = lowest.ptr<float>(y - t0);
                    const float* hi = highest.ptr<float>(y - t0);
                    for (int x = 0; x < width; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * width + x;
                        const float b = c[ch][i];
                        if (!comparable(p[ch][i]) || !comparable(b)) continue;
                        const float a = previousForCurrent[toneBin(b)];
                        if (a < lo[x] - kMotionThreshold || a > hi[x] + kMotionThreshold) mask[i] = 1;
                    }
                }
            });
        }
    }
}

// Unmarked islands inside a marked area, up to this share of the picture, are part of it: where
// two positions of a moving object happen to look alike (one number plate over the other), the
// frames agree and nothing is detected, and left to the merge such a hole would show the other
// frame's object through the one taken.
constexpr double kMaxHoleShare = 0.05;

// Marks, in a 0/1 mask, the unmarked areas that do not reach the picture's edge and are small.
// One byte a pixel beside the mask: each unmarked area is flooded once to measure it (1), and a
// hole once more (2).
void fillHoles(cv::Mat m) {
    cv::Mat work;
    cv::compare(m, 0, work, cv::CMP_EQ);
    const double largest = kMaxHoleShare * static_cast<double>(m.total());
    bool any = false;
    for (int y = 0; y < work.rows; ++y) {
        const uint8_t* row = work.ptr<uint8_t>(y);
        for (int x = 0; x < work.cols; ++x) {
            if (row[x] != 255) continue;
            cv::Rect r;
            const int area = cv::floodFill(work, cv::Point(x, y), cv::Scalar(1), &r, cv::Scalar(), cv::Scalar(), 4);
            const bool edge = r.x == 0 || r.y == 0 || r.x + r.width == work.cols || r.y + r.height == work.rows;
            if (edge || static_cast<double>(area) > largest) continue;
            cv::floodFill(work, cv::Point(x, y), cv::Scalar(2), nullptr, cv::Scalar(), cv::Scalar(), 4);
            any = true;
        }
    }
    if (!any) return;
    cv::Mat holes;
    cv::compare(work, 2, holes, cv::CMP_EQ);
    m.setTo(1, holes);
}

// The 0/1 mask (one byte a pixel) of frames already checked to be two or more of one size.
void buildMask(const std::vector<const pfs::Frame*>& frames, std::vector<uint8_t>& mask) {
    const int width = frames[0]->getWidth(), height = frames[0]->getHeight();
    mask.assign(static_cast<std::size_t>(width) * height, 0);
    // Every pair of neighbouring exposures is compared, the brightest pair too: the merge takes
    // the brightest frame wherever it is not clipped, so a place of a moving object that only that
    // frame shows (a black mirror beside a car whose body it clips) would otherwise stay in the
    // picture beside the object taken from another frame. That frame clips too much of a real
    // scene for its tones to be told from its neighbour's, so it is asked one way only, and what
    // it clips is asked only whether the darker frame sees something far darker there; two frames
    // have only their one pair, compared both ways.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames.size() > 2 && i + 1 == frames.size()) {
            markShownByTheBrighter(frames[i - 1], frames[i], mask.data());
            markClippedByTheBrighter(frames[i - 1], frames[i], mask.data());
        } else {
            markMotion(frames[i - 1], frames[i], mask.data());
        }
    }
    // Cleaned in place, band after band: the detected rows above a band that it still needs
    // were already overwritten, so they are kept aside before that.
    cv::Mat m(height, width, CV_8U, mask.data());
    cv::Mat above;
    for (int y0 = 0; y0 < height; y0 += kBandRows) {
        const int y1 = std::min(height, y0 + kBandRows);
        const int t0 = std::max(0, y0 - kCleanReach), t1 = std::min(height, y1 + kCleanReach);
        // Rows within reach of the band's cut edges come out wrong and are dropped; at the
        // picture's own edges the band's borders are the picture's.
        cv::Mat band(t1 - t0, width, CV_32F);
        if (y0 > t0) {
            cv::Mat top = band.rowRange(0, y0 - t0);
            above.convertTo(top, CV_32F);
        }
        cv::Mat rest = band.rowRange(y0 - t0, t1 - t0);
        m.rowRange(y0, t1).convertTo(rest, CV_32F);
        band.rowRange(std::max(0, y1 - kCleanReach) - t0, y1 - t0).convertTo(above, CV_8U);
        cleanMask(band);
        cv::Mat rows = m.rowRange(y0, y1);
        band.rowRange(y0 - t0, y1 - t0).convertTo(rows, CV_8U);
    }
    fillHoles(m);
}

bool usableBracket(const std::vector<const pfs::Frame*>& frames) {
    if (frames.size() < 2 || !hasPlanes(frames[0])) return false;
    for (const pfs::Frame* f : frames)
        if (!hasPlanes(f) || !sameSize(f, frames[0])) return false;
    return true;
}

}  // namespace

void fillEnclosedStillAreas(std::vector<uint8_t>& mask, int width, int height) {
    if (width <= 0 || height <= 0 || mask.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
    fillHoles(cv::Mat(height, width, CV_8U, mask.data()));
}

std::vector<float> getGhostMask(const std::vector<const pfs::Frame*>& frames) {
    if (frames.empty() || !hasPlanes(frames[0])) return {};
    std::vector<float> mask(PfsPixelCount(frames[0]), 0.0f);
    if (!usableBracket(frames)) {
        if (frames.size() >= 2) QV_LOG_WARNING("ghost removal: frames missing or of different sizes; no mask");
        return mask;
    }
    try {
        std::vector<uint8_t> bytes;
        buildMask(frames, bytes);
        std::copy(bytes.begin(), bytes.end(), mask.begin());
    } catch (const std::exception& e) {
        QV_LOG_ERROR("ghost removal: no mask (%s)", e.what());
        std::fill(mask.begin(), mask.end(), 0.0f);
    }
    return mask;
}

std::vector<float> getGhostMask(const std::vector<pfs::Frame*>& frames) {
    return getGhostMask(std::vector<const pfs::Frame*>(frames.begin(), frames.end()));
}

void smoothMat(cv::Mat matrix, int kernelSize, int iterations) {
    if (matrix.empty() || matrix.type() != CV_32FC1) return;
    if (kernelSize < 1) kernelSize = 1;
    if (kernelSize % 2 == 0) ++kernelSize;
    cv::Mat work(matrix.size(), matrix.type());
    for (int i = 0; i < iterations; ++i) {
        cv::blur(matrix, work, cv::Size(kernelSize, kernelSize));
        matrix += work;
    }
    cv::min(matrix, 1.0, matrix);
}

namespace {

// Two box passes of this size feather a marked area: its share rises from nothing at the mask's
// edge to all of it about this many pixels inside, so no seam shows.
constexpr int kFeatherBox = 21;
// Marked areas are told apart on the mask reduced by this factor (a block with any marked pixel
// is marked), which keeps their labels small.
constexpr int kRegionBlock = 8;
// What moved under an area takes its data from one frame, the brightest that shows the whole of
// it itself: the pixels of the moved part that the frame clips and that the darker frames (which
// fill them in, as the merge's own weights do) see moving may be at most this share of it.
// (Taking the brightest frame usable over half of the area filled a pale moving head, which that
// frame clipped, from the darker frames, which saw the head elsewhere: copies of ears and
// muzzles.) The same rule, over the whole area, picks the witness that tells what moved.
constexpr double kDonorClippedShare = 0.15;
// The engine's own comparison of a pair of frames is grown by this many pixels to cover a moving
// object's inside near its detected edges.
constexpr int kMotionGrow = 7;
// A frame's channel this high is taken as near clipping; a darker frame whose pixel stands for
// less than kOtherThing of what such a channel of the area's frame's pixel (held at most there)
// stands for sees something else, and is left out of that pixel in all three channels; from
// kSameThingShare on it may see the same, and in between it goes out gradually. A single cut
// on that ratio, which a frame's noise moves by a good part, speckled a blaze that the area's
// frame clips with the darker frame's view of another place of the moving head.
constexpr float kClipBound = 0.9f;
constexpr float kOtherThing = 0.2f;
constexpr float kSameThingShare = 0.5f;
// What is taken is brought to the merge's tone around it by a smooth gain, the same for R, G and
// B: the luminance ratio of the merge to the area's data where the merge stays (on a ring this
// many blocks wide outside the area, and under it where nothing moved), filled in smoothly over
// what moved. Ratios beyond kMaxGain either way are not the same thing seen twice and are left
// out; gains within kNoGain (log) of 1 change no visible tone and are dropped.
constexpr int kRingBlocks = 3;
constexpr float kMaxGain = 2.0f;
constexpr float kNoGain = 0.005f;
// A block of the gain's grid with this many measured pixels keeps its own ratio; fewer blend in
// the coarser levels' average.
constexpr float kFullBlock = 16.0f;
// A block under an area whose merged luminance lies within e^kSameThing of the witness frame's
// (as it is, or in the merge's tone for its levels) shows the same thing in both; from
// e^kOtherScene on, something moved there, and in between the frame's data come in gradually.
constexpr float kSameThing = 0.07f;
constexpr float kOtherScene = 0.18f;
// Colour compares as chromaticity (a channel's share of R + G + B): the frames of one bracket,
// each through the response the merge assumes, differ by several hundredths in it, a grey object
// against an orange wall by a quarter.
constexpr float kSameColour = 0.035f;
constexpr float kOtherColour = 0.07f;
// The statistics of the stitch (block means, tone medians) read every kSampleStep-th row and
// column: a quarter of the pixels give the same means and medians at a quarter of the cost.
constexpr std::size_t kSampleStep = 2;
// Block means are compared above the witness's value at this level, below which a frame records
// mostly noise (and, through a response that is not the camera's, colours of its own).
constexpr float kNoiseLevel = 0.1f;
// Pixel by pixel, the frames (and the merge against what would be taken) are compared as means over
// this many pixels across, which the noise of a frame hardly moves.
constexpr int kPixelWindow = 5;
// The stitch works through what it takes in bands of this many rows: its planes there are some
// forty bytes a pixel of the band and the rows it reaches.
constexpr int kStitchBandRows = 32;
// Two frames see the same thing at a pixel while their tones, once matched, lie less than
// kPixelSame apart in luminance and less than kMotionThreshold in every channel; something else
// from kMotionThreshold in luminance or kPixelOtherColour in a channel on. A channel on its own
// strays further between the frames of a still scene than the luminance does (a camera's colour
// processing is not one curve per channel).
constexpr float kPixelSame = 0.07f;
constexpr float kPixelOtherColour = 0.15f;
// On the merge's own scale, the area's data (5 x 5 mean, in the merge's tone) show the same as the
// merge up to kScaleSame apart in log luminance and something else from kScaleOther on: far wider
// than the blocks' limits, as a still pixel of a darker frame may lie a fifth off the merge where
// the camera's curve is not the response.
// Within an area, what is taken reaches this many pixels beyond where something moved at the pixel
// itself, and closes gaps about this narrow between such pixels; a still pixel further off keeps
// the merge.
constexpr int kPixelReach = 6;
// Where the blocks' comparison with the area's frame finds no motion inside a moving object (its
// dark body over another frame's dark body, a plate over another plate), the object still moved:
// gaps in the blocks that moved, up to this many blocks across, are closed.
constexpr int kMovedGapBlocks = 13;
constexpr float kScaleSame = 0.3f;
constexpr float kScaleOther = 0.5f;

// Fills the entries of `v` (n of them) that `known(k)` does not mark: linearly between the nearest
// known ones on either side, before the first and after the last with those. False, `v`
// unchanged, when none is known.
template <class Known>
bool fillBetweenKnown(float* v, std::size_t n, const Known& known) {
    long previous = -1;
    for (std::size_t k = 0; k < n; ++k) {
        if (!known(k)) continue;
        if (previous < 0) {
            std::fill(v, v + k, v[k]);
        } else {
            for (std::size_t j = static_cast<std::size_t>(previous) + 1; j < k; ++j)
                v[j] = v[previous] + (v[k] - v[previous]) * float(j - previous) / float(k - previous);
        }
        previous = static_cast<long>(k);
    }
    if (previous < 0) return false;
    std::fill(v + previous + 1, v + n, v[previous]);
    return true;
}

// The mask's share of each pixel: rising from its edge inwards, nothing outside it.
// `mask` marks a pixel with any of the bits `marks`.
std::vector<uint8_t> featherShare(const uint8_t* mask, int width, int height, uint8_t marks = 0xFF) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<uint8_t> share(n);
    const cv::Mat m(height, width, CV_8U, const_cast<uint8_t*>(mask));
    // Band by band, each pass over the rows the next one reads, so that the passes' planes stay a
    // few hundred rows whatever the picture. A band's own edges lie a pass's reach beyond the rows
    // kept from it, except where they are the picture's, whose border the whole-picture pass has.
    const int reach = kFeatherBox / 2;
    for (int y0 = 0; y0 < height; y0 += kBandRows) {
        const int y1 = std::min(height, y0 + kBandRows);
        const int a0 = std::max(0, y0 - 2 * reach), a1 = std::min(height, y1 + 2 * reach);
        const int b0 = std::max(0, y0 - reach), b1 = std::min(height, y1 + reach);
        cv::Mat wide;
        cv::bitwise_and(m.rowRange(a0, a1), cv::Scalar(marks), wide);
        cv::compare(wide, 0, wide, cv::CMP_NE);
        cv::Mat blurred, twice;
        cv::blur(wide, blurred, cv::Size(kFeatherBox, kFeatherBox));
        cv::blur(blurred.rowRange(b0 - a0, b1 - a0).clone(), twice, cv::Size(kFeatherBox, kFeatherBox));
        for (int y = y0; y < y1; ++y) {
            const uint8_t* t = twice.ptr<uint8_t>(y - b0);
            const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = 0; x < width; ++x)
                share[row + x] = (mask[row + x] & marks) ? static_cast<uint8_t>(std::clamp(2 * int(t[x]) - 255, 0, 255)) : 0;
        }
    }
    return share;
}

// A frame's value is usable where the merge would take it: data, no channel clipped.
bool usableValue(float r, float g, float b) { return fusionFrameWeight(r, g, b) > 0.0f; }

// For each value of a frame (response-table index), what it stands for on the merged image's
// scale, per channel. Empty when the frame is nowhere usable.
using ToneTables = std::array<std::vector<float>, 3>;

// The merge's own mapping of frame j (see GhostMergeScale).
ToneTables toneTables(const GhostMergeScale& merge, std::size_t j) {
    ToneTables tables;
    const float inverseTime = 1.0f / merge.exposureTimes[j];
    for (int c = 0; c < 3; ++c) {
        const float* response = merge.response->table(static_cast<ResponseChannel>(c));
        tables[c].resize(kResponseLevels);
        for (int k = 0; k < kResponseLevels; ++k)
            tables[c][k] = std::clamp((response[k] * inverseTime - merge.offset) * merge.scale, 0.0f, 1.0f);
    }
    return tables;
}

// The mapping learnt from the merge itself, for a caller that cannot tell the merge's scale: for
// each value of one channel, the merge's mean over the pixels where the frame has that value and
// is usable. Pixels the mask leaves count first; a value seen only inside the mask (a moving
// object's own tones) takes the mean there, and values without any pixel are interpolated from
// their neighbours. Where the camera's curve is not the merge's response, this follows the scale
// of the frames that give the still pixels, not the area's own frame: the merge driver passes
// the scale.
ToneTables toneTables(const pfs::Frame* frame, const pfs::Frame* merged, const uint8_t* mask) {
    constexpr std::size_t bins = kResponseLevels;
    const std::array<const float*, 3> f = planesOf(frame), m = planesOf(merged);
    const std::size_t height = static_cast<std::size_t>(merged->getHeight());
    const std::size_t width = static_cast<std::size_t>(merged->getWidth());
    // Per stripe: sums and counts outside the mask, then inside it.
    const std::size_t cells = 2 * 3 * bins;
    std::vector<std::vector<double>> sums(kStripes, std::vector<double>(cells, 0.0));
    std::vector<std::vector<uint32_t>> counts(kStripes, std::vector<uint32_t>(cells, 0));
    const std::size_t per = (height + kStripes - 1) / kStripes;
    qv::dispatch_apply(kStripes, [&](std::size_t s) {
        for (std::size_t i = s * per * width; i < std::min(height, (s + 1) * per) * width; ++i) {
            if (!usableValue(f[0][i], f[1][i], f[2][i])) continue;
            const std::size_t part = mask[i] ? 3 * bins : 0;
            for (int c = 0; c < 3; ++c) {
                const std::size_t k = part + static_cast<std::size_t>(c) * bins + responseIndex(f[c][i]);
                sums[s][k] += m[c][i];
                ++counts[s][k];
            }
        }
    });
    for (std::size_t s = 1; s < kStripes; ++s)
        for (std::size_t k = 0; k < cells; ++k) {
            sums[0][k] += sums[s][k];
            counts[0][k] += counts[s][k];
        }
    ToneTables tables;
    for (int c = 0; c < 3; ++c) {
        std::vector<float>& t = tables[c];
        t.assign(bins, 0.0f);
        auto cell = [&](std::size_t k) {
            const std::size_t outside = static_cast<std::size_t>(c) * bins + k, inside = 3 * bins + outside;
            return counts[0][outside] ? outside : inside;
        };
        for (std::size_t k = 0; k < bins; ++k)
            if (counts[0][cell(k)]) t[k] = static_cast<float>(sums[0][cell(k)] / counts[0][cell(k)]);
        if (!fillBetweenKnown(t.data(), bins, [&](std::size_t k) { return counts[0][cell(k)] != 0; })) return {};
    }
    return tables;
}

// A field of w x h cells, each `cell` pixels across, at pixel (x, y): bilinear between the cells'
// middles, held at the outer ones.
float fieldAt(const std::vector<float>& grid, int w, int h, float cell, float x, float y) {
    const float gx = std::clamp((x + 0.5f) / cell - 0.5f, 0.0f, float(w - 1));
    const float gy = std::clamp((y + 0.5f) / cell - 0.5f, 0.0f, float(h - 1));
    const int x0 = static_cast<int>(gx), y0 = static_cast<int>(gy);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float fx = gx - x0, fy = gy - y0;
    auto at = [&](int xx, int yy) { return grid[static_cast<std::size_t>(yy) * w + xx]; };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// A smooth field over a grid of blocks from the sums and counts of a quantity measured in some
// of them: each block with enough measurements keeps its mean, the others take ever coarser
// averages (a push-pull fill, close to a membrane's interpolation), and the whole is then
// smoothed lightly so that no block edge shows. All zero when nothing was measured.
std::vector<float> filledField(const std::vector<float>& sum, const std::vector<float>& count, int bw, int bh) {
    struct Level {
        int w = 0, h = 0;
        std::vector<float> v, c;
    };
    std::vector<Level> levels(1);
    Level& base = levels[0];
    base.w = bw, base.h = bh;
    base.v.assign(sum.size(), 0.0f);
    base.c = count;
    double measured = 0.0;
    for (std::size_t k = 0; k < sum.size(); ++k) {
        if (count[k] > 0.0f) base.v[k] = sum[k] / count[k];
        measured += count[k];
    }
    if (measured <= 0.0) return std::vector<float>(sum.size(), 0.0f);
    while (levels.back().w > 1 || levels.back().h > 1) {
        const Level& f = levels.back();
        Level g;
        g.w = (f.w + 1) / 2, g.h = (f.h + 1) / 2;
        g.v.assign(static_cast<std::size_t>(g.w) * g.h, 0.0f);
        g.c.assign(g.v.size(), 0.0f);
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                const std::size_t k = static_cast<std::size_t>(y) * f.w + x, K = static_cast<std::size_t>(y / 2) * g.w + x / 2;
                g.v[K] += f.v[k] * f.c[k];
                g.c[K] += f.c[k];
            }
        for (std::size_t K = 0; K < g.v.size(); ++K)
            if (g.c[K] > 0.0f) g.v[K] /= g.c[K];
        levels.push_back(std::move(g));
    }
    for (std::size_t l = levels.size() - 1; l-- > 0;) {
        Level& f = levels[l];
        const Level& g = levels[l + 1];
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                // The coarser level at this block's centre.
                const float up = fieldAt(g.v, g.w, g.h, 2.0f, static_cast<float>(x), static_cast<float>(y));
                const std::size_t k = static_cast<std::size_t>(y) * f.w + x;
                const float a = std::min(1.0f, f.c[k] / (l == 0 ? kFullBlock : kFullBlock * 4.0f));
                f.v[k] = a * f.v[k] + (1.0f - a) * up;
            }
    }
    cv::Mat field(bh, bw, CV_32F, levels[0].v.data());
    for (int k = 0; k < 2; ++k) cv::blur(field, field, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    return std::move(levels[0].v);
}

// For each level of a frame, what the merge shows, in luminance, where that frame's data show
// that level at a still pixel: the median ratio of the two, as a factor on the frame's data. The
// merge gives each pixel to the brightest frame not clipped there, so where the camera's curve is
// not the response the merge assumes, or the exposure steps were measured a little off, a darker
// frame's shadows stand for other values than the brighter frame's that the merge shows around
// them (by a factor of two on a real bracket). One factor for R, G and B keeps the frame's hue.
class LevelTone {
public:
    static constexpr int kLevels = 32;
    static constexpr int kRatios = 1025;  // odd: a ratio of 1 falls on a bin's middle
    static constexpr float kRatioRange = 1.3862944f;  // log 4 either way
    void add(float level, float logRatio) {
        if (!(std::fabs(logRatio) < kRatioRange)) return;
        const int l = std::clamp(static_cast<int>(level * kLevels), 0, kLevels - 1);
        const int r = std::clamp(static_cast<int>((logRatio + kRatioRange) / (2.0f * kRatioRange) * kRatios), 0, kRatios - 1);
        ++counts_[static_cast<std::size_t>(l) * kRatios + r];
    }
    void add(const LevelTone& other) {
        for (std::size_t k = 0; k < counts_.size(); ++k) counts_[k] += other.counts_[k];
    }
    // The factors, once every pixel is in: levels seen too rarely take their neighbours'.
    void finish(std::size_t minimum) {
        std::array<float, kLevels> median{};
        std::array<bool, kLevels> known{};
        for (int l = 0; l < kLevels; ++l) {
            const uint32_t* h = counts_.data() + static_cast<std::size_t>(l) * kRatios;
            uint64_t total = 0;
            for (int r = 0; r < kRatios; ++r) total += h[r];
            if (total < minimum || total == 0) continue;
            uint64_t seen = 0;
            for (int r = 0; r < kRatios; ++r) {
                if (2 * (seen + h[r]) < total) {
                    seen += h[r];
                    continue;
                }
                // The bin's middle, exactly 0 for the middle bin, and where the half falls within it.
                const float within = h[r] ? (0.5f * static_cast<float>(total) - static_cast<float>(seen)) / static_cast<float>(h[r]) : 0.5f;
                const float step = 2.0f * kRatioRange / kRatios;
                median[l] = (static_cast<float>(r - kRatios / 2) + std::clamp(within, 0.0f, 1.0f) - 0.5f) * step;
                known[l] = true;
                break;
            }
        }
        fillBetweenKnown(median.data(), kLevels, [&](std::size_t l) { return known[l]; });
        for (int l = 0; l < kLevels; ++l) factor_[l] = std::exp(median[l]);
    }
    float factor(float level) const {
        const float t = std::clamp(level * kLevels - 0.5f, 0.0f, float(kLevels - 1));
        const int l0 = static_cast<int>(t), l1 = std::min(l0 + 1, kLevels - 1);
        return factor_[l0] + (factor_[l1] - factor_[l0]) * (t - static_cast<float>(l0));
    }

private:
    std::vector<uint32_t> counts_ = std::vector<uint32_t>(static_cast<std::size_t>(kLevels) * kRatios, 0);
    std::array<float, kLevels> factor_ = [] {
        std::array<float, kLevels> a{};
        a.fill(1.0f);
        return a;
    }();
};

float lumaOf(const float v[3]) { return qv::kern::luma(v[0], v[1], v[2]); }

// Sums over the blocks of a grid: the merge's R, G, B, the area's data's R, G, B on the merge's
// scale and in the merge's tone, and how many pixels went in.
using BlockSums = std::array<float, 10>;

// Where the merge, block by block, shows something else than the frame that witnesses an area:
// 0 where it shows the same, 1 where something moved, in between a gradual take-over. The merge
// may match the witness anywhere within a block of its place (the witness's three by three
// blocks around it), so that a shift of a few pixels between the frames (a hand-held bracket
// merged unaligned) does not count as motion; a moved object does.
std::vector<float> movedBlocks(const std::vector<BlockSums>& sums, int bw, int bh, const std::vector<float>& floors) {
    const std::size_t blocksN = static_cast<std::size_t>(bw) * bh;
    // Per block: the luminance of the merge, of the witness as it is and in the merge's tone, and
    // the chromaticities (a channel's share of R + G + B) of the merge and the witness.
    struct Look {
        float merge = 0, own = 0, toned = 0, mergeShare[3] = {0, 0, 0}, ownShare[3] = {0, 0, 0};
        bool seen = false;
    };
    // Each block's means are taken over the three by three blocks around it, which the noise of
    // the frames hardly moves; summed as each block's look is made, so no second grid of sums.
    auto around = [&](int by, int bx) {
        BlockSums a{};
        if (sums[static_cast<std::size_t>(by) * bw + bx][9] <= 0.0f) return a;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int yy = by + dy, xx = bx + dx;
                if (yy < 0 || yy >= bh || xx < 0 || xx >= bw) continue;
                const BlockSums& m = sums[static_cast<std::size_t>(yy) * bw + xx];
                for (int k = 0; k < 10; ++k) a[k] += m[k];
            }
        return a;
    };
    auto lookAt = [&](int by, int bx) {
        Look l;
        const std::size_t b = static_cast<std::size_t>(by) * bw + bx;
        const BlockSums m = around(by, bx);
        if (m[9] <= 0.0f) return l;
        const float floor = floors[b];
        float h[3], o[3], t[3];
        for (int c = 0; c < 3; ++c) {
            h[c] = m[c] / m[9] + floor;
            o[c] = m[3 + c] / m[9] + floor;
            t[c] = m[6 + c] / m[9] + floor;
        }
        l.merge = lumaOf(h), l.own = lumaOf(o), l.toned = lumaOf(t);
        const float hs = h[0] + h[1] + h[2], os = o[0] + o[1] + o[2];
        for (int c = 0; c < 3; ++c) l.mergeShare[c] = h[c] / hs, l.ownShare[c] = o[c] / os;
        l.seen = l.merge > 0.0f && l.own > 0.0f && l.toned > 0.0f;
        return l;
    };
    // The looks of three rows of blocks at a time, the row of the blocks being judged and the
    // rows above and below it: a few kilobytes rather than a grid the size of the sums.
    std::vector<Look> looks(3 * static_cast<std::size_t>(bw));
    auto looksRow = [&](int by) { return looks.data() + static_cast<std::size_t>(by % 3) * bw; };
    auto makeRow = [&](int by) {
        Look* row = looksRow(by);
        for (int bx = 0; bx < bw; ++bx) row[bx] = lookAt(by, bx);
    };
    makeRow(0);
    if (bh > 1) makeRow(1);
    // How far x lies outside [lo, hi], 0 inside.
    auto outside = [](float x, float lo, float hi) { return x < lo ? lo - x : (x > hi ? x - hi : 0.0f); };
    std::vector<float> moved(blocksN, 0.0f);
    for (int by = 0; by < bh; ++by) {
        if (by >= 1 && by + 1 < bh) makeRow(by + 1);  // in the place of row by - 2's
        for (int bx = 0; bx < bw; ++bx) {
            const Look& l = looksRow(by)[bx];
            if (!l.seen) continue;
            float ownLo = FLT_MAX, ownHi = 0, tonedLo = FLT_MAX, tonedHi = 0, shareLo[3], shareHi[3];
            for (int c = 0; c < 3; ++c) shareLo[c] = FLT_MAX, shareHi[c] = -FLT_MAX;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = by + dy, xx = bx + dx;
                    if (yy < 0 || yy >= bh || xx < 0 || xx >= bw) continue;
                    const Look& o = looksRow(yy)[xx];
                    if (!o.seen) continue;
                    ownLo = std::min(ownLo, o.own), ownHi = std::max(ownHi, o.own);
                    tonedLo = std::min(tonedLo, o.toned), tonedHi = std::max(tonedHi, o.toned);
                    for (int c = 0; c < 3; ++c) shareLo[c] = std::min(shareLo[c], o.ownShare[c]), shareHi[c] = std::max(shareHi[c], o.ownShare[c]);
                }
            const float logMerge = std::log(l.merge);
            const float brightness = std::min(outside(logMerge, std::log(ownLo), std::log(ownHi)),
                                              outside(logMerge, std::log(tonedLo), std::log(tonedHi)));
            float colour = 0.0f;
            for (int c = 0; c < 3; ++c) colour = std::max(colour, outside(l.mergeShare[c], shareLo[c], shareHi[c]));
            moved[static_cast<std::size_t>(by) * bw + bx] =
                std::max(std::clamp((brightness - kSameThing) / (kOtherScene - kSameThing), 0.0f, 1.0f),
                         std::clamp((colour - kSameColour) / (kOtherColour - kSameColour), 0.0f, 1.0f));
        }
    }
    // Grown by two blocks and softened over one, so that a moved object's edge is taken whole.
    cv::Mat q(bh, bw, CV_32F, moved.data());
    cv::dilate(q, q, cv::Mat::ones(5, 5, CV_8U));
    cv::blur(q, q, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    return moved;
}

// How much, pixel by pixel within `box` where `weight` is above 0, the merge shows something else
// than the frame that the pixel's area takes the picture from (`donor`, per region of the block
// labels): the share of the merge's weight there that falls on frames which see something else
// than that frame. With `fusionWeights` the merge weighs the frames as the fusion does (the
// brightest unclipped frame first); otherwise its weights are not known and every usable frame
// counts whole. Two frames see something else where, both smoothed over kPixelWindow pixels and
// their tones matched by ranks, the luminance or a channel lies apart (kPixelSame,
// kMotionThreshold, kPixelOtherColour); a value near black stands for anything up to it, one near
// clipping for anything above.
// Each frame's tone histograms (toneHistogram) of its luminance and of each channel, made once for
// all the pairs and bands it is in.
using ToneHistograms = std::vector<std::array<std::vector<double>, 4>>;

cv::Mat movedAtPixels(const std::vector<const pfs::Frame*>& frames, const cv::Rect& box, const std::vector<long>& donor,
                      const cv::Mat& labels, const cv::Mat& weight, bool fusionWeights, ToneHistograms& histograms) {
    const std::size_t count = frames.size();
    const int width = frames[0]->getWidth();
    const std::size_t all = PfsPixelCount(frames[0]);
    cv::Mat moved(box.size(), CV_32F, cv::Scalar(0));
    std::vector<std::array<const float*, 3>> planes(count);
    for (std::size_t j = 0; j < count; ++j) planes[j] = planesOf(frames[j]);
    auto indexOf = [&](int r, int c) {
        return static_cast<std::size_t>(box.y + r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(box.x + c);
    };
    auto donorAt = [&](int r, int c) {
        const int label = labels.at<int>((box.y + r) / kRegionBlock, (box.x + c) / kRegionBlock);
        return label > 0 ? donor[static_cast<std::size_t>(label)] : -1L;
    };
    auto usable = [&](std::size_t j, std::size_t i) { return fusionFrameWeight(planes[j][0][i], planes[j][1][i], planes[j][2][i]); };
    // Frame j's weight in the merge at pixel i.
    auto mergeWeight = [&](std::size_t j, std::size_t i) {
        if (!fusionWeights) return usable(j, i) > 0.0f ? 1.0f : 0.0f;
        float left = 1.0f;
        for (std::size_t k = count - 1; k > j; --k) left -= left * usable(k, i);
        return left * usable(j, i);
    };
    // A frame's planes over `part` of the box, smoothed (from the frame's own pixels around it).
    auto smoothed = [&](std::size_t j, const cv::Rect& part) {
        std::array<cv::Mat, 3> out;
        for (int c = 0; c < 3; ++c) {
            const cv::Mat whole(frames[j]->getHeight(), width, CV_32F, const_cast<float*>(planes[j][c]));
            cv::blur(whole(part + box.tl()), out[c], cv::Size(kPixelWindow, kPixelWindow), cv::Point(-1, -1),
                     cv::BORDER_REPLICATE);
        }
        return out;
    };
    if (histograms.size() != count) histograms.assign(count, {});
    auto histogramsOf = [&](std::size_t j) -> const std::array<std::vector<double>, 4>& {
        std::array<std::vector<double>, 4>& h = histograms[j];
        if (h[0].empty()) {
            const std::array<const float*, 3> p = planes[j];
            h[0] = toneHistogram([p](std::size_t i) { return qv::kern::luma(p[0][i], p[1][i], p[2][i]); }, all);
            for (int c = 0; c < 3; ++c) h[1 + c] = toneHistogram([q = p[c]](std::size_t i) { return q[i]; }, all);
        }
        return h;
    };
    // How far value b of one frame lies from what value a of the other stands for on its scale
    // (`bForA`, one bin either way), and the other way round (`aForB`): the nearer of the two.
    auto apartOf = [](float a, float b, const std::vector<float>& aForB, const std::vector<float>& bForA) {
        const float step = 1.0f / kToneBins;
        const float bLo = a < kClipMargin ? 0.0f : bForA[toneBin(a)] - step;
        const float bHi = a > 1.0f - kClipMargin ? 1.0f : bForA[toneBin(std::max(a, kClipMargin))] + step;
        const float aLo = b < kClipMargin ? 0.0f : aForB[toneBin(b)] - step;
        const float aHi = b > 1.0f - kClipMargin ? 1.0f : aForB[toneBin(std::max(b, kClipMargin))] + step;
        return std::min(std::max({0.0f, b - bHi, bLo - b}), std::max({0.0f, a - aHi, aLo - a}));
    };
    auto ramp = [](float x, float lo, float hi) { return std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f); };
    std::vector<long> donors;
    for (std::size_t k = 1; k < donor.size(); ++k)
        if (donor[k] >= 0 && std::find(donors.begin(), donors.end(), donor[k]) == donors.end()) donors.push_back(donor[k]);
    for (const long d : donors) {
        const std::size_t dj = static_cast<std::size_t>(d);
        // The part of the box that the blocks of this frame's areas cover: only there is it compared.
        int bx0 = labels.cols, by0 = labels.rows, bx1 = -1, by1 = -1;
        for (int by = 0; by < labels.rows; ++by)
            for (int bx = 0; bx < labels.cols; ++bx) {
                const int label = labels.at<int>(by, bx);
                if (label <= 0 || donor[static_cast<std::size_t>(label)] != d) continue;
                bx0 = std::min(bx0, bx), by0 = std::min(by0, by), bx1 = std::max(bx1, bx), by1 = std::max(by1, by);
            }
        const cv::Rect part = (cv::Rect(bx0 * kRegionBlock, by0 * kRegionBlock, (bx1 - bx0 + 1) * kRegionBlock,
                                        (by1 - by0 + 1) * kRegionBlock) &
                               box) -
                              box.tl();
        if (part.empty()) continue;
        const std::array<cv::Mat, 3> own = smoothed(dj, part);
        for (std::size_t j = 0; j < count; ++j) {
            if (j == dj) continue;
            const std::array<cv::Mat, 3> other = smoothed(j, part);
            const std::array<std::vector<double>, 4>& ho = histogramsOf(dj);
            const std::array<std::vector<double>, 4>& hj = histogramsOf(j);
            std::vector<float> ownForOther, otherForOwn;
            rankedValuesOf(ho[0], hj[0], ownForOther, otherForOwn);
            std::array<std::vector<float>, 3> ownForOtherC, otherForOwnC;
            for (int c = 0; c < 3; ++c) rankedValuesOf(ho[1 + c], hj[1 + c], ownForOtherC[c], otherForOwnC[c]);
            qv::parallel_rows(static_cast<std::size_t>(part.height), [&](std::size_t r0, std::size_t r1) {
                for (int r = part.y + static_cast<int>(r0); r < part.y + static_cast<int>(r1); ++r)
                    for (int c = part.x; c < part.br().x; ++c) {
                        if (weight.at<float>(r, c) <= 0.0f || donorAt(r, c) != d) continue;
                        const float w = mergeWeight(j, indexOf(r, c));
                        if (w <= 0.0f) continue;
                        float a[3], b[3], channels = 0.0f;
                        for (int k = 0; k < 3; ++k) {
                            a[k] = own[k].at<float>(r - part.y, c - part.x), b[k] = other[k].at<float>(r - part.y, c - part.x);
                            channels = std::max(channels, apartOf(a[k], b[k], ownForOtherC[k], otherForOwnC[k]));
                        }
                        const float brightness = apartOf(lumaOf(a), lumaOf(b), ownForOther, otherForOwn);
                        // Where the area's frame is black it stands for anything up to what black
                        // maps to in the other frame (apartOf): what cannot be told apart there
                        // keeps the merge, as a still picture must.
                        moved.at<float>(r, c) += w * std::max(ramp(brightness, kPixelSame, kMotionThreshold),
                                                              ramp(channels, kMotionThreshold, kPixelOtherColour));
                    }
            });
        }
    }
    cv::min(moved, 1.0f, moved);
    return moved;
}

// The merged image with its marked areas taken from the frames (exposure order, brightest last),
// written into `out` (which may be `merged`): a pixel the mask leaves keeps the merge's value
// bit for bit. Under each connected marked area, what moved is found block by block against a
// witness frame; only there is the merge replaced, elsewhere it stays. What moved takes its data
// from one frame, the brightest that shows all of it itself (kDonorClippedShare), so that one
// moving object comes whole from one frame; each pixel hands over to the next darker frames as
// that one nears clipping (as the merge's own weights do, in radiance), is brought to the
// merge's scale by toneTables and to the merge's tone for that frame's levels (LevelTone),
// matched to the merge around it by a smooth gain and feathered in. Every choice between frames
// is made once per pixel for R, G and B together and every gain is the same for all three, so no
// colour appears that the frames do not show. Where every such frame clips, the merge stays.
// `taken` receives how much of each pixel was taken from the frames (0 where nothing changed).
// `spentMask`, when given, holds `mask` and is freed as soon as the mask is read no more.
pfs::Frame* stitch(const std::vector<const pfs::Frame*>& frames, const pfs::Frame* merged, const uint8_t* mask,
                   pfs::Frame* out = nullptr, const GhostMergeScale* mergeScale = nullptr,
                   std::vector<uint8_t>* taken = nullptr, std::vector<uint8_t>* spentMask = nullptr) {
    const int width = merged->getWidth(), height = merged->getHeight();
    const std::size_t n = PfsPixelCount(merged), count = frames.size();
    const bool fresh = out == nullptr;
    if (!out) out = PfsCreateFrame(width, height);
    if (!out) return nullptr;
    const std::array<const float*, 3> hdr = planesOf(merged);
    const RGBPlanes dst = PfsGetRGB(out);
    float* dstPlanes[3] = {dst.r, dst.g, dst.b};
    if (fresh)
        for (int c = 0; c < 3; ++c) std::copy(hdr[c], hdr[c] + n, dstPlanes[c]);
    if (taken) taken->clear();

    std::vector<ToneTables> tones(count);
    for (std::size_t j = 0; j < count; ++j)
        tones[j] = mergeScale ? toneTables(*mergeScale, j) : toneTables(frames[j], merged, mask);
    // What frame j's value v of channel c stands for before the normalisation (which cuts off
    // everything below its offset): brightness compares as ratios there.
    std::vector<float> inverseTimes(count, 1.0f);
    if (mergeScale)
        for (std::size_t j = 0; j < count; ++j) inverseTimes[j] = 1.0f / mergeScale->exposureTimes[j];
    auto radiance = [&](std::size_t j, int c, float v) {
        if (!mergeScale) return tones[j][c][responseIndex(v)];
        return mergeScale->response->table(static_cast<ResponseChannel>(c))[responseIndex(v)] * inverseTimes[j];
    };
    // A radiance onto the merged image's scale, as the merge's normalisation puts it.
    auto normalised = [&](float x) {
        return mergeScale ? std::clamp((x - mergeScale->offset) * mergeScale->scale, 0.0f, 1.0f) : x;
    };
    std::vector<std::array<const float*, 3>> planes(count);
    for (std::size_t j = 0; j < count; ++j) planes[j] = planesOf(frames[j]);
    auto valueOf = [&](std::size_t j, std::size_t i, float v[3]) {
        for (int c = 0; c < 3; ++c) v[c] = planes[j][c][i];
    };
    auto usableAt = [&](std::size_t j, std::size_t i) { return usableValue(planes[j][0][i], planes[j][1][i], planes[j][2][i]); };
    // Each frame's share of a pixel as the fusion reads it, from the frame's level around it.
    const FusionClipLevels levels(count, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                  [&](std::size_t j, std::size_t y, float* m) {
                                      brightestSamples(planes[j][0], planes[j][1], planes[j][2], y * width, width, m);
                                  });
    auto fusedShare = [&](std::size_t j, std::size_t i, const float v[3]) {
        return fusionShare(v[0], v[1], v[2], [&] { return levels.at(j, i % width, i / width); });
    };
    // For each pixel, the first pair (k - 1, k) of frames, darkest first, that sees motion there
    // (the engine's own comparison, grown by kMotionGrow; 0: none).
    std::vector<uint8_t> firstMoving(n, 0);
    {
        // The first pair is marked straight into the plane (as 1); only later pairs need their own.
        std::vector<uint8_t> pair;
        const cv::Mat grow = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * kMotionGrow + 1, 2 * kMotionGrow + 1));
        for (std::size_t k = 1; k + 1 < count && k < 255; ++k) {
            if (k > 1) pair.assign(n, 0);
            uint8_t* marks = k > 1 ? pair.data() : firstMoving.data();
            markMotion(frames[k - 1], frames[k], marks);
            cv::Mat m(height, width, CV_8U, marks);
            cv::dilate(m, m, grow);
            if (k > 1)
                for (std::size_t i = 0; i < n; ++i)
                    if (pair[i] && !firstMoving[i]) firstMoving[i] = static_cast<uint8_t>(k);
        }
    }
    // From here on the mask only tells the pixels it marks from the others. When the stitch may
    // free it, that bit joins the pair's number in its plane (below 128 for a bracket of up to 129
    // frames) and the mask goes: a full-size plane fewer.
    constexpr uint8_t kMarked = 0x80;
    if (spentMask && count <= 129) {
        for (std::size_t i = 0; i < n; ++i)
            if (mask[i]) firstMoving[i] |= kMarked;
        *spentMask = std::vector<uint8_t>();
        mask = nullptr;
    }
    // The mask and the pairs' marks go back to the system before the grids of blocks are made.
    releaseFreedHeapMemory();
    auto marked = [&](std::size_t i) { return mask ? mask[i] != 0 : (firstMoving[i] & kMarked) != 0; };

    const std::vector<uint8_t> share = mask ? featherShare(mask, width, height) : featherShare(firstMoving.data(), width, height, kMarked);

    // The marked areas, on the reduced mask, and the ring of blocks around each.
    const int bw = (width + kRegionBlock - 1) / kRegionBlock, bh = (height + kRegionBlock - 1) / kRegionBlock;
    const std::size_t blocksN = static_cast<std::size_t>(bw) * bh;
    cv::Mat blocks = cv::Mat::zeros(bh, bw, CV_8U), labels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (share[static_cast<std::size_t>(y) * width + x]) blocks.at<uint8_t>(y / kRegionBlock, x / kRegionBlock) = 255;
    const int regions = cv::connectedComponents(blocks, labels, 8, CV_32S);
    cv::Mat near;
    labels.convertTo(near, CV_32F);
    cv::dilate(near, near, cv::Mat::ones(2 * kRingBlocks + 1, 2 * kRingBlocks + 1, CV_8U));
    auto blockOf = [&](std::size_t i) {
        return static_cast<std::size_t>(i / width / kRegionBlock) * bw + (i % width) / kRegionBlock;
    };
    auto regionOf = [&](std::size_t i) { return labels.ptr<int>()[blockOf(i)]; };
    auto ringRegionOf = [&](std::size_t i) { return static_cast<int>(near.ptr<float>()[blockOf(i)]); };
    // Every kSampleStep-th pixel of every kSampleStep-th row, block rows side by side: each block
    // is summed by one task, in one order.
    auto forSampledPixels = [&](const auto& visit) {
        qv::parallel_rows(static_cast<std::size_t>(bh), [&](std::size_t by0, std::size_t by1) {
            for (std::size_t y = by0 * kRegionBlock; y < std::min<std::size_t>(height, by1 * kRegionBlock); y += kSampleStep)
                for (std::size_t i = y * width; i < (y + 1) * width; i += kSampleStep) visit(i);
        });
    };

    // Per region, the brightest frame that shows the part `inPart` of it itself, not through
    // darker frames that see a moving object elsewhere. Where a frame clips a pixel the darker
    // frames fill it in; that is safe where they agree with one another there (a still sky
    // behind moving leaves), not where they show the object at different places (a pale head
    // that the brightest frame clips, which the darker frames show twice). So a frame qualifies
    // when the pixels of the part that it clips and that the darker frames see moving are at
    // most kDonorClippedShare of the part, and it clips at most half of the part; the darkest
    // usable one is taken when none does.
    auto chooseFrames = [&](const auto& inPart) {
        const std::size_t stride = 2 * count + 1;
        std::vector<std::size_t> counts(static_cast<std::size_t>(regions) * stride, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (!inPart(i)) continue;
            std::size_t* c = counts.data() + static_cast<std::size_t>(regionOf(i)) * stride;
            ++c[2 * count];
            const std::size_t k = firstMoving[i] & ~kMarked & 0xFF;
            for (std::size_t j = 0; j < count; ++j) {
                if (usableAt(j, i)) continue;
                ++c[j];
                if (k >= 1 && k + 1 <= j) ++c[count + j];
            }
        }
        std::vector<long> chosen(regions, -1);
        for (int r = 1; r < regions; ++r) {
            const std::size_t* c = counts.data() + static_cast<std::size_t>(r) * stride;
            const double all = static_cast<double>(c[2 * count]);
            for (std::size_t j = count; j-- > 0;) {
                if (tones[j][0].empty()) continue;
                chosen[r] = static_cast<long>(j);
                if (static_cast<double>(c[count + j]) <= kDonorClippedShare * all && 2.0 * static_cast<double>(c[j]) <= all) break;
            }
        }
        return chosen;
    };

    // Each area's witness, which tells what moved under it.
    const std::vector<long> witness = chooseFrames([&](std::size_t i) { return share[i] != 0; });
    // Below about this, each area's witness records little but noise: block means compare above it.
    std::vector<float> floors(blocksN, 0.0f);
    for (std::size_t b = 0; b < blocksN; ++b) {
        const int r = labels.ptr<int>()[b];
        if (r > 0 && witness[r] >= 0)
            for (int c = 0; c < 3; ++c) floors[b] = std::max(floors[b], tones[witness[r]][c][responseIndex(kNoiseLevel)]);
    }

    // The area's data at pixel i on the merge's scale, from frame `top` down, weighed as the merge
    // weighs the frames; false where all of them clip. Where the area's frame nears clipping, the
    // scene there is at least about as bright as that frame says; a darker frame that shows far
    // less sees another position of the moving object (the dark characters or body around a
    // second number plate), and the area's frame's own pixel stands in for its share, all three
    // channels together.
    // The frames' values are weighed in radiance and only the sum is normalised, as in the merge:
    // the normalisation cuts off everything below its offset, so a darker frame's share would
    // otherwise count as nothing where the offset is high (fog).
    auto areaValue = [&](std::size_t i, long top, float out3[3]) {
        float own[3] = {0, 0, 0}, bound[3] = {0, 0, 0};
        {
            float t[3];
            valueOf(static_cast<std::size_t>(top), i, t);
            if (std::max({t[0], t[1], t[2]}) >= kFusionFadeStart)
                for (int c = 0; c < 3; ++c) {
                    own[c] = radiance(static_cast<std::size_t>(top), c, t[c]);
                    if (t[c] >= kFusionFadeStart) bound[c] = radiance(static_cast<std::size_t>(top), c, std::min(t[c], kClipBound));
                }
        }
        // How far frame j's pixel v shows less than the area's frame in a channel that frame
        // holds near clipping (0: it may see the same; 1: something else, all three channels).
        auto otherThingIn = [&](std::size_t j, const float v[3]) {
            float other = 0.0f;
            for (int c = 0; c < 3; ++c)
                if (bound[c] > 0.0f)
                    other = std::max(other, std::clamp((kSameThingShare * bound[c] - radiance(j, c, v[c])) /
                                                           ((kSameThingShare - kOtherThing) * bound[c]), 0.0f, 1.0f));
            return other;
        };
        float s[3] = {0, 0, 0}, d = 0.0f, left = 1.0f, only[3] = {0, 0, 0};
        int parts = 0;
        for (long j = top; j >= 0 && left > 0.0f; --j) {
            if (tones[j][0].empty()) continue;
            float v[3];
            valueOf(static_cast<std::size_t>(j), i, v);
            const float part = left * fusedShare(static_cast<std::size_t>(j), i, v);
            if (part <= 0.0f) continue;
            const float otherThing = j != top ? otherThingIn(static_cast<std::size_t>(j), v) : 0.0f;
            for (int c = 0; c < 3; ++c) {
                const float seen = radiance(static_cast<std::size_t>(j), c, v[c]);
                only[c] = seen + (own[c] - seen) * otherThing;
                s[c] += part * only[c];
            }
            d += part;
            left -= part;
            ++parts;
        }
        if (d <= 0.0f) return false;
        // One frame's value as it is, not rounded through its weight.
        for (int c = 0; c < 3; ++c) out3[c] = normalised(parts == 1 ? only[c] : s[c] / d);
        return true;
    };
    auto levelOf = [&](long top, std::size_t i) {
        float t[3];
        valueOf(static_cast<std::size_t>(top), i, t);
        return lumaOf(t);
    };

    // The merge's tone for the levels of a frame, from the pixels the mask leaves.
    std::vector<LevelTone> levelTone(count);
    std::vector<char> toneLearnt(count, 0);
    auto learnTone = [&](std::size_t j) {
        if (toneLearnt[j]) return;
        toneLearnt[j] = 1;
        // Every other row and column is plenty for medians, in fixed row stripes.
        constexpr std::size_t stripesN = 16;
        const std::size_t per = (static_cast<std::size_t>(height) + stripesN - 1) / stripesN;
        std::vector<LevelTone> stripes(stripesN);
        qv::dispatch_apply(stripesN, [&](std::size_t st) {
            for (std::size_t y = st * per; y < std::min<std::size_t>(height, (st + 1) * per); y += kSampleStep)
                for (std::size_t i = y * width; i < (y + 1) * width; i += kSampleStep) {
                    if (marked(i)) continue;
                    float v[3];
                    if (!areaValue(i, static_cast<long>(j), v)) continue;
                    const float have = qv::kern::luma(hdr[0][i], hdr[1][i], hdr[2][i]), area = lumaOf(v);
                    if (have > 1e-6f && area > 1e-6f) stripes[st].add(levelOf(static_cast<long>(j), i), std::log(have / area));
                }
        });
        for (std::size_t st = 1; st < stripesN; ++st) stripes[0].add(stripes[st]);
        stripes[0].finish(std::max<std::size_t>(64, n / (2000 * kSampleStep * kSampleStep)));
        levelTone[j] = std::move(stripes[0]);
    };
    // The area's data as they are (`own3`) and brought to the merge's tone for its frame's level.
    auto toneValue = [&](std::size_t i, long top, float own3[3], float out3[3]) {
        if (!areaValue(i, top, own3)) return false;
        const float f = levelTone[static_cast<std::size_t>(top)].factor(levelOf(top, i));
        for (int c = 0; c < 3; ++c) out3[c] = own3[c] * f;
        return true;
    };

    for (int r = 1; r < regions; ++r)
        if (witness[r] >= 0) learnTone(static_cast<std::size_t>(witness[r]));

    // What moved under each area, against its frame `chosen`.
    auto movedAgainst = [&](const std::vector<long>& chosen) {
        std::vector<BlockSums> sums(blocksN, BlockSums{});
        forSampledPixels([&](std::size_t i) {
            if (!share[i]) return;
            const long w = chosen[regionOf(i)];
            float own[3], v[3];
            if (w < 0 || !toneValue(i, w, own, v)) return;
            BlockSums& m = sums[blockOf(i)];
            for (int c = 0; c < 3; ++c) m[c] += hdr[c][i], m[3 + c] += own[c], m[6 + c] += v[c];
            m[9] += 1.0f;
        });
        return movedBlocks(sums, bw, bh, floors);
    };
    std::vector<float> moved = movedAgainst(witness);
    auto bilinear = [&](const std::vector<float>& grid, std::size_t x, std::size_t y) {
        return fieldAt(grid, bw, bh, static_cast<float>(kRegionBlock), static_cast<float>(x), static_cast<float>(y));
    };

    // Each area's frame, for what moved under it.
    const std::vector<long> donor = chooseFrames([&](std::size_t i) { return share[i] && moved[blockOf(i)] >= 0.5f; });
    for (int r = 1; r < regions; ++r)
        if (donor[r] >= 0) learnTone(static_cast<std::size_t>(donor[r]));
    // Where that frame shows something else than the merge, its own position of a moving object
    // that the merge left out, it is taken as well: the object shows once, whole.
    if (donor != witness) {
        const std::vector<float> more = movedAgainst(donor);
        for (std::size_t b = 0; b < blocksN; ++b) moved[b] = std::max(moved[b], more[b]);
    }
    // Which pair saw motion where is read no more: its plane takes how much the stitch takes.
    if (taken) {
        std::fill(firstMoving.begin(), firstMoving.end(), 0);
        taken->swap(firstMoving);
    }
    firstMoving = std::vector<uint8_t>();
    if (spentMask) *spentMask = std::vector<uint8_t>();

    // The rectangle of the blocks where something moved under an area: only there is anything
    // taken.
    int bx0 = bw, by0 = bh, bx1 = -1, by1 = -1;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const std::size_t b = static_cast<std::size_t>(by) * bw + bx;
            if (labels.ptr<int>()[b] <= 0 || moved[b] <= 0.0f) continue;
            bx0 = std::min(bx0, bx), by0 = std::min(by0, by), bx1 = std::max(bx1, bx), by1 = std::max(by1, by);
        }
    if (bx1 < 0) return out;
    // The bilinear field reaches half a block beyond a block's middle.
    const cv::Rect box = cv::Rect(bx0 * kRegionBlock - kRegionBlock, by0 * kRegionBlock - kRegionBlock,
                                  (bx1 - bx0 + 3) * kRegionBlock, (by1 - by0 + 3) * kRegionBlock) &
                         cv::Rect(0, 0, width, height);
    std::vector<float> closedMoved = moved;
    {
        cv::Mat q(bh, bw, CV_32F, closedMoved.data());
        cv::morphologyEx(q, q, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(kMovedGapBlocks, kMovedGapBlocks)));
    }
    auto indexAt = [&](int r, int c) {
        return static_cast<std::size_t>(box.y + r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(box.x + c);
    };
    // How much of pixel i (at x, y) an area may take, before anything is known of the pixel itself:
    // the share of the mask, times how clearly the blocks around it moved.
    auto areaShare = [&](std::size_t i, std::size_t x, std::size_t y) {
        if (!share[i] || donor[regionOf(i)] < 0) return 0.0f;
        return static_cast<float>(share[i]) / 255.0f * bilinear(closedMoved, x, y);
    };
    // The box is worked through in bands of rows, each with the rows its spreading reaches, so
    // that a large moving area costs a few rows of floats rather than a dozen full-size planes.
    auto forBands = [&](int margin, const auto& work) {
        for (int y0 = 0; y0 < box.height; y0 += kStitchBandRows) {
            const int y1 = std::min(box.height, y0 + kStitchBandRows);
            work(y0, y1, std::max(0, y0 - margin), std::min(box.height, y1 + margin));
        }
    };
    auto areaShares = [&](int e0, int e1) {
        cv::Mat a(e1 - e0, box.width, CV_32F);
        qv::parallel_rows(static_cast<std::size_t>(e1 - e0), [&](std::size_t r0, std::size_t r1) {
            for (int r = static_cast<int>(r0); r < static_cast<int>(r1); ++r)
                for (int c = 0; c < box.width; ++c)
                    a.at<float>(r, c) = areaShare(indexAt(e0 + r, c), static_cast<std::size_t>(box.x + c),
                                                  static_cast<std::size_t>(box.y + e0 + r));
        });
        return a;
    };

    // Where a frame the merge draws on shows something else than the area's frame, pixel by pixel
    // (one byte a pixel of the box, 255: wholly). A single frame cannot tell: it is taken wherever
    // its blocks moved.
    // The grids of blocks go back to the system before the bands' planes are made.
    releaseFreedHeapMemory();
    std::vector<uint8_t> movesAt(static_cast<std::size_t>(box.area()), count >= 2 ? 0 : 255);
    ToneHistograms histograms;
    if (count >= 2)
        forBands(0, [&](int y0, int y1, int, int) {
            const cv::Rect band(box.x, box.y + y0, box.width, y1 - y0);
            const cv::Mat m = movedAtPixels(frames, band, donor, labels, areaShares(y0, y1), mergeScale != nullptr, histograms);
            cv::Mat bytes(y1 - y0, box.width, CV_8U, movesAt.data() + static_cast<std::size_t>(y0) * box.width);
            m.convertTo(bytes, CV_8U, 255.0);
        });

    // The merge's luminance against the area's data wherever the merge stays around what is taken
    // (on the ring outside each area and where nothing moved under it), as log ratios summed per
    // block, filled in smoothly over what moved: the gain that meets the merge around it.
    std::vector<float> gain;
    {
        std::vector<float> logSum(blocksN, 0.0f), measured(blocksN, 0.0f);
        forSampledPixels([&](std::size_t i) {
            if (share[i] && moved[blockOf(i)] > 0.0f) return;
            const int r = share[i] ? regionOf(i) : ringRegionOf(i);
            if (r <= 0 || donor[r] < 0) return;
            float own[3], v[3];
            if (!toneValue(i, donor[r], own, v)) return;
            const float have = qv::kern::luma(hdr[0][i], hdr[1][i], hdr[2][i]), area = lumaOf(v);
            if (!(have > 1e-6f && area > 1e-6f)) return;
            const float ratio = have / area;
            if (!(ratio < kMaxGain && ratio > 1.0f / kMaxGain)) return;
            logSum[blockOf(i)] += std::log(ratio);
            measured[blockOf(i)] += 1.0f;
        });
        gain = filledField(logSum, measured, bw, bh);
        // Half a percent changes no visible tone: gains that small leave the data as they are, and
        // larger ones give that much less, so the field stays continuous.
        for (float& g : gain) g = std::exp(std::copysign(std::max(0.0f, std::fabs(g) - kNoGain), g));
    }

    // Band by band: what the stitch would take (the area's data in the merge's tone, times the
    // gain), and where it replaces the merge. Only where something moved at the pixel itself,
    // or within kPixelReach of it, with every gap that narrow closed: a still shadow, door post
    // or wall further from what moved keeps the merge (that frame's own noise and the few percent
    // by which its tone and colour differ from the merge's would otherwise change a still
    // picture), while the moving object and whatever of it the other frames' places hide in small
    // holes (the characters of a number plate over another plate's) come whole from one frame.
    // Written in place, a band's rows are read again by the next band's reach: the merge's own
    // values of those rows are kept aside before they are written.
    const int reach = 4 * kPixelReach + kPixelWindow + 1;
    // The grids of blocks go back to the system before the bands' planes are made.
    releaseFreedHeapMemory();
    std::array<std::vector<float>, 3> keptRows;
    int keptFrom = 0;
    auto mergeAt = [&](int k, int r, std::size_t i) {
        if (r < keptFrom || keptRows[k].empty()) return hdr[k][i];
        const std::size_t at = static_cast<std::size_t>(r - keptFrom) * box.width + (i % width - box.x);
        return at < keptRows[k].size() ? keptRows[k][at] : hdr[k][i];
    };
    forBands(reach, [&](int y0, int y1, int e0, int e1) {
        const int rows = e1 - e0;
        cv::Mat area(rows, box.width, CV_32FC3), weight = areaShares(e0, e1);
        cv::Mat areaLuma(rows, box.width, CV_32F), mergeLuma(rows, box.width, CV_32F);
        qv::parallel_rows(static_cast<std::size_t>(rows), [&](std::size_t r0, std::size_t r1) {
            for (int r = static_cast<int>(r0); r < static_cast<int>(r1); ++r)
                for (int c = 0; c < box.width; ++c) {
                    const std::size_t i = indexAt(e0 + r, c);
                    cv::Vec3f& d = area.at<cv::Vec3f>(r, c);
                    for (int k = 0; k < 3; ++k) d[k] = mergeAt(k, e0 + r, i);
                    mergeLuma.at<float>(r, c) = areaLuma.at<float>(r, c) = lumaOf(d.val);
                    float& a = weight.at<float>(r, c);
                    if (a <= 0.0f) continue;
                    const long top = donor[regionOf(i)];
                    float own[3], v[3];
                    if (!toneValue(i, top, own, v)) {
                        a = 0.0f;
                        continue;
                    }
                    // A gain above 1 lifts no channel beyond the merge's top.
                    float g = bilinear(gain, static_cast<std::size_t>(box.x + c), static_cast<std::size_t>(box.y + e0 + r));
                    const float brightest = std::max({v[0], v[1], v[2]});
                    if (g > 1.0f && brightest * g > 1.0f) g = std::max(1.0f, 1.0f / brightest);
                    for (int k = 0; k < 3; ++k) d[k] = v[k] * g;
                    areaLuma.at<float>(r, c) = lumaOf(d.val);
                }
        });
        if (count >= 2) {
            cv::Mat moves;
            cv::Mat(rows, box.width, CV_8U, movesAt.data() + static_cast<std::size_t>(e0) * box.width).convertTo(moves, CV_32F, 1.0 / 255.0);
            // What the tones of the frames cannot tie, the merge's own scale can: where the area's
            // data stand for far more or less than the merge shows, beyond what a camera's curve
            // that is not the response explains, something moved (a plate that one frame shows
            // bright and the other as a dark car body, each of one tone).
            cv::blur(areaLuma, areaLuma, cv::Size(kPixelWindow, kPixelWindow), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            cv::blur(mergeLuma, mergeLuma, cv::Size(kPixelWindow, kPixelWindow), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            qv::parallel_rows(static_cast<std::size_t>(rows), [&](std::size_t r0, std::size_t r1) {
                for (int r = static_cast<int>(r0); r < static_cast<int>(r1); ++r)
                    for (int c = 0; c < box.width; ++c) {
                        if (weight.at<float>(r, c) <= 0.0f) continue;
                        const float floor = floors[blockOf(indexAt(e0 + r, c))];
                        const float apart = std::fabs(std::log((mergeLuma.at<float>(r, c) + floor) / (areaLuma.at<float>(r, c) + floor)));
                        float& m = moves.at<float>(r, c);
                        m = std::max(m, std::clamp((apart - kScaleSame) / (kScaleOther - kScaleSame), 0.0f, 1.0f));
                        // Inside a moving object, where the blocks that moved closed over a gap
                        // (its dark body over another frame's), and the merge and the area's data
                        // both lie below what the witness tells from noise, no pixel shows that
                        // nothing moved: the object is taken as the closing holds it. Otherwise
                        // another frame's dark view of it stays in the object, a displaced grille
                        // under a plate, the brighter the more the merge's darks show.
                        if (mergeLuma.at<float>(r, c) < floor && areaLuma.at<float>(r, c) < floor) {
                            const std::size_t x = static_cast<std::size_t>(box.x + c), y = static_cast<std::size_t>(box.y + e0 + r);
                            m = std::max(m, std::clamp(bilinear(closedMoved, x, y) - bilinear(moved, x, y), 0.0f, 1.0f));
                        }
                    }
            });
            // Gaps narrower than about kPixelReach closed, grown by as much, then spread over a few
            // pixels, so that what is taken has no hard edge and a moved object's fringe goes with it.
            const cv::Mat reachOf = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * kPixelReach + 1, 2 * kPixelReach + 1));
            cv::morphologyEx(moves, moves, cv::MORPH_CLOSE, reachOf);
            cv::dilate(moves, moves, reachOf);
            cv::dilate(moves, moves, cv::Mat::ones(kPixelWindow, kPixelWindow, CV_8U));
            cv::blur(moves, moves, cv::Size(kPixelWindow, kPixelWindow), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            weight = weight.mul(moves);
        }
        // The merge's own values of the rows the next band reaches back to, before they are written.
        if (y1 < box.height) {
            keptFrom = std::max(y0, y1 - reach);
            for (int k = 0; k < 3; ++k) {
                keptRows[k].resize(static_cast<std::size_t>(y1 - keptFrom) * box.width);
                for (int r = keptFrom; r < y1; ++r)
                    for (int c = 0; c < box.width; ++c)
                        keptRows[k][static_cast<std::size_t>(r - keptFrom) * box.width + c] = hdr[k][indexAt(r, c)];
            }
        }
        qv::parallel_rows(static_cast<std::size_t>(y1 - y0), [&](std::size_t r0, std::size_t r1) {
            for (int r = y0 + static_cast<int>(r0); r < y0 + static_cast<int>(r1); ++r)
                for (int c = 0; c < box.width; ++c) {
                    const float a = weight.at<float>(r - e0, c);
                    if (a <= 0.0f) continue;
                    const std::size_t i = indexAt(r, c);
                    const cv::Vec3f d = area.at<cv::Vec3f>(r - e0, c);
                    bool changed = false;
                    for (int k = 0; k < 3; ++k) {
                        const float h = hdr[k][i], value = h + (d[k] - h) * a;
                        changed = changed || value != h;
                        dstPlanes[k][i] = value;
                    }
                    if (taken && changed) (*taken)[i] = static_cast<uint8_t>(std::lround(a * 255.0f));
                }
        });
    });
    return out;
}

}  // namespace

pfs::Frame* getStichedMat(const pfs::Frame* reference, const pfs::Frame* merged,
                          const std::vector<float>& mask) {
    if (!hasPlanes(reference) || !hasPlanes(merged) || !sameSize(reference, merged) ||
        mask.size() != PfsPixelCount(merged)) {
        QV_LOG_ERROR("ghost removal: reference, merged image and mask differ in size");
        return nullptr;
    }
    try {
        std::vector<uint8_t> bytes(mask.size());
        for (std::size_t i = 0; i < mask.size(); ++i) bytes[i] = mask[i] >= 0.5f ? 1 : 0;
        return stitch({reference}, merged, bytes.data());
    } catch (const std::exception& e) {
        QV_LOG_ERROR("ghost removal: no stitch (%s)", e.what());
        return nullptr;
    }
}

namespace {

constexpr const char* kUnusable =
    "ghost removal needs two or more frames of the merged image's size and a reference among them; merged "
    "image kept";

// The ghost removal of `merged` into `out` (a new frame when null, else `merged` itself); the
// frame written, or nullptr when the input cannot be deghosted (logged).
pfs::Frame* deghostInto(const std::vector<pfs::Frame*>& frames, const pfs::Frame* merged, std::size_t referenceIndex,
                        QVHDRProgress* progress, pfs::Frame* out) {
    std::optional<QVHDRProgressRange> range;
    if (progress) range.emplace(progress, 0.0f, 100.0f / 3.0f);
    auto step = [&] {
        if (range) range->step();
    };
    step();
    if (!hasPlanes(merged)) {
        QV_LOG_ERROR("ghost removal: no merged image");
        return nullptr;
    }
    const std::vector<const pfs::Frame*> bracket(frames.begin(), frames.end());
    const bool usable = usableBracket(bracket) && referenceIndex < frames.size() && sameSize(frames[0], merged);
    if (!usable) {
        QV_LOG_WARNING("%s", kUnusable);
        step();
        step();
        return out ? out : PFSCopyFrame(merged);
    }
    pfs::Frame* result = nullptr;
    try {
        std::vector<uint8_t> mask;
        buildMask(bracket, mask);
        step();
        if (std::none_of(mask.begin(), mask.end(), [](uint8_t m) { return m != 0; })) {
            // Nothing moved: the HDR merge is the result, untouched by any equalization.
            result = out ? out : PFSCopyFrame(merged);
        } else {
            result = stitch(bracket, merged, mask.data(), out);
        }
    } catch (const std::exception& e) {
        if (result != out) PfsFrameClean(result);
        // The photographer asked for ghost removal: without the memory for it the call fails
        // rather than hand back the merge with its ghosts as if it had run.
        if (outOfMemory(e)) {
            QV_LOG_ERROR("ghost removal: %s (%s)", qv::kNotEnoughMemory, e.what());
            return nullptr;
        }
        // A failure inside the stitch can leave some channels stitched; the image stays valid.
        QV_LOG_ERROR("ghost removal failed (%s); merged image kept", e.what());
        result = out ? out : PFSCopyFrame(merged);
    }
    step();
    return result;
}

}  // namespace

std::vector<uint8_t> ghostMaskForMerge(const std::vector<pfs::Frame*>& frames, std::size_t referenceIndex) {
    const std::vector<const pfs::Frame*> bracket(frames.begin(), frames.end());
    if (!usableBracket(bracket) || referenceIndex >= frames.size()) {
        QV_LOG_WARNING("%s", kUnusable);
        return {};
    }
    std::vector<uint8_t> mask;
    try {
        buildMask(bracket, mask);
    } catch (const std::exception& e) {
        if (outOfMemory(e)) {
            QV_LOG_ERROR("ghost removal: %s (%s)", qv::kNotEnoughMemory, e.what());
            throw std::bad_alloc();
        }
        QV_LOG_ERROR("ghost removal failed (%s); merged image kept", e.what());
        return {};
    }
    // Nothing moved: the HDR merge is the result, untouched by any equalization.
    if (std::none_of(mask.begin(), mask.end(), [](uint8_t m) { return m != 0; })) return {};
    return mask;
}

std::vector<uint8_t> ghostShare(const std::vector<uint8_t>& mask, int width, int height) {
    if (mask.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return std::vector<uint8_t>(mask.size(), 0);
    return featherShare(mask.data(), width, height);
}

namespace {

// The brightest frame's luminance above what it would have recorded of the merged picture by less
// than kAlphaSame (0-1) is one ceiling read twice: the frame's noise and the fade of the merge's
// weights between frames stay below it. From kAlphaOther on the two show different things (the
// brightest frame's own place of a moving object, clipped over a place where the merge shows what
// is behind it).
constexpr float kAlphaSame = 0.05f;
constexpr float kAlphaOther = 0.12f;

// What the brightest frame of a merge would have recorded of merged values, through the merge's
// scale: the luminance of each channel's value whose response is the merged radiance at the
// longest exposure. Invalid (`valid` false) when the scale does not fit.
class BrightestRecord {
public:
    explicit BrightestRecord(const GhostMergeScale& scale) : scale_(scale) {
        if (!scale.response || scale.exposureTimes.empty() || !(scale.scale > 0.0f) || !std::isfinite(scale.offset)) return;
        longest_ = *std::max_element(scale.exposureTimes.begin(), scale.exposureTimes.end());
        if (!(longest_ > 0.0f) || !std::isfinite(longest_)) return;
        for (int c = 0; c < 3; ++c) response_[c] = scale.response->table(static_cast<ResponseChannel>(c));
        valid_ = true;
    }
    bool valid() const { return valid_; }
    float luminance(const float rgb[3]) const {
        float seen[3];
        for (int c = 0; c < 3; ++c) seen[c] = recorded(c, (rgb[c] / scale_.scale + scale_.offset) * longest_);
        return lumaOf(seen);
    }

private:
    // The value whose response is e: the response is a rising table over [0, 1].
    float recorded(int c, float e) const {
        const float* t = response_[c];
        if (!(e > t[0])) return 0.0f;
        if (e >= t[kResponseLevels - 1]) return 1.0f;
        const std::size_t k = static_cast<std::size_t>(std::upper_bound(t, t + kResponseLevels, e) - t);  // t[k-1] <= e < t[k]
        const float lo = t[k - 1], hi = t[k];
        const float f = hi > lo ? (e - lo) / (hi - lo) : 0.0f;
        return (static_cast<float>(k - 1) + f) / static_cast<float>(kResponseLevels - 1);
    }
    const GhostMergeScale& scale_;
    std::array<const float*, 3> response_{};
    float longest_ = 0.0f;
    bool valid_ = false;
};

}  // namespace

bool stitchedAlpha(const pfs::Frame* stitched, const std::vector<uint8_t>& taken, const GhostMergeScale& scale,
                   std::vector<float>& alpha) {
    if (taken.empty()) return true;
    const BrightestRecord brightest(scale);
    if (!hasPlanes(stitched) || taken.size() != PfsPixelCount(stitched) || alpha.size() != taken.size() ||
        !brightest.valid()) {
        QV_LOG_WARNING("ghost removal: no alpha for the stitched areas (sizes or scale do not fit)");
        return false;
    }
    const std::array<const float*, 3> p = planesOf(stitched);
    const std::size_t width = static_cast<std::size_t>(stitched->getWidth());
    qv::parallel_rows(static_cast<std::size_t>(stitched->getHeight()), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * width; i < y1 * width; ++i) {
            if (!taken[i]) continue;
            const float v[3] = {p[0][i], p[1][i], p[2][i]};
            alpha[i] += (brightest.luminance(v) - alpha[i]) * (static_cast<float>(taken[i]) / 255.0f);
        }
    });
    return true;
}

bool ghostFreeAlpha(const pfs::Frame* merged, const GhostMergeScale& scale, std::vector<float>& alpha) {
    const BrightestRecord brightest(scale);
    if (!hasPlanes(merged) || alpha.size() != PfsPixelCount(merged) || !brightest.valid()) {
        QV_LOG_WARNING("ghost removal: the alpha is kept as the brightest frame has it (sizes or scale do not fit)");
        return false;
    }
    const std::array<const float*, 3> p = planesOf(merged);
    const std::size_t width = static_cast<std::size_t>(merged->getWidth());
    qv::parallel_rows(static_cast<std::size_t>(merged->getHeight()), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * width; i < y1 * width; ++i) {
            const float v[3] = {p[0][i], p[1][i], p[2][i]};
            const float seen = brightest.luminance(v), apart = alpha[i] - seen;
            if (apart <= kAlphaSame) continue;
            alpha[i] += (seen - alpha[i]) * std::min(1.0f, (apart - kAlphaSame) / (kAlphaOther - kAlphaSame));
        }
    });
    return true;
}

namespace {

bool stitchInPlace(const std::vector<pfs::Frame*>& frames, pfs::Frame* merged, const std::vector<uint8_t>& mask,
                   const GhostMergeScale* mergeScale, std::vector<uint8_t>* taken, std::vector<uint8_t>* spentMask) {
    if (taken) taken->clear();
    if (mask.empty()) return true;
    const std::vector<const pfs::Frame*> bracket(frames.begin(), frames.end());
    if (!usableBracket(bracket) || !hasPlanes(merged) || !sameSize(bracket[0], merged) ||
        mask.size() != PfsPixelCount(merged)) {
        QV_LOG_WARNING("%s", kUnusable);
        return true;
    }
    if (mergeScale && !(mergeScale->response && mergeScale->exposureTimes.size() == frames.size() &&
                        std::all_of(mergeScale->exposureTimes.begin(), mergeScale->exposureTimes.end(),
                                    [](float t) { return std::isfinite(t) && t > 0.0f; }) &&
                        std::isfinite(mergeScale->offset) && std::isfinite(mergeScale->scale))) {
        QV_LOG_WARNING("ghost removal: the merge's scale does not fit the frames; it is learnt from them");
        mergeScale = nullptr;
    }
    try {
        return stitch(bracket, merged, mask.data(), merged, mergeScale, taken, spentMask) != nullptr;
    } catch (const std::exception& e) {
        if (taken) taken->clear();
        // The photographer asked for ghost removal: without the memory for it the merge fails
        // and says so, rather than go on with its ghosts as if it had run.
        if (outOfMemory(e)) {
            QV_LOG_ERROR("ghost removal: %s (%s)", qv::kNotEnoughMemory, e.what());
            return false;
        }
        // A failure inside the stitch can leave some bands stitched; the image stays valid.
        QV_LOG_ERROR("ghost removal failed (%s); merged image kept", e.what());
        return true;
    }
}

}  // namespace

bool stitchGhostsInPlace(const std::vector<pfs::Frame*>& frames, pfs::Frame* merged, const std::vector<uint8_t>& mask,
                         const GhostMergeScale* mergeScale, std::vector<uint8_t>* taken) {
    return stitchInPlace(frames, merged, mask, mergeScale, taken, nullptr);
}

bool stitchGhostsInPlace(const std::vector<pfs::Frame*>& frames, pfs::Frame* merged, std::vector<uint8_t>&& mask,
                         const GhostMergeScale* mergeScale, std::vector<uint8_t>* taken) {
    std::vector<uint8_t> spent = std::move(mask);
    return stitchInPlace(frames, merged, spent, mergeScale, taken, &spent);
}

pfs::Frame* deghost(const std::vector<pfs::Frame*>& frames, const pfs::Frame* merged,
                    std::size_t referenceIndex, QVHDRProgress* progress) {
    return deghostInto(frames, merged, referenceIndex, progress, nullptr);
}

bool deghostInPlace(const std::vector<pfs::Frame*>& frames, pfs::Frame* merged, std::size_t referenceIndex,
                    QVHDRProgress* progress) {
    return deghostInto(frames, merged, referenceIndex, progress, merged) != nullptr;
}

namespace {

struct FreeBuffer {
    void operator()(float* p) const { std::free(p); }
};
using ARGB = std::unique_ptr<float[], FreeBuffer>;

// |F - guided(F)| for R, G, B of an ARGB buffer, in place: the frame's fine detail.
bool detailMagnitude(float* argb, std::size_t width, std::size_t height, float radius) {
    ARGB smooth(static_cast<float*>(std::malloc(width * height * 4 * sizeof(float))));
    if (!smooth) return false;
    guided_filter_argb_fast(argb, smooth.get(), width, height, radius, 0.2f);
    const std::size_t n = width * height;
    qv::dispatch_apply((n + 65535) / 65536, [&](std::size_t k) {
        for (std::size_t i = k * 65536; i < std::min(n, (k + 1) * 65536); ++i)
            for (int c = 1; c < 4; ++c) argb[4 * i + c] = std::fabs(argb[4 * i + c] - smooth[4 * i + c]);
    });
    return true;
}

float quantize(float x) { return std::floor(x * 255.0f) / 255.0f; }

}  // namespace

bool processDeghosting(std::vector<pfs::Frame*>& frames) {
    const std::size_t n = frames.size();
    if (n < 2) return true;
    for (const pfs::Frame* f : frames) {
        if (!hasPlanes(f) || !sameSize(f, frames[0])) {
            QV_LOG_WARNING("frame-wise ghost removal: frames missing or of different sizes");
            return false;
        }
    }
    const std::size_t ref = std::min(n - 1, static_cast<std::size_t>(std::max<long>(0, static_cast<long>(n / 2) - 1)));
    const int w = frames[0]->getWidth(), h = frames[0]->getHeight();
    const std::size_t count = static_cast<std::size_t>(w) * h;
    const float radius = static_cast<float>(w / 30);
    std::vector<float> mask(count, 0.0f);
    const ConstRGBPlanes refPlanes = PfsGetRGB(static_cast<const pfs::Frame*>(frames[ref]));

    for (std::size_t i = 0; i < n; ++i) {
        ARGB fi(GetARGBDataFromPfsFrame(frames[i], 0.0f));
        ARGB fr(GetARGBDataFromPfsFrame(frames[ref], 0.0f));
        if (!fi || !fr) return false;
        autoExposureAdjust(fi.get(), fr.get(), w, h);
        if (!detailMagnitude(fi.get(), w, h, radius) || !detailMagnitude(fr.get(), w, h, radius))
            return false;
        for (std::size_t p = 0; p < count; ++p) {
            const float brightness =
                (refPlanes.r[p] + refPlanes.g[p] + refPlanes.b[p]) / 3.0f * 255.0f;
            if (!(brightness < 245.0f)) continue;
            float a = 0.0f, b = 0.0f;
            for (int c = 1; c < 4; ++c) {
                a += std::clamp(fi[4 * p + c], 0.0f, 1.0f);
                b += std::clamp(fr[4 * p + c], 0.0f, 1.0f);
            }
            const float d = std::clamp(std::fabs(a - b) * 5.0f, 0.0f, 1.0f);
            const float v = (d - 0.5f) * 2.0f + 0.5f;
            if (v > 0.0f) mask[p] = 1.0f;
        }
    }

    // Spread the marks: blur, then repeatedly keep the marks, blur and quantize.
    std::vector<float> spread(count);
    VLFX_FastBlurPlanarF(spread.data(), mask.data(), w, h, 10);
    for (float& x : spread) x = quantize(x);
    for (int k = 0; k < 25; ++k) {
        for (std::size_t p = 0; p < count; ++p)
            spread[p] = quantize(std::max(std::clamp(mask[p], 0.0f, 1.0f), spread[p]));
        VLFX_FastBlurPlanarF(spread.data(), spread.data(), w, h, 10);
        for (float& x : spread) x = quantize(x);
    }

    for (std::size_t i = 0; i < n; ++i) {
        if (i == ref) continue;
        ARGB fi(GetARGBDataFromPfsFrame(frames[i], 0.0f));
        ARGB fr(GetARGBDataFromPfsFrame(frames[ref], 0.0f));
        if (!fi || !fr) return false;
        autoExposureAdjust(fi.get(), fr.get(), w, h);
        const RGBPlanes out = PfsGetRGB(frames[i]);
        float* planes[3] = {out.r, out.g, out.b};
        qv::dispatch_apply((count + 65535) / 65536, [&](std::size_t k) {
            for (std::size_t p = k * 65536; p < std::min(count, (k + 1) * 65536); ++p)
                for (int c = 0; c < 3; ++c)
                    planes[c][p] = (fr[4 * p + 1 + c] - planes[c][p]) * spread[p] + planes[c][p];
        });
    }
    return true;
}

float lumFromFramePtr(PFSFrameRGBConst frame, std::size_t index) {
    return qv::kern::luma(frame.r[index], frame.g[index], frame.b[index]);
}

float lumDiff(PFSFrameRGBConst first, PFSFrameRGBConst second, std::size_t index) {
    return lumFromFramePtr(first, index) - lumFromFramePtr(second, index);
}

pfs::Frame* PFSCopyFrame(const pfs::Frame* frame) {
    if (!hasPlanes(frame)) return nullptr;
    pfs::Frame* copy = PfsCreateFrame(frame->getWidth(), frame->getHeight());
    if (!copy) return nullptr;
    const ConstRGBPlanes src = PfsGetRGB(frame);
    const RGBPlanes dst = PfsGetRGB(copy);
    const std::size_t n = PfsPixelCount(frame);
    std::copy(src.r, src.r + n, dst.r);
    std::copy(src.g, src.g + n, dst.g);
    std::copy(src.b, src.b + n, dst.b);
    return copy;
}

void PFSFrameRGB2Lab(pfs::Frame* frame) {
    if (!hasPlanes(frame)) return;
    const RGBPlanes p = PfsGetRGB(frame);
    const cv::Size size(frame->getWidth(), frame->getHeight());
    cv::Mat bgr = cvMatFromPfsFrame(frame), lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    // L, a, b into X, Y, Z: split writes into the frame's own planes.
    cv::Mat planes[3] = {cv::Mat(size, CV_32F, p.r), cv::Mat(size, CV_32F, p.g),
                         cv::Mat(size, CV_32F, p.b)};
    cv::split(lab, planes);
}

void PFSFrameLab2RGB(pfs::Frame* frame) {
    if (!hasPlanes(frame)) return;
    const RGBPlanes p = PfsGetRGB(frame);
    const cv::Size size(frame->getWidth(), frame->getHeight());
    cv::Mat lab, bgr;
    cv::merge(std::vector<cv::Mat>{cv::Mat(size, CV_32F, p.r), cv::Mat(size, CV_32F, p.g),
                                   cv::Mat(size, CV_32F, p.b)},
              lab);
    cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
    // B, G, R into Z, Y, X.
    cv::Mat planes[3] = {cv::Mat(size, CV_32F, p.b), cv::Mat(size, CV_32F, p.g),
                         cv::Mat(size, CV_32F, p.r)};
    cv::split(bgr, planes);
}

cv::Mat getSegmentedMask(const cv::Mat& mask) {
    cv::Mat out;
    if (mask.empty()) return out;
    cv::erode(mask, out, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    return out;
}
