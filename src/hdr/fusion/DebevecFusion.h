#pragma once
// Debevec merge: every pixel's radiance is a weighted average over the frames of the frame's
// value linearised through the response curve and divided by its relative exposure time, the
// weights giving each pixel to the brightest frame not clipped there (DebevecPixelFusion).
// Frames hold R, G, B in X, Y, Z (see hdr/core/Frame.h).

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/core/QVHDRProgress.h"
#include "hdr/fusion/ResponseCurve.h"

struct FrameEnhanced {
    const pfs::Frame* frame = nullptr;
    float exposureTime = 1.0f;  // relative to the reference frame, which has 1
};

// How much of a pixel one frame may give, from its brightest channel: all of it while that
// channel is clearly below clipping, nothing once it is at or near clipping, a linear fade in
// between. The whole pixel fades with its brightest channel, so a channel that clips before the
// others never pulls the pixel's hue; a pixel with no data (every channel 0: outside an aligned
// frame, or black) gives nothing.
constexpr float kFusionFadeStart = 0.75f;
constexpr float kFusionClipLevel = 0.95f;
inline float fusionFrameWeight(float r, float g, float b) {
    if (!(r + g + b > 0.0f)) return 0.0f;
    const float m = std::max(r, std::max(g, b));
    if (m <= kFusionFadeStart) return 1.0f;
    if (m >= kFusionClipLevel) return 0.0f;
    return (kFusionClipLevel - m) / (kFusionClipLevel - kFusionFadeStart);
}

// The radiance of one pixel from its values in every frame, as computeFusionDebevec makes it:
// for callers that hold some frames in another form and fuse row by row.
//
// Each frame's value is linearised through the response curve and divided by its exposure time;
// the frames are taken from the longest exposure down, and each takes its fusionFrameWeight of
// what the longer ones left. So a pixel comes from the brightest frame that is not clipped there
// (the one with the least noise), handing over smoothly to the next darker frame as that one
// nears clipping. A pixel that every frame with data clips takes the shortest exposure with
// data; a pixel without data in any frame is 0.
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
    // `value(j, r, g, b)` gives the pixel's value in frame j; every value is read before the
    // result is written, so the result may go over one of the frames.
    template <class Value>
    void operator()(const Value& value, float& outR, float& outG, float& outB) const {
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
            const float share = left * fusionFrameWeight(r, g, b);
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
