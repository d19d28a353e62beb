// New HDR Compression's pass gains, written once for all vector widths, on every instruction set
// this processor runs: the bytes of their one-value form.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "layergroups/QVNewHDRCompressionGroup/QVPassGainLanes.h"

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

}  // namespace passgainsoneverytarget
