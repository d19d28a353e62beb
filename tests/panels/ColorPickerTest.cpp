// The colour picker: the hue and saturation wheel (red above the centre, hue turning
// counterclockwise, white in the middle, full saturation at the rim), its cursor, and the
// popover that a colour parameter's slider cell opens and that sets the picked colour.

#include <gtest/gtest.h>

#include <cmath>

#include "PanelsTestSupport.h"
#include "effects/QVColorParameter.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/panels/QVColorPickerViewController.h"
#include "ui/panels/QVRoundColorPicker.h"
#include "ui/panels/QVSliderCellView.h"

using namespace panels_test;

namespace {

class ColorWheelTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(uitest::darkHost(160, 160));
        wheel = new QVRoundColorPicker(host.get());
        wheel->setGeometry(10, 10, 140, 140);
        wheel->setColorSelectedCallback([this](const QColor& c) { reported.push_back(c); });
        host->show();
    }
    std::unique_ptr<QWidget> host;
    QVRoundColorPicker* wheel = nullptr;
    std::vector<QColor> reported;
};

TEST_F(ColorWheelTest, HueTurnsCounterclockwiseFromRedAbove) {
    const struct {
        const char* where;
        QPoint at;  // top-down, as the mouse gives it
        double hue, saturation;
    } cases[] = {{"above", QPoint(70, 20), 0.0, 50.0 / 70}, {"left", QPoint(20, 70), 0.25, 50.0 / 70},
                 {"below", QPoint(70, 120), 0.5, 50.0 / 70}, {"right", QPoint(120, 70), 0.75, 50.0 / 70},
                 {"centre", QPoint(70, 70), -1, 0.0}};
    // The mouse reports the top-left corner of the pixel under it; (70, 70) is the middle pixel.
    for (const auto& c : cases) {
        reported.clear();
        QTest::mouseClick(wheel, Qt::LeftButton, {}, c.at);
        ASSERT_EQ(reported.size(), 1u) << c.where;
        const QColor picked = reported.front();
        EXPECT_EQ(picked, wheel->selectedColor());
        if (c.hue >= 0) {
            EXPECT_NEAR(picked.hsvHueF(), c.hue, 0.02) << c.where;
        }
        EXPECT_NEAR(picked.hsvSaturationF(), c.saturation, 0.03) << c.where;
        EXPECT_EQ(picked.valueF(), 1.0f) << c.where;  // brightness and alpha are always 1
        EXPECT_EQ(picked.alphaF(), 1.0f) << c.where;
    }
    // The centre picks white.
    EXPECT_EQ(reported.front(), QColor(Qt::white));
}

// The wheel's picture: red straight above the centre, hue turning counterclockwise, saturation
// growing to the rim, each pixel's bytes the colour's components times 255, truncated; nothing
// outside the circle. The cardinal points are worked by hand (saturation 50/70 = 0.714286):
// above hue 1 (red) (255, 72, 72); left hue 0.25 (163, 255, 72); below hue 0.5 (72, 255, 255);
// right hue 0.75 (163, 72, 255). A diagonal is worked from the formulas here.
TEST_F(ColorWheelTest, ThePicturesPixels) {
    // The host's grab, so the corners show what lies under the wheel; its pixels taken from the
    // wheel's own corner.
    const QImage hostGrab = uitest::saveGrab(*host, "colour_wheel");
    const QImage grab = hostGrab.copy(wheel->geometry());
    ASSERT_EQ(grab.size(), QSize(140, 140));
    // Hue and saturation to RGB with brightness 1, in six sectors.
    auto hsb = [](double h, double s) {
        const double h6 = (h >= 1 ? 0 : h) * 6;
        const int i = static_cast<int>(h6);
        const double f = h6 - i, p = 1 - s, q = 1 - s * f, t = 1 - s * (1 - f);
        const double rgb[6][3] = {{1, t, p}, {q, 1, p}, {p, 1, t}, {p, q, 1}, {t, p, 1}, {1, p, q}};
        return QColor(int(rgb[i][0] * 255), int(rgb[i][1] * 255), int(rgb[i][2] * 255));
    };
    const double dx = 100 - 70, dy = 40 - 70;  // up and to the right, y growing downwards
    const QColor diagonal = hsb((std::atan2(dx, dy) + M_PI) / (2 * M_PI), std::hypot(dx, dy) / 70);
    const struct {
        const char* where;
        QPoint at;
        QColor colour;
    } cases[] = {
        {"above", {70, 20}, QColor(255, 72, 72)},  {"left", {20, 70}, QColor(163, 255, 72)},
        {"below", {70, 120}, QColor(72, 255, 255)}, {"right", {120, 70}, QColor(163, 72, 255)},
        {"up right", {100, 40}, diagonal},          {"corner", {2, 2}, uitest::kHostBackground},
        {"corner", {137, 137}, uitest::kHostBackground},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(uitest::near(grab.pixelColor(c.at), c.colour, 1))
            << c.where << " " << grab.pixelColor(c.at).name().toStdString() << " " << c.colour.name().toStdString();
    // Nearer the centre the colour pales: the same hue at half the distance.
    EXPECT_TRUE(uitest::near(grab.pixelColor(70, 45), QColor(255, 163, 163), 1)) << grab.pixelColor(70, 45).name().toStdString();
}

TEST_F(ColorWheelTest, OutsideTheCircleThePickIsOnTheRim) {
    QTest::mouseClick(wheel, Qt::LeftButton, {}, QPoint(138, 2));  // the corner, up and right
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.front().hsvSaturationF(), 1.0f);
    // The cursor sits on the rim in the direction of the click (70 from the centre).
    const QPointF c = wheel->cursorCentre();
    EXPECT_NEAR(std::hypot(c.x() - 70, c.y() - 70), 70, 1.0);
    EXPECT_GT(c.x(), 70);
    EXPECT_GT(c.y(), 70);  // from the bottom edge: upwards
    uitest::saveGrab(*host, "colour_wheel_rim");
}

TEST_F(ColorWheelTest, SettingAColourReportsItAndPlacesTheCursor) {
    wheel->setSelectedColor(QColor::fromHsvF(0.25f, 1.0f, 1.0f));  // a quarter turn: left, on the rim
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(wheel->cursorCentre().x(), 0, 1.0);
    EXPECT_NEAR(wheel->cursorCentre().y(), 70, 1.0);
    wheel->setSelectedColor(QColor::fromHsvF(0.25f, 1.0f, 1.0f));  // the same colour: nothing
    EXPECT_EQ(reported.size(), 1u);
    wheel->setSelectedColor(QColor::fromHsvF(0.0f, 0.5f, 1.0f));  // half way up
    EXPECT_NEAR(wheel->cursorCentre().x(), 70, 1.0);
    EXPECT_NEAR(wheel->cursorCentre().y(), 105, 1.0);
}

class ColourCellTest : public PanelTest {};

TEST_F(ColourCellTest, TheSwatchOpensThePickerWhosePicksSetTheParameter) {
    auto colour = QVColorParameter::parameterWithName("Tint", 0, 360, 0, "QVTest_Tint");
    colour->setEnabled(true);
    colour->setRepresentedColor({0, 0, 1, 1});
    std::unique_ptr<QWidget> host(uitest::darkHost(300, 40));
    auto* cell = QVSliderCellView::cell();
    cell->setParent(host.get());
    cell->setItem(colour);
    host->show();
    QTest::mouseClick(cell->colorButton(), Qt::LeftButton);
    auto* picker = cell->findChild<QVColorPickerViewController*>();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isShown());
    EXPECT_EQ(picker->selectedColor(), QColor(0, 0, 255));
    EXPECT_EQ(picker->selectedColorView()->backgroundColor().toRgb(), QColor(0, 0, 255));
    QTest::mouseClick(picker->roundColorPicker(), Qt::LeftButton, {}, QPoint(70, 20));  // red, above
    const QVColor picked = colour->colorPickerColor();
    EXPECT_NEAR(picked.red, 1.0, 0.01);
    EXPECT_LT(picked.green, 0.35);
    EXPECT_FALSE(undo().canUndo());  // picking registers no undo
    uitest::saveGrab(*picker->window(), "colour_picker_popover");
    picker->dismissAnimated(false);
}

}  // namespace
