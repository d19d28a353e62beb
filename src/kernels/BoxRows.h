#pragma once
// The horizontal pass of the box means (BlurEngine.cpp): window means of a row, in double, written
// once for every vector width (BoxRows.cpp), and the one-value form whose bytes every width gives.

#include <cstddef>

namespace qv::kern {

// out[i] is the mean of the 2r + 1 samples from pixel i on of a row of n + 2r pixels (pad), each of
// C floats (1, 3 or 4), P floats apart (P = C, or 4 for three lanes read from a four-float pixel's
// second float on), written C floats a pixel. With `square` each sample is squared (in float) as
// it is read. The first window is summed in four interleaved parts, then the sum runs on four
// pixels a step, each step's changes summed in a fixed tree: that order is part of the result.
// Three lanes read four floats a pixel, so a pixel of them reads one float past it, and a pixel of
// three lanes but the last is written four floats wide (its fourth float is the next pixel's first).
// invk is 1 / (2r + 1).
void boxRowMeans(float* out, const float* pad, std::size_t n, int C, int P, int r, double invk, bool square);

// boxRowMeans of two rows of the same length, the second squared with `square1`: the bytes of two
// calls, with the two first windows summed side by side.
void boxRowMeansPair(float* out0, const float* pad0, float* out1, const float* pad1, std::size_t n, int C, int P,
                     int r, double invk, bool square1);

// boxRowMeans one value at a time: the bytes every vector form gives.
void boxRowMeansPlain(float* out, const float* pad, std::size_t n, int C, int P, int r, double invk, bool square);

}  // namespace qv::kern
