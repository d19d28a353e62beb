/*
 * Rebalances float images of four values a pixel, A first and then R, G and B. RAW pixels go
 * through processRawImage, which changes the white balance and applies the camera matrix, and then
 * through applyRawGamma, which looks each channel up in a 65536-entry tone curve. Ordinary pixels
 * go to a colour-temperature kernel instead. The curve is the one piece of state and must be
 * built, by setHistogramImage or calculateRAWScale, before RAW pixels are filtered.
 */
#include "image/QVEVWBFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Parallel.h"
#include "kernels/ColorTemperature.h"

// The curve starts as zeros, so applyRawGamma would write black until calculateRAWScale has filled
// it.
QVEVWBFilter::QVEVWBFilter() : gammaCurve_(65536, 0) {}

void QVEVWBFilter::setHistogramImage(const QVImage::Ref& image) {
    (void)image;
    calculateRAWScale();
}

void QVEVWBFilter::calculateRAWScale() {
    // Each entry maps a linear level to its toned level: a straight line near black, a power curve
    // above it. Level 1000 is on the line, 1000 * 4.6983, and is stored as 4698.
    for (int i = 0; i < 65536; ++i) {
        float a = float(i) / 65535.0f;
        float b;
        if (a >= 1.0f) {
            gammaCurve_[i] = 65535;
            continue;
        }
        if (a < 0.04045f) {
            b = float(double(a) * 4.698321210196409 * 65535.0);
        } else {
            b = float(std::pow(double(a) * 1.0245905198345644 - 0.02459051983456436, 0.40666651537032183) * 65536.0);
        }
        // The power branch scales by 65536, so levels just below white pass 65535 and must be
        // capped to fit 16 bits.
        gammaCurve_[i] = b < 65535.0f ? std::uint16_t(b) : 65535;
    }
}

// Divides the three ratios by the largest, then by rgbMax / 65536; an rgbMax of 0 counts as 65535.
// Ratios 2, 1, 1.5 with rgbMax 32768 give multipliers 2, 1, 1.5 and a scale of 0.5.
void QVEVWBFilter::GetWBFromTemp(float out[3], float* scale, float temperature, float tint, const QVCamData& cam) {
    double n[3];
    cameraWhiteRatios(n, temperature, tint, cam);
    double g = std::max({n[0], n[1], n[2]});
    double l = 1.0 / g;
    float k = float(cam.rgbMax > 0 ? cam.rgbMax : 65535) * (1.0f / 65536.0f);
    for (int c = 0; c < 3; ++c) out[c] = float(n[c] * l / k);
    if (scale) *scale = float(l);
}

void QVEVWBFilter::processRawImage(QVImage* input, QVImage* output, float temperature, float tint) {
    if (!output || !output->data()) return;
    QVCamData cam;
    if (input) {
        cam = input->camData();
    } else {
        std::memset(&cam, 0, sizeof cam);
    }
    if (!input || !input->data() || input->imageWidth() != output->imageWidth() ||
        input->imageHeight() != output->imageHeight())
        return;
    float D[3], N[3], s = 1.0f;
    // D is the balance at 6500 K and tint 1, which is divided out of each pixel before N, the
    // requested one, is multiplied in.
    GetWBFromTemp(D, nullptr, 6500.0f, 1.0f, cam);
    GetWBFromTemp(N, &s, temperature, tint, cam);
    if (!(s > 0.0f)) s = 1.0f;
    float M[3][4];
    for (int b = 0; b < 3; ++b) {
        // Column 0 is zero, so A leaves this method as 0; applyRawGamma sets it afterwards.
        M[b][0] = 0.0f;
        for (int r = 0; r < 3; ++r) M[b][r + 1] = float(cam.rgb_cam[r][b]);
    }
    const float invS = 1.0f / s;
    const std::size_t w = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    qv::parallel_rows(input->imageHeight(), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float* p = src + y * w * 4;
            float* o = dst + y * w * 4;
            for (std::size_t i = 0; i < w; ++i, p += 4, o += 4) {
                float x[4];
                for (int c = 0; c < 4; ++c) {
                    float v = p[c] * (c == 0 ? 1.0f : (D[c - 1] != 0.0f ? 1.0f / D[c - 1] : 1.0f));
                    v = v * (c == 0 ? 1.0f : N[c - 1]);
                    // Capping at s before dividing by it makes every channel clip at the same
                    // level, 1.
                    v = std::min(s, v);
                    x[c] = v * invS;
                }
                float yv[4];
                for (int c = 0; c < 4; ++c) yv[c] = (x[1] * M[0][c] + x[2] * M[1][c]) + x[3] * M[2][c];
                float mx = std::max(std::max(yv[3], yv[2]), yv[1]);
                if (mx > 1.0f) {
                    // Overshoot is cut to a quarter by scaling all channels together, which keeps
                    // their ratios until the clamp: (2, 1, 0.4) has k = 0.625, becomes (1.25,
                    // 0.625, 0.25) and is stored as (1, 0.625, 0.25).
                    float k = ((mx - 1.0f) * 0.25f + 1.0f) / mx;
                    for (float& v : yv) v = v * k;
                }
                for (int c = 0; c < 4; ++c) o[c] = std::clamp(yv[c], 0.0f, 1.0f);
            }
        }
    });
}

void QVEVWBFilter::applyRawGamma(QVImage* input, QVImage* output) {
    if (!input || !output || !input->data() || !output->data()) return;
    if (input->imageWidth() != output->imageWidth() || input->imageHeight() != output->imageHeight()) return;
    const std::size_t w = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    const std::uint16_t* T = gammaCurve_.data();
    const float inv = 1.0f / 65535.0f;
    qv::parallel_rows(input->imageHeight(), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float* p = src + y * w * 4;
            float* o = dst + y * w * 4;
            for (std::size_t i = 0; i < w; ++i, p += 4, o += 4) {
                // The clamp keeps the index within 0 to 65535, the bounds of the table.
                float r = T[int(std::nearbyint(std::clamp(p[1], 0.0f, 1.0f) * 65535.0f))];
                float g = T[int(std::nearbyint(std::clamp(p[2], 0.0f, 1.0f) * 65535.0f))];
                float b = T[int(std::nearbyint(std::clamp(p[3], 0.0f, 1.0f) * 65535.0f))];
                o[0] = 65535.0f * inv;
                o[1] = r * inv;
                o[2] = g * inv;
                o[3] = b * inv;
            }
        }
    });
}

void QVEVWBFilter::filterRawImage(QVImage* input, QVImage* output, float temperature, float tint, float exposure,
                                  bool calculateScale) {
    (void)exposure;
    (void)calculateScale;
    processRawImage(input, output, temperature, tint);
    applyRawGamma(output, output);
}

void QVEVWBFilter::filterNormalImage(QVImage* input, QVImage* output, float temperature, float tint,
                                     float exposure, bool keepAlpha) {
    (void)exposure;
    if (!input || !output || !input->data() || !output->data()) return;
    if (input->imageWidth() != output->imageWidth() || input->imageHeight() != output->imageHeight()) return;
    if (temperature != 5400.0f || tint != 1.0f) {
        (keepAlpha ? VLFX_ColorTemperatureKeepAlphaF : VLFX_ColorTemperatureF)(
            output->data(), input->data(), int(input->imageWidth()), int(input->imageHeight()), temperature, tint);
    } else if (output->data() != input->data()) {
        // 16 bytes is one pixel of four floats.
        std::memcpy(output->data(), input->data(), input->imageWidth() * input->imageHeight() * 16);
    }
}
