// Vignette: the exposure far outside and inside the shape, whitening, inner light, the centre on
// the photograph (moved, and kept under a crop), the size slider's direction and the gating.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "kernels/exposure.h"
#include "layergroups/QVVignetteGroup/QVVignetteEffect.h"

namespace {

// The effect's shape mask at pixel (x, y) of a w x h picture: the mask is padded by `pad` on every
// side and stored bottom row first.
struct PictureMask {
    PictureMask(const QVEffect::Ref& e, std::size_t w, std::size_t h, const QVPreprocessor& pre)
        : bytes(dynamic_cast<QVVignetteEffect*>(e.get())->shapeMask(w, h, pre, &pad)),
          MW(w + 2 * static_cast<std::size_t>(pad)), MH(h + 2 * static_cast<std::size_t>(pad)) {}
    std::uint8_t at(std::size_t x, std::size_t y) const { return bytes.get()[(MH - 1 - pad - y) * MW + pad + x]; }

    std::int64_t pad = 0;
    qv::kern::WorkBytes bytes;
    std::size_t MW, MH;
};

QVImage::Ref grey(std::size_t w, std::size_t h, float v) {
    auto img = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    for (std::size_t i = 0; i < w * h; ++i) img->data()[i * 4] = 0.3f, img->data()[i * 4 + 1] = v, img->data()[i * 4 + 2] = v, img->data()[i * 4 + 3] = v;
    return img;
}

QVEffect::Ref vignette(std::initializer_list<std::pair<const char*, float>> values) {
    QVRegisterLayerGroupClasses();
    QVEffect::Ref e = QVMakeEffect("QVVignetteEffect");
    for (const auto& [k, v] : values) {
        EXPECT_TRUE(e->parameterForKey(k)) << k;
        e->parameterForKey(k)->setValue(v);
    }
    return e;
}


float vignetteAt(const QVImage::Ref& img, std::size_t x, std::size_t y, int c = 1) { return img->data()[(y * img->imageWidth() + x) * 4 + c]; }

TEST(Vignette, DarkensFarOutsideByTheExposureFactorAndLeavesTheMiddle) {
    // Feather -100: the narrowest edge, so the corners are fully outside and the middle inside.
    const QVImage::Ref input = grey(200, 120, 0.5f);
    const QVImage::Ref dark = lgtest::runEffect(vignette({{"Amount", -100}, {"Feather", -100}}), input);
    EXPECT_NEAR(vignetteAt(dark, 0, 0), apply_exposure(0.5f, 0.55f, 0.9f, 0.5f), 1e-6f);
    EXPECT_NEAR(vignetteAt(dark, 199, 119), apply_exposure(0.5f, 0.55f, 0.9f, 0.5f), 1e-6f);
    EXPECT_NEAR(vignetteAt(dark, 100, 60), apply_exposure(0.5f, 1.0f, 0.9f, 0.5f), 1e-6f);
    EXPECT_EQ(vignetteAt(dark, 0, 0, 0), 0.3f);
    const QVImage::Ref white = lgtest::runEffect(vignette({{"Amount", 100}, {"Feather", -100}}), input);
    EXPECT_FLOAT_EQ(vignetteAt(white, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(vignetteAt(white, 100, 60), 0.5f);
}

TEST(Vignette, InnerLightLiftsOnlyTheInside) {
    const QVImage::Ref input = grey(200, 120, 0.4f);
    const QVImage::Ref out = lgtest::runEffect(vignette({{"CenterBrightness", 100}, {"Feather", -100}}), input);
    // g = 1: 2c - c^2 = 0.64, then (0.64 - 0.5) 1.175 + 0.5 = 0.6645, through the curve at factor 1.
    EXPECT_NEAR(vignetteAt(out, 100, 60), apply_exposure(0.6645f, 1.0f, 0.9f, 0.5f), 1e-5f);
    EXPECT_NEAR(vignetteAt(out, 0, 0), apply_exposure(0.4f, 1.0f, 0.9f, 0.5f), 1e-6f);
}

TEST(Vignette, TheCentreSitsOnThePhotograph) {
    const QVImage::Ref input = grey(200, 120, 0.5f);
    QVEffect::Ref e = vignette({{"Amount", -100}, {"Feather", -100}});
    auto centre = std::dynamic_pointer_cast<QVCustomCellParameter>(e->parameters().back());
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->cellClass(), "QVVignetteControlCell");
    centre->updateValues({qv::ArchiveValue::real(0.0), qv::ArchiveValue::real(0.0)}, false);
    const QVImage::Ref out = lgtest::runEffect(e, input);
    // Bottom-left corner inside the shape, top-right far outside.
    EXPECT_GT(vignetteAt(out, 1, 118), 0.49f);
    EXPECT_LT(vignetteAt(out, 199, 0), 0.4f);

    // A crop of the right half shows the same vignette on the same pixels of the photograph.
    QVEffect::Ref f = vignette({{"Amount", -80}, {"Midpoint", 30}});
    const QVImage::Ref whole = lgtest::makeDisplayImage(200, 120);
    const QVImage::Ref full = lgtest::runEffect(f, whole);
    auto half = QVImage::withBuffer(static_cast<float*>(std::malloc(100 * 120 * 16)), 100, 120);
    for (std::size_t y = 0; y < 120; ++y) std::memcpy(half->data() + y * 100 * 4, whole->data() + (y * 200 + 100) * 4, 100 * 16);
    const QVImage::Ref cropped = lgtest::runEffect(f, half, qv::Size{200, 120}, qv::Rect{100, 0, 100, 120});
    double worst = 0;
    for (std::size_t y = 0; y < 120; ++y)
        for (std::size_t x = 0; x < 100; ++x) worst = std::max(worst, double(std::fabs(vignetteAt(cropped, x, y) - vignetteAt(full, x + 100, y))));
    EXPECT_LT(worst, 0.02);
}

TEST(Vignette, SizeGrowsTheShapeAndAmountGatesTheShapeSliders) {
    const QVImage::Ref input = grey(160, 100, 0.5f);
    auto mean = [](const QVImage::Ref& img) {
        double s = 0;
        for (std::size_t i = 0; i < 160 * 100; ++i) s += img->data()[i * 4 + 1];
        return s;
    };
    const double small = mean(lgtest::runEffect(vignette({{"Amount", -100}, {"Midpoint", 10}}), input));
    const double large = mean(lgtest::runEffect(vignette({{"Amount", -100}, {"Midpoint", 90}}), input));
    EXPECT_GT(large, small + 100);
    const double darker = mean(lgtest::runEffect(vignette({{"Amount", -100}}), input));
    const double lighter = mean(lgtest::runEffect(vignette({{"Amount", -30}}), input));
    EXPECT_GT(lighter, darker);

    QVEffect::Ref e = vignette({{"Roundness", 50}, {"Feather", 20}});
    EXPECT_FALSE(e->hasChangedValues());
    e->parameterForKey("CenterBrightness")->setValue(10);
    EXPECT_TRUE(e->hasChangedValues());
}

}  // namespace

namespace {

// The mask a pass works from, whether rows of one value are stored or only named: every row of
// the pass holds the bytes of the mask blurred row by row in full.
TEST(Vignette, MaskRowsOfOneValueMatchTheMaskBlurredInFull) {
    struct Case {
        std::initializer_list<std::pair<const char*, float>> values;
        std::size_t w, h;
        qv::Size original;
        qv::Rect crop;
        double cx, cy;
    };
    const Case cases[] = {
        // The middle of a large original, wholly inside the shape: every row holds one value.
        {{{"Amount", -50}}, 173, 115, {600, 400}, {213, 142, 173, 115}, 0.5, 0.5},
        // A whole picture: rows above and below the outline hold 255, the rest cross it.
        {{{"Amount", -100}, {"Midpoint", 20}, {"CenterBrightness", 60}}, 150, 100, {150, 100}, {0, 0, 150, 100}, 0.5, 0.5},
        {{{"Amount", -70}, {"Roundness", 40}, {"Feather", -100}}, 120, 90, {120, 90}, {0, 0, 120, 90}, 0.5, 0.5},
        {{{"Amount", 60}, {"Roundness", -80}, {"Feather", 100}, {"Midpoint", 90}}, 90, 140, {90, 140}, {0, 0, 90, 140}, 0.5, 0.5},
        // A crop across the outline, and a centre moved off the middle.
        {{{"Amount", -80}, {"Midpoint", 30}}, 100, 120, {200, 120}, {100, 0, 100, 120}, 0.5, 0.5},
        {{{"Amount", -90}, {"Feather", -40}}, 160, 100, {160, 100}, {0, 0, 160, 100}, 0.1, 0.85},
    };
    for (const Case& c : cases) {
        const QVEffect::Ref e = vignette(c.values);
        auto centre = std::dynamic_pointer_cast<QVCustomCellParameter>(e->parameters().back());
        ASSERT_TRUE(centre);
        centre->updateValues({qv::ArchiveValue::real(c.cx), qv::ArchiveValue::real(c.cy)}, false);
        auto* effect = dynamic_cast<QVVignetteEffect*>(e.get());
        ASSERT_TRUE(effect);
        QVPreprocessor pre;
        pre.setImage(grey(c.w, c.h, 0.5f), nullptr, c.original, c.crop, QVDefaultCamData());
        std::int64_t pad = -1, fastPad = -1;
        const qv::kern::WorkBytes whole = effect->shapeMask(c.w, c.h, pre, &pad);
        std::vector<int> constant;
        const qv::kern::WorkBytes rows = effect->shapeMask(c.w, c.h, pre, &fastPad, &constant);
        ASSERT_EQ(pad, fastPad);
        const std::size_t MW = c.w + 2 * static_cast<std::size_t>(pad), MH = c.h + 2 * static_cast<std::size_t>(pad);
        ASSERT_EQ(constant.size(), MH);
        std::size_t named = 0;
        for (std::size_t y = static_cast<std::size_t>(pad); y < MH - static_cast<std::size_t>(pad); ++y) {
            const std::uint8_t* want = whole.get() + y * MW + pad;
            if (constant[y] >= 0) {
                ++named;
                for (std::size_t x = 0; x < c.w; ++x) ASSERT_EQ(want[x], constant[y]) << c.w << "x" << c.h << " row " << y << " x " << x;
            } else {
                ASSERT_TRUE(rows);
                ASSERT_EQ(std::memcmp(rows.get() + y * MW + pad, want, c.w), 0) << c.w << "x" << c.h << " row " << y;
            }
        }
        // The first case names every row, the others store some.
        if (&c == &cases[0]) EXPECT_EQ(named, c.h);
        else EXPECT_LT(named, c.h);
    }
}

}  // namespace

namespace {

// Darkening without inner light, pixel by pixel through the plain per-colour form and the mask
// blurred in full: values in and out of range, a crop and a centre off the middle; A stays.
TEST(Vignette, DarkeningGivesTheBytesOfThePerColourForm) {
    const std::size_t w = 90, h = 60;
    auto input = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    const float values[] = {0.0f, 0.02f, 0.31f, 0.5f, 0.77f, 1.0f, -0.2f, 1.6f, 0.999f, 0.45f, 0.12f};
    for (std::size_t i = 0; i < w * h * 4; ++i) input->data()[i] = values[(i * 7 + i / 5) % 11];
    struct Case {
        float amount, feather, cx;
        qv::Size original;
        qv::Rect crop;
    };
    const Case cases[] = {{-60, 0, 0.5, {90, 60}, {0, 0, 90, 60}}, {-100, -60, 0.3, {90, 60}, {0, 0, 90, 60}},
                          {-25, 40, 0.5, {180, 100}, {70, 20, 90, 60}},
                          // An Amount beyond float's range, as a hostile document may hold.
                          {-1e20f, 0, 0.5, {90, 60}, {0, 0, 90, 60}}};
    for (const Case& c : cases) {
        const QVEffect::Ref e = vignette({{"Amount", c.amount}, {"Feather", c.feather}});
        std::dynamic_pointer_cast<QVCustomCellParameter>(e->parameters().back())
            ->updateValues({qv::ArchiveValue::real(c.cx), qv::ArchiveValue::real(0.5)}, false);
        // In place, as a layer's stack runs it.
        const QVImage::Ref out = input->copy();
        QVPreprocessor pre;
        pre.setImage(out, nullptr, c.original, c.crop, QVDefaultCamData());
        ASSERT_TRUE(e->processImage(out, out, nullptr, pre));
        const PictureMask mask(e, w, h, pre);
        const float a = (c.amount + 100.0f) * 0.01f - 1.0f, A = std::fabs(a * a * a * 0.45f);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const float f = static_cast<float>(mask.at(x, y)) / 255.0f;
                const float* s = input->data() + (y * w + x) * 4;
                const float* o = out->data() + (y * w + x) * 4;
                ASSERT_EQ(o[0], s[0]);
                for (int k = 1; k < 4; ++k)
                    ASSERT_EQ(o[k], exposureCurveDarkness().apply(s[k], 1.0f - A * f, 0.9f, 0.5f))
                        << c.amount << " at " << x << ", " << y << " colour " << k;
            }
    }
}

// Rows of many groups of pixels, in place and into a separate image, against the same plain
// per-colour form: every pixel of a long row takes its own mask byte's factor.
TEST(Vignette, LongRowsGiveTheBytesOfThePerColourForm) {
    const std::size_t w = 301, h = 160;
    auto input = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    for (std::size_t i = 0; i < w * h * 4; ++i) input->data()[i] = std::fmod(0.0173f * static_cast<float>(i * 3 + i / 7), 1.3f) - 0.1f;
    const QVEffect::Ref e = vignette({{"Amount", -70}, {"Feather", -80}});
    for (bool inPlace : {true, false}) {
        const QVImage::Ref in = input->copy();
        const QVImage::Ref out = inPlace ? in : input->copy();
        QVPreprocessor pre;
        pre.setImage(in, nullptr, {double(w), double(h)}, {0, 0, double(w), double(h)}, QVDefaultCamData());
        ASSERT_TRUE(e->processImage(in, out, nullptr, pre));
        const PictureMask mask(e, w, h, pre);
        const float a = (-70 + 100.0f) * 0.01f - 1.0f, A = std::fabs(a * a * a * 0.45f);
        std::size_t darkened = 0;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t byte = mask.at(x, y);
                darkened += byte != 0;
                const float* s = input->data() + (y * w + x) * 4;
                const float* o = out->data() + (y * w + x) * 4;
                ASSERT_EQ(o[0], s[0]);
                for (int k = 1; k < 4; ++k)
                    ASSERT_EQ(o[k], exposureCurveDarkness().apply(s[k], 1.0f - A * (static_cast<float>(byte) / 255.0f), 0.9f, 0.5f))
                        << (inPlace ? "in place" : "separate") << " at " << x << ", " << y << " colour " << k;
            }
        EXPECT_GT(darkened, w * h / 4);
        EXPECT_LT(darkened, w * h / 2) << darkened;
    }
}

}  // namespace

namespace {

// Inner light with darkening, whitening or neither, pixel by pixel through the plain per-colour
// form (the lift, clamped, then the curve or the whitening in double) and the mask blurred in
// full; A stays.
TEST(Vignette, InnerLightGivesTheBytesOfThePerColourForm) {
    const std::size_t w = 90, h = 60;
    auto input = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    const float values[] = {0.0f, 0.02f, 0.31f, 0.5f, 0.77f, 1.0f, -0.2f, 1.6f, 0.999f, 0.45f, 0.12f, 0.68f, 0.9f};
    for (std::size_t i = 0; i < w * h * 4; ++i) input->data()[i] = values[(i * 5 + i / 7) % 13];
    struct Case {
        float amount, inner, feather;
    };
    for (const Case c : {Case{-60, 60, 0}, Case{0, 100, -50}, Case{-100, 25, 60}, Case{70, 0, 0}, Case{40, 80, -30}}) {
        const QVEffect::Ref e = vignette({{"Amount", c.amount}, {"CenterBrightness", c.inner}, {"Feather", c.feather}});
        const QVImage::Ref out = input->copy();
        QVPreprocessor pre;
        pre.setImage(out, nullptr, qv::Size{double(w), double(h)}, qv::Rect{0, 0, double(w), double(h)}, QVDefaultCamData());
        ASSERT_TRUE(e->processImage(out, out, nullptr, pre));
        const PictureMask mask(e, w, h, pre);
        const float a = c.amount == 0.0f ? 0.0f : (c.amount + 100.0f) * 0.01f - 1.0f;
        const bool whiten = a > 0.0f;
        const float A = whiten ? a * a * a : std::fabs(a * a * a * 0.45f);
        const float ib = c.inner * 0.005f, g = ib + 0.5f;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const float f = static_cast<float>(mask.at(x, y)) / 255.0f;
                const float* s = input->data() + (y * w + x) * 4;
                const float* o = out->data() + (y * w + x) * 4;
                ASSERT_EQ(o[0], s[0]);
                for (int k = 1; k < 4; ++k) {
                    float v = s[k];
                    const float curved = 2.0f * g * v + (1.0f - 2.0f * g) * v * v;
                    const float lifted = v + (1.0f - f) * ((curved - 0.5f) * (1.0f + 0.35f * ib) + 0.5f - v);
                    if (ib > 0.0f) v = lifted >= 0.0f ? (lifted <= 1.0f ? lifted : 1.0f) : 0.0f;
                    const float want = whiten ? static_cast<float>(1.0 - (1.0 - double(v)) * (1.0 - double(A * f)))
                                              : exposureCurveDarkness().apply(v, 1.0f - A * f, 0.9f, 0.5f);
                    ASSERT_EQ(o[k], want)
                        << c.amount << "/" << c.inner << " at " << x << ", " << y << " colour " << k;
                }
            }
    }
}

}  // namespace

namespace {

// The shape a photographer sees, built the plain way from the sliders: the ellipse inscribed in
// the original (shrunk or grown by the size, pushed toward a circle or a rounded rectangle), one
// corner drawn as a cubic and mirrored, laid into a byte mask padded by twice the feather radius
// (rows from the bottom) and blurred three times by a clamped box, each mean truncated. Nothing of
// the effect's own mask code is used.
struct ReferenceShape {
    std::vector<std::uint8_t> mask;
    std::int64_t MW = 0, MH = 0, fr = 0;
    std::uint8_t at(std::int64_t x, std::int64_t y) const { return mask[static_cast<std::size_t>((MH - 1 - 2 * fr - y) * MW + x + 2 * fr)]; }
};

// The sum over the clamped (2r + 1) x (2r + 1) window, across then down, divided once and truncated.
std::vector<std::uint8_t> clampedBox(const std::vector<std::uint8_t>& in, std::int64_t w, std::int64_t h, std::int64_t r) {
    auto windowSums = [r](const std::vector<std::int64_t>& line) {
        const std::int64_t n = static_cast<std::int64_t>(line.size());
        std::vector<std::int64_t> prefix(static_cast<std::size_t>(n + 2 * r + 1), 0), out(line.size());
        for (std::int64_t i = -r; i < n + r; ++i)
            prefix[static_cast<std::size_t>(i + r + 1)] = prefix[static_cast<std::size_t>(i + r)] + line[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, n - 1))];
        for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = prefix[static_cast<std::size_t>(i + 2 * r + 1)] - prefix[static_cast<std::size_t>(i)];
        return out;
    };
    std::vector<std::int64_t> across(in.size());
    for (std::int64_t y = 0; y < h; ++y) {
        const std::vector<std::int64_t> sums = windowSums(std::vector<std::int64_t>(in.begin() + y * w, in.begin() + (y + 1) * w));
        std::copy(sums.begin(), sums.end(), across.begin() + y * w);
    }
    std::vector<std::uint8_t> out(in.size());
    const std::int64_t area = (2 * r + 1) * (2 * r + 1);
    for (std::int64_t x = 0; x < w; ++x) {
        std::vector<std::int64_t> column(static_cast<std::size_t>(h));
        for (std::int64_t y = 0; y < h; ++y) column[static_cast<std::size_t>(y)] = across[static_cast<std::size_t>(y * w + x)];
        const std::vector<std::int64_t> sums = windowSums(column);
        for (std::int64_t y = 0; y < h; ++y) out[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(sums[static_cast<std::size_t>(y)] / area);
    }
    return out;
}

ReferenceShape referenceShape(float midpoint, float roundness, float feather, double cx, double cy, std::int64_t W,
                              std::int64_t H, qv::Size original, qv::Rect crop) {
    const float m = midpoint * 0.01f;
    const float mid = m <= 0.5f ? 0.75f * m + 0.125f : 0.6f * (m - 0.5f) + 0.5f;
    const float ro = (roundness + 100.0f) * 0.01f - 1.0f;
    const float t = (feather + 100.0f) * 0.005f;
    const float fe = t <= 0.5f ? 1.76f * t + 0.05f : 2.6399999f * (t - 0.5f) + 0.93f;
    const float ux = static_cast<float>(1.0 - cx), uy = static_cast<float>(1.0 - cy);
    const double oW = original.width, oH = original.height;

    const float k = static_cast<float>(static_cast<double>(static_cast<float>(W)) / crop.width);
    const std::int64_t iW = static_cast<std::int64_t>(oW * k), iH = static_cast<std::int64_t>(oH * k);
    const std::int64_t hW = iW / 2, hH = iH / 2;
    const float q = static_cast<float>(std::min(iW, iH)) / 10.0f;
    const float R = 0.5f * q * (1.0f - 2.0f * mid);
    const float S = mid + 0.5f;
    const std::int64_t offX = static_cast<std::int64_t>(((ux - 0.5) * oW + crop.x) * k);
    const std::int64_t offY = static_cast<std::int64_t>(((uy - 0.5) * oH + crop.y) * k);

    double xL, xT, yM, yT;
    if (ro > 0) {
        const float X = static_cast<float>(hW + hH) * 0.5f;
        xL = hW + S * ((hW - X) * double(ro) + R * (1.0 - ro) - hW);
        xT = double(hW);
        yM = double(hH);
        yT = hH + S * ((hH - X) * double(ro) + R * (1.0 - ro) - hH);
    } else {
        const double V = 1.0 + ro, U = -ro;
        xL = ((R - hW) * double(S) + hW) * V + U * R;
        xT = hW * V + q * U;
        yM = hH * V + q * U;
        yT = ((R - hH) * double(S) + hH) * V + U * R;
    }

    const std::int64_t n = static_cast<std::int64_t>(yM - yT);
    const double c = static_cast<double>(0.55f);
    const double P1y = yM - c * (yM - yT), P2x = xT - c * (xT - xL);
    std::vector<std::pair<float, float>> samples;  // (y, x)
    for (std::int64_t i = 0; i < n; ++i) {
        const double s = double(i) / double(n), u = 1.0 - s;
        const double x = xL * u * u * u + 3 * xL * u * u * s + 3 * P2x * u * s * s + xT * s * s * s;
        const double y = yM * u * u * u + 3 * P1y * u * u * s + 3 * yT * u * s * s + yT * s * s * s;
        samples.emplace_back(static_cast<float>(y), static_cast<float>(x));
    }
    std::stable_sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    struct Entry {
        std::int64_t left = 0, right = 0, row = 0;
        bool empty = true;
    };
    const float yMin = samples.front().first;
    const std::int64_t N = 2 * (hH - static_cast<std::int64_t>(yMin));
    std::vector<Entry> table(static_cast<std::size_t>(N));
    for (const auto& [y, x] : samples) {
        const std::int64_t e = static_cast<std::int64_t>(y - yMin);
        if (e < 0 || e >= N) continue;
        const std::int64_t left = static_cast<std::int64_t>(x - static_cast<float>(offX));
        const std::int64_t right = static_cast<std::int64_t>((static_cast<float>(iW) - x) - static_cast<float>(offX));
        table[static_cast<std::size_t>(e)] = {left, right, static_cast<std::int64_t>(y - static_cast<float>(offY)), false};
        table[static_cast<std::size_t>(N - 1 - e)] = {left, right, static_cast<std::int64_t>((static_cast<float>(iH - 1) - y) - static_cast<float>(offY)), false};
    }
    for (std::size_t e = 1; e < table.size(); ++e)
        if (table[e].empty) table[e].left = table[e - 1].left, table[e].right = table[e - 1].right;

    ReferenceShape shape;
    shape.fr = static_cast<std::int64_t>(k * (fe * static_cast<float>(oW / 10.0)));
    shape.MW = W + 4 * shape.fr, shape.MH = H + 4 * shape.fr;
    shape.mask.assign(static_cast<std::size_t>(shape.MW * shape.MH), 255);
    for (std::size_t e = 0; e < table.size(); ++e) {
        const std::int64_t row = table[0].row + static_cast<std::int64_t>(e) + 2 * shape.fr;
        if (row < 0 || row >= shape.MH) continue;
        const std::int64_t l = table[e].left + 2 * shape.fr, r = table[e].right + 2 * shape.fr;
        if (r <= 0 || l >= shape.MW) continue;
        for (std::int64_t x = std::max<std::int64_t>(l, 0); x < std::min(r, shape.MW); ++x)
            shape.mask[static_cast<std::size_t>(row * shape.MW + x)] = 0;
    }
    for (std::int64_t r : {shape.fr / 4, shape.fr / 2, shape.fr}) shape.mask = clampedBox(shape.mask, shape.MW, shape.MH, r);
    return shape;
}

// Every pixel of the darkened picture against that reference shape: the size, roundness both
// ways, feather both ways, a centre moved off the middle and a crop of a larger original.
TEST(Vignette, ShapeFollowsTheReferenceOutlineAndFeather) {
    struct Case {
        float midpoint, roundness, feather;
        double cx, cy;
        std::int64_t W, H;
        qv::Size original;
        qv::Rect crop;
    };
    const Case cases[] = {
        {50, 0, 0, 0.5, 0.5, 64, 48, {64, 48}, {0, 0, 64, 48}},
        {15, 60, -60, 0.5, 0.5, 64, 48, {64, 48}, {0, 0, 64, 48}},
        {85, -70, 50, 0.5, 0.5, 64, 48, {64, 48}, {0, 0, 64, 48}},
        {50, -100, -30, 0.3, 0.7, 64, 48, {64, 48}, {0, 0, 64, 48}},
        {35, 25, 0, 0.5, 0.5, 48, 64, {48, 64}, {0, 0, 48, 64}},
        {60, 0, -20, 0.5, 0.5, 64, 48, {128, 96}, {40, 20, 64, 48}},
        // The left end of the shape in a large original: the feather radius is then tens of
        // pixels, so its constants show on both sides of the slider's middle.
        {50, 0, -70, 0.5, 0.5, 64, 48, {640, 400}, {0, 176, 64, 48}},
        {50, 0, -75, 0.5, 0.5, 64, 48, {640, 400}, {0, 176, 64, 48}},
        {50, 0, 40, 0.5, 0.5, 64, 48, {640, 400}, {0, 176, 64, 48}},
    };
    for (const Case& c : cases) {
        const QVEffect::Ref e = vignette({{"Amount", -100}, {"Midpoint", c.midpoint}, {"Roundness", c.roundness}, {"Feather", c.feather}});
        std::dynamic_pointer_cast<QVCustomCellParameter>(e->parameters().back())
            ->updateValues({qv::ArchiveValue::real(c.cx), qv::ArchiveValue::real(c.cy)}, false);
        const QVImage::Ref input = grey(static_cast<std::size_t>(c.W), static_cast<std::size_t>(c.H), 0.5f);
        const QVImage::Ref out = lgtest::runEffect(e, input, c.original, c.crop);
        const ReferenceShape shape = referenceShape(c.midpoint, c.roundness, c.feather, c.cx, c.cy, c.W, c.H, c.original, c.crop);
        std::size_t inside = 0, outside = 0, mismatched = 0;
        for (std::int64_t y = 0; y < c.H; ++y)
            for (std::int64_t x = 0; x < c.W; ++x) {
                const std::uint8_t f = shape.at(x, y);
                inside += f == 0, outside += f == 255;
                const float want = exposureCurveDarkness().apply(0.5f, 1.0f - 0.45f * (static_cast<float>(f) / 255.0f), 0.9f, 0.5f);
                if (vignetteAt(out, static_cast<std::size_t>(x), static_cast<std::size_t>(y)) != want && ++mismatched <= 3)
                    ADD_FAILURE() << c.midpoint << "/" << c.roundness << "/" << c.feather << " at " << x << ", " << y << ": "
                                  << vignetteAt(out, static_cast<std::size_t>(x), static_cast<std::size_t>(y)) << " want " << want
                                  << " (mask " << int(f) << ")";
            }
        EXPECT_EQ(mismatched, 0u);
        // The fixture shows the outline: some pixels inside it, and a feathered edge.
        EXPECT_LT(outside, static_cast<std::size_t>(c.W * c.H)) << c.midpoint << "/" << c.roundness;
        EXPECT_LT(inside + outside, static_cast<std::size_t>(c.W * c.H)) << c.midpoint << "/" << c.roundness;
    }
}

}  // namespace
