/*
 * Approximates the solution of a Poisson equation on a grid, either by multigrid or by red-black
 * over-relaxation. The multigrid path averages the right-hand side down a chain of halved grids,
 * sets the coarsest solution to zero and works back to full size, correcting each level with two
 * cycles of smoothing, defect and coarse correction. Smoothing is a short biconjugate gradient run
 * in linbcg, which reaches the matrix only through atimes and asolve. The over-relaxation solver
 * uses none of these parts and treats the border differently, by mirroring instead of repeating
 * the edge cell.
 */
#include "hdr/tmo/fattal02/pde.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/Log.h"

using pfstmo::Array2D;

namespace {

constexpr int kCoarsest = 15;  // the coarsest grid's smaller side is at most this
constexpr double kEps = 1.0e-14;

}  // namespace

// Each output cell is the plain mean of the input cells within half a step of its centre. Going
// from 4 columns to 2 averages columns 0-1 and 2-3; going from 5 to 2 (dx = 2.5) averages 0-2 and
// 2-4, so the middle column counts in both.
void restrict(const Array2D* in, Array2D* out) {
    const int iw = in->getCols(), ih = in->getRows(), ow = out->getCols(), oh = out->getRows();
    const float dx = float(iw) / float(ow), dy = float(ih) / float(oh);
    const float filterSize = 0.5f;
    float sx, sy = dy / 2.0f - 0.5f;
    for (int y = 0; y < oh; ++y, sy += dy) {
        sx = dx / 2.0f - 0.5f;
        for (int x = 0; x < ow; ++x, sx += dx) {
            float pixVal = 0, w = 0;
            for (int ix = std::max(0, int(std::ceil(sx - dx * filterSize)));
                 ix <= std::min(int(std::floor(sx + dx * filterSize)), iw - 1); ++ix)
                for (int iy = std::max(0, int(std::ceil(sy - dy * filterSize)));
                     iy <= std::min(int(std::floor(sy + dy * filterSize)), ih - 1); ++iy) {
                    pixVal += (*in)(ix, iy);
                    w += 1.0f;
                }
            (*out)(x, y) = w > 0 ? pixVal / w : 0.0f;
        }
    }
}

// Bilinear interpolation, divided by the weight sum because neighbours off the grid are dropped.
// Doubling a grid gives sx = -0.25, 0.25, 0.75 and so on: output 1 is 0.75 of input 0 plus 0.25 of
// input 1, while output 0 sees only input 0 and takes its value unchanged.
void prolongate(const Array2D* in, Array2D* out) {
    const int iw = in->getCols(), ih = in->getRows(), ow = out->getCols(), oh = out->getRows();
    const float dx = float(iw) / float(ow), dy = float(ih) / float(oh);
    const float pad = 1.0f;
    float sx, sy = -dy / 2;
    for (int y = 0; y < oh; ++y, sy += dy) {
        sx = -dx / 2;
        for (int x = 0; x < ow; ++x, sx += dx) {
            float pixVal = 0, weight = 0;
            for (float ix = std::max(0.0f, std::ceil(sx - pad)); ix <= std::min(std::floor(sx + pad), iw - 1.0f); ++ix)
                for (float iy = std::max(0.0f, std::ceil(sy - pad)); iy <= std::min(std::floor(sy + pad), ih - 1.0f);
                     ++iy) {
                    const float fx = std::fabs(sx - ix), fy = std::fabs(sy - iy);
                    const float fval = (1.0f - fx) * (1.0f - fy);
                    pixVal += (*in)(int(ix), int(iy)) * fval;
                    weight += fval;
                }
            // A zero weight cannot arise for grids that halve; keep a defined value anyway.
            (*out)(x, y) = weight != 0.0f ? pixVal / weight : 0.0f;
        }
    }
}

void prolongate_old(const Array2D* in, Array2D* out) {
    const int iw = in->getCols(), ih = in->getRows(), ow = out->getCols(), oh = out->getRows();
    for (int y = 0; y < oh; y += 2)
        for (int x = 0; x < ow; x += 2) {
            const int ix = std::min(x / 2, iw - 1), iy = std::min(y / 2, ih - 1);
            (*out)(x, y) = (*in)(ix, iy);
        }
    if (ow % 2 == 0)  // the last odd output column has no right neighbour
        for (int y = 0; y < oh; y += 2) (*out)(ow - 1, y) = (*in)(std::min((ow - 1) / 2, iw - 1), std::min(y / 2, ih - 1));
    if (oh % 2 == 0)
        for (int x = 0; x < ow; ++x) (*out)(x, oh - 1) = (*out)(x, oh - 2 >= 0 ? oh - 2 : 0);
    for (int y = 0; y < oh; y += 2)
        for (int x = 1; x + 1 < ow; x += 2) (*out)(x, y) = ((*out)(x - 1, y) + (*out)(x + 1, y)) * 0.5f;
    // The even rows are complete at this point, odd columns included, so the odd rows between them
    // can be averaged across the full width.
    for (int y = 1; y + 1 < oh; y += 2)
        for (int x = 0; x < ow; ++x) (*out)(x, y) = ((*out)(x, y - 1) + (*out)(x, y + 1)) * 0.5f;
}

// The right-hand side is ignored: the coarsest grid supplies a zero start and a zero correction.
void exact_sollution(Array2D*, Array2D* U) { pfstmo::setArray(U, 0.0f); }

// Computes the residual F - lap(U). A neighbour beyond the edge is replaced by the cell itself,
// which cancels its term: a corner comes down to its two real neighbours minus 2 U. atimes gets
// the same border by counting neighbours, so the two must change together.
void calculate_defect(Array2D* D, const Array2D* U, const Array2D* F) {
    const int w = U->getCols(), h = U->getRows();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int xm = x == 0 ? x : x - 1, xp = x + 1 == w ? x : x + 1;
            const int ym = y == 0 ? y : y - 1, yp = y + 1 == h ? y : y + 1;
            (*D)(x, y) = (*F)(x, y) - ((*U)(xm, y) + (*U)(xp, y) + (*U)(x, ym) + (*U)(x, yp) - 4.0f * (*U)(x, y));
        }
}

void add_correction(Array2D* U, const Array2D* D) {
    const std::size_t n = std::size_t(U->getCols()) * std::size_t(U->getRows());
    for (std::size_t i = 0; i < n; ++i) (*U)(i) += (*D)(i);
}

// Multiplies x by the Laplacian matrix without storing it. The matrix is symmetric, so the
// transpose flag is ignored. r must not be the same memory as x, because later cells still read
// elements of earlier ones.
void atimes(const PdeGrid& g, uint64_t, const float x[], float r[], int) {
    const int rows = g.rows, cols = g.cols;
    // Cell (yy, xx) is element yy * cols + xx + 1; element 0 of the vectors is unused.
    auto at = [&](int yy, int xx) { return x[std::size_t(yy) * cols + xx + 1]; };
    for (int y = 0; y < rows; ++y)
        for (int xx = 0; xx < cols; ++xx) {
            float s = 0;
            int nb = 0;
            if (xx > 0) s += at(y, xx - 1), ++nb;
            if (xx + 1 < cols) s += at(y, xx + 1), ++nb;
            if (y > 0) s += at(y - 1, xx), ++nb;
            if (y + 1 < rows) s += at(y + 1, xx), ++nb;
            r[std::size_t(y) * cols + xx + 1] = s - nb * at(y, xx);
        }
}

// The preconditioner step, a uniform scaling. A factor common to all elements cancels in linbcg: p
// grows with it while ak shrinks by it, so the step ak * p stays the same apart from rounding.
void asolve(uint64_t n, const float b[], float x[], int) {
    for (uint64_t i = 1; i <= n; ++i) x[i] = -4.0f * b[i];
}

// Euclidean norm for itol up to 3, largest magnitude above that. The second form reads element 1
// first, so n must be at least 1.
float snrm(uint64_t n, const float sx[], int itol) {
    if (itol <= 3) {
        float ans = 0.0f;
        for (uint64_t i = 1; i <= n; ++i) ans += sx[i] * sx[i];
        return std::sqrt(ans);
    }
    uint64_t isamax = 1;
    for (uint64_t i = 1; i <= n; ++i)
        if (std::fabs(sx[i]) > std::fabs(sx[isamax])) isamax = i;
    return std::fabs(sx[isamax]);
}

// Improves the guess in x for A x = b by preconditioned biconjugate gradients. r is the residual
// and rr its dual, p and pp are their search directions, and z and zz hold preconditioned
// residuals or matrix products in turn. itol selects the error measure; with 1 it is |r| / |b|. On
// return x, iter and err describe the last round run, whether or not tol was reached.
void linbcg(const PdeGrid& g, uint64_t n, float b[], float x[], int itol, float tol, int itmax, int* iter, float* err) {
    std::vector<float> p(n + 1), pp(n + 1), r(n + 1), rr(n + 1), z(n + 1), zz(n + 1);
    double ak, akden, bk, bkden = 1.0, bknum, bnrm = 1.0, dxnrm, xnrm, zm1nrm, znrm = 0.0;
    *iter = 0;
    atimes(g, n, x, r.data(), 0);
    for (uint64_t j = 1; j <= n; ++j) {
        r[j] = b[j] - r[j];
        rr[j] = r[j];
    }
    atimes(g, n, r.data(), rr.data(), 0);  // minimum-residual start
    if (itol == 1) {
        bnrm = snrm(n, b, itol);
        asolve(n, r.data(), z.data(), 0);
    } else if (itol == 2) {
        asolve(n, b, z.data(), 0);
        bnrm = snrm(n, z.data(), itol);
        asolve(n, r.data(), z.data(), 0);
    } else if (itol == 3 || itol == 4) {
        asolve(n, b, z.data(), 0);
        bnrm = snrm(n, z.data(), itol);
        asolve(n, r.data(), z.data(), 0);
        znrm = snrm(n, z.data(), itol);
    } else {
        std::printf("illegal itol in linbcg");
        asolve(n, r.data(), z.data(), 0);
    }
    if (bnrm == 0.0) bnrm = 1.0;  // a zero right-hand side: measure the residual absolutely
    // The test precedes the increment, so itmax = 20 allows up to 21 rounds.
    while (*iter <= itmax) {
        ++*iter;
        asolve(n, rr.data(), zz.data(), 1);
        bknum = 0.0;
        for (uint64_t j = 1; j <= n; ++j) bknum += double(z[j]) * rr[j];
        if (*iter == 1) {
            for (uint64_t j = 1; j <= n; ++j) {
                p[j] = z[j];
                pp[j] = zz[j];
            }
        } else {
            bk = bkden != 0.0 ? bknum / bkden : 0.0;
            for (uint64_t j = 1; j <= n; ++j) {
                p[j] = float(bk * p[j] + z[j]);
                pp[j] = float(bk * pp[j] + zz[j]);
            }
        }
        // Kept for the next round, where bk is the ratio of the new product to this one.
        bkden = bknum;
        atimes(g, n, p.data(), z.data(), 0);
        akden = 0.0;
        for (uint64_t j = 1; j <= n; ++j) akden += double(z[j]) * pp[j];
        // When the guess already solves the system, r, z and p are zero and so is akden. The step
        // then becomes 0 instead of 0 / 0, err is 0 and the loop ends after one round.
        ak = akden != 0.0 ? bknum / akden : 0.0;
        atimes(g, n, pp.data(), zz.data(), 1);
        for (uint64_t j = 1; j <= n; ++j) {
            x[j] += float(ak * p[j]);
            r[j] -= float(ak * z[j]);
            rr[j] -= float(ak * zz[j]);
        }
        asolve(n, r.data(), z.data(), 0);
        if (itol == 1 || itol > 4) {
            *err = float(snrm(n, r.data(), itol) / bnrm);
        } else if (itol == 2) {
            *err = float(snrm(n, z.data(), itol) / bnrm);
        } else {
            // For itol 3 and 4 the error of x itself is estimated from how fast the norm of z
            // changes. If that norm has stalled, or the estimate exceeds half the norm of x, err
            // falls back to znrm / bnrm and the round skips the tolerance test.
            zm1nrm = znrm;
            znrm = snrm(n, z.data(), itol);
            if (std::fabs(zm1nrm - znrm) > kEps * znrm) {
                dxnrm = std::fabs(ak) * snrm(n, p.data(), itol);
                *err = float(znrm / std::fabs(zm1nrm - znrm) * dxnrm);
            } else {
                *err = float(znrm / bnrm);
                continue;
            }
            xnrm = snrm(n, x, itol);
            if (*err <= 0.5 * xnrm)
                *err /= float(xnrm);
            else {
                *err = float(znrm / bnrm);
                continue;
            }
        }
        if (*err <= tol) break;
    }
}

// Refines U in place, starting from its present values. It stops once the residual is 0.001 of F's
// norm or the round limit is reached, so the result is an approximation that the multigrid cycles
// correct further.
void smooth(Array2D* U, const Array2D* F) {
    const PdeGrid grid{U->getRows(), U->getCols()};
    const uint64_t n = uint64_t(grid.rows) * uint64_t(grid.cols);
    int iter = 0;
    float err = 0;
    // The 1-based routines address element k at data[k]: view the arrays one element early.
    std::vector<float> b(n + 1), x(n + 1);
    std::copy(F->getRawData(), F->getRawData() + n, b.begin() + 1);
    std::copy(U->getRawData(), U->getRawData() + n, x.begin() + 1);
    linbcg(grid, n, b.data(), x.data(), 1, 0.001f, 20, &iter, &err);
    std::copy(x.begin() + 1, x.end(), U->getRawData());
}

bool solve_pde_multigrid(Array2D* F, Array2D* U) {
    if (!F || !U || F->getCols() != U->getCols() || F->getRows() != U->getRows() || F->getCols() < 1 ||
        F->getRows() < 1) {
        QV_LOG_ERROR("solve_pde_multigrid: sizes differ or the grid is empty");
        return false;
    }
    const int xmax = F->getCols(), ymax = F->getRows();
    int levels = 0;
    // Counts the halvings: a smaller side of 100 goes 50, 25, 12 and gives 3, so level 3 is the
    // coarsest.
    for (int mins = std::min(xmax, ymax); mins > kCoarsest; mins /= 2) ++levels;
    const int coarsest = levels;
    std::vector<std::unique_ptr<Array2D>> RHS(levels + 1), IU(levels + 1), VF(levels + 1);
    std::vector<float> rhs0(F->getRawData(), F->getRawData() + std::size_t(xmax) * ymax);
    RHS[0] = std::make_unique<Array2D>(xmax, ymax);
    pfstmo::copyArray(F, RHS[0].get());
    VF[0] = std::make_unique<Array2D>(xmax, ymax);
    IU[0] = std::make_unique<Array2D>(xmax, ymax);
    pfstmo::copyArray(U, IU[0].get());
    int sx = xmax, sy = ymax;
    for (int k = 1; k <= coarsest; ++k) {
        sx /= 2;
        sy /= 2;
        RHS[k] = std::make_unique<Array2D>(sx, sy);
        IU[k] = std::make_unique<Array2D>(sx, sy);
        VF[k] = std::make_unique<Array2D>(sx, sy);
        restrict(RHS[k - 1].get(), RHS[k].get());
    }
    exact_sollution(RHS[coarsest].get(), IU[coarsest].get());
    for (int k = coarsest - 1; k >= 0; --k) {
        // The coarser solution becomes the starting guess here. After this IU[k + 1] is no longer
        // needed as a solution, and the cycles reuse it to hold corrections.
        prolongate(IU[k + 1].get(), IU[k].get());
        // VF[k] holds the true right-hand side and the coarser VF entries hold restricted defects.
        // The cycles write only VF[k + 1] and beyond, so one copy serves both.
        pfstmo::copyArray(RHS[k].get(), VF[k].get());
        for (int cycle = 0; cycle < 2; ++cycle) {
            for (int k2 = k; k2 < coarsest; ++k2) {
                // Below level k the unknown is a correction, which starts from zero; level k keeps
                // its running estimate.
                if (k2 != k) pfstmo::setArray(IU[k2].get(), 0.0f);
                smooth(IU[k2].get(), VF[k2].get());
                Array2D D(IU[k2]->getCols(), IU[k2]->getRows());
                calculate_defect(&D, IU[k2].get(), VF[k2].get());
                restrict(&D, VF[k2 + 1].get());
            }
            exact_sollution(VF[coarsest].get(), IU[coarsest].get());
            // Back up the chain: each correction is interpolated and added, then smoothed to
            // remove the error the interpolation brings in. With k = 1 and coarsest = 3 the steps
            // are 3 to 2, then 2 to 1.
            for (int k2 = coarsest; k2 > k; --k2) {
                Array2D C(IU[k2 - 1]->getCols(), IU[k2 - 1]->getRows());
                prolongate(IU[k2].get(), &C);
                add_correction(IU[k2 - 1].get(), &C);
                smooth(IU[k2 - 1].get(), VF[k2 - 1].get());
            }
        }
    }
    pfstmo::copyArray(IU[0].get(), U);
    return true;
}

// Starts from zero and sweeps the grid at most maxits times. Running out of sweeps also returns
// true, so the result does not tell whether the residual limit was met.
bool solve_pde_sor(Array2D* F, Array2D* U, int maxits) {
    if (!F || !U || F->getCols() != U->getCols() || F->getRows() != U->getRows() || F->getCols() < 1 ||
        F->getRows() < 1) {
        QV_LOG_ERROR("solve_pde_sor: sizes differ or the grid is empty");
        return false;
    }
    const int w = F->getCols(), h = F->getRows();
    // An estimate of the Jacobi spectral radius, from which omega is derived; a longer side of 100
    // gives 0.9372.
    const float rjac = 1.0f - 6.28f / float(std::max(w, h));
    pfstmo::setArray(U, 0.0f);
    double anormf = 0.0;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) anormf += std::fabs((*F)(i));
    double omega = 1.0;
    bool first = true;
    // A neighbour beyond the edge mirrors the one opposite; a single row or column has none.
    auto nb = [](int v, int d, int n) {
        // With n = 5, stepping right from 4 gives 3 and stepping left from 0 gives 1.
        const int t = v + d;
        if (t < 0 || t >= n) return n > 1 ? v - d : v;
        return t;
    };
    for (int it = 1; it <= maxits; ++it) {
        double anorm = 0.0;
        for (int pass = 0; pass < 2; ++pass) {
            // Cells with odd x + y go first, then the even ones. The four neighbours of a cell
            // have the other parity, mirrored ones included, so a pass does not read cells it has
            // itself updated, unless a side is 1.
            const int parity = pass == 0 ? 1 : 0;
            for (int y = 0; y < h; ++y)
                for (int x = (y + parity) % 2; x < w; x += 2) {
                    const float resid = (*U)(nb(x, -1, w), y) + (*U)(nb(x, 1, w), y) + (*U)(x, nb(y, -1, h)) +
                                        (*U)(x, nb(y, 1, h)) - 4.0f * (*U)(x, y) - (*F)(x, y);
                    anorm += std::fabs(resid);
                    (*U)(x, y) += float(omega * resid / 4.0);
                }
            // Updated after each half sweep, not each full one. For rjac = 0.9372 omega runs 1,
            // 1.783, 1.644.
            omega = first ? 1.0 / (1.0 - rjac * rjac / 2.0) : 1.0 / (1.0 - rjac * rjac * omega / 4.0);
            first = false;
        }
        // The limit is relative to the summed magnitude of F. For F all zero the strict comparison
        // fails, so the remaining sweeps run and leave U at 0.
        if (anorm < 1e-12 * anormf) break;
    }
    return true;
}
