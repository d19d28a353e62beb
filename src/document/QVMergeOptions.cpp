/*
 * Turns stored merge choices into engine settings, starting from the engine's defaults, and builds
 * the fixed choices used for hidden processing.
 */
#include "document/QVMergeOptions.h"

#include "hdr/core/QVHDRProcessor.h"

QVHDRProcessorSettings QVMergeOptions::processorSettings() const {
    QVHDRProcessorSettings s = QVHDRProcessor::defaultQVHDRProcessorSettings();
    s.align = align;
    s.alignAutoCrop = alignAutoCrop;
    s.ghostReduction = ghostReduction;
    s.chromaticAberrationCorrection = chromaticAberrationCorrection;
    // Range checks come before the narrowing cast: a stored weight of 4 is skipped and the default
    // stays, while 3 is copied.
    if (weight >= 0 && weight <= 3) s.weight = static_cast<std::int32_t>(weight);
    if (fusion >= 0 && fusion <= 2) s.fusion = static_cast<std::int32_t>(fusion);
    if (response >= 0 && response <= 3) s.response = static_cast<std::int32_t>(response);
    return s;
}

QVMergeOptions QVMergeOptions::hiddenProcessing(bool align, bool ghostReduction, bool chromaticAberrationCorrection) {
    QVMergeOptions o;
    o.align = align;
    o.ghostReduction = ghostReduction;
    o.chromaticAberrationCorrection = chromaticAberrationCorrection;
    // These values lie inside the ranges processorSettings accepts, so none falls back to a
    // default.
    o.weight = 1;
    o.fusion = 0;
    o.response = 1;
    return o;
}
