#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "LayersTestUtil.h"
#include "layercore/QVMask.h"
#include "layercore/QVSmartBrush.h"

namespace {

using Plane = std::vector<std::uint8_t>;

Plane committed(const QVMask& m) {
    Plane p;
    runSynchronouslyOnImageProcessingQueue([&] { p.assign(m.committedData(), m.committedData() + m.planeSize()); });
    return p;
}
Plane display(const QVMask& m) {
    Plane p;
    runSynchronouslyOnImageProcessingQueue([&] { p.assign(m.data(), m.data() + m.planeSize()); });
    return p;
}

// An image whose every pixel is `argb(x, y)`.
template <class F>
QVImage::Ref makeImage(std::size_t w, std::size_t h, F argb) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::array<float, 4> p = argb(x, y);
            std::copy(p.begin(), p.end(), buf + 4 * (y * w + x));
        }
    return QVImage::withBuffer(buf, w, h);
}

using MaskFillTest = LayersTest;

TEST_F(MaskFillTest, GradientRampRunsAcrossTheLine) {
    auto m = QVMask::withSize({50, 100});
    // Length 0.08: the ramp spans 16 rows, so every t * 255 is exact in binary (no ties).
    m->generateGradientAtRelativePoint({0.5, 0.5}, 0, 0.08, 1.0);
    EXPECT_TRUE(m->gradientMode());
    EXPECT_FALSE(m->isDrawing());
    const Plane p = display(*m);
    // Row r lies (100 - r) - 50 pixels above the point; the ramp spans -8..8 around it.
    for (int r = 0; r < 100; ++r) {
        const double t = std::clamp(((100.0 - r) - 50 + 8) / 16, 0.0, 1.0);
        for (int c : {0, 25, 49}) EXPECT_EQ(p[r * 50 + c], std::lround(t * 255)) << "row " << r;
    }
    EXPECT_EQ(committed(*m), Plane(5000, 0));  // a preview only
}

// A tilt turns the line clockwise with the picture's y upwards: at a quarter turn the ramp runs
// along the rows, full to the right of the point; at an eighth of a turn either way it runs
// across the line towards the upper right or the upper left. Every pixel against the ramp's
// distance written plainly: its offset (dx, dy) from the point, y upwards, on the line's normal
// (sin tilt, cos tilt), from -L (empty) to +L (full).
TEST_F(MaskFillTest, TiltTurnsTheLineClockwiseWithYUpwards) {
    constexpr int W = 40, H = 30;
    const struct {
        double tilt;
        QVPoint full, empty;  // a pixel (column, row) well inside each side
    } cases[] = {
        {M_PI / 2, {39, 15}, {0, 15}},
        {M_PI / 4, {39, 0}, {0, 29}},
        {-M_PI / 4, {0, 0}, {39, 29}},
    };
    for (const auto& c : cases) {
        auto m = QVMask::withSize({W, H});
        // Point (0.3, 0.6): column 12, 18 rows up from the bottom edge; L = 0.1 x 30 = 3 pixels.
        m->generateGradientAtRelativePoint({0.3, 0.6}, c.tilt, 0.1, 1.0);
        const Plane p = display(*m);
        const double L = 3;
        for (int r = 0; r < H; ++r)
            for (int col = 0; col < W; ++col) {
                const double dx = col - 12.0, dy = (H - r) - 18.0;
                const double t = std::clamp((dx * std::sin(c.tilt) + dy * std::cos(c.tilt) + L) / (2 * L), 0.0, 1.0);
                EXPECT_NEAR(p[r * W + col], t * 255, 1.0) << "tilt " << c.tilt << " at " << col << "," << r;
            }
        EXPECT_EQ(p[int(c.full.y) * W + int(c.full.x)], 255) << c.tilt;
        EXPECT_EQ(p[int(c.empty.y) * W + int(c.empty.x)], 0) << c.tilt;
    }
}

TEST_F(MaskFillTest, GradientOpacityCapsAndScreensOverTheMask) {
    auto m = QVMask::withSize({13, 20});
    m->runNoUndoBlock([&] { m->setUndoData(Plane(260, 100), {0, 0, 13, 20}); });
    m->generateGradientAtRelativePoint({0.5, 0.5}, 0, 0.1, 0.5);
    const Plane p = display(*m);
    for (int c = 0; c < 13; ++c) {
        // Top row, ramp at its maximum 128: 100 + 128 - (128 * 100 >> 8) = 178.
        EXPECT_EQ(p[c], 178) << c;
        EXPECT_EQ(p[19 * 13 + c], 100) << c;  // bottom row: nothing added, never lowered
    }
}

TEST_F(MaskFillTest, GradientOnAFullMaskDropsOrAppliesWithUndo) {
    auto dropped = QVMask::withSize({10, 10});
    dropped->setFirstLayerMode(true);
    dropped->generateGradientAtRelativePoint({0.5, 0.5}, 0.3, 0.2, 1.0);
    dropped->discardGradient();
    EXPECT_TRUE(dropped->firstLayerMode());
    EXPECT_FALSE(dropped->isGrouping());
    EXPECT_EQ(display(*dropped), Plane(100, 255));
    EXPECT_FALSE(undo().canUndo());

    auto applied = QVMask::withSize({10, 10});
    applied->setFirstLayerMode(true);
    applied->generateGradientAtRelativePoint({0.5, 0.5}, 0, 0.2, 1.0);
    const Plane preview = display(*applied);
    applied->applyGradient();
    EXPECT_FALSE(applied->gradientMode());
    EXPECT_FALSE(applied->firstLayerMode());
    EXPECT_EQ(committed(*applied), preview);
    ASSERT_TRUE(undo().undo());
    EXPECT_TRUE(applied->firstLayerMode());
    EXPECT_EQ(committed(*applied), Plane(100, 255));
}

// Apply without a preview (a second click on Apply, a tool switched in between) has nothing to
// commit: the mask, full or painted, stays as it is on screen, in renders and in the document.
TEST_F(MaskFillTest, ApplyingWithoutAPreviewChangesNothing) {
    auto full = QVMask::withSize({8, 6});
    full->setFirstLayerMode(true);
    full->applyGradient();
    EXPECT_TRUE(full->firstLayerMode());
    EXPECT_FALSE(full->isGrouping());
    EXPECT_EQ(display(*full), Plane(48, 255));
    EXPECT_EQ(committed(*full), Plane(48, 255));

    auto painted = QVMask::withSize({8, 6});
    Plane bytes(48);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(5 * i);
    painted->runNoUndoBlock([&] { painted->setUndoData(bytes, {0, 0, 8, 6}); });
    painted->applyGradient();
    EXPECT_EQ(display(*painted), bytes);
    EXPECT_EQ(committed(*painted), bytes);
    EXPECT_FALSE(undo().canUndo());

    // After a real preview has been applied, a second apply leaves the applied gradient.
    painted->generateGradientAtRelativePoint({0.5, 0.5}, 0, 0.2, 1.0);
    const Plane preview = display(*painted);
    painted->applyGradient();
    painted->applyGradient();
    EXPECT_EQ(display(*painted), preview);
    EXPECT_EQ(committed(*painted), preview);
}

TEST_F(MaskFillTest, LuminanceFillClampsHDRAndUndoes) {
    auto m = QVMask::withSize({6, 4});
    m->runNoUndoBlock([&] { m->setUndoData(Plane(24, 9), {0, 0, 6, 4}); });
    // Column x: grey level x * 0.25 (so 1.25 at the last column), row 3 negative.
    m->setOriginalImage(makeImage(6, 4, [](std::size_t x, std::size_t y) {
        const float v = y == 3 ? -0.5f : 0.25f * float(x);
        return std::array<float, 4>{1, v, v, v};
    }));
    ASSERT_TRUE(m->generateLuminanceMask());
    const Plane p = committed(*m);
    const int expected[6] = {0, 63, 127, 191, 255, 255};  // int(0.25 x * 255), clamped
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(p[x], expected[x]) << x;
        EXPECT_EQ(p[3 * 6 + x], 0) << x;
    }
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(committed(*m), Plane(24, 9));
    EXPECT_FALSE(undo().canUndo());  // one inverse for the whole fill
}

// The luminance fill needs an image of the mask's own size.
TEST_F(MaskFillTest, LuminanceFillRefusesAMissingOrMismatchedImage) {
    auto m = QVMask::withSize({6, 4});
    EXPECT_FALSE(m->generateLuminanceMask());
    m->setOriginalImage(makeImage(5, 4, [](std::size_t, std::size_t) { return std::array<float, 4>{1, 1, 1, 1}; }));
    EXPECT_FALSE(m->generateLuminanceMask());
    EXPECT_EQ(committed(*m), Plane(24, 0));
    EXPECT_FALSE(m->isGrouping());
    EXPECT_FALSE(undo().canUndo());
}

TEST(SmartBrush, HueOfPrimaries) {
    struct Case {
        std::array<float, 4> argb;
        float hue;
    } cases[] = {{{1, 1, 0, 0}, 0}, {{1, 0, 1, 0}, 120}, {{1, 0, 0, 1}, 240}, {{1, 1, 0, 1}, 300}, {{1, .5f, .5f, .5f}, 0}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(VLPixelF2H(c.argb.data()), c.hue);
}

TEST(SmartBrush, RangesWrapThroughZero) {
    EXPECT_TRUE(inRange360(0, 330, 30));
    EXPECT_TRUE(inRange360(359.5f, 359, 1));
    EXPECT_FALSE(inRange360(360, 0, 359));
    EXPECT_FALSE(inRange360(100, 330, 30));
    EXPECT_FALSE(inRange360(10, 400, 30));  // refused bound, no exit
}

TEST(SmartBrush, RemapOfSampledHues) {
    float blue[360] = {};
    const float h200 = 200;
    updateSmartBrush(blue, &h200, 1);
    for (int h = 0; h < 360; ++h) EXPECT_EQ(blue[h], (h >= 190 && h <= 240) ? 1.f : 0.f) << h;

    float green[360] = {};
    const float h120 = 120;
    updateSmartBrush(green, &h120, 1);
    EXPECT_EQ(green[95], 1.f);  // the spread reaches yellow-green
    EXPECT_EQ(green[89], 0.f);

    // Grey: red's bell, then white's 1.0 at 359..1; the bell's ends are 0.05.
    float grey[360] = {};
    const float h0 = 0;
    updateSmartBrush(grey, &h0, 1);
    EXPECT_EQ(grey[359], 1.f);
    EXPECT_EQ(grey[0], 1.f);
    EXPECT_EQ(grey[1], 1.f);
    EXPECT_FLOAT_EQ(grey[330], 0.05f);
    EXPECT_FLOAT_EQ(grey[30], 0.05f);
    EXPECT_EQ(grey[100], 0.f);

    float both[360] = {};
    const float h45 = 45;
    updateSmartBrush(both, &h45, 1);
    EXPECT_EQ(both[23], 1.f);  // orange
    EXPECT_EQ(both[90], 1.f);  // yellow
}

// A red centre (hue 10) lays red's bell over 330..30 alone: 61 slots in 8 segments, segment i
// over slots floor(61 i / 8) .. floor(61 (i + 1) / 8) - 1, each running straight from one curve
// value at its first slot to the next at its last.
TEST(SmartBrush, RedBellAcrossItsSixtyOneDegrees) {
    const float curve[] = {0.05f, 0.1f, 0.4f, 0.8f, 1.0f, 0.8f, 0.4f, 0.1f, 0.05f};
    float expected[360] = {};
    for (int i = 0; i < 8; ++i) {
        const int first = 61 * i / 8, last = 61 * (i + 1) / 8 - 1;
        for (int slot = first; slot <= last; ++slot) {
            const float f = last == first ? 0.0f : float(slot - first) / float(last - first);
            expected[(330 + slot) % 360] = curve[i] + (curve[i + 1] - curve[i]) * f;
        }
    }
    float red[360] = {};
    const float h10 = 10;
    updateSmartBrush(red, &h10, 1);
    for (int h = 0; h < 360; ++h) EXPECT_NEAR(red[h], expected[h], 1e-6f) << h;
    // Hue 0 is slot 30, the first of segment 4 (floor(61 x 4 / 8) = 30): the curve's 1.0.
    EXPECT_FLOAT_EQ(red[0], 1.0f);
}

// A smart stamp from a red centre (hue 13.5) weighs each pixel by red's bell at that pixel's
// hue: 0.8 - 0.4 x 5/6 at hue 13 (slot 43 of segment 38..44), 0.4 - 0.3 x 5/7 at hue 20 (slot 50
// of segment 45..52); a hard stamp at full opacity then leaves 255 times that weight.
TEST_F(MaskFillTest, SmartStampWeighsByTheBellAtEachPixelsHue) {
    // Hue 13.5 (G = 13.5 / 60) left of column 20, hue 20.5 from it on.
    auto image = makeImage(40, 40, [](std::size_t x, std::size_t) {
        return std::array<float, 4>{1, 1.0f, x < 20 ? 0.225f : 20.5f / 60, 0.0f};
    });
    auto m = QVMask::withSize({40, 40});
    m->setSoftness(0);
    m->setSmartMode(true);
    m->setOriginalImage(image);
    m->beginGrouping();
    m->updateAtRelativePointWithRadius({0.3, 0.5}, 0.25, 1.0);  // disc of radius 10 about (13, 21)
    m->endGrouping();
    const Plane p = committed(*m);
    EXPECT_NEAR(p[21 * 40 + 14], 255 * (0.8 - 0.4 * 5 / 6), 1.0);
    EXPECT_NEAR(p[21 * 40 + 21], 255 * (0.4 - 0.3 * 5 / 7), 1.0);
    EXPECT_EQ(p[21 * 40 + 30], 0);  // outside the disc
}

// A float picture may hold values that are not numbers or are infinite (a broken file, an
// extreme merge): such a pixel has no hue of its own and counts as a grey, hue 0.
TEST(SmartBrush, HueOfValuesThatAreNotNumbers) {
    const float nan = std::nanf(""), inf = INFINITY;
    const std::array<float, 4> cases[] = {{1, nan, 0.5f, 0.2f}, {1, 0.5f, nan, 0.2f}, {1, nan, nan, nan},
                                          {1, inf, inf, 0},     {1, inf, 0, inf},     {1, -inf, inf, 0},
                                          {1, 3e38f, -3e38f, 3e38f}};
    for (const auto& c : cases) {
        const float h = VLPixelF2H(c.data());
        EXPECT_EQ(h, 0.f) << c[1] << " " << c[2] << " " << c[3];
    }
    EXPECT_FLOAT_EQ(VLPixelF2H(std::array<float, 4>{1, inf, 0, 0}.data()), 0);
}

TEST_F(MaskFillTest, SmartStampOverPixelsThatAreNotNumbers) {
    const float nan = std::nanf(""), inf = INFINITY;
    // Blue everywhere except a column of NaN and one of infinities inside the brush.
    auto image = makeImage(40, 40, [&](std::size_t x, std::size_t) {
        if (x == 16) return std::array<float, 4>{1, nan, nan, 0.5f};
        if (x == 17) return std::array<float, 4>{1, inf, inf, 0};
        return std::array<float, 4>{1, 0.1f, 0.2f, 0.9f};
    });
    for (const bool greyCentre : {false, true}) {
        auto m = QVMask::withSize({40, 40});
        m->setSoftness(0);
        m->setSmartMode(true);
        m->setOriginalImage(image);
        m->beginGrouping();
        // Centre on blue, or on the NaN column (which then reads as a grey: red and white).
        m->updateAtRelativePointWithRadius({greyCentre ? 16.5 / 40 : 0.3, 0.5}, 0.2, 1.0);
        m->endGrouping();
        const Plane p = committed(*m);
        // Blue pixels are painted only from a blue centre; the hue-less columns only from a grey one.
        EXPECT_EQ(p[20 * 40 + 14], greyCentre ? 0 : 255);
        EXPECT_EQ(p[20 * 40 + 16], greyCentre ? 255 : 0);
        EXPECT_EQ(p[20 * 40 + 17], greyCentre ? 255 : 0);
    }
}

TEST_F(MaskFillTest, SmartStampPaintsOnlyTheCentreColourFamily) {
    // Left half blue (hue 240 -> Blue's range), right half red.
    auto image = makeImage(40, 40, [](std::size_t x, std::size_t) {
        return x < 20 ? std::array<float, 4>{1, 0.1f, 0.2f, 0.9f} : std::array<float, 4>{1, 0.9f, 0.1f, 0.1f};
    });
    const float blueHue = VLPixelF2H(std::array<float, 4>{1, 0.1f, 0.2f, 0.9f}.data());
    ASSERT_TRUE(blueHue >= 190 && blueHue <= 240);
    auto smart = QVMask::withSize({40, 40});
    smart->setSoftness(0);
    smart->setSmartMode(true);
    smart->setOriginalImage(image);
    smart->beginGrouping();
    smart->updateAtRelativePointWithRadius({0.45, 0.5}, 0.25, 1.0);  // centre on blue, reaching red
    smart->endGrouping();
    const Plane p = committed(*smart);
    EXPECT_EQ(p[21 * 40 + 15], 255);  // blue inside the disc
    EXPECT_EQ(p[21 * 40 + 22], 0);    // red inside the disc

    // Without an image of its size the smart brush stamps plainly.
    auto pasted = QVMask::withSize({40, 40});
    pasted->setSoftness(0);
    pasted->setSmartMode(true);
    pasted->setOriginalImage(makeImage(8, 8, [](std::size_t, std::size_t) { return std::array<float, 4>{1, 0, 0, 1}; }));
    pasted->beginGrouping();
    pasted->updateAtRelativePointWithRadius({0.45, 0.5}, 0.25, 1.0);
    pasted->endGrouping();
    EXPECT_EQ(committed(*pasted)[21 * 40 + 22], 255);
}

}  // namespace
