#pragma once
// Our picture of a bracket as the command line exports it: the merge, a new layer's adjustments,
// sRGB at 8 bits; as OpenCV's BGR, for the benchmarks that measure pictures beside a peer's.

#include <chrono>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "document/QVDefaultLayerRender.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"

namespace bench {

// The bitmap the export writes (8-bit sRGB, R G B with an optional alpha first or last) as BGR.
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

struct OurPicture {
    cv::Mat bgr;          // empty when it could not be made
    double seconds = -1;  // files to 8-bit picture
    std::string error;
};

// Our merge of `paths` with `settings` (one path: that picture alone), rendered by the default
// layer and converted as the command-line export converts it.
inline OurPicture ourPicture(const std::vector<std::string>& paths, const QVHDRProcessorSettings& settings) {
    OurPicture res;
    const auto t0 = std::chrono::steady_clock::now();
    QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(paths, settings, nullptr, &res.error);
    if (!merged || !QVRenderDefaultLayer(merged, &res.error)) return res;
    merged->setColorSpaceType(qv::kColorSpaceSRGB);
    merged->setExportDepth(8);
    auto bitmap = merged->newCGImageForExport();
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!bitmap) {
        res.error = "no export bitmap";
        return res;
    }
    res.bgr = bitmapToBGR(*bitmap);
    return res;
}

}  // namespace bench
