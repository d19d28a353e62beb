#pragma once
// Fast bilateral filter of a PlanarF image on a coarse (x, y, value) grid of value sums and
// weights, smoothed with a small binomial kernel and read back trilinearly. Grid sizes follow
// the image's own value range; the result is clamped to 0..1.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/Array_2D.h"

// Value sum and weight of one grid cell.
struct Mixed_vector {
    float value = 0.0f;
    float weight = 0.0f;
};

// Cells of one x form one contiguous slab: cell (x, y, z) lives at (x * ny + y) * nz + z.
class Array_3D {
public:
    Array_3D() = default;
    Array_3D(std::size_t nx, std::size_t ny, std::size_t nz) : nx_(nx), ny_(ny), nz_(nz), cells_(nx * ny * nz) {}
    std::size_t x_size() const { return nx_; }
    std::size_t y_size() const { return ny_; }
    std::size_t z_size() const { return nz_; }
    Mixed_vector& operator()(std::size_t x, std::size_t y, std::size_t z) { return cells_[(x * ny_ + y) * nz_ + z]; }
    const Mixed_vector& operator()(std::size_t x, std::size_t y, std::size_t z) const {
        return cells_[(x * ny_ + y) * nz_ + z];
    }
    Mixed_vector* slab(std::size_t x) { return cells_.data() + x * ny_ * nz_; }
    const Mixed_vector* slab(std::size_t x) const { return cells_.data() + x * ny_ * nz_; }

private:
    std::size_t nx_ = 0, ny_ = 0, nz_ = 0;
    std::vector<Mixed_vector> cells_;
};

template <typename Base_image, typename Edge_image, typename Real>
class Image_filter_truncated;

// The three stages as parallel-loop bodies over index ranges [begin, end): the splat over
// grid slabs along x (each slab's lock held while its image columns are added), one blur pass
// in place over rows of cells (each task writes only its own rows), and the read-back
// over image rows (each task writes only its own rows of the output).
template <typename Filter>
struct tbb_build_grid_t;
template <typename Filter>
struct tbb_blur_grid_t;
template <typename Filter>
struct tbb_process_result_t;

// One filtering call: base supplies the values that are averaged, edge the value axis. Image
// types offer x_size(), y_size() and operator[] over rows packed (Array_2D); Real is the
// arithmetic type of the grid. Only Array_2D<float> images with float arithmetic are built.
template <typename Base_image = Array_2D<float>, typename Edge_image = Array_2D<float>, typename Real = float>
class Image_filter_truncated {
public:
    // Grids above this many cells (1 GiB) are refused rather than allocated. A 6000 x 4000
    // image with sigma_s 2 and sigma_r 0.1 needs about 90 million.
    static constexpr std::size_t kMaxGridCells = std::size_t{1} << 27;

    Image_filter_truncated(const Base_image& base, const Edge_image& edge, Real sigma_s, Real sigma_r,
                           Array_2D<Real>& output);
    // The same over PlanarF buffers (width * height floats, rows packed), viewed without copying.
    Image_filter_truncated(const float* base, const float* edge, std::size_t width, std::size_t height,
                           float sigma_s, float sigma_r, float* output);

    // Splat, blur, read-back, with one grid. False (output untouched) when the image or the
    // sigmas cannot make a bounded grid: non-finite values or sigmas, or a value range too wide
    // for memory.
    bool fast_LBF();

    bool stop_after_blur = false;

    std::size_t extent_x() const { return extent_x_; }
    std::size_t extent_y() const { return extent_y_; }
    std::size_t extent_z() const { return extent_z_; }
    bool valid() const { return valid_; }
    // The grid this image needs was refused for its size or could not be allocated.
    bool too_large() const { return too_large_; }

private:
    friend struct tbb_build_grid_t<Image_filter_truncated>;
    friend struct tbb_blur_grid_t<Image_filter_truncated>;
    friend struct tbb_process_result_t<Image_filter_truncated>;

    void setUp();
    void build_grid(Array_3D& grid) const;
    void blur(Array_3D& grid) const;  // in place
    void process_result(const Array_3D& grid) const;

    Base_image base_;
    Edge_image edge_;
    Real sigma_s_, sigma_r_, inv_sigma_s_, inv_sigma_r_;
    mutable Array_2D<Real> output_;  // a view of the caller's output
    std::size_t width_, height_;
    Real min_ = 0, max_ = 0, range_ = 0;
    std::size_t extent_x_ = 0, extent_y_ = 0, extent_z_ = 0;
    bool valid_ = false;
    bool too_large_ = false;
};

// Bilateral filter of src into dst (both PlanarF; dst may equal src). When the filter refuses
// its input (see Image_filter_truncated::fast_LBF), dst receives a copy of src; the result is
// false when the refusal was for the grid's size or memory, so callers can report the failure
// instead of passing the copy on as filtered.
bool truncated_kernel_bf_gray(const float* src, float* dst, uint64_t width, uint64_t height, float sigma_s,
                              float sigma_r);
