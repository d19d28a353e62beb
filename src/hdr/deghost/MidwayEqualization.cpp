/*
 * Pulls the tones of two images towards each other through their cumulative histograms. For each
 * channel a pair of tables is built from both inputs, one per direction, and then every value is
 * replaced by a table lookup. The channel-wise entry checks the buffer sizes and repeats this per
 * channel on [0, 1]; callers with raw pointers can run one channel or take the tables alone. The
 * two matrix converters at the end move between interleaved OpenCV pixels and the planar layout
 * that the equalization reads.
 */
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
    // Binary search needs an ordered h2; for any other input the linear scan below still finds the
    // first bin that reaches h1[i], at up to h2.size() steps per bin.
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
        // Half way between bin i and its partner j, rounded down: i = 100 with j = 141 gives 120.
        // If no bin of h2 reaches h1[i], j is h2.size(); with two histograms of n bins the result
        // is still at most n - 1.
        f[i] = static_cast<uint64_t>(static_cast<double>(static_cast<float>(i + j)) * 0.5);
    }
    return f;
}

namespace {

// f is one of the two functions in `tables` and must have tables.bins entries. Each chunk writes
// only its own range and reads in[k] before writing out[k], so `out` may be `in` itself. With
// 100000 values there are two chunks, the second ending at 100000; a count of 0 gives none.
void remap(const float* in, float* out, std::size_t count, const MidwayTables& tables,
           const std::vector<uint64_t>& f) {
    const std::size_t chunk = 1 << 16;
    qv::dispatch_apply((count + chunk - 1) / chunk, [&](std::size_t c) {
        const std::size_t end = std::min(count, (c + 1) * chunk);
        for (std::size_t k = c * chunk; k < end; ++k) out[k] = tables.map(f, in[k]);
    });
}

}  // namespace

bool ComputeMidwayTables(const float* a, const float* b, std::size_t na, std::size_t nb, float min,
                         float max, std::size_t bins, MidwayTables& tables) {
    if (bins == 0) {
        QV_LOG_ERROR("Histogram size must be at least equal to 1");
        return false;
    }
    // Written as a negation so that a NaN bound fails too; the second test catches infinite bounds
    // and a difference that overflows.
    if (!(max > min) || !std::isfinite(max - min)) {
        QV_LOG_ERROR("midway equalization: empty value range");
        return false;
    }
    // Up to 2^24 a float holds each integer exactly, and map() computes its last index in float.
    // With 2^24 + 4 bins, that index would round up to one past the table's end.
    const int b32 = static_cast<int>(std::min<std::size_t>(bins, 1u << 24));
    const std::vector<float> ha = ComputeNormalizedCumulativeHistogram(a, na, min, max, b32);
    const std::vector<float> hb = ComputeNormalizedCumulativeHistogram(b, nb, min, max, b32);
    tables.fa = ComputeContrastChangeFunction(ha, hb);
    tables.fb = ComputeContrastChangeFunction(hb, ha);
    tables.min = min;
    tables.max = max;
    // The capped count has to be stored, not `bins`, because map() derives its indices from it and
    // they must fit the tables just built.
    tables.bins = static_cast<std::size_t>(b32);
    return true;
}

int ComputeMidwayEqualization(const float* a, const float* b, std::size_t na, std::size_t nb,
                              float min, float max, std::size_t bins, float* outA, float* outB) {
    MidwayTables tables;
    // Both tables are finished before any output is written, so each output may overwrite its own
    // input.
    if (!ComputeMidwayTables(a, b, na, nb, min, max, bins, tables)) return 1;
    remap(a, outA, na, tables, tables.fa);
    remap(b, outB, nb, tables, tables.fb);
    return 0;
}

int Launch(const std::vector<float>& a, const std::vector<float>& b, const ImageSize& sizeA,
           const ImageSize& sizeB, std::size_t bins, bool verbose, std::vector<float>& outA,
           std::vector<float>& outB) {
    if (sizeA.channels != sizeB.channels) {
        QV_LOG_ERROR("Different number of channel for the two images");
        return 1;
    }
    // Only channels and valuesPerChannel are read from the sizes. The two images may differ in
    // width and height, since histograms are compared and not positions.
    if (sizeA.channels * sizeA.valuesPerChannel > a.size() ||
        sizeB.channels * sizeB.valuesPerChannel > b.size()) {
        QV_LOG_ERROR("midway equalization: a buffer is smaller than its size");
        return 1;
    }
    if (verbose) QV_LOG_INFO("Apply Midway equalization...");
    // This clears the outputs before the inputs are read, so they must be other vectors than a and
    // b. Values beyond channels * valuesPerChannel stay 0.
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
                // Channel 2 goes to the first plane and channel 0 to the last. In a 4 x 2 image (n
                // = 8) the pixel at x = 1, y = 1 has i = 5: its channel 2 lands at 5, its channel
                // 0 at 21.
                for (int c = 0; c < 3; ++c) planar[(2 - c) * n + i] = row[3 * x + c];
            }
        }
    });
    return planar;
}

cv::Mat floatToCvFrame(const std::vector<float>& planar, const ImageSize& size) {
    const std::size_t n = static_cast<std::size_t>(size.width * size.height);
    // cv::Mat takes its dimensions as int, hence the upper limits; a longer buffer is accepted and
    // its tail ignored.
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
