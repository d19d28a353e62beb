#pragma once
// The merge pipeline: exposure ordering, parallel loading, alignment, Debevec fusion with
// normalisation to [0, 1], ghost removal, chromatic-aberration correction, and the hand-over of
// the merged buffer and of every bracket frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/core/ARGBBuffer.h"
#include "hdr/core/QVHDRProcessorSettings.h"
#include "hdr/core/QVHDRProgress.h"

// Merges the `count` files of `paths`. On success returns true; `paths` then holds the same
// paths in exposure order (each old string freed, each new one malloc'd), `result` the merged
// image (values in [0, 1], alpha as below) and `frames[i]` the i-th bracket frame in exposure
// order (alpha 1); every pixel block belongs to the caller (free()).
// On failure returns false with a message for the user in `error` (if given); nothing is
// allocated for the caller and `paths` is left as it was. Failures: no or a single path, a
// file that cannot be read or decoded, files of different formats or sizes, a merged image too
// flat to normalise, a stage that runs out of memory.
bool make_hdr(char** paths, std::size_t count, ARGBBuffer* result, ARGBBuffer* frames,
              QVHDRProcessorSettings settings, const QVHDRProgressCallback& progress, std::string* error = nullptr);

// The pipeline behind make_hdr, for callers that consume the bracket frames directly.
// `sink(i, path, frame, ev)` is called once per frame, i in exposure order, possibly from several
// threads at once, with the frame's file and exposure value; the frame is freed afterwards. With
// `overlapSink` the frames are handed over as soon as they are final (after alignment), while
// the fusion and the later stages run; otherwise after the ghost removal. `paths` is sorted in
// place on success.
using BracketFrameSink =
    std::function<void(std::size_t index, const std::string& path, const pfs::Frame* frame, float ev)>;
// With `bytesSink` as well (and `overlapSink`, no alignment and no ghost removal), the brightest
// frame of an 8-bit JPEG or PNG bracket may be handed over through it instead, as its 8-bit
// R, G, B rows (width * 3 bytes apart) with each value clamped to [0, 1] and rounded from
// 255 times the frame's value: the frame is then fused row by row from its file's stored rows
// and never held as floats. With `everyFrameAsBytes` as well (and no chromatic-aberration
// correction), every frame of such a bracket is held and handed over that way, after the fusion.
// Every frame is handed over exactly once, through one of the two.
using BracketBytesSink = std::function<void(std::size_t index, const std::string& path, const std::uint8_t* rgb,
                                            std::size_t width, std::size_t height, float ev)>;
bool runHDRMerge(std::vector<std::string>& paths, const QVHDRProcessorSettings& settings,
                 const QVHDRProgressCallback& progress, ARGBBuffer& result, std::vector<float>& evs,
                 const BracketFrameSink& sink, std::string* error, bool overlapSink = false,
                 const BracketBytesSink& bytesSink = {}, bool everyFrameAsBytes = false);

// What a merge holds of one frame, known from its file's header before anything is decoded.
struct MergeFrameShape {
    std::uint64_t pixels = 0;
    // The merge can hold it as its file's stored 8-bit rows (StoredBracketFrame::takes).
    bool storedRows = false;
    bool raw = false;
};
// The bytes a merge of such frames and the tone mapping of its result that follows it hold at
// their peak, beyond what the process holds when it begins: a merge is refused up front when the
// process may not take them.
std::uint64_t mergeBytesNeeded(const std::vector<MergeFrameShape>& frames, const QVHDRProcessorSettings& settings);
// What a merge of `frames` files (one: a picture opened) says when memory ran out part-way, with
// what it needed (0 when not known) and what there is (qv::memoryRanOut).
std::string mergeRanOutOfMemory(std::size_t frames, std::uint64_t neededBytes);

// The 8-bit value a bracket frame's encoding gives a component: clamped to [0, 1], NaN to 0.
inline std::uint8_t bracketByte(float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}
