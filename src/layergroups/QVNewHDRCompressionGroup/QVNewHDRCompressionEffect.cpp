#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionEffect.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "foundation/Log.h"
#include "kernels/VL_Effects.h"
#include "kernels/VL_Timer.h"
#include "kernels/guided_filter.h"
#include "layergroups/QVLayerGroupsSupport.h"

using namespace qvlg;

std::vector<QVParameter::Ref> QVNewHDRCompressionEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Spectrum"), -100, 100, 0, identifierForKey("Compression"),
                                           true),
            QVParameter::parameterWithName(QVLocalizedString("Spot Lighting"), -100, 100, 0, identifierForKey("Radius"),
                                           true),
            QVParameter::parameterWithName(QVLocalizedString("Final Touches"), -100, 100, 0,
                                           identifierForKey("RadiusVariation"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

QVNewHDRCompressionEffect::Controls QVNewHDRCompressionEffect::controls(float c, float r, float v, std::uint64_t width,
                                                                        float ratio) {
    Controls k;
    k.a = 0.285f + (c / 100.0f) * (c < 0.0f ? 0.135f : 0.115f);
    k.s = 3.12f + (r / 100.0f) * (r < 0.0f ? -3.38f : -2.42f);
    k.N = 0.5f + (v / 100.0f) * 0.5f;
    const float w = static_cast<float>(width);
    k.R0 = k.s * w * ratio / 1024.0f * 2.0f * 0.09f * 128.0f;
    k.p = 1.0f - 0.65f * k.a;
    const float blur = ratio * (w * 100.0f) / 1024.0f;
    // A radius that is not a usable number (a broken crop) blurs nothing.
    k.maskRadius = blur >= 0.0f && blur < 1.0e9f ? static_cast<int>(blur) : 0;
    return k;
}

float QVNewHDRCompressionEffect::passRadius(const Controls& c, int pass) {
    return (static_cast<float>(pass) / 6.0f * (1.0f - c.N) + c.N) * c.R0;
}

void QVNewHDRCompressionEffect::rollOff(float rgb[3], float alpha, float mask) {
    float& R = rgb[0];
    float& G = rgb[1];
    float& B = rgb[2];
    const float V = std::max(R, std::max(G, B));
    const float C = V - std::min(R, std::min(G, B));
    float S = 0.0f, h = 0.0f;
    if (C > 0.0f) {
        S = C / V;
        if (V == R) {
            h = (G - B) / C;
            if (h < 0.0f) h += 6.0f;
        } else if (V == G) {
            h = (B - R) / C + 2.0f;
        } else {
            h = (R - G) / C + 4.0f;
        }
    }
    if (std::isfinite(V) && std::isfinite(S) && std::isfinite(h)) {
        const float v = (V - alpha) * mask + alpha;
        const float s = S + 0.36f * S * (v - 1.0f);
        if (s > 0.0f) {
            while (h >= 6.0f) h -= 6.0f;
            while (h < 0.0f) h += 6.0f;
            const int n = std::min(static_cast<int>(h), 5);
            const float f = h - static_cast<float>(n);
            const float P = (1.0f - s) * v;
            const float Q = (1.0f - s * f) * v;
            const float T = (1.0f - s * (1.0f - f)) * v;
            switch (n) {
                case 0: R = v, G = T, B = P; break;
                case 1: R = Q, G = v, B = P; break;
                case 2: R = P, G = v, B = T; break;
                case 3: R = P, G = Q, B = v; break;
                case 4: R = T, G = P, B = v; break;
                default: R = v, G = P, B = Q; break;
            }
        } else {
            R = G = B = v;
        }
    }
    R = compressChannel(R);
    G = compressChannel(G);
    B = compressChannel(B);
}

// The seven gains of the passes are the same for R, G and B, so the luma of the working image is
// the previous luma times the gain: the passes run on two planes (luma, accumulated gain) instead
// of a full copy of the picture, and the picture is multiplied once at the end. The input is read
// again only pixel by pixel, so input and output may be the same image.
void QVNewHDRCompressionEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                        QVPreprocessor& pre) {
    VL_Timer total;
    total.startTimer();
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const std::size_t n = pixelCount(*input);
    const float c = parameterValueOrDefault("Compression");
    const float r = parameterValueOrDefault("Radius");
    const float v = parameterValueOrDefault("RadiusVariation");
    const Controls k = controls(c, r, v, W, renderRatio(pre));
    const float exponentScale = 1.0f - k.p;

    Plane L = needPlane(n), gain = needPlane(n);
    const float* in = input->data();
    float* out = output->data();

    VL_Timer passes;
    passes.startTimer();
    forEachRow(H, [&](std::size_t y) {
        const std::size_t i0 = y * W;
        for (std::size_t i = i0; i < i0 + W; ++i) {
            const float* s = in + i * 4;
            L[i] = luma(s[1], s[2], s[3]);
            gain[i] = 1.0f;
        }
    });
    // Each filtered row updates its row of L and of the gain as it comes, so the filtered luma
    // never needs a plane of its own.
    for (int pass = 0; pass < 7; ++pass) {
        const bool ran = guided_filter_gray_fast_rows(
            L.get(), W, H, passRadius(k, pass), 0.1156f, [&](std::size_t y, const float* F) {
                const std::size_t i0 = y * W;
                for (std::size_t x = 0; x < W; ++x) {
                    const float f = F[x];
                    if (!(f > kMinNormal)) continue;
                    const float g = std::pow(f, exponentScale * (f - 1.0f));
                    L[i0 + x] *= g;
                    gain[i0 + x] *= g;
                }
            });
        if (!ran) throw std::bad_alloc();
    }
    passes.stopTimer();
    QV_LOG_DEBUG("tone_mapping: %.3f ms", passes.timeElapsedInMilliseconds());

    // Clip mask: 1 where the tone-mapped pixel stayed below the merge's A.
    Plane F = needPlane(n);
    float* M = F.get();
    forEachRow(H, [&](std::size_t y) {
        const std::size_t i0 = y * W;
        for (std::size_t i = i0; i < i0 + W; ++i) {
            const float* s = in + i * 4;
            const float g = gain[i];
            const float m = std::max(s[1] * g, std::max(s[2] * g, s[3] * g));
            M[i] = m < s[0] ? 1.0f : 0.0f;
        }
    });
    // The three box blurs of VLFX_FastGaussianBlurPlanarF, each from one plane into the other: a
    // box blur in place over a wide window costs many times more than between two planes, and
    // gives the same values.
    {
        const int w = static_cast<int>(W), h = static_cast<int>(H);
        const int box = static_cast<int>(static_cast<float>(k.maskRadius) * 0.39f);
        float* spare = L.get();
        VLFX_FastBlurColumnPlanarF(spare, M, w, h, box, 0, w);
        VLFX_FastBlurColumnPlanarF(M, spare, w, h, box, 0, w);
        VLFX_FastBlurColumnPlanarF(spare, M, w, h, box, 0, w);
        M = spare;
    }

    forEachRow(H, [&](std::size_t y) {
        const std::size_t i0 = y * W;
        for (std::size_t i = i0; i < i0 + W; ++i) {
            const float* s = in + i * 4;
            const float g = gain[i];
            const float alpha = s[0];
            float rgb[3] = {s[1] * g, s[2] * g, s[3] * g};
            rollOff(rgb, alpha, M[i]);
            float* d = out + i * 4;
            d[0] = alpha;
            d[1] = rgb[0];
            d[2] = rgb[1];
            d[3] = rgb[2];
        }
    });
    total.stopTimer();
    QV_LOG_DEBUG("NewHDRCompression: %.3f ms", total.timeElapsedInMilliseconds());
}
