#pragma once
// What the row kernels' every-target tests that take planes beside their pixels share: a fixture
// of awkward plane values, the row widths, the run over every instruction set compiled in that
// this processor has, and a comparison that asks only for a not-number where the one-pixel form
// makes one.

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

namespace rowplanes {

// Filtered values, gains, coefficients and factors: the awkward values first, the smallest normal
// float and its neighbours, then a spread over and beyond 0..1.
inline std::vector<float> planeValues() {
    const float nan = std::nanf(""), inf = INFINITY, den = FLT_MIN / 4.0f;
    std::vector<float> v = {nan,     0.5f,   inf,  FLT_MIN, -inf, den,  0.0f, std::nextafter(FLT_MIN, 1.0f),
                            -0.0f,   1.0f,   0.001f, std::nextafter(FLT_MIN, 0.0f), 3.0f, 1e-7f, -1.0f, 0.9f,
                            0.4f,    0.6f,   1.7f, -den, 0.5f, -0.3f, 2 * den, 0.75f, 1e30f, 1.3f, 0.2f, -0.001f};
    for (int k = 0; k < 97; ++k) v.push_back(std::fmod(0.37f * static_cast<float>(k), 1.3f) - 0.1f);
    return v;
}

// Every tail short of a vector of up to sixteen lanes, and rows of several vectors.
inline const std::size_t kRowWidths[] = {1, 3, 5, 7, 13, 15, 16, 17, 31, 33, 61, 261};

// body() once on every instruction set compiled in that this processor has, the processor's own
// choice restored however it ends.
template <class Body>
void onEveryTarget(Body&& body) {
    struct Restore {
        ~Restore() { hwy::SetSupportedTargetsForTest(0); }
    } restore;
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // This machine's processors run at least one vector target besides the portable one.
    EXPECT_GE(targets.size(), 2u);
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        body(target);
    }
}

// `count` ARGB pixels of `pixels` from `start` on, wrapping round.
inline std::vector<float> pixelsFrom(const std::vector<std::array<float, 4>>& pixels, std::size_t start,
                                     std::size_t count) {
    std::vector<float> argb(count * 4);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&argb[i * 4], pixels[(start + i) % pixels.size()].data(), 16);
    return argb;
}

// The same bytes, or where the one-pixel form gives a not-number, a not-number: where two meet in
// a sum or product the result is either, whichever the compiler puts first (in the one-pixel form
// too).
inline bool sameValue(float got, float want) {
    return std::isnan(want) ? std::isnan(got) : std::memcmp(&got, &want, sizeof got) == 0;
}

}  // namespace rowplanes
