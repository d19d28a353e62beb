/*
 * Rewrites preview pixels in place to show clipping, thresholds, hatched intensity zones or a mask
 * tint. Pixels are four floats in the order A, R, G, B. Each view first rejects an unusable image,
 * then works over rows in parallel; a pixel's result depends on its own old value and on read-only
 * data, so the split into row ranges does not matter. The mask view also maps each preview pixel
 * back to a place in the uncropped mask.
 */
#include "effects/QVShowMaskEffect.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/Parallel.h"

namespace {

bool usable(const QVImage::Ref& image) {
    return image && image->data() && image->imageWidth() > 0 && image->imageHeight() > 0;
}

// Calls fn(pixel) for every pixel, rows spread over the workers.
template <typename Fn>
void forEachPixel(const QVImage::Ref& image, Fn fn) {
    const std::size_t w = static_cast<std::size_t>(image->imageWidth());
    float* data = image->data();
    // Each worker gets the half-open row range y0 to y1, so no two calls of fn touch the same
    // pixel. fn is shared by the workers and must not change state of its own.
    qv::parallel_rows(static_cast<std::size_t>(image->imageHeight()), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) fn(data + i * 4);
    });
}

// Built once, on first use, and only read afterwards, so workers can share it. Byte 128 gives 128
// / 256 * 0.8 = 0.4; the top value stays below 1, so the picture shows through the strongest tint.
const std::array<float, 256>& tintTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) t[v] = static_cast<float>(v) * 0.00390625f * 0.8f;
        return t;
    }();
    return table;
}

}  // namespace

float QVShowMaskEffect::tintStrength(std::uint8_t v) { return tintTable()[v]; }

void QVShowMaskEffect::showClippedValues(const QVImage::Ref& image, bool showHighlights, bool shadows) {
    if (!usable(image) || (!showHighlights && !shadows)) return;
    forEachPixel(image, [=](float* p) {
        // The weights add up to 1, so plain white gives about 1 and passes the highlight test. A
        // NaN sum fails both comparisons and leaves the pixel as it was.
        const float s = 0.3333f * p[1] + 0.3334f * p[2] + 0.3333f * p[3];
        if (showHighlights && s > 0.99f) {
            p[0] = 1, p[1] = 1, p[2] = 0, p[3] = 0;
        } else if (shadows && s < 0.01f) {
            p[0] = 1, p[1] = 0, p[2] = 0, p[3] = 1;
        }
    });
}

void QVShowMaskEffect::showClippedValues(const QVImage::Ref& image, float clipLimit) {
    if (!usable(image)) return;
    forEachPixel(image, [=](float* p) {
        // Starts at 0, so A is thresholded along with the colours, unlike in the two overlays
        // below. NaN becomes 0.
        for (int c = 0; c < 4; ++c) p[c] = p[c] > clipLimit ? 1.0f : 0.0f;
    });
}

void QVShowMaskEffect::showBlackOverlayPixels(const QVImage::Ref& image) {
    if (!usable(image)) return;
    forEachPixel(image, [](float* p) {
        // Each channel is tested alone, so a pixel can end up coloured: (0.005, 0.5, 0.5) becomes
        // (0, 1, 1). NaN fails the comparison and becomes 1.
        for (int c = 1; c < 4; ++c) p[c] = p[c] < 0.01f ? 0.0f : 1.0f;
    });
}

void QVShowMaskEffect::showWhiteOverlayPixels(const QVImage::Ref& image) {
    if (!usable(image)) return;
    forEachPixel(image, [](float* p) {
        for (int c = 1; c < 4; ++c) p[c] = p[c] > 0.99f ? 1.0f : 0.0f;
    });
}

void QVShowMaskEffect::showIntensityLevels(const QVImage::Ref& image, const std::vector<std::int64_t>& levels,
                                           const std::vector<QVColor>& colors) {
    if (!usable(image) || colors.empty() || levels.empty()) return;
    const std::uint64_t w = image->imageWidth();
    const std::uint64_t h = image->imageHeight();
    // Distance between hatch lines: a longer side of 2000 gives 16. Below 125 pixels it truncates
    // to 0, and the return also keeps the modulo further down from dividing by zero.
    const auto spacing = static_cast<std::uint64_t>(static_cast<double>(std::max(w, h)) * 0.008);
    if (spacing == 0) return;  // both hatch patterns are empty
    const std::size_t n = colors.size();
    // One flag per colour, so the pixel loop needs no search through the levels. Levels outside 0
    // to n - 1 are ignored and repeated ones do no harm.
    std::vector<char> visible(n, 0);
    for (std::int64_t level : levels)
        if (level >= 0 && static_cast<std::uint64_t>(level) < n) visible[static_cast<std::size_t>(level)] = 1;
    const float top = static_cast<float>(n - 1);
    float* data = image->data();
    qv::parallel_rows(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                float* p = data + (y * w + x) * 4;
                const float luma = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
                // With five colours top is 4: luma 0.6 gives 2.4 and so zone 2.
                const float z = std::nearbyint(top * luma);
                // Written as a negated comparison so that NaN is skipped too; converting it to an
                // index would be undefined. Negative luma passes and is put in zone 0 below.
                if (!(z <= top)) continue;  // above the top zone, or not a number
                const std::size_t zone = z < 0 ? 0 : static_cast<std::size_t>(z);
                if (!visible[zone]) continue;
                // Odd zones hatch along x + y, even ones along x - y (unsigned, wrapping).
                const std::uint64_t d = (zone % 2 == 1) ? 1 : ~std::uint64_t{0};
                // Adding y times the all-ones value subtracts y. With spacing 16, pixel (20, 4) of
                // an even zone gives 16 and is painted, while (21, 4) gives 17 and is not.
                if ((x + y * d) % spacing != 0) continue;
                const QVColor& c = colors[zone];
                p[0] = 0, p[1] = c.red, p[2] = c.green, p[3] = c.blue;
            }
        }
    });
}

// Walks the preview's pixels, places each in the uncropped image, turns that point about the crop
// centre by the crop angle, blends nearby mask bytes there and uses the result as tint strength.
void QVShowMaskEffect::showMask(const QVMaskPlaneView& mask, const QVImage::Ref& image, qv::Size, qv::Rect R,
                                const QVCropGeometry& crop) {
    if (!usable(image) || !mask.bytes || mask.width == 0 || mask.height == 0) return;
    const auto w = static_cast<std::size_t>(image->imageWidth());
    const auto h = static_cast<std::size_t>(image->imageHeight());
    const auto wm = static_cast<std::int64_t>(mask.width);
    const auto hm = static_cast<std::int64_t>(mask.height);
    const qv::Rect& C = crop.cropRect;

    auto truncate = [](double v) -> double { return std::isfinite(v) ? std::trunc(v) : 0.0; };
    const double offX = truncate(truncate(R.x) + C.x);
    // Turns a distance from the bottom into a row counted from the top. For a mask 1000 high, C.y
    // 100, R.y 50 and R.height 200, the shown area starts at row 1000 - 50 - 200 - 100 = 650.
    const double offY = truncate(static_cast<double>(hm) - truncate(R.y) - truncate(R.height) - C.y);
    const float cx = static_cast<float>(C.x + C.width / 2);
    const float cy = static_cast<float>(crop.imageSize.height - C.y - C.height / 2);
    // A one-pixel row or column samples the rectangle's first column or row instead of dividing
    // by zero.
    const float stepX = w > 1 ? static_cast<float>((truncate(R.width) - 1) / static_cast<double>(w - 1)) : 0.0f;
    // Maps the first row to the first and the last to the last: 100 preview rows over a height of
    // 200 step by 199 / 99, so rows 650 to 849 are covered.
    const float stepY = h > 1 ? static_cast<float>((truncate(R.height) - 1) / static_cast<double>(h - 1)) : 0.0f;
    const float cosT = static_cast<float>(std::cos(crop.angle));
    const float sinT = static_cast<float>(std::sin(crop.angle));
    // The cell index stops one short of the last pixel so that its neighbour at index + 1 exists.
    // A mask one pixel wide gives 0, and the min with wm - 1 later keeps the neighbour inside.
    const std::int64_t maxIx = std::max<std::int64_t>(wm - 2, 0);
    const std::int64_t maxIy = std::max<std::int64_t>(hm - 2, 0);
    const auto& table = tintTable();
    const std::uint8_t* bytes = mask.bytes;
    float* data = image->data();

    // Splits a coordinate into a pixel index and a fraction from 0 to 255: 10.5 gives 10 and 127.
    // At the last pixel of a mask 100 wide, 99 gives index 98 and fraction 255, which leans on the
    // neighbour.
    auto cell = [](float m, std::int64_t hi, std::int64_t& i, std::int64_t& f) {
        // Truncation of a coordinate that is not a number or far outside counts as the nearest edge.
        double t = std::isfinite(m) ? std::trunc(static_cast<double>(m)) : 0.0;
        t = std::clamp(t, 0.0, static_cast<double>(hi));
        i = static_cast<std::int64_t>(t);
        const double frac = std::isfinite(m) ? (static_cast<double>(m) - t) * 255.0 : 0.0;
        // Outside the mask the fraction would leave 0..255; the edge sample is used instead.
        f = static_cast<std::int64_t>(std::clamp(std::trunc(frac), 0.0, 255.0));
    };

    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t j = y0; j < y1; ++j) {
            for (std::size_t i = 0; i < w; ++i) {
                const float dx = static_cast<float>(offX) + static_cast<float>(i) * stepX - cx;
                const float dy = static_cast<float>(offY) + static_cast<float>(j) * stepY - cy;
                const float mx = dx * cosT + dy * sinT + cx;
                const float my = dy * cosT - dx * sinT + cy;
                std::int64_t ix, iy, fx, fy;
                cell(mx, maxIx, ix, fx);
                cell(my, maxIy, iy, fy);
                const std::int64_t ix1 = std::min(ix + 1, wm - 1);
                const std::int64_t iy1 = std::min(iy + 1, hm - 1);
                const std::int64_t tl = bytes[iy * wm + ix];
                const std::int64_t bl = bytes[iy1 * wm + ix];
                const std::int64_t br = bytes[iy1 * wm + ix1];
                const std::int64_t a = (fx * fy) >> 8;
                // Fixed-point blend in units of 1/256. At a whole coordinate both fractions are 0,
                // the top-left weight is 254, and a mask byte of 255 yields 253.
                const std::int64_t v =
                    (((fy - a) * bl + a * br + (fx + (((255 - fy) * (255 - fx)) >> 8) - a) * tl) >> 8) & 0xFF;
                const float m = table[static_cast<std::size_t>(v)];
                // Only a blended value of 0 has zero strength; such a pixel is skipped entirely,
                // so it is not even clamped.
                if (m == 0.0f) continue;
                float* p = data + (j * w + i) * 4;
                static constexpr float target[4] = {0.0f, 1.0f, 0.0f, 0.0f};
                // At strength 0.4 a red of 0.5 rises to 0.7 and a green of 0.5 falls to 0.3.
                for (int c = 0; c < 4; ++c) p[c] = std::clamp(p[c] + m * (target[c] - p[c]), 0.0f, 1.0f);
            }
        }
    });
}
