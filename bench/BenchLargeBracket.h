#pragma once
// The 24 MP bracket the merge benchmarks share: the Flowers set enlarged to 6000 x 4000 and
// written as JPEG files (quality 95) with EXIF biases -2, 0 and +2.

#include <cstdio>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace bench {

inline bool writeJpegWithBias(const std::string& path, const cv::Mat& bgr, float bias) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return false;
    OIIO::ImageSpec spec(rgb.cols, rgb.rows, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("Exif:ExposureBiasValue", bias);
    spec.attribute("Compression", "jpeg:95");
    if (!out->open(path, spec)) return false;
    const bool ok = out->write_image(OIIO::TypeDesc::UINT8, rgb.data);
    return out->close() && ok;
}

// Writes the three frames, darkest first, to `files`; false (with a message) when the shared set
// is missing or a file cannot be written.
inline bool writeLargeFlowersBracket(const std::vector<std::string>& files) {
    const std::string set = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/Flowers";
    const float biases[3] = {-2.0f, 0.0f, 2.0f};
    for (int i = 0; i < 3 && i < static_cast<int>(files.size()); ++i) {
        cv::Mat src = cv::imread(set + std::to_string(i + 1) + ".jpg", cv::IMREAD_COLOR);
        if (src.empty()) {
            std::fprintf(stderr, "shared bracket set not found\n");
            return false;
        }
        cv::Mat big;
        cv::resize(src, big, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        if (!writeJpegWithBias(files[i], big, biases[i])) {
            std::fprintf(stderr, "cannot write %s\n", files[i].c_str());
            return false;
        }
    }
    return true;
}

}  // namespace bench
