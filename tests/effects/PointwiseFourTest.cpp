// The pointwise colour effects take a row four pixels at a time and its last pixels one at a time:
// each pixel must come out the same bytes either way, whatever its place among the four. Every
// group runs at both of its stored settings over pixels that include greys, ties between
// channels, every hue sector and its borders, hues just short of a full turn, values beyond 0..1
// and not numbers.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AdjustmentSettings.h"
#include "LayerGroupsTestUtil.h"

namespace {

std::vector<std::array<float, 4>> fixturePixels() {
    const float nan = std::nanf(""), inf = INFINITY;
    std::vector<std::array<float, 4>> pixels = {
        {0.6f, 0.8f, 0.4f, 0.2f},    {0.6f, 0.1f, 0.5f, 0.3f},      {0.6f, 0.9f, 0.15f, 0.12f},  {0.6f, 0.5f, 0.5f, 0.5f},
        {0.6f, 0.0f, 0.0f, 0.0f},    {1.0f, 1.0f, 1.0f, 1.0f},      {0.6f, 0.7f, 0.7f, 0.2f},    {0.6f, 0.3f, 0.6f, 0.6f},
        {0.6f, 0.6f, 0.2f, 0.6f},    {0.2f, 0.9f, 0.1f, 0.4f},      {0.6f, 0.9f, 0.4f, 0.1f},    {1.7f, 1.7f, -0.3f, 0.5f},
        {0.6f, nan, 0.4f, 0.2f},     {nan, 0.2f, 0.2f, 0.21f},      {0.6f, 0.999f, 0.0f, 0.998f}, {-0.5f, 0.25f, 0.5f, 0.75f},
        {0.6f, 0.05f, 0.02f, 0.01f}, {0.6f, 0.6f, 0.61f, 0.59f},    {0.6f, 0.0f, 1.0f, 0.0f},    {0.6f, 0.4f, 0.0f, 1.0f},
        {0.6f, 0.9f, 0.1f, 0.1000001f}, {0.6f, 0.5f, 0.4999999f, 0.5f}, {0.6f, inf, 0.3f, -inf}, {0.6f, 3.0f, 2.0f, 0.5f},
        {0.6f, 1e-7f, 0.0f, 2e-7f},  {0.6f, 0.2f, 0.8f, 0.8f},      {0.6f, 0.8f, 0.2f, 0.8f},    {0.6f, 0.2f, 0.2f, 0.8f}};
    for (int k = 0; k < 40; ++k)
        pixels.push_back({0.6f, std::fmod(0.37f * k, 1.0f), std::fmod(0.71f * k + 0.2f, 1.0f), std::fmod(0.13f * k + 0.5f, 1.0f)});
    return pixels;
}

TEST(PointwiseFour, FourAtATimeGivesThePixelsOfOneAtATime) {
    QVRegisterLayerGroupClasses();
    const std::vector<std::array<float, 4>> pixels = fixturePixels();
    // Row r: columns 0..3 hold pixels r, r+1, r+2, r+3 (taken four at a time), column 4 pixel r
    // (taken alone).
    const std::size_t N = pixels.size(), W = 5;
    auto* buf = static_cast<float*>(std::malloc(N * W * 16));
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t col = 0; col < W; ++col)
            std::memcpy(buf + (r * W + col) * 4, pixels[col < 4 ? (r + col) % N : r].data(), 16);
    const QVImage::Ref input = QVImage::withBuffer(buf, W, N);
    for (const char* id : {"QVColorFilterGroup", "QVSplitToningGroup", "QVCurveGroup", "QVColorGroupS", "QVFinalGroup"})
        for (int which = 0; which < 2; ++which) {
            const QVGroup::Ref group = QVMakeGroup(id);
            ASSERT_TRUE(group) << id;
            ASSERT_TRUE(lgtest::applySetting(group, which)) << id;
            const QVImage::Ref out = lgtest::render({group}, input);
            for (std::size_t r = 0; r < N; ++r)
                for (std::size_t j = 0; j < 4; ++j) {
                    const float* one = out->data() + (r * W + 4) * 4;
                    const float* four = out->data() + (((r + N - j) % N) * W + j) * 4;
                    EXPECT_EQ(std::memcmp(one, four, 16), 0)
                        << id << " setting " << which << " pixel " << r << " lane " << j << ": " << one[1] << " "
                        << one[2] << " " << one[3] << " against " << four[1] << " " << four[2] << " " << four[3];
                }
        }
}

}  // namespace
