#pragma once
// The merge options, passed by value. Only the four flags and `response` change a merge;
// `fusion` and `weight` are carried for the document and its archives.

#include <cstdint>

struct QVHDRProcessorSettings {
    bool align = false;
    bool alignAutoCrop = false;
    bool ghostReduction = false;
    bool chromaticAberrationCorrection = false;
    int32_t fusion = 0;
    int32_t weight = 1;
    // Response curve of the Debevec merge: 0 linear, 1 gamma, 2 log10, 3 sRGB.
    int32_t response = 1;
};

static_assert(sizeof(QVHDRProcessorSettings) == 16, "the settings record is 16 bytes");
