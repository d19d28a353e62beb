// A layer of an older document: its groups archived in their order by an older version, with a
// legacy group switched off and a group that holds effects no current group lists. It opens with
// every group and effect in place, renders with the switched-off group skipped, and archives back
// to the same bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LegacyTestUtil.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

namespace {

// How an older version wrote a group: its class name, flags and whatever effects it held.
class OlderGroupRecord : public qv::Archivable {
public:
    OlderGroupRecord(std::string className, bool enabled, std::vector<QVEffect::Ref> effects)
        : className_(std::move(className)), enabled_(enabled), effects_(std::move(effects)) {}
    std::string archiveClassName() const override { return className_; }
    void encode(qv::KeyedArchiver& a) const override {
        a.encodeBool(enabled_, "_enabled");
        a.encodeBool(true, "_expanded");
        qv::ArchiveValue::Array list;
        for (const auto& e : effects_) list.push_back(qv::ArchiveValue::object(e));
        a.encodeArray(list, "_effects");
    }

private:
    std::string className_;
    bool enabled_;
    std::vector<QVEffect::Ref> effects_;
};

const auto& effect = legacytest::makeEffect;

std::vector<std::uint8_t> olderLayer() {
    QVRegisterLayerGroupClasses();
    auto group = [](const char* name, bool enabled, std::vector<QVEffect::Ref> effects) {
        return qv::ArchiveValue::object(std::make_shared<OlderGroupRecord>(name, enabled, std::move(effects)));
    };
    const qv::ArchiveValue::Array groups = {
        group("QVTonalMappingGroup", true, {effect("QVTonalMappingEffect", {{"Scale", 35}})}),
        // Switched off, with values that would change the picture.
        group("QVNewHDRCompression2Group", false,
              {effect("QVNewHDRCompressionContrastEffect", {{"Contrast", 80}}),
               effect("QVNewHDRCompressionAdaptiveEffect", {{"Adaptive", 50}})}),
        group("QVTonalContrastGroup", true, {effect("QVTonalContrastEffect", {{"Midtones", 40}})}),
        // Effects that no group of any version lists, kept by a group as it was archived.
        group(
            "QVPostTMGroup", true,
            {effect("QVBlackWhiteClippingEffect", {{"White", 30}}), effect("QVHighlightsEffect", {{"highlights", 40}}),
             effect("QVGammaEffect", {{"Gamma", 25}}), effect("QVClarityEffect", {{"Clarity", 30}})}),
        group("QVColorGroup", true, {effect("QVSaturationEffect", {{"Saturation", 30}})}),
        group("QVSharpenGroup", true, {effect("QVSharpenEffect", {{"Amount", 40}})}),
        group("QVZoomBlurGroup", true,
              {effect("QVZoomBlurEffect", {{"Amount", 30}}), effect("QVGrainEffect", {{"Amount", 30}})}),
        group("QVFinalTouchesGroup", true,
              {effect("QVContrastEffect", {{"Contrast", 20}}), effect("QVVignetteEffect", {{"Amount", -30}}),
               effect("QVGrainEffect", {{"Amount", 30}})}),
        group("QVBleachGroup", true, {effect("QVComplexBleachEffect", {{"bleachOpacity", 50}})}),
    };
    const auto bytes = qv::KeyedArchiver::archivedDataWithRootValue(qv::ArchiveValue::array(groups));
    EXPECT_TRUE(bytes) << bytes.error;
    return bytes.bytes;
}

std::vector<QVGroup::Ref> open(const std::vector<std::uint8_t>& bytes) {
    const auto r = qv::KeyedUnarchiver::unarchiveValueWithData(bytes);
    EXPECT_TRUE(r) << r.error;
    std::vector<QVGroup::Ref> groups;
    if (!r || !r.value.isArray()) return groups;
    for (const auto& item : r.value.arrayValue()) {
        auto g = item.isObject() ? std::dynamic_pointer_cast<QVGroup>(item.objectValue()) : nullptr;
        EXPECT_TRUE(g);
        if (g) groups.push_back(g);
    }
    return groups;
}

TEST(LegacyDocument, OpensRendersWithTheSwitchedOffGroupSkippedAndArchivesTheSameBytes) {
    const auto bytes = olderLayer();
    const auto groups = open(bytes);
    const std::vector<std::string> order = {
        "QVTonalMappingGroup", "QVNewHDRCompression2Group", "QVTonalContrastGroup", "QVPostTMGroup", "QVColorGroup",
        "QVSharpenGroup",      "QVZoomBlurGroup", "QVFinalTouchesGroup", "QVBleachGroup"};
    ASSERT_EQ(groups.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(groups[i]->identifier(), order[i]);
    EXPECT_FALSE(groups[1]->enabled());
    // A group keeps the effects it was archived with, values included.
    ASSERT_EQ(groups[3]->effects().size(), 4u);
    EXPECT_EQ(groups[3]->effects()[1]->archiveClassName(), "QVHighlightsEffect");
    EXPECT_EQ(groups[3]->effects()[3]->parameterForKey("Clarity")->value(), 30.0f);
    EXPECT_EQ(groups[6]->effects().size(), 2u);
    EXPECT_EQ(groups[7]->effects().size(), 3u);  // the archived three, not the four of a fresh group

    const auto input = lgtest::makeDisplayImage(40, 30);
    input->setMaxHDR(1.0f);
    const auto rendered = lgtest::render(groups, input);
    std::vector<QVGroup::Ref> withoutSwitchedOff = groups;
    withoutSwitchedOff.erase(withoutSwitchedOff.begin() + 1);
    EXPECT_TRUE(lgtest::bitIdentical(rendered, lgtest::render(withoutSwitchedOff, input)));
    EXPECT_GT(lgtest::meanAbsDifference(rendered, input), 0.01f);
    // Switched on, the same group would change the picture.
    groups[1]->setEnabled(true);
    EXPECT_FALSE(lgtest::bitIdentical(rendered, lgtest::render(groups, input)));
    groups[1]->setEnabled(false);

    qv::ArchiveValue::Array again;
    for (const auto& g : groups) again.push_back(qv::ArchiveValue::object(g));
    const auto back = qv::KeyedArchiver::archivedDataWithRootValue(qv::ArchiveValue::array(again));
    ASSERT_TRUE(back) << back.error;
    EXPECT_EQ(back.bytes, bytes);
}

}  // namespace
