#include "hdr/deghost/Deghost.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <cstdlib>
#include <memory>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/HDRUtils.h"
#include "hdr/core/QVHDRProgress.h"
#include "hdr/deghost/MidwayEqualization.h"
#include "hdr/fusion/DebevecFusion.h"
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
    // Neighbouring exposures are compared, all but the brightest pair, whose brighter frame
    // clips too much of a real scene for the tones to tie them; two frames have only their one
    // pair.
    const std::size_t lastPair = frames.size() == 2 ? 1 : frames.size() - 2;
    for (std::size_t i = 1; i <= lastPair; ++i) markMotion(frames[i - 1], frames[i], mask.data());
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
// An area takes its data from the brightest frame usable (data, no channel clipped) over at least
// this share of it; its clipped pixels take the next darker frames, as the merge's own weights do.
constexpr double kDonorUsableShare = 0.5;
// A frame's value this high is taken as near clipping; a darker frame that shows less than this
// share of what that value stands for sees something else.
constexpr float kClipBound = 0.9f;
constexpr float kOtherThing = 0.35f;

// The mask's share of each pixel: rising from its edge inwards, nothing outside it.
std::vector<uint8_t> featherShare(const uint8_t* mask, int width, int height) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<uint8_t> share(n);
    const cv::Mat m(height, width, CV_8U, const_cast<uint8_t*>(mask));
    cv::Mat wide = m * 255, blurred;
    cv::blur(wide, blurred, cv::Size(kFeatherBox, kFeatherBox));
    cv::blur(blurred, wide, cv::Size(kFeatherBox, kFeatherBox));
    for (std::size_t i = 0; i < n; ++i)
        share[i] = mask[i] ? static_cast<uint8_t>(std::clamp(2 * int(wide.data[i]) - 255, 0, 255)) : 0;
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
        long previous = -1;
        for (std::size_t k = 0; k < bins; ++k) {
            const std::size_t outside = static_cast<std::size_t>(c) * bins + k, inside = 3 * bins + outside;
            const std::size_t at = counts[0][outside] ? outside : inside;
            if (!counts[0][at]) continue;
            t[k] = static_cast<float>(sums[0][at] / counts[0][at]);
            if (previous < 0) {
                std::fill(t.begin(), t.begin() + static_cast<long>(k), t[k]);
            } else {
                for (std::size_t j = static_cast<std::size_t>(previous) + 1; j < k; ++j)
                    t[j] = t[previous] + (t[k] - t[previous]) * float(j - previous) / float(k - previous);
            }
            previous = static_cast<long>(k);
        }
        if (previous < 0) return {};
        std::fill(t.begin() + previous + 1, t.end(), t[previous]);
    }
    return tables;
}

// The merged image with its marked areas taken from the frames (exposure order, brightest last),
// written into `out` (which may be `merged`): a pixel the mask leaves keeps the merge's value
// bit for bit; in each connected marked area the data come from the brightest frame well exposed
// there, each pixel handing over to the next darker frames as that one nears clipping (as the
// merge's own weights do), brought to the merge's scale by toneTables and feathered in from the
// mask's edge. Where every such frame clips, the merge stays.
pfs::Frame* stitch(const std::vector<const pfs::Frame*>& frames, const pfs::Frame* merged, const uint8_t* mask,
                   pfs::Frame* out = nullptr, const GhostMergeScale* mergeScale = nullptr) {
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

    const std::vector<uint8_t> share = featherShare(mask, width, height);

    // The marked areas, on the reduced mask.
    const int bw = (width + kRegionBlock - 1) / kRegionBlock, bh = (height + kRegionBlock - 1) / kRegionBlock;
    cv::Mat blocks = cv::Mat::zeros(bh, bw, CV_8U), labels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (share[static_cast<std::size_t>(y) * width + x]) blocks.at<uint8_t>(y / kRegionBlock, x / kRegionBlock) = 255;
    const int regions = cv::connectedComponents(blocks, labels, 8, CV_32S);
    auto regionOf = [&](std::size_t i) {
        return labels.at<int>(static_cast<int>(i / width) / kRegionBlock, static_cast<int>(i % width) / kRegionBlock);
    };

    // Each area's frame: the brightest that is usable over most of it.
    std::vector<ToneTables> tones(count);
    for (std::size_t j = 0; j < count; ++j)
        tones[j] = mergeScale ? toneTables(*mergeScale, j) : toneTables(frames[j], merged, mask);
    // A value on the merged image's scale back to the merge's radiance, before its normalisation
    // took the offset off: brightness compares as ratios there.
    // What frame j's value v of channel c stands for before the normalisation (which cuts off
    // everything below its offset): brightness compares as ratios there.
    auto radiance = [&](std::size_t j, int c, float v) {
        if (!mergeScale) return tones[j][c][responseIndex(v)];
        return mergeScale->response->table(static_cast<ResponseChannel>(c))[responseIndex(v)] / mergeScale->exposureTimes[j];
    };
    std::vector<std::size_t> total(regions, 0), clipped(static_cast<std::size_t>(regions) * count, 0);
    std::vector<std::array<const float*, 3>> planes(count);
    for (std::size_t j = 0; j < count; ++j) planes[j] = planesOf(frames[j]);
    for (std::size_t i = 0; i < n; ++i) {
        if (!share[i]) continue;
        const int r = regionOf(i);
        ++total[r];
        for (std::size_t j = 0; j < count; ++j)
            if (!usableValue(planes[j][0][i], planes[j][1][i], planes[j][2][i])) ++clipped[r * count + j];
    }
    std::vector<long> donor(regions, -1);
    for (int r = 1; r < regions; ++r) {
        for (std::size_t j = count; j-- > 0;) {
            if (tones[j][0].empty()) continue;
            donor[r] = static_cast<long>(j);  // the darkest usable one when none qualifies
            if (static_cast<double>(total[r] - clipped[r * count + j]) >= kDonorUsableShare * static_cast<double>(total[r])) break;
        }
    }

    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * width; i < y1 * width; ++i) {
            if (!share[i]) continue;
            const long top = donor[regionOf(i)];
            // Where the area's frame nears clipping in a channel (where the darker frames share the
            // pixel), the scene there is at least about as bright as that frame says, up to its
            // values just below clipping; a darker frame that shows far less there sees another
            // position of the moving object (the dark characters or body around a second number
            // plate), and the channel keeps the area's frame's own value instead.
            float bound[3] = {0, 0, 0}, own[3] = {0, 0, 0};
            if (top >= 0 && !tones[top][0].empty())
                for (int c = 0; c < 3; ++c) {
                    const float v = planes[top][c][i];
                    if (v < kFusionFadeStart) continue;
                    own[c] = tones[top][c][responseIndex(std::min(v, kClipBound))];
                    bound[c] = radiance(static_cast<std::size_t>(top), c, std::min(v, kClipBound));
                }
            float s[3] = {0, 0, 0}, d = 0.0f, left = 1.0f;
            for (long j = top; j >= 0 && left > 0.0f; --j) {
                if (tones[j][0].empty()) continue;
                const float v[3] = {planes[j][0][i], planes[j][1][i], planes[j][2][i]};
                const float part = left * fusionFrameWeight(v[0], v[1], v[2]);
                if (part <= 0.0f) continue;
                for (int c = 0; c < 3; ++c) {
                    const float value = tones[j][c][responseIndex(v[c])];
                    const bool otherThing = j != top && radiance(static_cast<std::size_t>(j), c, v[c]) < kOtherThing * bound[c];
                    s[c] += part * (otherThing ? own[c] : value);
                }
                d += part;
                left -= part;
            }
            if (d <= 0.0f) continue;
            const float a = static_cast<float>(share[i]) / 255.0f;
            for (int c = 0; c < 3; ++c) {
                const float h = hdr[c][i];
                dstPlanes[c][i] = h + (s[c] / d - h) * a;
            }
        }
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
        // A failure inside the stitch can leave some channels stitched; the image stays valid.
        QV_LOG_ERROR("ghost removal failed (%s); merged image kept", e.what());
        if (result != out) PfsFrameClean(result);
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

bool stitchGhostsInPlace(const std::vector<pfs::Frame*>& frames, pfs::Frame* merged, const std::vector<uint8_t>& mask,
                         const GhostMergeScale* mergeScale) {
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
        return stitch(bracket, merged, mask.data(), merged, mergeScale) != nullptr;
    } catch (const std::exception& e) {
        // A failure inside the stitch can leave some channels stitched; the image stays valid.
        QV_LOG_ERROR("ghost removal failed (%s); merged image kept", e.what());
        return true;
    }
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
    return 0.299f * frame.r[index] + 0.587f * frame.g[index] + 0.114f * frame.b[index];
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
