/*
 * Checks how QVMergeOptions turns its 64-bit choices into QVHDRProcessorSettings: values in range
 * pass through, and others give way to what a default-built settings object holds. It also pins
 * the settings used for hidden processing.
 */
#include "document/QVMergeOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(MergeOptions, OutOfRangeValuesKeepTheEngineDefaults) {
    const QVHDRProcessorSettings engine{};
    // Fusion 2 and response 3 are kept while 3 and 4 are refused, so both upper limits are tested
    // exactly; weight is tried only at 3 and 7.
    const struct {
        std::int64_t weight, fusion, response;
        std::int32_t expectWeight, expectFusion, expectResponse;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {3, 2, 3, 3, 2, 3},
        {7, 3, 4, engine.weight, engine.fusion, engine.response},
        {-1, -1, -1, engine.weight, engine.fusion, engine.response},
    };
    for (const auto& c : cases) {
        QVMergeOptions o;
        o.align = true;
        o.weight = c.weight;
        o.fusion = c.fusion;
        o.response = c.response;
        const auto s = o.processorSettings();
        EXPECT_TRUE(s.align);
        EXPECT_FALSE(s.ghostReduction);
        EXPECT_EQ(s.weight, c.expectWeight) << c.weight;
        EXPECT_EQ(s.fusion, c.expectFusion) << c.fusion;
        EXPECT_EQ(s.response, c.expectResponse) << c.response;
    }
}

TEST(MergeOptions, HiddenProcessingMergesLikeTheDialog) {
    // The one false argument comes back as ghostReduction.
    const auto s = QVMergeOptions::hiddenProcessing(true, false, true).processorSettings();
    EXPECT_TRUE(s.align);
    EXPECT_FALSE(s.ghostReduction);
    EXPECT_TRUE(s.chromaticAberrationCorrection);
    EXPECT_EQ(s.weight, 1);
    EXPECT_EQ(s.fusion, 0);
    EXPECT_EQ(s.response, 1);  // gamma, not the linear response 0
}

}  // namespace
