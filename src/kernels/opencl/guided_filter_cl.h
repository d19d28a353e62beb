#pragma once
// Tiled OpenCL variants, on the shared context, of the self-guided gray filter and of the
// repeated guided-filter tone mapping. The image is cut into tiles of at most 1024 x 1024
// pixels; each tile is uploaded with a mirrored border of ceil(radius) pixels, filtered, read
// back, and its inner part copied out. A tile whose device work fails, or every tile when
// there is no OpenCL device, is computed on the CPU with guided_filter_gray on the same
// bordered tile, so dst is always filled.

#include <cstdint>

// src, dst: PlanarF.
void guided_filter_gray_gcl(const float* src, float* dst, uint32_t width, uint32_t height, float radius, float eps);

// src, dst: ARGBFFFF. Seven passes per tile of: gray = 0.299 R + 0.587 G + 0.114 B; base = the
// guided filter of gray (radius scale * 149.76, eps (smoothness * 1.5 + 1) * 0.04); R, G, B
// multiplied by base^((1 - t) * base + t - 1) where base is a normal positive float, with
// t = 1 - 0.65 * tone. Writes R, G and B of dst; dst's alpha is left as it was.
void tone_mapping_gcl(const float* src, float* dst, uint32_t width, uint32_t height, float tone, float smoothness,
                      float scale);
