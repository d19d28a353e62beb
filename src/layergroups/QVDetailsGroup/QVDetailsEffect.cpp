#include "layergroups/QVDetailsGroup/QVDetailsEffect.h"

#include <cstdlib>

#include <emmintrin.h>

#include "foundation/Log.h"
#include "kernels/PixelMathFour.h"
#include "kernels/VL_Effects.h"
#include "kernels/VL_Timer.h"
#include "kernels/split_image_to_details.h"
#include "layergroups/QVAdjustmentSupport.h"

using namespace qvlg;

namespace {

constexpr const char* kZones[3] = {"Overall", "Highlights", "Shadows"};
constexpr const char* kSizes[3] = {"Small", "Medium", "Large"};

std::string detailKey(int zone, int size) { return std::string(kZones[zone]) + "_" + kSizes[size] + "_Detail"; }

// The planes of one pass, freed with it.
struct DetailPlanes {
    float* p[4] = {nullptr, nullptr, nullptr, nullptr};
    ~DetailPlanes() {
        for (float* q : p) std::free(q);
    }
};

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

namespace {

// The gain of one pixel, as detailRow forms it four pixels at a time.
float detailGain(float P0, float P1, float P2, float P3, float mask, const float Fo[3], const float Fs[3], const float Fh[3]) {
    const float u = clamp01((P3 - 0.5f) * 3.0f + 0.5f);
    float w[3];
    for (int z = 0; z < 3; ++z) w[z] = Fo[z] * (Fs[z] + (Fh[z] - Fs[z]) * u);
    const float L = w[1] * (P1 - P2) + w[0] * (P0 - P1) + w[2] * (P2 - P3) + P3;
    const float Lp = (L - P0) * mask + P0;
    return (Lp < 0.0f ? 0.001f : Lp + 0.001f) / (P0 < 0.0f ? 0.001f : P0 + 0.001f);
}

// v < 0 ? small : v + small, lane by lane (NaN stays NaN).
inline __m128 offsetFour(__m128 v, __m128 small) {
    const __m128 negative = _mm_cmplt_ps(v, _mm_setzero_ps());
    return _mm_or_ps(_mm_and_ps(negative, small), _mm_andnot_ps(negative, _mm_add_ps(v, small)));
}

}  // namespace

void QVDetailsEffect::detailRow(const float* P0, const float* P1, const float* P2, const float* P3, const float* mask,
                                const float* src, float* dst, std::size_t n, const float Fo[3], const float Fs[3],
                                const float Fh[3]) {
    std::size_t i = 0;
    const __m128 half = _mm_set1_ps(0.5f), three = _mm_set1_ps(3.0f);
    const __m128 small = _mm_set1_ps(0.001f);
    __m128 fo[3], fs[3], fd[3];
    for (int z = 0; z < 3; ++z) fo[z] = _mm_set1_ps(Fo[z]), fs[z] = _mm_set1_ps(Fs[z]), fd[z] = _mm_set1_ps(Fh[z] - Fs[z]);
    for (; i + 4 <= n; i += 4) {
        const __m128 p0 = _mm_loadu_ps(P0 + i), p1 = _mm_loadu_ps(P1 + i), p2 = _mm_loadu_ps(P2 + i), p3 = _mm_loadu_ps(P3 + i);
        const __m128 u = qv::kern::clamp01Four(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(p3, half), three), half));
        __m128 w[3];
        for (int z = 0; z < 3; ++z) w[z] = _mm_mul_ps(fo[z], _mm_add_ps(fs[z], _mm_mul_ps(fd[z], u)));
        __m128 L = _mm_add_ps(_mm_mul_ps(w[1], _mm_sub_ps(p1, p2)), _mm_mul_ps(w[0], _mm_sub_ps(p0, p1)));
        L = _mm_add_ps(_mm_add_ps(L, _mm_mul_ps(w[2], _mm_sub_ps(p2, p3))), p3);
        const __m128 Lp = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(L, p0), _mm_loadu_ps(mask + i)), p0);
        alignas(16) float g[4];
        _mm_store_ps(g, _mm_div_ps(offsetFour(Lp, small), offsetFour(p0, small)));
        for (std::size_t l = 0; l < 4; ++l)
            for (int c = 1; c < 4; ++c) dst[(i + l) * 4 + c] = src[(i + l) * 4 + c] * g[l];
    }
    for (; i < n; ++i) {
        const float g = detailGain(P0[i], P1[i], P2[i], P3[i], mask[i], Fo, Fs, Fh);
        for (int c = 1; c < 4; ++c) dst[i * 4 + c] = src[i * 4 + c] * g;
    }
}

void QVDetailsEffect::detailsGray(const float* src, float* dst, std::uint64_t W, std::uint64_t H, float scale,
                                  const float overall[3], const float shadows[3], const float highlights[3],
                                  float level, float* maskOut) {
    const float s = static_cast<float>(W) * scale / 1524.0f;
    const float sigmaS[4] = {1.0f, 0.15f * s * 1.4f, 0.17f * s * 2.5f, s * 0.25f * 5.0f};
    const float sigmaR[4] = {1.0f, 0.1f, 0.1f, 0.1f};
    DetailPlanes planes;
    split_color_image_to_gray_details_f(src, planes.p, sigmaS, sigmaR, 4, W, H, 1);
    for (float* p : planes.p)
        if (!p) throw std::bad_alloc();
    float Fo[3], Fs[3], Fh[3];
    for (int z = 0; z < 3; ++z) Fo[z] = 4.0f * overall[z], Fs[z] = 4.0f * shadows[z], Fh[z] = 4.0f * highlights[z];
    // Each row of the edge mask is used as it comes, so the mask never needs a plane of its own.
    const bool ran = VLFX_MakeEdgesMaskRowsPlanarF(planes.p[0], W, H, level, [&](std::size_t y, const float* mask) {
        if (maskOut) std::memcpy(maskOut + y * W, mask, W * sizeof(float));
        const std::size_t at = y * W;
        detailRow(planes.p[0] + at, planes.p[1] + at, planes.p[2] + at, planes.p[3] + at, mask, src + at * 4, dst + at * 4,
                  W, Fo, Fs, Fh);
    });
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
