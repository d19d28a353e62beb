#pragma once
// The merge pipeline: exposure ordering, parallel loading, alignment, Debevec fusion with
// normalisation to [0, 1], ghost removal, chromatic-aberration correction, and the hand-over of
// the merged buffer and of every bracket frame.

#include <cstddef>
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
// the fusion and the later stages run; otherwise after them. `paths` is sorted in place on
// success.
using BracketFrameSink =
    std::function<void(std::size_t index, const std::string& path, const pfs::Frame* frame, float ev)>;
bool runHDRMerge(std::vector<std::string>& paths, const QVHDRProcessorSettings& settings,
                 const QVHDRProgressCallback& progress, ARGBBuffer& result, std::vector<float>& evs,
                 const BracketFrameSink& sink, std::string* error, bool overlapSink = false);
