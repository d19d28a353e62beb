#pragma once
// Steps of the block-matching DCT denoiser on the CPU, and the tile preparation that the
// CPU and OpenCL paths share. Each step does the work of one OpenCL kernel of the GPU path,
// with the same arithmetic in the same order, so the two paths can be compared stage by
// stage.
//
// Layouts (tileW × tileH planes, rows packed; a patch is named by the linear index
// y * tileW + x of its top-left pixel):
//   match lists   16 positions per group (group j * nX + i), entry 0 the reference itself
//   coefficients  64 floats per tile position, index (y * tileW + x) * 64 + row * 8 + column
//   stack         1024 floats per group, index group * 1024 + slot * 64 + row * 8 + column
//   accumulator   two floats per tile pixel: weighted sum, sum of weights

#include <cstdint>
#include <vector>

// Patch grid along one axis of padded length `size`: positions side + step * k while the
// reference's search area (position - side ... position + 2 * side - 1) fits.
unsigned ind_size(int size, int patchSide, int step);
void ind_initialize(std::vector<uint32_t>& positions, int size, int patchSide, int step);

void _denoise_BM_CPU(const uint32_t* xs, const uint32_t* ys, int nX, int nY, const float* plane,
                     int tileW, int tileH, float threshold, uint32_t* matches);
void _dct_CPU(const float* plane, float* coefficients, int tileW, int tileH);
void _denoise_stack_CPU(const uint32_t* xs, const uint32_t* ys, int nX, int nY,
                        const uint32_t* matches, float* stack, const float* coefficients,
                        const float* factor, int tileW, int tileH, float lambda, float sigma);
void _idct_CPU(float* stack, int blocksX, int blocksY);
void _apply_stack_CPU(int ox, int oy, int nX, int nY, const uint32_t* matches, const float* stack,
                      const float* perGroup, int tileW, int tileH, float* accumulator);
void _aggregate_CPU(const float* accumulator, float* plane, int tileW, int tileH);
void _denoise_gcl_CPU(int nX, int nY, const uint32_t* matches, const uint32_t* xs,
                      const uint32_t* ys, const float* channel, const float* factor,
                      float* filtered, int tileW, int tileH, float sigma);

namespace qv::denoise {

inline constexpr int kPatchSide = 8;
inline constexpr int kStep = 5;
inline constexpr int kGroupSize = 16;
inline constexpr int kSearch = 16;         // candidates per axis (offsets -8 ... 7)
inline constexpr int kWindow = 24;         // search area side
inline constexpr int kMaxTile = 512;
inline constexpr float kLambda = 0.010588235f;  // 2.7 / 255

// Orthonormal DCT-II matrix, M[j][i], as single-precision constants.
extern const float kDCT8[8][8];
// Outer product of the length-8 Kaiser window (beta 2), rounded to four decimals.
extern const float kKaiser[8][8];

// Matching thresholds: per pixel (the OpenCL table) and per patch (64 times it).
float pixelMatchThreshold(float sigma);
float patchMatchThreshold(float sigma);

int mirrorIndex(int c, int n);
int replicateIndex(int c, int n);

enum class Policy { ARGB, Luma, Gray };

struct Tiling {
    int tilesX = 0;
    int tilesY = 0;
};
Tiling tilingFor(int width, int height);
// Steps reported to the kernels' progress hook after each tile.
int64_t progressPerTile(int width, int height, const Tiling& tiling);

struct Tile {
    int x0, y0, x1, y1;  // image rectangle, end excluded
    int margin;
    int tileW() const { return x1 - x0 + 2 * margin; }
    int tileH() const { return y1 - y0 + 2 * margin; }
};
Tile tileAt(const Tiling& tiling, int s, int t, int width, int height, int margin);

// Source images of one call. src and guide are ARGBFFFF for ARGB and Luma, PlanarF for Gray.
struct Images {
    Policy policy;
    const float* src;
    const float* guide;
    float* dst;
    int width;
    int height;
};

// Tile planes (tileW × tileH). The matching plane is the clamped luma of guide (ARGB), of
// src (Luma) or guide itself (Gray), mirrored; the factor plane is A of src (every value 1
// for Gray), replicated or mirrored; channel c (1..3) of src clamped (ARGB) or src (Gray).
void fillMatchingPlane(const Images& im, const Tile& tile, float* plane);
void fillFactorPlane(const Images& im, const Tile& tile, bool mirror, float* plane);
void fillChannelPlane(const Images& im, const Tile& tile, int channel, float* plane);
// Writes the interior of a filtered tile plane into dst as the variant says (channel is the
// ARGB channel for Policy::ARGB, ignored otherwise).
void writeTileOutput(const Images& im, const Tile& tile, int channel, const float* filtered);

// Denoises one tile on the CPU into dst: the whole pipeline for every plane of the variant.
// The OpenCL path also calls it to redo a tile whose device work failed.
void denoiseTileCPU(const Images& im, const Tile& tile, float sigma, bool mirrorFactor);

}  // namespace qv::denoise
