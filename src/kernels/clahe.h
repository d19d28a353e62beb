#pragma once
// Contrast-limited adaptive histogram equalisation of a single-channel image, in place:
// VLFX_HistEq for 8-bit images (with its steps), CLAHE for 16-bit images (values up to 4095).
//
// Status codes: 0 done (or clip limit 1: nothing to do), -1 too many regions in x (over 640
// for VLFX_HistEq, 16 for CLAHE), -2 too many in y, -3 x resolution not a multiple of the
// regions in x, -4 y resolution not a multiple of the regions in y, -5 max too large (255 / 4095),
// -6 min not below max, -7 fewer than 2 regions in x or y, -8 out of memory, -9 a number of bins
// for which the grey-to-bin divisor would be 0 (VLFX_HistEq with one bin over the full 0..255
// range). Arguments are checked before the image is touched. Pixels outside [min, max] are
// treated as min or max.

#include <cstdint>

int VLFX_HistEq(uint8_t* image, unsigned xRes, unsigned yRes, uint8_t min, uint8_t max,
                unsigned regionsX, unsigned regionsY, unsigned bins, float clipLimit);
int CLAHE(uint16_t* image, unsigned xRes, unsigned yRes, uint16_t min, uint16_t max,
          unsigned regionsX, unsigned regionsY, unsigned bins, float clipLimit);

// Steps of VLFX_HistEq. `lut` maps each grey value (256 entries) to its bin.
void VLFX_MakeHistogram(const uint8_t* regionStart, unsigned xRes, unsigned regionWidth,
                        unsigned regionHeight, uint64_t* histogram, const uint8_t* lut);
void VLFX_ClipHistogram(uint64_t* histogram, unsigned bins, uint64_t clipLimit);
void VLFX_MapHistogram(uint64_t* histogram, uint8_t min, uint8_t max, unsigned bins,
                       uint64_t pixelCount);
// Fills lut[v] for every v of 0..255 (values outside [min, max] take the bin of min or max).
void VLFX_MakeLut(uint8_t* lut, uint8_t min, uint8_t max, unsigned bins);
void VLFX_Interpolate(uint8_t* subImage, unsigned xRes, const uint64_t* mapUL,
                      const uint64_t* mapUR, const uint64_t* mapLL, const uint64_t* mapLR,
                      unsigned subWidth, unsigned subHeight, const uint8_t* lut);
