/*
 * Keeps the horizontal and vertical differences of a log-luminance plane at successively halved
 * sizes, and turns them into contrast responses and back. computeGradients fills the levels from a
 * plane, the in-place operations then change them value by value, and computeSumOfDivergence folds
 * them from coarsest to finest into one plane of the finest size. The free functions come in
 * matched pairs, forward with backward differences and area averaging with area up-sampling. The
 * solver depends on that match, so neither half of a pair can change alone.
 */
#include "hdr/tmo/mantiuk06/pyramid.h"

#include <algorithm>
#include <cmath>

#include "foundation/Parallel.h"

namespace {
// exp(-d^2 / 8) for d = -2..2: the 5 x 5 Gaussian of the down-sampling is the product of two of
// these, and so is the sum of the weights inside the image, so it runs as two 1-D passes.
const float kGauss[5] = {std::exp(-4.0f / 8.0f), std::exp(-1.0f / 8.0f), 1.0f, std::exp(-1.0f / 8.0f),
                         std::exp(-4.0f / 8.0f)};
}  // namespace

// The smaller side decides the depth: a level is added while halving that side leaves at least 3.
// For 20 columns by 13 rows it runs 13, 6, 3, giving levels of 20 x 13, 10 x 6 and 5 x 3. Shifting
// by k equals halving k times with the remainder dropped, so the sizes agree with the planes
// computeGradients makes step by step.
PyramidT::PyramidT(std::size_t rows, std::size_t cols, std::size_t levelLimit) : rows_(rows), cols_(cols) {
    std::size_t mins = std::min(rows, cols);
    if (mins < 3) return;
    std::size_t k = 0;
    levels_.emplace_back(cols, rows);
    while (mins >= 6 && (levelLimit == 0 || levels_.size() < levelLimit)) {
        mins /= 2;
        ++k;
        levels_.emplace_back(cols >> k, rows >> k);
    }
    if (levelLimit != 0 && levels_.size() > levelLimit) levels_.resize(levelLimit);
}

bool PyramidT::sameShape(const PyramidT& o) const {
    return numLevels() == o.numLevels() && cols_ == o.cols_ && rows_ == o.rows_;
}

bool PyramidT::computeGradients(const libpfstmo::Array2Df& Y) {
    if (Y.getCols() != cols_ || Y.getRows() != rows_) return false;
    if (levels_.empty()) return true;
    calculateGradients(Y, levels_[0]);
    const libpfstmo::Array2Df* src = &Y;
    for (std::size_t k = 1; k < levels_.size(); ++k) {
        // Two buffers take turns: level k is written to one while level k - 1 is read from the
        // other. With up to three levels each buffer serves a single size, so later calls allocate
        // nothing here.
        libpfstmo::Array2Df& dst = scratch_[k & 1];
        const std::size_t c = src->getCols() / 2, r = src->getRows() / 2;
        if (dst.getCols() != c || dst.getRows() != r) dst = libpfstmo::Array2Df(c, r);
        // Area averaging, not the Gaussian: the divergence sum up-samples by replication, which is
        // (a multiple of) the transpose of area averaging only. With any other down-sampling the
        // solver's system stops being symmetric, conjugate gradients never converge and the
        // operator falls back to its starting point, a plain stretch of the log luminance.
        matrixDownsample(src->getCols(), src->getRows(), src->data(), dst.data());
        calculateGradients(dst, levels_[k]);
        src = &dst;
    }
    return true;
}

// The running sum is up-sampled to the next finer size before that level's divergence is added.
// For three levels this is up(up(d2) + d1) + d0.
bool PyramidT::computeSumOfDivergence(libpfstmo::Array2Df& divG) {
    if (divG.getCols() != cols_ || divG.getRows() != rows_) return false;
    if (levels_.empty()) {
        divG.fill(0.0f);
        return true;
    }
    std::vector<float> coarse, fine;
    const std::size_t last = levels_.size() - 1;
    coarse.assign(levels_[last].size(), 0.0f);
    calculateAndAddDivergence(levels_[last], coarse.data());
    // The test sees k before the decrement, so the body runs for last - 1 down to 0, and not at
    // all for a single level, whose sum is copied below.
    for (std::size_t k = last; k-- > 0;) {
        const GradientLevel& L = levels_[k];
        // The finest step writes straight into divG, the others into fine, which then swaps roles
        // with coarse. matrixUpsample overwrites its output, so old contents of divG do not reach
        // the sum.
        float* out = k == 0 ? divG.data() : (fine.assign(L.size(), 0.0f), fine.data());
        matrixUpsample(L.getCols(), L.getRows(), coarse.data(), out);
        calculateAndAddDivergence(L, out);
        if (k != 0) coarse.swap(fine);
    }
    if (last == 0) std::copy(coarse.begin(), coarse.end(), divG.data());
    return true;
}

// out must be a different pyramid, as it is rebuilt before this one's gradients are read. Cutting
// it to the same level count makes sameShape hold for a later multiply.
void PyramidT::computeScaleFactors(PyramidT& out) const {
    out = PyramidT(rows_, cols_, 0);
    out.levels_.resize(levels_.size());
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        const GradientLevel& in = levels_[k];
        GradientLevel& o = out.levels_[k];
        if (o.getCols() != in.getCols() || o.getRows() != in.getRows()) o = GradientLevel(in.getCols(), in.getRows());
        qv::parallel_rows(in.getRows(), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t i = y0 * in.getCols(); i < y1 * in.getCols(); ++i) {
                o(i).gx = calculateScaleFactor(in(i).gx);
                o(i).gy = calculateScaleFactor(in(i).gy);
            }
        });
    }
}

namespace {
// f may run in several tasks at once, so it must not change state of its own. The transducers
// passed here only read their factor and the tables.
template <typename F>
void forEachComponent(std::vector<GradientLevel>& levels, F f) {
    for (GradientLevel& L : levels) {
        qv::parallel_rows(L.getRows(), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t i = y0 * L.getCols(); i < y1 * L.getCols(); ++i) {
                L(i).gx = f(L(i).gx);
                L(i).gy = f(L(i).gy);
            }
        });
    }
}
}  // namespace

void PyramidT::transformToR(float detailFactor) { forEachComponent(levels_, TransformToR(detailFactor)); }
void PyramidT::transformToG(float detailFactor) { forEachComponent(levels_, TransformToG(detailFactor)); }
void PyramidT::scale(float factor) {
    const ScalePyramidS s(factor);
    for (GradientLevel& L : levels_) s(L);
}

bool PyramidT::multiply(const PyramidT& other) {
    if (!sameShape(other)) return false;
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        GradientLevel& a = levels_[k];
        const GradientLevel& b = other.levels_[k];
        qv::parallel_rows(a.getRows(), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t i = y0 * a.getCols(); i < y1 * a.getCols(); ++i) {
                a(i).gx *= b(i).gx;
                a(i).gy *= b(i).gy;
            }
        });
    }
    return true;
}

bool PyramidT::rob(const PyramidT& other) {
    if (!sameShape(other)) return false;
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        GradientLevel& a = levels_[k];
        const GradientLevel& b = other.levels_[k];
        for (std::size_t i = 0; i < a.size(); ++i) {
            a(i).gx -= b(i).gx;
            a(i).gy -= b(i).gy;
        }
    }
    return true;
}

// A signed sum, so opposite components cancel. It runs serially in a fixed order, which also fixes
// the float rounding.
float PyramidT::sumOfElements() const {
    float s = 0.0f;
    for (const GradientLevel& L : levels_)
        for (std::size_t i = 0; i < L.size(); ++i) s += L(i).gx + L(i).gy;
    return s;
}

// Forward differences: in any row but the last, the values 1, 3, 6 give gx 2, 3, 0. G must already
// have the size of I.
void calculateGradients(const libpfstmo::Array2Df& I, GradientLevel& G) {
    const std::size_t cols = I.getCols(), rows = I.getRows();
    const float* d = I.data();
    qv::parallel_rows(rows, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            XYGradient* g = &G(0, y);
            const float* p = d + y * cols;
            if (y + 1 == rows) {
                // The last row has no lower neighbour: zero gradients.
                for (std::size_t x = 0; x < cols; ++x) g[x] = XYGradient{};
                continue;
            }
            for (std::size_t x = 0; x + 1 < cols; ++x) {
                g[x].gx = p[x + 1] - p[x];
                g[x].gy = p[x + cols] - p[x];
            }
            g[cols - 1].gx = 0.0f;
            g[cols - 1].gy = p[cols - 1 + cols] - p[cols - 1];
        }
    });
}

// Gaussian halving centred on the even source pixels. Dividing by the weights that fell inside the
// image keeps a constant plane constant up to its borders: at x = 0 the two left taps drop out and
// the row weight is about 2.49 instead of 3.98.
void matrixDownsampleNew(std::size_t cols, std::size_t rows, const float* in, float* out) {
    const std::size_t oc = cols / 2, orows = rows / 2;
    if (oc == 0 || orows == 0) return;
    qv::parallel_rows(orows, [&](std::size_t y0, std::size_t y1) {
        std::vector<float> h(oc * 5);
        std::vector<float> hw(oc);
        for (std::size_t y = y0; y < y1; ++y) {
            // Horizontal pass over the five source rows, then the vertical pass.
            float wy = 0.0f;
            for (int dy = -2; dy <= 2; ++dy) {
                const long sy = long(2 * y) + dy;
                float* hr = &h[std::size_t(dy + 2) * oc];
                // A row outside the image leaves its slot in h unfilled. The vertical pass skips
                // it by the same test, so the two conditions have to stay alike.
                if (sy < 0 || sy >= long(rows)) continue;
                wy += kGauss[dy + 2];
                const float* row = in + std::size_t(sy) * cols;
                for (std::size_t x = 0; x < oc; ++x) {
                    float s = 0.0f, w = 0.0f;
                    for (int dx = -2; dx <= 2; ++dx) {
                        const long sx = long(2 * x) + dx;
                        if (sx < 0 || sx >= long(cols)) continue;
                        s += kGauss[dx + 2] * row[sx];
                        w += kGauss[dx + 2];
                    }
                    hr[x] = s;
                    hw[x] = w;
                }
            }
            float* o = out + y * oc;
            for (std::size_t x = 0; x < oc; ++x) {
                float s = 0.0f;
                for (int dy = -2; dy <= 2; ++dy) {
                    const long sy = long(2 * y) + dy;
                    if (sy < 0 || sy >= long(rows)) continue;
                    s += kGauss[dy + 2] * h[std::size_t(dy + 2) * oc + x];
                }
                o[x] = s / (wy * hw[x]);
            }
        }
    });
}

// Backward differences, the negative transpose of calculateGradients while the border gradients
// are zero: gx of 2, 3, 0 gives 2, 1, -3. The result is added to div, so the caller has to set the
// starting values.
void calculateAndAddDivergence(const GradientLevel& G, float* div) {
    const std::size_t cols = G.getCols(), rows = G.getRows();
    qv::parallel_rows(rows, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const XYGradient* g = &G(0, y);
            const XYGradient* up = y > 0 ? &G(0, y - 1) : nullptr;
            float* d = div + y * cols;
            for (std::size_t x = 0; x < cols; ++x) {
                float v = g[x].gx + g[x].gy;
                if (x > 0) v -= g[x - 1].gx;
                if (up) v -= up[x].gy;
                d[x] += v;
            }
        }
    });
}

// The input is taken to be outCols / 2 by outRows / 2. Only when both sides are even does each
// input value cover a whole 2 x 2 block; a size such as 6 x 5 needs fractional weights.
void matrixUpsample(std::size_t outCols, std::size_t outRows, const float* in, float* out) {
    if (outCols % 2 == 0 && outRows % 2 == 0)
        matrixUpsampleSimple(outCols, outRows, in, out);
    else
        matrixUpsampleFull(outCols, outRows, in, out);
}

void matrixUpsampleSimple(std::size_t outCols, std::size_t outRows, const float* in, float* out) {
    const std::size_t inCols = outCols / 2;
    qv::parallel_rows(outRows, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float* s = in + (y / 2) * inCols;
            float* o = out + y * outCols;
            for (std::size_t x = 0; x < outCols; ++x) o[x] = s[x / 2];
        }
    });
}

void matrixUpsampleFull(std::size_t outCols, std::size_t outRows, const float* in, float* out) {
    const std::size_t inCols = outCols / 2, inRows = outRows / 2;
    if (inCols == 0 || inRows == 0) return;
    const float dx = float(inCols) / float(outCols), dy = float(inRows) / float(outRows);
    const float factor = 1.0f / (dx * dy);
    qv::parallel_rows(outRows, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0; i < y1; ++i) {
            const float ty = float(i) * dy;
            const std::size_t iy1 = i * inRows / outRows;
            const std::size_t iy2 = std::min((i + 1) * inRows / outRows, inRows - 1);
            // fy1 and fy2 add up to dy, and factor then brings the four weights to a sum of 1.
            // From 2 cells to 5 pixels dy is 0.4: pixel 2 starts at 0.8 and takes 0.2 from each
            // cell. Pixel 0 gets 1 and -0.6, but both indices name cell 0, which leaves 0.4.
            const float fy1 = float(iy1 + 1) - ty, fy2 = ty + dy - float(iy1 + 1);
            for (std::size_t j = 0; j < outCols; ++j) {
                const float tx = float(j) * dx;
                const std::size_t ix1 = j * inCols / outCols;
                const std::size_t ix2 = std::min((j + 1) * inCols / outCols, inCols - 1);
                const float fx1 = float(ix1 + 1) - tx, fx2 = tx + dx - float(ix1 + 1);
                out[i * outCols + j] =
                    factor * (fx1 * fy1 * in[iy1 * inCols + ix1] + fx2 * fy1 * in[iy1 * inCols + ix2] +
                              fx1 * fy2 * in[iy2 * inCols + ix1] + fx2 * fy2 * in[iy2 * inCols + ix2]);
            }
        }
    });
}

// The same parity test as in matrixUpsample, on the finer size in both, so a pair of levels uses
// matching kernels in the two directions.
void matrixDownsample(std::size_t cols, std::size_t rows, const float* in, float* out) {
    if (cols % 2 == 0 && rows % 2 == 0)
        matrixDownsampleSimple(cols, rows, in, out);
    else
        matrixDownsampleFull(cols, rows, in, out);
}

void matrixDownsampleSimple(std::size_t cols, std::size_t rows, const float* in, float* out) {
    const std::size_t oc = cols / 2, orr = rows / 2;
    // Runs in every solver iteration: rows in parallel (each task writes its own rows).
    qv::parallel_rows(orr, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = 0; x < oc; ++x) {
                const float* a = in + 2 * y * cols + 2 * x;
                out[y * oc + x] = (a[0] + a[1] + a[cols] + a[cols + 1]) / 4.0f;
            }
    });
}

// Each output pixel covers dx by dy source pixels, inner ones with weight 1 and the two ends by
// the part covered. From 5 columns to 2, dx is 2.5 and the weights are 1, 1, 0.5 for the first
// output and 0.5, 1, 1 for the second.
void matrixDownsampleFull(std::size_t cols, std::size_t rows, const float* in, float* out) {
    const std::size_t oc = cols / 2, orr = rows / 2;
    if (oc == 0 || orr == 0) return;
    const float dx = float(cols) / float(oc), dy = float(rows) / float(orr);
    const float norm = 1.0f / (dx * dy);
    qv::parallel_rows(orr, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const std::size_t iy1 = i * rows / orr;
            const std::size_t iy2 = std::min((i + 1) * rows / orr, rows - 1);
            for (std::size_t j = 0; j < oc; ++j) {
                const std::size_t ix1 = j * cols / oc;
                const std::size_t ix2 = std::min((j + 1) * cols / oc, cols - 1);
                float sum = 0.0f;
                for (std::size_t y = iy1; y <= iy2; ++y) {
                    float wy = 1.0f;
                    if (y == iy1) wy = float(iy1 + 1) - float(i) * dy;
                    if (y == iy2) wy = float(i + 1) * dy - float(iy2);
                    for (std::size_t x = ix1; x <= ix2; ++x) {
                        float wx = 1.0f;
                        if (x == ix1) wx = float(ix1 + 1) - float(j) * dx;
                        if (x == ix2) wx = float(j + 1) * dx - float(ix2);
                        sum += in[y * cols + x] * wx * wy;
                    }
                }
                out[i * oc + j] = sum * norm;
            }
        }
    });
}

// Falls as the gradient grows, to about 25.8 at a magnitude of 1. The floor of 0.001 keeps the
// divisor away from zero and caps the result near 1060.
float calculateScaleFactor(float g) {
    return 1.0f / (0.038737f * std::pow(std::max(std::fabs(g), 0.001f), 0.537756f));
}

// Piecewise linear, held at the end values outside the table. With xs = 0, 1, 3 and ys = 0, 10,
// 20, x = 2 finds i = 2 and returns 10 + 10 * 1 / 2 = 15. xs[i] is strictly above x and xs[i - 1]
// is not, so the divisor cannot be zero.
float lookup_table(int n, const float* xs, const float* ys, float x) {
    if (x < xs[0]) return ys[0];
    // The first entry above x (the tables ascend); none for x at or beyond the end, or NaN.
    const int i = int(std::upper_bound(xs + 1, xs + n, x) - xs);
    if (i >= n) return ys[n - 1];
    return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
}

// The table is searched by magnitude, so the sign is set aside and put back. A g of 0.5 with
// detail 2 gives W = 10^1 - 1 = 9.
float TransformToR::operator()(float g) const {
    const float sign = g < 0.0f ? -1.0f : 1.0f;
    const float W = float(std::pow(10.0, double(std::fabs(g)) * double(detail)) - 1.0);
    return sign * lookup_table(107, W_table, R_table, W);
}

float TransformToG::operator()(float r) const {
    const float sign = r < 0.0f ? -1.0f : 1.0f;
    const float W = lookup_table(107, R_table, W_table, std::fabs(r));
    return sign * float(std::log10(double(W) + 1.0) / double(detail));
}

void ScalePyramidS::operator()(GradientLevel& L) const {
    for (std::size_t i = 0; i < L.size(); ++i) {
        L(i).gx *= factor;
        L(i).gy *= factor;
    }
}
