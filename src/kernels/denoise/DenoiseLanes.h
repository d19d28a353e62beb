#pragma once
// The denoiser's hot loops, written once for every vector width (DenoiseLanes.cpp): Highway
// compiles them once per instruction set and each call takes the processor's best at run time.
// Every output value is one lane's own sum, formed from 0 in index order without fused
// multiply-add, so every target gives the same bytes as the same sums taken one value at a time.

#include <cstdint>

namespace qv::denoise {

// dist[r * 16 + c] = sum over v, u (v outer) of (area[r + v][c + u] - area[8 + v][8 + u])^2:
// the distance of each candidate patch of a 24 x 24 search area from the reference at its centre.
void blockDistances(const float* area, float* dist);

// Horizontal DCT pass over `count` positions of a line:
// h[x * 8 + k] = sum over u of kDCT8[k][u] * line[x + u].
void dctRowsOfLine(const float* line, float* h, int count);

// Vertical pass over `count` positions of the horizontal pass's line (h at the line's first
// entry, tileW positions a line): coef[x * 64 + k1 * 8 + k2] = sum over v of
// kDCT8[k1][v] * h[(v * tileW + x) * 8 + k2].
void dctColumnsOfLine(const float* h, int tileW, float* coef, int count);

// One group's Walsh-Hadamard transform along its 16 blocks (given by their positions in the
// coefficient array), hard threshold (a value whose square is at most t2 becomes 0), transform
// back and scaling by 1/16, into out (1024 floats, 64 a block).
void stackGroup(const uint32_t* list, const float* coef, float t2, float* out);
// The same with each block's coefficients formed from the horizontal pass (as dctColumnsOfLine
// forms them) instead of read from a coefficient array.
void stackGroupFromRows(const uint32_t* list, const float* rows, int tileW, float t2, float* out);

// Inverse DCT of `count` 8 x 8 blocks in place: rows first, then columns.
void idctBlocks(float* blocks, int count);

// Adds one group's 16 filtered blocks, weighted by the Kaiser window, into the interleaved
// accumulator (value * K, K per pixel) at each block's position.
void applyGroup(const uint32_t* list, const float* slots, int tileW, float* acc);

}  // namespace qv::denoise
