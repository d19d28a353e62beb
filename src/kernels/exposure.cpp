/*
 * Matches the exposure of a target image to a same-sized reference by taking pixel values back
 * through a film-like curve, multiplying there, and coming forward again. The control points are
 * expanded into a forward table, the inverse is derived from that table, and two shared instances
 * are built on first use. The calibration routines measure both images, as cell means fitted by a
 * parameter search or as ratios of blurred luminance, then rewrite the target's colour channels in
 * place. Measuring must finish before rewriting starts, since both use the same target buffer. The
 * last routine uses a closed-form curve instead of the tables.
 */
#include "kernels/exposure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>


#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/ExposureLanes.h"
#include "kernels/PixelMath.h"
#include "kernels/VL_Effects.h"

namespace {

using qv::kern::hsvToRgb;
using qv::kern::hueValue;
using qv::kern::lumaARGB;
using qv::kern::saturationOf;

inline int tableIndex(float scaled) { return CExposure::tableIndex(scaled); }

}  // namespace

const std::array<CurvePoint, 17>& exposureControlPoints() {
    // The x values must stay distinct, because spline() divides by their differences. The first
    // point lies below zero in both coordinates, so the polynomial passes through (0, 0) as an
    // inner point.
    static const std::array<CurvePoint, 17> points = {{
        {-1.0f / 13.0f, -1.0f / 315.0f},
        {0.0f, 0.0f},
        {0.3f / 13.0f, 0.0f},
        {1.0f / 13.0f, 1.5f / 315.0f},
        {2.0f / 13.0f, 6.0f / 315.0f},
        {3.0f / 13.0f, 13.5f / 315.0f},
        {4.0f / 13.0f, 25.0f / 315.0f},
        {5.0f / 13.0f, 51.0f / 315.0f},
        {6.0f / 13.0f, 106.0f / 315.0f},
        {7.0f / 13.0f, 182.5f / 315.0f},
        {8.0f / 13.0f, 253.5f / 315.0f},
        {9.0f / 13.0f, 295.0f / 315.0f},
        {10.0f / 13.0f, 308.5f / 315.0f},
        {11.0f / 13.0f, 313.0f / 315.0f},
        {12.0f / 13.0f, 314.0f / 315.0f},
        {12.5f / 13.0f, 314.5f / 315.0f},
        {1.0f, 1.0f},
    }};
    return points;
}

float spline(const CurvePoint* points, float x) {
    float result = 0.0f;
    for (int k = 0; k < 17; ++k) {
        // The basis is 1 at point k and 0 at the other points, so the sum passes through every
        // control point. At x = 0 only the term of points[1] survives, and its y of 0 is the
        // result.
        float basis = 1.0f;
        for (int j = 0; j < 17; ++j) {
            if (j == k) continue;
            basis *= (x - points[j].x) / (points[k].x - points[j].x);
        }
        result += points[k].y * basis;
    }
    return result;
}

namespace {

// C[i] = clamp(spline(xOf(i)), 0, 1) for every entry, a block of entries to a task and the
// widest vectors the processor has: one value at a time on one thread the table took 20-30 ms,
// paid by the first render that reads the curve. The curve is made inside a static's
// initialisation: the thread that waits on the loop here takes only the loop's own pieces, never
// another task that asks for the same curve (the parallel loops' rule, see Parallel.h).
template <class X>
void splineTable(float* C, X xOf) {
    const CurvePoint* p = exposureControlPoints().data();
    constexpr std::size_t kBlock = 1024, N = CExposure::N;
    qv::parallel_rows((N + kBlock - 1) / kBlock, [&](std::size_t a, std::size_t b) {
        float x[kBlock];
        for (std::size_t q = a; q < b; ++q) {
            // The 65535 entries make 64 blocks. The last one starts at 64512 and has 1023 entries,
            // so count must be cut there or the row would be written past the end of C.
            const std::size_t first = q * kBlock, count = std::min(kBlock, N - first);
            for (std::size_t k = 0; k < count; ++k) x[k] = xOf(static_cast<int>(first + k));
            qv::kern::splineClampedRow(p, x, C + first, count);
        }
    }, 1);
}

}  // namespace

void CTableCurveDarkness::get(float* C) const {
    splineTable(C, [](int i) { return static_cast<float>(i) / 65535.0f; });
}

void CTableCurveLightness::get(float* C) const {
    splineTable(C, [](int i) { return static_cast<float>(i) * 0.95f / 65535.0f; });
}

// The tables are filled during construction, so kind must already be usable here. Only a reference
// to it is kept, so it must also outlive the curve if generateCurve() is called again.
CExposure::CExposure(const CTableCurve& kind) : kind_(kind) { generateCurve(); }

void CExposure::generateCurve() {
    C_.assign(N, 0.0f);
    // Real inverse entries are never negative, so -1 marks a slot that no curve entry has hit.
    V_.assign(N, -1.0f);
    kind_.get(C_.data());
    // Scaling by 65534 sends a curve value of 1 exactly to the last slot. Where several inputs
    // share a slot, as on flat stretches, the largest i wins because it is written last.
    for (int i = 0; i < N; ++i) V_[tableIndex(C_[i] * 65534.0f)] = static_cast<float>(i) / 65535.0f;
    // Steep stretches of the curve skip slots. If slot 10 holds 0.2 and slots 11 to 13 were not
    // hit, all three become 0.2; slots before the first hit become 0.
    float running = 0.0f;
    for (int j = 0; j < N; ++j) {
        if (V_[j] < 0.0f)
            V_[j] = running;
        else
            running = V_[j];
    }
}

const CExposure& exposureCurveDarkness() {
    // The kind is declared before the curve because the curve's constructor calls it, and statics
    // are destroyed in reverse order, so the kind also outlives the curve that refers to it.
    static const CTableCurveDarkness kind;
    static const CExposure curve(kind);
    return curve;
}

const CExposure& exposureCurveLightness() {
    static const CTableCurveLightness kind;
    static const CExposure curve(kind);
    return curve;
}

// The four lookups truncate and do not interpolate: x = 0.5 gives 32767.5 and reads entry 32767.
// Inputs outside 0..1 read the nearest end of the table.
float pixel_value_from_exposureL(float x) {
    return exposureCurveLightness().curve()[tableIndex(x * 65535.0f)];
}
float exposure_from_pixel_valueL(float x) {
    return exposureCurveLightness().inverse()[tableIndex(x * 65535.0f)];
}
float pixel_value_from_exposureS(float x) {
    return exposureCurveDarkness().curve()[tableIndex(x * 65535.0f)];
}
float exposure_from_pixel_valueS(float x) {
    return exposureCurveDarkness().inverse()[tableIndex(x * 65535.0f)];
}

namespace {

// The two halves of the analytic curve: back to the exposure coordinate (P), then forward.
// The calibration search reuses P of each value for many factors.
float analyticInverse(float value, float scale, float offset, float b) {
    // With scale 0.9 and offset 0.5 a value in 0..1 lands in 0.05..0.95, which keeps the logarithm
    // finite and below zero. The negative divisor then makes L positive, as the fractional power
    // needs.
    const float x = (value - offset) * scale + offset;
    const double L = std::log(static_cast<double>(x)) / -static_cast<double>(0.35f);
    return std::pow(static_cast<float>(L), 1.0f / (3.5f * b));
}

float analyticForward(float P, float factor, float scale, float offset, float a, float b) {
    constexpr double e = 2.718281828459045;
    // Exposure is measured as 1 - P / e, so a smaller P means a brighter value. Multiplying by
    // factor and undoing the same steps gives the new P, which is (1 - r) * e.
    const float q = (1.0f - P / static_cast<float>(e)) / a;
    const float r = q * factor * a;
    const float y = static_cast<float>(
        std::exp(-0.35 * std::pow((1.0 - r) * e, static_cast<double>(3.5f * b))));
    return (y - offset) / scale + offset;
}

}  // namespace

// Factor 1 gives the value back apart from rounding. With scale 0.9, offset 0.5 and a = b = 1, the
// value 0.5 has P of about 1.216; factor 1.2 lowers it to about 0.915, and the result is about
// 0.80.
float CExposureFunc::apply(float value, float factor, float scale, float offset, float a, float b) {
    return analyticForward(analyticInverse(value, scale, offset, b), factor, scale, offset, a, b);
}

// ---------------------------------------------------------------------------------------------
// Calibration

namespace {

// Mean luminances of reference and target over a grid of gw x gh cells.
struct CellGrid {
    int gw = 0, gh = 0;
    std::vector<double> ref, tgt;
    // Pixels per cell. A zero marks a cell whose ref and tgt are not means and must be skipped;
    // this happens only when the grid has more cells than the image has pixels along an axis.
    std::vector<long long> count;
};

// Pixel (x, y) falls into cell (x * gw / width, y * gh / height). Each cell row is summed by one
// task in row order, so the sums do not depend on the thread count.
template <typename Value>
CellGrid buildGrid(int width, int height, int gw, int gh, Value value) {
    CellGrid g;
    g.gw = std::max(gw, 1);
    g.gh = std::max(gh, 1);
    const std::size_t cells = static_cast<std::size_t>(g.gw) * g.gh;
    g.ref.assign(cells, 0.0);
    g.tgt.assign(cells, 0.0);
    g.count.assign(cells, 0);
    std::vector<int> cellX(width);
    for (int x = 0; x < width; ++x)
        cellX[x] = static_cast<int>(static_cast<long long>(x) * g.gw / width);
    // A task writes only the cells of its own row cy, so the shared vectors need no lock. The
    // value callback runs on several threads at once and must only read shared data.
    qv::dispatch_apply(g.gh, [&](std::size_t cy) {
        // Rows of this cell row: y * gh / height == cy.
        const long long y0 = (static_cast<long long>(cy) * height + g.gh - 1) / g.gh;
        // Both bounds are rounded up to match the truncating cell formula. With height 10 and 4
        // cell rows, row 1 covers y = 3 and 4: 3 * 4 / 10 and 4 * 4 / 10 give 1, while 5 * 4 / 10
        // gives 2.
        const long long y1 = ((static_cast<long long>(cy) + 1) * height + g.gh - 1) / g.gh;
        for (long long y = y0; y < std::min<long long>(y1, height); ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t c = cy * g.gw + cellX[x];
                double r, t;
                value(x, static_cast<int>(y), r, t);
                g.ref[c] += r;
                g.tgt[c] += t;
                g.count[c] += 1;
            }
        // The sums become means in the same task that made them, once all pixel rows of this cell
        // row have been added.
        for (int cx = 0; cx < g.gw; ++cx) {
            const std::size_t c = cy * g.gw + cx;
            if (g.count[c] > 0) {
                g.ref[c] /= static_cast<double>(g.count[c]);
                g.tgt[c] /= static_cast<double>(g.count[c]);
            }
        }
    });
    return g;
}

// Mean over used cells of (ref - model(target))^2; partial sums per cell row, combined in order.
template <typename Model>
double meanSquaredError(const CellGrid& g, Model model) {
    std::vector<double> partial(g.gh, 0.0);
    std::vector<long long> used(g.gh, 0);
    qv::dispatch_apply(g.gh, [&](std::size_t cy) {
        double s = 0.0;
        long long n = 0;
        for (int cx = 0; cx < g.gw; ++cx) {
            const std::size_t c = cy * g.gw + cx;
            // An empty cell still holds 0 for both images. Counting it would bring in a difference
            // that no pixel has.
            if (g.count[c] == 0) continue;
            const double d = g.ref[c] - static_cast<double>(model(static_cast<float>(g.tgt[c])));
            s += d * d;
            ++n;
        }
        partial[cy] = s;
        used[cy] = n;
    });
    double s = 0.0;
    long long n = 0;
    for (int cy = 0; cy < g.gh; ++cy) {
        s += partial[cy];
        n += used[cy];
    }
    // Without used cells the error is 0 for every parameter, so the searches see a tie instead of
    // a division by zero.
    return n > 0 ? s / static_cast<double>(n) : 0.0;
}

// Bisection on the slope of the error; the result is the last midpoint tried.
template <typename Err>
float bisect(float lo, float hi, float step, Err err) {
    // The error should have a single minimum in the range, as each round drops half of it by
    // comparing two neighbouring points; a tie moves down. From 0.1 to 2.0 with step 0.01 this
    // takes 8 rounds of two evaluations. The step must stay well above the float spacing, or the
    // interval could stop shrinking.
    float m = (lo + hi) * 0.5f;
    while (hi - lo > step) {
        m = (lo + hi) * 0.5f;
        if (err(m) > err(m + step))
            lo = m;
        else
            hi = m;
    }
    return m;
}

// Walks upward from `start` while `inside` holds and stops at the first step whose error grows,
// keeping the value one step back.
template <typename Inside, typename Err>
float scan(float start, float step, Inside inside, Err err) {
    float best = start;
    double prev = err(start);
    for (int k = 1;; ++k) {
        // Each value is computed from the start and not by repeated addition, so rounding does not
        // build up over hundreds of steps.
        const float v = start + static_cast<float>(k) * step;
        if (!inside(v)) break;
        const double e = err(v);
        // An equal error lets the walk go on, so flat stretches are crossed. Only `inside` ends
        // the walk when the error never grows, so it has to become false at some point.
        if (e > prev) break;
        prev = e;
        best = v;
    }
    return best;
}

// An S-shaped curve that keeps 0, 0.5 and 1 in place and pushes other values in 0..1 away from the
// middle: 0.25 becomes about 0.146. Outside that range it folds back, so 1.2 gives about 0.905.
inline float shapeCos(float v) {
    return 0.5f + 0.5f * std::cos(static_cast<float>(M_PI) * v + static_cast<float>(M_PI));
}

// Rows are shared out among threads, so f may write only to data belonging to its own row.
template <typename F>
void forEachRow(int height, F f) {
    qv::parallel_rows(height, [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y) f(static_cast<int>(y));
    }, 8);
}

// Empty sizes must be stopped here, because the callers go on to divide by the width or read the
// middle pixel.
bool badArgs(const float* reference, const float* target, int width, int height) {
    return !reference || !target || width <= 0 || height <= 0;
}

// The plane has no row padding: pixel (x, y) is at y * width + x, a quarter of its index in the
// ARGB data.
std::vector<float> lumaPlane(const float* img, int width, int height) {
    std::vector<float> out(static_cast<std::size_t>(width) * height);
    forEachRow(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            out[i] = lumaARGB(img + i * 4);
        }
    });
    return out;
}

}  // namespace

// Fits four parameters one after another, each search holding the earlier results fixed, so their
// order affects the outcome. The factor found goes only into the pixels and the log; the return
// value is 1 in every case.
float autoExposureAdjust(const float* reference, float* target, int width, int height) {
    if (badArgs(reference, target, width, height)) return 1.0f;
    // The searches evaluate the model once per cell, so the grid limits their cost whatever the
    // image size. A 4000 x 3000 image gives 512 x 384 cells, which keeps its proportions.
    const int gw = std::min(width, 512);
    // At least one cell row, also for images much wider than high.
    const int gh = std::max(1, static_cast<int>(static_cast<long long>(height) * gw / width));
    const CellGrid g = buildGrid(width, height, gw, gh, [&](int x, int y, double& r, double& t) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        r = lumaARGB(reference + i);
        t = lumaARGB(target + i);
    });
    const float f = bisect(0.1f, 2.0f, 0.01f, [&](float p) {
        return meanSquaredError(g, [&](float t) { return apply_exposure(t, p, 0.9f, 0.5f); });
    });
    const float s = bisect(0.87f, 1.0f, 0.0001f, [&](float p) {
        return meanSquaredError(g, [&](float t) { return apply_exposure(t, f, p, 0.5f); });
    });
    const float o = bisect(0.4f, 0.8f, 0.01f, [&](float p) {
        return meanSquaredError(g, [&](float t) { return apply_exposure(t, f, s, p); });
    });
    // Weight 0 keeps the plain exposure result and weight 1 replaces it with its S-shaped version.
    // The same function serves the search and the final pass, so the pixels get exactly the model
    // that was fitted.
    auto blended = [&](float t, float w) {
        const float v = apply_exposure(t, f, s, o);
        return (shapeCos(v) - v) * w + v;
    };
    const float w = bisect(0.0f, 1.0f, 0.01f, [&](float p) {
        return meanSquaredError(g, [&](float t) { return blended(t, p); });
    });
    QV_LOG_DEBUG("exposure: %f %f %f %f %u %u", f, s, o, w, static_cast<unsigned>(g.gw),
                 static_cast<unsigned>(g.gh));
    forEachRow(height, [&](int y) {
        float* p = target + static_cast<std::size_t>(y) * width * 4;
        // Channel 0 is alpha and is skipped. The clamp is needed because dividing by the scale
        // widens the range: with scale 0.9 and offset 0.5 a table value of 1 comes out as about
        // 1.056.
        for (int x = 0; x < width; ++x)
            for (int c = 1; c < 4; ++c) p[x * 4 + c] = std::clamp(blended(p[x * 4 + c], w), 0.0f, 1.0f);
    });
    return 1.0f;
}

// Takes one factor from the middle of a blurred map of exposure ratios and applies it to the HSV
// value alone, so hue and saturation are carried over.
float autoExposureAdjust_(const float* reference, float* target, int width, int height) {
    if (badArgs(reference, target, width, height)) return 1.0f;
    std::vector<float> lr = lumaPlane(reference, width, height);
    std::vector<float> lt = lumaPlane(target, width, height);
    VLFX_FastBlurPlanarF(lr.data(), lr.data(), width, height, width);
    VLFX_FastBlurPlanarF(lt.data(), lt.data(), width, height, width);
    forEachRow(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            // The ratio replaces the target luminance in place, which works because each pixel
            // reads only its own entries. The small term avoids division by zero and gives a ratio
            // of 1 where both exposures are zero.
            lt[i] = (exposure_from_pixel_valueL(lr[i]) + 1e-6f) /
                    (exposure_from_pixel_valueL(lt[i]) + 1e-6f);
        }
    });
    VLFX_FastBlurPlanarF(lt.data(), lt.data(), width, height, width);
    const float f = lt[static_cast<std::size_t>(height / 2) * width + width / 2];
    QV_LOG_DEBUG("exposure: %f %u %u", f, static_cast<unsigned>(width), static_cast<unsigned>(height));
    forEachRow(height, [&](int y) {
        float* p = target + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            float h, v;
            hueValue(p[x * 4 + 1], p[x * 4 + 2], p[x * 4 + 3], h, v);
            const float s = saturationOf(p[x * 4 + 1], p[x * 4 + 2], p[x * 4 + 3]);
            // A pixel without a finite hue, saturation or value keeps its old colour.
            if (!std::isfinite(h) || !std::isfinite(s) || !std::isfinite(v)) continue;
            hsvToRgb(h, s, apply_exposure(v, f, 0.9f, 0.5f), p[x * 4 + 1], p[x * 4 + 2], p[x * 4 + 3]);
        }
    });
    return f;
}

// Uses the median exposure ratio over pixels of usable brightness, so a few extreme ratios have
// little influence on the factor.
float autoExposureAdjust__(const float* reference, float* target, int width, int height) {
    if (badArgs(reference, target, width, height)) return -1.0f;
    std::vector<float> lr = lumaPlane(reference, width, height);
    std::vector<float> lt = lumaPlane(target, width, height);
    VLFX_FastBlurPlanarF(lr.data(), lr.data(), width, height, 50);
    VLFX_FastBlurPlanarF(lt.data(), lt.data(), width, height, 50);
    std::vector<float> ratios;
    for (std::size_t i = 0; i < lr.size(); ++i) {
        const float a = lr[i], b = lt[i];
        // Both blurred luminances must lie above 0.01 and at most at 0.9, which leaves out the
        // nearly black and nearly white ends. NaN fails these tests too, so the sort below gets
        // only ordered values.
        if (a > 0.01f && a <= 0.9f && b > 0.01f && b <= 0.9f)
            ratios.push_back((exposure_from_pixel_valueS(a) + 1e-6f) /
                             (exposure_from_pixel_valueS(b) + 1e-6f));
    }
    if (ratios.empty()) {
        QV_LOG_DEBUG("cannot get exposure!");
        return -1.0f;
    }
    std::sort(ratios.begin(), ratios.end());
    // With an even number of ratios this is the upper of the two middle ones: of four, the third
    // smallest.
    const float f = ratios[ratios.size() / 2];
    QV_LOG_DEBUG("exposure: %f %u %u", f, static_cast<unsigned>(width), static_cast<unsigned>(height));
    forEachRow(height, [&](int y) {
        float* p = target + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x)
            for (int c = 1; c < 4; ++c) p[x * 4 + c] = apply_exposure(p[x * 4 + c], f, 0.9f, 0.5f);
    });
    return f;
}

// Fits factor, scale and offset in turn like autoExposureAdjust, but walks up from the low end of
// each range and stops at the first rise in error. It therefore finds the first minimum above the
// start, even if a later one is lower.
float autoExposureAdjust___(const float* reference, float* target, int width, int height) {
    if (badArgs(reference, target, width, height)) return 1.0f;
    const CellGrid g = buildGrid(width, height, std::min(width, 256), std::min(height, 256),
                                 [&](int x, int y, double& r, double& t) {
                                     const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
                                     r = lumaARGB(reference + i);
                                     t = lumaARGB(target + i);
                                 });
    const float f = scan(0.1f, 0.01f, [](float v) { return v < 2.0f; }, [&](float p) {
        return meanSquaredError(g, [&](float t) { return apply_exposure(t, p, 0.9f, 0.5f); });
    });
    const float s = scan(0.87f, 0.0002f, [](float v) { return v <= 1.0f; }, [&](float p) {
        return meanSquaredError(g, [&](float t) { return apply_exposure(t, f, p, 0.5f); });
    });
    const float o = scan(0.4f, 0.01f, [](float v) { return v <= 0.8f; }, [&](float p) {
        return meanSquaredError(g, [&](float t) { return apply_exposure(t, f, s, p); });
    });
    QV_LOG_DEBUG("exposure: %f %f %f %u %u", f, s, o, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
    forEachRow(height, [&](int y) {
        float* p = target + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x)
            for (int c = 1; c < 4; ++c)
                p[x * 4 + c] = std::clamp(apply_exposure(p[x * 4 + c], f, s, o), 0.0f, 1.0f);
    });
    return f;
}

// Tries every combination of factor, g and h for each colour channel, 190 * 51 * 31 = 300390 in
// all, on at most 64 x 64 cells. The return value is 1 in every case.
float ____autoExposureAdjust(const float* reference, float* target, int width, int height) {
    if (badArgs(reference, target, width, height)) return 1.0f;
    float fs[3], gs[3], hs[3];
    constexpr int kF = 190, kG = 51, kH = 31;  // f 0.1..1.99, g 0.5..3, h 0.5..2
    for (int ch = 0; ch < 3; ++ch) {
        const CellGrid g = buildGrid(width, height, std::min(width, 64), std::min(height, 64),
                                     [&](int x, int y, double& r, double& t) {
                                         const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4 + 1 + ch;
                                         r = reference[i];
                                         t = target[i];
                                     });
        // Maps 0 and 1 to 0 and the middle to 1; 0.25 and 0.75 both give 0.75. The slope is
        // steepest at the ends, so small differences near black and white weigh most in the error.
        auto contrast = [](double v) {
            const double a = 2.0 * std::fabs(0.5 - v);
            return 1.0 - a * a;
        };
        // One task per factor; the best of each is combined in scan order, the first minimum wins.
        struct Best {
            double err = std::numeric_limits<double>::infinity();
            int gi = 0, hi = 0;
        };
        std::vector<Best> best(kF);
        // P of every used cell for every h, computed once.
        std::vector<std::size_t> used;
        for (std::size_t c = 0; c < g.count.size(); ++c)
            if (g.count[c] > 0) used.push_back(c);
        // The inverse depends on the cell and h but not on the factor or g, so one row per h
        // serves all tasks. The formula for hh must stay the same here and in the search, or the
        // rows would belong to other h values.
        std::vector<float> P(static_cast<std::size_t>(kH) * used.size());
        for (int hi = 0; hi < kH; ++hi) {
            const float hh = 0.5f + static_cast<float>(hi) * 0.05f;
            for (std::size_t u = 0; u < used.size(); ++u)
                P[hi * used.size() + u] = analyticInverse(static_cast<float>(g.tgt[used[u]]), 0.9f, 0.5f, hh);
        }
        // Each task writes only best[fi], and the tasks are compared afterwards in index order, so
        // the choice does not depend on thread timing.
        qv::dispatch_apply(kF, [&](std::size_t fi) {
            const float f = 0.1f + static_cast<float>(fi) * 0.01f;
            Best b;
            for (int gi = 0; gi < kG; ++gi)
                for (int hi = 0; hi < kH; ++hi) {
                    const float gg = 0.5f + static_cast<float>(gi) * 0.05f;
                    const float hh = 0.5f + static_cast<float>(hi) * 0.05f;
                    double s = 0.0;
                    for (std::size_t u = 0; u < used.size(); ++u) {
                        const float m = analyticForward(P[hi * used.size() + u], f, 0.9f, 0.5f, gg, hh);
                        const double d = contrast(g.ref[used[u]]) - contrast(m);
                        s += d * d;
                    }
                    const double e = used.empty() ? 0.0 : s / static_cast<double>(used.size());
                    // A large factor can make the base of the power negative and the error NaN.
                    // NaN fails this comparison, so such a combination is not chosen.
                    if (e < b.err) b = {e, gi, hi};
                }
            best[fi] = b;
        });
        int bf = 0;
        for (int fi = 1; fi < kF; ++fi)
            if (best[fi].err < best[bf].err) bf = fi;
        fs[ch] = 0.1f + static_cast<float>(bf) * 0.01f;
        gs[ch] = 0.5f + static_cast<float>(best[bf].gi) * 0.05f;
        hs[ch] = 0.5f + static_cast<float>(best[bf].hi) * 0.05f;
        QV_LOG_DEBUG("exposure%u: %f %f %f %f %f %f %u %u", static_cast<unsigned>(ch), fs[ch], 0.9,
                     0.5, 1.0, gs[ch], hs[ch], static_cast<unsigned>(width),
                     static_cast<unsigned>(height));
    }
    // The three channels share one averaged factor, while g and h stay separate for each channel.
    const float F = (fs[0] + fs[1] + fs[2]) / 3.0f;
    forEachRow(height, [&](int y) {
        float* p = target + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const float v = CExposureFunc::apply(p[x * 4 + 1 + ch], F, 0.9f, 0.5f, gs[ch], hs[ch]);
                p[x * 4 + 1 + ch] = std::clamp(shapeCos(v), 0.0f, 1.0f);
            }
    });
    return 1.0f;
}
