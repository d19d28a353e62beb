#pragma once
// White balance of RAW images (camera RGB -> working space at a temperature and tint: channel
// multipliers, camera-to-ProPhoto matrix, a soft highlight roll-off, clamping and the fixed
// RAW tone curve) and of ordinary images (the colour-temperature kernel).

#include <cstdint>
#include <vector>

#include "image/QVImage.h"

class QVEVWBFilter {
public:
    QVEVWBFilter();

    // Builds the tone curve; the image itself is not kept.
    void setHistogramImage(const QVImage::Ref& image);
    QVImage::Ref histogramImage() const { return nullptr; }
    void calculateRAWScale();
    bool scaleCalculated() const { return false; }
    const std::vector<std::uint16_t>& gammaCurve() const { return gammaCurve_; }

    // White balance then tone curve, from `input` into `output` (which may be the same image
    // and must have the input's size). The exposure and the flag are not used.
    void filterRawImage(QVImage* input, QVImage* output, float temperature, float tint, float exposure,
                        bool calculateScale = false);
    void processRawImage(QVImage* input, QVImage* output, float temperature, float tint);
    void applyRawGamma(QVImage* input, QVImage* output);
    // Ordinary images: the colour-temperature kernel, except at its neutral point (5400 K and
    // tint 1) where the output becomes a copy of the input. The output's A is 1, or the input's
    // with `keepAlpha` (input and output may then be the same image).
    void filterNormalImage(QVImage* input, QVImage* output, float temperature, float tint, float exposure,
                           bool keepAlpha = false);

    // Multipliers relative to the largest (times 65536 / rgbMax) and the scale min / max.
    static void GetWBFromTemp(float out[3], float* scale, float temperature, float tint, const QVCamData& cam);

private:
    std::vector<std::uint16_t> gammaCurve_;
};
