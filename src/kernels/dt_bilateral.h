#pragma once
// Bilateral grid over a PlanarF image with values in 0..1: a density grid over (x, y, value)
// that is smoothed in the image plane and differentiated along the value axis; slicing moves
// each pixel along the value axis by the interpolated derivative.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct dt_bilateral_t {
    int32_t size_x;  // cells along x, 5..901
    int32_t size_y;  // cells along y, 5..901
    int32_t size_z;  // cells along the value axis, 5..51
    int32_t width;
    int32_t height;
    float sigma_s;  // pixels per cell in both image directions
    float sigma_r;  // value per cell
    float* buf;     // size_x * rows * size_z floats, x fastest, 16-byte aligned
    std::size_t bufBlock;  // how dt_bilateral_free gives buf back (see kernels/work_plane.h)
    // Rows of each value slice that buf holds: those the pixels reach, which are all that the
    // read-back reads (the blur would only spread into the others). So a grid whose cell rows are
    // capped holds no more rows than its pixels use.
    int32_t rows;
};

// Null when the sizes or sigmas are unusable (not finite, not positive) or memory is short.
dt_bilateral_t* dt_bilateral_init(int32_t width, int32_t height, float sigma_s, float sigma_r);
void dt_bilateral_splat(dt_bilateral_t* b, const float* in);
// dt_bilateral_splat of an image whose rows are made on demand: fill(row, values) writes the
// `width` values of that pixel row. A row may be asked for more than once and from several
// threads at a time, so fill must give the same values every time.
void dt_bilateral_splat_rows(dt_bilateral_t* b, const std::function<void(std::size_t row, float* values)>& fill);
void dt_bilateral_blur(dt_bilateral_t* b);
// dt_bilateral_init, dt_bilateral_splat of `plane` (or, when it is null, dt_bilateral_splat_rows of
// `fill`) and dt_bilateral_blur in one, giving the same grid: each band of grid rows is cleared,
// filled and blurred along x by one task while its cells are at hand, instead of a pass over the
// whole grid for each step. With neither plane nor fill, the empty grid of dt_bilateral_init.
dt_bilateral_t* dt_bilateral_build(int32_t width, int32_t height, float sigma_s, float sigma_r, const float* plane,
                                   const std::function<void(std::size_t row, float* values)>& fill = nullptr);
void dt_bilateral_slice(const dt_bilateral_t* b, const float* in, float* out, float detail);
void dt_bilateral_slice_to_output(const dt_bilateral_t* b, const float* in, float* out, float detail);
void dt_bilateral_free(dt_bilateral_t* b);

// Grid cells and fractions of every pixel column (or row) along one image axis.
struct dt_bilateral_axis {
    std::vector<int32_t> cell;
    std::vector<float> frac;
};

// dt_bilateral_slice one pixel row at a time, for callers that make the rows as they go and keep
// no plane of them. The grid stays the caller's and must outlive this. A null grid (one that
// could not be made) gives the row unchanged, as dt_bilateral_gray does.
class dt_bilateral_rows {
public:
    dt_bilateral_rows(const dt_bilateral_t* b, float detail);
    // Row `row` of the result from the same row of the input (width values); out may be in.
    void slice(std::size_t row, const float* in, float* out, std::size_t width) const;

private:
    const dt_bilateral_t* b_ = nullptr;
    float norm_ = 0.0f;
    dt_bilateral_axis x_, y_;
};

// Whole pipeline with detail -1 (smoothing). dst may equal src. When the grid cannot be made,
// dst receives a copy of src.
void dt_bilateral_gray(const float* src, float* dst, int32_t width, int32_t height, float sigma_s,
                       float sigma_r);

// Grid bytes for these parameters; 0 when the sigmas are not finite and positive.
uint64_t dt_bilateral_memory_use(int32_t width, int32_t height, float sigma_s, float sigma_r);
uint64_t dt_bilateral_singlebuffer_size(int32_t width, int32_t height, float sigma_s, float sigma_r);

// The read-back runs on the processor's widest vectors, with the bytes of its plain one-pixel form;
// tests turn to the plain form to compare the two.
void dt_bilateral_use_plain_slice_for_tests(bool plainOnly);

void VL_MultiplyVectorF(float* buffer, std::size_t count, float factor);

// Running median of the count bins over a window of ceil(fraction * count) bins each side
// (at least one).
void filter_histogram(int32_t* histogram, int32_t count, float fraction);
