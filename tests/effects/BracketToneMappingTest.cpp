// Tone mapping of the shared bracket sets merged by the merge engine: a visible picture with
// detail at both ends of the range, which the main sliders visibly change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "LayerGroupsTestUtil.h"

namespace {

struct Stack {
    QVGroup::Ref toneMapping = std::make_shared<QVNewHDRCompressionGroup>();
    QVGroup::Ref tone = std::make_shared<QVToneGroup>();
    QVGroup::Ref structure = std::make_shared<QVStructureGroup>();
    Stack() {
        // The first layer of a new document: structure 20.
        structure->setupEffectsToDefaultValuesForLayerIndex(0);
    }
    std::vector<QVGroup::Ref> groups() const { return {toneMapping, tone, structure}; }
    QVParameter::Ref parameter(const QVGroup::Ref& g, const std::string& identifier) const {
        for (const auto& p : g->parameters())
            if (p->identifier() == identifier) return p;
        return nullptr;
    }
};

float lumaAt(const QVImage::Ref& img, std::size_t i) {
    const float* p = img->data() + i * 4;
    return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
}

// Standard deviation of the output luma over the given pixels.
float spread(const QVImage::Ref& img, const std::vector<std::size_t>& pixels) {
    double sum = 0, sum2 = 0;
    for (std::size_t i : pixels) {
        const double l = lumaAt(img, i);
        sum += l;
        sum2 += l * l;
    }
    const double n = static_cast<double>(pixels.size());
    return static_cast<float>(std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))));
}

float meanLuma(const QVImage::Ref& img, const std::vector<std::size_t>& pixels) {
    double sum = 0;
    for (std::size_t i : pixels) sum += lumaAt(img, i);
    return static_cast<float>(sum / static_cast<double>(pixels.size()));
}

// Fraction of pixels whose luma differs by more than 2/255, a change a viewer sees.
float visiblyChanged(const QVImage::Ref& a, const QVImage::Ref& b) {
    const std::size_t n = a->imageWidth() * a->imageHeight();
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += std::fabs(lumaAt(a, i) - lumaAt(b, i)) > 2.0f / 255.0f ? 1 : 0;
    return static_cast<float>(count) / static_cast<float>(n);
}

QVImage::Ref toneMapped(const Stack& s, const QVImage::Ref& merged) {
    QVImage::Ref out = lgtest::render(s.groups(), merged);
    lgtest::clampImage(out);
    return out;
}

class BracketToneMapping : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        QVRegisterLayerGroupClasses();
        if (!lgtest::haveBracket(GetParam())) GTEST_SKIP() << "shared brackets missing";
        merged = lgtest::mergedBracket(GetParam());
        ASSERT_TRUE(merged);
    }
    QVImage::Ref merged;
};

TEST_P(BracketToneMapping, GivesAVisiblePictureWithDetailAtBothEnds) {
    const Stack s;
    const QVImage::Ref out = toneMapped(s, merged);
    lgtest::savePNG(out, std::string(GetParam()) + "_default");

    const std::size_t n = out->imageWidth() * out->imageHeight();
    for (std::size_t i = 0; i < n * 4; ++i) {
        ASSERT_FALSE(std::isnan(out->data()[i])) << i;
        ASSERT_GE(out->data()[i], 0.0f);
        ASSERT_LE(out->data()[i], 1.0f);
    }
    // The darkest and brightest tenth of the merged scene.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lumaAt(merged, a) < lumaAt(merged, b); });
    const std::vector<std::size_t> dark(order.begin(), order.begin() + n / 10);
    const std::vector<std::size_t> bright(order.end() - n / 10, order.end());

    // Visible: the shadows are lifted off black, the highlights are not blown to white, and the
    // picture as a whole sits in the middle of the range.
    EXPECT_GT(meanLuma(out, dark), 0.02f);
    EXPECT_LT(meanLuma(out, bright), 0.97f);
    const float mean = meanLuma(out, order);
    EXPECT_GT(mean, 0.15f);
    EXPECT_LT(mean, 0.85f);
    // Detail survives in both ends.
    EXPECT_GT(spread(out, dark), 0.01f);
    EXPECT_GT(spread(out, bright), 0.01f);
}

TEST_P(BracketToneMapping, MainSlidersVisiblyChangeThePicture) {
    const Stack base;
    const QVImage::Ref reference = toneMapped(base, merged);
    struct Case {
        const char* name;
        bool structureGroup;
        const char* identifier;
        float value;
    };
    const Case cases[] = {
        {"spectrum_plus100", false, "QVNewHDRCompressionEffect_Compression", 100},
        {"spectrum_minus100", false, "QVNewHDRCompressionEffect_Compression", -100},
        {"spotlighting_plus100", false, "QVNewHDRCompressionEffect_Radius", 100},
        {"spotlighting_minus100", false, "QVNewHDRCompressionEffect_Radius", -100},
        {"structure_plus100", true, "QVNewHDRCompressionStructureEffect_Structure", 100},
        {"structure_minus100", true, "QVNewHDRCompressionStructureEffect_Structure", -100},
    };
    for (const Case& c : cases) {
        const Stack s;
        auto p = s.parameter(c.structureGroup ? s.structure : s.toneMapping, c.identifier);
        ASSERT_TRUE(p) << c.identifier;
        p->setValue(c.value);
        const QVImage::Ref out = toneMapped(s, merged);
        lgtest::savePNG(out, std::string(GetParam()) + "_" + c.name);
        EXPECT_GT(visiblyChanged(out, reference), 0.05f) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(SharedSets, BracketToneMapping, ::testing::Values("Flowers", "OldHouse", "SeaRock"));

}  // namespace
