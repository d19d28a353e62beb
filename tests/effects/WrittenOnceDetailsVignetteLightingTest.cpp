// Details' luma and gains, the vignette's darkening and Top & Bottom Lighting's exposures, each written once for all vector widths,
// on every instruction set compiled in that this processor has (Highway lets a test narrow the
// choice to one): every pixel must give the bytes of the one-pixel form, for not numbers,
// infinities, denormals, signed zeros and values beyond 0..1, in rows of every width that leaves a
// different tail short of a vector, in place and into another buffer whose A must stay.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "kernels/PixelMath.h"
#include "kernels/exposure.h"
#include "layergroups/QVExposureOutputs.h"
#include "layergroups/QVDetailsGroup/QVDetailsEffect.h"
#include "layergroups/QVDetailsGroup/QVDetailsLanes.h"
#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVGraduatedLanes.h"
#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVToolGraduatedNaturalDensityEffect.h"
#include "layergroups/QVVignetteGroup/QVVignetteLanes.h"

// A namespace of its own: the test is built in one unit with the other kernels' test.
namespace rowsoneverytarget {

// Values a plane or a channel may hold: the awkward ones first, then a spread over and beyond 0..1.
std::vector<float> fixtureValues() {
    const float nan = std::nanf(""), inf = INFINITY, den = FLT_MIN / 4.0f;
    std::vector<float> v = {nan,   0.5f,  inf,   0.2f, -inf, den,  0.0f, -den,      -0.0f, 1.0f,       0.001f, -0.001f,
                            3.0f,  1e-7f, -1.0f, 0.9f, 0.4f, 0.6f, 1.7f, 1.0f - den, 0.5f, -0.3f,      2 * den, 0.75f};
    for (int k = 0; k < 97; ++k) v.push_back(std::fmod(0.37f * static_cast<float>(k), 1.3f) - 0.1f);
    return v;
}

const std::size_t kWidths[] = {1, 3, 5, 7, 13, 15, 16, 17, 31, 33, 61};

// Restores the processor's own choice of target however the test ends.
struct EveryTarget {
    ~EveryTarget() { hwy::SetSupportedTargetsForTest(0); }
};

std::vector<int64_t> targetsToRun() {
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // This machine's processors run at least one vector target besides the portable one.
    EXPECT_GE(targets.size(), 2u);
    return targets;
}

std::string bytesOf(const float* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += std::to_string(p[i]) + " ";
    return s;
}

// The detail factors four times the m values, as detailsGray passes them: the default (1 each),
// every size off, the extremes, and shadow and highlight settings apart.
struct DetailSettings {
    float Fo[3], Fs[3], Fh[3];
};
const DetailSettings kDetailSettings[] = {
    {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
    {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
    {{4, 4, 4}, {4, 4, 4}, {4, 4, 4}},
    {{0.6f, 2.5f, 4}, {0.2f, 1, 3.1f}, {3.7f, 0.4f, 1}},
};

TEST(DetailsOnEveryTarget, GainsGiveTheBytesOfTheOnePixelFormAndLeaveTheOutputsA) {
    const std::vector<float> values = fixtureValues();
    const std::size_t V = values.size();
    EveryTarget restore;
    for (int64_t target : targetsToRun()) {
        hwy::SetSupportedTargetsForTest(target);
        for (const DetailSettings& f : kDetailSettings)
            for (std::size_t width : kWidths)
                for (std::size_t start = 0; start < V; start += width) {
                    // Each plane steps through the values at its own pace, so that every pairing occurs.
                    std::vector<float> P[5], src(width * 4), dst(width * 4, -7.0f);
                    for (int k = 0; k < 5; ++k)
                        for (std::size_t i = 0; i < width; ++i) P[k].push_back(values[(start + i * (k + 1) + k) % V]);
                    for (std::size_t i = 0; i < width * 4; ++i) src[i] = values[(start * 3 + i * 7) % V];
                    for (std::size_t i = 0; i < width; ++i) dst[i * 4] = static_cast<float>(i) + 0.25f;
                    std::vector<float> want = dst, wantInPlace = src, gain(width);
                    for (std::size_t i = 0; i < width; ++i) {
                        gain[i] = qvlg::detailsGain(P[0][i], P[1][i], P[2][i], P[3][i], P[4][i], f.Fo, f.Fs, f.Fh);
                        for (int c = 1; c < 4; ++c) want[i * 4 + c] = wantInPlace[i * 4 + c] = src[i * 4 + c] * gain[i];
                    }
                    std::vector<float> got = dst, inPlace = src;
                    QVDetailsEffect::detailRow(P[0].data(), P[1].data(), P[2].data(), P[3].data(), P[4].data(), src.data(),
                                               got.data(), width, f.Fo, f.Fs, f.Fh);
                    QVDetailsEffect::detailRow(P[0].data(), P[1].data(), P[2].data(), P[3].data(), P[4].data(),
                                               inPlace.data(), inPlace.data(), width, f.Fo, f.Fs, f.Fh);
                    for (std::size_t i = 0; i < width * 4; ++i) {
                        // Where two not-numbers meet in a sum or product, the result is either
                        // one, whichever the compiler puts first (in the one-pixel form too), and
                        // a not-number made here (inf - inf, 0 * inf) has its sign set where an
                        // input's may be clear: there, only a not-number is asked for.
                        if (std::isnan(want[i])) {
                            ASSERT_TRUE(std::isnan(got[i]) && std::isnan(inPlace[i])) << hwy::TargetName(target);
                            continue;
                        }
                        ASSERT_EQ(std::memcmp(&got[i], &want[i], 4), 0)
                            << hwy::TargetName(target) << ", width " << width << ", pixel " << i / 4 << ": "
                            << bytesOf(&got[i / 4 * 4], 4) << "instead of " << bytesOf(&want[i / 4 * 4], 4);
                        ASSERT_EQ(std::memcmp(&inPlace[i], &wantInPlace[i], 4), 0)
                            << "in place on " << hwy::TargetName(target) << ", width " << width << ", pixel " << i / 4;
                    }
                }
    }
}

TEST(DetailsOnEveryTarget, LumaGivesTheBytesOfTheOnePixelForm) {
    const std::vector<float> values = fixtureValues();
    const std::size_t V = values.size();
    EveryTarget restore;
    for (int64_t target : targetsToRun()) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t width : kWidths)
            for (std::size_t start = 0; start < V; start += width) {
                std::vector<float> argb(width * 4), got(width + 1, -5.0f);
                for (std::size_t i = 0; i < width * 4; ++i) argb[i] = values[(start + i * 5) % V];
                qvlg::detailsLumaRow(argb.data(), got.data(), width);
                for (std::size_t i = 0; i < width; ++i) {
                    const float want = qv::kern::luma(argb[i * 4 + 1], argb[i * 4 + 2], argb[i * 4 + 3]);
                    ASSERT_EQ(std::memcmp(&got[i], &want, 4), 0)
                        << hwy::TargetName(target) << ", width " << width << ", pixel " << bytesOf(&argb[i * 4], 4);
                }
                // Nothing past the row is written.
                ASSERT_EQ(got[width], -5.0f) << hwy::TargetName(target) << ", width " << width;
            }
    }
}

TEST(VignetteOnEveryTarget, DarkeningGivesTheBytesOfApplyAndLeavesTheOutputsA) {
    const CExposure& curve = exposureCurveDarkness();
    const qvlg::ExposureOutputs outputs(curve, 0.9f, 0.5f, false);
    std::vector<float> atOne(CExposure::N);
    for (int t = 0; t < CExposure::N; ++t)
        atOne[t] = (curve.curve()[CExposure::tableIndex(1.0f * curve.inverse()[t] * 65535.0f)] - 0.5f) / 0.9f + 0.5f;
    const qvlg::DarkeningTables tables{curve.inverse().data(), outputs.data(), atOne.data(), CExposure::N};
    const std::vector<float> values = fixtureValues();
    const std::size_t V = values.size();
    // Mask rows wholly inside the shape (every group reads the table of factor one), of every byte,
    // inside for a stretch then outside, so that groups of either kind meet in one row, and inside
    // but for the faintest byte here and there, which alone puts its group outside.
    auto maskByte = [](int kind, std::size_t i) -> std::uint8_t {
        if (kind == 0) return 0;
        if (kind == 1) return static_cast<std::uint8_t>((i * 37 + 11) % 256);
        if (kind == 2) return i < 20 ? 0 : (i % 3 == 0 ? 255 : static_cast<std::uint8_t>(i * 5));
        return i % 11 == 5 ? 1 : 0;
    };
    EveryTarget restore;
    for (int64_t target : targetsToRun()) {
        hwy::SetSupportedTargetsForTest(target);
        // Amounts from none to the strongest a slider gives (0.45) and beyond.
        for (float absA : {0.0f, 0.1543f, 0.45f, 0.9f})
            for (int kind = 0; kind < 4; ++kind)
                for (std::size_t width : kWidths)
                    for (std::size_t start = 0; start < V; start += width) {
                        std::vector<std::uint8_t> mask(width);
                        for (std::size_t i = 0; i < width; ++i) mask[i] = maskByte(kind, i);
                        std::vector<float> src(width * 4), dst(width * 4, -7.0f);
                        for (std::size_t i = 0; i < width * 4; ++i) src[i] = values[(start + i * 3) % V];
                        for (std::size_t i = 0; i < width; ++i) dst[i * 4] = static_cast<float>(i) + 0.5f;
                        std::vector<float> want = dst, wantInPlace = src;
                        for (std::size_t i = 0; i < width; ++i)
                            for (int c = 1; c < 4; ++c)
                                want[i * 4 + c] = wantInPlace[i * 4 + c] = curve.apply(
                                    src[i * 4 + c], 1.0f - absA * (static_cast<float>(mask[i]) / 255.0f), 0.9f, 0.5f);
                        std::vector<float> got = dst, inPlace = src;
                        qvlg::vignetteDarkenRow(tables, mask.data(), absA, src.data(), got.data(), width);
                        qvlg::vignetteDarkenRow(tables, mask.data(), absA, inPlace.data(), inPlace.data(), width);
                        for (std::size_t i = 0; i < width; ++i) {
                            ASSERT_EQ(std::memcmp(&got[i * 4], &want[i * 4], 16), 0)
                                << hwy::TargetName(target) << ", amount " << absA << ", mask " << kind << ", width "
                                << width << ", pixel " << bytesOf(&src[i * 4], 4) << "byte " << int(mask[i]) << ": "
                                << bytesOf(&got[i * 4], 4) << "instead of " << bytesOf(&want[i * 4], 4);
                            ASSERT_EQ(std::memcmp(&inPlace[i * 4], &wantInPlace[i * 4], 16), 0)
                                << "in place on " << hwy::TargetName(target) << ", width " << width << ", pixel " << i;
                        }
                    }
    }
}

// Top & Bottom Lighting's three rows, each over the row's whole vectors: the pixels it takes give
// clamp01(CExposure::apply) of their factor with the source's A, the pixels after them stay as
// they were, and no more than a vector's worth is left to the caller.
TEST(GraduatedOnEveryTarget, ExposuresGiveTheBytesOfApplyOverTheRowsWholeVectors) {
    using Effect = QVToolGraduatedNaturalDensityEffect;
    const CExposure& curve = exposureCurveDarkness();
    const qvlg::ExposureOutputs clamped(curve, 0.9f, 0.5f, true);
    const std::vector<float> values = fixtureValues();
    const std::size_t V = values.size();
    // Top and bottom factors from the sliders' ends and middle; a ramp from a hard step (b = 0) to
    // a wide blend, the line inside and beyond the picture.
    const float fT = Effect::exposureFactor(-100), fB = Effect::exposureFactor(60);
    struct Ramp {
        float across, s, b;
    };
    const Ramp ramps[] = {{0.0f, 0.5f, 0.0f}, {-12.0f, 0.45f, 0.33f}, {30.0f, 0.5f, 1.0f}, {-80.0f, 0.1f, 0.05f}};
    const float oH = 100.0f;
    auto tableOf = [&](float e) {
        std::vector<float> table(CExposure::N);
        for (int t = 0; t < CExposure::N; ++t)
            table[t] = qv::kern::clamp01((curve.curve()[CExposure::tableIndex(e * curve.inverse()[t] * 65535.0f)] - 0.5f) / 0.9f + 0.5f);
        return table;
    };
    const std::vector<float> topTable = tableOf(fT);
    EveryTarget restore;
    for (int64_t target : targetsToRun()) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t width : kWidths)
            for (std::size_t start = 0; start < V; start += width) {
                std::vector<float> src(width * 4), along(width);
                for (std::size_t i = 0; i < width * 4; ++i) src[i] = values[(start + i * 3) % V];
                // Positions across the line, in both directions and off the picture, and some on the
                // hard step's line itself (position 0.5 where across is 0).
                for (std::size_t i = 0; i < width; ++i)
                    along[i] = i % 5 == 2 ? 0.0f : 7.3f * static_cast<float>(i) - 60.0f + static_cast<float>(start % 9);
                // Each row kind, its factor for pixel i, and how it runs the row into dst.
                struct Kind {
                    const char* name;
                    std::function<float(std::size_t)> factor;
                    std::function<std::size_t(const float*, float*)> row;
                };
                std::vector<Kind> kinds = {
                    {"table", [&](std::size_t) { return fT; },
                     [&](const float* s, float* d) { return qvlg::graduatedTableRow(topTable.data(), CExposure::N, s, d, width); }},
                    {"one factor", [&](std::size_t) { return fB; },
                     [&](const float* s, float* d) {
                         return qvlg::graduatedExposeRow(curve.inverse().data(), clamped.data(), CExposure::N, fB, s, d, width);
                     }}};
                for (const Ramp& r : ramps)
                    kinds.push_back({"ramp",
                                     [&, r](std::size_t i) {
                                         const float w = Effect::blendFunction((along[i] + r.across + oH * 0.5f) / oH, r.s, r.b);
                                         return w * fT + (1.0f - w) * fB;
                                     },
                                     [&, r](const float* s, float* d) {
                                         return qvlg::graduatedRampRow(qvlg::GraduatedRamp{along.data(), r.across, oH, r.s, r.b, fT,
                                                                                           fB, curve.inverse().data(), clamped.data(),
                                                                                           CExposure::N},
                                                                       s, d, width);
                                     }});
                for (const Kind& k : kinds) {
                    std::vector<float> got(width * 4, -7.0f), inPlace = src;
                    const std::size_t done = k.row(src.data(), got.data());
                    ASSERT_EQ(k.row(inPlace.data(), inPlace.data()), done);
                    ASSERT_LE(done, width);
                    ASSERT_LT(width - done, 16u) << k.name << " on " << hwy::TargetName(target) << ", width " << width;
                    for (std::size_t i = 0; i < width; ++i) {
                        float want[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
                        const float* wantInPlace = &src[i * 4];
                        if (i < done) {
                            want[0] = src[i * 4];
                            for (int c = 1; c < 4; ++c)
                                want[c] = qv::kern::clamp01(curve.apply(src[i * 4 + c], k.factor(i), 0.9f, 0.5f));
                            wantInPlace = want;
                        }
                        ASSERT_EQ(std::memcmp(&got[i * 4], want, 16), 0)
                            << k.name << " on " << hwy::TargetName(target) << ", width " << width << ", pixel "
                            << bytesOf(&src[i * 4], 4) << "at " << along[i] << ": " << bytesOf(&got[i * 4], 4)
                            << "instead of " << bytesOf(want, 4);
                        ASSERT_EQ(std::memcmp(&inPlace[i * 4], wantInPlace, 16), 0)
                            << k.name << " in place on " << hwy::TargetName(target) << ", width " << width << ", pixel " << i;
                    }
                }
            }
    }
}

}  // namespace rowsoneverytarget
