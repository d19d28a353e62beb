#include "hdr/antighost/PoissonSolvers.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "foundation/Log.h"
#include "foundation/Parallel.h"

namespace {

// FFTW's planner is not thread-safe; execution of distinct plans is.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

// FFTW's parallel loops run on the program's workers: its own threads are started lazily and
// a thread it cannot start is waited for forever.
void runFFTWLoop(void* (*work)(char*), char* jobs, std::size_t jobSize, int count, void*) {
    qv::dispatch_apply(static_cast<std::size_t>(std::max(count, 0)), [&](std::size_t i) { work(jobs + i * jobSize); });
}

// A fixed FFTW thread count (not the caller's limit), so that the same plan, and the same bits,
// come out whatever the parallel loops around are allowed.
int fftThreads() {
    static const int n = [] {
        fftwf_init_threads();
        fftwf_threads_set_callback(runFFTWLoop, nullptr);
        const unsigned hw = std::thread::hardware_concurrency();
        return static_cast<int>(std::clamp(hw == 0 ? 4u : hw, 1u, 8u));
    }();
    return n;
}

struct Plan {
    fftwf_plan plan = nullptr;
    ~Plan() {
        if (plan) {
            std::lock_guard<std::mutex> lock(plannerMutex());
            fftwf_destroy_plan(plan);
        }
    }
};

// In-place 2-D type-I cosine transform (unnormalised) of a height x width plane.
bool redft00_2d(float* data, int width, int height) {
    Plan p;
    {
        const int threads = fftThreads();
        std::lock_guard<std::mutex> lock(plannerMutex());
        fftwf_plan_with_nthreads(threads);
        p.plan = fftwf_plan_r2r_2d(height, width, data, data, FFTW_REDFT00, FFTW_REDFT00, FFTW_ESTIMATE);
    }
    if (!p.plan) return false;
    fftwf_execute(p.plan);
    return true;
}

// In-place type-I cosine transform of every row (unnormalised).
bool redft00_rows(float* data, int width, int height) {
    Plan p;
    {
        const int threads = fftThreads();
        std::lock_guard<std::mutex> lock(plannerMutex());
        fftwf_plan_with_nthreads(threads);
        const fftw_r2r_kind kind = FFTW_REDFT00;
        p.plan = fftwf_plan_many_r2r(1, &width, height, data, nullptr, 1, width, data, nullptr, 1, width, &kind,
                                     FFTW_ESTIMATE);
    }
    if (!p.plan) return false;
    fftwf_execute(p.plan);
    return true;
}

float* arrayData(pfs::Array2D* a) {
    if (auto* c = dynamic_cast<pfs::Channel*>(a)) return c->getRawData();
    if (auto* i = dynamic_cast<pfs::Array2DImpl*>(a)) return i->getRawData();
    return nullptr;
}

// Runs fn on a packed copy of a libpfs array when it is not stored contiguously.
template <typename Fn>
bool withPacked(pfs::Array2D* a, bool writeBack, Fn&& fn) {
    if (float* d = arrayData(a)) return fn(d);
    const int w = a->getCols(), h = a->getRows();
    std::vector<float> tmp(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) tmp[static_cast<std::size_t>(y) * w + x] = (*a)(x, y);
    const bool ok = fn(tmp.data());
    if (writeBack)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) (*a)(x, y) = tmp[static_cast<std::size_t>(y) * w + x];
    return ok;
}

void makeCompatibleBoundary(float* F, int w, int h) {
    auto at = [&](int x, int y) -> float& { return F[static_cast<std::size_t>(y) * w + x]; };
    double sum = 0.0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) sum += at(x, y);
    double edge = 0.0;
    for (int x = 1; x < w - 1; ++x) edge += at(x, 0) + at(x, h - 1);
    for (int y = 1; y < h - 1; ++y) edge += at(0, y) + at(w - 1, y);
    sum += 0.5 * edge + 0.25 * (at(0, 0) + at(w - 1, 0) + at(0, h - 1) + at(w - 1, h - 1));
    const float delta = static_cast<float>(-sum / (w + h - 3));
    for (int x = 0; x < w; ++x) {
        at(x, 0) += delta;
        if (h > 1) at(x, h - 1) += delta;
    }
    for (int y = 1; y < h - 1; ++y) {
        at(0, y) += delta;
        if (w > 1) at(w - 1, y) += delta;
    }
}

// End entries of a type-I cosine basis carry half weight.
inline double endWeight(int i, int n) { return (i == 0 || i == n - 1) ? 0.5 : 1.0; }

}  // namespace

std::vector<double> get_lambda(int n) {
    if (n < 2) return {};
    std::vector<double> l(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double s = std::sin(i * M_PI / (2.0 * n - 2.0));
        l[static_cast<std::size_t>(i)] = -4.0 * s * s;
    }
    return l;
}

namespace {

// Largest prime factor of n (FFTW's cost of a type-I transform of n points follows that of
// 2 (n - 1) points).
int largestPrime(int n) {
    int p = 1;
    for (int f = 2; f * f <= n; ++f)
        while (n % f == 0) n /= f, p = f;
    return std::max(p, n);
}

// Blocked transpose of a rows x cols plane into cols x rows.
void transpose(const float* in, float* out, int cols, int rows) {
    constexpr int B = 64;
    const std::size_t blocks = static_cast<std::size_t>((rows + B - 1) / B);
    qv::dispatch_apply(blocks, [&](std::size_t by) {
        const int y0 = static_cast<int>(by) * B, y1 = std::min(rows, y0 + B);
        for (int x0 = 0; x0 < cols; x0 += B)
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < std::min(cols, x0 + B); ++x)
                    out[static_cast<std::size_t>(x) * rows + y] = in[static_cast<std::size_t>(y) * cols + x];
    });
}

// Solves lap(U) = F in place on a height x width plane (rows packed): a cosine transform of
// every row, then for each row frequency u the column equation
//   U(y-1) + b U(y) + U(y+1) = T(y),  b = 2 cos(pi u / (W - 1)) - 4,
// with reflecting ends (the neighbour beyond the edge counts twice), by elimination in double
// precision (the lowest frequencies are nearly singular); for u = 0 the system is singular
// (constants) and that one column is solved in its own cosine basis with the constant mode 0.
// Finally the rows are transformed back.
bool solveRowsTridiagonal(float* T, int width, int height) {
    const std::size_t w = static_cast<std::size_t>(width), hs = static_cast<std::size_t>(height);
    if (!redft00_rows(T, width, height)) return false;
    const std::vector<double> ly = get_lambda(height);
    constexpr std::size_t kBlock = 16;
    const std::size_t blocks = (w + kBlock - 1) / kBlock;
    bool ok = true;
    qv::dispatch_apply(blocks, [&](std::size_t blk) {
        const std::size_t u0 = blk * kBlock, u1 = std::min(w, u0 + kBlock), nb = u1 - u0;
        // Elimination factors and right-hand sides of the block's columns, row by row, so that
        // the plane is read and written along its rows.
        std::vector<double> c(hs * kBlock), d(hs * kBlock), b(kBlock);
        for (std::size_t k = 0; k < nb; ++k)
            b[k] = 2.0 * std::cos(M_PI * static_cast<double>(u0 + k) / (width - 1)) - 4.0;
        const std::size_t first = u0 == 0 ? 1 : 0;  // column 0 is solved apart
        for (std::size_t y = 0; y < hs; ++y) {
            const float* row = T + y * w + u0;
            const double sub = y == 0 ? 0.0 : (y == hs - 1 ? 2.0 : 1.0);
            const double sup = y == 0 ? 2.0 : (y + 1 < hs ? 1.0 : 0.0);
            for (std::size_t k = first; k < nb; ++k) {
                const double cPrev = y == 0 ? 0.0 : c[(y - 1) * kBlock + k];
                const double dPrev = y == 0 ? 0.0 : d[(y - 1) * kBlock + k];
                const double m = b[k] - sub * cPrev;
                c[y * kBlock + k] = sup / m;
                d[y * kBlock + k] = (row[k] - sub * dPrev) / m;
            }
        }
        std::vector<double> next(kBlock, 0.0);
        for (std::size_t y = hs; y-- > 0;) {
            float* row = T + y * w + u0;
            for (std::size_t k = first; k < nb; ++k) {
                const double v = y == hs - 1 ? d[y * kBlock + k] : d[y * kBlock + k] - c[y * kBlock + k] * next[k];
                next[k] = v;
                row[k] = static_cast<float>(v);
            }
        }
        if (first) {
            std::vector<float> col(hs);
            for (std::size_t y = 0; y < hs; ++y) col[y] = T[y * w];
            if (!redft00_rows(col.data(), height, 1)) {
                ok = false;
                return;
            }
            for (std::size_t y = 0; y < hs; ++y)
                col[y] = ly[y] == 0.0 ? 0.0f : static_cast<float>(col[y] / (2.0 * (height - 1) * ly[y]));
            if (!redft00_rows(col.data(), height, 1)) {
                ok = false;
                return;
            }
            for (std::size_t y = 0; y < hs; ++y) T[y * w] = col[y];
        }
    });
    if (!ok || !redft00_rows(T, width, height)) return false;
    const float s = 1.0f / (2.0f * (width - 1));
    qv::parallel_rows(hs, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) T[i] *= s;
    });
    return true;
}

}  // namespace

bool solvePoissonCosine(float* F, float* U, int width, int height, bool adjustBoundary) {
    if (width < 2 || height < 2 || !F || !U) {
        QV_LOG_ERROR("solve_pde_fft: grid %d x %d is too small", width, height);
        return false;
    }
    const std::size_t w = static_cast<std::size_t>(width), n = w * static_cast<std::size_t>(height);
    if (adjustBoundary) makeCompatibleBoundary(F, width, height);
    // The same system as a transform in both directions, solved with one transform direction
    // (the one FFTW handles faster) and direct elimination along the other.
    bool ok;
    if (largestPrime(2 * (width - 1)) <= largestPrime(2 * (height - 1))) {
        if (U != F) std::copy(F, F + n, U);
        ok = solveRowsTridiagonal(U, width, height);
    } else {
        std::vector<float> t(n);
        transpose(F, t.data(), width, height);
        ok = solveRowsTridiagonal(t.data(), height, width);
        if (ok) transpose(t.data(), U, height, width);
    }
    if (!ok) {
        QV_LOG_ERROR("solve_pde_fft: no transform plan");
        return false;
    }
    // Any constant may be added; we prefer no positive values (the solution is exponentiated).
    std::vector<float> rowMax(static_cast<std::size_t>(height));
    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) rowMax[y] = *std::max_element(U + y * w, U + (y + 1) * w);
    });
    const float m = std::max(0.0f, *std::max_element(rowMax.begin(), rowMax.end()));
    if (m > 0.0f)
        qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t i = y0 * w; i < y1 * w; ++i) U[i] -= m;
        });
    return true;
}

bool solve_pde_fft(pfs::Array2D* F, pfs::Array2D* U, bool adjustBoundary) {
    if (!F || !U || F->getCols() != U->getCols() || F->getRows() != U->getRows()) {
        QV_LOG_ERROR("solve_pde_fft: sizes differ");
        return false;
    }
    const int w = F->getCols(), h = F->getRows();
    std::vector<float> f(static_cast<std::size_t>(w) * h);
    bool ok = false;
    withPacked(F, adjustBoundary, [&](float* fd) {
        std::copy(fd, fd + f.size(), f.begin());
        ok = withPacked(U, true, [&](float* ud) { return solvePoissonCosine(f.data(), ud, w, h, adjustBoundary); });
        if (adjustBoundary) std::copy(f.begin(), f.end(), fd);
        return ok;
    });
    return ok;
}

void make_compatible_boundary(pfs::Array2D* F) {
    if (!F || F->getCols() < 1 || F->getRows() < 1) return;
    withPacked(F, true, [&](float* d) {
        makeCompatibleBoundary(d, F->getCols(), F->getRows());
        return true;
    });
}

bool transform_normal2ev(pfs::Array2D* A, pfs::Array2D* T) {
    if (!A || !T || A->getCols() != T->getCols() || A->getRows() != T->getRows() || A->getCols() < 2 ||
        A->getRows() < 2) {
        QV_LOG_ERROR("transform_normal2ev: sizes differ or are too small");
        return false;
    }
    const int w = A->getCols(), h = A->getRows();
    std::vector<float> t(static_cast<std::size_t>(w) * h);
    withPacked(A, false, [&](float* a) {
        std::copy(a, a + t.size(), t.begin());
        return true;
    });
    if (!redft00_2d(t.data(), w, h)) return false;
    const double scale = 1.0 / (static_cast<double>(w - 1) * static_cast<double>(h - 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& v = t[static_cast<std::size_t>(y) * w + x];
            v = static_cast<float>(v * scale * endWeight(x, w) * endWeight(y, h));
        }
    return withPacked(T, true, [&](float* d) {
        std::copy(t.begin(), t.end(), d);
        return true;
    });
}

bool solve_pde_dct(pfs::Array2D* F, pfs::Array2D* U) {
    if (!F || !U || F->getCols() != U->getCols() || F->getRows() != U->getRows()) {
        QV_LOG_ERROR("solve_pde_dct: sizes differ");
        return false;
    }
    const int width = F->getCols(), height = F->getRows();
    if (width < 2 || height < 2) {
        QV_LOG_ERROR("solve_pde_dct: grid %d x %d is too small", width, height);
        return false;
    }
    std::vector<float> T(static_cast<std::size_t>(width) * height);
    withPacked(F, false, [&](float* f) {
        std::copy(f, f + T.size(), T.begin());
        return true;
    });
    if (!solveRowsTridiagonal(T.data(), width, height)) return false;
    return withPacked(U, true, [&](float* d) {
        std::copy(T.begin(), T.end(), d);
        return true;
    });
}

float residual_pde(pfs::Array2D* U, pfs::Array2D* F) {
    if (!U || !F || F->getCols() != U->getCols() || F->getRows() != U->getRows()) {
        QV_LOG_ERROR("residual_pde: sizes differ");
        return -1.0f;
    }
    const int w = U->getCols(), h = U->getRows();
    if (w < 3 || h < 3) return 0.0f;
    double sum = 0.0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const float r = (*U)(x - 1, y) - 4 * (*U)(x, y) + (*U)(x + 1, y) + (*U)(x, y - 1) + (*U)(x, y + 1) -
                            (*F)(x, y);
            sum += static_cast<double>(r) * r;
        }
    return static_cast<float>(std::sqrt(sum));
}
