#pragma once
// A bracket merged and rendered as the command line exports it: a new layer's default
// adjustments, converted to 8-bit sRGB, as OpenCV's BGR. For the tests that judge ghost removal
// by the picture a photographer sees, and the merge of brackets without exposure data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "../../bench/ExportedPicture.h"
#include "hdr/core/QVHDRProcessor.h"

namespace ghosttest {

// The merge of `paths` (one path: that picture alone, through the same tone mapping), rendered as
// the command line exports it; empty, with a test failure, when the merge or the render fails.
inline cv::Mat renderedMerge(const std::vector<std::string>& paths, bool ghosts) {
    QVHDRProcessorSettings settings = QVHDRProcessor::defaultQVHDRProcessorSettings();
    settings.ghostReduction = ghosts;
    std::string error;
    QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(paths, settings, nullptr, &error);
    EXPECT_TRUE(merged) << error;
    const cv::Mat out = bench::exportedPicture(merged, &error);
    if (merged && out.empty()) ADD_FAILURE() << error;
    return out;
}

}  // namespace ghosttest
