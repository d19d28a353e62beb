/*
 * Edge-preserving smoothing of a gray image through a coarse grid over x, y and pixel value. The
 * constructors scan the edge image and settle the grid's extents; only when that succeeds does
 * fast_LBF splat the pixels into the grid, blur it along its three axes and interpolate the result
 * back at each pixel. Cells carry a value sum and a weight that go through the same steps, so
 * their quotient at the end is a weighted average. Pixels far apart in value land in distant cells
 * and hardly mix, which keeps edges. truncated_kernel_bf_gray wraps this with one image as both
 * base and edge.
 */
#include "kernels/truncated_kernel_bf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>


#include "foundation/Log.h"
#include "foundation/Parallel.h"

namespace {

// Value range of one stripe of the edge image. lo and hi mean something only when any is set; a
// single NaN or infinity clears finite.
struct RangeScan {
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    bool finite = true;
};

}  // namespace

// Image arrays here are views of the caller's buffers; the filter only reads base and edge.
template <typename B, typename E, typename R>
Image_filter_truncated<B, E, R>::Image_filter_truncated(const B& base, const E& edge, R sigma_s, R sigma_r,
                                                        Array_2D<R>& output)
    : base_(B::view(const_cast<float*>(base.data()), base.x_size(), base.y_size())),
      edge_(E::view(const_cast<float*>(edge.data()), edge.x_size(), edge.y_size())),
      sigma_s_(sigma_s),
      sigma_r_(sigma_r),
      inv_sigma_s_(R(1) / sigma_s),
      inv_sigma_r_(R(1) / sigma_r),
      output_(Array_2D<R>::view(output.data(), output.x_size(), output.y_size())),
      width_(edge.x_size()),
      height_(edge.y_size()) {
    // On a mismatch setUp is not run, and that is where valid_ is set and fast_LBF gets its
    // go-ahead.
    if (base.x_size() != width_ || base.y_size() != height_ || output.x_size() != width_ ||
        output.y_size() != height_) {
        QV_LOG_ERROR("truncated_kernel_bf: base, edge and output differ in size");
        return;
    }
    setUp();
}

// The three pointers must each cover width * height floats and outlive the filter, which keeps
// views of them and not copies.
template <typename B, typename E, typename R>
Image_filter_truncated<B, E, R>::Image_filter_truncated(const float* base, const float* edge, std::size_t width,
                                                        std::size_t height, float sigma_s, float sigma_r,
                                                        float* output)
    : base_(B::view(const_cast<float*>(base), width, height)),
      edge_(E::view(const_cast<float*>(edge), width, height)),
      sigma_s_(sigma_s),
      sigma_r_(sigma_r),
      inv_sigma_s_(R(1) / sigma_s),
      inv_sigma_r_(R(1) / sigma_r),
      output_(Array_2D<R>::view(output, width, height)),
      width_(width),
      height_(height) {
    setUp();
}

// Scans the edge image for its value range and sizes the grid.
template <typename B, typename E, typename R>
void Image_filter_truncated<B, E, R>::setUp() {
    const float* edge = edge_.data();
    const float* base = base_.data();
    const float* output = output_.data();
    const std::size_t width = width_, height = height_;
    const float sigma_s = sigma_s_, sigma_r = sigma_r_;
    const std::size_t n = width * height;
    if (edge && n > 0) {
        // Fixed stripes so the scan does not depend on the thread count (min and max are
        // exact anyway; the stripes only bound the work per task).
        const std::size_t stripes = std::min<std::size_t>(64, n);
        // One result slot per stripe, so the tasks write without a lock.
        std::vector<RangeScan> parts(stripes);
        qv::dispatch_apply(stripes, [&](std::size_t s) {
            // The bounds tile 0..n without gaps: for n = 100 and 64 stripes, stripe 0 is [0, 1)
            // and stripe 1 is [1, 3). With no more stripes than pixels, none is empty.
            std::size_t b = n * s / stripes, e = n * (s + 1) / stripes;
            RangeScan r;
            for (std::size_t i = b; i < e; ++i) {
                float v = edge[i];
                if (!std::isfinite(v)) {
                    r.finite = false;
                    continue;
                }
                // The first finite value seeds both ends. Starting from the default 0 would
                // stretch the range of an image whose values all lie, say, between 0.4 and 0.6.
                if (!r.any) {
                    r.lo = r.hi = v;
                    r.any = true;
                } else {
                    r.lo = std::min(r.lo, v);
                    r.hi = std::max(r.hi, v);
                }
            }
            parts[s] = r;
        });
        RangeScan all;
        for (const RangeScan& r : parts) {
            all.finite = all.finite && r.finite;
            // A stripe without a finite value still counts for the finite flag above, but its lo
            // and hi must not enter the range.
            if (!r.any) continue;
            if (!all.any) {
                all = RangeScan{r.lo, r.hi, true, all.finite};
            } else {
                all.lo = std::min(all.lo, r.lo);
                all.hi = std::max(all.hi, r.hi);
            }
        }
        min_ = all.lo;
        max_ = all.hi;
        range_ = max_ - min_;
        // This leaves too_large_ alone, so truncated_kernel_bf_gray takes the image as one to pass
        // through and not as a failure.
        if (!all.finite) {
            QV_LOG_ERROR("truncated_kernel_bf: image holds values that are not finite");
            return;
        }
    }
    if (!base || !edge || !output || n == 0) return;
    // The constructors have already divided by the sigmas, so a zero sigma has given an infinite
    // inverse by now. Returning before valid_ is set keeps the inverses from being used.
    if (!(std::isfinite(sigma_s) && sigma_s > 0.0f && std::isfinite(sigma_r) && sigma_r > 0.0f)) {
        QV_LOG_ERROR("truncated_kernel_bf: unusable sigma_s %g or sigma_r %g", static_cast<double>(sigma_s),
                     static_cast<double>(sigma_r));
        return;
    }
    // Decided in double so a tiny sigma or a huge value range cannot overflow the extents.
    const double ex = std::trunc(static_cast<double>(static_cast<float>(width - 1) / sigma_s)) + 5.0;
    const double ey = std::trunc(static_cast<double>(static_cast<float>(height - 1) / sigma_s)) + 5.0;
    // The 5 leaves room for an offset of 2 cells, for rounding up and for an untouched outer cell.
    // With a width of 101 and sigma_s 8, 100 / 8 = 12.5 gives 12 + 5 = 17 cells; the last column
    // rounds to 13 and lands in cell 15, the last interior one.
    const double ez = std::trunc(static_cast<double>(range_ / sigma_r)) + 5.0;
    // A value range that overflows float makes ez infinite and is refused here too.
    if (!(std::isfinite(ex) && std::isfinite(ey) && std::isfinite(ez)) ||
        ex * ey * ez > static_cast<double>(kMaxGridCells)) {
        QV_LOG_ERROR("truncated_kernel_bf: grid of %g x %g x %g cells refused (value range %g, sigma_s %g, sigma_r %g)",
                     ex, ey, ez, static_cast<double>(range_), static_cast<double>(sigma_s),
                     static_cast<double>(sigma_r));
        too_large_ = true;
        return;
    }
    // The doubles are converted only after the bound above, when they are known to fit.
    extent_x_ = static_cast<std::size_t>(ex);
    extent_y_ = static_cast<std::size_t>(ey);
    extent_z_ = static_cast<std::size_t>(ez);
    // Set last, so each early return above leaves the filter refusing to run.
    valid_ = true;
}

// The splat over slabs: image columns map to slabs of constant x cell; a task fills whole slabs,
// taking that slab's lock, and adds its columns in ascending order, so the sums come out the
// same whatever the number of threads. Columns of one slab are consecutive (the mapping rises).
template <typename Filter>
struct tbb_build_grid_t {
    const Filter& f;
    Array_3D& grid;
    // Columns of slab s are the half-open range slabBegin[s] .. slabEnd[s]; a begin equal to the
    // image width marks a slab without columns.
    const std::vector<std::size_t>& slabBegin;
    const std::vector<std::size_t>& slabEnd;
    const std::vector<std::size_t>& cellY;
    std::mutex* locks;

    void operator()(std::size_t begin, std::size_t end) const {
        const std::size_t nz = f.extent_z_;
        for (std::size_t s = begin; s != end; ++s) {
            if (slabBegin[s] == f.width_) continue;
            std::lock_guard<std::mutex> lock(locks[s]);
            Mixed_vector* slab = grid.slab(s);
            for (std::size_t x = slabBegin[s]; x < slabEnd[s]; ++x) {
                for (std::size_t y = 0; y < f.height_; ++y) {
                    const std::size_t i = y * f.width_ + x;
                    // Rounds to the nearest cell, whereas the read-back interpolates and so adds
                    // no half. A pixel 0.4 above the minimum with sigma_r 0.25 gives 1.6 + 0.5 =
                    // 2.1 and goes to cell 4; it is read back at 3.6, between cells 3 and 4.
                    float z = (f.edge_[i] - f.min_) * f.inv_sigma_r_ + 0.5f;
                    // The test for z > 0 comes before the cast because converting a negative float
                    // to an unsigned type is undefined. The cap at nz - 2 keeps the splat inside
                    // the cells the blur updates.
                    std::size_t cz = std::min(static_cast<std::size_t>(z > 0.0f ? z : 0.0f) + 2, nz - 2);
                    Mixed_vector& c = slab[cellY[y] * nz + cz];
                    // The value is a plain sum and the weight a pixel count; nothing is divided
                    // until the read-back.
                    c.value += f.base_[i];
                    c.weight += 1.0f;
                }
            }
        }
    }
};

// One blur pass along `axis`, in place: each row of cells along the axis is updated carrying the
// previous cell's old value forward, which gives the same sums as reading from a second grid at
// half the memory (that decides whether a 24-megapixel image with a fine sigma_s fits at all).
// Along x the range runs over y rows, otherwise over x slabs; a task touches only its own rows.
// Only interior cells (1 .. extent - 2 on every axis) are written; the outer ones stay (0, 0).
template <typename Filter>
struct tbb_blur_grid_t {
    const Filter& f;
    Array_3D& grid;
    int axis;

    // Weights 1, 2, 1 over 4, the same for value and weight, so the quotient of the two stays an
    // average.
    static Mixed_vector mix(const Mixed_vector& p, const Mixed_vector& c, const Mixed_vector& n) {
        return Mixed_vector{(p.value + 2.0f * c.value + n.value) / 4.0f, (p.weight + 2.0f * c.weight + n.weight) / 4.0f};
    }

    // Rows row(1) .. row(count - 2) of nz cells, mixing along k.
    template <typename At>
    void passRows(std::vector<Mixed_vector>& prev, std::vector<Mixed_vector>& save, std::size_t count,
                  const At& at) const {
        // prev holds row k - 1 as it was before this pass and save does the same for row k. The
        // row at k + 1 has not been touched yet and is read straight from the grid.
        const std::size_t nz = f.extent_z_;
        std::copy(at(0), at(0) + nz, prev.begin());
        for (std::size_t k = 1; k + 1 < count; ++k) {
            Mixed_vector* row = at(k);
            const Mixed_vector* next = at(k + 1);
            std::copy(row, row + nz, save.begin());
            for (std::size_t z = 1; z + 1 < nz; ++z) row[z] = mix(prev[z], save[z], next[z]);
            // The old row k becomes the previous row of the next step without a copy; the other
            // buffer is overwritten then.
            prev.swap(save);
        }
    }

    void operator()(std::size_t begin, std::size_t end) const {
        const std::size_t nx = f.extent_x_, ny = f.extent_y_, nz = f.extent_z_;
        if (axis == 2) {
            for (std::size_t x = begin; x != end; ++x)
                for (std::size_t y = 1; y + 1 < ny; ++y) {
                    // Cells along z lie next to each other, so one old cell is enough to carry
                    // here instead of a whole row.
                    Mixed_vector* c = &grid(x, y, 0);
                    Mixed_vector prev = c[0];
                    for (std::size_t z = 1; z + 1 < nz; ++z) {
                        const Mixed_vector old = c[z];
                        c[z] = mix(prev, old, c[z + 1]);
                        prev = old;
                    }
                }
            return;
        }
        // Scratch rows belong to this call, so tasks running at the same time share none.
        std::vector<Mixed_vector> prev(nz), save(nz);
        for (std::size_t i = begin; i != end; ++i) {
            // Along x, i is a y row and the pass steps over slabs; along y, i is a slab and the
            // pass steps over its rows.
            if (axis == 0)
                passRows(prev, save, nx, [&](std::size_t x) { return &grid(x, i, 0); });
            else
                passRows(prev, save, ny, [&](std::size_t y) { return &grid(i, y, 0); });
        }
    }
};

// Trilinear read-back of value sum and weight, over image rows.
template <typename Filter>
struct tbb_process_result_t {
    const Filter& f;
    const Array_3D& grid;

    void operator()(std::size_t begin, std::size_t end) const {
        const std::size_t nx = f.extent_x_, ny = f.extent_y_, nz = f.extent_z_;
        for (std::size_t y = begin; y != end; ++y) {
            // The offset of 2 matches the one used in the splat. With sigma_s 8, row 20 gives 2.5
            // + 2 = 4.5, so cells 4 and 5 are mixed half and half.
            const float gy = static_cast<float>(y) * f.inv_sigma_s_ + 2.0f;
            const std::size_t y0 = std::min(ny - 1, static_cast<std::size_t>(gy));
            const std::size_t y1 = std::min(ny - 1, y0 + 1);
            const float fy = gy - static_cast<float>(y0);
            for (std::size_t x = 0; x < f.width_; ++x) {
                const std::size_t i = y * f.width_ + x;
                const float e = f.edge_[i];
                const float gx = static_cast<float>(x) * f.inv_sigma_s_ + 2.0f;
                float gz = (e - f.min_) * f.inv_sigma_r_ + 2.0f;
                // Written as a negation so that NaN also becomes 0 before the cast.
                if (!(gz > 0.0f)) gz = 0.0f;
                const std::size_t x0 = std::min(nx - 1, static_cast<std::size_t>(gx));
                const std::size_t x1 = std::min(nx - 1, x0 + 1);
                const std::size_t z0 = std::min(nz - 1, static_cast<std::size_t>(gz));
                const std::size_t z1 = std::min(nz - 1, z0 + 1);
                const float fx = gx - static_cast<float>(x0);
                const float fz = gz - static_cast<float>(z0);
                float value = 0.0f, weight = 0.0f;
                const std::size_t xs[2] = {x0, x1}, ys[2] = {y0, y1}, zs[2] = {z0, z1};
                for (int a = 0; a < 2; ++a) {
                    const float wx = a ? fx : 1.0f - fx;
                    for (int b = 0; b < 2; ++b) {
                        const float wy = b ? fy : 1.0f - fy;
                        for (int c = 0; c < 2; ++c) {
                            // The eight corner weights are products of the three fractions and add
                            // up to 1.
                            const float w = wx * wy * (c ? fz : 1.0f - fz);
                            const Mixed_vector& m = grid(xs[a], ys[b], zs[c]);
                            value += w * m.value;
                            weight += w * m.weight;
                        }
                    }
                }
                // Dividing by the interpolated weight cancels how many pixels fell near this spot.
                // Where no weight arrived, the pixel keeps its edge value.
                float out = weight > 0.0f ? value / weight : e;
                // The result is limited to 0..1, so brighter or negative input is clipped; NaN
                // fails the first comparison and becomes 0.
                f.output_[i] = out > 0.0f ? (out < 1.0f ? out : 1.0f) : 0.0f;
            }
        }
    }
};

template <typename B, typename E, typename R>
void Image_filter_truncated<B, E, R>::build_grid(Array_3D& grid) const {
    const std::size_t nx = extent_x_;
    // Columns go to the nearest slab, shifted by 2. With sigma_s 8, columns 0 to 3 fall in slab 2,
    // and column 4 gives 0.5 + 0.5 = 1 and starts slab 3.
    std::vector<std::size_t> slabOf(width_);
    for (std::size_t x = 0; x < width_; ++x) {
        std::size_t c = static_cast<std::size_t>(static_cast<float>(x) * inv_sigma_s_ + 0.5f) + 2;
        slabOf[x] = std::min(c, nx - 2);
    }
    // Both start at the image width, which no column index can equal, so it serves as the mark for
    // an empty slab.
    std::vector<std::size_t> slabBegin(nx, width_), slabEnd(nx, width_);
    for (std::size_t x = 0; x < width_; ++x) {
        std::size_t s = slabOf[x];
        // Only the first column of a slab sets its begin, while the end moves with each one. This
        // relies on slabOf never falling as x grows.
        if (slabBegin[s] == width_) slabBegin[s] = x;
        slabEnd[s] = x + 1;
    }
    std::unique_ptr<std::mutex[]> locks(new std::mutex[nx]);
    std::vector<std::size_t> cellY(height_);
    for (std::size_t y = 0; y < height_; ++y)
        cellY[y] = std::min(static_cast<std::size_t>(static_cast<float>(y) * inv_sigma_s_ + 0.5f) + 2, extent_y_ - 2);
    qv::parallel_rows(nx, tbb_build_grid_t<Image_filter_truncated>{*this, grid, slabBegin, slabEnd, cellY, locks.get()},
                      1);
}

template <typename B, typename E, typename R>
void Image_filter_truncated<B, E, R>::blur(Array_3D& grid) const {
    // Each pass must finish before the next starts, since it reads what the last one wrote. Two
    // 1-2-1 passes along an axis amount to 1-4-6-4-1 over 16, away from the grid's border.
    for (int axis = 0; axis < 3; ++axis) {
        // The tasks are split along an axis that is not being blurred. The range count - 2 is
        // shifted by one in the call below, so it covers cells 1 to count - 2; extents are at
        // least 5, so the subtraction cannot wrap.
        const std::size_t count = axis == 0 ? extent_y_ : extent_x_;
        const tbb_blur_grid_t<Image_filter_truncated> pass{*this, grid, axis};
        for (int p = 0; p < 2; ++p)
            qv::parallel_rows(count - 2, [&](std::size_t b, std::size_t e) { pass(b + 1, e + 1); }, 1);
    }
}

template <typename B, typename E, typename R>
void Image_filter_truncated<B, E, R>::process_result(const Array_3D& grid) const {
    // Each pixel reads its own edge value before its output is written, and the base image is not
    // read here at all. That is why output may share the buffer of the input.
    qv::parallel_rows(height_, tbb_process_result_t<Image_filter_truncated>{*this, grid}, 1);
}

template <typename B, typename E, typename R>
bool Image_filter_truncated<B, E, R>::fast_LBF() {
    if (!valid_) return false;
    try {
        Array_3D grid(extent_x_, extent_y_, extent_z_);
        build_grid(grid);
        blur(grid);
        // With stop_after_blur set the output is left unwritten, yet the call still returns true.
        if (!stop_after_blur) process_result(grid);
    } catch (const std::bad_alloc&) {
        QV_LOG_ERROR("truncated_kernel_bf: out of memory for a %zu x %zu x %zu grid", extent_x_, extent_y_,
                     extent_z_);
        // Running out of memory is reported like a grid over the cell limit, so the caller can
        // tell both from input that cannot be filtered.
        too_large_ = true;
        return false;
    }
    return true;
}

// The member bodies live in this source file, so other sources can link only against the
// combination instantiated here.
template class Image_filter_truncated<Array_2D<float>, Array_2D<float>, float>;

// True means dst holds a usable result, either filtered or, for unusable sigmas or pixels that are
// not finite, a copy of src. False means null or empty input, or a grid that was too large; in the
// latter case dst still receives the copy. src and dst may be the same buffer.
bool truncated_kernel_bf_gray(const float* src, float* dst, uint64_t width, uint64_t height, float sigma_s,
                              float sigma_r) {
    if (!src || !dst || width == 0 || height == 0) return false;
    Image_filter_truncated<> filter(src, src, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                    sigma_s, sigma_r, dst);
    if (filter.fast_LBF()) return true;
    // In place the pixels are already there, and memcpy must not be given overlapping buffers.
    if (dst != src) std::memcpy(dst, src, static_cast<std::size_t>(width * height) * sizeof(float));
    // Pixels that are not numbers (or sigmas that are not usable) cannot be filtered at all and
    // pass through as before; an image the filter could do with more memory is a failure.
    return !filter.too_large();
}
