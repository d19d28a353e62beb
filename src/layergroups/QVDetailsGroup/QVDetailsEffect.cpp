#include "layergroups/QVDetailsGroup/QVDetailsEffect.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>

#include "foundation/Log.h"
#include "kernels/VL_Effects.h"
#include "kernels/VL_Timer.h"
#include "kernels/dt_bilateral.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVDetailsGroup/QVDetailsLanes.h"

using namespace qvlg;

namespace {

constexpr const char* kZones[3] = {"Overall", "Highlights", "Shadows"};
constexpr const char* kSizes[3] = {"Small", "Medium", "Large"};

std::string detailKey(int zone, int size) { return std::string(kZones[zone]) + "_" + kSizes[size] + "_Detail"; }

struct FreeGrid {
    void operator()(dt_bilateral_t* b) const { dt_bilateral_free(b); }
};
using Grid = std::unique_ptr<dt_bilateral_t, FreeGrid>;

// The blurred bilateral grid that smooths a level into the next, filled from the level's plane
// or, without one, from its rows as `fill` makes them; null where the grid cannot be made, which
// leaves the level unsmoothed.
Grid smoothingGrid(std::uint64_t W, std::uint64_t H, float sigmaS, float sigmaR, const float* plane,
                   const std::function<void(std::size_t, float*)>& fill = nullptr) {
    return Grid(dt_bilateral_build(static_cast<int32_t>(W), static_cast<int32_t>(H), sigmaS, sigmaR, plane, fill));
}

}  // namespace

std::vector<QVParameter::Ref> QVDetailsEffect::defaultParameters() {
    std::vector<QVParameter::Ref> list = {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin)};
    const char* tabs[3] = {"Global", "Highlights", "Shadows"};
    for (int zone = 0; zone < 3; ++zone) {
        list.push_back(QVSepparatorParameter::parameterWithName(QVLocalizedString(tabs[zone]), true));
        for (int size = 0; size < 3; ++size)
            list.push_back(QVParameter::parameterWithName(QVLocalizedString(kSizes[size]), -100, 100, 0,
                                                          identifierForKey(detailKey(zone, size)), true));
    }
    list.push_back(QVSepparatorParameter::parameterWithName("", false));
    list.push_back(QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle));
    list.push_back(QVParameter::parameterWithName(QVLocalizedString("Masking"), 0, 100, 35, identifierForKey("Masking"), true));
    list.push_back(QVGroupingParameter::parameterWithType(QVGroupingParameter::End));
    return list;
}

void QVDetailsEffect::parameterChanged(const QVParameter& parameter, bool* notifyParent) const {
    for (int zone = 0; zone < 3; ++zone)
        for (int size = 0; size < 3; ++size)
            if (parameter.identifier() == identifierForKey(detailKey(zone, size))) {
                *notifyParent = true;
                return;
            }
    for (int zone = 0; zone < 3; ++zone)
        for (int size = 0; size < 3; ++size) {
            const QVParameter::Ref p = parameterForKey(detailKey(zone, size));
            if (p && p->value() != p->defaultValue()) {
                *notifyParent = true;
                return;
            }
        }
}

void QVDetailsEffect::keepAlternateImageForParameter(const QVParameter* parameter) {
    const bool keep = parameter && parameter->identifier() == identifierForKey("Masking");
    keepAlternateImage_ = keep;
    if (!keep) setAlternateImage(nullptr);
}

float QVDetailsEffect::detailValue(float v) {
    const float x = (v + 100.0f) * 0.005f;
    return x <= 0.5f ? 0.5f * x : 1.5f * (x - 0.5f) + 0.25f;
}

float QVDetailsEffect::maskLevel(float v) {
    const float x = v * 0.01f;
    return 1.0f - (x <= 0.5f ? 0.7f * x : 1.3f * (x - 0.5f) + 0.35f);
}

void QVDetailsEffect::detailRow(const float* P0, const float* P1, const float* P2, const float* P3, const float* mask,
                                const float* src, float* dst, std::size_t n, const float Fo[3], const float Fs[3],
                                const float Fh[3]) {
    detailsRow(P0, P1, P2, P3, mask, src, dst, n, Fo, Fs, Fh);
}

// The levels are those of split_color_image_to_gray_details_f with the bilateral grid: the luma,
// then each level the one below smoothed once more. The first smoothed level is kept as a plane
// throughout; each grid reads its pixels back a row at a time, so the smoothest level is made
// again from the second wherever it is needed, and so is the second on a large picture, where a
// plane of it would raise the pass's memory. The luma's plane, once the grids hold what they need
// of it, is blurred for the edge mask (in place on a large picture, where the blur's own plane
// would raise the memory too), the luma itself being taken again from the pixels there.
void QVDetailsEffect::detailsGray(const float* src, float* dst, std::uint64_t W, std::uint64_t H, float scale,
                                  const float overall[3], const float shadows[3], const float highlights[3],
                                  float level, float* maskOut, std::size_t planePixels) {
    const float s = static_cast<float>(W) * scale / 1524.0f;
    const float sigmaS[4] = {1.0f, 0.15f * s * 1.4f, 0.17f * s * 2.5f, s * 0.25f * 5.0f};
    const float sigmaR[4] = {1.0f, 0.1f, 0.1f, 0.1f};
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<int32_t>::max());
    if (W == 0 || H == 0) return;
    if (W > kMax || H > kMax) throw std::bad_alloc();
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    Plane P0 = needPlane(n), P1 = needPlane(n);
    forEachRow(H, [&](std::size_t y) { detailsLumaRow(src + y * W * 4, P0.get() + y * W, W); });
    {
        const Grid g1 = smoothingGrid(W, H, sigmaS[1], sigmaR[1], P0.get());
        const dt_bilateral_rows level1(g1.get(), -1.0f);
        forEachRow(H, [&](std::size_t y) { level1.slice(y, P0.get() + y * W, P1.get() + y * W, W); });
    }
    const Grid g2 = smoothingGrid(W, H, sigmaS[2], sigmaR[2], P1.get());
    const dt_bilateral_rows level2(g2.get(), -1.0f);
    // Without memory for it, the plane is done without.
    const Plane P2 = n <= planePixels ? qv::kern::allocWorkPlane(n) : Plane();
    if (P2) forEachRow(H, [&](std::size_t y) { level2.slice(y, P1.get() + y * W, P2.get() + y * W, W); });
    const Grid g3 = P2 ? smoothingGrid(W, H, sigmaS[3], sigmaR[3], P2.get())
                       : smoothingGrid(W, H, sigmaS[3], sigmaR[3], nullptr,
                                       [&](std::size_t y, float* v) { level2.slice(y, P1.get() + y * W, v, W); });
    const dt_bilateral_rows level3(g3.get(), -1.0f);
    float Fo[3], Fs[3], Fh[3];
    for (int z = 0; z < 3; ++z) Fo[z] = 4.0f * overall[z], Fs[z] = 4.0f * shadows[z], Fh[z] = 4.0f * highlights[z];
    // Each row of the edge mask is used as it comes, so the mask never needs a plane of its own.
    const auto useRow = [&](std::size_t y, const float* mask) {
        if (maskOut) std::memcpy(maskOut + y * W, mask, W * sizeof(float));
        const std::size_t at = y * W;
        // A worker's three rows outlive the row, so a picture's thousands of rows take no
        // allocation each.
        thread_local std::vector<float> rows;
        rows.resize(3 * W);
        // Where the mask is blurred into a plane of its own, the luma's plane is still whole.
        float* L = P2 ? P0.get() + at : rows.data();
        float* P2row = P2 ? P2.get() + at : rows.data() + W;
        float* P3 = rows.data() + 2 * W;
        if (!P2) {
            detailsLumaRow(src + at * 4, L, W);
            level2.slice(y, P1.get() + at, P2row, W);
        }
        level3.slice(y, P2row, P3, W);
        detailRow(L, P1.get() + at, P2row, P3, mask, src + at * 4, dst + at * 4, W, Fo, Fs, Fh);
    };
    const bool ran = P2 ? VLFX_MakeEdgesMaskRowsPlanarF(P0.get(), W, H, level, useRow)
                        : VLFX_MakeEdgesMaskRowsInPlaceF(P0.get(), W, H, level, useRow);
    if (!ran) throw std::bad_alloc();
}

void QVDetailsEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                              QVPreprocessor& pre) {
    float m[3][3];
    for (int zone = 0; zone < 3; ++zone)
        for (int size = 0; size < 3; ++size) m[zone][size] = detailValue(parameterValue(detailKey(zone, size)));
    const float level = maskLevel(parameterValue("Masking"));
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    QVImage::Ref alternate = keepAlternateImage_ ? input->copy() : nullptr;
    Plane mask = alternate ? needPlane(W * H) : nullptr;
    VL_Timer timer;
    timer.startTimer();
    detailsGray(input->data(), output->data(), W, H, renderRatio(pre), m[0], m[2], m[1], level, mask.get());
    timer.stopTimer();
    QV_LOG_DEBUG("details all: %.3f ms", timer.timeElapsedInMilliseconds());
    if (alternate) {
        float* a = alternate->data();
        forEachRow(H, [&](std::size_t y) {
            for (std::size_t i = y * W; i < (y + 1) * W; ++i) a[i * 4] = 1.0f, a[i * 4 + 1] = a[i * 4 + 2] = a[i * 4 + 3] = mask[i];
        });
        setAlternateImage(alternate);
    }
}
