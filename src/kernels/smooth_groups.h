#pragma once
// Flat-area mask (connected regions of similar luma that are large enough, plus the small
// patches of texture they enclose) and a contrast check of an image with its small histogram and
// least-squares helpers.

#include <cstdint>

// Writes 1.0 or 0.0 into the alpha (first float) of every dst pixel; R, G, B of dst are left as
// they are. src and dst are ARGBFFFF and may be the same buffer. threshold is the largest luma
// step between 8-neighbours inside one region (inclusive).
void smoothGroup(const float* src, float* dst, int width, int height, int minArea, int maxPatch, float threshold);

// Contrast figure of the image's detail layer (src minus its guided-filter smoothing, plus 0.5):
// the rms deviation of its cumulative gray histogram from a straight line. Prints whether the
// contrast is OK (rms <= 0.01). 0 for an empty image.
float estimate_image_contrast_argb(const float* src, int width, int height);
// The same figure computed on the given ARGBFFFF image directly.
float _estimate_image_contrast_argb(const float* image, int width, int height);

// 1 when no R, G or B value is NaN (alpha is not looked at), else 0.
int validatePixelsARGBFFFF(const float* pixels, int width, int height);

struct PGMdata {
    int width = 0;
    int height = 0;
    int* data = nullptr;  // width * height gray levels 0..255
};

// Normalised cumulative histogram of the gray levels into 256 doubles; levels outside 0..255
// count at the nearest end.
void CumulativeHistogram(const PGMdata& image, double* histogram);
// Fits values[i] ~ intercept + slope * i over i = 0..255.
void LinearLeastSquares(const double* values, double* intercept, double* slope);
double HistogramPredicted(double intercept, double slope, double x);
double RootMeanSquare(const double* values, double intercept, double slope);
void CreateXmatrix(double X[256][2]);
void TransposeMatrix(const double X[256][2], double Xt[2][256]);
double MultiplyMatrixes(const double Xt[2][256], const double X[256][2], int row, int column);
double MultiplyMatrixAndVector(const double Xt[2][256], const double* values, int row);
