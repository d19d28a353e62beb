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

// A fixed FFTW thread count (not the caller's limit), so that the same plan, and the same bits,
// come out whatever the parallel loops around are allowed.
int fftThreads() {
    static const int n = [] {
        fftwf_init_threads();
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

bool solvePoissonCosine(float* F, float* U, int width, int height, bool adjustBoundary) {
    if (width < 2 || height < 2 || !F || !U) {
        QV_LOG_ERROR("solve_pde_fft: grid %d x %d is too small", width, height);
        return false;
    }
    const std::size_t w = static_cast<std::size_t>(width), n = w * static_cast<std::size_t>(height);
    if (adjustBoundary) makeCompatibleBoundary(F, width, height);
    if (U != F) std::copy(F, F + n, U);
    if (!redft00_2d(U, width, height)) {
        QV_LOG_ERROR("solve_pde_fft: no transform plan");
        return false;
    }
    // The type-I transform is its own inverse up to 2 (n - 1) per direction and diagonalises the
    // reflecting Laplacian: divide by the eigenvalues and transform back, in one scaling pass.
    const std::vector<double> lx = get_lambda(width), ly = get_lambda(height);
    const double scale = 1.0 / (4.0 * static_cast<double>(width - 1) * static_cast<double>(height - 1));
    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            float* row = U + y * w;
            for (int x = 0; x < width; ++x) {
                const double l = ly[y] + lx[static_cast<std::size_t>(x)];
                // The constant mode is free: 0.
                row[x] = l == 0.0 ? 0.0f : static_cast<float>(row[x] * scale / l);
            }
        }
    });
    if (!redft00_2d(U, width, height)) {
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
    const std::size_t w = static_cast<std::size_t>(width), hs = static_cast<std::size_t>(height);
    std::vector<float> T(w * hs);
    withPacked(F, false, [&](float* f) {
        std::copy(f, f + T.size(), T.begin());
        return true;
    });
    if (!redft00_rows(T.data(), width, height)) return false;

    // Column u of the row-transformed equation: U(y-1) + b U(y) + U(y+1) = T(y) with reflecting
    // ends (the neighbour beyond the edge counts twice), b = 2 cos(pi u / (W - 1)) - 4. For u = 0
    // the system is singular (constants); that one column is solved in its own cosine basis with
    // the constant mode set to 0.
    const std::vector<double> ly = get_lambda(height);
    constexpr std::size_t kBlock = 32;
    const std::size_t blocks = (w + kBlock - 1) / kBlock;
    qv::dispatch_apply(blocks, [&](std::size_t blk) {
        const std::size_t u0 = blk * kBlock, u1 = std::min(w, u0 + kBlock);
        std::vector<double> c(hs), d(hs);
        for (std::size_t u = u0; u < u1; ++u) {
            if (u == 0) {
                std::vector<float> col(hs);
                for (std::size_t y = 0; y < hs; ++y) col[y] = T[y * w];
                redft00_rows(col.data(), height, 1);
                for (std::size_t y = 0; y < hs; ++y)
                    col[y] = ly[y] == 0.0 ? 0.0f : static_cast<float>(col[y] / (2.0 * (height - 1) * ly[y]));
                redft00_rows(col.data(), height, 1);
                for (std::size_t y = 0; y < hs; ++y) T[y * w] = col[y];
                continue;
            }
            const double b = 2.0 * std::cos(M_PI * static_cast<double>(u) / (width - 1)) - 4.0;
            // Thomas algorithm in double precision: low frequencies are nearly singular.
            auto sub = [&](std::size_t y) { return y == hs - 1 ? 2.0 : 1.0; };
            auto sup = [&](std::size_t y) { return y == 0 ? 2.0 : 1.0; };
            c[0] = sup(0) / b;
            d[0] = T[u] / b;
            for (std::size_t y = 1; y < hs; ++y) {
                const double m = b - sub(y) * c[y - 1];
                c[y] = y + 1 < hs ? sup(y) / m : 0.0;
                d[y] = (T[y * w + u] - sub(y) * d[y - 1]) / m;
            }
            double next = d[hs - 1];
            T[(hs - 1) * w + u] = static_cast<float>(next);
            for (std::size_t y = hs - 1; y-- > 0;) {
                next = d[y] - c[y] * next;
                T[y * w + u] = static_cast<float>(next);
            }
        }
    });
    if (!redft00_rows(T.data(), width, height)) return false;
    const float s = 1.0f / (2.0f * (width - 1));
    for (float& v : T) v *= s;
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
