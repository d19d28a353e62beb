// The adjustment groups as a family: the stack a new layer gets, names, parameter tables and
// markers, archives of every group, no NaN at any slider end, a preview that agrees with the
// full render, and a contact sheet for people to look at.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "AdjustmentSettings.h"
#include "LayerGroupsTestUtil.h"

namespace {

// Checks the twelve adjustment groups of a layer against fixed tables and by running their effects
// on small generated images or a merged bracket. The list of names below drives most tests, which
// make each group by name after registering the group classes. Two helpers set the geometry:
// bigPass treats an image as a small cut of a large photograph, and renderPass runs whole groups
// in sequence over one image. Pixels are four floats each, and the picture comparisons written out
// here skip the first. The order of the list is the order of the groups in a new layer.
const char* kAdjustment[] = {"QVStructureGroup", "QVSmartBlurGroup", "QVDepthGroup", "QVColorGroupS",
                             "QVDetailsGroup", "QVGlowGroup", "QVToolGraduatedNaturalDensityGroup", "QVCurveGroup",
                             "QVColorFilterGroup", "QVSplitToningGroup", "QVVignetteGroup", "QVFinalGroup"};

// The argument decides the head of the stack: 0 gives the compression group, the tone group and
// the twelve adjustments, 14 in all, while 3 gives the same without the compression group, 13 in
// all.
TEST(AdjustmentGroups, NewLayerStacks) {
    const auto first = QVMakeNewLayerGroups(0), later = QVMakeNewLayerGroups(3);
    // The sizes are fatal checks because the lines below index into both stacks.
    ASSERT_EQ(first.size(), 14u);
    ASSERT_EQ(later.size(), 13u);
    EXPECT_EQ(first[0]->identifier(), "QVNewHDRCompressionGroup");
    EXPECT_FALSE(first[0]->expanded());
    EXPECT_EQ(first[1]->identifier(), "QVToneGroup");
    EXPECT_EQ(later[0]->identifier(), "QVToneGroup");
    // The adjustments start at index 2 in the first stack and at index 1 in the later one, so
    // QVStructureGroup (i = 0) is first[2] and later[1].
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(first[i + 2]->identifier(), kAdjustment[i]);
        EXPECT_EQ(later[i + 1]->identifier(), kAdjustment[i]);
        EXPECT_TRUE(later[i + 1]->enabled());
    }
    // Maps a group's identifier to its shown name and the class names of its effects, in order.
    // Groups without an entry, such as the tone group, are passed over in the loop below.
    const std::map<std::string, std::pair<std::string, std::vector<std::string>>> expected = {
        {"QVSmartBlurGroup", {"HDR Denoise", {"QVSmartBlurEffect"}}},
        {"QVDepthGroup", {"Image Radiance", {"QVDepthEffect"}}},
        {"QVColorGroupS", {"Color", {"QVSaturationEffect", "QVVibranceEffectS", "QVColorContrastEffect", "QVWhiteBalanceEffect"}}},
        {"QVDetailsGroup", {"Details", {"QVDetailsEffect"}}},
        {"QVGlowGroup", {"Glow", {"QVGlowEffect"}}},
        {"QVToolGraduatedNaturalDensityGroup", {"Top & Bottom Lighting", {"QVToolGraduatedNaturalDensityEffect"}}},
        {"QVCurveGroup", {"Tone Curve", {"QVCurveEffect"}}},
        {"QVColorFilterGroup", {"Color Filter", {"QVChannelsEffect"}}},
        {"QVSplitToningGroup", {"Color Toning", {"QVSplitToningEffect"}}},
        {"QVVignetteGroup", {"Vignette", {"QVVignetteEffect"}}},
        {"QVFinalGroup", {"Layer", {"QVFinalEffect"}}},
    };
    for (const auto& g : first) {
        const auto it = expected.find(g->identifier());
        if (it == expected.end()) continue;
        EXPECT_EQ(g->name(), it->second.first);
        std::vector<std::string> effects;
        for (const auto& e : g->effects()) effects.push_back(e->archiveClassName());
        EXPECT_EQ(effects, it->second.second) << g->identifier();
    }
    // The default stack needs processing only for the layer group.
    for (const auto& g : later)
        EXPECT_EQ(g->needsProcessingForData(QVDefaultCamData()), g->identifier() == "QVFinalGroup") << g->identifier();
}

// One slider's identifier with its lowest, highest and default value.
struct AdjustmentGroupsRow {
    const char* identifier;
    float min, max, def;
};

TEST(AdjustmentGroups, ParameterTables) {
    QVRegisterLayerGroupClasses();
    // The rows stand in the order of the panel, which the test compares as well, so a slider
    // moved, added or dropped in a group needs the same change here. The curve and structure
    // groups have no table.
    const std::map<std::string, std::vector<AdjustmentGroupsRow>> tables = {
        {"QVSmartBlurGroup", {{"QVSmartBlurEffect_Medium", 0, 100, 0}, {"QVSmartBlurEffect_Large", 0, 100, 0}, {"QVSmartBlurEffect_Amount", 0, 100, 70}}},
        {"QVDepthGroup", {{"QVDepthEffect_Amount1", 0, 100, 0}, {"QVDepthEffect_Smooth1", -100, 100, 0}, {"QVDepthEffect_Threshold1", -100, 100, 0},
                          {"QVDepthEffect_Saturation1", -100, 100, 0}, {"QVDepthEffect_GlowWarmth1", -100, 100, 0}}},
        {"QVColorGroupS", {{"Saturation", -100, 100, 0}, {"QVVibranceEffectS_Vibrance", -100, 100, 0}, {"QVColorContrastEffect_ColorContrast", 0, 100, 0},
                           {"QVWhiteBalanceEffect_Temperature", -100, 100, 0}, {"QVWhiteBalanceEffect_Tint", -100, 100, 0}}},
        {"QVDetailsGroup", {{"QVDetailsEffect_Overall_Small_Detail", -100, 100, 0}, {"QVDetailsEffect_Overall_Medium_Detail", -100, 100, 0},
                            {"QVDetailsEffect_Overall_Large_Detail", -100, 100, 0}, {"QVDetailsEffect_Highlights_Small_Detail", -100, 100, 0},
                            {"QVDetailsEffect_Highlights_Medium_Detail", -100, 100, 0}, {"QVDetailsEffect_Highlights_Large_Detail", -100, 100, 0},
                            {"QVDetailsEffect_Shadows_Small_Detail", -100, 100, 0}, {"QVDetailsEffect_Shadows_Medium_Detail", -100, 100, 0},
                            {"QVDetailsEffect_Shadows_Large_Detail", -100, 100, 0}, {"QVDetailsEffect_Masking", 0, 100, 35}}},
        {"QVGlowGroup", {{"QVGlowEffect_Amount", 0, 100, 0}, {"QVGlowEffect_Smooth", -100, 100, 0}, {"QVGlowEffect_Threshold", -100, 100, 0},
                         {"QVGlowEffect_GlowWarmth", -100, 100, 0}}},
        {"QVToolGraduatedNaturalDensityGroup", {{"QVToolGraduatedNaturalDensityEffect_Upper", -100, 100, 0}, {"QVToolGraduatedNaturalDensityEffect_Lower", -100, 100, 0},
                                                {"QVToolGraduatedNaturalDensityEffect_Blend", 0, 100, 33}, {"QVToolGraduatedNaturalDensityEffect_Shift", 0, 100, 50},
                                                {"QVToolGraduatedNaturalDensityEffect_Rotation", -90, 90, 0}}},
        {"QVColorFilterGroup", {{"QVChannelsEffect_sRed", -100, 100, 0}, {"QVChannelsEffect_sYellow", -100, 100, 0}, {"QVChannelsEffect_sGreen", -100, 100, 0},
                                {"QVChannelsEffect_sCyan", -100, 100, 0}, {"QVChannelsEffect_sBlue", -100, 100, 0}, {"QVChannelsEffect_sViolet", -100, 100, 0},
                                {"QVChannelsEffect_Red", -100, 100, 0}, {"QVChannelsEffect_Yellow", -100, 100, 0}, {"QVChannelsEffect_Green", -100, 100, 0},
                                {"QVChannelsEffect_Cyan", -100, 100, 0}, {"QVChannelsEffect_Blue", -100, 100, 0}, {"QVChannelsEffect_Violet", -100, 100, 0}}},
        {"QVSplitToningGroup", {{"QVSplitToningEffect_HighlightsHue", 0, 360, 0}, {"QVSplitToningEffect_HighlightsSaturation", 0, 100, 0},
                                {"QVSplitToningEffect_HighlightsProt", 0, 100, 100}, {"QVSplitToningEffect_ShadowsHue", 0, 360, 0},
                                {"QVSplitToningEffect_ShadowsSaturation", 0, 100, 0}, {"QVSplitToningEffect_Balance", -100, 100, 0},
                                {"QVSplitToningEffect_Amount", 0, 100, 100}}},
        {"QVVignetteGroup", {{"QVVignetteEffect_Amount", -100, 100, 0}, {"QVVignetteEffect_Midpoint", 0, 100, 50}, {"QVVignetteEffect_Roundness", -100, 100, 0},
                             {"QVVignetteEffect_Feather", -100, 100, 0}, {"QVVignetteEffect_CenterBrightness", 0, 100, 0}}},
        {"QVFinalGroup", {{"QVFinalEffect_amount", 0, 100, 100}}},
    };
    for (const auto& [groupName, rows] : tables) {
        QVGroup::Ref g = QVMakeGroup(groupName);
        // Collects the plain sliders: parameters without an identifier, such as the grouping
        // markers, and custom cells are left out.
        std::vector<std::string> sliders;
        for (const auto& p : g->parameters())
            if (!p->identifier().empty() && !std::dynamic_pointer_cast<QVCustomCellParameter>(p)) sliders.push_back(p->identifier());
        std::vector<std::string> want;
        for (const AdjustmentGroupsRow& r : rows) want.push_back(r.identifier);
        EXPECT_EQ(sliders, want) << groupName;  // exactly these, in panel order
        for (const AdjustmentGroupsRow& r : rows) {
            // A group can hold several effects, so they are asked in turn and the first that knows
            // the identifier supplies the parameter.
            QVParameter::Ref p;
            for (const auto& e : g->effects())
                if (!p) p = e->parameterWithIdentifier(r.identifier);
            ASSERT_TRUE(p) << r.identifier;
            // Exact comparison of floats works because the values are whole numbers of at most
            // 360, which a float holds without rounding.
            EXPECT_EQ(p->minValue(), r.min) << r.identifier;
            EXPECT_EQ(p->maxValue(), r.max) << r.identifier;
            EXPECT_EQ(p->defaultValue(), r.def) << r.identifier;
            EXPECT_EQ(p->value(), r.def) << r.identifier;
        }
    }
    // The colour group is one block of cells: begin, three sliders, middle, two sliders, end.
    std::vector<std::string> kinds;
    const QVGroup::Ref color = QVMakeGroup("QVColorGroupS");
    // Turns the group's parameters into a list of words, a marker as "marker" with its type number
    // and a slider as its name, so that one comparison covers both the kinds and their order.
    for (const auto& p : color->parameters()) {
        if (auto m = std::dynamic_pointer_cast<QVGroupingParameter>(p)) kinds.push_back("marker" + std::to_string(m->groupingParameterType()));
        else kinds.push_back(p->name());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"marker0", "Saturation", "Vibrance", "Color Contrast", "marker1", "Temperature", "Tint", "marker2"}));
    // Tabs of the colour filter and the details.
    EXPECT_TRUE(QVMakeGroup("QVColorFilterGroup")->hasTabs());
    EXPECT_TRUE(QVMakeGroup("QVDetailsGroup")->hasTabs());
    EXPECT_FALSE(QVMakeGroup("QVGlowGroup")->hasTabs());
}

TEST(AdjustmentGroups, EveryGroupComesBackFromItsArchiveAndUnknownClassesAreRefused) {
    QVRegisterLayerGroupClasses();
    for (const char* name : kAdjustment) {
        QVGroup::Ref group = QVMakeGroup(name);
        ASSERT_TRUE(group) << name;
        // Moves values away from their defaults and switches the group off. A group rebuilt with
        // fresh defaults instead of the archived state would then differ from this one.
        lgtest::applySetting(group, 1);
        group->setEnabled(false);
        std::string error;
        const auto bytes = group->archivedData(&error);
        ASSERT_FALSE(bytes.empty()) << name << ": " << error;
        QVGroup::Ref back = QVGroup::unarchive(bytes, &error);
        ASSERT_TRUE(back) << name << ": " << error;
        EXPECT_EQ(back->identifier(), name);
        EXPECT_FALSE(back->enabled());
        // Fatal, because the loops below use the same effect index for both groups.
        ASSERT_EQ(back->effects().size(), group->effects().size());
        for (std::size_t e = 0; e < group->effects().size(); ++e)
            for (std::size_t k = 0; k < group->effects()[e]->parameters().size(); ++k) {
                const auto& p = group->effects()[e]->parameters()[k];
                // Grouping markers carry no value of their own to compare; custom cells stay in
                // even when they have no identifier.
                if (p->identifier().empty() && !std::dynamic_pointer_cast<QVCustomCellParameter>(p)) continue;
                // Cells without an identifier (curves, vignette centre) are found by position.
                auto q = p->identifier().empty() ? back->effects()[e]->parameters()[k]
                                                 : back->effects()[e]->parameterWithIdentifier(p->identifier());
                ASSERT_TRUE(q) << p->identifier();
                EXPECT_EQ(q->value(), p->value()) << p->identifier();
                auto pc = std::dynamic_pointer_cast<QVCustomCellParameter>(p), qc = std::dynamic_pointer_cast<QVCustomCellParameter>(q);
                // Both must be custom cells or neither. Without this, a cell that came back as a
                // plain parameter would give a null `qc`, which the next line would dereference.
                ASSERT_EQ(!pc, !qc) << name;
                // A cell that stands for a virtual parameter is not compared by its list of
                // values.
                if (pc && !pc->virtualParameter()) { EXPECT_TRUE(QVValueListsEqual(pc->values(), qc->values())) << name; }
            }
        lgtest::expectRenamedClassRefused(bytes, name);
    }
}

// A pass over a 48 x 36 part of a 3000-pixel-wide original, so radii are those of a real photograph.
void bigPass(QVPreprocessor& pre, const QVImage::Ref& image) {
    // The cut is as large in the photograph as the image is, 48 x 36, so one image pixel is one
    // photograph pixel. No layer below is given.
    pre.setImage(image, nullptr, qv::Size{3000, 2250}, qv::Rect{1200, 900, 48, 36}, QVDefaultCamData());
}

TEST(AdjustmentGroups, NoSliderEndGivesNaN) {
    QVRegisterLayerGroupClasses();
    const QVImage::Ref input = lgtest::makeDisplayImage(48, 36);
    for (const char* name : kAdjustment) {
        // The structure group is left out of this test and the next one.
        if (std::string(name) == "QVStructureGroup") continue;
        QVGroup::Ref group = QVMakeGroup(name);
        for (const auto& e : group->effects())
            for (const auto& p : e->parameters()) {
                if (p->identifier().empty() || std::dynamic_pointer_cast<QVCustomCellParameter>(p)) continue;
                // One slider at a time goes to each of its ends while the others keep their
                // defaults, so a failure names the slider that caused it.
                for (float v : {p->minValue(), p->maxValue()}) {
                    p->setValue(v);
                    // The output starts as a copy and the preprocessor is new for every run, so no
                    // result of one setting reaches the next.
                    QVImage::Ref out = input->copy();
                    QVPreprocessor pre;
                    bigPass(pre, input);
                    ASSERT_TRUE(e->processImage(input, out, nullptr, pre));
                    // 48 * 36 * 4 = 6912 floats, the first of each pixel included. isfinite turns
                    // down infinities as well as NaN.
                    for (std::size_t i = 0; i < 48 * 36 * 4; ++i)
                        ASSERT_TRUE(std::isfinite(out->data()[i])) << p->identifier() << " = " << v << " at " << i;
                    // Back to the default before the next slider is tried.
                    p->setValue(p->defaultValue());
                }
            }
    }
}

TEST(AdjustmentGroups, EverySliderMovesThePicture) {
    QVRegisterLayerGroupClasses();
    const QVImage::Ref input = lgtest::makeDisplayImage(48, 36);
    QVImage::Ref below = input->copy();
    // A flat layer below that differs from the input, so that blending the layer over it gives a
    // visible change.
    std::fill(below->data(), below->data() + 48 * 36 * 4, 0.3f);
    for (const char* name : kAdjustment) {
        if (std::string(name) == "QVStructureGroup") continue;
        QVGroup::Ref group = QVMakeGroup(name);
        // Some sliders only shape what another one does: the toning hues, for example, have little
        // to colour while their saturation is at its default of 0.
        lgtest::applySetting(group, 0);  // main sliders away from their defaults
        for (const auto& e : group->effects())
            for (const auto& p : e->parameters()) {
                if (p->identifier().empty() || std::dynamic_pointer_cast<QVCustomCellParameter>(p)) continue;
                // The value to return to is the one applySetting left, which need not be the
                // default, so that the next slider is tested in the same state.
                const float kept = p->value();
                QVImage::Ref ends[2];
                // A hue of 360 is a hue of 0: its far end is half a turn.
                const float high = p->maxValue() == 360 ? 180 : p->maxValue();
                // The vignette is seen on the whole photograph, the rest on a part of a large one.
                const bool whole = std::string(name) == "QVVignetteGroup";
                // Renders the picture once at the low end and once at the high end. For a hue from
                // 0 to 360 these are 0 and 180.
                for (int k = 0; k < 2; ++k) {
                    p->setValue(k ? high : p->minValue());
                    ends[k] = input->copy();
                    QVPreprocessor pre;
                    pre.setImage(input, below, whole ? qv::Size{48, 36} : qv::Size{3000, 2250},
                                 whole ? qv::Rect{0, 0, 48, 36} : qv::Rect{1200, 900, 48, 36}, QVDefaultCamData());
                    ASSERT_TRUE(e->processImage(input, ends[k], nullptr, pre));
                }
                p->setValue(kept);
                // The two ends are compared with each other and not with the input, so the test
                // asks whether the slider itself matters, not whether the effect does.
                EXPECT_GT(lgtest::meanAbsDifference(ends[0], ends[1]), 1e-4f) << p->identifier();
            }
    }
}

// Runs the groups in place the way a layer's uncached render does, over a pass of the given
// geometry.
QVImage::Ref renderPass(const std::vector<QVGroup::Ref>& groups, const QVImage::Ref& input, qv::Size original, qv::Rect crop,
                        QVImage::Ref below = nullptr) {
    // Works on a copy, so the caller's input can serve for several renders and for the comparison
    // afterwards.
    QVImage::Ref image = input->copy();
    QVPreprocessor pre;
    pre.setImage(image, std::move(below), original, crop, QVDefaultCamData());
    for (const auto& g : groups) {
        // A group that reports nothing to do is skipped whole; inside a group, an effect is
        // skipped when it allows a bypass at default values and none of its values has changed.
        if (!g->needsProcessingForData(QVDefaultCamData())) continue;
        for (const auto& e : g->effects()) {
            if (e->bypassOnDefaultParametersForCamData(QVDefaultCamData()) && !e->hasChangedValues()) continue;
            // Source and target are the same image, so each effect starts from the result of the
            // one before and the order of the groups counts. The check is not fatal because
            // googletest's fatal ones need a function that returns void.
            EXPECT_TRUE(e->processImage(image, image, nullptr, pre)) << e->archiveClassName();
        }
    }
    return image;
}

// Makes all twelve groups in stack order with their first test setting, so that a render goes
// through every kind of effect at once.
std::vector<QVGroup::Ref> middleStack() {
    std::vector<QVGroup::Ref> groups;
    for (const char* name : kAdjustment) {
        groups.push_back(QVMakeGroup(name));
        lgtest::applySetting(groups.back(), 0);
    }
    return groups;
}

TEST(AdjustmentGroups, ACroppedPreviewAgreesWithTheFullRender) {
    QVRegisterLayerGroupClasses();
    // The photograph is 4000 x 3000; the full render shows all of it at 160 x 120, the preview
    // its middle quarter (1000..3000 across, 750..2250 up) at 80 x 60: the same scale.
    const QVImage::Ref photo = lgtest::makeDisplayImage(160, 120, 1.0f);
    // The same groups serve both renders, so that the geometry and the cut are all that differ.
    const auto groups = middleStack();
    const QVImage::Ref full = renderPass(groups, photo, {4000, 3000}, {0, 0, 4000, 3000});
    auto part = QVImage::withBuffer(static_cast<float*>(std::malloc(80 * 60 * 16)), 80, 60);
    // One image pixel covers 4000 / 160 = 25 photograph pixels, so the preview's corner at 1000,
    // 750 is column 40, row 30 of the full image. Its first row therefore starts at pixel 30 * 160
    // + 40 = 4840, and each row copies 80 * 16 = 1280 bytes.
    for (std::size_t y = 0; y < 60; ++y) std::memcpy(part->data() + y * 80 * 4, photo->data() + ((y + 30) * 160 + 40) * 4, 80 * 16);
    const QVImage::Ref preview = renderPass(groups, part, {4000, 3000}, {1000, 750, 2000, 1500});
    // Away from the preview's edges (where its blurs see less of the picture).
    double sum = 0;
    std::size_t n = 0;
    // Leaves out 12 pixels at each edge of the 80 x 60 preview, which keeps 56 x 36 pixels. With
    // three floats of each, n ends at 6048.
    for (std::size_t y = 12; y < 48; ++y)
        for (std::size_t x = 12; x < 68; ++x)
            for (int c = 1; c < 4; ++c, ++n)
                sum += std::fabs(preview->data()[(y * 80 + x) * 4 + c] - full->data()[((y + 30) * 160 + x + 40) * 4 + c]);
    EXPECT_LT(sum / n, 0.01) << "mean difference";
    // Two renders that did nothing would agree perfectly, so the stack must also be seen to have
    // changed the photograph.
    EXPECT_GT(lgtest::meanAbsDifference(full, photo), 0.02f);  // the stack does change the picture
}

TEST(AdjustmentGroups, ContactSheetOfEveryGroupAtTwoSettings) {
    QVRegisterLayerGroupClasses();
    // The shared bracket, merged and tone mapped like a first layer; a generated scene without it.
    QVImage::Ref merged = lgtest::haveBracket("Flowers") ? lgtest::mergedBracket("Flowers", 240) : lgtest::makeScene(240, 160);
    ASSERT_TRUE(merged);
    // The groups are tried on a picture that has been compressed and toned first, and then
    // clamped, as they would find it in a first layer.
    std::vector<QVGroup::Ref> tone = {QVMakeGroup("QVNewHDRCompressionGroup"), QVMakeGroup("QVToneGroup")};
    QVImage::Ref base = lgtest::render(tone, merged);
    lgtest::clampImage(base);
    const std::size_t W = base->imageWidth(), H = base->imageHeight(), rows = std::size(kAdjustment);
    // Three tiles across and one row for each group. With the generated 240 x 160 scene that makes
    // a sheet of 720 x 1920 pixels.
    auto sheet = QVImage::withBuffer(static_cast<float*>(std::calloc(3 * W * rows * H * 4, sizeof(float))), 3 * W, rows * H);
    const double w = static_cast<double>(W), h = static_cast<double>(H);
    // The layer group blends over a dark grey layer below.
    QVImage::Ref below = base->copy();
    std::fill(below->data(), below->data() + W * H * 4, 0.2f);
    for (std::size_t r = 0; r < rows; ++r)
        for (int column = 0; column < 3; ++column) {
            QVGroup::Ref g = QVMakeGroup(kAdjustment[r]);
            // Column 0 shows the base untouched, column 1 the group at setting 0 and column 2 at
            // setting 1.
            if (column > 0) lgtest::applySetting(g, column - 1);
            // Texture groups are shown as a 1:1 crop of a photograph 16 times larger, the others
            // over the whole photograph.
            const std::string name = kAdjustment[r];
            const bool texture = name == "QVSmartBlurGroup" || name == "QVDetailsGroup" || name == "QVStructureGroup";
            // For a 240 x 160 tile a texture group sees a photograph of 3840 x 2560 and a cut at
            // 1920, 1280 of the tile's own size, so its radii are not scaled down to nothing.
            const qv::Size original = texture ? qv::Size{w * 16, h * 16} : qv::Size{w, h};
            const qv::Rect crop = texture ? qv::Rect{w * 8, h * 8, w, h} : qv::Rect{0, 0, w, h};
            QVImage::Ref tile = column == 0 ? base : renderPass({g}, base, original, crop, below);
            // Copies the tile row by row, since a sheet row is three tiles wide. Row 0 of the tile
            // in row 1, column 2 starts at pixel 160 * 720 + 480 = 115680 for tiles of 240 x 160.
            for (std::size_t y = 0; y < H; ++y)
                std::memcpy(sheet->data() + ((r * H + y) * 3 * W + column * W) * 4, tile->data() + y * W * 4, W * 16);
            // Besides drawing the sheet, the test requires each of the two settings to change the
            // picture.
            if (column > 0) { EXPECT_GT(lgtest::meanAbsDifference(tile, base), 1e-3f) << kAdjustment[r] << " " << column; }
        }
    // The groups may leave values outside the range a PNG can hold, so the finished sheet is
    // clamped before it is saved.
    lgtest::clampImage(sheet);
    lgtest::savePNG(sheet, "adjustment-groups-contact-sheet");
}

}  // namespace
