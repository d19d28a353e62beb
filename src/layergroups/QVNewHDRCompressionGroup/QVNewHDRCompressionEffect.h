#pragma once
// QVNewHDRCompressionEffect: the local tone-mapping operator that turns the merged HDR buffer into
// a displayable picture. Seven self-guided filter passes of growing radius over the luminance
// drive a power-law gain; a highlight roll-off in HSV steered by a blurred mask of the pixels that
// stayed below the merge's A channel follows, and values beyond +-1 are square-root compressed.
//
// It always runs (never bypassed), with the default values while its group is switched off, so
// every later group receives a displayable image.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVParameters.h"

class QVNewHDRCompressionEffect : public QVEffect {
    QV_EFFECT_CLASS(QVNewHDRCompressionEffect)
public:
    // The working values derived from the three sliders (-100..100) and the processed size.
    struct Controls {
        float a = 0;        // compression, 0.15..0.4
        float s = 0;        // radius scale, 6.5..0.7
        float N = 0;        // first-pass radius as a fraction of R0, 0..1
        float p = 0;        // 1 - 0.65 a
        float R0 = 0;       // largest filter radius in pixels
        int maskRadius = 0; // blur radius of the clip mask
    };
    static Controls controls(float compression, float radius, float radiusVariation, std::uint64_t width, float ratio);
    // Radius of pass i (0..6).
    static float passRadius(const Controls& c, int pass);
    // Final compression of one channel: beyond +-1 the square root, unchanged in between.
    static float compressChannel(float x) {
        if (x >= 1.0f) return std::sqrt(x);
        if (x <= -1.0f) return -std::sqrt(-x);
        return x;
    }
    // The HSV highlight roll-off of one tone-mapped pixel towards alpha through the blurred mask
    // value, followed by compressChannel; rgb is changed in place.
    static void rollOff(float rgb[3], float alpha, float mask);
    // The tone-mapped pixels of a row: src times the gain into dst (A unchanged), the gain's place
    // taking the clip mask, 1 where no channel of the result reaches A, else 0. dst may be src.
    static void gainAndClipRow(const float* src, float* gainToMask, float* dst, std::size_t count);
    // rollOff of every pixel of a row (A, then the tone-mapped R, G, B) with its mask value into
    // dst, A unchanged; four pixels at a time, the same bytes as one at a time. dst may be src.
    static void rollOffRow(const float* src, const float* mask, float* dst, std::size_t count);
    // One pass's gains over `count` pixels of a row: where the filtered luma F is a positive
    // normal number, g = F^(exponentScale (F - 1)) multiplies the luma L and the gain. The power
    // is taken a vector at a time, decided on eight pixels at a time, within a few float steps of
    // powf.
    static void applyPassGains(const float* F, float* L, float* gain, std::size_t count, float exponentScale);
    // The box mean of radius r of a clip mask (every value 0 or 1), the bytes qv::kern::boxMean
    // gives it: across each row into `across`, then down each column into dst (which may be the
    // mask). False, leaving dst untouched (`across` may be partly written), for a radius it cannot
    // take exactly (r <= 0 or beyond 8191) or when its work memory cannot be had.
    static bool clipMaskBoxMean(const float* mask, float* across, float* dst, int width, int height, int r);
    // For tests: while set, applyPassGains takes AVX2's eight lanes a vector even where the
    // processor has sixteen (which give the same bytes).
    static void useEightLanePassGainsForTests(bool eightOnly);

    std::vector<QVParameter::Ref> defaultParameters() override;
    bool bypassOnDefaultParametersForCamData(const QVCamData&) const override { return false; }
    bool alwaysCacheImage() const override { return true; }
    // Works on its own planes and writes each pixel once from the same pixel of the input.
    bool canProcessInPlace() const override { return true; }
    // A is the merge's A, passed through.
    bool writesAlpha() const override { return true; }

protected:
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                 QVPreprocessor& preprocessor) override;
};
