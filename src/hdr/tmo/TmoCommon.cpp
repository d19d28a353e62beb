/*
 * Converts image planes between RGB and XYZ, checks that a frame has usable channels and finds the
 * value range of a plane. Both conversions run through one 3 x 3 multiply, whose coefficients are
 * measured on first use and only read afterwards. Validation sits in frameChannels alone: the
 * conversions and minMax use their pointers and counts unchecked.
 */
#include "hdr/tmo/TmoCommon.h"

#include <cmath>
#include <mutex>

#include "foundation/Log.h"

namespace tmo_detail {
namespace {

struct Matrices {
    float toXyz[3][3];
    float toRgb[3][3];
};

// The matrices are read from libpfs itself (its conversion of the three unit colours), so the
// parallel conversion below matches what pfstools' programs compute.
const Matrices& matrices() {
    static Matrices m;
    static std::once_flag once;
    // Threads that arrive while the first is still measuring wait here, so none can read
    // half-filled matrices.
    std::call_once(once, [] {
        auto probe = [](pfs::ColorSpace from, pfs::ColorSpace to, float out[3][3]) {
            pfs::Array2DImpl a(3, 1), b(3, 1), c(3, 1);
            for (int j = 0; j < 3; ++j) {
                // Pixel j is the j-th unit colour, so its converted values are column j of the
                // matrix: pixel 0 is (1, 0, 0) and yields out[0][0], out[1][0] and out[2][0].
                a(j) = j == 0 ? 1.0f : 0.0f;
                b(j) = j == 1 ? 1.0f : 0.0f;
                c(j) = j == 2 ? 1.0f : 0.0f;
            }
            pfs::transformColorSpace(from, &a, &b, &c, to, &a, &b, &c);
            for (int j = 0; j < 3; ++j) {
                out[0][j] = a(j);
                out[1][j] = b(j);
                out[2][j] = c(j);
            }
        };
        probe(pfs::CS_RGB, pfs::CS_XYZ, m.toXyz);
        probe(pfs::CS_XYZ, pfs::CS_RGB, m.toRgb);
    });
    return m;
}

void apply(const float (&k)[3][3], const float* a, const float* b, const float* c, float* x, float* y, float* z,
           std::size_t n) {
    const std::size_t stripe = 4096;
    // Rounding up keeps the tail: n = 5000 gives 2 stripes, the second covering 4096 to 4999.
    qv::dispatch_apply((n + stripe - 1) / stripe, [&](std::size_t s) {
        const std::size_t end = std::min(n, (s + 1) * stripe);
        for (std::size_t i = s * stripe; i < end; ++i) {
            // The three inputs are read before any output is written, which is what allows
            // conversion in place.
            const float u = a[i], v = b[i], w = c[i];
            x[i] = k[0][0] * u + k[0][1] * v + k[0][2] * w;
            y[i] = k[1][0] * u + k[1][1] * v + k[1][2] * w;
            z[i] = k[2][0] * u + k[2][1] * v + k[2][2] * w;
        }
    });
}

}  // namespace

bool frameChannels(pfs::Frame* frame, pfs::Channel*& X, pfs::Channel*& Y, pfs::Channel*& Z, const char* who) {
    X = Y = Z = nullptr;
    if (!frame) {
        QV_LOG_ERROR("%s: no frame", who);
        return false;
    }
    try {
        frame->getXYZChannels(X, Y, Z);
    } catch (pfs::Exception& e) {
        QV_LOG_ERROR("%s: %s", who, e.getMessage());
        return false;
    }
    if (!X || !Y || !Z) {
        QV_LOG_ERROR("%s: the frame has no X, Y, Z channels", who);
        return false;
    }
    if (frame->getWidth() <= 0 || frame->getHeight() <= 0) {
        QV_LOG_ERROR("%s: empty frame", who);
        return false;
    }
    return true;
}

void rgbToXyz(const float* r, const float* g, const float* b, float* x, float* y, float* z, std::size_t n) {
    apply(matrices().toXyz, r, g, b, x, y, z, n);
}

void xyzToRgb(const float* x, const float* y, const float* z, float* r, float* g, float* b, std::size_t n) {
    apply(matrices().toRgb, x, y, z, r, g, b, n);
}

bool minMax(const float* data, std::size_t n, float& lo, float& hi) {
    bool any = false;
    lo = hi = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = data[i];
        if (std::isnan(v)) continue;
        // Starting from the first number instead of 0 gives all-negative data its true maximum.
        if (!any) {
            lo = hi = v;
            any = true;
        } else {
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    }
    return any;
}

}  // namespace tmo_detail
