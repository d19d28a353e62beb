// The image slider, the older segmented control and the small push buttons.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <cmath>
#include <QTest>
#include <memory>

#include "UiTestSupport.h"
#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVButtonCell.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVMouseOverButton.h"
#include "ui/controls/QVNSLocalizedButton.h"
#include "ui/controls/QVSegmentedControl.h"
#include "ui/controls/QVSliderCell.h"

namespace {

using uitest::solid;

TEST(SliderCell, KnobTravelsSixPointsInFromEachEnd) {
    std::unique_ptr<QWidget> host(uitest::darkHost(220, 40));
    auto* slider = new QVSliderCell(host.get());
    slider->setGeometry(10, 5, 200, 30);
    slider->setRange(0, 100);
    // The width is read from the image, so the expected positions follow the artwork.
    const int kw = QVImageLibrary::imageNamed("slider_thumb").width();
    slider->setValue(0);
    EXPECT_EQ(slider->knobRect().x(), 6);
    slider->setValue(100);
    EXPECT_EQ(slider->knobRect().x(), 200 - 6 - kw);
    slider->setValue(50);
    // The knob's left edge travels 200 - 12 - kw points, the 12 being both six-point insets. Half
    // of that is rounded before the first inset is added.
    EXPECT_EQ(slider->knobRect().x(), static_cast<int>(std::round(0.5 * (200 - 12 - kw))) + 6);
    EXPECT_EQ(slider->barRect(), QRect(0, 10, 200, 10));  // a 10-point bar centred in 30
    host->show();
    uitest::saveGrab(*host, "slider_cell_half");
    slider->setRange(5, 5);  // an empty range: the knob at the start, no division by zero
    EXPECT_EQ(slider->knobRect().x(), 6);
}

// The six names form three pairs of normal and pushed images, in the order first, last, middle. So
// the middle button takes names[4] and the last one's pushed image is names[3].
TEST(SegmentedControl, FirstMiddleAndLastImagesAndExactPlacement) {
    const QColor colours[] = {Qt::red, Qt::darkRed, Qt::blue, Qt::darkBlue, Qt::green, Qt::darkGreen};
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        names << QString("test_twin_%1").arg(i);
        QVImageLibrary::registerImage(names.last(), solid(153, 100, colours[i], 5));  // 30.6 points wide
    }
    QVSegmentedControl control(names, {"A", "B", "C"});
    EXPECT_TRUE(control.cells().isEmpty());  // its user builds the buttons
    control.adjustSegmentsAndSize();
    ASSERT_EQ(control.cells().size(), 3);
    // Copies of a pixmap share their cache key, so equal keys mean the very same image, not just
    // one that looks alike.
    EXPECT_EQ(control.cells()[0]->normalStateImage().cacheKey(), QVImageLibrary::imageNamed(names[0]).cacheKey());
    EXPECT_EQ(control.cells()[1]->normalStateImage().cacheKey(), QVImageLibrary::imageNamed(names[4]).cacheKey());
    EXPECT_EQ(control.cells()[2]->pushedStateImage().cacheKey(), QVImageLibrary::imageNamed(names[3]).cacheKey());
    EXPECT_DOUBLE_EQ(control.segmentFrame(1).x(), 30.6);  // no truncation
    EXPECT_DOUBLE_EQ(control.segmentFrame(2).x(), 61.2);
    // Three widths of 153 / 5 = 30.6 make 91.8. QVSegmentControl, by contrast, truncates where a
    // segment starts.
    EXPECT_DOUBLE_EQ(control.fittedSize().width(), 91.8);
}

TEST(SmallButtons, MouseOverSwapsTheIconAndTooltipsAreLocalized) {
    QVMouseOverButton button;
    QIcon normal(solid(8, 8, Qt::red)), over(solid(8, 8, Qt::blue));
    button.setNormalImage(normal);
    button.setMouseOverImage(over);
    // The events are built and sent by hand, so the test does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.icon().cacheKey(), over.cacheKey());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.icon().cacheKey(), normal.cacheKey());

    QVSetLocalizationProvider([](std::string_view key) -> std::string { return key == "Undo" ? "Rückgängig" : ""; });
    QVNSLocalizedButton localized;
    localized.setToolTipKey("Undo");
    // Reset before the tooltip is read, so the text must have been looked up when the key was set.
    // It also keeps this provider from reaching later tests.
    QVSetLocalizationProvider(nullptr);
    EXPECT_EQ(localized.toolTip(), "Rückgängig");
}

TEST(SmallButtons, ButtonCellTitleSitsTwoPointsHigher) {
    QVButtonCell button;
    button.setText("OK");
    QStyleOptionButton option;
    option.initFrom(&button);
    // The button has not been laid out, so the rectangle taken from it by initFrom() is replaced
    // with the one under test.
    option.rect = QRect(0, 0, 80, 24);
    const QRect styled = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    // Compared with the current style's own contents rectangle, so only the shift of two points is
    // fixed here and not the margins of a particular style.
    EXPECT_EQ(button.titleRectForBounds(QRect(0, 0, 80, 24)), styled.translated(0, -2));
}

}  // namespace
