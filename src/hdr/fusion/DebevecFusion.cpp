/*
 * Merges a bracket of equally sized frames into one radiance frame. computeFusionDebevec collects
 * the planes of the inputs, builds FusionClipLevels from them, and then lets DebevecPixelFusion
 * work out each pixel, row by row in parallel. The levels must be complete before the first pixel
 * is written, because the output may be one of the inputs; after that they are only read, so the
 * threads share them without locks. The rest are small helpers for plane lists, mean brightness
 * and buffer copies.
 */
#include "hdr/fusion/DebevecFusion.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"

namespace {

template <typename FrameList, typename Get>
bool fillLists(const FrameList& frames, Get get, std::vector<const float*>& red, std::vector<const float*>& green,
               std::vector<const float*>& blue) {
    // Tested before anything is stored, so a mismatch leaves the three lists untouched.
    if (frames.size() != red.size() || frames.size() != green.size() || frames.size() != blue.size()) {
        QV_LOG_ERROR("fillDataLists: %zu frames but %zu/%zu/%zu slots", frames.size(), red.size(), green.size(),
                     blue.size());
        return false;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const ConstRGBPlanes p = PfsGetRGB(get(frames[i]));
        red[i] = p.r;
        green[i] = p.g;
        blue[i] = p.b;
    }
    return true;
}

}  // namespace

bool fillDataLists(const std::vector<FrameEnhanced>& frames, std::vector<const float*>& red,
                   std::vector<const float*>& green, std::vector<const float*>& blue) {
    return fillLists(frames, [](const FrameEnhanced& f) { return f.frame; }, red, green, blue);
}

bool fillDataLists(const std::vector<pfs::Frame*>& frames, std::vector<const float*>& red,
                   std::vector<const float*>& green, std::vector<const float*>& blue) {
    return fillLists(frames, [](const pfs::Frame* f) { return f; }, red, green, blue);
}

std::uint16_t FusionClipLevels::quantised(float level) {
    if (!(level > 0.0f)) return 0;  // NaN too
    if (level >= 1.0f) return kLevelOne;
    // Adding 0.5 rounds to the nearest step: 0.5 becomes 32767.5 + 0.5 = 32768.
    return static_cast<std::uint16_t>(level * static_cast<float>(kLevelOne) + 0.5f);
}

void brightestSamples(const float* r, const float* g, const float* b, std::size_t first, std::size_t width,
                      float* out) {
    // Writes one value per kSampleStep pixels, the count samplesPerRow() gives: a width of 10
    // samples x = 0, 4, 8 into three slots.
    for (std::size_t x = 0, i = 0; x < width; x += FusionClipLevels::kSampleStep, ++i)
        out[i] = std::max(r[first + x], std::max(g[first + x], b[first + x]));
}

void FusionClipLevels::dilate() {
    // Taking the maximum across and then down equals the maximum of the 3 x 3 block. The first
    // pass needs its own buffer, or a raised cell would spread on to the next; the second reads
    // only that buffer and can overwrite the cells. At an edge the cell stands in for its absent
    // neighbour.
    std::vector<std::uint16_t> across(cellsX_ * cellsY_);
    for (std::vector<std::uint16_t>& c : cells_) {
        // Across, then down: the highest of the 3 x 3 cells around each.
        for (std::size_t cy = 0; cy < cellsY_; ++cy) {
            const std::uint16_t* in = c.data() + cy * cellsX_;
            std::uint16_t* out = across.data() + cy * cellsX_;
            for (std::size_t cx = 0; cx < cellsX_; ++cx)
                out[cx] = std::max({in[cx], in[cx > 0 ? cx - 1 : cx], in[cx + 1 < cellsX_ ? cx + 1 : cx]});
        }
        for (std::size_t cy = 0; cy < cellsY_; ++cy) {
            const std::uint16_t* mid = across.data() + cy * cellsX_;
            const std::uint16_t* up = cy > 0 ? mid - cellsX_ : mid;
            const std::uint16_t* down = cy + 1 < cellsY_ ? mid + cellsX_ : mid;
            std::uint16_t* out = c.data() + cy * cellsX_;
            for (std::size_t cx = 0; cx < cellsX_; ++cx) out[cx] = std::max({mid[cx], up[cx], down[cx]});
        }
    }
}

FusionClipLevels::Span FusionClipLevels::span(std::size_t i, std::size_t cells) {
    // Pixel and cell centres both lie half a unit in, hence the two halves. Pixel 5 gives 5.5 / 4
    // - 0.5 = 0.875: cells 0 and 1, with weight 0.875 on the second. Pixels before the first
    // centre or past the last use the edge cell alone.
    const float f = (static_cast<float>(i) + 0.5f) / static_cast<float>(kCell) - 0.5f;
    if (!(f > 0.0f) || cells < 2) return {0, 0, 0.0f};
    const std::size_t first = std::min(static_cast<std::size_t>(f), cells - 1);
    if (first + 1 >= cells) return {first, first, 0.0f};
    return {first, first + 1, f - static_cast<float>(first)};
}

FusionClipLevels::Row::Row(const FusionClipLevels& levels, std::size_t y) : levels_(levels) {
    const Span v = span(y, levels.cellsY_);
    // Turned into offsets of whole cell rows once, so that at() only adds the column. The Row
    // refers to its levels and must not outlive them.
    first_ = v.first * levels.cellsX_;
    second_ = v.second * levels.cellsX_;
    t_ = v.t;
}

pfs::Frame* computeFusionDebevec(const ResponseCurve& response, const WeightFunction& weight,
                                 const std::vector<FrameEnhanced>& frames, const std::vector<int>& saturated,
                                 QVHDRProgress* progress, pfs::Frame* into) {
    if (frames.empty() || frames.size() == saturated.size()) {
        QV_LOG_ERROR("computeFusionDebevec: %zu frames, %zu saturated entries", frames.size(), saturated.size());
        return nullptr;
    }
    const int width = frames.front().frame->getWidth();
    const int height = frames.front().frame->getHeight();
    for (const FrameEnhanced& f : frames) {
        if (!f.frame || f.frame->getWidth() != width || f.frame->getHeight() != height) {
            QV_LOG_ERROR("computeFusionDebevec: frames differ in size");
            return nullptr;
        }
    }
    if (into && (into->getWidth() != width || into->getHeight() != height)) {
        QV_LOG_ERROR("computeFusionDebevec: the output frame differs in size");
        return nullptr;
    }
    pfs::Frame* out = into ? into : PfsCreateFrame(width, height);
    if (!out) return nullptr;
    const std::size_t n = frames.size();
    std::vector<const float*> R(n), G(n), B(n);
    fillDataLists(frames, R, G, B);
    if (progress) progress->setTaskProgress(30.0f);

    std::vector<float> times(n);
    for (std::size_t j = 0; j < n; ++j) times[j] = frames[j].exposureTime;
    const DebevecPixelFusion fuse(response, weight, std::move(times));
    const RGBPlanes o = PfsGetRGB(out);

    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t N = w * static_cast<std::size_t>(height);
    // Progress steps fall on pixel indices that are multiples of K, at most ten in all: 1000
    // pixels give K = 101 and steps at 0, 101, ... 909. Each band rounds its start up to the next
    // multiple, so bands that do not overlap never count one twice.
    const std::size_t K = N / 10 + 1;
    std::unique_ptr<FusionClipLevels> levels;
    try {
        // Built in full from the original pixels. Computed during the merge instead, the
        // neighbourhood of a pixel could already hold fused values when `into` is one of the
        // frames.
        levels = std::make_unique<FusionClipLevels>(n, w, static_cast<std::size_t>(height),
                                                    [&](std::size_t j, std::size_t y, float* m) {
                                                        brightestSamples(R[j], G[j], B[j], y * w, w, m);
                                                    });
    } catch (const std::bad_alloc&) {
        QV_LOG_ERROR("computeFusionDebevec: out of memory");
        // Only a frame created here is released; `into` stays with the caller.
        if (out != into) PfsFrameClean(out);
        return nullptr;
    }
    QVHDRProgressRange range(progress, 30.0f, 6.9f);

    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        const std::size_t p0 = y0 * w, p1 = y1 * w;
        for (std::size_t y = y0; y < y1; ++y) {
            const FusionClipLevels::Row around = levels->row(y);
            // Reads and writes touch index p alone, which is what lets the output overlay an
            // input. Example: a long exposure whose brightest channel is 0.85 in even surroundings
            // gets the share (0.95 - 0.85) / 0.2 = 0.5 and leaves half to the next darker frame.
            // With a level of 0.90 around it, the margin caps the level at 0.87 and the share is
            // 0.4.
            for (std::size_t x = 0, p = y * w; x < w; ++x, ++p)
                fuse([&](std::size_t j, float& r, float& g, float& b) { r = R[j][p], g = G[j][p], b = B[j][p]; },
                     [&](std::size_t j) { return around.at(j, x); }, o.r[p], o.g[p], o.b[p]);
        }
        // One step for every multiple of K inside this stretch of pixels.
        for (std::size_t m = (p0 + K - 1) / K * K; m < p1; m += K) range.step();
    });
    return out;
}

std::vector<float> getAvgLum(const std::vector<pfs::Frame*>& frames) {
    std::vector<float> out;
    out.reserve(frames.size());
    for (const pfs::Frame* f : frames) out.push_back(getAvgMean(f));
    return out;
}

// Gives the factor that brings each mean to the chosen one: means 0.2, 0.4, 0.1 with index 0 yield
// 1, 0.5, 2.
std::vector<float> getLumCoeff(const std::vector<float>& means, std::size_t index) {
    if (index >= means.size()) return {};
    std::vector<float> out;
    out.reserve(means.size());
    for (const float m : means) out.push_back(means[index] / m);
    return out;
}

void* getBufferCopy(const void* data, std::size_t size) {
    // malloc(0) may return null, so one byte is requested instead and null can only mean that
    // memory ran out. The caller releases the copy with free.
    void* out = std::malloc(size == 0 ? 1 : size);
    if (out && size) std::memcpy(out, data, size);
    return out;
}
