#pragma once
// Colour-temperature kernels: white balance expressed as a temperature in kelvin and a tint.
// A black-body table (2000 K .. 40000 K in 100 K steps, linear sRGB, largest channel 1),
// temperature <-> RGB conversions along the daylight locus, a warmth control, camera
// white-balance multipliers and an exposure-compensating 16-bit gamma curve.

#include <cstdint>

#include "kernels/QVCamData.h"

// Rows of the black-body table.
constexpr int kBlackBodyRows = 381;

// The table row of temperature T (index trunc((T - 2000) / 100), clamped to the table).
void getBlackBodyColorR(float T, float* R, float* G, float* B);

// White balance of an ARGBFFFF buffer: multiply by the black-body colour of `temperature`
// relative to the 5400 K row, green scaled by `tint`; outputs clamped to 0..1, alpha 1.
void VLFX_ColorTemperatureF(float* dst, const float* src, int width, int height, float temperature, float tint);
// The same with each pixel's alpha kept (dst may equal src).
void VLFX_ColorTemperatureKeepAlphaF(float* dst, const float* src, int width, int height, float temperature,
                                     float tint);

// Daylight-locus chromaticity of T to linear sRGB (or ProPhoto), largest component 1.
void Temperature_to_RGB(double rgb[3], double T);
void Temperature_to_RGB_prophoto(double rgb[3], double T);

// Temperature (bisection on B/R, 2000..15000 K) and tint (G/R ratio, clamped to 0.2..2.5) of
// an RGB white. A white without a positive red gives 6500 K and tint 1.
void RGB_to_Temperature(const double rgb[3], double* temperature, double* tint);

// Channel coefficients (R, 1, B) of a warmth control in -1..1.
void VLFX_WarmthToRGBTransformCoeff(double coefficients[3], float warmth);

// Per-channel multipliers of a camera that make the white of a temperature and tint neutral,
// relative to the smallest (so each is at least 1).
void cameraWhiteRatios(double ratios[3], float temperature, float tint, const QVCamData& cam);
// Integer white-balance multipliers of a camera for a temperature and tint.
void GetWBFromTemp(std::int64_t multipliers[3], std::int64_t* scale, float temperature, float tint, QVCamData cam);

// 65536-entry curve: exposure compensation for white levels above 65536, then a gamma with a
// linear start that ends at `linearEnd` (no gamma when linearEnd >= 1).
void BuildEVGammaCurve(std::int64_t whiteLevel, std::uint16_t curve[65536], float linearEnd, float shape);
