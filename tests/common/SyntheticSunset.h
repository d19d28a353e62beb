#pragma once
// A bracket of the kind a clear evening sky makes, made here so that the sky measures hold on more
// than the shared sets: a sunset, blue above, warm and bright towards the horizon and around a low
// sun, over dark rough ground, as three JPEG frames (4:2:0) 2 EV apart through a camera curve with
// a soft shoulder, with a level of sensor noise and no exposure data. In the longest frame the
// blue of the upper sky lies near clipping and the sun clips. The tests write it small, the sky
// benchmark at 1080 x 720.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace sunset {

// The upper sky, where the longest frame's blue is near clipping, and the rough ground, scaled
// from x 500-1000, y 20-220 and x 100-1000, y 520-700 of 1080 x 720.
inline cv::Rect skyBox(int width, int height) {
    return {width * 500 / 1080, height * 20 / 720, width * 500 / 1080, height * 200 / 720};
}
inline cv::Rect groundBox(int width, int height) {
    return {width * 100 / 1080, height * 520 / 720, width * 900 / 1080, height * 180 / 720};
}

// Writes the three frames, darkest first, as <folder>/sunset1.jpg .. sunset3.jpg; their paths.
inline std::vector<std::string> writeBracket(const std::string& folder, int width, int height, unsigned seed = 7,
                                             int quality = 90) {
    const int horizon = height * 2 / 3;
    std::mt19937 rng(seed);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    std::vector<cv::Vec3f> radiance(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            cv::Vec3f v;
            if (y < horizon) {
                const float t = float(y) / horizon * float(y) / horizon;
                const cv::Vec3f top(0.10f, 0.16f, 0.38f), low(1.0f, 0.60f, 0.25f);
                const float dx = (x - 0.62f * width) / width, dy = (y - horizon + 0.06f * height) / width;
                const float d2 = dx * dx + dy * dy;
                const float glow = 1.6f * std::exp(-d2 / 0.004f) + 0.5f * std::exp(-d2 / 0.04f);
                v = (top * (1.0f - t) + low * t + glow * cv::Vec3f(1.0f, 0.85f, 0.6f)) * 0.55f;
            } else {
                const float g = 0.025f * std::exp(0.8f * unit(rng));
                v = cv::Vec3f(1.1f * g, 0.9f * g, 0.7f * g);
            }
            radiance[static_cast<std::size_t>(y) * width + x] = v;
        }
    // sRGB with a shoulder above 0.8.
    auto camera = [](float x) {
        const float s = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(std::max(x, 0.0f), 1.0f / 2.4f) - 0.055f;
        return std::min(1.0f, s > 0.8f ? 0.8f + 0.2f * std::tanh((s - 0.8f) / 0.2f) : s);
    };
    std::vector<std::string> paths;
    for (int k = 0; k < 3; ++k) {
        const float exposure = std::pow(4.0f, float(k - 1));
        cv::Mat bgr(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const float v = radiance[static_cast<std::size_t>(y) * width + x][2 - c] * exposure;
                    bgr.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(std::lround(camera(v) * 255.0f + 0.6f * unit(rng)));
                }
        paths.push_back(folder + "/sunset" + std::to_string(k + 1) + ".jpg");
        if (!cv::imwrite(paths.back(), bgr, {cv::IMWRITE_JPEG_QUALITY, quality})) return {};
    }
    return paths;
}

}  // namespace sunset
