// Per-pixel rules of the display overlays on tiny images, down to one pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "effects/QVShowMaskEffect.h"

namespace {

// Four floats in the image's own order, A first, with no padding, so a pixel is 16 bytes and can
// be copied straight between this struct and the interleaved image data with memcpy.
struct Px {
    float a, r, g, b;
};

// Builds a w x h image by repeating the pixel list in row order, so a one-element list gives a
// flat picture and a two-element list on an even width gives alternating columns. The list must
// not be empty, since its size is the divisor of the index.
QVImage::Ref imageOf(std::size_t w, std::size_t h, const std::vector<Px>& pixels) {
    auto* buf = static_cast<float*>(std::malloc(w * h * 16));
    for (std::size_t i = 0; i < w * h; ++i) std::memcpy(buf + i * 4, &pixels[i % pixels.size()], 16);
    return QVImage::withBuffer(buf, w, h);
}

// The index counts pixels in row order, so pixel (x, y) is y * width + x.
Px at(const QVImage::Ref& img, std::size_t i) {
    Px p;
    std::memcpy(&p, img->data() + i * 4, 16);
    return p;
}

void expectPx(const Px& got, const Px& want, const char* what) {
    EXPECT_FLOAT_EQ(got.a, want.a) << what;
    EXPECT_FLOAT_EQ(got.r, want.r) << what;
    EXPECT_FLOAT_EQ(got.g, want.g) << what;
    EXPECT_FLOAT_EQ(got.b, want.b) << what;
}

// A clipped pixel is replaced whole, with A set to 1, while one that is not clipped keeps its A
// too. What counts is a weighted sum of the three colours and not each channel: (0, 0, 0.02) sums
// to about 0.0067, below the 0.01 limit, and turns blue although its last channel is above that
// limit.
TEST(DisplayOverlays, ClippingIndicatorsByTable) {
    struct Case {
        const char* what;
        Px in;
        bool highlights, shadows;
        Px out;
    };
    const Px red{1, 1, 0, 0}, blue{1, 0, 0, 1};
    const Case cases[] = {
        {"bright, highlights", {0.5f, 1, 1, 1}, true, false, red},
        {"bright, both: red never blue", {0.5f, 1, 1, 1}, true, true, red},
        {"bright, shadows only", {0.5f, 1, 1, 1}, false, true, {0.5f, 1, 1, 1}},
        {"dark, shadows", {0.5f, 0, 0, 0.02f}, false, true, blue},
        {"dark, both flags off", {0.5f, 0, 0, 0}, false, false, {0.5f, 0, 0, 0}},
        {"mid grey", {0.5f, 0.5f, 0.5f, 0.5f}, true, true, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"alpha does not count", {9, 0, 0, 0.02f}, true, false, {9, 0, 0, 0.02f}},
    };
    for (const auto& c : cases) {
        auto img = imageOf(1, 1, {c.in});
        QVShowMaskEffect::showClippedValues(img, c.highlights, c.shadows);
        expectPx(at(img, 0), c.out, c.what);
    }
}

TEST(DisplayOverlays, ClippingLimitsAreStrict) {
    // Find a grey whose weighted sum is exactly 0.99 (and one exactly 0.01): it stays unchanged.
    for (float limit : {0.99f, 0.01f}) {
        float v = limit;
        // The weights add up to 1, but float rounding can leave the sum of a grey slightly off the
        // grey itself. So v moves one representable float at a time, up when the sum is too small
        // and down when it is too large, until the sum hits the limit exactly.
        for (int i = 0; i < 200; ++i) {
            const float s = 0.3333f * v + 0.3334f * v + 0.3333f * v;
            if (s == limit) break;
            v = std::nextafter(v, s < limit ? 2.0f : -1.0f);
        }
        // The search stops after 200 steps even without a hit; the test must not go on then, as a
        // sum beside the limit would say nothing about strictness.
        ASSERT_EQ(0.3333f * v + 0.3334f * v + 0.3333f * v, limit);
        auto img = imageOf(1, 1, {{0.5f, v, v, v}});
        QVShowMaskEffect::showClippedValues(img, true, true);
        expectPx(at(img, 0), {0.5f, v, v, v}, "on the limit");
    }
}

TEST(DisplayOverlays, ThresholdBlackAndWhiteViews) {
    auto img = imageOf(2, 1, {{0.995f, 0.5f, 0.999f, 0.001f}, {0.005f, 0.01f, 0.99f, -3}});
    // This overload judges each of the four floats by itself, A included: 0.995 and 0.999 become
    // 1, while 0.99 itself becomes 0.
    QVShowMaskEffect::showClippedValues(img, 0.99f);
    expectPx(at(img, 0), {1, 0, 1, 0}, "0.99 threshold turns A too");
    expectPx(at(img, 1), {0, 0, 0, 0}, "0.99 threshold, strict");

    img = imageOf(2, 1, {{0.3f, 0.005f, 0.01f, 0.5f}, {0.7f, -1, 2, 0.0099f}});
    // A is kept here and each colour channel goes to 0 below 0.01 and to 1 from 0.01 on, so 0.0099
    // gives 0 and 0.01 gives 1.
    QVShowMaskEffect::showBlackOverlayPixels(img);
    expectPx(at(img, 0), {0.3f, 0, 1, 1}, "black point");
    expectPx(at(img, 1), {0.7f, 0, 1, 0}, "black point, out of range");

    img = imageOf(2, 1, {{0.3f, 0.995f, 0.99f, 0.5f}, {0.7f, 5, -1, 1}});
    // The opposite edge rule to the black view: a channel must exceed 0.99 to become 1, so exactly
    // 0.99 gives 0.
    QVShowMaskEffect::showWhiteOverlayPixels(img);
    expectPx(at(img, 0), {0.3f, 1, 0, 0}, "white point");
    expectPx(at(img, 1), {0.7f, 1, 0, 1}, "white point, out of range");
}

TEST(DisplayOverlays, IntensityZonesHatchVisibleZones) {
    // 250 x 2: hatch spacing 2. One colour: every pixel with luma in range lies in zone 0, which
    // (even) hatches where x - y is a multiple of 2.
    const QVColor green{0, 1, 0, 0.5f};
    auto img = imageOf(250, 2, {{0.8f, 0.4f, 0.4f, 0.4f}});
    QVShowMaskEffect::showIntensityLevels(img, {0}, {green});
    for (std::size_t y = 0; y < 2; ++y)
        for (std::size_t x = 0; x < 4; ++x) {
            // The sum stands in for the difference x - y of the even zone's hatch: both have the
            // same parity, and with a spacing of 2 only parity matters.
            const Px p = at(img, y * 250 + x);
            if ((x + y) % 2 == 0)
                expectPx(p, {0, 0, 1, 0}, "hatched");
            else
                expectPx(p, {0.8f, 0.4f, 0.4f, 0.4f}, "between hatches");
        }

    // Three colours: luma 1 is zone 2 (even), luma 0.5 zone 1 (odd, x + y), only zone 1 shown.
    img = imageOf(250, 2, {{1, 1, 1, 1}, {1, 0.5f, 0.5f, 0.5f}});
    // Of the listed levels only 1 names one of the three colours; 7 and -1 match no zone and must
    // change nothing.
    QVShowMaskEffect::showIntensityLevels(img, {1, 7, -1}, {QVColor{1, 0, 0}, QVColor{0, 0, 1}, QVColor{0, 1, 0}});
    expectPx(at(img, 0), {1, 1, 1, 1}, "zone 2 hidden");
    expectPx(at(img, 1), {1, 0.5f, 0.5f, 0.5f}, "zone 1, x + y odd");
    // Index 251 is x = 1, y = 1 in a 250-wide image, and being odd it holds the grey of the
    // two-pixel pattern. The hatch writes the zone's colour with A at 0.
    expectPx(at(img, 251), {0, 0, 0, 1}, "zone 1, x + y even");
}

TEST(DisplayOverlays, IntensityZonesLeaveSmallImagesAndStrayPixelsAlone) {
    const std::vector<QVColor> colors{QVColor{1, 0, 0}, QVColor{0, 1, 0}};
    const Px nan{1, std::numeric_limits<float>::quiet_NaN(), 0, 0};
    struct Case {
        const char* what;
        std::size_t w, h;
        Px in;
        std::vector<std::int64_t> levels;
    };
    const Case cases[] = {
        {"one pixel", 1, 1, {1, 0, 0, 0}, {0, 1}},
        {"124 pixels wide: spacing 0", 124, 1, {1, 0, 0, 0}, {0, 1}},
        {"empty level list", 250, 1, {1, 0, 0, 0}, {}},
        {"brighter than the top zone", 250, 1, {1, 3, 3, 3}, {0, 1}},
        {"not a number", 250, 1, nan, {0, 1}},
    };
    // Pixel 0 has x - y and x + y both zero, so it would lie on a hatch of either direction. If it
    // is unchanged, the case itself was skipped and the pixel did not merely fall between two
    // lines.
    for (const auto& c : cases) {
        auto img = imageOf(c.w, c.h, {c.in});
        QVShowMaskEffect::showIntensityLevels(img, c.levels, colors);
        const Px p = at(img, 0);
        // Compared as bytes because a NaN never equals itself, so a float comparison would fail
        // even on an untouched pixel.
        EXPECT_EQ(std::memcmp(&p, &c.in, 16), 0) << c.what;
    }
    QVShowMaskEffect::showIntensityLevels(nullptr, {0}, colors);  // nothing to do, no crash
}

TEST(DisplayOverlays, TintTable) {
    EXPECT_EQ(QVShowMaskEffect::tintStrength(0), 0.0f);
    // 0.796875 is 204/256, which a float holds exactly, so plain equality is enough.
    EXPECT_EQ(QVShowMaskEffect::tintStrength(255), 0.796875f);
}

TEST(DisplayOverlays, MaskTintFollowsTheMask) {
    // A 4 x 3 image showing the whole 4 x 3 original; the mask's left column is on.
    std::vector<std::uint8_t> bytes(12, 0);
    for (int y = 0; y < 3; ++y) bytes[y * 4] = 255;
    const QVMaskPlaneView mask{bytes.data(), 4, 3};
    const QVCropGeometry crop{{0, 0, 4, 3}, 0, {4, 3}};
    const Px grey{1, 0.5f, 0.5f, 0.5f};
    auto img = imageOf(4, 3, {grey});
    QVShowMaskEffect::showMask(mask, img, {4, 3}, {0, 0, 4, 3}, crop);
    for (int y = 0; y < 3; ++y) {
        const Px left = at(img, y * 4);
        // At full strength a pixel goes 0.796875 of the way to red with A at 0: red reaches 0.5 +
        // 0.5 * 0.797 = 0.898, green falls to 0.102 and A to 0.203. The bounds sit just beyond
        // these values.
        EXPECT_GT(left.r, 0.89f) << y;
        EXPECT_LT(left.g, 0.11f) << y;
        EXPECT_LT(left.a, 0.22f) << y;
        expectPx(at(img, y * 4 + 3), grey, "outside the mask");
    }

    // All zero: unchanged. All 255: about 79.7 % of the way to red.
    std::vector<std::uint8_t> zeros(12, 0), full(12, 255);
    img = imageOf(4, 3, {grey});
    QVShowMaskEffect::showMask({zeros.data(), 4, 3}, img, {4, 3}, {0, 0, 4, 3}, crop);
    for (int i = 0; i < 12; ++i) expectPx(at(img, i), grey, "zero mask");
    img = imageOf(4, 3, {grey});
    QVShowMaskEffect::showMask({full.data(), 4, 3}, img, {4, 3}, {0, 0, 4, 3}, crop);
    for (int i = 0; i < 12; ++i) {
        const Px p = at(img, i);
        // The share of the way from 0.5 down to 0 that green has gone. Red has the same distance
        // to go, from 0.5 up to 1, so it must have risen by 0.5 times the same share.
        const float moved = (0.5f - p.g) / 0.5f;
        EXPECT_GT(moved, 0.78f) << i;
        EXPECT_LE(moved, 0.796875f + 1e-6f) << i;
        EXPECT_FLOAT_EQ(p.r - 0.5f, 0.5f * moved) << i;
    }
}

TEST(DisplayOverlays, MaskTintIsSafeOnOnePixelImagesAndMasks) {
    struct Case {
        const char* what;
        std::size_t w, h, wm, hm;
        double angle;
    };
    const Case cases[] = {
        {"one-pixel image", 1, 1, 4, 3, 0},
        {"one-pixel image and mask", 1, 1, 1, 1, 0},
        {"one-pixel mask", 3, 2, 1, 1, 0.3},
        {"single row and column", 1, 5, 2, 7, -0.5},
        {"angle not a number", 2, 2, 3, 3, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes(c.wm * c.hm, 255);
        auto img = imageOf(c.w, c.h, {{1, 0.5f, 0.5f, 0.5f}});
        const double W = double(c.wm), H = double(c.hm);
        // The original is given the mask's own size and is shown whole, so only the image size and
        // the crop angle vary between cases.
        QVShowMaskEffect::showMask({bytes.data(), c.wm, c.hm}, img, {W, H}, {0, 0, W, H}, {{0, 0, W, H}, c.angle, {W, H}});
        for (std::size_t i = 0; i < c.w * c.h; ++i) {
            const Px p = at(img, i);
            // Each pixel may be left grey or tinted by some amount, but has to stay finite and
            // between grey and red; how much tint a degenerate case gets is not pinned.
            EXPECT_TRUE(std::isfinite(p.r) && p.r >= 0.5f && p.r <= 1.0f) << c.what;
            EXPECT_TRUE(std::isfinite(p.g) && p.g >= 0.0f && p.g <= 0.5f) << c.what;
        }
    }
    // No mask bytes: nothing happens.
    auto img = imageOf(1, 1, {{1, 0.5f, 0.5f, 0.5f}});
    QVShowMaskEffect::showMask({nullptr, 0, 0}, img, {1, 1}, {0, 0, 1, 1}, {{0, 0, 1, 1}, 0, {1, 1}});
    expectPx(at(img, 0), {1, 0.5f, 0.5f, 0.5f}, "no mask");
}

}  // namespace

#include "foundation/Parallel.h"

namespace {

TEST(DisplayOverlays, SameBytesWithOneThreadAndMany) {
    const std::size_t w = 300, h = 97;
    std::vector<Px> pixels;
    // 1013 is no multiple of the 300-pixel width, so the repeating pattern starts each row at
    // another place and neighbouring rows differ.
    for (std::size_t i = 0; i < 1013; ++i) {
        const float t = float(i) / 1013.0f;
        pixels.push_back({t, t * 1.1f, 1.0f - t, t * t});
    }
    std::vector<std::uint8_t> bytes(400 * 300);
    // The cast keeps the low eight bits, so the mask runs through all byte values, shifted by the
    // row number i / 400.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 400);
    // The overlays draw into the image they are given, so each run starts from a fresh one. They
    // are applied in a fixed order, each working on the output of the one before, so a difference
    // in an early step can carry through to the final bytes.
    auto run = [&] {
        auto img = imageOf(w, h, pixels);
        QVShowMaskEffect::showIntensityLevels(img, {0, 1, 2, 3}, {QVColor{1, 0, 0}, QVColor{0, 1, 0},
                                                                   QVColor{0, 0, 1}, QVColor{1, 1, 0}});
        QVShowMaskEffect::showMask({bytes.data(), 400, 300}, img, {400, 300}, {30, 20, 300, 97},
                                   {{40, 50, 320, 200}, 0.2, {400, 300}});
        QVShowMaskEffect::showClippedValues(img, true, true);
        return std::vector<float>(img->data(), img->data() + w * h * 4);
    };
    std::vector<float> one;
    {
        // The limit lasts only to the end of this block; the second run must come after it to use
        // the normal number of threads.
        qv::ScopedThreadLimit limit(1);
        one = run();
    }
    const std::vector<float> many = run();
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0);
}

}  // namespace
