#pragma once
// Robertson et al. (2002) merge: a pixel's radiance is the exposure-weighted least-squares
// estimate over the frames, I(v) w t / (w t^2) summed. The automatic form also calibrates each
// channel's response table from the frames, alternating radiance estimates and table updates
// until the table stops changing. Shares the tables and plane lists of the Debevec merge.
//
// Everything here is reentrant; the only state that outlives a call is the response curve that
// the automatic form calibrates in place.

#include <cstdint>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/fusion/DebevecFusion.h"
#include "hdr/fusion/ResponseCurve.h"

// A new frame of the first frame's size (R, G, B radiance in X, Y, Z), owned by the caller;
// nullptr (logged) when the list is empty, a frame is missing or differs in size, or memory
// runs out. The saturated-frame list is not used.
pfs::Frame* computeFusionRobertson02(const ResponseCurve& response, const WeightFunction& weight,
                                     const std::vector<FrameEnhanced>& frames, const std::vector<int>& saturated);
// As above, after calibrating the three tables of `response` in place from the frames.
pfs::Frame* computeFusionRobertson02Auto(ResponseCurve& response, const WeightFunction& weight,
                                         const std::vector<FrameEnhanced>& frames, const std::vector<int>& saturated);

// Fills `out` (width x height) from one plane per frame of the channel. Returns the number of
// pixels no frame could estimate (weights all zero), or -1 (logged, `out` untouched) when there
// is no plane, the lists differ in length or the size is not positive.
int64_t applyResponseRobertson02(const ResponseCurve& response, const WeightFunction& weight,
                                 ResponseChannel channel, const std::vector<const float*>& inputData, float* out,
                                 int width, int height, float minTrusted, float maxTrusted,
                                 const std::vector<float>& exposureTimes);
// Calibrates the channel's table (at most 35 rounds) and leaves the last radiance estimate in
// `out`. Returns the number of rounds run, or -1 on the input errors above.
int computeResponseRobertson02Auto(ResponseCurve& response, const WeightFunction& weight, ResponseChannel channel,
                                   const std::vector<const float*>& inputData, float* out, int width, int height,
                                   float minTrusted, float maxTrusted, const std::vector<float>& exposureTimes);

// Divides the 4096-entry table by its middle non-zero entry. A table without a non-zero entry
// has no middle and is left as it is (returns false).
bool normalizeI(float* I);
