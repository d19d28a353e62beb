#pragma once
// The smart blur's and the structure's last step on rows of ARGB pixels, written once for every
// vector width (QVMixLanes.cpp), and their one-pixel forms, whose bytes every width gives. A
// passes through from the source.

#include <cstddef>

namespace qvlg {

// s + opacity (f - s) for R, G and B of the n pixels of src and filtered, into dst (which may be
// either).
void mixFilteredRow(const float* src, const float* filtered, float* dst, std::size_t n, float opacity);
void mixFilteredPixel(const float* s, const float* f, float* d, float opacity);

// clamp01(b + gain (s - b)) for R, G and B of the n pixels of src and base, into dst (which may be
// either).
void mixDetailRow(const float* src, const float* base, float* dst, std::size_t n, float gain);
void mixDetailPixel(const float* s, const float* b, float* d, float gain);

// The same mixes of a picture given by R, G and B coefficients (three floats a pixel), formed
// from them as they are mixed: filtered = A * I + B (multiply, then add) of the ARGB pixels I; the
// structure's base = A * src + B. dst may be src (or I).
void mixFilteredCoefficientsRow(const float* src, const float* I, const float* A, const float* B, float* dst,
                                std::size_t n, float opacity);
void mixDetailCoefficientsRow(const float* src, const float* A, const float* B, float* dst, std::size_t n, float gain);
// mixDetailCoefficientsRow boosting (gain above 1) only as far as each channel's neighbourhood is
// textured: the gain there is 1 + (gain - 1) a / (a + flatness (1 - a)), a being the channel's
// coefficient A held to 0..1, which a self-guided filter makes var / (var + eps^2) from the
// spread var of the windows around the pixel. With flatness = T^2 / eps^2 that share is
// var / (var + T^2): the whole boost where the picture varies by well over T, almost none where
// it is flat. The one-pixel form takes the pixel's three A and three B.
void mixDetailWhereTexturedRow(const float* src, const float* A, const float* B, float* dst, std::size_t n, float gain,
                               float flatness);
void mixDetailWhereTexturedPixel(const float* s, const float* A, const float* B, float* d, float gain, float flatness);

}  // namespace qvlg
