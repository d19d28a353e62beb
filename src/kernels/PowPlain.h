#pragma once
// x^y as exp(y ln x) with a polynomial logarithm and exponential, one value at a time: the plain
// form of the vector kernels in PowLanes-inl.h, which repeat these operations in this order on
// every lane, so both give the same bytes (no fused multiply-add: -ffp-contract=off). Not the bytes
// powf gives: within a few float steps of it where the caller keeps to the ranges below (the tests
// state the bound), at a fraction of the cost.

#include <bit>
#include <cstdint>
#include <initializer_list>

namespace qv::kern {

// Natural logarithm of a positive, normal, finite x (others give a meaningless value): x = m 2^e
// with m in [sqrt(1/2), sqrt(2)), ln x = e ln 2 + ln m, ln 2 split in two so that e ln 2 keeps its
// precision, and ln(1) is exactly 0.
inline float logPositive(float x) {
    const auto bits = std::bit_cast<std::int32_t>(x);
    float e = static_cast<float>((bits >> 23) - 126);
    // The mantissa in [0.5, 1).
    float m = std::bit_cast<float>((bits & 0x007fffff) | 0x3f000000);
    const bool low = m < 0.707106781186547524f;
    e = e - (low ? 1.0f : 0.0f);
    m = (m + (low ? m : 0.0f)) - 1.0f;
    const float z = m * m;
    float y = 7.0376836292e-2f;
    for (float c : {-1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f, -1.6668057665e-1f,
                    2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f})
        y = y * m + c;
    y = (y * m) * z;
    y = y + e * -2.12194440e-4f;
    y = y - z * 0.5f;
    return (m + y) + e * 0.693359375f;
}

// e^x: 2^n e^r with n the nearest whole number to x / ln 2 and r the rest, ln 2 again split in two;
// e^0 is exactly 1. x outside [-80, 80], NaN included, is taken as 0 (its result means nothing).
inline float expBounded(float in) {
    float x = in >= -80.0f && in <= 80.0f ? in : 0.0f;
    float n = x * 1.44269504088896341f + 0.5f;
    const float t = static_cast<float>(static_cast<std::int32_t>(n));
    n = t - (t > n ? 1.0f : 0.0f);  // floor
    const auto whole = static_cast<std::int32_t>(n);
    x = x - n * 0.693359375f;
    x = x - n * -2.12194440e-4f;
    const float z = x * x;
    float y = 1.9875691500e-4f;
    for (float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f})
        y = y * x + c;
    return ((y * z + x) + 1.0f) * std::bit_cast<float>((whole + 127) << 23);
}

}  // namespace qv::kern
