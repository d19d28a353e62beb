// Linear gradient of an 8-bit plane, and the vignette.

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "kernels/PixelMath.h"
#include "kernels/VL_Effects.h"

using namespace qv::kern;

// Gives each pixel a ramp value from its signed distance to a line through (px, py), scales it by
// strength and screens it over the source byte. Each pixel depends on its own source byte alone,
// which is why src may equal dst.
void generateGradient(const unsigned char* src, unsigned char* dst, int width, int height,
                      double positionX, double positionY, double length, double angle,
                      double strength) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const double px = std::floor(positionX * (width - 1));
    const double py = std::floor(positionY * (height - 1));
    // Half the width of the ramp in pixels. With height 100 and length 0.2, L is 20: t is 0 at a
    // distance of -20, 0.5 on the line, 0.75 at 10 and 1 at 20.
    const double L = height * length;
    const double theta = 2.0 * M_PI - angle;
    const float c = static_cast<float>(std::cos(theta));
    const float s = static_cast<float>(std::sin(theta));
    // A length of 0 would divide by zero; its limit is a hard edge on the same line.
    const bool hardEdge = L == 0.0;
    forRows(height, [&](int y) {
        // Height is counted upwards from the bottom, so positionY = 0 puts the line's anchor at
        // the lower edge.
        const double v = static_cast<double>(height - y) - py;
        const std::size_t row = static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const double num = static_cast<double>(c) * v - static_cast<double>(s) * (x - px);
            double t;
            if (hardEdge)
                t = num > 0.0 ? 1.0 : (num < 0.0 ? 0.0 : 0.5);
            else
                t = (num + L) / (2.0 * L);
            // Both clamps come before the scaling, so beyond the ramp the value stays at that of
            // its ends.
            if (!(t > 0.0)) t = 0.0;  // also NaN
            if (t > 1.0) t = 1.0;
            double gd = std::nearbyint(t * strength * 255.0);
            // The range is forced while the value is still a double, because converting NaN or a
            // huge number to long is undefined.
            if (!(gd > 0.0)) gd = 0.0;
            if (gd > 255.0) gd = 255.0;
            const long g = static_cast<long>(gd);
            const long b = src[row + x];
            // Screen blend: g = 0 leaves b as it is, and g = 128 over b = 100 gives 228 - 50 =
            // 178. Dividing by 256 lets 255 over 255 reach 510 - 254 = 256, so the clamp below is
            // needed to keep it from wrapping to 0.
            const long o = g + b - (g * b) / 256;
            dst[row + x] = static_cast<unsigned char>(std::clamp<long>(o, 0, 255));
        }
    }, 16);
}

namespace {

// Fallback when no vignette can be built: colours pass through and alpha is 1, as in the normal
// result.
void copyWithOpaqueAlpha(float* dst, const float* src, int width, int height) {
    forRows(height, [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            dst[row + x * 4] = 1.0f;
            for (int c = 1; c < 4; ++c) dst[row + x * 4 + c] = src[row + x * 4 + c];
        }
    });
}

}  // namespace

// Traces a quarter of the outline as a cubic curve, turns it into a border width per row of an
// enlarged 8-bit mask, mirrors that to the other quarters, blurs the mask and blends the picture
// towards black or white by it.
void VLFX_VignetteF(float* dst, const float* src, int width, int height, float amount, float size,
                    float roundness, float feather) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const double cx = width / 2, cy = height / 2;
    // Scale of the outline about the centre: size 0.5 gives k = 1, the unscaled shape, and larger
    // sizes push it outwards.
    const double k = static_cast<double>(size) + 0.5;
    const double r = roundness;
    double sx, sy, ex, ey;
    // (sx, sy) is the curve's left end and (ex, ey) its top end. Roundness 0 gives an oval
    // touching the frame; -1 gives nearly the full rectangle, its corners cut by a tenth of the
    // shorter side. At +1 both half axes are the mean: cx = 200, cy = 100 gives sx = 50, ey = -50,
    // so 150 each way.
    if (r <= 0.0) {
        const double m = static_cast<float>(std::min(width, height)) / 10.0f;
        const double t = -r;
        sx = 0.0;
        sy = (1.0 + r) * cy + t * m;
        ex = t * m + (1.0 + r) * cx;
        ey = 0.0;
    } else {
        const double a = (cx + cy) / 2.0;
        sx = r * (cx - a);
        sy = cy;
        ex = cx;
        ey = r * (cy - a);
    }
    auto SX = [&](double X) { return cx + k * (X - cx); };
    auto SY = [&](double Y) { return cy + k * (Y - cy); };
    const double P0x = SX(sx), P0y = SY(sy);
    // P1 lies on the vertical through P0 and P2 on the horizontal through P3, so the curve meets
    // its mirror images without a kink.
    const double P1x = SX(sx), P1y = SY((ey + sy) / 2.5);
    const double P2x = SX((sx + ex) / 2.5), P2y = SY(ey);
    const double P3x = SX(ex), P3y = SY(ey);

    const double span = P0y - P3y;
    // A size or roundness far outside its range would ask for a curve and canvas of any size.
    const double limit = 4.0 * (static_cast<double>(width) + height);
    if (!std::isfinite(span) || std::fabs(span) > limit || !std::isfinite(P0x) ||
        !std::isfinite(P3x) || std::fabs(P0x) > limit || std::fabs(P3x) > limit || !std::isfinite(feather)) {
        QV_LOG_ERROR("VLFX_VignetteF: shape out of range (size %g, roundness %g)", size, roundness);
        copyWithOpaqueAlpha(dst, src, width, height);
        return;
    }
    // About one sample per row of the curve's height. If n is 0 or less the vectors are empty and
    // the division by n is not reached.
    const int n = static_cast<int>(span);
    std::vector<double> bx(n > 0 ? n : 0), by(n > 0 ? n : 0);
    qv::dispatch_apply(bx.size(), [&](std::size_t i) {
        const double t = static_cast<double>(i) / n, u = 1.0 - t;
        bx[i] = u * u * u * P0x + 3 * u * u * t * P1x + 3 * u * t * t * P2x + t * t * t * P3x;
        by[i] = u * u * u * P0y + 3 * u * u * t * P1y + 3 * u * t * t * P2y + t * t * t * P3y;
    });
    // How far the curve runs past the left or top edge. The canvas grows by this much on every
    // side so that those points still have a row and column.
    long long margin = 0;
    for (std::size_t i = 0; i < bx.size(); ++i)
        margin = std::max({margin, static_cast<long long>(-bx[i]), static_cast<long long>(-by[i])});
    // Feather radius: width 1000 and feather 0.5 give 100 * 0.5 = 50. A negative feather counts as
    // 0.
    const long long R = static_cast<long long>(static_cast<float>(width / 10) * std::max(feather, 0.0f));
    const long long v = margin + std::min<long long>(R, static_cast<long long>(width) + height);
    const long long W = width + 2 * v, H = height + 2 * v;
    std::vector<int> table;
    std::vector<unsigned char> mask;
    try {
        // -1 marks rows that the curve has not reached yet.
        table.assign(static_cast<std::size_t>(H), -1);
        mask.assign(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0);
    } catch (const std::bad_alloc&) {
        QV_LOG_ERROR("VLFX_VignetteF: out of memory");
        copyWithOpaqueAlpha(dst, src, width, height);
        return;
    }
    for (std::size_t i = 0; i < bx.size(); ++i) {
        const long long yy = static_cast<long long>(v + by[i]);
        if (yy < 0 || yy >= H) continue;
        const int xx = static_cast<int>(std::clamp<long long>(static_cast<long long>(bx[i] + v), 0, W - 1));
        table[yy] = xx;
        // The lower half mirrors the upper one, so only the upper curve is sampled.
        table[H - 1 - yy] = xx;
    }
    // D is the row of the curve's top end. From the row below it to its mirror image, gaps between
    // samples take the width of the row above; starting at 1 or later keeps row - 1 valid.
    const long long D = static_cast<long long>(P3y + v);
    if (D <= H - 1) {
        const long long from = std::clamp<long long>(D, 0, H - 1) + 1;
        const long long to = D < 1 ? H - 1 : H - 1 - D;
        for (long long row = from; row <= to && row < H; ++row)
            if (table[row] == -1 && table[row - 1] != -1) table[row] = table[row - 1];
    }
    // Rows still unset are covered completely: with W = 100, 51 bytes from each side overlap in
    // the middle.
    for (auto& t : table)
        if (t == -1) t = static_cast<int>(W / 2 + 1);
    qv::dispatch_apply(static_cast<std::size_t>(H), [&](std::size_t y) {
        unsigned char* row = mask.data() + y * static_cast<std::size_t>(W);
        const std::size_t cnt = static_cast<std::size_t>(std::min<long long>(table[y], W));
        std::memset(row, 255, cnt);
        std::memset(row + (W - cnt), 255, cnt);
    });
    const int Ri = static_cast<int>(std::min<long long>(R, static_cast<long long>(width) + height));
    // Three passes of growing radius, 12, 25 and 50 for Ri = 50, give a softer falloff than a
    // single box.
    for (int radius : {Ri / 4, Ri / 2, Ri})
        fast_blur(mask.data(), mask.data(), static_cast<int>(W), static_cast<int>(H),
                  static_cast<int>(W), static_cast<int>(W), 1, 1, radius, radius, nullptr);
    const float a = std::fabs(amount);
    // The sign of amount picks white or black and its size the strength: at -0.5 under a mask of
    // 255, 0.8 becomes 0.4.
    const float target = amount > 0.0f ? 1.0f : 0.0f;
    forRows(height, [&](int y) {
        // Skips the margin v on both axes, so mask byte (x + v, y + v) belongs to picture pixel
        // (x, y).
        const unsigned char* mrow = mask.data() + static_cast<std::size_t>(y + v) * W + v;
        const std::size_t row = static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const float o = static_cast<float>(mrow[x]) / 255.0f * a;
            const float* s = src + row + x * 4;
            float* d = dst + row + x * 4;
            d[0] = 1.0f;
            for (int c = 1; c < 4; ++c) d[c] = s[c] + (target - s[c]) * o;
        }
    });
}
