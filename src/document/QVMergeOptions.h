#pragma once
// The merge options a document keeps for its bracket, and the engine settings made from them.

#include <cstdint>

#include "hdr/core/QVHDRProcessorSettings.h"

struct QVMergeOptions {
    bool align = false;
    bool alignAutoCrop = false;
    bool ghostReduction = false;
    bool chromaticAberrationCorrection = false;
    std::int64_t weight = 0;
    std::int64_t fusion = 0;
    std::int64_t response = 0;

    // The flags as they are; weight 0..3, fusion 0..2 and response 0..3 taken over, any other
    // value leaves the engine's default in that field.
    QVHDRProcessorSettings processorSettings() const;

    // What a host's hidden processing merges with: the merge dialog's own settings (weight 1,
    // fusion 0, response 1) and the host's three flags.
    static QVMergeOptions hiddenProcessing(bool align, bool ghostReduction, bool chromaticAberrationCorrection);
};
