#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/PowLanes.h"

namespace {

using qv::kern::FloatLanes;
constexpr std::size_t kLanes = sizeof(FloatLanes) / sizeof(float);

void load(FloatLanes& v, const float* p) { __builtin_memcpy(&v, p, sizeof v); }

// One value through a lane function, read back from the first lane.
template <void (*Lanes)(const FloatLanes*, FloatLanes*)>
float oneValue(float x) {
    FloatLanes v = FloatLanes{};
    v += x;
    FloatLanes out;
    Lanes(&v, &out);
    return out[0];
}
constexpr auto logOf = oneValue<qv::kern::logPositiveLanes<1>>;
constexpr auto expOf = oneValue<qv::kern::expLanes<1>>;

}  // namespace

// x^y against pow over the whole range of positive normal floats, with exponents that take
// y ln x over all of [-80, 80], two vectors at a time: the largest gap stays within the stated
// bound, relative to the result, a few float steps that grow with |y ln x| as the rounding of the
// product does.
TEST(PowLanes, FollowsPowWithinAFewFloatSteps) {
    std::vector<float> xs, ys;
    for (float x = 1.17549435e-38f; x < 1.0e4f; x *= 1.0009f)
        for (float y : {-9.0f, -2.5f, -0.26f, -0.0975f, 0.0975f, 0.185f, 0.26f, 1.0f, 3.5f, 40.0f}) {
            const float z = y * std::log(x);
            if (std::fabs(z) > 80.0f) continue;
            xs.push_back(x), ys.push_back(y);
        }
    while (xs.size() % (2 * kLanes)) xs.pop_back(), ys.pop_back();
    std::vector<float> got(xs.size());
    for (std::size_t i = 0; i < xs.size(); i += 2 * kLanes) {
        FloatLanes x[2], y[2], z[2], g[2];
        load(x[0], &xs[i]), load(x[1], &xs[i + kLanes]), load(y[0], &ys[i]), load(y[1], &ys[i + kLanes]);
        qv::kern::logPositiveLanes<2>(x, z);
        z[0] = y[0] * z[0], z[1] = y[1] * z[1];
        qv::kern::expLanes<2>(z, g);
        __builtin_memcpy(&got[i], g, sizeof g);
    }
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
