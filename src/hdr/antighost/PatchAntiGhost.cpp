/*
 * Finds the patches where bracketed frames disagree with a reference frame and rebuilds a merged
 * image so that those patches take their detail from the reference. computePatches comes first: it
 * picks the frame whose hues stray furthest from the mean, compares the others with it in log
 * space and fills a grid of marks. doAntiGhosting then takes that grid and the returned index,
 * mixes log gradients of the merged and the reference frame channel by channel, and gets the
 * pixels back by solving a Poisson equation. Both steps derive the patch size from the image size,
 * so the merged frame must have the size of the compared frames. A failed computePatches returns
 * -1, which doAntiGhosting refuses as a reference.
 */
#include "hdr/antighost/PatchAntiGhost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/antighost/PoissonSolvers.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/core/Frame.h"
#include "hdr/core/HDRUtils.h"

namespace {

// Being finite, it keeps the gradients and the solver's input finite where a pixel is 0. Through
// exp it comes back as about 1.5e-5, not as 0.
constexpr float kLogZero = -11.09f;  // stands for ln 0

// Borrowed pointers in X, Y, Z order, which hold R, G, B here. The frame must outlive them.
struct Channels {
    const pfs::Array2D* c[3];
};
// The const_cast serves the getXYZChannels call; callers get the planes back as const, so a const
// frame is not written through them.
Channels channels(const pfs::Frame* f) {
    pfs::Frame* m = const_cast<pfs::Frame*>(f);
    pfs::Channel *X, *Y, *Z;
    m->getXYZChannels(X, Y, Z);
    return {{X, Y, Z}};
}

// Log difference of one channel pair with the exposure difference removed: ln A - ln B is
// deltaEV ln 2 for a static scene; 0 where either value is clipped (<= 0 or >= 1).
inline bool validPixel(const float a[3], const float b[3]) {
    // One clipped channel in either frame rejects the whole pixel, so the logarithms in
    // differences see positive values in all six places.
    for (int k = 0; k < 3; ++k)
        if (a[k] >= 1.0f || a[k] <= 0.0f || b[k] >= 1.0f || b[k] <= 0.0f) return false;
    return true;
}

// Takes pixel (x, y) of A against (bx, by) of B, with c the expected log difference. One stop
// gives c = 0.693, so 0.5 against 0.25 yields 0.693 - 0.693 = 0. A rejected pixel also yields 0
// and so counts as agreeing. There is no bounds check: callers test bx and by first.
void differences(const Channels& A, const Channels& B, int x, int y, int bx, int by, float c, float d[3]) {
    float a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = (*A.c[k])(x, y);
        b[k] = (*B.c[k])(bx, by);
    }
    if (!validPixel(a, b)) {
        d[0] = d[1] = d[2] = 0.0f;
        return;
    }
    for (int k = 0; k < 3; ++k) d[k] = std::log(a[k]) - std::log(b[k]) - c;
}

// Hue as a fraction of the colour circle, from 0 to 1; greys and black give 0. Pure green has rc =
// 1 and gives (1 + 1) / 6 = 1/3. Red sits at the seam: pure red gives (5 + 1) / 6 = 1, while (1,
// 0.1, 0) gives (1 - 0.9) / 6, about 0.017.
float hueOf(float r, float g, float b) {
    float mn, mx;
    minmax(r, g, b, mn, mx);
    const float l = (mx + mn) / 2.0f;
    if (l <= 0.0f || mx - mn <= 0.0f) return 0.0f;
    const float d = mx - mn;
    const float rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
    float h;
    if (r == mx)
        h = g == mn ? 5.0f + bc : 1.0f - gc;
    else if (g == mx)
        h = b == mn ? 1.0f + rc : 3.0f - bc;
    else
        h = r == mn ? 3.0f + gc : 5.0f - rc;
    return h / 6.0f;
}

std::unique_ptr<pfs::Array2DImpl> plane(int w, int h) { return std::make_unique<pfs::Array2DImpl>(w, h); }

}  // namespace

// The results are copies of the inputs, not computed values, which is why hueOf can find the
// largest and smallest channel with exact equality.
void minmax(float a, float b, float c, float& mn, float& mx) {
    if (a > b) {
        if (a > c) {
            mx = a;
            mn = c > b ? b : c;
        } else {
            mx = c;
            mn = b;
        }
    } else {
        if (c > b) {
            mx = c;
            mn = a;
        } else {
            mx = b;
            mn = a > c ? c : a;
        }
    }
}

// Index of the largest value, or -1 for null or empty input. The strict comparison makes the first
// of several equal values win.
int findIndex(const float* values, int count) {
    if (!values || count <= 0) return -1;
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (values[i] > values[best]) best = i;
    return best;
}

// Scores each frame by the mean squared distance of its hue from the hue averaged over all frames
// at the same pixel. Hues 0.2, 0.3 and 0.7 average 0.4, so that pixel adds 0.04, 0.01 and 0.09.
// The frames must share the first one's size, because a single index i reads them all;
// computePatches checks this beforehand.
std::vector<float> hueSquaredMean(const std::vector<pfs::Frame*>& frames) {
    const std::size_t n = frames.size();
    if (n == 0) return {};
    const int w = frames[0]->getWidth(), h = frames[0]->getHeight();
    std::vector<ConstRGBPlanes> p(n);
    for (std::size_t k = 0; k < n; ++k) p[k] = PfsGetRGB(static_cast<const pfs::Frame*>(frames[k]));
    // One sum per row and frame: workers handling different rows write different elements and need
    // no lock, and adding them up later in row order gives the same result however the rows were
    // split.
    std::vector<double> rows(static_cast<std::size_t>(h) * n, 0.0);
    qv::parallel_rows(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1) {
        std::vector<float> hue(n);
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t i = y * w; i < (y + 1) * w; ++i) {
                float mean = 0.0f;
                for (std::size_t k = 0; k < n; ++k) {
                    hue[k] = hueOf(p[k].r[i], p[k].g[i], p[k].b[i]);
                    mean += hue[k];
                }
                mean /= static_cast<float>(n);
                for (std::size_t k = 0; k < n; ++k) rows[y * n + k] += double(mean - hue[k]) * double(mean - hue[k]);
            }
    });
    std::vector<float> he(n, 0.0f);
    for (std::size_t k = 0; k < n; ++k) {
        double s = 0.0;
        for (int y = 0; y < h; ++y) s += rows[std::size_t(y) * n + k];
        he[k] = static_cast<float>(s / (double(w) * h));
        QV_LOG_DEBUG("HE[%zu]: %g", k, static_cast<double>(he[k]));
    }
    return he;
}

void sdv(const pfs::Frame* A, const pfs::Frame* B, float deltaEV, int dx, int dy, float& sR, float& sG, float& sB) {
    const Channels ca = channels(A), cb = channels(B);
    const int w = A->getWidth(), h = A->getHeight(), bw = B->getWidth(), bh = B->getHeight();
    // The exposure difference in natural-log units; 0 stops give 0, not ln 0.
    const float c = static_cast<float>(deltaEV * M_LN2);
    double sum[3] = {0, 0, 0};
    std::size_t n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int bx = x + dx, by = y + dy;
            // Pixels without a partner in B are left out of n as well, whereas clipped ones stay
            // in it as zeros and pull the mean down.
            if (bx < 0 || bx > bw - 1 || by < 0 || by > bh - 1) continue;
            float d[3];
            differences(ca, cb, x, y, bx, by, c, d);
            for (int k = 0; k < 3; ++k) sum[k] += std::fabs(d[k]);
            ++n;
        }
    float s[3] = {0, 0, 0};
    if (n > 0) {
        double m[3], var[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) m[k] = sum[k] / n;
        // The deviation needs the finished mean, hence a second pass; it must skip exactly the
        // pixels the first one skipped, since both share n.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int bx = x + dx, by = y + dy;
                if (bx < 0 || bx > bw - 1 || by < 0 || by > bh - 1) continue;
                float d[3];
                differences(ca, cb, x, y, bx, by, c, d);
                for (int k = 0; k < 3; ++k) var[k] += (std::fabs(d[k]) - m[k]) * (std::fabs(d[k]) - m[k]);
            }
        for (int k = 0; k < 3; ++k) s[k] = static_cast<float>(m[k] + std::sqrt(var[k] / n));
        QV_LOG_DEBUG("deltaEV %g mR %g mG %g mB %g sR %g sG %g sB %g", double(deltaEV), m[0], m[1], m[2], double(s[0]),
                     double(s[1]), double(s[2]));
    }
    sR = s[0];
    sG = s[1];
    sB = s[2];
}

// Marks a patch when the share of its pixels with at least one channel beyond twice its sdv value
// exceeds the threshold. With 10 x 10 pixels and a threshold of 0.25, 25 such pixels do not mark
// it and 26 do. px and py must lie inside the grid, as A is read without a bounds check.
bool comparePatches(const pfs::Frame* A, const pfs::Frame* B, int px, int py, int pw, int ph, float threshold,
                    float sR, float sG, float sB, float deltaEV, int dx, int dy) {
    if (pw <= 0 || ph <= 0) return false;
    const Channels ca = channels(A), cb = channels(B);
    const float c = static_cast<float>(deltaEV * M_LN2);
    // Partners must lie in the part of B that the grid covers, and inside B itself.
    const int limitX = std::min(kAntiGhostGrid * pw, B->getWidth()) - 1;
    const int limitY = std::min(kAntiGhostGrid * ph, B->getHeight()) - 1;
    int count = 0;
    for (int y = ph * py; y < ph * (py + 1); ++y)
        for (int x = pw * px; x < pw * (px + 1); ++x) {
            const int bx = x + dx, by = y + dy;
            if (bx < 0 || bx > limitX || by < 0 || by > limitY) continue;
            float d[3];
            differences(ca, cb, x, y, bx, by, c, d);
            if (std::fabs(d[0]) > 2 * sR || std::fabs(d[1]) > 2 * sG || std::fabs(d[2]) > 2 * sB) ++count;
        }
    // The divisor is the full patch area, including pixels skipped for lack of a partner. A patch
    // with half its pixels shifted out of B can therefore reach at most 0.5.
    return static_cast<float>(count) / static_cast<float>(pw * ph) > threshold;
}

// Returns the index of the reference frame, or -1 on unusable input. The grid and the percentage
// are cleared before any check, so after a failure they read as nothing marked.
int computePatches(const std::vector<pfs::Frame*>& frames, const std::vector<std::string>& paths, float threshold,
                   PatchGrid& patches, float& percent, const std::vector<std::pair<int, int>>& offsets) {
    std::memset(patches, 0, sizeof(PatchGrid));
    percent = 0.0f;
    const std::size_t n = frames.size();
    if (n < 2 || paths.size() != n || offsets.size() != n) {
        QV_LOG_ERROR("computePatches: %zu frames, %zu paths, %zu offsets (at least 2 frames, one path and offset each)",
                     n, paths.size(), offsets.size());
        return -1;
    }
    for (const pfs::Frame* f : frames)
        if (!f || f->getWidth() != frames[0]->getWidth() || f->getHeight() != frames[0]->getHeight()) {
            QV_LOG_ERROR("computePatches: frames differ in size");
            return -1;
        }
    const int w = frames[0]->getWidth(), h = frames[0]->getHeight();
    // The division rounds down, so the remaining columns at the right and rows at the bottom
    // belong to no patch.
    const int pw = w / kAntiGhostGrid, ph = h / kAntiGhostGrid;
    if (pw == 0 || ph == 0) {
        QV_LOG_ERROR("computePatches: %d x %d is smaller than the patch grid", w, h);
        return -1;
    }
    const std::vector<float> he = hueSquaredMean(frames);
    const int h0 = findIndex(he.data(), static_cast<int>(n));
    QV_LOG_DEBUG("h0: %d", h0);

    // Exposure of every frame from its file's bias, or measured where a file has none.
    std::vector<float> lum(n);
    bool measured = false;
    for (std::size_t i = 0; i < n; ++i) {
        lum[i] = GetAverageLuminance(paths[i]);
        if (!(lum[i] > 0.0f)) measured = true;
    }
    // A single frame without a usable bias replaces all the values, so an exposure difference
    // never mixes a file's figure with a measured one.
    if (measured) {
        QV_LOG_WARNING("computePatches: exposure bias missing, exposure differences measured from the frames");
        lum = GetAverageLuminance_new(frames);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (static_cast<int>(i) == h0) continue;
        // log2 needs positive values. If the reference itself has none, every other frame is
        // skipped and no patch is marked, yet h0 is still returned.
        if (!(lum[h0] > 0.0f) || !(lum[i] > 0.0f)) {
            QV_LOG_WARNING("computePatches: frame %zu has no usable exposure and is not compared", i);
            continue;
        }
        // In stops: luminances 4 for the reference and 1 for frame i give 2, so a static scene
        // shows a log difference of 2 ln 2 = 1.386.
        const float deltaEV = std::log2(lum[h0]) - std::log2(lum[i]);
        // Reference pixel x is paired with x + dx in frame i: offsets 5 and 2 give dx = 3, so
        // pixel 10 meets pixel 13.
        const int dx = offsets[h0].first - offsets[i].first, dy = offsets[h0].second - offsets[i].second;
        float sR, sG, sB;
        sdv(frames[h0], frames[i], deltaEV, dx, dy, sR, sG, sB);
        // char rather than bool, because std::vector<bool> packs its elements into shared words
        // and parallel writes to neighbours would collide.
        std::vector<char> marks(kAntiGhostGrid * kAntiGhostGrid, 0);
        qv::dispatch_apply(kAntiGhostGrid * kAntiGhostGrid, [&](std::size_t k) {
            const int px = static_cast<int>(k) / kAntiGhostGrid, py = static_cast<int>(k) % kAntiGhostGrid;
            marks[k] = comparePatches(frames[h0], frames[i], px, py, pw, ph, threshold, sR, sG, sB, deltaEV, dx, dy);
        });
        // Marks accumulate over the frames: a patch that disagrees in one frame stays marked
        // whatever the others show. The split of k into column and row must match the one in the
        // parallel loop.
        for (std::size_t k = 0; k < marks.size(); ++k)
            if (marks[k]) patches[k / kAntiGhostGrid][k % kAntiGhostGrid] = true;
    }
    int marked = 0;
    for (auto& col : patches)
        for (bool b : col) marked += b;
    percent = static_cast<float>(marked) / (kAntiGhostGrid * kAntiGhostGrid) * 100.0f;
    QV_LOG_DEBUG("Total patches: %g%%", static_cast<double>(percent));
    return h0;
}

// Natural logarithm per pixel. Zero, negative and NaN values fail the test and become kLogZero.
void computeLogIrradiance(pfs::Array2D* out, const pfs::Array2D* in) {
    for (int y = 0; y < in->getRows(); ++y)
        for (int x = 0; x < in->getCols(); ++x) {
            const float v = (*in)(x, y);
            (*out)(x, y) = v > 0.0f ? std::log(v) : kLogZero;
        }
}

// Undoes computeLogIrradiance for positive values. The output must be at least as large as the
// input.
void computeIrradiance(pfs::Array2D* out, const pfs::Array2D* in) {
    for (int y = 0; y < in->getRows(); ++y)
        for (int x = 0; x < in->getCols(); ++x) (*out)(x, y) = std::exp((*in)(x, y));
}

// Forward differences whose last one mirrors the border (I(w) = I(w - 2)), so that with
// computeDivergence they form exactly the Laplacian the cosine-transform solvers invert.
void computeGradient(pfs::Array2D* Gx, pfs::Array2D* Gy, const pfs::Array2D* in) {
    const int w = in->getCols(), h = in->getRows();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With w = 4 the last column takes I(2) - I(3). The max covers an image one pixel
            // wide, where the pixel is its own neighbour and the difference is 0.
            const int xp = x + 1 < w ? x + 1 : std::max(w - 2, 0);
            const int yp = y + 1 < h ? y + 1 : std::max(h - 2, 0);
            (*Gx)(x, y) = (*in)(xp, y) - (*in)(x, y);
            (*Gy)(x, y) = (*in)(x, yp) - (*in)(x, y);
        }
}

void computeDivergence(pfs::Array2D* D, const pfs::Array2D* Gx, const pfs::Array2D* Gy) {
    const int w = Gx->getCols(), h = Gx->getRows();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float d = (*Gx)(x, y) + (*Gy)(x, y);
            // At the first column the missing left neighbour is mirrored, so Gx counts twice. The
            // row 5, 7, 4 has Gx = 2, -3, 3 and horizontal divergence 4, -5, 6, which is 2(7 - 5),
            // 5 - 14 + 4 and 2(7 - 4).
            d += x > 0 ? -(*Gx)(x - 1, y) : (*Gx)(x, y);
            d += y > 0 ? -(*Gy)(x, y - 1) : (*Gy)(x, y);
            (*D)(x, y) = d;
        }
}

// A hard switch, not a mix: any non-zero weight takes the reference gradient whole.
void blendGradients(pfs::Array2D* Gx, pfs::Array2D* Gy, const pfs::Array2D* hdrGx, const pfs::Array2D* hdrGy,
                    const pfs::Array2D* refGx, const pfs::Array2D* refGy, const pfs::Array2D* weights) {
    for (int y = 0; y < Gx->getRows(); ++y)
        for (int x = 0; x < Gx->getCols(); ++x) {
            const bool ref = (*weights)(x, y) != 0.0f;
            (*Gx)(x, y) = ref ? (*refGx)(x, y) : (*hdrGx)(x, y);
            (*Gy)(x, y) = ref ? (*refGy)(x, y) : (*hdrGy)(x, y);
        }
}

// Copies the merged gradients everywhere first, then overwrites the marked patches with the
// reference's. The copy has to be complete beforehand, or it would undo the values written one
// pixel ahead.
void blendGradients(pfs::Array2D* Gx, pfs::Array2D* Gy, const pfs::Array2D* hdrGx, const pfs::Array2D* hdrGy,
                    const pfs::Array2D* refGx, const pfs::Array2D* refGy, const PatchGrid& patches, int pw, int ph) {
    const int w = Gx->getCols(), h = Gx->getRows();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            (*Gx)(x, y) = (*hdrGx)(x, y);
            (*Gy)(x, y) = (*hdrGy)(x, y);
        }
    if (pw <= 0 || ph <= 0) return;
    // Pixels beyond the grid keep the merged gradients; the extra neighbour written at a patch's
    // first column or row stays inside the image.
    for (int y = 0; y < std::min(h, kAntiGhostGrid * ph); ++y)
        for (int x = 0; x < std::min(w, kAntiGhostGrid * pw); ++x) {
            if (!patches[x / pw][y / ph]) continue;
            (*Gx)(x, y) = (*refGx)(x, y);
            (*Gy)(x, y) = (*refGy)(x, y);
            // For patches at least two pixels wide, x + 1 lies in the same marked patch and
            // receives the same values on its own turn. The write reaches past the patch when pw
            // is 1; the same holds for rows and ph.
            if (x % pw == 0 && x + 1 < w) {
                (*Gx)(x + 1, y) = (*refGx)(x + 1, y);
                (*Gy)(x + 1, y) = (*refGy)(x + 1, y);
            }
            if (y % ph == 0 && y + 1 < h) {
                (*Gx)(x, y + 1) = (*refGx)(x, y + 1);
                (*Gy)(x, y + 1) = (*refGy)(x, y + 1);
            }
        }
}

// Starts from the first element, so the array must not be empty; the same goes for max.
float min(const pfs::Array2D* a) {
    float m = (*a)(0, 0);
    for (int y = 0; y < a->getRows(); ++y)
        for (int x = 0; x < a->getCols(); ++x) m = std::min(m, (*a)(x, y));
    return m;
}

float max(const pfs::Array2D* a) {
    float m = (*a)(0, 0);
    for (int y = 0; y < a->getRows(); ++y)
        for (int x = 0; x < a->getCols(); ++x) m = std::max(m, (*a)(x, y));
    return m;
}

// Subtracts m and cuts nothing off: a value below m would turn negative. doAntiGhosting passes the
// smallest value of all three channels, which lands at 0.
void clampToZero(pfs::Array2D* R, pfs::Array2D* G, pfs::Array2D* B, float m) {
    for (pfs::Array2D* a : {R, G, B})
        for (int y = 0; y < a->getRows(); ++y)
            for (int x = 0; x < a->getCols(); ++x) (*a)(x, y) -= m;
}

// Sixth root of the mean sixth power, so bright pixels dominate: the values 0 and 1 give
// 0.5^(1/6), about 0.89, where a plain mean gives 0.5.
float computeAccumulation(const pfs::Array2D* a) {
    double s = 0.0;
    for (int y = 0; y < a->getRows(); ++y)
        for (int x = 0; x < a->getCols(); ++x) s += std::pow(static_cast<double>((*a)(x, y)), 6.0);
    const float mean = static_cast<float>(s / (double(a->getCols()) * a->getRows()));
    return std::pow(mean, 0.16666667f);
}

// Scales each channel in place until its accumulation equals the largest one. Accumulations 0.2,
// 0.4, 0.4 have norm 0.6 and normalise to 1/3, 2/3, 2/3, so the gains are 2, 1, 1. No gain is
// below 1 apart from rounding, so values may rise above their former maximum.
void shadesOfGrayAWB(pfs::Array2D* R, pfs::Array2D* G, pfs::Array2D* B) {
    const float a[3] = {computeAccumulation(R), computeAccumulation(G), computeAccumulation(B)};
    const float norm = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (!(norm > 0.0f)) return;  // black: nothing to balance
    float nc[3];
    for (int k = 0; k < 3; ++k) nc[k] = a[k] / norm;
    const float g = std::max({nc[0], nc[1], nc[2]});
    pfs::Array2D* ch[3] = {R, G, B};
    for (int k = 0; k < 3; ++k) {
        if (!(nc[k] > 0.0f)) continue;  // an empty channel stays empty
        const float f = g / nc[k];
        for (int y = 0; y < ch[k]->getRows(); ++y)
            for (int x = 0; x < ch[k]->getCols(); ++x) (*ch[k])(x, y) *= f;
    }
}

// Returns a new frame that the caller must free, or null on failure; the input frames are not
// modified. `patches` and `reference` should come from the same computePatches call.
pfs::Frame* doAntiGhosting(const std::vector<pfs::Frame*>& frames, const pfs::Frame* merged, const PatchGrid& patches,
                           int reference, bool weighted) {
    if (weighted) {
        QV_LOG_ERROR("doAntiGhosting: weighted blending has no weights; use the patch grid");
        return nullptr;
    }
    if (!merged || reference < 0 || reference >= static_cast<int>(frames.size()) || !frames[reference]) {
        QV_LOG_ERROR("doAntiGhosting: no merged frame or invalid reference %d", reference);
        return nullptr;
    }
    const int w = merged->getWidth(), h = merged->getHeight();
    if (frames[reference]->getWidth() != w || frames[reference]->getHeight() != h || w < 2 || h < 2) {
        QV_LOG_ERROR("doAntiGhosting: sizes differ or the frame is smaller than 2 x 2");
        return nullptr;
    }
    const Channels ref = channels(frames[reference]), hdr = channels(merged);
    // On an image smaller than the grid these become 0, and blendGradients then keeps the merged
    // gradients throughout.
    const int pw = w / kAntiGhostGrid, ph = h / kAntiGhostGrid;
    pfs::Frame* out = PfsCreateFrame(w, h);
    if (!out) return nullptr;
    pfs::Channel *X, *Y, *Z;
    out->getXYZChannels(X, Y, Z);
    pfs::Array2D* result[3] = {X, Y, Z};
    bool ok = true;
    // The channels are independent: each has its own working planes and writes its own output
    // channel.
    qv::dispatch_apply(3, [&](std::size_t k) {
        auto logRef = plane(w, h), logHdr = plane(w, h);
        computeLogIrradiance(logRef.get(), ref.c[k]);
        computeLogIrradiance(logHdr.get(), hdr.c[k]);
        auto rgx = plane(w, h), rgy = plane(w, h), hgx = plane(w, h), hgy = plane(w, h), bx = plane(w, h),
             by = plane(w, h);
        computeGradient(rgx.get(), rgy.get(), logRef.get());
        computeGradient(hgx.get(), hgy.get(), logHdr.get());
        blendGradients(bx.get(), by.get(), hgx.get(), hgy.get(), rgx.get(), rgy.get(), patches, pw, ph);
        auto div = plane(w, h), U = plane(w, h);
        computeDivergence(div.get(), bx.get(), by.get());
        if (!solve_pde_dct(div.get(), U.get())) {
            ok = false;
            return;
        }
        QV_LOG_DEBUG("solve_pde %c: residual: %g", "RGB"[k], double(residual_pde(U.get(), div.get())));
        // The solution is fixed up to a constant: keep the merged channel's mean log level.
        double mu = 0.0, mh = 0.0;
        for (int i = 0; i < w * h; ++i) mu += (*U)(i), mh += (*logHdr)(i);
        // A constant in log space is a gain after exp, so without this shift each channel would
        // come out scaled by an arbitrary factor. Means of 0.5 for U and -2 for the merged channel
        // give a shift of -2.5.
        const float shift = static_cast<float>((mh - mu) / (double(w) * h));
        for (int i = 0; i < w * h; ++i) (*U)(i) += shift;
        computeIrradiance(result[k], U.get());
    });
    // One unsolved channel discards the whole frame, including channels already written.
    if (!ok) {
        PfsFrameClean(out);
        return nullptr;
    }
    // One minimum for all three channels keeps the differences between them. The subtraction
    // precedes the white balance, so the gains are measured on the shifted values and the zero
    // stays at zero.
    const float m = std::min({min(X), min(Y), min(Z)});
    clampToZero(X, Y, Z, m);
    shadesOfGrayAWB(X, Y, Z);
    return out;
}
