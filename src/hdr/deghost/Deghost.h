#pragma once
// Ghost removal on the merged image. Where something moved between the exposures, the merge
// puts its positions together into a ghost; there the picture is taken from one exposure instead,
// the brightest that shows the whole moving object itself (not through darker frames that see it
// elsewhere), brought to the merge's own scale and tone and feathered in. Under the motion mask,
// whatever the merge shows as one exposure does (nothing moved there) stays; every pixel the
// mask leaves keeps the merge's value exactly; a bracket where nothing moved keeps its merge.
// Every choice between frames is made once per pixel for R, G and B together, and every gain is
// the same for all three, so the stitch shows no colour that the frames do not. Where that
// exposure nears clipping, a darker frame fills in only where it sees the same thing (not another
// position of the object), and the mask covers the inside of an object whose places overlap, so
// one object shows, whole, from one frame.
//
// Motion is found per pair of neighbouring exposures: once the pair's tones are matched, a static
// pixel has nearly the same value in both, a moved one does not. Frames are pfstools frames with
// R, G, B in X, Y, Z, values in [0, 1], all of one size, in exposure order (brightest last).

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "hdr/core/Frame.h"

class QVHDRProgress;
class ResponseCurve;

// How the merge put each frame on its own scale: a frame's value v of any channel stands for
// min(1, (response(v) / exposureTimes[j] - offset) * scale) there. The stitch uses it to bring an
// area's data over exactly as the merge would have, in tone and hue. Without it the mapping is
// learnt from the still pixels, which holds only as far as the camera's curve is the response.
struct GhostMergeScale {
    const ResponseCurve* response = nullptr;
    std::vector<float> exposureTimes;  // one per frame, in the frames' order
    float offset = 0.0f;
    float scale = 1.0f;
};

// Read-only R, G, B planes of one frame.
using PFSFrameRGBConst = ConstRGBPlanes;

// A new frame: the merge, with each area where motion was found taken from the brightest frame
// well exposed there (see above); a copy of `merged` when nothing moved. `referenceIndex` must
// name one of the frames; the exposure used is chosen per area.
// Changes neither input. Reports three steps to `progress` (may be null). Input that cannot
// be deghosted (fewer than two frames, sizes that differ, a missing frame) gives a copy of
// `merged` and a log line; nullptr only when `merged` itself is unusable or memory runs out.
pfs::Frame* deghost(const std::vector<pfs::Frame*>& frames, const pfs::Frame* merged,
                    std::size_t referenceIndex, QVHDRProgress* progress);
// The same written over `merged`, which saves a full-size frame; false only when `merged` is
// unusable (it is then left as it was) or memory runs out.
bool deghostInPlace(const std::vector<pfs::Frame*>& frames, pfs::Frame* merged, std::size_t referenceIndex,
                    QVHDRProgress* progress);

// deghostInPlace in two steps, for a merge that would rather fuse over one of its frames when
// nothing moved: the motion mask of the frames (empty when nothing is to be stitched: frames that
// cannot be deghosted, no motion, or a failure, each logged as deghostInPlace logs it; memory
// running out is thrown on as std::bad_alloc, for the merge to fail with it), then the stitch of
// the merged image, in place, from the frames. False only when memory runs out (logged; the
// merged image may then be stitched in part).
std::vector<uint8_t> ghostMaskForMerge(const std::vector<pfs::Frame*>& frames, std::size_t referenceIndex);
// `taken`, when given, receives how much of each pixel (0-255) the stitch took from the frames
// (empty when it took nothing).
bool stitchGhostsInPlace(const std::vector<pfs::Frame*>& frames, pfs::Frame* merged, const std::vector<uint8_t>& mask,
                         const GhostMergeScale* mergeScale = nullptr, std::vector<uint8_t>* taken = nullptr);
// The same with a mask the stitch may free as soon as it has read it: a full-size plane fewer at
// the stitch's peak.
bool stitchGhostsInPlace(const std::vector<pfs::Frame*>& frames, pfs::Frame* merged, std::vector<uint8_t>&& mask,
                         const GhostMergeScale* mergeScale = nullptr, std::vector<uint8_t>* taken = nullptr);
// The merge's alpha (the brightest frame's luminance, 0.299 R + 0.587 G + 0.114 B of its values,
// which the tone mapping reads as each pixel's ceiling) where a stitch took the picture from the
// frames (`taken`, as stitchGhostsInPlace gives it): what the brightest frame would have
// recorded of the stitched picture there, through `scale`, fed in with that share. So the alpha
// shows the same thing as the colours where the stitch chose another frame than the brightest; a
// pixel the stitch left keeps its alpha. False (alpha unchanged) when the sizes differ or the
// scale does not fit.
bool stitchedAlpha(const pfs::Frame* stitched, const std::vector<uint8_t>& taken, const GhostMergeScale& scale,
                   std::vector<float>& alpha);
// The merge's alpha with ghost removal, everywhere: where the brightest frame's luminance lies
// clearly above what that frame would have recorded of the merged picture (through `scale`), it
// saw something brighter there than the merge shows (its own place of a moving object, clipped
// over what the other frames show behind it, or what a stitch replaced), and the alpha follows
// the merged picture; elsewhere it stays bit for bit, so still parts keep their ceiling (where
// the brightest frame recorded less than the merge accounts for, near its clipping, the frames'
// steps and curve disagree a little on a still scene). False (alpha unchanged) when the sizes
// differ or the scale does not fit.
bool ghostFreeAlpha(const pfs::Frame* merged, const GhostMergeScale& scale, std::vector<float>& alpha);
// How much of each pixel (0-255) the stitch of `mask` takes from the frames: all of it well inside
// a marked area, fading to nothing at its edge, nothing outside it; all zero for a mask of another
// size than width x height.
std::vector<uint8_t> ghostShare(const std::vector<uint8_t>& mask, int width, int height);

// The ghost mask of a bracket (width x height values of the first frame, row order): 1 where the
// reference replaces the merged image, 0 where the merged image stays. Detected motion is
// cleaned: islands too small to be an object go, objects grow over their fringe. All zero for
// fewer than two frames or frames of different sizes.
std::vector<float> getGhostMask(const std::vector<const pfs::Frame*>& frames);
std::vector<float> getGhostMask(const std::vector<pfs::Frame*>& frames);

// The mask's rule for a still area enclosed by motion: every unmarked area of a 0/1 mask (width x
// height bytes, row order; 4-connected) that touches no edge of the picture and covers at most
// 5 % of it is marked, so that an object whose places overlap and look alike where they do comes
// whole from one frame. A mask of another size is left as it is.
void fillEnclosedStillAreas(std::vector<uint8_t>& mask, int width, int height);

// t times M = M + box blur of M with a k x k window (k made odd), then values above 1 become 1.
// M is a single-channel float matrix whose pixels are changed in place.
void smoothMat(cv::Mat matrix, int kernelSize, int iterations);

// A new frame: the merge where the mask is below 0.5, elsewhere the reference brought to the
// merge's scale and feathered in from the mask's edge; where the reference is clipped the merge
// stays. nullptr when the sizes do not match.
pfs::Frame* getStichedMat(const pfs::Frame* reference, const pfs::Frame* merged,
                          const std::vector<float>& mask);

// Frame-wise ghost removal before a merge: where the detail of a frame differs from that of the
// reference frame (index n / 2 - 1) after matching their exposures, the frame takes the
// exposure-matched reference. Changes the frames in place; the reference frame and a list of
// one frame stay as they are. False (nothing changed) for frames of different sizes or when
// memory runs out.
bool processDeghosting(std::vector<pfs::Frame*>& frames);

// 0.299 R + 0.587 G + 0.114 B of pixel `index`; lumDiff is first minus second.
float lumFromFramePtr(PFSFrameRGBConst frame, std::size_t index);
float lumDiff(PFSFrameRGBConst first, PFSFrameRGBConst second, std::size_t index);
// A new frame with copies of the three planes (nullptr for a frame without them).
pfs::Frame* PFSCopyFrame(const pfs::Frame* frame);
// In-place conversion between R, G, B and L, a, b (L from 0 to 100) in X, Y, Z.
void PFSFrameRGB2Lab(pfs::Frame* frame);
void PFSFrameLab2RGB(pfs::Frame* frame);
// A copy of a float mask eroded once with a 3 x 3 square.
cv::Mat getSegmentedMask(const cv::Mat& mask);
