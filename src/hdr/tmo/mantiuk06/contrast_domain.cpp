/*
 * Tone-maps by changing the contrasts of log luminance and then finding the luminance that fits
 * them best. The frame entry point derives luminance and calls the plane wrapper, which works on
 * copies and writes back only on success. The core splits colour into ratios to luminance, builds
 * a gradient pyramid, scales or equalises it, and solves a linear system by conjugate gradients
 * for the new log luminance. That result is stretched to a fixed range and recombined with the
 * ratios. A slow search for the same luminance is also defined here, outside that path.
 */
#include "hdr/tmo/mantiuk06/contrast_domain.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "foundation/Log.h"
#include "hdr/tmo/TmoCommon.h"

namespace {
using libpfstmo::Array2Df;

// Row-wise double sums combined in row order (deterministic whatever the thread count).
template <typename F>
double sumOver(const Array2Df& a, F f) {
    // The array supplies only the shape; f receives the flat index and may read other arrays of
    // the same size.
    const std::size_t w = a.getCols();
    return tmo_detail::sumRows(a.getRows(), [&](std::size_t y) {
        double s = 0.0;
        for (std::size_t i = y * w; i < (y + 1) * w; ++i) s += f(i);
        return s;
    });
}

void parallelFor(const Array2Df& a, const std::function<void(std::size_t)>& body) {
    tmo_detail::forEachPixel(a.getCols(), a.getRows(), body);
}

struct HistData {
    float size;
    float cdf;
    std::size_t index;
};
}  // namespace

// Applies the system matrix without ever storing it. The three steps must stay in this order,
// since each works on what the previous one left in the scratch pyramid.
void multiplyA(PyramidT& work, const PyramidT& C, const Array2Df& x, Array2Df& out) {
    work.computeGradients(x);
    work.multiply(C);
    work.computeSumOfDivergence(out);
}

// Conjugate gradient solver for A x = b. On entry x is the starting guess, on return the best
// solution kept. The residual may rise for a few steps, so a snapshot of x guards against ending
// worse than an earlier point.
void lincg(PyramidT& pyramid, const PyramidT& C, const Array2Df& b, Array2Df& x, int itmax, float tol,
           libpfstmo::Progress& progress) {
    const std::size_t cols = x.getCols(), rows = x.getRows();
    PyramidT work(rows, cols, pyramid.numLevels());
    Array2Df r(cols, rows), p(cols, rows), Ap(cols, rows), x_save(cols, rows);
    const float tol2 = tol * tol;

    const float bnrm2 = float(sumOver(b, [&](std::size_t i) { return double(b(i)) * b(i); }));
    // Nothing to match (no gradient at all): the start is the solution.
    if (!(bnrm2 > 0.0f)) {
        progress.setValue(itmax);
        return;
    }
    multiplyA(work, C, x, r);
    // r becomes the residual b - A x, and the first search direction is that residual itself.
    parallelFor(r, [&](std::size_t i) { r(i) = b(i) - r(i); });
    float rdotr = float(sumOver(r, [&](std::size_t i) { return double(r(i)) * r(i); }));
    p = r;
    x_save = x;
    float saved = rdotr;
    const float first = rdotr;
    // Maps the logarithm of the residual onto 0 to 100. With tol 0.001 and both squared norms 1,
    // the target is 1e-6, so a squared residual of 1e-3 reports about 50.
    const float percentScale = 100.0f / std::log(tol2 * bnrm2 / rdotr);
    int backwards = 0;
    int iter = 0;
    for (; iter < itmax; ++iter) {
        if (first > 0.0f) progress.setValue(int(std::log(rdotr / first) * percentScale));
        // Cancellation takes effect only after one full step, and still passes through the
        // snapshot check below.
        if (progress.canceled() && iter > 0) break;
        multiplyA(work, C, p, Ap);
        const double pAp = sumOver(p, [&](std::size_t i) { return double(p(i)) * Ap(i); });
        // A zero step direction (exact solution or a degenerate system) cannot be followed.
        if (!(pAp != 0.0)) break;
        const float alpha = float(double(rdotr) / pAp);
        parallelFor(r, [&](std::size_t i) { r(i) -= alpha * Ap(i); });
        const float rnew = float(sumOver(r, [&](std::size_t i) { return double(r(i)) * r(i); }));
        if (rnew > rdotr) {
            // The snapshot is taken at the first rise in a row and before x is updated, so x still
            // belongs to rdotr. A later rise in the same run must not replace it with a worse
            // point.
            if (backwards == 0 && saved > rdotr) {
                x_save = x;
                saved = rdotr;
            }
            ++backwards;
        } else {
            backwards = 0;
        }
        parallelFor(x, [&](std::size_t i) { x(i) += alpha * p(i); });
        // Both sides are squared, so no root is needed. The break skips the loop's own increment
        // and its rdotr update, hence the two assignments.
        if (rnew / bnrm2 < tol2) {
            rdotr = rnew;
            ++iter;
            break;
        }
        // On the fourth rise in a row the solver returns to the snapshot and restarts. The
        // residual is computed afresh from x, because r was only updated step by step and belongs
        // to the abandoned point.
        if (backwards > 3) {
            x = x_save;
            multiplyA(work, C, x, r);
            parallelFor(r, [&](std::size_t i) { r(i) = b(i) - r(i); });
            rdotr = saved = float(sumOver(r, [&](std::size_t i) { return double(r(i)) * r(i); }));
            p = r;
            backwards = 0;
        } else {
            // beta needs the old rdotr, so rdotr may be overwritten only after this line.
            const float beta = rnew / rdotr;
            parallelFor(p, [&](std::size_t i) { p(i) = r(i) + beta * p(i); });
            rdotr = rnew;
        }
    }
    float residual = rdotr;
    // The loop can end in the middle of a run of rises; the snapshot is then the better answer.
    if (residual > saved) {
        x = x_save;
        residual = saved;
    }
    if (residual / bnrm2 > tol2) {
        if (first > 0.0f) progress.setValue(int(std::log(residual / first) * percentScale));
        QV_LOG_WARNING("%s%g (should be below %g)",
                       iter >= itmax ? "pfstmo_mantiuk06: Warning: Not converged (hit maximum iterations), error = "
                                     : "pfstmo_mantiuk06: Warning: Not converged (going unstable), error = ",
                       std::sqrt(double(residual) / bnrm2), double(tol));
    } else {
        progress.setValue(itmax);
    }
}

// Solves the weighted least-squares fit of a luminance to the gradients in G. The right-hand side
// is the divergence sum of C * G, matching the matrix that multiplyA applies. G is overwritten
// with its weighted values, so the factors must be computed first. Y serves as both starting guess
// and result.
void transformToLuminance(PyramidT& G, Array2Df& Y, int itmax, float tol, libpfstmo::Progress& progress) {
    PyramidT C(G.getRows(), G.getCols(), 0);
    G.computeScaleFactors(C);
    G.multiply(C);
    Array2Df b(Y.getCols(), Y.getRows());
    G.computeSumOfDivergence(b);
    lincg(G, C, b, Y, itmax, tol, progress);
}

float difference(const PyramidT& G, const Array2Df& Y, const PyramidT& C, int levels) {
    PyramidT gradY(Y.getRows(), Y.getCols(), levels > 0 ? std::size_t(levels) : 0);
    gradY.computeGradients(Y);
    // Levels and cells are limited to what all three pyramids have, so differing depths do not
    // read out of bounds.
    const std::size_t n = std::min({gradY.numLevels(), G.numLevels(), C.numLevels()});
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const GradientLevel &y = gradY.level(k), &g = G.level(k), &c = C.level(k);
        const std::size_t count = std::min({y.size(), g.size(), c.size()});
        for (std::size_t i = 0; i < count; ++i) {
            const double dx = double(y(i).gx) - g(i).gx, dy = double(y(i).gy) - g(i).gy;
            sum += c(i).gx * dx * dx + c(i).gy * dy * dy;
        }
    }
    return float(sum);
}

// Coordinate descent: d always holds the difference for the current Y, and a trial value is kept
// only if it lowers d. Every trial rebuilds the gradient pyramid of the whole image, which makes
// this slow.
void transformToLuminanceNew(const PyramidT& G, Array2Df& Y, int levels) {
    PyramidT C(G.getRows(), G.getCols(), 0);
    G.computeScaleFactors(C);
    Y.fill(0.0f);
    std::vector<float> step(Y.size(), 0.1f);
    float d = difference(G, Y, C, levels);
    // The search ends after the first full pass in which no pixel moved.
    for (bool improved = true; improved;) {
        improved = false;
        QV_LOG_INFO("Difference: %g", double(d));
        for (std::size_t j = 0; j < Y.size(); ++j) {
            QV_LOG_DEBUG("Index: %zu", j);
            // Ten failed attempts take the step from 0.1 to about 0.000098, after which the pixel
            // is left alone.
            if (step[j] < 0.0001f) continue;
            const float start = Y(j);
            bool moved = false;
            // The upward trial comes first; if it helps, the downward one is not tried in this
            // pass.
            for (const float trial : {start + step[j], start - step[j]}) {
                Y(j) = trial;
                const float t = difference(G, Y, C, levels);
                if (t < d) {
                    d = t;
                    moved = true;
                    break;
                }
            }
            if (!moved) {
                Y(j) = start;
                step[j] *= 0.5f;
            }
            improved = improved || moved;
        }
    }
}

// Replaces each magnitude by its rank fraction times f while keeping the gradient's direction.
// With f = 0.5, magnitudes 1, 2, 3 and 4 become 0, 0.125, 0.25 and 0.375. Magnitudes of all levels
// are ranked together.
void contrastEqualization(PyramidT& P, float f) {
    std::size_t total = 0;
    for (std::size_t k = 0; k < P.numLevels(); ++k) total += P.level(k).size();
    if (total == 0) return;
    std::vector<HistData> hist(total);
    std::size_t idx = 0;
    for (std::size_t k = 0; k < P.numLevels(); ++k) {
        const GradientLevel& L = P.level(k);
        for (std::size_t i = 0; i < L.size(); ++i, ++idx)
            hist[idx] = {float(std::sqrt(double(L(i).gx) * L(i).gx + double(L(i).gy) * L(i).gy)), 0.0f, idx};
    }
    // Ties are ordered by position so the result does not depend on the sort.
    std::sort(hist.begin(), hist.end(),
              [](const HistData& a, const HistData& b) { return a.size < b.size || (a.size == b.size && a.index < b.index); });
    if (!(hist.front().size < hist.back().size)) return;  // all magnitudes equal: nothing to equalise
    const float inv = 1.0f / float(total);
    for (std::size_t i = 0; i < total; ++i) hist[i].cdf = float(i) * inv;
    std::vector<float> factor(total);
    // The stored index undoes the sort. The loop below must visit levels and cells in the same
    // order as the one that filled hist, or factors would land on the wrong gradients.
    for (const HistData& h : hist) factor[h.index] = h.size > 0.0f ? h.cdf * f / h.size : 0.0f;
    idx = 0;
    for (std::size_t k = 0; k < P.numLevels(); ++k) {
        GradientLevel& L = P.level(k);
        for (std::size_t i = 0; i < L.size(); ++i, ++idx) {
            L(i).gx *= factor[idx];
            L(i).gy *= factor[idx];
        }
    }
}

// The sign of contrastFactor selects the method: positive values scale the contrasts, zero or
// negative ones equalise them with the absolute value as strength. All four planes are changed in
// place; Y returns as log10 luminance, not as a display value.
int tmo_mantiuk06_contmap_impl(Array2Df& R, Array2Df& G, Array2Df& B, Array2Df& Y, float contrastFactor,
                               float saturationFactor, float detailFactor, int itmax, float tol, int levels,
                               libpfstmo::Progress& progress) {
    if (R.getCols() != G.getCols() || G.getCols() != B.getCols() || B.getCols() != Y.getCols() ||
        R.getRows() != G.getRows() || G.getRows() != B.getRows() || B.getRows() != Y.getRows()) {
        QV_LOG_ERROR("tmo_mantiuk06: planes of different sizes");
        return 0;
    }
    const std::size_t cols = Y.getCols(), rows = Y.getRows(), n = cols * rows;
    if (n == 0) {
        QV_LOG_ERROR("tmo_mantiuk06: empty image");
        return 0;
    }
    float lo, hi;
    tmo_detail::minMax(Y.data(), n, lo, hi);
    // Without any positive luminance there are no contrasts to map: the image stays black.
    if (!(hi > 0.0f)) {
        R.fill(0.0f);
        G.fill(0.0f);
        B.fill(0.0f);
        Y.fill(0.0f);
        return 1;
    }
    // The floor follows the brightest pixel, so a peak of 1000 gives 0.0001. It keeps the division
    // and the logarithm defined for black or negative samples.
    const float eps = 1e-7f * hi;
    parallelFor(Y, [&](std::size_t i) {
        const float y = std::max(Y(i), eps);
        // The ratios need linear luminance, so the floored value is held in y before Y(i) turns
        // into its logarithm.
        R(i) = std::max(R(i), eps) / y;
        G(i) = std::max(G(i), eps) / y;
        B(i) = std::max(B(i), eps) / y;
        Y(i) = std::log10(y);
    });

    PyramidT pp(rows, cols, levels > 0 ? std::size_t(levels) : 0);
    pp.computeGradients(Y);
    pp.transformToR(detailFactor);
    QV_LOG_INFO("Apply contrast: %g", double(contrastFactor));
    if (contrastFactor > 0.0f)
        pp.scale(contrastFactor);
    else
        contrastEqualization(pp, -contrastFactor);
    pp.transformToG(detailFactor);
    // Y still holds the original log luminance here, which becomes the solver's starting guess.
    // Gradients do not fix a constant offset; the stretch below removes it.
    transformToLuminance(pp, Y, itmax, tol, progress);

    // 0.1 % and 99.9 % points of the new log luminance, stretched onto [-2.3, 0].
    std::vector<float> sorted(Y.data(), Y.data() + n);
    // Interpolates between the two neighbouring ranks. For 501 pixels the low point is at rank
    // 0.5, the mean of the two smallest values. nth_element reorders the vector but keeps its
    // contents, so later calls remain correct.
    auto percentile = [&](double t) {
        const std::size_t f = std::size_t(std::floor(t)), c = std::size_t(std::ceil(t));
        std::nth_element(sorted.begin(), sorted.begin() + f, sorted.end());
        const float pf = sorted[f];
        std::nth_element(sorted.begin(), sorted.begin() + c, sorted.end());
        const float pc = sorted[c];
        const double w = t - std::floor(t);
        return float(pf * (1.0 - w) + pc * w);
    };
    const double m = double(n - 1);
    const float low = percentile(m * 0.1 * 0.01), high = percentile(m * 99.9 * 0.01);
    if (high > low) {
        // With low = -1 and high = 3.6 the factor is 0.5, and a value of 1.3 lands at -1.15.
        // Pixels beyond the percentiles fall outside [-2.3, 0].
        const float k = 2.3f / (high - low);
        parallelFor(Y, [&](std::size_t i) { Y(i) = (Y(i) - low) * k - 2.3f; });
    } else {
        // A flat result has no range to stretch: it sits in the middle of the display range.
        parallelFor(Y, [&](std::size_t i) { Y(i) = -1.15f; });
    }

    QV_LOG_INFO("Denormalize RGB with saturation: %g", double(saturationFactor));
    parallelFor(Y, [&](std::size_t i) {
        const float l = std::pow(10.0f, Y(i));
        // Saturation acts as an exponent on the colour ratio: 1 keeps the ratio, and 0 makes every
        // ratio 1 and so gives grey.
        R(i) = tmo_detail::srgbEncode(std::pow(R(i), saturationFactor) * l);
        G(i) = tmo_detail::srgbEncode(std::pow(G(i), saturationFactor) * l);
        B(i) = tmo_detail::srgbEncode(std::pow(B(i), saturationFactor) * l);
    });
    return 1;
}

// Passes the equalisation flag on as the sign of contrastFactor.
int tmo_mantiuk06_contmap(int cols, int rows, float* R, float* G, float* B, float* Y, float contrastFactor,
                          float saturationFactor, float detailFactor, bool contrastEqualization, int itmax, float tol,
                          int levels, int (*callback)(int)) {
    if (cols <= 0 || rows <= 0 || !R || !G || !B || !Y) {
        QV_LOG_ERROR("tmo_mantiuk06: empty image");
        return 0;
    }
    const std::size_t n = std::size_t(cols) * std::size_t(rows);
    try {
        Array2Df r(cols, rows), g(cols, rows), b(cols, rows), y(cols, rows);
        std::copy(R, R + n, r.data());
        std::copy(G, G + n, g.data());
        std::copy(B, B + n, b.data());
        std::copy(Y, Y + n, y.data());
        ProgressCallback progress(callback);
        if (!tmo_mantiuk06_contmap_impl(r, g, b, y, contrastEqualization ? -contrastFactor : contrastFactor,
                                        saturationFactor, detailFactor, itmax, tol, levels, progress))
            return 0;
        // Reached only on success, so a failure or a lack of memory leaves the caller's planes as
        // they were.
        std::copy(r.data(), r.data() + n, R);
        std::copy(g.data(), g.data() + n, G);
        std::copy(b.data(), b.data() + n, B);
        std::copy(y.data(), y.data() + n, Y);
    } catch (const std::bad_alloc&) {
        QV_LOG_ERROR("tmo_mantiuk06: out of memory");
        return 0;
    }
    return 1;
}

pfs::Frame* tmo_mantiuk06_implement(pfs::Frame* frame, QVHDRTMOSettings settings) {
    pfs::Channel *X, *Y, *Z;
    if (!tmo_detail::frameChannels(frame, X, Y, Z, "tmo_mantiuk06")) return nullptr;
    const int w = Y->getCols(), h = Y->getRows();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    std::unique_ptr<float[]> L(new (std::nothrow) float[n]);
    if (!L) {
        QV_LOG_ERROR("tmo_mantiuk06: out of memory");
        return nullptr;
    }
    float* r = X->getRawData();
    // The frame's Y channel carries green here, so luminance needs its own buffer.
    float* g = Y->getRawData();
    float* b = Z->getRawData();
    tmo_detail::forEachPixel(std::size_t(w), std::size_t(h), [&](std::size_t i) {
        L[i] = float(0.2126 * r[i] + 0.7152 * g[i] + 0.0722 * b[i]);
    });
    const QVMantiuk06Settings& s = settings.mantiuk06;
    if (!tmo_mantiuk06_contmap(w, h, r, g, b, L.get(), s.contrastFactor, s.saturationFactor, s.detailFactor,
                               s.contrastEqualization, 200, 0.001f, s.pyramidLevels, nullptr))
        return nullptr;
    return frame;
}
