/*
 * Compresses an HDR image the way photoreceptors saturate: each colour value C becomes C / (C +
 * s), where s grows with the light the pixel is taken to be adapted to. A first pass over Y, R, G
 * and B gathers the global statistics, from which the exponent and the averages follow. A second
 * pass maps the colours in place, and a third stretches them by the extremes the second one found.
 * The frame wrapper derives the luminance plane first, because the mapping overwrites the colours
 * while it still needs the original luminance.
 */
#include "hdr/tmo/reinhard05/tmo_reinhard05.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "hdr/tmo/TmoCommon.h"

namespace {
// Partial statistics of one row. Each row is summed on its own and the rows are then added in
// order, so the floating-point totals do not depend on how the rows were split among threads.
struct RowStats {
    float minLum, maxLum;
    double logSum, r, g, b, y;
};
}  // namespace

bool tmo_reinhard05(unsigned int width, unsigned int height, float* R, float* G, float* B, const float* Y,
                    float overallBrightness, float chromaticAdaptation, float lightAdaptation) {
    if (width == 0 || height == 0 || !R || !G || !B || !Y) {
        QV_LOG_ERROR("tmo_reinhard05: empty image");
        return false;
    }
    const std::size_t w = width;
    const double n = double(width) * double(height);
    std::vector<RowStats> rows(height);
    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t yy = y0; yy < y1; ++yy) {
            // The extremes start from the row's first pixel, which exists because a zero width was
            // rejected above.
            RowStats s{Y[yy * w], Y[yy * w], 0, 0, 0, 0, 0};
            for (std::size_t i = yy * w; i < (yy + 1) * w; ++i) {
                const float l = Y[i];
                if (l < s.minLum) s.minLum = l;
                if (l > s.maxLum) s.maxLum = l;
                // The small offset keeps the logarithm finite for a black pixel, which would
                // otherwise pull the whole mean to minus infinity.
                s.logSum += std::log(double(l) + 0.000023);
                s.r += R[i];
                s.g += G[i];
                s.b += B[i];
                s.y += l;
            }
            rows[yy] = s;
        }
    }, 4);
    RowStats t = rows[0];
    for (std::size_t yy = 1; yy < height; ++yy) {
        const RowStats& s = rows[yy];
        t.minLum = s.minLum < t.minLum ? s.minLum : t.minLum;
        t.maxLum = s.maxLum > t.maxLum ? s.maxLum : t.maxLum;
        t.logSum += s.logSum;
        t.r += s.r;
        t.g += s.g;
        t.b += s.b;
        t.y += s.y;
    }
    const float logMean = float(t.logSum / n);
    const float Cav[3] = {float(t.r / n), float(t.g / n), float(t.b / n)};
    const float Lav = float(t.y / n);

    const float f = overallBrightness, c = chromaticAdaptation, l = lightAdaptation;
    // A higher brightness setting shrinks k and with it the term added to C below, so the result
    // gets brighter; 0 gives k = 1.
    const float k = float(std::exp(double(-f)));
    const float logMax = std::log(t.maxLum), logMin = std::log(t.minLum);
    double base = (double(logMax) - double(logMean)) / (double(logMax) - double(logMin));
    // A flat image (0 / 0) or a black minimum (x / inf) has no spread: the exponent takes its
    // lowest value instead of becoming NaN.
    if (!std::isfinite(base) || base < 0.0) base = 0.0;
    // The exponent runs from 0.3 at base 0 to 1.0 at base 1; a base of 0.5 gives about 0.3 + 0.7 *
    // 0.379 = 0.565.
    const double m = double(0.3f) + double(0.7f) * std::pow(base, double(1.4f));

    std::vector<float> rowMin(height, 1.0f), rowMax(height, 0.0f);
    float* planes[3] = {R, G, B};
    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t yy = y0; yy < y1; ++yy) {
            float lo = 1.0f, hi = 0.0f;
            for (std::size_t i = yy * w; i < (yy + 1) * w; ++i) {
                const float L = Y[i];
                // Pixels without luminance are neither mapped nor counted in the row's extremes. A
                // row made up of them keeps lo = 1 and hi = 0, which changes nothing when the rows
                // are merged.
                if (L == 0.0f) continue;
                for (int ch = 0; ch < 3; ++ch) {
                    float& C = planes[ch][i];
                    if (C != 0.0f) {
                        // Two blends set the adaptation level: c moves from luminance to the
                        // channel's own value, l from the image averages to this pixel. With C =
                        // 0.8, L = 0.4 and c = 0.25, Il is 0.2 + 0.3 = 0.5.
                        const double Il = double(c) * C + (1.0 - c) * L;
                        const double Ig = double(c) * Cav[ch] + (1.0 - c) * Lav;
                        const double Ia = double(l) * Il + (1.0 - l) * Ig;
                        C = float(C / (C + std::pow(double(k) * Ia, m)));
                    }
                    lo = C < lo ? C : lo;
                    hi = C > hi ? C : hi;
                }
            }
            rowMin[yy] = lo;
            rowMax[yy] = hi;
        }
    }, 4);
    float lo = 1.0f, hi = 0.0f;
    for (std::size_t yy = 0; yy < height; ++yy) {
        lo = rowMin[yy] < lo ? rowMin[yy] : lo;
        hi = rowMax[yy] > hi ? rowMax[yy] : hi;
    }
    if (!(hi > lo)) return true;
    const float range = hi - lo;
    tmo_detail::forEachPixel(width, height, [&](std::size_t i) {
        R[i] = (R[i] - lo) / range;
        G[i] = (G[i] - lo) / range;
        B[i] = (B[i] - lo) / range;
    });
    return true;
}

pfs::Frame* tmo_reinhard05_implement(pfs::Frame* frame, QVHDRTMOSettings settings) {
    pfs::Channel *X, *Y, *Z;
    if (!tmo_detail::frameChannels(frame, X, Y, Z, "tmo_reinhard05")) return nullptr;
    const unsigned w = unsigned(Y->getCols()), h = unsigned(Y->getRows());
    const std::size_t n = std::size_t(w) * h;
    // The luminance goes into a plane of its own and R, G, B stay in the frame's channels; the
    // operator reads the same values as through XYZ and back.
    std::unique_ptr<float[]> lum(new (std::nothrow) float[n]);
    if (!lum) {
        QV_LOG_ERROR("tmo_reinhard05: out of memory");
        return nullptr;
    }
    float* r = X->getRawData();
    float* g = Y->getRawData();
    float* b = Z->getRawData();
    {
        // Both allocations come before the first write to the channels, so running out of memory
        // leaves the frame as it was. The block frees the two planes before the operator runs.
        std::unique_ptr<float[]> tx(new (std::nothrow) float[n]), tz(new (std::nothrow) float[n]);
        if (!tx || !tz) {
            QV_LOG_ERROR("tmo_reinhard05: out of memory");
            return nullptr;
        }
        tmo_detail::rgbToXyz(r, g, b, tx.get(), lum.get(), tz.get(), n);
        tmo_detail::xyzToRgb(tx.get(), lum.get(), tz.get(), r, g, b, n);
    }
    const QVReinhard05Settings& s = settings.reinhard05;
    if (!tmo_reinhard05(w, h, r, g, b, lum.get(), s.overallBrightness, s.chromaticAdaptation, s.lightAdaptation))
        return nullptr;
    return frame;
}
