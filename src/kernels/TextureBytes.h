#pragma once
// Float components as the bytes of an 8-bit texture (the canvas's preview): one value, and rows
// written once for every vector width (TextureBytes.cpp).

#include <cstddef>
#include <cstdint>

namespace qv::kern {

// One float component as a texture byte: c x 255 rounded half to even, saturated to 0..255
// (NaN gives 0).
std::uint8_t textureByte(float c);

// out[i] = textureByte(in[i]) for i < n, a vector at a time.
void textureBytes(const float* in, std::uint8_t* out, std::size_t n);

}  // namespace qv::kern
