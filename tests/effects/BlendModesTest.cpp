// The 21 layer blend modes: names and indexes, every formula on hand-computed pixels, and the A
// rule (mode 0 copies whole pixels, the others never touch the output's A).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "layergroups/QVFinalGroup/VL_Blend.h"

namespace {

TEST(BlendModes, NamesAndIndexes) {
    const char* names[] = {"Normal",     "Soft Light",  "Hard Light",         "Overlay",           "Multiply",
                           "Screen",     "Luminosity",  "Color",              "Color Dodge",       "Color Burn",
                           "Linear Color Dodge",        "Linear Color Burn",  "Darken",            "Lighten",
                           "Difference", "Exclusion",   "Reflex",             "Linear Light",      "Pin Light",
                           "Vivid Light", "Hard Mix"};
    for (std::uint32_t i = 0; i < 21; ++i) EXPECT_STREQ(VL_BlendName(i), names[i]) << i;
    EXPECT_STREQ(VL_BlendName(21), "Normal");
    const std::array<std::uint32_t, 8> offered = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(Orvane_HDR_Blend_Modes, offered);
}

// Two pixels; base (b) and top (t) per channel. The second carries t = 0 and the first t = 1 in
// one channel each, for the exact-equality branches of dodge, burn and reflex.
constexpr float kBase[2][3] = {{0.75f, 0.2f, 0.5f}, {0.7f, 0.9f, 0.3f}};
constexpr float kTop[2][3] = {{0.25f, 0.6f, 1.0f}, {0.25f, 0.0f, 0.8f}};

struct BlendModesRow {
    std::uint32_t mode;
    float expected[2][3];
};

// By hand from the formulas; e.g. soft light b .75 t .25: 2(.75)(.25) + .5625(.5) = .65625;
// b .2 t .6: sqrt(.2)(.2) + 2(.2)(.4) = .249443; vivid light b .75 t .25: 1 - .25/.5 = .5, so
// hard mix gives 1, while b .7 gives .4 and hard mix 0.
const BlendModesRow kRows[] = {
    {1, {{0.65625f, 0.249443f, 0.707107f}, {0.595f, 0.81f, 0.448634f}}},
    {2, {{0.375f, 0.36f, 1.0f}, {0.35f, 0.0f, 0.72f}}},
    {3, {{0.625f, 0.24f, 1.0f}, {0.55f, 0.8f, 0.48f}}},
    {4, {{0.1875f, 0.12f, 0.5f}, {0.175f, 0.0f, 0.24f}}},
    {5, {{0.8125f, 0.68f, 1.0f}, {0.775f, 0.9f, 0.86f}}},
    {6, {{0.892305f, 0.342289f, 0.642335f}, {0.09414f, 0.294159f, -0.305863f}}},
    {7, {{0.107707f, 0.457701f, 0.857678f}, {0.855864f, 0.605838f, 1.405866f}}},
    {8, {{1.0f, 0.5f, 1.0f}, {0.933333f, 0.9f, 1.0f}}},
    {9, {{0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.125f}}},
    {10, {{1.0f, 0.8f, 1.0f}, {0.95f, 0.9f, 1.0f}}},
    {11, {{0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.1f}}},
    {12, {{0.25f, 0.2f, 0.5f}, {0.25f, 0.0f, 0.3f}}},
    {13, {{0.75f, 0.6f, 1.0f}, {0.7f, 0.9f, 0.8f}}},
    {14, {{0.5f, 0.4f, 0.5f}, {0.45f, 0.9f, 0.5f}}},
    {15, {{0.625f, 0.56f, 0.5f}, {0.6f, 0.9f, 0.62f}}},
    {16, {{0.75f, 0.1f, 1.0f}, {0.653333f, 0.81f, 0.45f}}},
    {17, {{0.25f, 0.4f, 1.0f}, {0.2f, 0.0f, 0.9f}}},
    {18, {{0.5f, 0.2f, 1.0f}, {0.5f, 0.0f, 0.6f}}},
    {19, {{0.5f, 0.25f, 1.0f}, {0.4f, 0.0f, 0.75f}}},
    {20, {{1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}}},
};

std::vector<float> pixels(const float (&rgb)[2][3], float alpha) {
    std::vector<float> v;
    for (const auto& p : rgb) v.insert(v.end(), {alpha, p[0], p[1], p[2]});
    return v;
}

TEST(BlendModes, EveryFormulaOnHandComputedPixels) {
    const std::vector<float> base = pixels(kBase, 0.3f), top = pixels(kTop, 0.9f);
    for (const BlendModesRow& row : kRows) {
        std::vector<float> out(8, 0.125f);
        VL_Blend(row.mode, base.data(), top.data(), out.data(), 2, 1);
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(out[p * 4], 0.125f) << VL_BlendName(row.mode) << ": A is never written";
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out[p * 4 + 1 + c], row.expected[p][c], 2e-6f)
                    << VL_BlendName(row.mode) << " pixel " << p << " channel " << c;
        }
    }
}

TEST(BlendModes, NormalCopiesWholePixelsAndUnknownIndexesBlendAsNormal) {
    const std::vector<float> base = pixels(kBase, 0.3f), top = pixels(kTop, 0.9f);
    for (std::uint32_t mode : {0u, 21u, 4000000000u}) {
        std::vector<float> out(8, -1.0f);
        VL_Blend(mode, base.data(), top.data(), out.data(), 2, 1);
        EXPECT_EQ(out, top) << mode;
    }
    std::vector<float> same = top;
    VL_Blend(0, base.data(), same.data(), same.data(), 2, 1);
    EXPECT_EQ(same, top);
}

TEST(BlendModes, HDRValuesPassThroughTheUnlimitedModes) {
    // b = 2, t = -0.5
    const std::vector<float> base = {1, 2, 2, 2}, top = {1, -0.5f, -0.5f, -0.5f};
    const std::pair<std::uint32_t, float> cases[] = {{4, -1.0f}, {5, 2.5f}, {12, -0.5f}, {13, 2.0f}, {14, 2.5f}, {15, 3.5f}};
    for (const auto& [mode, expected] : cases) {
        std::vector<float> out(4, 0);
        VL_Blend(mode, base.data(), top.data(), out.data(), 1, 1);
        EXPECT_FLOAT_EQ(out[1], expected) << VL_BlendName(mode);
    }
    // Soft light of a negative base is finite.
    std::vector<float> out(4, 0);
    const std::vector<float> negative = {1, -0.5f, -0.5f, -0.5f}, bright = {1, 0.75f, 0.75f, 0.75f};
    VL_Blend(1, negative.data(), bright.data(), out.data(), 1, 1);
    EXPECT_FLOAT_EQ(out[1], -0.25f);  // sqrt(0) * 0.5 + 2 (-0.5)(0.25)
}

}  // namespace
