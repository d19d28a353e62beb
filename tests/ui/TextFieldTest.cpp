// Text measuring and the localizing text fields.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QTest>
#include <QTextLayout>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "UiTestSupport.h"
#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVAttributedTextField.h"
#include "ui/controls/QVStringGeometry.h"
#include "ui/controls/QVTextField.h"
#include "ui/services/QVSFont.h"

namespace {

double lineHeight(const QFont& font) {
    QTextLayout layout("X", font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1000);
    layout.endLayout();
    return line.height();
}

TEST(StringGeometry, SizesOfLaidOutText) {
    const QFont font = QVSFont::robotoRegular(12);
    const double h = lineHeight(font);
    EXPECT_EQ(QVStringGeometry::sizeForWidth("", font, 100, 100), QSizeF(0, 0));
    EXPECT_NEAR(QVStringGeometry::widthForHeight("Exposure", font, 50), QFontMetricsF(font).horizontalAdvance("Exposure"), 0.5);
    EXPECT_NEAR(QVStringGeometry::heightForWidth("Exposure", font, 500), h, 0.01);
    EXPECT_NEAR(QVStringGeometry::heightForWidth("Exposure\n", font, 500), h, 0.01);  // no trailing empty line
    // Four words, each about as wide as the box: four lines.
    const float narrow = static_cast<float>(QFontMetricsF(font).horizontalAdvance("Highlights") + 2);
    EXPECT_NEAR(QVStringGeometry::heightForWidth("Highlights Highlights Highlights Highlights", font, narrow), 4 * h, 0.01);
    EXPECT_EQ(QVStringGeometry::sizeForWidth("Exposure", nullptr, 100, 100), QSizeF(0, 0));  // no font: logged, zero
}

TEST(TextFields, LocalizeTheirKeys) {
    QVSetLocalizationProvider([](std::string_view key) -> std::string { return key == "Open" ? "Öffnen" : ""; });
    QVTextField field("Open");
    EXPECT_EQ(field.text(), "Öffnen");
    field.setStringValue("Close");  // unknown key: the key itself
    EXPECT_EQ(field.text(), "Close");
    QVAttributedTextField attributed;
    attributed.setStringValue("Open");
    attributed.setPlaceholder("Open");
    QVSetLocalizationProvider(nullptr);
    EXPECT_EQ(attributed.text(), "Öffnen");
    EXPECT_EQ(attributed.placeholder(), "Öffnen");
}

TEST(TextFields, ShadowUnderlineAndDoubleClick) {
    QVAttributedTextField field;
    field.resize(100, 20);
    field.setStringValue("Name");
    EXPECT_TRUE(field.hasShadow());
    field.setNoNeedShadow(true);
    EXPECT_FALSE(field.hasShadow());
    field.setUnderlineText(true);
    EXPECT_TRUE(field.shownAttributes().format.fontUnderline());
    EXPECT_GT(field.textSize().width(), 0);
    int doubles = 0;
    field.setDoubleClickHandler([&](QVAttributedTextField*) { ++doubles; });
    field.show();
    QTest::mouseDClick(&field, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(doubles, 1);
}

TEST(StringGeometry, TypesetterBehaviourHoldsForOneMeasurementOnly) {
    const QFont font = QVSFont::robotoRegular(12);
    const QFontMetricsF metrics(font);
    const double plain = 2 * lineHeight(font);
    const double leaded = plain + 2 * std::max(0.0, metrics.leading());
    QVStringGeometry::typesetterBehavior = 2;
    EXPECT_EQ(QVStringGeometry::sizeForWidth("", font, 500, 500), QSizeF(0, 0));
    EXPECT_EQ(QVStringGeometry::typesetterBehavior, 2);  // an empty text measures nothing
    EXPECT_NEAR(QVStringGeometry::heightForWidth("Exposure\nGamma", font, 500), leaded, 0.01);
    EXPECT_EQ(QVStringGeometry::typesetterBehavior, -1);
    EXPECT_NEAR(QVStringGeometry::heightForWidth("Exposure\nGamma", font, 500), plain, 0.01);
    QVStringGeometry::typesetterBehavior = 1;  // the compatible one lays lines without leading
    EXPECT_NEAR(QVStringGeometry::heightForWidth("Exposure\nGamma", font, 500), plain, 0.01);
    EXPECT_EQ(QVStringGeometry::typesetterBehavior, -1);
}

// A field on white, its own text colour red, 24-pixel text underlined.
std::unique_ptr<QVAttributedTextField> whiteField() {
    auto field = std::make_unique<QVAttributedTextField>();
    field->resize(160, 40);
    field->setFont(QVSFont::robotoRegular(24));
    QPalette palette = field->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::red);
    field->setPalette(palette);
    field->setAutoFillBackground(true);
    field->setUnderlineText(true);
    return field;
}

bool isRed(QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }

// The underline is the lowest red run in a column through the text: its first and last rows.
std::pair<int, int> underlineRows(const QImage& img, int x) {
    int last = -1;
    for (int y = img.height() - 1; y >= 0 && last < 0; --y)
        if (isRed(img.pixelColor(x, y))) last = y;
    int first = last;
    while (first > 0 && isRed(img.pixelColor(x, first - 1))) --first;
    return {first, last};
}

// Left and right ends of the drawn text (anything not white).
std::pair<int, int> inkColumns(const QImage& img) {
    int left = img.width(), right = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != QColor(Qt::white)) left = std::min(left, x), right = std::max(right, x);
    return {left, right};
}

TEST(TextFields, PlainTextGetsAHalfBlackShadowOnePointRightAndDown) {
    auto field = whiteField();
    field->setStringValue("");
    EXPECT_FALSE(field->hasShadow());  // nothing to take attributes from yet
    field->setStringValue("Name");
    ASSERT_TRUE(field->hasShadow());
    field->show();
    QImage img = uitest::saveGrab(*field, "attributed_field_shadow");
    const auto [left, right] = inkColumns(img);
    ASSERT_LT(left, 10);  // the field's own alignment: left
    const int x = (left + right) / 2;
    const int bottom = underlineRows(img, x).second;
    ASSERT_GE(bottom, 0) << "no underline in the field's text colour";
    // Below the underline, its shadow: black at alpha 0.5 over white, unblurred, one row down.
    EXPECT_TRUE(uitest::near(img.pixelColor(x, bottom + 1), QColor(128, 128, 128), 2))
        << img.pixelColor(x, bottom + 1).name().toStdString();
    EXPECT_EQ(img.pixelColor(x, bottom + 2), QColor(Qt::white));

    field->setNoNeedShadow(true);
    img = uitest::saveGrab(*field, "attributed_field_no_shadow");
    EXPECT_EQ(img.pixelColor(x, bottom + 1), QColor(Qt::white));
    EXPECT_TRUE(isRed(img.pixelColor(x, bottom)));
    // Emptied, the field shows its placeholder, in the placeholder colour and without a shadow.
    field->setNoNeedShadow(false);
    field->setStringValue("");
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(0, 0, 200));
    field->setPalette(palette);
    field->setPlaceholder("Name");
    const QImage empty = uitest::saveGrab(*field, "attributed_field_placeholder");
    int placeholderInk = 0, other = 0;
    for (int y = 0; y < empty.height(); ++y)
        for (int px = 0; px < empty.width(); ++px) {
            const QColor c = empty.pixelColor(px, y);
            if (c == QColor(0, 0, 200)) ++placeholderInk;
            // A blend of white and (0, 0, 200) at coverage k: red = green = 255 (1 - k), blue = 255 - 55 k.
            else if (c.red() != c.green() || std::abs(c.blue() - (255 - 55 * (255 - c.red()) / 255)) > 3) ++other;
        }
    EXPECT_GT(placeholderInk, 20);
    EXPECT_EQ(other, 0);  // no shadow: only white, the placeholder colour and blends of the two
}

TEST(TextFields, TheTextsOwnAttributesWinOverTheFields) {
    auto field = whiteField();
    QVTextAttributes own;
    own.format.setForeground(QColor(0, 160, 0));
    own.format.setFont(QVSFont::robotoRegular(20));
    own.alignment = Qt::AlignRight | Qt::AlignVCenter;
    own.shadow = QVTextShadow{QColor(0, 0, 255), QPointF(2, 2)};
    field->setAttributedStringValue("Name", own);
    const QVTextAttributes& shown = field->shownAttributes();
    EXPECT_EQ(shown.format.foreground().color(), QColor(0, 160, 0));
    EXPECT_EQ(shown.format.font().pixelSize(), 20);
    EXPECT_EQ(shown.alignment, own.alignment);
    EXPECT_EQ(shown.shadow, own.shadow);  // kept, though the field would give its own
    EXPECT_EQ(shown.format.underlineColor(), QColor(Qt::red));  // the field's, the text sets none
    field->show();
    const QImage img = uitest::saveGrab(*field, "attributed_field_own_attributes");
    const auto [left, right] = inkColumns(img);
    // Right-aligned 20-pixel text, its blue shadow reaching 2 pixels past the right edge of the line.
    const double width = QFontMetricsF(QVSFont::robotoRegular(20)).horizontalAdvance("Name");
    EXPECT_NEAR(left, 160 - width, 3);
    EXPECT_EQ(right, 159);
    const int x = (left + right) / 2;
    const int bottom = underlineRows(img, x).second;
    ASSERT_GE(bottom, 0);
    EXPECT_EQ(img.pixelColor(x, bottom + 2), QColor(0, 0, 255));  // the underline's own shadow
    int green = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int xx = 0; xx < img.width(); ++xx)
            if (uitest::near(img.pixelColor(xx, y), QColor(0, 160, 0), 8)) ++green;
    EXPECT_GT(green, 20);
}

TEST(TextFields, RecolouringKeepsTheOtherAttributesAndTheFieldsColour) {
    auto field = whiteField();
    field->setTextColor(Qt::blue);  // no text yet: nothing to recolour
    field->setStringValue("Name");
    EXPECT_EQ(field->shownAttributes().format.foreground().color(), QColor(Qt::red));
    field->setTextColor(QColor(0, 0, 255));
    EXPECT_EQ(field->shownAttributes().format.foreground().color(), QColor(0, 0, 255));
    EXPECT_TRUE(field->shownAttributes().format.fontUnderline());
    EXPECT_TRUE(field->hasShadow());
    EXPECT_EQ(field->textColor(), QColor(Qt::red));
    field->show();
    const QImage img = uitest::saveGrab(*field, "attributed_field_recoloured");
    int blue = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == QColor(0, 0, 255)) ++blue;
    EXPECT_GT(blue, 20);
    field->setStringValue("Other");  // a new plain text takes the field's colour again
    EXPECT_EQ(field->shownAttributes().format.foreground().color(), QColor(Qt::red));
}

}  // namespace
