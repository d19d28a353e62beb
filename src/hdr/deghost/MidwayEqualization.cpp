#include "hdr/deghost/MidwayEqualization.h"

#include <algorithm>
#include <cmath>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/HDRUtils.h"

std::vector<uint64_t> ComputeContrastChangeFunction(const std::vector<float>& h1,
                                                    const std::vector<float>& h2) {
    // An empty h2 meets every bin at index 0, so the function halves the index.
    std::vector<uint64_t> f(h1.size(), 0);
    const bool sorted = std::is_sorted(h2.begin(), h2.end());
    for (std::size_t i = 0; i < h1.size(); ++i) {
        std::size_t j;
        if (sorted) {
            // A cumulative histogram rises, so the first bin that reaches h1[i] is a binary search.
            j = static_cast<std::size_t>(std::lower_bound(h2.begin(), h2.end(), h1[i]) - h2.begin());
        } else {
            j = 0;
            while (j < h2.size() && h1[i] > h2[j]) ++j;
        }
        f[i] = static_cast<uint64_t>(static_cast<double>(static_cast<float>(i + j)) * 0.5);
    }
    return f;
}

namespace {

void remap(const float* in, float* out, std::size_t count, float min, float max, std::size_t bins,
           const std::vector<uint64_t>& f) {
    const float scale = static_cast<float>(bins - 1) / (max - min);
    const float last = static_cast<float>(bins - 1);
    const float span = max - min;
    const std::size_t chunk = 1 << 16;
    qv::dispatch_apply((count + chunk - 1) / chunk, [&](std::size_t c) {
        const std::size_t end = std::min(count, (c + 1) * chunk);
        for (std::size_t k = c * chunk; k < end; ++k) {
            float t = (in[k] - min) * scale;
            t = t > last ? last : std::max(0.0f, t);  // NaN falls to bin 0
            const std::size_t index = static_cast<std::size_t>(t);
            float y = static_cast<float>(f[index]) / static_cast<float>(bins) * span + min;
            out[k] = std::clamp(y, min, max);
        }
    });
}

}  // namespace

int ComputeMidwayEqualization(const float* a, const float* b, std::size_t na, std::size_t nb,
                              float min, float max, std::size_t bins, float* outA, float* outB) {
    if (bins == 0) {
        QV_LOG_ERROR("Histogram size must be at least equal to 1");
        return 1;
    }
    if (!(max > min) || !std::isfinite(max - min)) {
        QV_LOG_ERROR("midway equalization: empty value range");
        return 1;
    }
    const int b32 = static_cast<int>(std::min<std::size_t>(bins, 1u << 24));
    const std::vector<float> ha = ComputeNormalizedCumulativeHistogram(a, na, min, max, b32);
    const std::vector<float> hb = ComputeNormalizedCumulativeHistogram(b, nb, min, max, b32);
    const std::vector<uint64_t> fa = ComputeContrastChangeFunction(ha, hb);
    const std::vector<uint64_t> fb = ComputeContrastChangeFunction(hb, ha);
    remap(a, outA, na, min, max, static_cast<std::size_t>(b32), fa);
    remap(b, outB, nb, min, max, static_cast<std::size_t>(b32), fb);
    return 0;
}

int Launch(const std::vector<float>& a, const std::vector<float>& b, const ImageSize& sizeA,
           const ImageSize& sizeB, std::size_t bins, bool verbose, std::vector<float>& outA,
           std::vector<float>& outB) {
    if (sizeA.channels != sizeB.channels) {
        QV_LOG_ERROR("Different number of channel for the two images");
        return 1;
    }
    if (sizeA.channels * sizeA.valuesPerChannel > a.size() ||
        sizeB.channels * sizeB.valuesPerChannel > b.size()) {
        QV_LOG_ERROR("midway equalization: a buffer is smaller than its size");
        return 1;
    }
    if (verbose) QV_LOG_INFO("Apply Midway equalization...");
    outA.assign(a.size(), 0.0f);
    outB.assign(b.size(), 0.0f);
    for (uint64_t c = 0; c < sizeA.channels; ++c) {
        const std::size_t oa = c * sizeA.valuesPerChannel, ob = c * sizeB.valuesPerChannel;
        if (ComputeMidwayEqualization(a.data() + oa, b.data() + ob, sizeA.valuesPerChannel,
                                      sizeB.valuesPerChannel, 0.0f, 1.0f, bins, outA.data() + oa,
                                      outB.data() + ob) != 0)
            return 1;
    }
    if (verbose) QV_LOG_INFO("done.");
    return 0;
}

std::vector<float> cvFrameToFloat(const cv::Mat& image) {
    if (image.empty() || image.type() != CV_32FC3) return {};
    const std::size_t n = image.total();
    std::vector<float> planar(3 * n);
    const int cols = image.cols;
    qv::parallel_rows(static_cast<std::size_t>(image.rows), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float* row = image.ptr<float>(static_cast<int>(y));
            for (int x = 0; x < cols; ++x) {
                const std::size_t i = y * cols + x;
                for (int c = 0; c < 3; ++c) planar[(2 - c) * n + i] = row[3 * x + c];
            }
        }
    });
    return planar;
}

cv::Mat floatToCvFrame(const std::vector<float>& planar, const ImageSize& size) {
    const std::size_t n = static_cast<std::size_t>(size.width * size.height);
    if (n == 0 || planar.size() < 3 * n || size.width > INT32_MAX || size.height > INT32_MAX)
        return {};
    cv::Mat image(static_cast<int>(size.height), static_cast<int>(size.width), CV_32FC3);
    const int cols = image.cols;
    qv::parallel_rows(static_cast<std::size_t>(image.rows), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            float* row = image.ptr<float>(static_cast<int>(y));
            for (int x = 0; x < cols; ++x) {
                const std::size_t i = y * cols + x;
                for (int c = 0; c < 3; ++c) row[3 * x + c] = planar[(2 - c) * n + i];
            }
        }
    });
    return image;
}
