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
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"

namespace {

// The mask is found on copies no larger than this on their long side: ghosts are large, and the
// cost stays flat whatever the sensor.
constexpr int kMaskLongSide = 1200;
// Histogram bins of the rank comparison.
constexpr int kRankBins = 256;
// A value this far outside the range its partner allows counts as motion.
constexpr float kMotionThreshold = 0.15f;
// Bins of the reference-to-merged tone table.
constexpr int kToneBins = 1024;
// Fixed stripes for sums, so that the table does not depend on the thread count.
constexpr std::size_t kStripes = 64;

bool hasPlanes(const pfs::Frame* frame) {
    if (!frame || frame->getWidth() <= 0 || frame->getHeight() <= 0) return false;
    const ConstRGBPlanes p = PfsGetRGB(frame);
    return p.r && p.g && p.b;
}

bool sameSize(const pfs::Frame* a, const pfs::Frame* b) {
    return a->getWidth() == b->getWidth() && a->getHeight() == b->getHeight();
}

// A reduced pixel this bright in any channel may hold clipped white.
constexpr float kNearClipped = 0.9f;

// A frame at mask scale: its R, G, B planes, lightly smoothed against sensor and JPEG noise, and
// where clipped white may touch the pixel. Smoothing and reduction mix clipped pixels with their
// neighbours, which no tone curve maps between exposures, so those pixels are not compared.
struct ReducedFrame {
    std::array<cv::Mat, 3> planes;
    cv::Mat nearClipped;  // 8-bit, non-zero where unreliable
};

ReducedFrame reduceFrame(const pfs::Frame* frame, cv::Size small) {
    const ConstRGBPlanes p = PfsGetRGB(frame);
    const cv::Size full(frame->getWidth(), frame->getHeight());
    const float* sources[3] = {p.r, p.g, p.b};
    std::array<cv::Mat, 3> reduced;
    qv::dispatch_apply(3, [&](std::size_t c) {
        const cv::Mat plane(full, CV_32F, const_cast<float*>(sources[c]));
        if (small == full)
            reduced[c] = plane;
        else
            cv::resize(plane, reduced[c], small, 0, 0, cv::INTER_AREA);
    });
    ReducedFrame out;
    cv::Mat brightest;
    cv::max(reduced[0], reduced[1], brightest);
    cv::max(brightest, reduced[2], brightest);
    cv::Mat clipped = brightest >= kNearClipped;
    cv::dilate(clipped, out.nearClipped, cv::Mat::ones(3, 3, CV_8U));
    for (int c = 0; c < 3; ++c) cv::blur(reduced[c], out.planes[c], cv::Size(3, 3));
    return out;
}

int rankBin(float v) {
    const float t = v * static_cast<float>(kRankBins - 1);
    return t >= 0.0f ? (t < static_cast<float>(kRankBins - 1) ? static_cast<int>(t) : kRankBins - 1)
                     : 0;
}

// For every bin k of `from`: the range of values of `to` at the same ranks.
void rankRanges(const std::vector<float>& from, const std::vector<float>& to,
                std::vector<float>& low, std::vector<float>& high) {
    low.assign(kRankBins, 0.0f);
    high.assign(kRankBins, 1.0f);
    const float scale = 1.0f / static_cast<float>(kRankBins - 1);
    for (int k = 0; k < kRankBins; ++k) {
        const float start = k == 0 ? 0.0f : from[k - 1];
        const float end = from[k];
        const int jlo = static_cast<int>(std::upper_bound(to.begin(), to.end(), start) - to.begin());
        const int jhi = static_cast<int>(std::lower_bound(to.begin(), to.end(), end) - to.begin());
        low[k] = static_cast<float>(std::min(jlo, kRankBins - 1)) * scale;
        high[k] = static_cast<float>(std::min(jhi, kRankBins - 1) + 1) * scale;
    }
}

// Adds to `motion` (per pixel, max) how far a and b disagree beyond what their ranks allow.
void compareChannel(const cv::Mat& a, const cv::Mat& b, cv::Mat& motion) {
    const std::size_t n = a.total();
    const std::vector<float> ha =
        ComputeNormalizedCumulativeHistogram(a.ptr<float>(), n, 0.0f, 1.0f, kRankBins);
    const std::vector<float> hb =
        ComputeNormalizedCumulativeHistogram(b.ptr<float>(), n, 0.0f, 1.0f, kRankBins);
    if (ha.size() != static_cast<std::size_t>(kRankBins) || hb.size() != ha.size()) return;
    std::vector<float> aLowForB, aHighForB, bLowForA, bHighForA;
    rankRanges(hb, ha, aLowForB, aHighForB);
    rankRanges(ha, hb, bLowForA, bHighForA);
    qv::parallel_rows(static_cast<std::size_t>(a.rows), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float* pa = a.ptr<float>(static_cast<int>(y));
            const float* pb = b.ptr<float>(static_cast<int>(y));
            float* m = motion.ptr<float>(static_cast<int>(y));
            for (int x = 0; x < a.cols; ++x) {
                const float va = pa[x], vb = pb[x];
                const int kb = rankBin(vb), ka = rankBin(va);
                const float da = std::max({aLowForB[kb] - va, va - aHighForB[kb], 0.0f});
                const float db = std::max({bLowForA[ka] - vb, vb - bHighForA[ka], 0.0f});
                m[x] = std::max(m[x], std::min(da, db));
            }
        }
    });
}

cv::Size maskSize(cv::Size full) {
    const int longSide = std::max(full.width, full.height);
    if (longSide <= kMaskLongSide) return full;
    const double s = static_cast<double>(kMaskLongSide) / longSide;
    return {std::max(1, static_cast<int>(std::lround(full.width * s))),
            std::max(1, static_cast<int>(std::lround(full.height * s)))};
}

int oddWindow(int radius) { return 2 * std::max(1, radius) + 1; }

// Motion map to soft mask: drop specks and thin seams of residual misalignment, grow over the
// ghost's fringe, then feather the edge.
cv::Mat cleanMask(const cv::Mat& detected) {
    const int longSide = std::max(detected.cols, detected.rows);
    const int speck = std::max(2, longSide / 150);
    const int grow = std::max(4, longSide / 50);
    const int feather = std::max(2, grow / 2);
    cv::Mat m;
    cv::blur(detected, m, cv::Size(oddWindow(speck), oddWindow(speck)));
    cv::threshold(m, m, 0.5, 1.0, cv::THRESH_BINARY);
    cv::blur(m, m, cv::Size(oddWindow(grow), oddWindow(grow)));
    cv::threshold(m, m, 1e-6, 1.0, cv::THRESH_BINARY);
    cv::blur(m, m, cv::Size(oddWindow(feather), oddWindow(feather)));
    // Box sums can leave rounding crumbs; the untouched area must be exactly 0.
    cv::threshold(m, m, 1e-4, 0.0, cv::THRESH_TOZERO);
    cv::min(m, 1.0, m);
    return m;
}

// Rows of a mask at full resolution: from a full buffer, or upsampled (bilinear, centres
// aligned) from the reduced mask on demand, so the full mask never has to exist.
class MaskRows {
public:
    MaskRows(const float* full, cv::Size size) : full_(full), size_(size) {}
    MaskRows(cv::Mat small, cv::Size size) : small_(std::move(small)), size_(size) {
        if (small_.size() == size_) return;
        axis(size_.width, small_.cols, x0_, x1_, tx_);
        axis(size_.height, small_.rows, y0_, y1_, ty_);
    }

    // The mask values of row y; `buffer` holds them when they have to be computed.
    const float* row(int y, std::vector<float>& buffer) const {
        if (full_) return full_ + static_cast<std::size_t>(y) * size_.width;
        if (small_.size() == size_) return small_.ptr<float>(y);
        buffer.resize(static_cast<std::size_t>(size_.width));
        const float* a = small_.ptr<float>(y0_[y]);
        const float* b = small_.ptr<float>(y1_[y]);
        const float t = ty_[y];
        for (int x = 0; x < size_.width; ++x) {
            const float top = a[x0_[x]] + (a[x1_[x]] - a[x0_[x]]) * tx_[x];
            const float bottom = b[x0_[x]] + (b[x1_[x]] - b[x0_[x]]) * tx_[x];
            buffer[x] = top + (bottom - top) * t;
        }
        return buffer.data();
    }

    cv::Size size() const { return size_; }

private:
    static void axis(int full, int small, std::vector<int>& i0, std::vector<int>& i1,
                     std::vector<float>& t) {
        i0.resize(full);
        i1.resize(full);
        t.resize(full);
        const double scale = static_cast<double>(small) / full;
        for (int i = 0; i < full; ++i) {
            const double p = std::max(0.0, (i + 0.5) * scale - 0.5);
            const int a = std::min(static_cast<int>(p), small - 1);
            i0[i] = a;
            i1[i] = std::min(a + 1, small - 1);
            t[i] = a + 1 < small ? static_cast<float>(p - a) : 0.0f;
        }
    }

    const float* full_ = nullptr;
    cv::Mat small_;
    cv::Size size_;
    std::vector<int> x0_, x1_, y0_, y1_;
    std::vector<float> tx_, ty_;
};

// The ghost mask at mask scale (empty when there is nothing to compare).
cv::Mat ghostMaskSmall(const std::vector<const pfs::Frame*>& frames) {
    if (frames.size() < 2 || !hasPlanes(frames[0])) return {};
    for (const pfs::Frame* f : frames) {
        if (!hasPlanes(f) || !sameSize(f, frames[0])) {
            QV_LOG_WARNING("ghost removal: frames missing or of different sizes; no mask");
            return {};
        }
    }
    const cv::Size full(frames[0]->getWidth(), frames[0]->getHeight());
    const cv::Size small = maskSize(full);
    cv::Mat motion(small, CV_32F, cv::Scalar(0));
    ReducedFrame previous = reduceFrame(frames[0], small);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        ReducedFrame current = reduceFrame(frames[i], small);
        cv::Mat pair(small, CV_32F, cv::Scalar(0));
        for (int c = 0; c < 3; ++c) compareChannel(previous.planes[c], current.planes[c], pair);
        pair.setTo(0.0f, previous.nearClipped | current.nearClipped);
        cv::max(motion, pair, motion);
        previous = std::move(current);
    }
    cv::Mat detected;
    cv::threshold(motion, detected, kMotionThreshold, 1.0, cv::THRESH_BINARY);
    return cleanMask(detected);
}

// Per channel, the mean merged value for each reference value, from the pixels where nothing
// moved (from all pixels when everything moved).
std::array<std::vector<float>, 3> toneTables(const ConstRGBPlanes& reference,
                                             const ConstRGBPlanes& merged, const MaskRows& mask) {
    const cv::Size size = mask.size();
    const float* refPlanes[3] = {reference.r, reference.g, reference.b};
    const float* hdrPlanes[3] = {merged.r, merged.g, merged.b};
    struct Sums {
        std::array<std::array<double, kToneBins>, 3> sum;
        std::array<std::array<uint64_t, kToneBins>, 3> count;
    };
    std::array<std::vector<float>, 3> tables;
    for (bool useAll : {false, true}) {
        std::vector<Sums> stripes(kStripes);
        const std::size_t rows = static_cast<std::size_t>(size.height);
        const std::size_t per = (rows + kStripes - 1) / kStripes;
        qv::dispatch_apply(kStripes, [&](std::size_t s) {
            Sums& acc = stripes[s];
            for (auto& a : acc.sum) a.fill(0.0);
            for (auto& a : acc.count) a.fill(0);
            std::vector<float> buffer;
            for (std::size_t y = s * per; y < std::min(rows, (s + 1) * per); ++y) {
                const float* m = mask.row(static_cast<int>(y), buffer);
                const std::size_t base = y * static_cast<std::size_t>(size.width);
                for (int x = 0; x < size.width; ++x) {
                    if (!useAll && m[x] != 0.0f) continue;
                    for (int c = 0; c < 3; ++c) {
                        const float v = refPlanes[c][base + x], h = hdrPlanes[c][base + x];
                        if (!std::isfinite(v) || !std::isfinite(h)) continue;
                        const int b = std::clamp(static_cast<int>(v * kToneBins), 0, kToneBins - 1);
                        acc.sum[c][b] += h;
                        ++acc.count[c][b];
                    }
                }
            }
        });
        bool anyFilled = false;
        for (int c = 0; c < 3; ++c) {
            std::vector<float>& table = tables[c];
            table.assign(kToneBins, 0.0f);
            std::vector<bool> filled(kToneBins, false);
            for (int b = 0; b < kToneBins; ++b) {
                double sum = 0.0;
                uint64_t n = 0;
                for (const Sums& acc : stripes) {
                    sum += acc.sum[c][b];
                    n += acc.count[c][b];
                }
                if (n) {
                    table[b] = static_cast<float>(sum / static_cast<double>(n));
                    filled[b] = true;
                }
            }
            // Empty bins between filled ones are interpolated; before the first and after the
            // last they repeat the nearest filled bin.
            int last = -1;
            for (int b = 0; b < kToneBins; ++b) {
                if (!filled[b]) continue;
                if (last < 0) {
                    for (int k = 0; k < b; ++k) table[k] = table[b];
                } else {
                    for (int k = last + 1; k < b; ++k)
                        table[k] = table[last] + (table[b] - table[last]) *
                                                     static_cast<float>(k - last) /
                                                     static_cast<float>(b - last);
                }
                last = b;
            }
            if (last < 0) {
                table.clear();
                continue;
            }
            anyFilled = true;
            for (int k = last + 1; k < kToneBins; ++k) table[k] = table[last];
        }
        if (anyFilled) break;
    }
    return tables;
}

float lookUp(const std::vector<float>& table, float v) {
    float pos = v * kToneBins - 0.5f;
    if (!(pos > 0.0f)) return table.front();
    if (pos >= kToneBins - 1) return table.back();
    const int i = static_cast<int>(pos);
    const float t = pos - static_cast<float>(i);
    return table[i] + (table[i + 1] - table[i]) * t;
}

}  // namespace

std::vector<float> getGhostMask(const std::vector<const pfs::Frame*>& frames) {
    if (frames.empty() || !hasPlanes(frames[0])) return {};
    const cv::Size full(frames[0]->getWidth(), frames[0]->getHeight());
    std::vector<float> mask(static_cast<std::size_t>(full.area()), 0.0f);
    try {
        const cv::Mat small = ghostMaskSmall(frames);
        if (small.empty()) return mask;
        const MaskRows rows(small, full);
        qv::parallel_rows(static_cast<std::size_t>(full.height), [&](std::size_t y0, std::size_t y1) {
            std::vector<float> buffer;
            for (std::size_t y = y0; y < y1; ++y) {
                const float* m = rows.row(static_cast<int>(y), buffer);
                std::copy(m, m + full.width, mask.data() + y * full.width);
            }
        });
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

// Every pixel is read before it is written, so `out` may be `merged` itself.
pfs::Frame* stitch(const pfs::Frame* reference, const pfs::Frame* merged, const MaskRows& mask,
                   pfs::Frame* out = nullptr) {
    const cv::Size size = mask.size();
    if (!out) out = PfsCreateFrame(size.width, size.height);
    if (!out) return nullptr;
    const ConstRGBPlanes ref = PfsGetRGB(reference);
    const ConstRGBPlanes hdr = PfsGetRGB(merged);
    const RGBPlanes dst = PfsGetRGB(out);
    const float* refPlanes[3] = {ref.r, ref.g, ref.b};
    const float* hdrPlanes[3] = {hdr.r, hdr.g, hdr.b};
    float* dstPlanes[3] = {dst.r, dst.g, dst.b};
    const std::array<std::vector<float>, 3> tables = toneTables(ref, hdr, mask);
    qv::parallel_rows(static_cast<std::size_t>(size.height), [&](std::size_t y0, std::size_t y1) {
        std::vector<float> buffer;
        for (std::size_t y = y0; y < y1; ++y) {
            const float* m = mask.row(static_cast<int>(y), buffer);
            const std::size_t base = y * static_cast<std::size_t>(size.width);
            for (int c = 0; c < 3; ++c) {
                const float* r = refPlanes[c] + base;
                const float* h = hdrPlanes[c] + base;
                float* o = dstPlanes[c] + base;
                const std::vector<float>& table = tables[c];
                for (int x = 0; x < size.width; ++x) {
                    if (m[x] == 0.0f || table.empty())
                        o[x] = h[x];
                    else
                        o[x] = (lookUp(table, r[x]) - h[x]) * m[x] + h[x];
                }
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
    return stitch(reference, merged,
                  MaskRows(mask.data(), cv::Size(merged->getWidth(), merged->getHeight())));
}

namespace {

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
    bool usable = frames.size() >= 2 && referenceIndex < frames.size();
    for (const pfs::Frame* f : frames) usable = usable && hasPlanes(f) && sameSize(f, merged);
    if (!usable) {
        QV_LOG_WARNING("ghost removal needs two or more frames of the merged image's size and a "
                       "reference among them; merged image kept");
        step();
        step();
        return out ? out : PFSCopyFrame(merged);
    }
    pfs::Frame* result = nullptr;
    try {
        const cv::Mat small =
            ghostMaskSmall(std::vector<const pfs::Frame*>(frames.begin(), frames.end()));
        step();
        const cv::Size full(merged->getWidth(), merged->getHeight());
        if (small.empty() || cv::countNonZero(small) == 0) {
            // Nothing moved: the merge is the result.
            result = out ? out : PFSCopyFrame(merged);
        } else {
            result = stitch(frames[referenceIndex], merged, MaskRows(small, full), out);
        }
    } catch (const std::exception& e) {
        // A failure inside the stitch can leave some rows stitched; the image stays valid.
        QV_LOG_ERROR("ghost removal failed (%s); merged image kept", e.what());
        if (result != out) PfsFrameClean(result);
        result = out ? out : PFSCopyFrame(merged);
    }
    step();
    return result;
}

}  // namespace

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
