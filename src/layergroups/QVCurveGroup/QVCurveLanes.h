#pragma once
// The tone curve (QVCurveEffect) on rows of ARGB pixels.

#include <cstddef>

namespace qvlg {

// The master curve's table and each colour's, `last` their last entry's index; each table holds
// last + 2 entries (a value of 1 reads entries last and last + 1).
struct CurveTables {
    const float* master;
    const float* colour[3];
    float last;
};

// The n pixels of src into dst (which may be src), in the widest vectors the processor has. Levels
// outside [0, 1] keep their excess.
void curveRow(const CurveTables& t, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of curveRow gives on every processor.
void curvePixel(const CurveTables& t, const float* s, float* d);

}  // namespace qvlg
