/*
 * Compresses luminance with a logarithm whose base varies from pixel to pixel, then scales the
 * colours to match. The frame is converted to XYZ, calculateLuminance derives the average and
 * maximum of Y, tmo_drago03 maps Y into a separate plane, and the ratio of new to old luminance is
 * applied to X, Y and Z before converting back. The statistics must come from the same plane that
 * is mapped, since both normalise it.
 */
#include "hdr/tmo/drago03/tmo_drago03.h"

#include <cmath>
#include <memory>
#include <new>

#include "foundation/Log.h"
#include "hdr/tmo/TmoCommon.h"

void calculateLuminance(unsigned int width, unsigned int height, const float* Y, float& avLum, float& maxLum) {
    const std::size_t w = width;
    const double n = double(width) * double(height);
    const double sum = tmo_detail::sumRows(height, [&](std::size_t y) {
        // The offset keeps the logarithm finite at 0; an all-black image averages to about 0.0001.
        double s = 0.0;
        const float* row = Y + y * w;
        for (std::size_t x = 0; x < w; ++x) s += std::log(double(row[x]) + 0.0001);
        return s;
    });
    std::vector<float> rowMax(height, 0.0f);
    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            float m = 0.0f;
            const float* row = Y + y * w;
            // A NaN fails the comparison and is passed over here, but it does reach the sum above,
            // so avLum becomes NaN and tmo_drago03 returns black.
            for (std::size_t x = 0; x < w; ++x) m = row[x] > m ? row[x] : m;
            rowMax[y] = m;
        }
    });
    maxLum = 0.0f;
    for (float m : rowMax) maxLum = m > maxLum ? m : maxLum;
    avLum = n > 0 ? float(std::exp(float(sum / n))) : 0.0f;
}

bool tmo_drago03(unsigned int width, unsigned int height, const float* Y, float* L, float maxLum, float avLum,
                 float bias) {
    if (!Y || !L) {
        QV_LOG_ERROR("tmo_drago03: missing luminance plane");
        return false;
    }
    if (!(bias > 0.0f) || !std::isfinite(bias)) {
        QV_LOG_ERROR("tmo_drago03: bias must be a positive number (got %g)", double(bias));
        return false;
    }
    const std::size_t n = std::size_t(width) * height;
    const float Lmax = maxLum / avLum;
    // Nothing bright to adapt to (black or invalid statistics): the whole image maps to black
    // instead of dividing by log10(1) = 0.
    if (!(Lmax > 0.0f) || !std::isfinite(Lmax) || !(avLum > 0.0f)) {
        for (std::size_t i = 0; i < n; ++i) L[i] = 0.0f;
        return true;
    }
    // This is log(bias) / log(0.5), the exponent that sends 0.5 to bias: bias 0.5 gives p = 1,
    // bias 0.85 about 0.23.
    const float p = float(std::log(double(bias)) / -0.693147);
    const float divider = float(std::log10(1.0 + double(Lmax)));
    tmo_detail::forEachPixel(width, height, [&](std::size_t i) {
        const float Yw = Y[i] / avLum;
        // The argument runs from 2 for black to 10 at the maximum. There the result is ln(1 +
        // Lmax) / ln(10) / log10(1 + Lmax) = 1, so the brightest pixel maps to 1.
        const float interpol = float(std::log(2.0 + 8.0 * double(float(std::pow(double(Yw / Lmax), double(p))))));
        L[i] = float((std::log(double(Yw + 1.0f)) / interpol) / divider);
    });
    return true;
}

pfs::Frame* tmo_drago03_implement(pfs::Frame* frame, QVHDRTMOSettings settings) {
    pfs::Channel *X, *Y, *Z;
    if (!tmo_detail::frameChannels(frame, X, Y, Z, "tmo_drago03")) return nullptr;
    const unsigned w = unsigned(Y->getCols()), h = unsigned(Y->getRows());
    const std::size_t n = std::size_t(w) * h;
    std::unique_ptr<float[]> L(new (std::nothrow) float[n]);
    if (!L) {
        QV_LOG_ERROR("tmo_drago03: out of memory");
        return nullptr;
    }
    // The bias is tested before the conversion below, because from there on the frame's own planes
    // are overwritten.
    const float bias = settings.drago03.bias;
    if (!(bias > 0.0f) || !std::isfinite(bias)) {
        QV_LOG_ERROR("tmo_drago03: bias must be a positive number (got %g)", double(bias));
        return nullptr;
    }
    float* x = X->getRawData();
    float* y = Y->getRawData();
    float* z = Z->getRawData();
    tmo_detail::rgbToXyz(x, y, z, x, y, z, n);
    float avLum, maxLum;
    calculateLuminance(w, h, y, avLum, maxLum);
    tmo_drago03(w, h, y, L.get(), maxLum, avLum, bias);
    tmo_detail::forEachPixel(w, h, [&](std::size_t i) {
        // Multiplying by L / Y turns Y into L and keeps the ratios between X, Y and Z.
        const float s = y[i] != 0.0f ? L[i] / y[i] : 0.0f;
        y[i] *= s;
        x[i] *= s;
        z[i] *= s;
    });
    tmo_detail::xyzToRgb(x, y, z, x, y, z, n);
    return frame;
}
