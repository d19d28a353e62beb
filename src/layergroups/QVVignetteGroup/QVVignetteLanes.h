#pragma once
// The vignette's darkening (QVVignetteEffect without inner light) on rows of ARGB pixels.

#include <cstddef>
#include <cstdint>

namespace qvlg {

// The tables the darkening reads, each of `entries` floats: V the darkness curve's inverse,
// `outputs` its last step at scale 0.9 and offset 0.5 (ExposureOutputs), `atOne` the results at
// factor one, which a pixel wholly inside the shape (mask byte 0) reads straight away.
struct DarkeningTables {
    const float* V;
    const float* outputs;
    const float* atOne;
    int entries;
};

// CExposure::apply(c, 1 - absA * (mask byte / 255), 0.9, 0.5) of each colour c of the n pixels
// of src into dst (which may be src), in the widest vectors the processor has; A keeps what dst
// holds. absA must be finite, or a mask byte of 0 does not give a factor of one.
void vignetteDarkenRow(const DarkeningTables& tables, const std::uint8_t* mask, float absA, const float* src,
                       float* dst, std::size_t n);

}  // namespace qvlg
