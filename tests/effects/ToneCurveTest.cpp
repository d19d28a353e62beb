// Tone curves: tables of the spline on the warped input axis (the worked cases by hand), the
// degenerate point lists, value semantics and archives; the curve effect's order of curves,
// kept excess, A and table cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "LayerGroupsTestUtil.h"
#include "foundation/Parallel.h"

namespace {

std::vector<float> table(std::vector<QVCurvePoint> points, double power, std::int64_t n = 4) {
    auto t = QVToneCurve::curveWithPoints(std::move(points), power)->tableWithNumberOfElements(n);
    EXPECT_EQ(t->numElements(), n);
    if (!t->elements()) return {};
    return std::vector<float>(t->elements(), t->elements() + n + 1);
}

void expectTable(const std::vector<float>& got, const std::vector<float>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-6f) << i;
}

TEST(ToneCurve, TablesOfTheWorkedCases) {
    expectTable(table({{0, 0}, {1, 1}}, 0.5), {0, 0.25f, 0.5f, 0.75f, 1});
    expectTable(table({{0, 0}, {1, 1}}, 1.0), {0, 0, 0, 0.25f, 1});
    expectTable(table({{0.25, 0.2}, {0.75, 0.8}}, 0.5), {0.2f, 0.2f, 0.5f, 0.8f, 0.8f});
    // Out of order and outside the square: (1.2, -0.1) counts as (1, 0).
    expectTable(table({{0.75, 0.8}, {0.25, 0.2}}, 0.5), {0.2f, 0.2f, 0.5f, 0.8f, 0.8f});
    expectTable(table({{0, 0}, {1.2, -0.1}}, 0.5), {0, 0, 0, 0, 0});
    // Three points: natural spline through (0,0), (2,3), (4,4) on 0..4. The middle row
    // (1/3, 4/3, 1/3 | 1/2 - 3/2) gives M1 = -3/4; halfway along each segment the cubic term is
    // (1/8 - 1/2)(-3/4)(4/6) = 3/16, so j = 1: (1.5 + 0.1875) / 4, j = 3: (3.5 + 0.1875) / 4.
    expectTable(table({{0, 0}, {0.5, 0.75}, {1, 1}}, 0.5), {0, 0.421875f, 0.75f, 0.921875f, 1});
}

// A full-size table's entries are shared out among the workers: one worker and many give the
// same bytes, for curves of two to five points, on a warped axis and a plain one.
TEST(ToneCurve, FullTablesAreTheSameWithOneWorkerAndMany) {
    const std::pair<std::vector<QVCurvePoint>, double> curves[] = {
        {{{0, 0}, {0.25, 0.18}, {0.75, 0.85}, {1, 1}}, 0.5},
        {{{0, 0.05}, {0.5, 0.7}, {1, 1}}, 0.4},
        {{{0.1, 0.9}, {0.3, 0.2}, {0.55, 0.6}, {0.8, 0.1}, {0.95, 0.95}}, 0.8},
        {{{0.2, 0.3}, {0.9, 0.6}}, 0.5}};
    const std::int64_t n = 65535;
    for (const auto& [points, power] : curves) {
        std::vector<float> one;
        {
            qv::ScopedThreadLimit limit(1);
            one = table(points, power, n);
        }
        const std::vector<float> many = table(points, power, n);
        ASSERT_EQ(one.size(), static_cast<std::size_t>(n) + 1);
        ASSERT_EQ(many.size(), one.size());
        for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], many[i]) << points.size() << " points, entry " << i;
    }
}

TEST(ToneCurve, DegeneratePointListsStillGiveTables) {
    expectTable(table({}, 0.5), {0, 0.25f, 0.5f, 0.75f, 1});
    expectTable(table({{0.3, 0.6}}, 0.5), {0.6f, 0.6f, 0.6f, 0.6f, 0.6f});
    // Two points on one level merge into one (output 0.5 between 0.2 and 0.8).
    expectTable(table({{0, 0}, {0.5, 0.2}, {0.5, 0.8}, {1, 1}}, 0.5), table({{0, 0}, {0.5, 0.5}, {1, 1}}, 0.5));
}

TEST(ToneCurve, PowerFunctionValueSemanticsAndArchive) {
    EXPECT_DOUBLE_EQ(QVToneCurvePowerFunction(0), 3.5);
    EXPECT_DOUBLE_EQ(QVToneCurvePowerFunction(0.25), 2.25);
    EXPECT_DOUBLE_EQ(QVToneCurvePowerFunction(0.5), 1);
    EXPECT_DOUBLE_EQ(QVToneCurvePowerFunction(0.75), 0.625);
    EXPECT_DOUBLE_EQ(QVToneCurvePowerFunction(1), 0.25);

    auto a = QVToneCurve::curveWithPoints({{0, 0}, {1, 1}}, 0.3);
    EXPECT_TRUE(a->isIdentical());
    EXPECT_FALSE(QVToneCurve::curveWithPoints({{0, 0}, {0.5, 0.5}, {1, 1}}, 0.5)->isIdentical());
    auto b = QVToneCurve::curveWithPoints({{0, 0}, {1, 1}}, 0.5);
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_NE(a->hash(), b->hash());
    EXPECT_TRUE(a->copy()->isEqual(*a));
    // hash: 0 ^ 0 ^ 100000 ^ 100000 ^ 30000
    EXPECT_EQ(a->hash(), 30000u);

    // Through the effect's parameter and the group archive.
    QVRegisterLayerGroupClasses();
    auto group = QVMakeGroup("QVCurveGroup");
    ASSERT_EQ(group->effects().size(), 1u);
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(group->effects()[0]->parameters()[0]);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->cellClass(), "QVToneCurveCell");
    EXPECT_EQ(cell->identifier(), "");
    EXPECT_FALSE(group->effects()[0]->hasChangedValues());
    auto curve = QVToneCurve::curveWithPoints({{0, 0.1}, {0.4, 0.7}, {1, 0.9}}, 0.65);
    QVValueList values = cell->values();
    values[2] = qv::ArchiveValue::object(curve);
    cell->updateValues(values, false);
    EXPECT_TRUE(group->effects()[0]->hasChangedValues());
    std::string error;
    auto back = QVGroup::unarchive(group->archivedData(&error), &error);
    ASSERT_TRUE(back) << error;
    auto backCurve = std::dynamic_pointer_cast<QVCurveEffect>(back->effects()[0])->curveWithIdentifier("g");
    EXPECT_TRUE(backCurve->isEqual(*curve));
}

TEST(CurveEffect, MasterFirstThenChannelsKeepingExcessAndA) {
    QVRegisterLayerGroupClasses();
    auto group = QVMakeGroup("QVCurveGroup");
    auto effect = std::dynamic_pointer_cast<QVCurveEffect>(group->effects()[0]);
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(effect->parameters()[0]);
    QVValueList values = cell->values();
    values[0] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0}, {0.5, 0.8}, {1, 1}}, 0.5));
    values[1] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0}, {0.8, 0.2}, {1, 1}}, 0.5));
    cell->updateValues(values, false);

    auto img = QVImage::withBuffer(static_cast<float*>(std::malloc(2 * 16)), 2, 1);
    const float px[8] = {0.4f, 0.5f, 0.5f, 0.5f, 1.7f, 1.3f, -0.2f, 1.0f};
    std::memcpy(img->data(), px, sizeof px);
    QVImage::Ref out = img->copy();
    QVPreprocessor pre;
    lgtest::preparePass(pre, img);
    ASSERT_TRUE(effect->processImage(img, out, nullptr, pre));
    const float* o = out->data();
    EXPECT_EQ(o[0], 0.4f);
    EXPECT_NEAR(o[1], 0.2f, 1e-3f);  // master 0.5 -> 0.8, red 0.8 -> 0.2
    EXPECT_NEAR(o[2], 0.8f, 1e-3f);
    EXPECT_NEAR(o[3], 0.8f, 1e-3f);
    EXPECT_FLOAT_EQ(o[4], 1.7f);
    EXPECT_NEAR(o[5], 1.0f + 0.3f, 1e-4f);   // curves end at 1, excess 0.3 kept
    EXPECT_NEAR(o[6], 0.0f - 0.2f, 1e-4f);
    EXPECT_NEAR(o[7], 1.0f, 1e-4f);

    // Only the changed curve's table is rebuilt.
    const auto rgb = effect->curveTableWithIdentifier("rgb"), r = effect->curveTableWithIdentifier("r");
    const auto g = effect->curveTableWithIdentifier("g");
    values = cell->values();
    values[1] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0.3}, {1, 1}}, 0.5));
    cell->updateValues(values, false);
    EXPECT_EQ(effect->curveTableWithIdentifier("rgb"), rgb);
    EXPECT_EQ(effect->curveTableWithIdentifier("g"), g);
    EXPECT_NE(effect->curveTableWithIdentifier("r"), r);
}

TEST(CurveEffect, ChannelsWithOneCurveShareOneTable) {
    QVRegisterLayerGroupClasses();
    auto effect = std::dynamic_pointer_cast<QVCurveEffect>(QVMakeEffect("QVCurveEffect"));
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(effect->parameters()[0]);
    const auto lift = QVToneCurve::curveWithPoints({{0, 0.2}, {0.6, 0.7}, {1, 1}}, 0.5);
    QVValueList values = cell->values();
    values[0] = qv::ArchiveValue::object(lift);
    values[2] = qv::ArchiveValue::object(lift->copy());
    cell->updateValues(values, false);
    auto table = [&](const char* id) { return effect->curveTableWithIdentifier(id); };
    EXPECT_EQ(table("rgb"), table("g"));
    EXPECT_EQ(table("r"), table("b"));
    EXPECT_NE(table("r"), table("g"));
    // A shared table holds the curve's own values, and a channel given another curve leaves it.
    const auto own = lift->tableWithNumberOfElements(table("g")->numElements());
    ASSERT_EQ(own->numElements(), table("g")->numElements());
    EXPECT_EQ(std::memcmp(own->elements(), table("g")->elements(), std::size_t(own->numElements()) * sizeof(float)), 0);
    values = cell->values();
    values[2] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0}, {0.5, 0.3}, {1, 1}}, 0.5));
    cell->updateValues(values, false);
    EXPECT_NE(table("g"), table("rgb"));
    EXPECT_NE(table("g"), table("r"));
    EXPECT_EQ(std::memcmp(own->elements(), table("rgb")->elements(), std::size_t(own->numElements()) * sizeof(float)), 0);
}

// The plain form of the curve effect: each colour through the master curve, then its own, both
// read between neighbouring entries, its excess over 0..1 added back; A limited and restored.
void plainCurves(QVCurveEffect& effect, const float* s, float* d) {
    const auto master = effect.curveTableWithIdentifier("rgb");
    const auto own = {effect.curveTableWithIdentifier("r"), effect.curveTableWithIdentifier("g"),
                      effect.curveTableWithIdentifier("b")};
    const float m = static_cast<float>(master->numElements() - 1);
    auto between = [&](const float* T, float x) {
        const float at = x * m, i = std::floor(at), f = at - i;
        return (1.0f - f) * T[static_cast<std::size_t>(i)] + f * T[static_cast<std::size_t>(i) + 1];
    };
    const float cA = std::clamp(s[0], 0.0f, 1.0f);
    d[0] = cA + (s[0] - cA);
    int c = 1;
    for (const auto& T : own) {
        const float v = std::clamp(s[c], 0.0f, 1.0f);
        d[c] = between(T->elements(), std::clamp(between(master->elements(), v), 0.0f, 1.0f)) + (s[c] - v);
        ++c;
    }
}

TEST(CurveEffect, LongRowsGiveThePixelsOfThePlainForm) {
    QVRegisterLayerGroupClasses();
    auto effect = std::dynamic_pointer_cast<QVCurveEffect>(QVMakeEffect("QVCurveEffect"));
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(effect->parameters()[0]);
    QVValueList values = cell->values();
    values[0] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0}, {0.25, 0.18}, {0.75, 0.85}, {1, 1}}, 0.5));
    values[3] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints({{0, 0.05}, {0.5, 0.4}, {1, 0.95}}, 0.6));
    cell->updateValues(values, false);
    // Rows long enough for many groups of pixels, and of a length no group size divides.
    const std::size_t w = 301, h = 3;
    auto input = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    for (std::size_t i = 0; i < w * h * 4; ++i)
        input->data()[i] = i % 97 == 5 ? 1.4f : (i % 89 == 3 ? -0.3f : std::fmod(0.0137f * static_cast<float>(i), 1.0f));
    const QVImage::Ref out = lgtest::runEffect(effect, input);
    for (std::size_t i = 0; i < w * h; ++i) {
        float expected[4];
        plainCurves(*effect, input->data() + i * 4, expected);
        EXPECT_EQ(std::memcmp(out->data() + i * 4, expected, 16), 0)
            << "pixel " << i << ": " << out->data()[i * 4 + 1] << " against " << expected[1];
    }
}

TEST(CurveEffect, DefaultCurvesLeaveThePictureWithinTwoSteps) {
    QVRegisterLayerGroupClasses();
    auto effect = QVMakeEffect("QVCurveEffect");
    const QVImage::Ref input = lgtest::makeDisplayImage(32, 16);
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    lgtest::preparePass(pre, input);
    ASSERT_TRUE(effect->processImage(input, out, nullptr, pre));
    for (std::size_t i = 0; i < 32 * 16 * 4; ++i) ASSERT_NEAR(out->data()[i], input->data()[i], 2.0f / 65535.0f) << i;
}

}  // namespace
