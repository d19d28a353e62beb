#pragma once
// The colour-aware mask brush: at every stamp the hue under the brush centre picks the named
// colour families it belongs to, and the stamp is weighted so that only pixels whose hue lies in
// the same families receive coverage.
//
// The colour table is process-wide, built on the first smart stamp; everything here runs on the
// image-processing queue (inside a mask's stroke step).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/QVImage.h"

struct HLSColor {
    std::string name;
    std::pair<float, float> detection;  // hue range, degrees; from > to wraps through 0
    std::pair<float, float> spread;
    std::vector<float> curve;  // values in (0, 1]
};

// HSV hue of one A, R, G, B pixel, 0 <= hue < 360 (greys, and pixels holding a NaN or an
// infinity, give 0).
float VLPixelF2H(const float* argb);
// Builds the colour table afresh.
void initializeSmartBrush();
const std::vector<HLSColor>& QVSmartBrushColors();
// Lays the curve of every colour matched by each sampled hue into the 360-entry table.
void updateSmartBrush(float* remap, const float* hues, std::size_t count);
// Closed hue ranges on the circle. Bounds outside 0 <= bound < 360 are refused (false, logged).
bool inRange360(float hue, float from, float to);
// Lays one curve over one range, interpolating between its values.
void setRemapFunction(float* remap, const std::vector<float>& curve, std::pair<float, float> range);
int getLength360(std::pair<float, float> range);
std::vector<std::pair<float, float>> cstyleVectorPairFF(const float* values, std::size_t count);
// Curves separated by a value outside (0, 1], the list ending with 32767.
std::vector<std::vector<float>> cstyleVectorVectorF(const float* values);

// The smart form of one stamp of a mask stroke (see QVMask): the clipped rectangle
// [cx0, x1) x [cy0, y1) of a stamp whose unclipped corner is (x0, y0), laid at (x, y) (y up).
void QVSmartStamp(const QVImage& image, double x, double y, long x0, long y0, long cx0, long cy0, long x1, long y1,
                  double rOut, const int* table, int opacityByte, bool erase, std::uint8_t* session,
                  std::uint8_t* blend, const std::uint8_t* committed, std::size_t width);
