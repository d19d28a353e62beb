#pragma once
// Debevec merge: every pixel's radiance is the mean-weighted average over the frames of the
// frame's value linearised through the response curve and divided by its relative exposure
// time. Frames hold R, G, B in X, Y, Z (see hdr/core/Frame.h).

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

// The radiance of one pixel from its values in every frame, as computeFusionDebevec makes it:
// for callers that hold some frames in another form and fuse row by row.
class DebevecPixelFusion {
public:
    DebevecPixelFusion(const ResponseCurve& response, const WeightFunction& weight, std::vector<float> exposureTimes)
        : Ir_(response.table(RESPONSE_CHANNEL_R)),
          Ig_(response.table(RESPONSE_CHANNEL_G)),
          Ib_(response.table(RESPONSE_CHANNEL_B)),
          minT_(weight.minTrustedValue()),
          maxT_(weight.maxTrustedValue()),
          times_(std::move(exposureTimes)) {
        for (float t : times_) invTimes_.push_back(1.0f / t);
    }
    // `value(j, r, g, b)` gives the pixel's value in frame j; every value is read before the
    // result is written, so the result may go over one of the frames.
    template <class Value>
    void operator()(const Value& value, float& outR, float& outG, float& outB) const {
        float sR = 0, sG = 0, sB = 0, dR = 0, dG = 0, dB = 0;
        float tSat = FLT_MAX, tDark = FLT_MIN;
        float white[3] = {0, 0, 0}, black[3] = {1, 1, 1};
        for (std::size_t j = 0; j < times_.size(); ++j) {
            float r, g, b;
            value(j, r, g, b);
            const float t = times_[j];
            if (t < tSat && (r > maxT_ || g > maxT_ || b > maxT_)) {
                tSat = t;
                white[0] = r, white[1] = g, white[2] = b;
            }
            if (t > tDark && (r < minT_ || g < minT_ || b < minT_)) {
                tDark = t;
                black[0] = r, black[1] = g, black[2] = b;
            }
            const float wgt = (r + g + b) * 0.33333334f;
            const float k = invTimes_[j] * wgt;
            sR += Ir_[responseIndex(r)] * k;
            sG += Ig_[responseIndex(g)] * k;
            sB += Ib_[responseIndex(b)] * k;
            dR += wgt;
            dG += wgt;
            dB += wgt;
        }
        if (dR == 0.0f || dG == 0.0f || dB == 0.0f) {
            if (tDark > FLT_MIN) {
                sR = Ir_[responseIndex(black[0])] / tDark;
                sG = Ig_[responseIndex(black[1])] / tDark;
                sB = Ib_[responseIndex(black[2])] / tDark;
                dR = dG = dB = 1.0f;
            }
            if (tSat < FLT_MAX) {
                sR = Ir_[responseIndex(white[0])] / tSat;
                sG = Ig_[responseIndex(white[1])] / tSat;
                sB = Ib_[responseIndex(white[2])] / tSat;
                dR = dG = dB = 1.0f;
            }
        }
        outR = dR != 0.0f ? sR / dR : 0.0f;
        outG = dG != 0.0f ? sG / dG : 0.0f;
        outB = dB != 0.0f ? sB / dB : 0.0f;
    }

private:
    const float *Ir_, *Ig_, *Ib_;
    float minT_, maxT_;
    std::vector<float> times_, invTimes_;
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
