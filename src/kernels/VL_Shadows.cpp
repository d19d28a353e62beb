// Lighten shadows, darken highlights, unsharp masks and the three-band detail enhancement.

#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/Log.h"
#include "kernels/BlurEngine.h"
#include "kernels/PixelMath.h"
#include "kernels/VL_Effects.h"
#include "kernels/split_image_to_details.h"

using namespace qv::kern;

namespace {

// Pixels are four floats with alpha in lane 0, so the weights start at p[1]. They add up to
// 0.9999, which puts white a hair under 1.
inline float lumaPrime(const float* p) { return 0.2989f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }

}  // namespace

// Blurs a mask of the dark areas, bends it through a logarithmic curve and uses it as the upper
// layer of a soft-light blend. dst holds the mask before the last pass reads src again, so the two
// buffers must not overlap. An amount of 0 gives e = 0.5 and s = 1, which leaves values within
// 0..1 as they were.
void VLFX_LightenShadowsF(float* dst, const float* src, int width, int height, float amount,
                          float radiusScale) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
            // Luma 0.2 gives 0.8, while luma 0.5 or more gives 0.5, the neutral value of the blend
            // below.
            const float m = clamp01(std::max(0.5f, 1.0f - lumaPrime(src + i)));
            dst[i] = src[i];
            dst[i + 1] = dst[i + 2] = dst[i + 3] = m;
        }
    });
    std::vector<float> T(n * 4);
    // Truncated to whole pixels: a width of 1024 at scale 1 gives 76.8, so 76.
    const int radius = static_cast<int>(static_cast<float>(width) * (2.0f * radiusScale) * 0.15f * 0.25f);
    VLFX_FastBlurARGBFFFF(T.data(), dst, width, height, std::max(radius, 0));
    const float a2 = 25.0f * amount * amount;
    const float s = 1.0f + 0.15f * amount;
    const float g[4] = {1.0f, 0.5f, 0.5f, 0.5f};
    const float k[4] = {1.0f, s, s, s};
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
            const float u = lumaPrime(T.data() + i);
            // With amount 0.5, a2 is 6.25, and a blurred mask of 0.8 gives sqrt(ln(3.375)) =
            // 1.103, so d is about 0.896. Weak masks stay under 0.5 and are raised to neutral on
            // the next line.
            const float d = std::sqrt(std::log((u - 0.5f) * a2 + 1.5f)) - 0.70710677f + 0.5f;
            // The argument order matters: std::max returns its first argument when the comparison
            // with a NaN is false.
            float e = std::max(0.5f, d);  // a NaN from the logarithm counts as 0.5
            // Squaring amount in a2 lost its sign; mirroring e around 0.5 brings it back, so 0.896
            // becomes 0.104 and the blend darkens.
            if (amount < 0.0f) e = 1.0f - e;
            const float h[4] = {1.0f, e, e, e};
            for (int c = 0; c < 4; ++c) {
                const float f = src[i + c];
                // Soft light: f = 0.25 with e = 0.896 gives about 0.448. Lane 0 uses h = 1, and
                // both branches then map an alpha of 0 to 0 and of 1 to 1.
                const float o = e < 0.5f ? (1.0f - 2.0f * h[c]) * f * f + 2.0f * f * h[c]
                                         : 2.0f * f * (1.0f - h[c]) + (2.0f * h[c] - 1.0f) * std::sqrt(f);
                // Stretches the contrast around the pivot g, 0.5 for the colours; s drops below 1
                // for a negative amount and flattens them instead.
                dst[i + c] = clamp01((o - g[c]) * k[c] + g[c]);
            }
        }
    });
}

// Weights a tone curve by a blurred, signed brightness mask. A positive amount lifts the bright
// areas; a negative one darkens them, by a fixed curve without a guide or by the guide's luma with
// one. The mask is finished before dst is written, and each pixel is gathered in out first, so dst
// may be the same buffer as src or guide.
void VLFX_DarkenHighlightsF(float* dst, const float* src, const float* guide, int width, int height,
                            float amount, float radiusScale) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // Only the first lane of the blurred four-lane image is read, so the mask is blurred as a plane.
    std::vector<float> mask(n);
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            // Maps luma 0.6 to 0 and 1 to about 1; darker pixels go negative, so luma 0.2 gives
            // about -0.67.
            mask[i] = (lumaPrime(src + i * 4) - 0.6f) * 1.6666666f;
        }
    });
    const int r1 = static_cast<int>(static_cast<float>(width) * radiusScale * 0.2f * 0.25f);
    // Truncated a second time: width 1024 at scale 1 gives r1 = 51, then r = 25.
    const int r = static_cast<int>(static_cast<float>(r1) * 2.0f * 0.25f);
    if (!boxMean(mask.data(), mask.data(), width, height, 1, std::max(r, 0)))
        QV_LOG_ERROR("VLFX_DarkenHighlightsF: out of memory");
    const float s = 2.0f * amount;
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            const std::size_t i = p * 4;
            const float m = mask[p];
            float out[3];
            for (int c = 0; c < 3; ++c) {
                const float v = src[i + 1 + c];
                if (s > 0.0f) {
                    // The same as v + w * v * (1 - v): 0.5 at full weight becomes 0.75, while 0
                    // and 1 stay put.
                    const float w = clamp01(m * s);
                    out[c] = v * (1.0f + w) - w * v * v;
                } else if (!guide) {
                    // s is zero or negative here, so -m * s is positive only where the mask is. At
                    // full weight 0.5 becomes 0.5 / 4.5, about 0.11, and 1 stays 1.
                    const float w = clamp01(-m * s);
                    out[c] = v * (1.0f - w) + w * v / (8.0f - 7.0f * v);
                } else if (s < 0.0f) {
                    const float w = clamp01(-m * s);
                    const float t = 1.0f - (1.0f - lumaPrime(guide + i)) * w;
                    const float v2 = v * v, v4 = v2 * v2;
                    // The eighth power is tiny except near white (0.5 gives 0.004), so it gives
                    // brightness back almost only to the lightest values.
                    out[c] = v * t + v4 * v4 * w;
                } else {
                    out[c] = v;
                }
            }
            dst[i] = src[i];
            dst[i + 1] = out[0];
            dst[i + 2] = out[1];
            dst[i + 3] = out[2];
        }
    });
}

namespace {

// dst = clamp(src + (src - B) * amount) for R, G, B with B already in dst; alpha clamped.
void sharpenAgainst(float* dst, const float* src, int width, int height, float amount) {
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
            dst[i] = clamp01(src[i]);
            // The blurred value is read from dst just before it is overwritten, so src has to be a
            // separate buffer. For example, 0.6 over a blur of 0.5 with amount 1.5 gives 0.75.
            for (int c = 1; c < 4; ++c) dst[i + c] = clamp01(src[i + c] + (src[i + c] - dst[i + c]) * amount);
        }
    });
}

// An even size grows by one so the window has a centre pixel: 4 becomes 5, a radius of 2. Sizes
// below 1 become 1, a radius of 0.
int oddKernel(int size) {
    if (size < 1) return 1;
    return size % 2 == 0 ? size + 1 : size;
}

}  // namespace

void VLFX_UnsharpMaskF(float* dst, const float* src, int width, int height, int size, float amount) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const int k = oddKernel(size);
    if (!boxMean(dst, src, width, height, 4, (k - 1) / 2)) {
        QV_LOG_ERROR("VLFX_UnsharpMaskF: out of memory");
        return;
    }
    sharpenAgainst(dst, src, width, height, amount);
}

void VLFX_UnsharpMaskF_2(float* dst, const float* src, int width, int height, int size,
                         float amount) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    // A negative size has to be raised to 0 before the cast, which would otherwise wrap it to a
    // huge unsigned value.
    VLFX_BoxBlur_ARGBFFFF(dst, src, width, height, static_cast<unsigned>(std::max(size, 0)));
    sharpenAgainst(dst, src, width, height, amount);
}

VLFX_DetailEnhancementContext::~VLFX_DetailEnhancementContext() { clear(); }

// The context owns its planes and releases them with std::free, so they have to come from the
// malloc family. Resetting pointers and size makes a repeated call harmless and forces the next
// enhancement to rebuild.
void VLFX_DetailEnhancementContext::clear() {
    for (auto& l : levels) {
        std::free(l);
        l = nullptr;
    }
    width = height = 0;
}

// Splits luma into a base, L3, and three difference bands, then adds the bands back with their own
// gains. Levels kept in the context are reused on matching size alone, so the caller must pass
// rebuild when the picture or the sigmas change. src is read only while filling P, so dst may be
// src.
void VLFX_DetailEnhancement(float* dst, const float* src, int width, int height, bool rebuild,
                            float fineGain, float fineThreshold, float fineAttenuation,
                            float middleGain, float middleThreshold, float middleAttenuation,
                            float coarseGain, float coarseThreshold, float coarseAttenuation,
                            float spatialSigma, float rangeSigma,
                            VLFX_DetailEnhancementContext* context) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    if (!context) {
        QV_LOG_ERROR("VLFX_DetailEnhancement: no context for the detail levels");
        return;
    }
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<uint8_t> P(n * 4);
    forRows(height, [&](int y) {
        for (std::size_t i = static_cast<std::size_t>(y) * width * 4; i < (static_cast<std::size_t>(y) + 1) * width * 4; ++i) {
            const float v = src[i];
            // Written so that a NaN fails the first comparison and becomes 0 before the rounding.
            const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
            P[i] = static_cast<uint8_t>(std::lrintf(c * 255.0f));
        }
    });
    const bool haveLevels = context->width == width && context->height == height &&
                            context->levels[0] && context->levels[1] && context->levels[2] &&
                            context->levels[3];
    if (rebuild || !haveLevels) {
        context->clear();
        const float ss[4] = {1.0f, 2.0f * spatialSigma, 3.0f * spatialSigma, 8.0f * spatialSigma};
        const float sr[4] = {1.0f, 0.1f * rangeSigma, 0.1f * rangeSigma, 0.1f * rangeSigma};
        split_color_image_to_gray_details(P.data(), context->levels, ss, sr, 4, width, height, 0);
        if (!context->levels[0] || !context->levels[1] || !context->levels[2] || !context->levels[3]) {
            QV_LOG_ERROR("VLFX_DetailEnhancement: detail levels could not be made");
            context->clear();
            return;
        }
        context->width = width;
        context->height = height;
    }
    const float* L0 = context->levels[0];
    const float* L1 = context->levels[1];
    const float* L2 = context->levels[2];
    const float* L3 = context->levels[3];
    // The bands telescope, so a gain of 0.25 gives a factor of 1, and with all three there and no
    // attenuation the sum returns Y.
    const float gF = fineGain * 4.0f, gM = middleGain * 4.0f, gC = coarseGain * 4.0f;

    // Largest band differences; per-row maxima combined in row order.
    std::vector<float> rowMax(static_cast<std::size_t>(height) * 3, -1.0f);
    forRows(height, [&](int y) {
        float m1 = -1.0f, m2 = -1.0f, m3 = -1.0f;
        for (std::size_t i = static_cast<std::size_t>(y) * width; i < (static_cast<std::size_t>(y) + 1) * width; ++i) {
            m1 = std::max(m1, std::fabs(L0[i] - L1[i]));
            m2 = std::max(m2, std::fabs(L1[i] - L2[i]));
            m3 = std::max(m3, std::fabs(L2[i] - L3[i]));
        }
        rowMax[y * 3] = m1;
        rowMax[y * 3 + 1] = m2;
        rowMax[y * 3 + 2] = m3;
    });
    float M1 = -1.0f, M2 = -1.0f, M3 = -1.0f;
    for (int y = 0; y < height; ++y) {
        M1 = std::max(M1, rowMax[y * 3]);
        M2 = std::max(M2, rowMax[y * 3 + 1]);
        M3 = std::max(M3, rowMax[y * 3 + 2]);
    }
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            const float R = P[p * 4 + 1] / 255.0f, G = P[p * 4 + 2] / 255.0f, B = P[p * 4 + 3] / 255.0f;
            const float Y = luma(R, G, B);
            const float dF = Y - L1[p], dM = L1[p] - L2[p], dC = L2[p] - L3[p];
            // A band value of 0.01 against a maximum of 0.2 is 0.05, so a threshold of 0.1
            // attenuates it. In a flat band the maximum is 0 and the quotient NaN or infinite; the
            // comparison then fails and the weight stays 1.
            const float wF = std::fabs(dF) / M1 < fineThreshold ? fineAttenuation : 1.0f;
            const float wM = std::fabs(dM) / M2 < middleThreshold ? middleAttenuation : 1.0f;
            const float wC = std::fabs(dC) / M3 < coarseThreshold ? coarseAttenuation : 1.0f;
            const float Y2 = clamp01(L3[p] + gM * wM * dM + gF * wF * dF + gC * wC * dC);
            float r, g, b;
            fromYCbCr(Y2, chromaB(R, G, B), chromaR(R, G, B), r, g, b);
            float* d = dst + p * 4;
            d[0] = 1.0f;
            const float ch[3] = {r, g, b};
            for (int c = 0; c < 3; ++c) {
                const float v = ch[c] * 255.0f;
                // Truncates rather than rounds, so 127.9 becomes 127. The limits are tested before
                // the cast because converting an out-of-range float to int is undefined.
                const int q = v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0);
                d[1 + c] = static_cast<float>(q) / 255.0f;
            }
        }
    });
}
