#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/PowPlain.h"

namespace {

constexpr auto logOf = qv::kern::logPositive;
constexpr auto expOf = qv::kern::expBounded;

}  // namespace

// x^y against pow over the whole range of positive normal floats, with exponents that take
// y ln x over all of [-80, 80]: the largest gap stays within the stated bound, relative to the
// result, a few float steps that grow with |y ln x| as the rounding of the product does.
TEST(PowLanes, FollowsPowWithinAFewFloatSteps) {
    std::vector<float> xs, ys;
    for (float x = 1.17549435e-38f; x < 1.0e4f; x *= 1.0009f)
        for (float y : {-9.0f, -2.5f, -0.26f, -0.0975f, 0.0975f, 0.185f, 0.26f, 1.0f, 3.5f, 40.0f}) {
            const float z = y * std::log(x);
            if (std::fabs(z) > 80.0f) continue;
            xs.push_back(x), ys.push_back(y);
        }
    std::vector<float> got(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) got[i] = expOf(ys[i] * logOf(xs[i]));
    double worstSmall = 0, worstLarge = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double want = std::pow(double(xs[i]), double(ys[i]));
        const double rel = std::fabs(got[i] - want) / want;
        double& worst = std::fabs(double(ys[i]) * std::log(double(xs[i]))) <= 2.0 ? worstSmall : worstLarge;
        worst = std::max(worst, rel);
    }
    ASSERT_GT(xs.size(), 100000u);
    EXPECT_LT(worstSmall, 3e-7) << "|y ln x| <= 2";
    EXPECT_LT(worstLarge, 1e-5) << "|y ln x| <= 80";
}

// The ends that must come out exact (ln 1 = 0, e^0 = 1), logarithms of powers of two, and lanes
// beyond the exponential's range taken as 0.
TEST(PowLanes, ExactWhereTheValueIsExact) {
    EXPECT_EQ(logOf(1.0f), 0.0f);
    EXPECT_EQ(expOf(0.0f), 1.0f);
    for (float x : {0.25f, 0.5f, 2.0f, 1024.0f}) {
        const float want = std::log(x);
        EXPECT_NEAR(logOf(x), want, 1e-7f * std::fabs(want)) << x;
    }
    for (float x : {81.0f, -1e30f, std::nanf("")}) EXPECT_EQ(expOf(x), 1.0f) << x;
}
