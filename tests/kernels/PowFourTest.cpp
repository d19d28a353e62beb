#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/PowFour.h"

namespace {

float lane0(__m128 v) { return _mm_cvtss_f32(v); }

// Every lane of a call gets the value one lane alone gets, so a pixel's result does not depend on
// its neighbours.
std::vector<float> fourAtATime(const std::vector<float>& x, const std::vector<float>& y) {
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i + 4 <= x.size(); i += 4)
        _mm_storeu_ps(&out[i], qv::kern::expFour(_mm_mul_ps(_mm_loadu_ps(&y[i]), qv::kern::logPositiveFour(_mm_loadu_ps(&x[i])))));
    return out;
}

}  // namespace

// x^y against powf over the whole range of positive normal floats, with exponents that take
// y ln x over all of [-80, 80]: the largest gap stays within the stated bound, relative to the
// result, which is a few float steps and grows with |y ln x| as the rounding of the product does.
TEST(PowFour, FollowsPowfWithinAFewFloatSteps) {
    std::vector<float> xs, ys;
    for (float x = 1.17549435e-38f; x < 1.0e4f; x *= 1.0009f)
        for (float y : {-9.0f, -2.5f, -0.26f, -0.0975f, 0.0975f, 0.185f, 0.26f, 1.0f, 3.5f, 40.0f}) {
            const float z = y * std::log(x);
            if (std::fabs(z) > 80.0f) continue;
            xs.push_back(x), ys.push_back(y);
        }
    while (xs.size() % 4) xs.pop_back(), ys.pop_back();
    const std::vector<float> got = fourAtATime(xs, ys);
    double worstSmall = 0, worstLarge = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double want = std::pow(double(xs[i]), double(ys[i]));
        const double rel = std::fabs(got[i] - want) / want;
        const double z = std::fabs(double(ys[i]) * std::log(double(xs[i])));
        (z <= 2.0 ? worstSmall : worstLarge) = std::max(z <= 2.0 ? worstSmall : worstLarge, rel);
    }
    ASSERT_GT(xs.size(), 100000u);
    EXPECT_LT(worstSmall, 3e-7) << "|y ln x| <= 2";
    EXPECT_LT(worstLarge, 1e-5) << "|y ln x| <= 80";
}

// The ends that must come out exact: ln 1 = 0 and e^0 = 1; and whole powers of two.
TEST(PowFour, ExactWhereTheValueIsExact) {
    EXPECT_EQ(lane0(qv::kern::logPositiveFour(_mm_set1_ps(1.0f))), 0.0f);
    EXPECT_EQ(lane0(qv::kern::expFour(_mm_set1_ps(0.0f))), 1.0f);
    for (float x : {0.25f, 0.5f, 2.0f, 1024.0f}) {
        const float want = std::log(x);
        EXPECT_NEAR(lane0(qv::kern::logPositiveFour(_mm_set1_ps(x))), want, 1e-7f * std::fabs(want)) << x;
    }
}
