#pragma once
// Film-like exposure curve: a value goes back through a fixed tone curve to a linear exposure
// coordinate, is multiplied there, and comes forward through the same curve again. Two curves
// (darkness and lightness) of 65535 entries with their inverses, made once from 17 control
// points by Lagrange interpolation on first use (thread-safe) and read-only afterwards.

#include <array>
#include <vector>

struct CurvePoint {
    float x;
    float y;
};

// The 17 control points shared by both curves.
const std::array<CurvePoint, 17>& exposureControlPoints();

// Lagrange interpolation polynomial through the 17 points, evaluated at x (float arithmetic).
float spline(const CurvePoint* points, float x);

// A curve kind fills the 65535 entries of C (entry i stands for the input i / 65535).
class CTableCurve {
public:
    virtual ~CTableCurve() = default;
    virtual void get(float* C) const = 0;
};

// C[i] = clamp(spline(i / 65535), 0, 1).
class CTableCurveDarkness : public CTableCurve {
public:
    void get(float* C) const override;
};

// C[i] = clamp(spline(i * 0.95 / 65535), 0, 1): the same points compressed into inputs 0..0.95.
class CTableCurveLightness : public CTableCurve {
public:
    void get(float* C) const override;
};

class CExposure {
public:
    static constexpr int N = 65535;

    explicit CExposure(const CTableCurve& kind);

    // Builds C through the kind and its inverse V (holes filled from below).
    void generateCurve();
    // ((C[j] - offset) / scale + offset) with j the index of factor * V[t] and t the index of
    // (value - offset) * scale + offset. Indexes are clamped to the table; NaN counts as the
    // low end.
    // Inline: per-pixel loops call it for every channel.
    float apply(float value, float factor, float scale, float offset) const {
        const int t = tableIndex(((value - offset) * scale + offset) * 65535.0f);
        const float u = factor * V_[static_cast<std::size_t>(t)];
        const int j = tableIndex(u * 65535.0f);
        return (C_[static_cast<std::size_t>(j)] - offset) / scale + offset;
    }

    // Table index of x * 65535 truncated toward zero, clamped to the table; NaN counts as the low end.
    static int tableIndex(float scaled) {
        if (!(scaled > 0.0f)) return 0;
        if (scaled >= static_cast<float>(N - 1)) return N - 1;
        return static_cast<int>(scaled);
    }

    const std::vector<float>& curve() const { return C_; }
    const std::vector<float>& inverse() const { return V_; }

private:
    const CTableCurve& kind_;
    std::vector<float> C_;
    std::vector<float> V_;
};

// The two program-wide curves.
const CExposure& exposureCurveDarkness();
const CExposure& exposureCurveLightness();

// Exposure change of one value through the darkness curve.
inline float apply_exposure(float value, float factor, float scale, float offset) {
    return exposureCurveDarkness().apply(value, factor, scale, offset);
}

// C and V of each curve at index clamp(trunc(x * 65535), 0, 65534).
float pixel_value_from_exposureL(float x);
float exposure_from_pixel_valueL(float x);
float pixel_value_from_exposureS(float x);
float exposure_from_pixel_valueS(float x);

// Analytic curve y = exp(-0.35 * (e * (1 - a * s))^(3.5 b)) applied as forward(factor * inverse(x)).
class CExposureFunc {
public:
    static float apply(float value, float factor, float scale, float offset, float a, float b);
};

// Calibration: bring the exposure of `target` (ARGBFFFF, changed in place) to that of
// `reference` (same size). Alpha is left alone. They log one "exposure..." line at debug level
// and never draw diagnostics into the image.
float autoExposureAdjust(const float* reference, float* target, int width, int height);
float autoExposureAdjust_(const float* reference, float* target, int width, int height);
// Returns -1 without touching the target when no pixel has a usable luminance.
float autoExposureAdjust__(const float* reference, float* target, int width, int height);
float autoExposureAdjust___(const float* reference, float* target, int width, int height);
float ____autoExposureAdjust(const float* reference, float* target, int width, int height);
