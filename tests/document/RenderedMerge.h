#pragma once
// A bracket merged and rendered as the command line exports it: a new layer's default
// adjustments, converted to 8-bit sRGB, as OpenCV's BGR. For the tests that judge ghost removal
// by the picture a photographer sees.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "document/QVDefaultLayerRender.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"

namespace ghosttest {

// The merge of `paths` (one path: that picture alone, through the same tone mapping), rendered as
// the command line exports it; empty, with a test failure, when the merge or the render fails.
inline cv::Mat renderedMerge(const std::vector<std::string>& paths, bool ghosts) {
    QVHDRProcessorSettings settings = QVHDRProcessor::defaultQVHDRProcessorSettings();
    settings.ghostReduction = ghosts;
    std::string error;
    QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(paths, settings, nullptr, &error);
    EXPECT_TRUE(merged) << error;
    if (!merged || !QVRenderDefaultLayer(merged, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    merged->setColorSpaceType(qv::kColorSpaceSRGB);
    merged->setExportDepth(8);
    const auto bmp = merged->newCGImageForExport();
    if (!bmp || bmp->bitsPerComponent != 8) return {};
    const int comps = static_cast<int>(bmp->components());
    const bool alphaFirst = qv::alphaIsFirst(bmp->alphaInfo()) && comps == 4;
    cv::Mat out(static_cast<int>(bmp->height), static_cast<int>(bmp->width), CV_8UC3);
    for (int r = 0; r < out.rows; ++r) {
        const std::uint8_t* s = bmp->bytes() + std::size_t(r) * bmp->bytesPerRow + (alphaFirst ? 1 : 0);
        for (int c = 0; c < out.cols; ++c, s += comps) out.at<cv::Vec3b>(r, c) = {s[2], s[1], s[0]};
    }
    return out;
}

}  // namespace ghosttest
