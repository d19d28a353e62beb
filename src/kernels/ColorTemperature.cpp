/*
 * Turns colour temperatures into RGB gains and back, and builds a 16-bit tone curve. The picture
 * pass looks up one calibrated black-body colour, divides it by the 5400 K colour and multiplies
 * each row by the result in parallel. The other conversions skip that calibrated scale: they fit a
 * chromaticity polynomial in 1/T, go through XYZ with Y = 1 and scale the largest channel to 1.
 * The estimate of a temperature from a colour and the camera multipliers both rest on the sRGB
 * fit, so a change to it moves both. The tone curve stands apart from the rest.
 */
#include "kernels/ColorTemperature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/PixelMath.h"
#include "kernels/TemperatureRows.h"

namespace {

// CIE 1931 2-degree standard observer, 380..780 nm in 5 nm steps (x-bar, y-bar, z-bar).
constexpr double kObserver[81][3] = {
    {0.001368, 0.000039, 0.006450},
    {0.002236, 0.000064, 0.010550},
    {0.004243, 0.000120, 0.020050},
    {0.007650, 0.000217, 0.036210},
    {0.014310, 0.000396, 0.067850},
    {0.023190, 0.000640, 0.110200},
    {0.043510, 0.001210, 0.207400},
    {0.077630, 0.002180, 0.371300},
    {0.134380, 0.004000, 0.645600},
    {0.214770, 0.007300, 1.039050},
    {0.283900, 0.011600, 1.385600},
    {0.328500, 0.016840, 1.622960},
    {0.348280, 0.023000, 1.747060},
    {0.348060, 0.029800, 1.782600},
    {0.336200, 0.038000, 1.772110},
    {0.318700, 0.048000, 1.744100},
    {0.290800, 0.060000, 1.669200},
    {0.251100, 0.073900, 1.528100},
    {0.195360, 0.090980, 1.287640},
    {0.142100, 0.112600, 1.041900},
    {0.095640, 0.139020, 0.812950},
    {0.058010, 0.169300, 0.616200},
    {0.032010, 0.208020, 0.465180},
    {0.014700, 0.258600, 0.353300},
    {0.004900, 0.323000, 0.272000},
    {0.002400, 0.407300, 0.212300},
    {0.009300, 0.503000, 0.158200},
    {0.029100, 0.608200, 0.111700},
    {0.063270, 0.710000, 0.078250},
    {0.109600, 0.793200, 0.057250},
    {0.165500, 0.862000, 0.042160},
    {0.225750, 0.914850, 0.029840},
    {0.290400, 0.954000, 0.020300},
    {0.359700, 0.980300, 0.013400},
    {0.433450, 0.994950, 0.008750},
    {0.512050, 1.000000, 0.005750},
    {0.594500, 0.995000, 0.003900},
    {0.678400, 0.978600, 0.002750},
    {0.762100, 0.952000, 0.002100},
    {0.842500, 0.915400, 0.001800},
    {0.916300, 0.870000, 0.001650},
    {0.978600, 0.816300, 0.001400},
    {1.026300, 0.757000, 0.001100},
    {1.056700, 0.694900, 0.001000},
    {1.062200, 0.631000, 0.000800},
    {1.045600, 0.566800, 0.000600},
    {1.002600, 0.503000, 0.000340},
    {0.938400, 0.441200, 0.000240},
    {0.854450, 0.381000, 0.000190},
    {0.751400, 0.321000, 0.000100},
    {0.642400, 0.265000, 0.000050},
    {0.541900, 0.217000, 0.000030},
    {0.447900, 0.175000, 0.000020},
    {0.360800, 0.138200, 0.000010},
    {0.283500, 0.107000, 0.000000},
    {0.218700, 0.081600, 0.000000},
    {0.164900, 0.061000, 0.000000},
    {0.121200, 0.044580, 0.000000},
    {0.087400, 0.032000, 0.000000},
    {0.063600, 0.023200, 0.000000},
    {0.046770, 0.017000, 0.000000},
    {0.032900, 0.011920, 0.000000},
    {0.022700, 0.008210, 0.000000},
    {0.015840, 0.005723, 0.000000},
    {0.011359, 0.004102, 0.000000},
    {0.008111, 0.002929, 0.000000},
    {0.005790, 0.002091, 0.000000},
    {0.004109, 0.001484, 0.000000},
    {0.002899, 0.001047, 0.000000},
    {0.002049, 0.000740, 0.000000},
    {0.001440, 0.000520, 0.000000},
    {0.001000, 0.000361, 0.000000},
    {0.000690, 0.000249, 0.000000},
    {0.000476, 0.000172, 0.000000},
    {0.000332, 0.000120, 0.000000},
    {0.000235, 0.000085, 0.000000},
    {0.000166, 0.000060, 0.000000},
    {0.000117, 0.000042, 0.000000},
    {0.000083, 0.000030, 0.000000},
    {0.000059, 0.000021, 0.000000},
    {0.000042, 0.000015, 0.000000},
};

// XYZ to linear sRGB, as the daylight-locus conversion uses it.
constexpr double kXYZToSRGB[3][3] = {
    {3.24048, -1.53715, -0.498536}, {-0.969255, 1.87599, 0.0415559}, {0.0556466, -0.204041, 1.05731}};

// XYZ to linear ProPhoto RGB (single precision).
constexpr float kXYZToProPhoto[3][3] = {
    {1.3459433f, -0.2556075f, -0.0511118f}, {-0.5445989f, 1.5081673f, 0.0205351f}, {0.0f, 0.0f, 1.2118129f}};

using Row = std::array<float, 3>;

// Linear sRGB of a black body at T kelvin (Planck's law over the observer), largest channel 1.
Row blackBody(double T) {
    // The first radiation constant is left out: it scales X, Y and Z alike, and the division by
    // the largest channel cancels it.
    const double c2 = 1.4387769e-2;  // second radiation constant, m K
    double X = 0, Y = 0, Z = 0;
    for (int i = 0; i < 81; ++i) {
        double lambda = (380.0 + 5.0 * i) * 1e-9;
        // expm1 keeps its precision where the exponent is small, at long wavelengths and high
        // temperatures.
        double radiance = 1.0 / (std::pow(lambda, 5) * std::expm1(c2 / (lambda * T)));
        X += radiance * kObserver[i][0];
        Y += radiance * kObserver[i][1];
        Z += radiance * kObserver[i][2];
    }
    double rgb[3];
    for (int r = 0; r < 3; ++r) rgb[r] = kXYZToSRGB[r][0] * X + kXYZToSRGB[r][1] * Y + kXYZToSRGB[r][2] * Z;
    double m = std::max({rgb[0], rgb[1], rgb[2]});
    return {float(rgb[0] / m), float(rgb[1] / m), float(rgb[2] / m)};
}

// Reference rows of the white-balance scale. Other code depends on them exactly (5400 K is
// the neutral point of the temperature multiply), and plain integration differs from them by up
// to 0.03, so the integrated colours are calibrated to pass through these rows: the
// per-channel ratio is interpolated in mireds between them.
struct Anchor {
    double T;
    Row rgb;
};
// Must stay in ascending T, because calibrated() walks it to find the enclosing pair. A row is
// returned exactly only if T equals its temperature, so anchors belong on the 100 K grid that
// getBlackBodyColorR asks for.
constexpr Anchor kAnchors[] = {
    {2000, {1.0000f, 0.2647f, 0.0100f}}, {3000, {1.0000f, 0.4870f, 0.1411f}}, {4000, {1.0000f, 0.6636f, 0.3583f}},
    {5000, {1.0000f, 0.7992f, 0.6045f}}, {5400, {1.0000f, 0.8437f, 0.7032f}}, {6500, {1.0000f, 0.9436f, 0.9621f}},
    {6600, {1.0000f, 0.9513f, 0.9844f}}, {6700, {0.9937f, 0.9526f, 1.0000f}}, {7000, {0.9337f, 0.9150f, 1.0000f}},
    {10000, {0.6268f, 0.7039f, 1.0000f}}, {20000, {0.4196f, 0.5339f, 1.0000f}}, {40000, {0.3563f, 0.4745f, 1.0000f}},
};

constexpr int kAnchorCount = int(sizeof kAnchors / sizeof kAnchors[0]);

// Each anchor's reference colour over its integrated one, channel by channel. Integrating the
// anchors is most of the cost of a row, and every row needs the same ratios: they are made once.
using Ratios = std::array<std::array<double, 3>, kAnchorCount>;
const Ratios& anchorRatios() {
    // A function-local static is initialised once even when several threads arrive together, so no
    // lock is needed here.
    static const Ratios ratios = [] {
        Ratios r{};
        for (int i = 0; i < kAnchorCount; ++i) {
            Row b = blackBody(kAnchors[i].T);
            for (int c = 0; c < 3; ++c) r[i][c] = double(kAnchors[i].rgb[c]) / double(b[c]);
        }
        return r;
    }();
    return ratios;
}

Row calibrated(double T) {
    constexpr int n = kAnchorCount;
    const Ratios& ratio = anchorRatios();
    // k stops at n - 2 so that k + 1 is still an anchor; a T above the last one uses the final
    // pair.
    int k = 0;
    while (k < n - 2 && T > kAnchors[k + 1].T) ++k;
    double m = 1e6 / T, m0 = 1e6 / kAnchors[k].T, m1 = 1e6 / kAnchors[k + 1].T;
    // Mireds fall as T rises, so both differences are negative and f is positive. The clamp holds
    // the end ratios outside the anchors instead of extrapolating them.
    double f = std::clamp((m - m0) / (m1 - m0), 0.0, 1.0);
    Row b = blackBody(T);
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = double(b[c]) * (ratio[k][c] + f * (ratio[k + 1][c] - ratio[k][c]));
    double mx = std::max({v[0], v[1], v[2]});
    Row out;
    for (int c = 0; c < 3; ++c) out[c] = float(v[c] / mx);
    // At an anchor the arithmetic above may be off in the last bits, so the table's own floats are
    // returned. That makes the gains at 5400 K with tint 1 exactly 1.
    for (const auto& a : kAnchors)
        if (a.T == T) return a.rgb;
    return out;
}

}  // namespace

// Rounds T down to a 100 K step: 5450 gives index 34, the 5400 K row. Temperatures below 2000 take
// the first row and those past the end the last. A null output is skipped.
void getBlackBodyColorR(float T, float* R, float* G, float* B) {
    float f = (T - 2000.0f) / 100.0f;
    int index = 0;
    // The range is tested in float before the conversion, so int(f) cannot overflow; a NaN fails
    // both tests and keeps index 0.
    if (f >= float(kBlackBodyRows - 1)) {
        index = kBlackBodyRows - 1;
    } else if (f > 0.0f) {
        index = int(f);
    }
    // One row is worked out when asked (a white balance needs one per picture), not the whole
    // table: the table took longer than the pixel pass it served.
    const Row row = calibrated(2000.0 + 100.0 * index);
    if (R) *R = row[0];
    if (G) *G = row[1];
    if (B) *B = row[2];
}

namespace {

void colorTemperature(float* dst, const float* src, int width, int height, float temperature, float tint,
                      bool keepAlpha) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    float r, g, b;
    getBlackBodyColorR(temperature, &r, &g, &b);
    // The divisors are the green and blue of the 5400 K anchor and must change with it; its red is
    // 1 and needs none. At 6500 K with tint 1 the gains are 1, 1.118 and 1.368.
    const float mR = r, mG = tint * g / 0.8437f, mB = b / 0.7032f;
    const std::size_t w = std::size_t(width);
    const float gains[3] = {mR, mG, mB};
    qv::parallel_rows(std::size_t(height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y)
            qv::kern::temperatureRow(gains, keepAlpha, src + y * w * 4, dst + y * w * 4, w);
    });
}

}  // namespace

void VLFX_ColorTemperatureF(float* dst, const float* src, int width, int height, float temperature, float tint) {
    colorTemperature(dst, src, width, height, temperature, tint, false);
}

void VLFX_ColorTemperatureKeepAlphaF(float* dst, const float* src, int width, int height, float temperature,
                                     float tint) {
    colorTemperature(dst, src, width, height, temperature, tint, true);
}

// T must not be zero. At 6500 K the middle branch gives x = 0.3128 and the quadratic y = 0.3292.
// Only the largest channel is normalised; a negative one would stay negative.
void Temperature_to_RGB(double rgb[3], double T) {
    double x;
    if (T <= 4000.0) {
        x = 0.145986 + 1174.44 / T - 985980.0 / (T * T) + 2.7475e8 / (T * T * T);
    } else if (T <= 7000.0) {
        x = 0.244063 + 99.11 / T + 2967800.0 / (T * T) - 4.607e9 / (T * T * T);
    } else {
        x = 0.23704 + 247.48 / T + 1901800.0 / (T * T) - 2.0064e9 / (T * T * T);
    }
    double y = -3.0 * x * x + 2.87 * x - 0.275;
    double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    double m = 0.0;
    for (int r = 0; r < 3; ++r) {
        rgb[r] = kXYZToSRGB[r][0] * X + kXYZToSRGB[r][1] * Y + kXYZToSRGB[r][2] * Z;
        m = std::max(m, rgb[r]);
    }
    // m starts at 0, so with no positive channel the values stay unscaled rather than being
    // divided by zero.
    if (m > 0.0)
        for (int r = 0; r < 3; ++r) rgb[r] /= m;
}

void Temperature_to_RGB_prophoto(double rgb[3], double T) {
    double x = 0.231136 + 364.774 / T + 1451550.0 / (T * T) - 1.98883e9 / (T * T * T);
    double y = -2.35563 * x * x + 2.39688 * x - 0.196035;
    double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    double m = 0.0;
    for (int r = 0; r < 3; ++r) {
        rgb[r] = double(kXYZToProPhoto[r][0]) * X + double(kXYZToProPhoto[r][1]) * Y + double(kXYZToProPhoto[r][2]) * Z;
        m = std::max(m, rgb[r]);
    }
    if (m > 0.0)
        for (int r = 0; r < 3; ++r) rgb[r] /= m;
}

// Bisects for the temperature whose blue to red ratio matches the input's, relying on that ratio
// rising with T. Input without positive red, or with a channel that is not finite, gives 6500 K
// and tint 1; ratios beyond the range settle at 2000 or 15000 K.
void RGB_to_Temperature(const double rgb[3], double* temperature, double* tint) {
    double t = 6500.0, g = 1.0;
    if (rgb && rgb[0] > 0.0 && std::isfinite(rgb[0]) && std::isfinite(rgb[1]) && std::isfinite(rgb[2])) {
        const double inBR = rgb[2] / rgb[0], inGR = rgb[1] / rgb[0];
        double lo = 2000.0, hi = 15000.0;
        t = 8500.0;
        double model[3] = {1, 1, 1};
        do {
            Temperature_to_RGB(model, t);
            if (model[2] / model[0] > inBR) {
                hi = t;
            } else {
                lo = t;
            }
            // The 13000 K span is halved 17 times to get below 0.1 K. The model colour kept for
            // the tint is then about 0.05 K from the returned t.
            t = (lo + hi) / 2.0;
        } while (hi - lo > 0.1);
        // Tint is the model's green over the input's, both relative to red, so greener input gives
        // a smaller tint. cameraWhiteRatios divides green by tint, which is the same convention.
        g = inGR > 0.0 ? (model[1] / model[0]) / inGR : 2.5;
        g = std::clamp(g, 0.2, 2.5);
    }
    if (temperature) *temperature = t;
    if (tint) *tint = g;
}

void VLFX_WarmthToRGBTransformCoeff(double coefficients[3], float warmth) {
    // Warmth -1, 0 and 1 map to 2000, 5000 and 50000 K. The powers make the scale uneven: -0.5
    // gives about 3021 K and 0.5 about 6989 K. Negating warmth first keeps the base of pow
    // positive.
    double T = warmth < 0.0f ? 5000.0 - 3000.0 * std::pow(double(-warmth), 0.6)
                             : 5000.0 + 45000.0 * std::pow(double(warmth), 4.5);
    double c[3], c0[3];
    Temperature_to_RGB_prophoto(c, T);
    Temperature_to_RGB_prophoto(c0, 5000.0);
    double k[3];
    for (int i = 0; i < 3; ++i) k[i] = c[i] != 0.0 ? c0[i] / c[i] : 1.0;
    // Dividing by green's ratio holds green at 1, so only red and blue move; warmth 0 gives three
    // ones.
    coefficients[0] = k[0] / k[1];
    coefficients[1] = 1.0;
    coefficients[2] = k[2] / k[1];
}

// Works out how strongly each camera channel responds to the light's colour and takes the
// reciprocals, which even the channels out. They are then divided by the smallest, so the results
// are at least 1 and the smallest is exactly 1.
void cameraWhiteRatios(double n[3], float temperature, float tint, const QVCamData& cam) {
    double t[3];
    Temperature_to_RGB(t, temperature);
    // A tint of 0 means no tint here, which also avoids the division by zero.
    if (tint != 0.0f) t[1] /= tint;
    double m[3];
    for (int c = 0; c < 3; ++c) {
        // A missing pre-multiplier or a camera row that sees no light counts as neutral.
        double pre = cam.pre_mul[c] > 0.0f ? 1.0 / cam.pre_mul[c] : 1.0;
        double sum = 0.0;
        for (int s = 0; s < 3; ++s) sum += cam.cam_rgb[c][s] * pre * t[s];
        m[c] = (sum > 0.0 && std::isfinite(sum)) ? 1.0 / sum : 1.0;
    }
    const double mn = std::min({m[0], m[1], m[2]});
    for (int c = 0; c < 3; ++c) n[c] = m[c] / mn;
}

void GetWBFromTemp(std::int64_t multipliers[3], std::int64_t* scale, float temperature, float tint, QVCamData cam) {
    double n[3];
    cameraWhiteRatios(n, temperature, tint, cam);
    // Brings the largest ratio to 65535. Ratios 2, 1, 1.5 give l = 32767.5, so with rgbMax 65535
    // the multipliers are 65535, 32767 and 49151 and the scale is 32767. A smaller rgbMax raises
    // the multipliers in proportion but leaves the scale alone.
    double l = 65535.0 / std::max({n[0], n[1], n[2]});
    double rgbMax = cam.rgbMax > 0 ? cam.rgbMax : 65535;
    for (int c = 0; c < 3; ++c) multipliers[c] = std::int64_t(n[c] * l * 65535.0 / rgbMax);
    if (scale) *scale = std::int64_t(std::floor(l));
}

// Fills the curve in two stages: u holds the input, bent by an exponential shoulder when
// whiteLevel exceeds 65536, and the second loop applies a straight toe followed by a power
// segment.
void BuildEVGammaCurve(std::int64_t whiteLevel, std::uint16_t curve[65536], float linearEnd, float shape) {
    if (!curve) return;
    // Each thread keeps its buffer between calls; assign refills it, so nothing carries over.
    static thread_local std::vector<double> u;
    u.assign(65536, 0.0);
    if (whiteLevel <= 65536) {
        for (int i = 0; i < 65536; ++i) u[i] = i;
    } else {
        const double d = float(double(whiteLevel) / 65536.0);
        // d is above 1 here, so the starting e is positive; at e = 0 the quotient in h would be 0
        // / 0.
        double e = d < 2.0 ? (d - 1.0) / 2.0 : d;
        // h(e) is the shoulder's slope at black, so solving h(e) = d lifts shadows by d while the
        // top still ends near 65535. For whiteLevel 131072, d = 2 and e is about 1.594, which puts
        // the middle input at about 0.69 of full scale.
        auto h = [](double e) { return e / (1.0 - std::exp(-e)); };
        // At least 100 rounds, then until close; bounded so a slow fixed point cannot hang.
        for (int round = 0; round < 100000; ++round) {
            // For positive e the slope of h lies between 0.5 and 1, so each round at least halves
            // the error.
            e = e + d - h(e);
            if (round >= 99 && std::fabs(double(std::int64_t(h(e) - d))) < 1.0) break;
        }
        const double denom = 1.0 - std::exp(-e);
        for (int i = 0; i < 65536; ++i)
            u[i] = double(std::int64_t((1.0 - std::exp(-e * i / 65536.0)) / denom * 65535.0));
    }
    const double b = linearEnd, s = shape;
    double p = 1.0, f = 1.0, o = 0.0, slope = 1.0;
    const bool gamma = b < 1.0;
    if (gamma) {
        // These constants make the power segment reach 1 at input 1 with slope s there, and meet
        // the line at b in both value and slope. With b = 0.1 and s = 0.5, p is about 0.474, f
        // 1.056, o -0.056 and the toe's slope 2.42. The product s * b must not be 1.
        p = (1.0 - b) * s / (1.0 - s * b);
        double a = (p - 1.0) * b;
        f = 1.0 / (1.0 + a);
        o = a * f;
        // With b = 0 no input falls on the line, so the slope of 1 only avoids dividing by zero.
        slope = b > 0.0 ? std::pow(b * f + o, p) / b : 1.0;
    }
    for (int i = 0; i < 65536; ++i) {
        double v = u[i];
        double out;
        if (!gamma || b * 65536.0 > v) {
            out = v * slope;
        } else {
            out = std::pow(v * f / 65536.0 + o, p) * 65536.0;
        }
        // The range is checked before the narrowing, which truncates; negative values and NaN
        // become 0.
        curve[i] = out >= 65535.0 ? 65535 : std::uint16_t(out > 0.0 ? out : 0.0);
    }
}
