#pragma once
// Debevec merge: every pixel's radiance is a weighted average over the frames of the frame's
// value linearised through the response curve and divided by its relative exposure time, the
// weights giving each pixel to the brightest frame not clipped there (DebevecPixelFusion).
// Frames hold R, G, B in X, Y, Z (see hdr/core/Frame.h).

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <pfs/pfs.h>

#include "foundation/Parallel.h"
#include "hdr/core/QVHDRProgress.h"
#include "hdr/fusion/ResponseCurve.h"

struct FrameEnhanced {
    const pfs::Frame* frame = nullptr;
    float exposureTime = 1.0f;  // relative to the reference frame, which has 1
};

// How much of a pixel one frame may give, from its brightest channel: all of it while that
// channel is clearly below clipping, nothing once it is at or near clipping, a linear fade in
// between. The whole pixel fades with its brightest channel, so a channel that clips before the
// others never pulls the pixel's hue.
constexpr float kFusionFadeStart = 0.75f;
constexpr float kFusionClipLevel = 0.95f;
inline float fusionShareOfLevel(float level) {
    if (level <= kFusionFadeStart) return 1.0f;
    if (level >= kFusionClipLevel) return 0.0f;
    return (kFusionClipLevel - level) / (kFusionClipLevel - kFusionFadeStart);
}

// The fusion fades a frame's pixel by the brightest channel around it rather than its own
// (FusionClipLevels), held between the pixel's own brightest channel and kFusionLevelMargin above
// it. A JPEG frame's values wander by a level or two of 255 from one 8 x 8 block to the next, and
// no two frames of a bracket linearise to quite the same radiance; with the share read from each
// pixel alone, a sky whose brightest channel sits in the fade took each block, and each pixel,
// from another mix of frames, and the frames' invisible blocks and noise became visible steps in
// the merge. Within the margin the share follows the neighbourhood, not the noise; never below
// the pixel's own channel, so a frame that clips a pixel still gives it nothing; never far above
// it, so beside a highlight (an edge, a specular speck) the darker frames, noisier and often of
// another colour rendering, take no more of the picture than the pixel's own values ask for.
constexpr float kFusionLevelMargin = 0.02f;

// The share of a pixel whose brightest channel in the frame is `own`; `around()` gives the level
// around it, asked for only where it can change the share. A pixel with no data (every channel
// 0: outside an aligned frame, or black) gives nothing.
template <class Around>
inline float fusionShare(float r, float g, float b, const Around& around) {
    if (!(r + g + b > 0.0f)) return 0.0f;
    const float own = std::max(r, std::max(g, b));
    if (own + kFusionLevelMargin <= kFusionFadeStart) return 1.0f;
    if (own >= kFusionClipLevel) return 0.0f;
    return fusionShareOfLevel(std::min(std::max(static_cast<float>(around()), own), own + kFusionLevelMargin));
}
// The share of a pixel taken alone, as if nothing around it were brighter.
inline float fusionFrameWeight(float r, float g, float b) {
    return fusionShare(r, g, b, [] { return 0.0f; });
}

// Each frame's level around every pixel: the brightest channel of the frame's pixels nearby,
// smooth across the picture. The brightest channel of every other pixel of every other row is
// kept per cell of kCell x kCell pixels (to 16 bits), each cell then takes the highest
// of itself and its eight neighbours, and a pixel's level is the bilinear blend of the four cells
// around it. Built once per merge from the frames; any number of threads may read it.
class FusionClipLevels {
public:
    static constexpr std::size_t kCell = 4;
    static constexpr std::size_t kSampleStep = 4;  // in both directions
    static constexpr int kLevelOne = 65535;        // a stored level of 1

    // `brightest(j, y, out)` writes the brightest channel of the pixels x = 0, kSampleStep,
    // 2 kSampleStep ... of row y of frame j into `out` (samplesPerRow() floats); it is asked for
    // the rows y = 0, kSampleStep ..., each once, from several threads at once. Throws
    // std::bad_alloc when memory runs out.
    template <class Brightest>
    FusionClipLevels(std::size_t frames, std::size_t width, std::size_t height, const Brightest& brightest);

    std::size_t samplesPerRow() const { return (width_ + kSampleStep - 1) / kSampleStep; }

    // The levels of one row, for reading pixel by pixel.
    class Row {
    public:
        float at(std::size_t frame, std::size_t x) const;

    private:
        friend class FusionClipLevels;
        Row(const FusionClipLevels& levels, std::size_t y);
        const FusionClipLevels& levels_;
        std::size_t first_, second_;
        float t_;
    };
    Row row(std::size_t y) const { return Row(*this, y); }
    float at(std::size_t frame, std::size_t x, std::size_t y) const { return row(y).at(frame, x); }

private:
    // Where a pixel coordinate falls between the centres of the cells: the first of the two
    // cells around it and the weight of the second, held at the picture's edges.
    struct Span {
        std::size_t first, second;
        float t;
    };
    static Span span(std::size_t i, std::size_t cells);
    static std::uint16_t quantised(float level);
    void dilate();
    std::size_t width_, height_, cellsX_, cellsY_;
    std::vector<std::vector<std::uint16_t>> cells_;  // per frame, cellsY_ rows of cellsX_
    std::vector<Span> spansX_;
};

inline float FusionClipLevels::Row::at(std::size_t frame, std::size_t x) const {
    const std::uint16_t* c = levels_.cells_[frame].data();
    const Span& h = levels_.spansX_[x];
    const auto blend = [](float a, float b, float t) { return a + (b - a) * t; };
    const float left = blend(c[first_ + h.first], c[second_ + h.first], t_);
    const float right = blend(c[first_ + h.second], c[second_ + h.second], t_);
    return blend(left, right, h.t) * (1.0f / static_cast<float>(kLevelOne));
}

// The brightest channel of the samples that FusionClipLevels takes from one row of R, G, B planes
// whose pixels start at `first`, into `out`.
void brightestSamples(const float* r, const float* g, const float* b, std::size_t first, std::size_t width,
                      float* out);

// The radiance of one pixel from its values in every frame, as computeFusionDebevec makes it:
// for callers that hold some frames in another form and fuse row by row.
//
// Each frame's value is linearised through the response curve and divided by its exposure time;
// the frames are taken from the longest exposure down, and each takes its fusionShare of what
// the longer ones left. So a pixel comes from the brightest frame that is not clipped there (the
// one with the least noise), handing over smoothly to the next darker frame as that one nears
// clipping. A pixel that every frame with data clips takes the shortest exposure with data; a
// pixel without data in any frame is 0.
class DebevecPixelFusion {
public:
    DebevecPixelFusion(const ResponseCurve& response, const WeightFunction& weight, std::vector<float> exposureTimes)
        : Ir_(response.table(RESPONSE_CHANNEL_R)),
          Ig_(response.table(RESPONSE_CHANNEL_G)),
          Ib_(response.table(RESPONSE_CHANNEL_B)),
          times_(std::move(exposureTimes)) {
        (void)weight;
        for (float t : times_) invTimes_.push_back(1.0f / t);
        order_.resize(times_.size());
        for (std::size_t j = 0; j < order_.size(); ++j) order_[j] = j;
        // Longest first; equal times keep the later frame (the brighter by exposure order) first.
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return times_[a] > times_[b] || (times_[a] == times_[b] && a > b);
        });
    }
    // `value(j, r, g, b)` gives the pixel's value in frame j, `level(j)` the frame's level
    // around it (FusionClipLevels); every value is read before the result is written, so the
    // result may go over one of the frames.
    template <class Value, class Level>
    void operator()(const Value& value, const Level& level, float& outR, float& outG, float& outB) const {
        float sR = 0, sG = 0, sB = 0, d = 0, left = 1.0f;
        // The shortest exposure with data, for a pixel that every such frame clips.
        float lastR = 0, lastG = 0, lastB = 0, lastInv = 0;
        bool any = false;
        for (const std::size_t j : order_) {
            float r, g, b;
            value(j, r, g, b);
            if (!(r + g + b > 0.0f)) continue;
            any = true;
            lastR = r, lastG = g, lastB = b, lastInv = invTimes_[j];
            if (left <= 0.0f) continue;
            const float share = left * fusionShare(r, g, b, [&] { return level(j); });
            if (share <= 0.0f) continue;
            const float k = invTimes_[j] * share;
            sR += Ir_[responseIndex(r)] * k;
            sG += Ig_[responseIndex(g)] * k;
            sB += Ib_[responseIndex(b)] * k;
            d += share;
            left -= share;
        }
        if (d > 0.0f) {
            outR = sR / d;
            outG = sG / d;
            outB = sB / d;
        } else if (any) {
            outR = Ir_[responseIndex(lastR)] * lastInv;
            outG = Ig_[responseIndex(lastG)] * lastInv;
            outB = Ib_[responseIndex(lastB)] * lastInv;
        } else {
            outR = outG = outB = 0.0f;
        }
    }

private:
    const float *Ir_, *Ig_, *Ib_;
    std::vector<float> times_, invTimes_;
    std::vector<std::size_t> order_;
};

template <class Brightest>
FusionClipLevels::FusionClipLevels(std::size_t frames, std::size_t width, std::size_t height,
                                   const Brightest& brightest)
    : width_(width),
      height_(height),
      cellsX_((width + kCell - 1) / kCell),
      cellsY_((height + kCell - 1) / kCell),
      cells_(frames, std::vector<std::uint16_t>(cellsX_ * cellsY_, 0)) {
    for (std::size_t x = 0; x < width_; ++x) spansX_.push_back(span(x, cellsX_));
    // Each band of kCell rows fills its own row of cells.
    qv::parallel_rows(cellsY_, [&](std::size_t c0, std::size_t c1) {
        std::vector<float> m(samplesPerRow()), top(cellsX_);
        for (std::size_t j = 0; j < cells_.size(); ++j)
            for (std::size_t cy = c0; cy < c1; ++cy) {
                std::fill(top.begin(), top.end(), 0.0f);
                for (std::size_t y = cy * kCell; y < std::min(height_, (cy + 1) * kCell); y += kSampleStep) {
                    brightest(j, y, m.data());
                    for (std::size_t i = 0; i < m.size(); ++i)
                        top[i * kSampleStep / kCell] = std::max(top[i * kSampleStep / kCell], m[i]);
                }
                std::uint16_t* cell = cells_[j].data() + cy * cellsX_;
                for (std::size_t cx = 0; cx < cellsX_; ++cx) cell[cx] = quantised(top[cx]);
            }
    });
    dilate();
}

// A new frame of the first frame's size, owned by the caller; nullptr (logged) when the list is
// empty, the frames differ in size, `saturated` has as many entries as there are frames, or
// memory runs out. Reports 30 and then up to ten steps within the current task of `progress`
// (which may be null). With `into` (a frame of the same size, which may be one of the inputs:
// every pixel is read from all frames before it is written) the result is written there and
// `into` is returned, so a caller that no longer needs that frame saves a full-size buffer.
pfs::Frame* computeFusionDebevec(const ResponseCurve& response, const WeightFunction& weight,
                                 const std::vector<FrameEnhanced>& frames, const std::vector<int>& saturated,
                                 QVHDRProgress* progress, pfs::Frame* into = nullptr);

// The lists must already hold one slot per frame; false when they do not.
bool fillDataLists(const std::vector<FrameEnhanced>& frames, std::vector<const float*>& red,
                   std::vector<const float*>& green, std::vector<const float*>& blue);
bool fillDataLists(const std::vector<pfs::Frame*>& frames, std::vector<const float*>& red,
                   std::vector<const float*>& green, std::vector<const float*>& blue);

std::vector<float> getAvgLum(const std::vector<pfs::Frame*>& frames);
// means[index] / means[j] for every j; an empty list when index is outside.
std::vector<float> getLumCoeff(const std::vector<float>& means, std::size_t index);
// A new malloc'd copy of `size` bytes (nullptr when memory runs out).
void* getBufferCopy(const void* data, std::size_t size);
