// The three-part image button: faces from the image sets, state looks, icon placement and the
// press behaviours.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QFontMetricsF>
#include <algorithm>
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

// The first row, from the top, where the title's light glyphs show on the black face.
int inkTop(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).red() > 90) return y;
    return -1;
}

TEST(ThreePartButton, BaselineOffsetRaisesTheTitleWithinItsThirteenPointLine) {
    for (const char* part : {"left", "center", "right"})
        registerSolid(QString("tpb_black_%1").arg(part), 4, 40, Qt::black);
    auto grab = [](int pixelSize, double offset, const QString& name) {
        auto button = std::make_unique<QVSButton>();
        button->resize(120, 40);
        button->setThreePartImageName("tpb_black");
        QFont f = button->font();
        f.setPixelSize(pixelSize);
        button->setFont(f);
        button->setBaselineOffset(offset);
        button->setTitle("HEH");
        button->awakeFromNib();
        return uitest::saveGrab(*button, name);
    };
    // A 6-pixel line (about 7 points) has room to grow by 4 within 13: centred, it rises by 2.
    const int smallTop = inkTop(grab(6, 0, "sbutton_baseline_small_0"));
    ASSERT_GE(smallTop, 0);
    EXPECT_EQ(smallTop - inkTop(grab(6, 4, "sbutton_baseline_small_4")), 2);
    // A 20-pixel line is held at 13 points already: an offset of 3 raises it by all 3.
    const QImage big = grab(20, 0, "sbutton_baseline_big_0");
    const int bigTop = inkTop(big);
    EXPECT_EQ(bigTop - inkTop(grab(20, 3, "sbutton_baseline_big_3")), 3);
    // And held at 13 points, the line sits at its bottom: baseline (40 + 13) / 2 - descent, not
    // the font's own centred baseline (40 - ascent - descent) / 2 + ascent.
    QFont f20 = QVSButton().font();
    f20.setPixelSize(20);
    const QFontMetricsF m(f20);
    const double capTop = 26.5 - m.descent() - m.capHeight();
    EXPECT_NEAR(bigTop, capTop, 1.0);
}

TEST(ThreePartButton, ShadowOffsetCountsUpwards) {
    for (const char* part : {"left", "center", "right"})
        registerSolid(QString("tpb_white_%1").arg(part), 4, 30, Qt::white);
    auto button = std::make_unique<QVSButton>();
    button->resize(100, 30);
    button->setThreePartImageName("tpb_white");
    button->setButtonFontColor(Qt::white);  // only the shadow shows on the white face
    button->setShadowOffset(QSizeF(3, 2));  // right 3, up 2
    button->setTitle("HEH");
    button->awakeFromNib();
    const QImage img = uitest::saveGrab(*button, "sbutton_shadow_offset");
    const QPointF o = button->titleOrigin();
    // The left stem of the first "H", 3 right and 2 up of the title's own, is half-black over white.
    const QFontMetricsF m(button->font());
    const int x = static_cast<int>(std::floor(o.x() + 3 + m.horizontalAdvance("H") * 0.2));
    const int y = static_cast<int>(std::floor(o.y() - 2 - m.capHeight() / 2));
    int darkest = 255;
    for (int dx = -1; dx <= 2; ++dx) darkest = std::min(darkest, img.pixelColor(x + dx, y).red());
    EXPECT_NEAR(darkest, 128, 3);
    EXPECT_EQ(img.pixelColor(x, static_cast<int>(o.y()) + 3), QColor(Qt::white));  // nothing below the line
}

TEST(ThreePartButton, RetitlingABesideIconButtonPlacesTheIconAgain) {
    registerSolid("tpb_icon10", 10, 10, Qt::blue);
    auto button = makeButton("");
    button->setIconImageName("tpb_icon10");
    button->setTitle("Export");
    button->awakeFromNib();
    const QPoint first = button->iconImageView()->pos();
    button->setTitle("Export all layers");
    const float tw = QVStringGeometry::widthForHeight("Export all layers", button->font(), 24);
    EXPECT_EQ(button->iconImageView()->x(), static_cast<int>(std::ceil(40.0f - tw * 0.5f - 5)) + 1);
    EXPECT_LT(button->iconImageView()->x(), first.x());
    button->setTitle("Export");
    EXPECT_EQ(button->iconImageView()->pos(), first);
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
