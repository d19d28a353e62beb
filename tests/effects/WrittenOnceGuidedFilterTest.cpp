// The fast guided filter's row steps, written once for every vector width, on every target compiled
// in that this processor runs, byte for byte against their one-value forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "kernels/guided_filter_lanes.h"

namespace guided_every_target {

// Not numbers, infinities, denormals, signed zeros and large values among ordinary ones.
std::vector<float> values(std::size_t n, unsigned seed) {
    const float special[] = {std::nanf(""), INFINITY, -INFINITY, FLT_MIN / 4.0f, -FLT_MIN / 4.0f, 0.0f,
                             -0.0f,         1.0f,     FLT_MAX,   -3.5e30f,       FLT_MIN,         0.5f};
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = (seed >> 7) % 5 == 0 ? special[(seed >> 12) % std::size(special)]
                                    : static_cast<float>((seed >> 8) & 0xffff) / 32768.0f - 0.7f;
    }
    return v;
}

// The same bytes, or both not numbers: which NaN an operation passes on follows the order of its
// operands, which the compiler may swap in the one-value form.
bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

struct EveryTarget {
    ~EveryTarget() { hwy::SetSupportedTargetsForTest(0); }
    std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
};

const std::size_t kWidths[] = {1, 2, 3, 5, 7, 13, 15, 16, 17, 31, 33, 47, 61, 261};

// Output pixels over reduced ones as the filter places them (a fraction of a reduced pixel apart,
// so a vector of them picks from a few), and spread far apart along the row (so they are gathered).
TEST(GuidedFilterOnEveryTarget, EnlargementAlongXGivesThePlainFormsBytes) {
    EveryTarget every;
    ASSERT_GE(every.targets.size(), 2u);
    for (int64_t target : every.targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t W : kWidths)
            for (int wd : {1, 2, 5, 17, 40, 300})
                for (bool scattered : {false, true}) {
                    const auto a = values(static_cast<std::size_t>(wd), 7u + W), b = values(static_cast<std::size_t>(wd), 11u);
                    std::vector<int> x0(W), x1(W);
                    std::vector<float> wx(W);
                    unsigned seed = 99u;
                    for (std::size_t x = 0; x < W; ++x) {
                        seed = seed * 1103515245u + 12345u;
                        const float pos = std::max(0.0f, (static_cast<float>(x) + 0.5f) * static_cast<float>(wd) /
                                                               static_cast<float>(W) - 0.5f);
                        x0[x] = scattered ? static_cast<int>((seed >> 9) % static_cast<unsigned>(wd))
                                          : std::min(static_cast<int>(pos), wd - 1);
                        wx[x] = scattered ? static_cast<float>((seed >> 3) & 255) / 255.0f : pos - std::floor(pos);
                    }
                    // Along the row the reduced pixels never go back.
                    std::sort(x0.begin(), x0.end());
                    for (std::size_t x = 0; x < W; ++x) x1[x] = std::min(x0[x] + 1, wd - 1);
                    std::vector<float> wantA(W), wantB(W), gotA(W, -1.0f), gotB(W, -1.0f);
                    guided_filter_lanes::enlargeRowsPlain(a.data(), b.data(), x0.data(), x1.data(), wx.data(),
                                                          wantA.data(), wantB.data(), W);
                    guided_filter_lanes::enlargeRows(a.data(), b.data(), x0.data(), x1.data(), wx.data(), gotA.data(),
                                                     gotB.data(), W, wd);
                    for (std::size_t x = 0; x < W; ++x)
                        ASSERT_TRUE(same(wantA[x], gotA[x]) && same(wantB[x], gotB[x]))
                            << hwy::TargetName(target) << ", " << W << " pixels over " << wd
                            << (scattered ? " scattered" : "") << ", pixel " << x << ": " << gotA[x] << " / " << gotB[x]
                            << " instead of " << wantA[x] << " / " << wantB[x];
                }
    }
}

// The streamed blend of two enlarged rows and the product-and-sum, at every alignment of the output.
TEST(GuidedFilterOnEveryTarget, RowBlendAndProductGiveThePlainFormsBytes) {
    EveryTarget every;
    ASSERT_GE(every.targets.size(), 2u);
    for (int64_t target : every.targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t n : kWidths)
            for (std::size_t shift : {0u, 1u, 3u, 7u, 13u}) {
                const auto a0 = values(n, 1u), a1 = values(n, 2u), b0 = values(n, 3u), b1 = values(n, 4u),
                           in = values(n, 5u);
                const float vy = 0.375f, wy = 0.625f;
                std::vector<float> store(n + 32, -1.0f), sum(n, -1.0f);
                float* out = store.data() + shift;
                guided_filter_lanes::blendRowStreamed(a0.data(), a1.data(), b0.data(), b1.data(), in.data(), out, vy,
                                                      wy, n);
                guided_filter_lanes::flushStreams();
                guided_filter_lanes::multiplyAdd(sum.data(), a0.data(), b0.data(), in.data(), n);
                for (std::size_t x = 0; x < n; ++x) {
                    const float want = (vy * a0[x] + wy * a1[x]) * in[x] + (vy * b0[x] + wy * b1[x]);
                    ASSERT_TRUE(same(want, out[x]))
                        << "blend on " << hwy::TargetName(target) << ", " << n << " pixels from " << shift << ", pixel "
                        << x << ": " << out[x] << " instead of " << want;
                    const float product = a0[x] * in[x] + b0[x];
                    ASSERT_TRUE(same(product, sum[x]))
                        << "product on " << hwy::TargetName(target) << ", " << n << " values, value " << x;
                }
                for (std::size_t k = 0; k < shift; ++k) ASSERT_EQ(store[k], -1.0f) << "written before the row";
                for (std::size_t k = shift + n; k < store.size(); ++k) ASSERT_EQ(store[k], -1.0f) << "written past the row";
            }
    }
}

// The coefficients a and b from box means, and ARGB pixels formed from three floats a pixel of
// them (A taken from I), against their formulas: every width short of a vector of pixels and
// beyond it, coefficients read from arrays that end where the row's do, into another buffer and in
// place, nothing written past the row.
TEST(GuidedFilterOnEveryTarget, CoefficientsAndTheirColourProductGiveThePlainFormsBytes) {
    EveryTarget every;
    ASSERT_GE(every.targets.size(), 2u);
    for (int64_t target : every.targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t n : kWidths) {
            const std::string at = std::string(hwy::TargetName(target)) + ", " + std::to_string(n);
            const auto M = values(3 * n, 21u), MII = values(3 * n, 22u);
            for (float e : {1e-4f, 0.04f, 0.0f}) {
                std::vector<float> a(3 * n, -1.0f), b(3 * n, -1.0f);
                guided_filter_lanes::coefficients(a.data(), b.data(), M.data(), MII.data(), 3 * n, e);
                for (std::size_t i = 0; i < 3 * n; ++i) {
                    const float v = MII[i] - M[i] * M[i];
                    const float wantA = v / (v + e), wantB = M[i] - wantA * M[i];
                    ASSERT_TRUE(same(wantA, a[i]) && same(wantB, b[i]))
                        << "coefficients on " << at << " values, e " << e << ", value " << i << ": " << a[i] << " / "
                        << b[i] << " instead of " << wantA << " / " << wantB;
                }
            }
            const auto A = values(3 * n, 23u), B = values(3 * n, 24u), I = values(4 * n, 25u);
            std::vector<float> store(4 * n + 16, -1.0f), inPlace = I;
            guided_filter_lanes::applyRgb(store.data(), A.data(), B.data(), I.data(), n);
            guided_filter_lanes::applyRgb(inPlace.data(), A.data(), B.data(), inPlace.data(), n);
            for (std::size_t p = 0; p < n; ++p)
                for (std::size_t c = 0; c < 4; ++c) {
                    const float want = c == 0 ? I[4 * p] : A[3 * p + c - 1] * I[4 * p + c] + B[3 * p + c - 1];
                    ASSERT_TRUE(same(want, store[4 * p + c]) && same(want, inPlace[4 * p + c]))
                        << "colour product on " << at << " pixels, pixel " << p << ", channel " << c << ": "
                        << store[4 * p + c] << " (in place " << inPlace[4 * p + c] << ") instead of " << want;
                }
            for (std::size_t k = 4 * n; k < store.size(); ++k) ASSERT_EQ(store[k], -1.0f) << "written past the row";
        }
    }
}

}  // namespace guided_every_target
