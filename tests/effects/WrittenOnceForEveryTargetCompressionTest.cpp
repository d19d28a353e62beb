// New HDR Compression's row steps (pass gains, luma, gain and clip mask, roll-off, the clip mask's
// box means), written once for all vector widths, on every instruction set this processor runs:
// the bytes of their one-value forms.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "EveryTargetRows.h"
#include "kernels/PixelMath.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionEffect.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionLanes.h"

// A namespace of its own: the test is built in one unit with the other kernels' tests.
namespace passgainsoneverytarget {

// powf where the polynomials do not serve, as the effect takes it.
void powfOne(const float* F, float* L, float* gain, std::size_t x, float exponentScale) {
    const float f = F[x];
    if (!(f > FLT_MIN)) return;
    const float g = std::pow(f, exponentScale * (f - 1.0f));
    L[x] *= g;
    gain[x] *= g;
}

// Lumas that drive no gain (zero, signed zero, negative, below the smallest normal, NaN), lumas
// beyond the polynomials' range (infinite, a gain near overflow), 1 (gain exactly 1), then a spread
// over eight decades.
std::vector<float> fixtureLumas() {
    const float nan = std::nanf(""), inf = INFINITY;
    std::vector<float> v = {0.0f, -0.0f, -0.5f, FLT_MIN / 4.0f, FLT_MIN, nan, inf, 2.0e5f, 900.0f, 1.0f, 3e-30f, 7.5f};
    for (int i = 0; i < 140; ++i) v.push_back(std::pow(10.0f, -4.0f + 5.0f * float((i * 37) % 140) / 139.0f));
    return v;
}

TEST(PassGainsOnEveryTarget, RowsGiveTheBytesOfTheOneValueFormOnEveryTarget) {
    struct Restore {
        ~Restore() { hwy::SetSupportedTargetsForTest(0); }
    } restore;
    const std::vector<float> lumas = fixtureLumas();
    const std::size_t N = lumas.size();
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_GE(targets.size(), 2u);
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (float exponentScale : {0.0975f, 0.26f, 0.9f}) {
            // Every width short of a whole sixteen and beyond it, and rows of several runs of eight
            // vectors (AVX-512's 128 pixels), each starting at every place of the fixture.
            for (std::size_t width : {1u, 7u, 8u, 15u, 16u, 17u, 24u, 31u, 33u, 61u, 64u, 129u, 261u, 389u}) {
                for (std::size_t start = 0; start < N; start += 29) {
                    std::vector<float> F(width), L(width), gain(width);
                    for (std::size_t i = 0; i < width; ++i) {
                        F[i] = lumas[(start + i) % N];
                        L[i] = 0.2f + 0.001f * float(i);
                        gain[i] = 1.5f;
                    }
                    std::vector<float> wantL = L, wantGain = gain;
                    const std::size_t wantEnd =
                        qvlg::passgains::polynomialRunsPlain(F.data(), wantL.data(), wantGain.data(), width, exponentScale, powfOne);
                    const std::size_t end =
                        qvlg::passgains::polynomialRuns(F.data(), L.data(), gain.data(), width, exponentScale, powfOne);
                    ASSERT_EQ(end, wantEnd) << hwy::TargetName(target) << ", width " << width;
                    for (std::size_t i = 0; i < width; ++i)
                        ASSERT_TRUE(std::memcmp(&L[i], &wantL[i], sizeof(float)) == 0 &&
                                    std::memcmp(&gain[i], &wantGain[i], sizeof(float)) == 0)
                            << hwy::TargetName(target) << ", scale " << exponentScale << ", width " << width << ", luma "
                            << F[i] << " at " << i << ": " << L[i] << " " << gain[i] << " instead of " << wantL[i] << " "
                            << wantGain[i];
                }
            }
        }
    }
}

// Roll-off with masks 0, 1 and between, each pixel against QVNewHDRCompressionEffect::rollOff.
TEST(CompressionOnEveryTarget, RollOffGivesTheBytesOfItsOnePixelFormOnEveryTarget) {
    std::vector<everytarget::Kernel> kernels;
    auto pixels = everytarget::fixturePixels();
    // Values beyond +-1 (the square-root ends), hues either side of red and of exactly 6.
    const std::vector<std::array<float, 4>> more = {{1.0f, 4.0f, 4.0f, 4.0f},     {1.0f, 3.0f, 1.5f, 0.75f},
                                                    {1.0f, -2.5f, -0.1f, -0.3f},  {2.0f, 5.0f, 0.3f, 0.3000001f},
                                                    {1.0f, 3e38f, -3e38f, 0.0f},  {1.0f, 0.910144091f, 0.247949213f, 0.247898087f},
                                                    {0.2f, 0.9f, 0.85f, 0.95f},   {1.0f, -0.0f, 0.0f, 0.0f}};
    pixels.insert(pixels.end(), more.begin(), more.end());
    for (float m : {0.0f, 1.0f, 0.37f, 0.9f}) {
        kernels.push_back({"roll-off at mask " + std::to_string(m),
                           [m](const float* src, float* dst, std::size_t n) {
                               const std::vector<float> mask(n, m);
                               qvlg::compression::rollOffRow(src, mask.data(), dst, n);
                           },
                           [m](const float* src, float* dst) {
                               float rgb[3] = {src[1], src[2], src[3]};
                               QVNewHDRCompressionEffect::rollOff(rgb, src[0], m);
                               dst[0] = src[0], dst[1] = rgb[0], dst[2] = rgb[1], dst[3] = rgb[2];
                           }});
    }
    everytarget::expectOnePixelBytesOnEveryTarget(kernels, pixels);
}

// The luma plane and the gain and clip mask of rows of every width, against each pixel's
// 0.299 R + 0.587 G + 0.114 B, and its channels times its gain with 1 where their largest (in
// std::max's order) stays below A.
TEST(CompressionOnEveryTarget, LumaAndGainAndClipGiveTheBytesOfTheOnePixelFormsOnEveryTarget) {
    struct Restore {
        ~Restore() { hwy::SetSupportedTargetsForTest(0); }
    } restore;
    const auto pixels = everytarget::fixturePixels();
    const std::vector<float> gains = {1.0f, 0.5f, 2.0f, 0.0f, -0.0f, 1e30f, INFINITY, std::nanf(""), 1e-40f, 0.77f, 3.1f};
    const std::size_t N = pixels.size();
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t width : {1u, 3u, 5u, 7u, 13u, 15u, 17u, 31u, 33u, 61u, 261u}) {
            for (std::size_t start = 0; start < N; start += width) {
                std::vector<float> in(width * 4), gain(width), wantOut(width * 4), wantMask(width), wantL(width);
                for (std::size_t i = 0; i < width; ++i) {
                    std::memcpy(&in[i * 4], pixels[(start + i) % N].data(), 16);
                    gain[i] = gains[(start + i) % gains.size()];
                    const float* s = &in[i * 4];
                    const float r = s[1] * gain[i], g = s[2] * gain[i], b = s[3] * gain[i];
                    wantOut[i * 4] = s[0], wantOut[i * 4 + 1] = r, wantOut[i * 4 + 2] = g, wantOut[i * 4 + 3] = b;
                    wantMask[i] = std::max(r, std::max(g, b)) < s[0] ? 1.0f : 0.0f;
                    wantL[i] = qv::kern::luma(s[1], s[2], s[3]);
                }
                std::vector<float> L(width), out(width * 4), mask = gain, inPlace = in, maskInPlace = gain;
                qvlg::compression::lumaRow(in.data(), L.data(), width);
                qvlg::compression::gainAndClipRow(in.data(), mask.data(), out.data(), width);
                qvlg::compression::gainAndClipRow(inPlace.data(), maskInPlace.data(), inPlace.data(), width);
                for (std::size_t i = 0; i < width; ++i) {
                    const std::string at = std::string(hwy::TargetName(target)) + ", width " + std::to_string(width) +
                                           ", pixel " + everytarget::describe(&in[i * 4]) + ", gain " + std::to_string(gain[i]);
                    ASSERT_EQ(std::memcmp(&L[i], &wantL[i], 4), 0) << "luma on " << at;
                    ASSERT_EQ(std::memcmp(&out[i * 4], &wantOut[i * 4], 16), 0) << "gained on " << at;
                    ASSERT_EQ(std::memcmp(&inPlace[i * 4], &wantOut[i * 4], 16), 0) << "gained in place on " << at;
                    ASSERT_EQ(std::memcmp(&mask[i], &wantMask[i], 4), 0) << "clip mask on " << at;
                    ASSERT_EQ(std::memcmp(&maskInPlace[i], &wantMask[i], 4), 0) << "clip mask in place on " << at;
                }
            }
        }
    }
}

// The clip mask's exact box means, across (counts to means) and down (a row of means from running
// sums in double, then the sums moved on), against the formulas, on rows of every width: counts
// far apart and negative differences, scales that take a mean beyond the floats (where a cast
// rounds to an infinity), and running sums and rows with NaN, infinities, denormals and -0.
TEST(CompressionOnEveryTarget, ClipMaskMeansGiveTheBytesOfTheirFormulasOnEveryTarget) {
    struct Restore {
        ~Restore() { hwy::SetSupportedTargetsForTest(0); }
    } restore;
    const float floats[] = {0.25f, std::nanf(""), INFINITY, -INFINITY, FLT_MIN / 4.0f, -0.0f, 0.0f, 1.0f, FLT_MAX, 3e-39f,
                            0.7f,  1.0f / 3.0f};
    const double doubles[] = {12.5, std::nan(""), HUGE_VAL, -HUGE_VAL, 4e-320, -0.0, 0.0, 1e300, -3.0, 1.0 / 7.0,
                              2.0e38, 0.1};
    const int counts[] = {0, 1, 7, 2147483647, 16383, 123456789, -5, 1000000, 3, 2, 40000, 65535};
    const std::size_t kN = std::size(floats);
    // An entry of the tables for value i, each table's picks mixed apart from the others'.
    auto pick = [&](std::size_t i, std::uint32_t seed) {
        std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u + seed * 40503u;
        h ^= h >> 15;
        return static_cast<std::size_t>((h * 2246822519u) >> 16) % kN;
    };
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_GE(targets.size(), 2u);
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t n : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 61u, 256u, 261u})
            for (double invk : {1.0 / 3.0, 1.0 / 16383.0, 1.0, 1e30}) {
                const std::string at = std::string(hwy::TargetName(target)) + ", " + std::to_string(n) +
                                       " values, scale " + std::to_string(invk);
                std::vector<int> hi(n), lo(n);
                std::vector<float> add(n), sub(n);
                std::vector<double> acc(n);
                for (std::size_t i = 0; i < n; ++i) {
                    lo[i] = counts[pick(i, 1)] / 2;
                    hi[i] = lo[i] + counts[pick(i, 2)] / 2;
                    add[i] = floats[pick(i, 3)], sub[i] = floats[pick(i, 4)], acc[i] = doubles[pick(i, 5)];
                }
                std::vector<float> means(n), out(n);
                std::vector<double> moved = acc;
                qvlg::compression::countsToMeans(hi.data(), lo.data(), means.data(), n, invk);
                qvlg::compression::columnStep(out.data(), moved.data(), add.data(), sub.data(), n, invk);
                for (std::size_t i = 0; i < n; ++i) {
                    const float mean = static_cast<float>(static_cast<double>(hi[i] - lo[i]) * invk);
                    ASSERT_EQ(std::memcmp(&means[i], &mean, 4), 0) << "counts " << hi[i] << " - " << lo[i] << " on " << at;
                    const float row = static_cast<float>(acc[i] * invk);
                    const double next = acc[i] + (static_cast<double>(add[i]) - static_cast<double>(sub[i]));
                    ASSERT_TRUE(std::memcmp(&out[i], &row, 4) == 0 || (std::isnan(out[i]) && std::isnan(row)))
                        << "means of sum " << acc[i] << " on " << at << ": " << out[i] << " instead of " << row;
                    ASSERT_TRUE(std::memcmp(&moved[i], &next, 8) == 0 || (std::isnan(moved[i]) && std::isnan(next)))
                        << "sum " << acc[i] << " + " << add[i] << " - " << sub[i] << " on " << at << ": " << moved[i]
                        << " instead of " << next;
                }
            }
    }
}

}  // namespace passgainsoneverytarget
