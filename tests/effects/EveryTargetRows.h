#pragma once
// What the tests of kernels written once for all vector widths share: a row fixture of awkward
// pixels, and the check that a kernel's row form gives, on every instruction set it was compiled
// for that this processor has (Highway lets a test narrow the choice to one), the bytes of its
// one-pixel form for every pixel, in rows of every width that leaves a different tail short of a
// vector (and rows of several chunks), in place and into another buffer.

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

namespace everytarget {

// The first float where `a` differs from `b` bit for bit, as text; empty when none does. Two NaNs
// count as alike: which NaN an operation passes on depends on operand order, which the compiler may
// swap in the plain form too.
inline std::string firstDifference(const float* a, const float* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if (x != y && !(std::isnan(a[i]) && std::isnan(b[i]))) {
            char text[96];
            std::snprintf(text, sizeof text, "float %zu: %08x (%g) instead of %08x (%g)", i, x, a[i], y, b[i]);
            return text;
        }
    }
    return "";
}

// Not numbers, infinities, denormals, signed zeros, ties between channels, every hue sector and
// values beyond 0..1, then a spread of ordinary colours.
inline std::vector<std::array<float, 4>> fixturePixels() {
    const float nan = std::nanf(""), inf = INFINITY, den = FLT_MIN / 4.0f;
    std::vector<std::array<float, 4>> pixels = {
        {0.6f, 0.8f, 0.4f, 0.2f},   {0.6f, 0.1f, 0.5f, 0.3f},     {0.6f, 0.9f, 0.15f, 0.12f}, {0.6f, 0.5f, 0.5f, 0.5f},
        {0.6f, 0.0f, 0.0f, 0.0f},   {1.0f, 1.0f, 1.0f, 1.0f},     {0.6f, 0.7f, 0.7f, 0.2f},   {0.6f, 0.3f, 0.6f, 0.6f},
        {0.6f, 0.6f, 0.2f, 0.6f},   {0.2f, 0.9f, 0.1f, 0.4f},     {1.7f, 1.7f, -0.3f, 0.5f},  {0.6f, nan, 0.4f, 0.2f},
        {nan, 0.2f, nan, 0.21f},    {0.6f, nan, nan, nan},        {0.6f, inf, 0.3f, -inf},    {0.6f, -inf, inf, 0.5f},
        {inf, inf, inf, inf},       {0.6f, den, 0.0f, 2 * den},   {0.6f, -den, den, 0.5f},    {den, 0.5f, 0.5f + FLT_EPSILON, 0.5f},
        {0.6f, 1.0f - den, 1.0f, den}, {-0.0f, -0.0f, 0.5f, -0.0f}, {0.6f, 1.0f, -0.0f, 1.0f}, {0.6f, 0.999f, 0.0f, 0.998f},
        {0.6f, 0.0f, 1.0f, 0.0f},   {0.6f, 0.4f, 0.0f, 1.0f},     {0.6f, 0.9f, 0.1f, 0.1000001f}, {0.6f, 0.5f, 0.4999999f, 0.5f},
        {0.6f, 3.0f, 2.0f, 0.5f},   {0.6f, 1e-7f, 0.0f, 2e-7f},   {0.6f, 0.2f, 0.8f, 0.8f},   {0.6f, 0.2f, 0.2f, 0.8f},
        {0.6f, -0.0f, -0.0f, -0.0f}, {0.6f, -0.0f, 0.0f, -0.0f}, {0.6f, -den, -0.0f, -den},  {0.6f, -1.0f, -2.0f, -0.0f}};
    for (int k = 0; k < 160; ++k)
        pixels.push_back({0.6f, std::fmod(0.37f * k, 1.0f), std::fmod(0.71f * k + 0.2f, 1.0f), std::fmod(0.13f * k + 0.5f, 1.0f)});
    return pixels;
}

struct Kernel {
    std::string name;
    std::function<void(const float*, float*, std::size_t)> row;
    std::function<void(const float*, float*)> pixel;
};

inline std::string describe(const float* p) {
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]);
}

// Every kernel on every target over `pixels`, byte for byte against its one-pixel form.
inline void expectOnePixelBytesOnEveryTarget(const std::vector<Kernel>& kernels,
                                             const std::vector<std::array<float, 4>>& pixels = fixturePixels()) {
    // Restores the processor's own choice of target however the check ends.
    struct Restore {
        ~Restore() { hwy::SetSupportedTargetsForTest(0); }
    } restore;
    const std::size_t N = pixels.size();
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // This machine's processors run at least one vector target besides the portable one.
    ASSERT_GE(targets.size(), 2u);
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (const Kernel& k : kernels) {
            // 261: more than one chunk of the kernels that read their tables a chunk at a time.
            for (std::size_t width : {1u, 3u, 5u, 7u, 13u, 15u, 17u, 31u, 33u, 61u, 261u}) {
                for (std::size_t start = 0; start < N; start += width) {
                    std::vector<float> in(width * 4), want(width * 4), got(width * 4);
                    for (std::size_t i = 0; i < width; ++i) std::memcpy(&in[i * 4], pixels[(start + i) % N].data(), 16);
                    for (std::size_t i = 0; i < width; ++i) k.pixel(&in[i * 4], &want[i * 4]);
                    k.row(in.data(), got.data(), width);
                    std::vector<float> inPlace = in;
                    k.row(inPlace.data(), inPlace.data(), width);
                    for (std::size_t i = 0; i < width; ++i) {
                        ASSERT_EQ(std::memcmp(&got[i * 4], &want[i * 4], 16), 0)
                            << k.name << " on " << hwy::TargetName(target) << ", width " << width << ", pixel "
                            << describe(&in[i * 4]) << ": " << describe(&got[i * 4]) << " instead of " << describe(&want[i * 4]);
                        ASSERT_EQ(std::memcmp(&inPlace[i * 4], &want[i * 4], 16), 0)
                            << k.name << " in place on " << hwy::TargetName(target) << ", width " << width;
                    }
                }
            }
        }
    }
}

}  // namespace everytarget
