#pragma once
// Saturation, vibrance and colour contrast of the colour group (QVSaturationEffect,
// QVVibranceEffectS, QVColorContrastEffect) on rows of ARGB pixels.

#include <cstddef>

namespace qvlg {

// Saturation k (0 .. 2, 1 at the slider's default) of the n pixels of src into dst (which may be
// src), in the widest vectors the processor has. A passes through.
void saturationRow(float k, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of saturationRow gives on every processor.
void saturationPixel(float k, const float* s, float* d);

// Vibrance a (0 .. 0.75, one half at the slider's default) of the n pixels of src into dst (which
// may be src), in the widest vectors the processor has. A passes through.
void vibranceRow(float a, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of vibranceRow gives on every processor.
void vibrancePixel(float a, const float* s, float* d);

// Colour contrast k (1 .. 1.7) with weights of spread e (Euler's number) of the n pixels of src
// into dst (which may be src), in the widest vectors the processor has. A passes through.
void colorContrastRow(float k, double e, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of colorContrastRow gives on every processor. Its
// weights take the vector forms' exponential polynomial, within a float step of std::exp.
void colorContrastPixel(float k, double e, const float* s, float* d);

// e^x by the polynomial every vector form uses, within two float steps of std::exp: x limited to
// [-87, 88], x = n ln 2 + r with ln 2 in two parts, a polynomial for e^r, 2^n put into the exponent.
float exponentialPolynomial(float x);

}  // namespace qvlg
