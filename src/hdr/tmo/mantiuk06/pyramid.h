#pragma once
// Multi-resolution pyramid of log-luminance gradients of the contrast-domain operator, with the
// transducer between gradients and perceptual contrast responses.

#include <cstddef>
#include <vector>

#include "hdr/tmo/mantiuk06/array2d.h"

struct XYGradient {
    float gx = 0.0f;
    float gy = 0.0f;
};

using GradientLevel = libpfstmo::Array2D<XYGradient>;

class PyramidT {
public:
    // Levels of (cols >> k) x (rows >> k) while the smaller side stays at least 3; a non-zero
    // levelLimit keeps at most that many.
    PyramidT(std::size_t rows, std::size_t cols, std::size_t levelLimit = 0);

    // False (nothing changed) when Y's size is not the pyramid's.
    bool computeGradients(const libpfstmo::Array2Df& Y);
    // Sum of the divergences of all levels, each coarser one up-sampled; divG has the finest
    // size (false otherwise).
    bool computeSumOfDivergence(libpfstmo::Array2Df& divG);
    void computeScaleFactors(PyramidT& out) const;
    void transformToR(float detailFactor);
    void transformToG(float detailFactor);
    void scale(float factor);
    // Both false (nothing changed) when the shapes differ.
    bool multiply(const PyramidT& other);
    bool rob(const PyramidT& other);
    float sumOfElements() const;

    std::size_t getRows() const { return rows_; }
    std::size_t getCols() const { return cols_; }
    std::size_t numLevels() const { return levels_.size(); }
    GradientLevel& level(std::size_t k) { return levels_[k]; }
    const GradientLevel& level(std::size_t k) const { return levels_[k]; }

private:
    bool sameShape(const PyramidT& other) const;

    std::size_t rows_, cols_;
    std::vector<GradientLevel> levels_;
    libpfstmo::Array2Df scratch_[2];
};

void calculateGradients(const libpfstmo::Array2Df& I, GradientLevel& level);
void matrixDownsampleNew(std::size_t cols, std::size_t rows, const float* in, float* out);
void calculateAndAddDivergence(const GradientLevel& G, float* div);
void matrixUpsample(std::size_t outCols, std::size_t outRows, const float* in, float* out);
void matrixUpsampleSimple(std::size_t outCols, std::size_t outRows, const float* in, float* out);
void matrixUpsampleFull(std::size_t outCols, std::size_t outRows, const float* in, float* out);
void matrixDownsample(std::size_t cols, std::size_t rows, const float* in, float* out);
void matrixDownsampleSimple(std::size_t cols, std::size_t rows, const float* in, float* out);
void matrixDownsampleFull(std::size_t cols, std::size_t rows, const float* in, float* out);
float calculateScaleFactor(float g);
float lookup_table(int n, const float* xs, const float* ys, float x);

struct TransformToR {
    explicit TransformToR(float detailFactor) : detail(detailFactor) {}
    float operator()(float g) const;
    float detail;
};

struct TransformToG {
    explicit TransformToG(float detailFactor) : detail(detailFactor) {}
    float operator()(float r) const;
    float detail;
};

struct ScalePyramidS {
    explicit ScalePyramidS(float f) : factor(f) {}
    void operator()(GradientLevel& level) const;
    float factor;
};

extern const float W_table[107];
extern const float R_table[107];
