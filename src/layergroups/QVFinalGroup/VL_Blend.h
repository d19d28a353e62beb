#pragma once
// The table of layer blend modes: an unsigned index 0..20 that layers and textures store, its
// name (also the localization key of menu titles) and the per-channel formulas.
//
// Buffers are ARGBFFFF of width x height pixels. Values are taken as they are (HDR values pass
// through unclamped except where a formula limits them). Mode 0 copies whole pixels, A included;
// every other mode writes R, G and B and leaves the output's A as it was. base, top and out may
// alias each other. An index above 20 (only a damaged file can carry one) blends as 0.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kVLBlendModeCount = 21;

// The modes a user can choose, in menu order ("Normal" to "Color").
inline constexpr std::array<std::uint32_t, 8> Orvane_HDR_Blend_Modes = {0, 1, 2, 3, 4, 5, 6, 7};

// The name of mode `mode`; "Normal" for an index outside the table.
const char* VL_BlendName(std::uint32_t mode);

// One channel of a separable mode (every mode but 0, 6 and 7).
float VL_BlendChannel(std::uint32_t mode, float base, float top);

// A, R, G, B of one pixel of modes 6 and 7 (full-range JFIF YCbCr): Luminosity takes the top's
// luma and the base's chroma, Color the base's luma and the top's chroma. A is left alone.
void VL_Blend_Luminosity(const float* base, const float* top, float* out);
void VL_Blend_Color(const float* base, const float* top, float* out);

// One row of `width` pixels.
void VL_BlendRow(std::uint32_t mode, const float* base, const float* top, float* out, std::size_t width);

// The blend of `top` over `base` into `out`, rows spread over the workers.
void VL_Blend(std::uint32_t mode, const float* base, const float* top, float* out, std::uint32_t width,
              std::uint32_t height);
