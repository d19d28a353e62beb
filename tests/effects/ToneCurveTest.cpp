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
    EXPECT_EQ(a->copy()->hash(), a->hash());
    // Each coordinate counts in its place: a point turned over (its x and y swapped) and points
    // on the diagonal, whose coordinates are equal, change the hash.
    const auto bent = [](std::vector<QVCurvePoint> points) { return QVToneCurve::curveWithPoints(std::move(points), 0.5); };
    EXPECT_NE(bent({{0, 0}, {0.25, 0.75}, {1, 1}})->hash(), bent({{0, 0}, {0.75, 0.25}, {1, 1}})->hash());
    EXPECT_NE(bent({{0, 0}, {0.5, 0.5}, {1, 1}})->hash(), b->hash());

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

namespace {

// Knots on the warped axis: with power 0.3 (gamma 2, so x^(1/2)) the knot (0.25, 0.75) moves to
// 0.5, and the spline through (0, 0), (2, 3), (4, 4) on 0..4 (0, 0.421875, 0.75, 0.921875, 1, see
// the worked cases above) is read at the lower whole step of 4 (i / 4)^(1/2): 0, 2, 2.83, 3.46, 4.
TEST(ToneCurve, KnotsMoveWithThePowerWarp) {
    expectTable(table({{0, 0}, {0.25, 0.75}, {1, 1}}, 0.3), {0, 0.75f, 0.75f, 0.921875f, 1});
}

// The natural cubic spline through (x_k^e, y_k), evaluated plainly at v^e in double.
double referenceCurve(std::vector<QVCurvePoint> knots, double power, double v) {
    const double d = power - 0.5, gamma = d > 0 ? 1 - 1.5 * d : 1 - 5 * d, e = 1 / gamma;
    for (auto& k : knots) k.x = std::pow(k.x, e);
    std::sort(knots.begin(), knots.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    const std::size_t K = knots.size();
    // Tridiagonal system of the second derivatives, zero at both ends, by Gaussian elimination.
    std::vector<double> a(K, 0), b(K, 1), c(K, 0), r(K, 0);
    for (std::size_t k = 1; k + 1 < K; ++k) {
        a[k] = (knots[k].x - knots[k - 1].x) / 6, b[k] = (knots[k + 1].x - knots[k - 1].x) / 3, c[k] = (knots[k + 1].x - knots[k].x) / 6;
        r[k] = (knots[k + 1].y - knots[k].y) / (knots[k + 1].x - knots[k].x) - (knots[k].y - knots[k - 1].y) / (knots[k].x - knots[k - 1].x);
    }
    for (std::size_t k = 1; k < K; ++k) {
        const double f = a[k] / b[k - 1];
        b[k] -= f * c[k - 1], r[k] -= f * r[k - 1];
    }
    std::vector<double> M(K);
    for (std::size_t k = K; k-- > 0;) M[k] = (r[k] - (k + 1 < K ? c[k] * M[k + 1] : 0)) / b[k];
    const double x = std::pow(v, e);
    if (x <= knots.front().x) return knots.front().y;
    if (x >= knots.back().x) return knots.back().y;
    std::size_t k = 0;
    while (knots[k + 1].x < x) ++k;
    const double h = knots[k + 1].x - knots[k].x, t = (x - knots[k].x) / h, s = 1 - t;
    const double y = s * knots[k].y + t * knots[k + 1].y + ((s * s * s - s) * M[k] + (t * t * t - t) * M[k + 1]) * h * h / 6;
    return std::clamp(y, 0.0, 1.0);
}

// The effect's master and channel curves with several knots and a moved midtone, on midtone
// levels, against that reference: the knots and the lookup warped alike, the master first.
TEST(CurveEffect, KnotsWithAPowerWarpGiveTheSplineAtMidtones) {
    struct Case {
        std::vector<QVCurvePoint> master;
        double masterPower;
        std::vector<QVCurvePoint> blue;
        double bluePower;
    };
    const Case cases[] = {
        {{{0, 0.05}, {0.3, 0.2}, {0.6, 0.75}, {1, 0.95}}, 0.75, {{0, 0}, {1, 1}}, 0.5},
        {{{0, 0}, {0.25, 0.4}, {0.7, 0.6}, {1, 1}}, 0.2, {{0, 0.1}, {0.45, 0.3}, {1, 0.9}}, 0.65},
        {{{0, 0}, {1, 1}}, 0.35, {{0, 0}, {0.5, 0.7}, {1, 1}}, 0.9},
    };
    const float levels[] = {0.3f, 0.4f, 0.45f, 0.5f, 0.55f, 0.6f, 0.7f};
    QVRegisterLayerGroupClasses();
    for (const Case& c : cases) {
        auto effect = std::dynamic_pointer_cast<QVCurveEffect>(QVMakeEffect("QVCurveEffect"));
        auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(effect->parameters()[0]);
        QVValueList values = cell->values();
        values[0] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints(c.master, c.masterPower));
        values[3] = qv::ArchiveValue::object(QVToneCurve::curveWithPoints(c.blue, c.bluePower));
        cell->updateValues(values, false);
        auto input = QVImage::withBuffer(static_cast<float*>(std::malloc(std::size(levels) * 16)), std::size(levels), 1);
        for (std::size_t i = 0; i < std::size(levels); ++i)
            input->data()[i * 4] = 1, input->data()[i * 4 + 1] = input->data()[i * 4 + 2] = input->data()[i * 4 + 3] = levels[i];
        const QVImage::Ref out = lgtest::runEffect(effect, input);
        for (std::size_t i = 0; i < std::size(levels); ++i) {
            const double master = referenceCurve(c.master, c.masterPower, levels[i]);
            EXPECT_NEAR(out->data()[i * 4 + 1], master, 2e-4) << "level " << levels[i] << ", power " << c.masterPower;
            EXPECT_NEAR(out->data()[i * 4 + 3], referenceCurve(c.blue, c.bluePower, master), 2e-4)
                << "level " << levels[i] << ", blue power " << c.bluePower;
        }
    }
}

}  // namespace
