#pragma once
// A merged image as the command-line export writes it: tone-mapped by a new layer's default
// adjustments and converted to 8-bit sRGB, here as OpenCV's BGR. The benchmarks and the tests
// that judge a merge by its picture look at this.

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "document/QVDefaultLayerRender.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"

namespace bench {

// The bitmap the export writes (8-bit sRGB, R G B with an optional alpha first or last) as BGR;
// empty for another depth.
inline cv::Mat bitmapToBGR(const qv::Bitmap& bmp) {
    if (bmp.bitsPerComponent != 8) return {};
    const int comps = static_cast<int>(bmp.components());
    const bool alphaFirst = qv::alphaIsFirst(bmp.alphaInfo()) && comps == 4;
    cv::Mat out(static_cast<int>(bmp.height), static_cast<int>(bmp.width), CV_8UC3);
    for (int r = 0; r < out.rows; ++r) {
        const std::uint8_t* s = bmp.bytes() + std::size_t(r) * bmp.bytesPerRow + (alphaFirst ? 1 : 0);
        for (int c = 0; c < out.cols; ++c, s += comps) out.at<cv::Vec3b>(r, c) = {s[2], s[1], s[0]};
    }
    return out;
}

// `merged` rendered and converted as the export does it; empty, with the reason in `error`, when
// that fails.
inline cv::Mat exportedPicture(const QVImage::Ref& merged, std::string* error) {
    if (!merged || !QVRenderDefaultLayer(merged, error)) return {};
    merged->setColorSpaceType(qv::kColorSpaceSRGB);
    merged->setExportDepth(8);
    const auto bitmap = merged->newCGImageForExport();
    if (!bitmap) {
        if (error) *error = "no export bitmap";
        return {};
    }
    return bitmapToBGR(*bitmap);
}

}  // namespace bench
