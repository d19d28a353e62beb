#pragma once
// Debevec merge: every pixel's radiance is the mean-weighted average over the frames of the
// frame's value linearised through the response curve and divided by its relative exposure
// time. Frames hold R, G, B in X, Y, Z (see hdr/core/Frame.h).

#include <cstddef>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/core/QVHDRProgress.h"
#include "hdr/fusion/ResponseCurve.h"

struct FrameEnhanced {
    const pfs::Frame* frame = nullptr;
    float exposureTime = 1.0f;  // relative to the reference frame, which has 1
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
