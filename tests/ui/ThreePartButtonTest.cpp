// The three-part image button: faces from the image sets, state looks, icon placement and the
// press behaviours.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <memory>

#include "UiTestSupport.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVSButton.h"
#include "ui/controls/QVStringGeometry.h"

namespace {

void registerSolid(const QString& name, int w, int h, QColor c) {
    QPixmap p(w, h);
    p.fill(c);
    QVImageLibrary::registerImage(name, p);
}

std::unique_ptr<QVSButton> makeButton(const QString& parts) {
    auto button = std::make_unique<QVSButton>();
    button->resize(80, 24);
    button->setThreePartImageName(parts);
    return button;
}

TEST(ThreePartButton, FacesFromTheImageSets) {
    for (const char* part : {"left", "center", "right"}) registerSolid(QString("tpb_a_%1").arg(part), 4, 24, Qt::gray);
    auto a = makeButton("tpb_a");
    a->awakeFromNib();
    ASSERT_FALSE(a->image().isNull());
    EXPECT_EQ(a->image().cacheKey(), a->defaultImage().cacheKey());
    EXPECT_EQ(a->alternateImage().toImage(), a->image().toImage());  // no on-state parts: the same face

    // A normal part missing: no face, yet the on-state parts still make the alternate face.
    registerSolid("tpb_b_left", 4, 24, Qt::gray);
    registerSolid("tpb_b_center", 4, 24, Qt::gray);
    for (const char* part : {"left_on", "center_on", "right_on"}) registerSolid(QString("tpb_b_%1").arg(part), 4, 24, Qt::red);
    auto b = makeButton("tpb_b");
    b->awakeFromNib();
    EXPECT_TRUE(b->image().isNull());
    EXPECT_TRUE(b->defaultImage().isNull());
    ASSERT_FALSE(b->alternateImage().isNull());
    EXPECT_EQ(b->alternateImage().toImage().pixelColor(40, 12), QColor(Qt::red));

    auto plain = makeButton("");
    plain->awakeFromNib();
    EXPECT_FALSE(plain->image().isNull());  // the generic button face
}

TEST(ThreePartButton, InitializesOnTheNextTurnOfTheLoop) {
    auto button = makeButton("");
    EXPECT_FALSE(button->isInitialized());
    QCoreApplication::processEvents();
    EXPECT_TRUE(button->isInitialized());
    EXPECT_TRUE(button->isEnabled());
}

TEST(ThreePartButton, DisabledAndHighlightedLooks) {
    registerSolid("tpb_icon", 10, 10, Qt::blue);
    registerSolid("tpb_off", 80, 24, Qt::darkGray);
    auto button = makeButton("");
    button->setIconImageName("tpb_icon");
    button->awakeFromNib();
    button->setEnabled(false);
    EXPECT_TRUE(button->dimmed());  // no disabled image: the dimmed look
    button->setEnabled(true);
    button->setDisabledImageName("tpb_off");
    button->setEnabled(false);
    EXPECT_FALSE(button->dimmed());
    EXPECT_EQ(button->image().cacheKey(), QVImageLibrary::imageNamed("tpb_off").cacheKey());
    EXPECT_EQ(button->iconOpacity(), 0.5);
    button->setEnabled(true);
    button->highlightOnMouse(true);  // no highlighted image: the flag does not stay
    EXPECT_FALSE(button->isHighlighted());
}

TEST(ThreePartButton, IconAndCentredTitleSitSideBySide) {
    registerSolid("tpb_icon16", 16, 16, Qt::blue);
    auto button = makeButton("");
    button->setIconImageName("tpb_icon16");
    button->setUnderlineText(true);
    button->setTitle("Export");
    button->awakeFromNib();
    const float tw = QVStringGeometry::widthForHeight("Export", button->font(), 24);
    const int x = static_cast<int>(std::ceil(40.0f - tw * 0.5f - 8)) + 1;
    const int y = static_cast<int>(std::round(12.0f - 8)) - 2;
    EXPECT_EQ(button->iconImageView()->pos(), QPoint(x, y));
    EXPECT_FALSE(button->titleUnderlined());  // an icon title loses its underline

    auto empty = makeButton("");
    empty->setIconImageName("tpb_icon16");
    empty->awakeFromNib();
    EXPECT_EQ(empty->iconImageView()->pos(), QPoint(0, 0));
}

TEST(ThreePartButton, PressBehaviours) {
    QObject target;
    int actions = 0;
    auto toggling = makeButton("");
    toggling->setMomentaryAction(true);
    toggling->awakeFromNib();
    toggling->setTarget(&target, [&](QVSButton*) { ++actions; });
    QTest::mousePress(toggling.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(actions, 1);  // on the press
    EXPECT_TRUE(toggling->state());
    QTest::mouseRelease(toggling.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(actions, 1);

    auto momentary = makeButton("");
    momentary->setHasMomentaryStyle(true);
    momentary->awakeFromNib();
    momentary->setTarget(&target, [&](QVSButton*) { ++actions; });
    QTest::mousePress(momentary.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(momentary->state());
    QTest::mouseRelease(momentary.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(momentary->state());
    EXPECT_EQ(actions, 1);  // no action of its own

    auto standard = makeButton("");
    standard->awakeFromNib();
    standard->setTarget(&target, [&](QVSButton*) { ++actions; });
    QTest::mouseClick(standard.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(actions, 2);  // on release inside
    standard->setEnabled(false);
    QTest::mouseClick(standard.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(actions, 2);
}

}  // namespace
