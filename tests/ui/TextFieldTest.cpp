// Text measuring and the localizing text fields.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QTest>
#include <QTextLayout>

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
    EXPECT_TRUE(field.font().underline());
    EXPECT_GT(field.textSize().width(), 0);
    int doubles = 0;
    field.setDoubleClickHandler([&](QVAttributedTextField*) { ++doubles; });
    field.show();
    QTest::mouseDClick(&field, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(doubles, 1);
}

}  // namespace
