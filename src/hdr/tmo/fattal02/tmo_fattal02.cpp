/*
 * Compresses high dynamic range by shrinking large gradients of the log luminance and rebuilding
 * an image from what remains. tmo_fattal02 measures gradients on a pyramid, merges them into one
 * attenuation factor per pixel, takes the divergence of the attenuated gradients and solves a
 * Poisson equation for the new log luminance. It then exponentiates and stretches the result
 * between two percentiles. tmo_fattal02_implement derives luminance from the frame, runs this and
 * rescales the colours in place. Work planes are released as soon as a stage is done with them,
 * which limits peak memory.
 */
#include "hdr/tmo/fattal02/tmo_fattal02.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/antighost/PoissonSolvers.h"
#include "hdr/core/Frame.h"
#include "hdr/tmo/fattal02/pde.h"

namespace {

// Pyramid levels stop above this smaller side.
constexpr int kMinPyramidSize = 8;

// A work plane, left uninitialised: every stage writes all of it, in parallel, so the pages are
// first touched by the threads that use them.
struct FreeDeleter {
    // The buffer comes from mallocPixels, not new, so it is released with free instead of delete.
    void operator()(float* p) const { std::free(p); }
};
struct Plane {
    int w = 0, h = 0;
    std::unique_ptr<float, FreeDeleter> p;
    Plane() = default;
    // At least one float is requested even for an empty plane, so a null pointer always means
    // failure and is turned into an exception; the stages need no check of their own.
    Plane(int width, int height)
        : w(width), h(height),
          p(static_cast<float*>(mallocPixels(std::max<std::size_t>(1, std::size_t(width) * height) * sizeof(float)))) {
        if (!p) throw std::bad_alloc();
    }
    float* data() { return p.get(); }
    std::size_t size() const { return std::size_t(w) * h; }
    float& operator[](std::size_t i) { return p.get()[i]; }
    float& operator()(int x, int y) { return p.get()[static_cast<std::size_t>(y) * w + x]; }
    float operator()(int x, int y) const { return p.get()[static_cast<std::size_t>(y) * w + x]; }
};

// Calls fn once per row, with rows running concurrently: fn may write only its own row or its own
// slot of a per-row array.
template <typename RowFn>
void rows(int h, RowFn&& fn) {
    qv::parallel_rows(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) fn(static_cast<int>(y));
    }, 4);
}

// [1 2 1] / 4 in x then y, the edge pixel weighing 3 / 4.
void gaussianBlur(const Plane& in, Plane& out) {
    const int w = in.w, h = in.h;
    // The horizontal result goes to a separate plane, and `in` is not read after `out` is replaced
    // below. That lets attenuation pass the same plane for both.
    Plane t(w, h);
    rows(h, [&](int y) {
        if (w < 2) {
            t(0, y) = in(0, y);
            return;
        }
        for (int x = 1; x < w - 1; ++x) t(x, y) = (2.0f * in(x, y) + in(x - 1, y) + in(x + 1, y)) * 0.25f;
        // Same as repeating the edge pixel: (2a + a + b) / 4.
        t(0, y) = (3.0f * in(0, y) + in(1, y)) * 0.25f;
        t(w - 1, y) = (3.0f * in(w - 1, y) + in(w - 2, y)) * 0.25f;
    });
    out = Plane(w, h);
    rows(h, [&](int y) {
        if (h < 2) {
            for (int x = 0; x < w; ++x) out(x, y) = t(x, y);
            return;
        }
        const int ym = y == 0 ? 0 : y - 1, yp = y == h - 1 ? h - 1 : y + 1;
        const float cw = (y == 0 || y == h - 1) ? 3.0f : 2.0f;
        const int other = y == 0 ? yp : ym;  // the edge rows have one neighbour
        for (int x = 0; x < w; ++x)
            out(x, y) = (y == 0 || y == h - 1) ? (cw * t(x, y) + t(x, other)) * 0.25f
                                               : (2.0f * t(x, y) + t(x, ym) + t(x, yp)) * 0.25f;
    });
}

// Mean of 2 x 2 blocks (integer halving drops an odd last row or column).
void downSample(const Plane& in, Plane& out) {
    out = Plane(in.w / 2, in.h / 2);
    rows(out.h, [&](int y) {
        for (int x = 0; x < out.w; ++x)
            out(x, y) = (in(2 * x, 2 * y) + in(2 * x + 1, 2 * y) + in(2 * x, 2 * y + 1) + in(2 * x + 1, 2 * y + 1)) *
                        0.25f;
    });
}

// Nearest-neighbour doubling onto `out`'s size.
void upSample(const Plane& in, Plane& out) {
    rows(out.h, [&](int y) {
        // The clamp serves odd sizes: 25 rows come from 12, and row 24 would ask for row 12, so it
        // takes row 11.
        const int ay = std::min(y / 2, in.h - 1);
        for (int x = 0; x < out.w; ++x) out(x, y) = in(std::min(x / 2, in.w - 1), ay);
    });
}

// Central-difference gradient magnitude at pyramid level k (scaled by 2^(k+1)); returns its
// mean.
double gradients(const Plane& H, Plane& G, int k) {
    const int w = H.w, h = H.h;
    G = Plane(w, h);
    // The two samples lie 2 pixels apart and a pixel at level k spans 2^k original ones, so the
    // divisor is 2 at level 0 and 4 at level 1. At the edges the difference covers one pixel but
    // keeps the same divisor.
    const float divider = std::pow(2.0f, static_cast<float>(k + 1));
    // Summing per row and then in row order makes the mean independent of the thread split.
    std::vector<double> rowSum(static_cast<std::size_t>(h));
    rows(h, [&](int y) {
        const int n = y == 0 ? 0 : y - 1, s = y + 1 == h ? y : y + 1;
        double sum = 0.0;
        for (int x = 0; x < w; ++x) {
            const int wx = x == 0 ? 0 : x - 1, e = x + 1 == w ? x : x + 1;
            const float gx = (H(wx, y) - H(e, y)) / divider;
            const float gy = (H(x, s) - H(x, n)) / divider;
            G(x, y) = std::sqrt(gx * gx + gy * gy);
            sum += G(x, y);
        }
        rowSum[static_cast<std::size_t>(y)] = sum;
    });
    double total = 0.0;
    for (double v : rowSum) total += v;
    return total / (static_cast<double>(w) * h);
}

// The attenuation factor at full resolution. Accumulated: the coarsest level's factor is carried
// up (upsampled and blurred) and multiplied by each finer level's own, from `detailLevel` on.
// Otherwise each level's factor replaces the carried one, as in the original formulation.
void attenuation(Plane& FI, const std::vector<Plane>& grads, const std::vector<double>& avgGrad, int detailLevel,
                 float alpha, float beta, float noise, bool accumulate) {
    const int levels = static_cast<int>(grads.size());
    Plane fi(grads[levels - 1].w, grads[levels - 1].h);
    std::fill(fi.data(), fi.data() + fi.size(), 1.0f);
    for (int k = levels - 1; k >= 0; --k) {
        const Plane& g = grads[k];
        // The coarsest level takes part even below detailLevel, so a small image with a single
        // level is still attenuated. Without accumulation each level is computed but overwritten
        // by the next finer one, so only level 0 reaches FI and detailLevel has no effect.
        if (k >= detailLevel || k == levels - 1 || !accumulate) {
            const float a = static_cast<float>(alpha * avgGrad[k]);
            rows(g.h, [&](int y) {
                for (int x = 0; x < g.w; ++x) {
                    // The floor keeps a zero gradient with zero noise from giving an infinite
                    // power when beta is below 1.
                    const float grad = g(x, y) < 1e-4f ? 1e-4f : g(x, y);
                    // With beta 0.9 and no noise, a gradient of 10 a is scaled by 10^-0.1 = 0.79
                    // and one of 0.1 a by 1.26: strong edges shrink and faint detail grows. A flat
                    // level has a = 0 and gets the neutral factor 1.
                    const float value = a > 0.0f ? std::pow((grad + noise) / a, beta - 1.0f) : 1.0f;
                    fi(x, y) = accumulate ? fi(x, y) * value : value;
                }
            });
        }
        if (k > 0) {
            Plane next(grads[k - 1].w, grads[k - 1].h);
            // Without accumulation `next` stays uninitialised, which holds only because the next
            // round then writes every pixel of it.
            if (accumulate) {
                upSample(fi, next);
                gaussianBlur(next, next);
            }
            fi = std::move(next);
        }
    }
    FI = std::move(fi);
}

// Values at the fractions `lo` and `hi` of the sorted plane (nth-element picks, the same as
// indexing the fully sorted copy).
void percentiles(const float* L, std::size_t n, float lo, float hi, float& vlo, float& vhi) {
    std::vector<float> tmp(L, L + n);
    // The cap matters at the top: hi = 1 with n = 1000 asks for index 1000 and gets 999.
    const std::size_t ilo = std::min(n - 1, static_cast<std::size_t>(lo * n));
    const std::size_t ihi = std::min(n - 1, static_cast<std::size_t>(hi * n));
    std::nth_element(tmp.begin(), tmp.begin() + ihi, tmp.end());
    vhi = tmp[ihi];
    // After the first pick nothing before ihi exceeds vhi, so the lower pick searches only that
    // part. If both indices coincide, that range excludes the element wanted and vhi is used
    // instead.
    std::nth_element(tmp.begin(), tmp.begin() + ilo, tmp.begin() + ihi);
    vlo = ilo == ihi ? vhi : tmp[ilo];
}

}  // namespace

bool tmo_fattal02(std::size_t width, std::size_t height, const float* Y, float* L, float alpha, float beta,
                  float gamma, float noise, int detailLevel, float blackPoint, float whitePoint, bool fftSolver,
                  bool accumulate) {
    // The side limit keeps the conversions to int below in range.
    if (width == 0 || height == 0 || !Y || !L || width > 1u << 20 || height > 1u << 20) {
        QV_LOG_ERROR("tmo_fattal02: empty image");
        return false;
    }
    // The points are percentages: black 0.1 and white 0.5 cut at the fractions 0.001 and 0.995.
    // The test is written in the positive, so NaN is refused too.
    const float cutMin = 0.01f * blackPoint, cutMax = 1.0f - 0.01f * whitePoint;
    if (!(cutMin >= 0.0f && cutMax <= 1.0f && cutMin < cutMax)) {
        QV_LOG_ERROR("tmo_fattal02: black point %g and white point %g leave no range", blackPoint, whitePoint);
        return false;
    }
    detailLevel = std::clamp(detailLevel, 0, 3);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::size_t n = width * height;

    // Log luminance, normalised to a maximum of 100.
    float maxLum = 0.0f;
    {
        std::vector<float> rowMax(height, 0.0f);
        rows(h, [&](int y) {
            const float* r = Y + static_cast<std::size_t>(y) * width;
            float m = r[0];
            for (int x = 1; x < w; ++x) m = std::max(m, r[x]);
            rowMax[y] = m;
        });
        maxLum = *std::max_element(rowMax.begin(), rowMax.end());
    }
    if (!(maxLum > 0.0f) || !std::isfinite(maxLum)) {
        // Nothing but black (or no finite luminance): there is nothing to compress.
        std::fill(L, L + n, 0.0f);
        return true;
    }
    Plane H(w, h);
    rows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            // The peak becomes ln(100.0001), about 4.6; the offset holds black at ln(0.0001),
            // about -9.2, instead of minus infinity.
            H[i] = static_cast<float>(std::log(100.0f * Y[i] / maxLum + 1e-4));
        }
    });

    // Gaussian pyramid and gradient magnitudes per level.
    int levels = 0;
    // A smaller side of 100 gives 4 levels (100, 50, 25, 12). Below 8 the count is 0 and is raised
    // to 1, since attenuation needs a coarsest level.
    for (int mins = std::min(w, h); mins >= kMinPyramidSize; mins /= 2) ++levels;
    levels = std::max(levels, 1);
    std::vector<Plane> grads(static_cast<std::size_t>(levels));
    std::vector<double> avgGrad(static_cast<std::size_t>(levels));
    {
        Plane level, blurred;
        for (int k = 0; k < levels; ++k) {
            // `blurred` still holds the previous level here. Blurring before halving limits
            // aliasing in the coarser gradients.
            if (k > 0) downSample(blurred, level);
            const Plane& current = k == 0 ? H : level;
            avgGrad[k] = gradients(current, grads[k], k);
            if (k + 1 < levels) gaussianBlur(current, blurred);
        }
    }
    Plane FI;
    attenuation(FI, grads, avgGrad, detailLevel, alpha, beta, noise, accumulate);
    grads.clear();

    // Attenuated forward differences and their divergence. The transform solver's reflecting
    // border (U(-1) = U(1)) takes the mirrored neighbour and the mean factor between points.
    Plane Gx(w, h), Gy(w, h);
    rows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            if (fftSolver) {
                const int yp1 = y + 1 >= h ? std::max(h - 2, 0) : y + 1;
                const int xp1 = x + 1 >= w ? std::max(w - 2, 0) : x + 1;
                Gx(x, y) = static_cast<float>((H(xp1, y) - H(x, y)) * 0.5 * (FI(xp1, y) + FI(x, y)));
                Gy(x, y) = static_cast<float>((H(x, yp1) - H(x, y)) * 0.5 * (FI(x, yp1) + FI(x, y)));
            } else {
                // At the last column or row the neighbour is the pixel itself, so no gradient
                // crosses the border, as in calculate_defect.
                const int s = y + 1 == h ? y : y + 1, e = x + 1 == w ? x : x + 1;
                Gx(x, y) = (H(e, y) - H(x, y)) * FI(x, y);
                Gy(x, y) = (H(x, s) - H(x, y)) * FI(x, y);
            }
        }
    });
    FI = Plane();
    Plane div(w, h);
    rows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            // Backward differences of the forward differences: with FI = 1 everywhere this gives
            // back the 5-point Laplacian of H under the chosen border rule.
            float d = Gx(x, y) + Gy(x, y);
            if (x > 0) d -= Gx(x - 1, y);
            if (y > 0) d -= Gy(x, y - 1);
            if (fftSolver) {
                // Mirroring makes the gradient before the first pixel the negative of Gx(0, y), so
                // subtracting it adds Gx(0, y) a second time.
                if (x == 0) d += Gx(x, y);
                if (y == 0) d += Gy(x, y);
            }
            div(x, y) = d;
        }
    });
    Gx = Plane();
    Gy = Plane();

    Plane U(w, h);
    bool solved;
    // A single row or column goes to the multigrid solver even when fftSolver is set.
    if (fftSolver && w > 1 && h > 1) {
        solved = solvePoissonCosine(div.data(), U.data(), w, h, false);
    } else {
        std::fill(U.data(), U.data() + n, 0.0f);
        pfstmo::Array2D F(w, h, div.data()), Ua(w, h, U.data());
        solved = solve_pde_multigrid(&F, &Ua);
    }
    // L has not been written at this point, so a failed solve leaves it as it was.
    if (!solved) return false;
    div = Plane();

    // Leaves the log domain. The equation fixes U only up to a constant, which turns into a common
    // factor here and cancels in (U - lo) / (hi - lo) below.
    rows(h, [&](int y) {
        for (std::size_t i = static_cast<std::size_t>(y) * width; i < static_cast<std::size_t>(y + 1) * width; ++i)
            U[i] = std::exp(gamma * U[i]);
    });
    float lo = 0.0f, hi = 0.0f;
    percentiles(U.data(), n, cutMin, cutMax, lo, hi);
    const float range = hi - lo;
    rows(h, [&](int y) {
        for (std::size_t i = static_cast<std::size_t>(y) * width; i < static_cast<std::size_t>(y + 1) * width; ++i) {
            // A flat result has no range to stretch: it maps to 0 instead of 0 / 0.
            float v = range > 0.0f ? (U[i] - lo) / range : 0.0f;
            if (!(v > 0.0f)) v = 0.0f;  // values above 1 are kept on purpose
            L[i] = v;
        }
    });
    return true;
}

// Works on linear R, G, B held in X, Y, Z. The checks and the compression finish before the first
// pixel is written, so a nullptr return leaves the pixel data unchanged.
pfs::Frame* tmo_fattal02_implement(pfs::Frame* frame, QVHDRTMOSettings settings) {
    if (!frame) {
        QV_LOG_ERROR("tmo_fattal02_implement: no frame");
        return nullptr;
    }
    pfs::Channel *X = nullptr, *Y = nullptr, *Z = nullptr;
    try {
        frame->getXYZChannels(X, Y, Z);
    } catch (pfs::Exception& e) {
        QV_LOG_ERROR("tmo_fattal02_implement: %s", e.getMessage());
        return nullptr;
    }
    if (!X || !Y || !Z) {
        QV_LOG_ERROR("Missing X, Y, Z channels in the PFS stream");
        return nullptr;
    }
    const QVFattal02Settings& s = settings.fattal02;
    const int w = Y->getCols(), h = Y->getRows();
    if (w <= 0 || h <= 0) {
        QV_LOG_ERROR("tmo_fattal02_implement: empty frame");
        return nullptr;
    }
    float* r = X->getRawData();
    float* g = Y->getRawData();
    float* b = Z->getRawData();

    // Luminance of the linear RGB (the XYZ conversion's Y row), then compression.
    Plane lum(w, h), L(w, h);
    rows(h, [&](int y) {
        for (std::size_t i = static_cast<std::size_t>(y) * w; i < static_cast<std::size_t>(y + 1) * w; ++i)
            lum[i] = 0.212656f * r[i] + 0.715158f * g[i] + 0.072186f * b[i];
    });
    const float alpha = s.param1, beta = s.param2;
    // Negative gamma or detail level and non-positive noise ask for defaults: 0.8 for gamma, 0.001
    // of alpha for noise, and detail level 3 with the transform solver or 0 with multigrid.
    const float gamma = s.param3 < 0.0f ? 0.8f : s.param3;
    const float noise = s.param5 <= 0.0f ? 0.001f * alpha : s.param5;
    const int detail = s.param6 < 0 ? (s.flag9 ? 3 : 0) : s.param6;
    if (!tmo_fattal02(static_cast<std::size_t>(w), static_cast<std::size_t>(h), lum.data(), L.data(), alpha, beta,
                      gamma, noise, detail, s.param7, s.param8, s.flag9, s.flag10))
        return nullptr;
    // A failure to set the tag is ignored, and the pixels are still written.
    try {
        frame->getTags()->setString("LUMINANCE", "RELATIVE");
    } catch (const pfs::Exception&) {
    }
    const float sat = s.saturation;
    rows(h, [&](int y) {
        for (std::size_t i = static_cast<std::size_t>(y) * w; i < static_cast<std::size_t>(y + 1) * w; ++i) {
            // The floor on yy avoids division by zero in black pixels, while the one on l keeps
            // their new luminance slightly above 0.
            const float yy = std::max(lum[i], 1e-4f), l = std::max(L[i], 1e-4f);
            // The colour ratio is raised to the saturation and scaled by the new luminance. With r
            // = 2, luminance 1 and l = 0.5, saturation 1 gives 1.0 and 0.5 gives 0.71, closer to
            // grey. Negative components are cut to 0 because pow of a negative base is NaN for
            // fractional exponents.
            r[i] = std::pow(std::max(r[i] / yy, 0.0f), sat) * l;
            g[i] = std::pow(std::max(g[i] / yy, 0.0f), sat) * l;
            b[i] = std::pow(std::max(b[i] / yy, 0.0f), sat) * l;
        }
    });
    return frame;
}
