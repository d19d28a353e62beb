#pragma once
// The exposure curve's last step read from a table instead of worked out per pixel.

#include <cstddef>
#include <vector>

#include "kernels/exposure.h"
#include "layergroups/QVAdjustmentSupport.h"

namespace qvlg {

// CExposure::apply's last step, (C[j] - offset) / scale + offset, for every entry j of a curve
// (limited to [0, 1] where `clamped`), by the same operations, so that a pixel loop reads it
// instead of dividing each value: the bytes apply() (and clamp01 after it) gives.
class ExposureOutputs {
public:
    ExposureOutputs(const CExposure& curve, float scale, float offset, bool clamped) : out_(curve.curve().size()) {
        const std::vector<float>& C = curve.curve();
        for (std::size_t j = 0; j < C.size(); ++j) {
            const float v = (C[j] - offset) / scale + offset;
            out_[j] = clamped ? clamp01(v) : v;
        }
    }
    const float* data() const { return out_.data(); }

private:
    std::vector<float> out_;
};

}  // namespace qvlg
