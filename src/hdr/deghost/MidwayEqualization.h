#pragma once
// Midway histogram equalization: two images are brought towards one common tonal distribution,
// each value moving half way to where the other image's histogram would put it. Buffers are
// planar (channel after channel, each width x height values in row order), values in [min, max].

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// Width, height, channels, values per channel, values in all.
struct ImageSize {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t channels = 0;
    uint64_t valuesPerChannel = 0;
    uint64_t values = 0;
};

// Equalizes a and b channel by channel on [0, 1] with `bins` histogram bins; outA and outB are
// resized to their inputs and filled. 0 on success, 1 when the channel counts differ, a buffer is
// shorter than its size says, or bins is 0 (with a log line).
int Launch(const std::vector<float>& a, const std::vector<float>& b, const ImageSize& sizeA,
           const ImageSize& sizeB, std::size_t bins, bool verbose, std::vector<float>& outA,
           std::vector<float>& outB);

// One channel: na values of a and nb of b into outA and outB. Values outside [min, max] count as
// the nearest end of the range. 0 on success, 1 when bins is 0 or the range is empty.
int ComputeMidwayEqualization(const float* a, const float* b, std::size_t na, std::size_t nb,
                              float min, float max, std::size_t bins, float* outA, float* outB);

// The contrast-change functions of one pair of channels: fa takes values of a, fb values of b,
// both towards their common midway distribution on [min, max] in `bins` bins.
struct MidwayTables {
    std::vector<uint64_t> fa;
    std::vector<uint64_t> fb;
    float min = 0.0f;
    float max = 1.0f;
    std::size_t bins = 0;

    // Where value v of a (or, with fb, of b) lands: its bin's function value over bins, clamped
    // to [min, max]. Values outside the range count as the nearest end, NaN as min.
    float map(const std::vector<uint64_t>& f, float v) const {
        const float scale = static_cast<float>(bins - 1) / (max - min);
        const float last = static_cast<float>(bins - 1);
        float t = (v - min) * scale;
        t = t > last ? last : (t > 0.0f ? t : 0.0f);
        const float y = static_cast<float>(f[static_cast<std::size_t>(t)]) / static_cast<float>(bins) *
                            (max - min) + min;
        return y < min ? min : (y > max ? max : y);
    }
    float mapA(float v) const { return map(fa, v); }
    float mapB(float v) const { return map(fb, v); }
};

// The tables of na values of a and nb of b; false (with a log line) when bins is 0 or the range
// is empty.
bool ComputeMidwayTables(const float* a, const float* b, std::size_t na, std::size_t nb, float min,
                         float max, std::size_t bins, MidwayTables& tables);

// For each bin i of the cumulative histogram h1: the integer part of (i + j) / 2, where j is the
// first bin of h2 that reaches h1[i] (h2's length when none does).
std::vector<uint64_t> ComputeContrastChangeFunction(const std::vector<float>& h1,
                                                    const std::vector<float>& h2);

// A CV_32FC3 matrix as a planar buffer, channel 2 first; floatToCvFrame is its inverse.
std::vector<float> cvFrameToFloat(const cv::Mat& image);
cv::Mat floatToCvFrame(const std::vector<float>& planar, const ImageSize& size);
