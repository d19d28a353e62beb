/*
 * Compresses an image in the domain of perceived brightness and writes it back over the frame's
 * channels. tmo_miller splits each pixel into luminance and colour ratios, turns luminance into
 * brightness, compresses that, inverts the brightness curve numerically and multiplies the ratios
 * back in. The steps share the buffer L, which holds luminance, then brightness, then luminance
 * again, so their order cannot change.
 */
#include "hdr/tmo/miller/miller.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "hdr/tmo/TmoCommon.h"

namespace {
const float kLog10 = std::log(10.0f);

// Row-wise extremes combined in row order.
void planeMinMax(const float* d, std::size_t w, std::size_t h, float& lo, float& hi) {
    std::vector<float> rlo(h), rhi(h);
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) tmo_detail::minMax(d + y * w, w, rlo[y], rhi[y]);
    }, 4);
    lo = rlo[0];
    hi = rhi[0];
    for (std::size_t y = 1; y < h; ++y) {
        lo = rlo[y] < lo ? rlo[y] : lo;
        hi = rhi[y] > hi ? rhi[y] : hi;
    }
}
}  // namespace

// Computes (6.1 - 1.5x) * 10^(0.338x * 10^(0.034x)), with powers of ten written as exp(kLog10 *
// ...). It gives 6.1 at x = 0 and about 30.7 at x = 3, and rises all the way from -8 to 3, which
// the bisection in tmo_miller needs.
float brightness(float x) {
    const double inner = std::exp(0.034 * double(kLog10) * double(x));
    return (6.1f - 1.5f * x) * std::exp(0.338f * kLog10 * x * float(inner));
}

float maxElement(const pfs::Array2D* a) {
    const int n = a->getCols() * a->getRows();
    float m = (*a)(0);
    for (int i = 1; i < n; ++i) m = (*a)(i) > m ? (*a)(i) : m;
    return m;
}

float minElement(const pfs::Array2D* a) {
    const int n = a->getCols() * a->getRows();
    float m = (*a)(0);
    for (int i = 1; i < n; ++i) m = (*a)(i) < m ? (*a)(i) : m;
    return m;
}

int tmo_miller(pfs::Frame* frame, float targetBrightness, float midpointFraction, float floorFraction,
               float transitionSharpness, float colorSaturation) {
    pfs::Channel *X, *Y, *Z;
    if (!tmo_detail::frameChannels(frame, X, Y, Z, "tmo_miller")) return -1;
    const std::size_t w = std::size_t(Y->getCols()), h = std::size_t(Y->getRows()), n = w * h;
    std::unique_ptr<float[]> Lp(new (std::nothrow) float[n]);
    if (!Lp) {
        QV_LOG_ERROR("tmo_miller: out of memory");
        return -1;
    }
    float* L = Lp.get();
    float* R = X->getRawData();
    float* G = Y->getRawData();
    float* B = Z->getRawData();
    auto fill = [&](float v) {
        tmo_detail::forEachPixel(w, h, [&](std::size_t i) { R[i] = G[i] = B[i] = v; });
    };

    tmo_detail::forEachPixel(w, h, [&](std::size_t i) {
        L[i] = float(double(0.2126f * R[i] + 0.7152f * G[i]) + 0.0722 * double(B[i]));
    });
    float lo, hi;
    planeMinMax(L, w, h, lo, hi);
    // The floor, relative to the peak, keeps the divisions and later logarithms away from zero
    // when the peak is positive. For the other pixels R, G and B hold colour over luminance from
    // here on.
    const float eps = 1e-7f * hi;
    tmo_detail::forEachPixel(w, h, [&](std::size_t i) {
        if (L[i] < eps) {
            R[i] = G[i] = B[i] = L[i] = eps;
        } else {
            R[i] /= L[i];
            G[i] /= L[i];
            B[i] /= L[i];
        }
    });

    planeMinMax(L, w, h, lo, hi);
    // No positive luminance, or every luminance the same: nothing to calibrate or compress.
    if (!(hi > 0.0f) || !(hi > lo) || !(lo > 0.0f)) {
        fill(0.5f);
        return 0;
    }
    const float eps2 = 1e-8f * hi;
    const double S = tmo_detail::sumRows(h, [&](std::size_t y) {
        double s = 0.0;
        for (std::size_t i = y * w; i < (y + 1) * w; ++i) s += std::log(L[i] + eps2);
        return s;
    });
    const float Lavg = float(std::exp(S / double(n)));
    const float lnMin = std::log(lo), lnMax = std::log(hi);
    // The exponent places the geometric mean between the extremes: midway in log terms it is 0 and
    // alpha is 0.18, at the maximum it is 1 and alpha is 0.72, at the minimum -1 and 0.045.
    const float alpha = 0.18f * std::pow(4.0f, (2.0f * std::log(Lavg) - lnMin - lnMax) / (lnMax - lnMin));
    tmo_detail::forEachPixel(w, h, [&](std::size_t i) { L[i] = alpha * L[i] / Lavg; });

    planeMinMax(L, w, h, lo, hi);
    const float M = hi;
    // The brightest pixel lands on log10(1000) = 3, and the floor of 1e-7 of the peak on about -4.
    tmo_detail::forEachPixel(w, h, [&](std::size_t i) { L[i] = brightness(std::log10(1000.0f * L[i] / M)); });

    planeMinMax(L, w, h, lo, hi);
    const float Bmax = hi;
    const float m = midpointFraction * Bmax, k = transitionSharpness;
    tmo_detail::forEachPixel(w, h, [&](std::size_t i) {
        const float Bv = L[i];
        // e runs from -1 well below the midpoint to 1 well above it, which blends two straight
        // lines. At e = 1 the result is targetBrightness * Bv / Bmax; at e = -1 that is divided by
        // floorFraction, so 0.5 doubles dark values. midpointFraction must not be zero, as m is a
        // divisor.
        const float e = std::erf((Bv - m) * k / m);
        L[i] = 2.0f * targetBrightness * Bv / ((1.0f + e) * Bmax + (1.0f - e) * floorFraction * Bmax);
    });

    tmo_detail::forEachPixel(w, h, [&](std::size_t i) {
        float b = L[i];
        // brightness has no closed inverse here, so the exponent is found by bisection. The clamp
        // keeps b inside what the bracket reaches, about 0.65 at -8 to 30.7 at 3. Seventeen
        // halvings bring the width of 11 below 0.0001.
        b = b < 1.0f ? 1.0f : (b > 30.0f ? 30.0f : b);
        float l = -8.0f, u = 3.0f;
        while (u - l >= 0.0001f) {
            const float mid = (l + u) / 2.0f;
            if (b > brightness(mid))
                l = mid;
            else
                u = mid;
        }
        L[i] = std::exp((l + u) / 2.0f * kLog10);
    });

    planeMinMax(L, w, h, lo, hi);
    const float range = hi - lo;
    tmo_detail::forEachPixel(w, h, [&](std::size_t i) {
        // The range is zero when, for example, all pixels hit the same clamp above; 0.5 then
        // avoids 0 / 0.
        const float l = range > 0.0f ? (L[i] - lo) / range : 0.5f;
        R[i] = tmo_detail::srgbEncode(std::pow(R[i], colorSaturation) * l);
        G[i] = tmo_detail::srgbEncode(std::pow(G[i], colorSaturation) * l);
        B[i] = tmo_detail::srgbEncode(std::pow(B[i], colorSaturation) * l);
    });

    float clo[3], chi[3];
    planeMinMax(R, w, h, clo[0], chi[0]);
    planeMinMax(G, w, h, clo[1], chi[1]);
    planeMinMax(B, w, h, clo[2], chi[2]);
    // One minimum and one maximum serve all three channels, so equal R, G and B stay equal after
    // the stretch.
    const float flo = std::min({clo[0], clo[1], clo[2]}), fhi = std::max({chi[0], chi[1], chi[2]});
    if (!(fhi > flo)) {
        fill(0.5f);
        return 0;
    }
    const float fr = fhi - flo;
    tmo_detail::forEachPixel(w, h, [&](std::size_t i) {
        R[i] = (R[i] - flo) / fr;
        G[i] = (G[i] - flo) / fr;
        B[i] = (B[i] - flo) / fr;
    });
    return 0;
}

pfs::Frame* tmo_miller_implement(pfs::Frame* frame, QVHDRTMOSettings settings) {
    const QVMillerSettings& s = settings.miller;
    if (tmo_miller(frame, s.targetBrightness, s.midpointFraction, s.floorFraction, s.transitionSharpness,
                   s.colorSaturation) != 0)
        return nullptr;
    return frame;
}
