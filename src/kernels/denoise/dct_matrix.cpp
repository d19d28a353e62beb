/*
 * Evaluates the 8 and 16 point DCT straight from a cosine matrix, one dot product per output. The
 * exported functions only choose the size; a 2-D transform runs the 1-D one over the rows,
 * transposes, and does both again so the columns get their turn. The matrix is orthonormal, so the
 * inverse needs no table of its own.
 */
#include "kernels/denoise/dct_matrix.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;

template <int N>
struct Matrix {
    float m[N][N];
    // Row j is the frequency and column i the sample. For N = 8, row 0 is sqrt(1/8) = 0.35355
    // throughout and the other rows scale their cosine by 0.5.
    Matrix() {
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i)
                m[j][i] = float(j == 0 ? std::sqrt(1.0 / N)
                                       : std::sqrt(2.0 / N) * std::cos((2 * i + 1) * j * kPi / (2 * N)));
    }
};

bool validDirection(int direction) { return direction == 1 || direction == -1; }

void reportDirection() {
    std::fputs("Error: DCT1D flag should be 1 (forward) or -1 (inverse). ", stdout);
}

// dst must not overlap src, because each output reads the whole input again.
template <int N>
void dct1d(const float* src, float* dst, int direction) {
    static const Matrix<N> M;
    if (!validDirection(direction)) {
        reportDirection();
        return;
    }
    for (int j = 0; j < N; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < N; ++i) sum += (direction == 1 ? M.m[j][i] : M.m[i][j]) * src[i];
        dst[j] = sum;
    }
}

template <int N>
void transpose(float* b) {
    for (int r = 0; r < N; ++r)
        for (int c = r + 1; c < N; ++c) {
            const float t = b[r * N + c];
            b[r * N + c] = b[c * N + r];
            b[c * N + r] = t;
        }
}

// An invalid direction reports once per 1-D pass, as the passes would, and leaves the block
// as it was.
template <int N>
void dct2d(float* block, int direction) {
    if (!validDirection(direction)) {
        for (int pass = 0; pass < 2 * N; ++pass) reportDirection();
        return;
    }
    float row[N];
    for (int half = 0; half < 2; ++half) {
        for (int r = 0; r < N; ++r) {
            dct1d<N>(block + r * N, row, direction);
            for (int i = 0; i < N; ++i) block[r * N + i] = row[i];
        }
        // The second transpose restores the original row and column order.
        transpose<N>(block);
    }
}

}  // namespace

void DCT1D(const float* src, float* dst, int direction) { dct1d<8>(src, dst, direction); }
void DCT2D8x8(float* block, int direction) { dct2d<8>(block, direction); }
void DCT1D16(const float* src, float* dst, int direction) { dct1d<16>(src, dst, direction); }
void DCT2D16x16(float* block, int direction) { dct2d<16>(block, direction); }
