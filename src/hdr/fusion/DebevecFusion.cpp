#include "hdr/fusion/DebevecFusion.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"

namespace {

template <typename FrameList, typename Get>
bool fillLists(const FrameList& frames, Get get, std::vector<const float*>& red, std::vector<const float*>& green,
               std::vector<const float*>& blue) {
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
    const std::size_t K = N / 10 + 1;
    QVHDRProgressRange range(progress, 30.0f, 6.9f);

    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        const std::size_t p0 = y0 * w, p1 = y1 * w;
        for (std::size_t p = p0; p < p1; ++p) {
            fuse([&](std::size_t j, float& r, float& g, float& b) { r = R[j][p], g = G[j][p], b = B[j][p]; },
                 o.r[p], o.g[p], o.b[p]);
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

std::vector<float> getLumCoeff(const std::vector<float>& means, std::size_t index) {
    if (index >= means.size()) return {};
    std::vector<float> out;
    out.reserve(means.size());
    for (const float m : means) out.push_back(means[index] / m);
    return out;
}

void* getBufferCopy(const void* data, std::size_t size) {
    void* out = std::malloc(size == 0 ? 1 : size);
    if (out && size) std::memcpy(out, data, size);
    return out;
}
