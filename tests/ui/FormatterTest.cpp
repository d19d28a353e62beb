// Value formatters: parse tables, typing rules, formatting as a round trip; the centred value cell.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "ui/controls/QVFloatQuaterFormatter.h"
#include "ui/controls/QVIntegerFormatter.h"
#include "ui/controls/QVVertCenteredTextFieldCell.h"

namespace {

// Runs one table through both formatters. Text with trailing characters is refused whole, not read
// up to the first bad character, while a leading space is accepted.
TEST(Formatters, Parse) {
    struct Case {
        bool quarter;
        const char* text;
        std::optional<double> expected;  // none: refused with the error text
    };
    // Whole numbers are cut toward zero, so -7.9 gives -7, and are held to the 32-bit range, so
    // 3e9 gives 2147483648. Quarters round to the nearest with ties away from zero: 1.3 * 4 = 5.2
    // gives 5 / 4 = 1.25, 1.375 * 4 = 5.5 gives 6 / 4 = 1.5, and -0.125 gives -0.25.
    const Case cases[] = {
        {false, "12", 12},        {false, " 12", 12},       {false, "-7.9", -7},      {false, "7.9", 7},
        {false, "12a", {}},       {false, "", {}},          {false, "3e9", 2147483648.0},
        {false, "-3e9", -2147483648.0},                     {false, "inf", {}},       {false, "nan", {}},
        {false, "-", {}},         {true, "1.3", 1.25},      {true, "1.375", 1.5},     {true, "-0.125", -0.25},
        {true, "1e3", 1000},      {true, "0x10", {}},       {true, "2.5.1", {}},
    };
    const QVIntegerFormatter whole;
    const QVFloatQuaterFormatter quarter;
    for (const Case& c : cases) {
        // The two formatters are different types, so one branch is cast to the shared base to give
        // the conditional a common type.
        const QVNumberFormatter& f = c.quarter ? static_cast<const QVNumberFormatter&>(quarter) : whole;
        // Starts at a value no case expects, so a result that was never written shows up.
        double value = -999;
        std::string error;
        const bool ok = f.getObjectValue(&value, c.text, &error);
        EXPECT_EQ(ok, c.expected.has_value()) << c.text;
        if (c.expected) {
            EXPECT_EQ(value, *c.expected) << c.text;
        } else {
            EXPECT_EQ(error, "Couldn\u2019t convert to float") << c.text;
        }
    }
}

// Typing follows other rules than parsing: "" and "-" pass here as the start of a number though
// Parse refuses them, while " 5" is refused though a leading space parses.
TEST(Formatters, PartialStrings) {
    struct Case {
        const char* text;
        bool whole, quarter;
    };
    const Case cases[] = {{"", true, true},     {"-", true, true},    {"-5", true, true},   {"5-", false, false},
                          {"5 ", false, false}, {" 5", false, false}, {"1.5", false, true}, {"1.", false, true},
                          {"abc", false, false}, {"+", false, false}};
    const QVIntegerFormatter whole;
    const QVFloatQuaterFormatter quarter;
    for (const Case& c : cases) {
        EXPECT_EQ(whole.isPartialStringValid(c.text), c.whole) << c.text;
        EXPECT_EQ(quarter.isPartialStringValid(c.text), c.quarter) << c.text;
    }
}

TEST(Formatters, FormattingIsARoundTripThroughText) {
    const QVIntegerFormatter whole;
    const QVFloatQuaterFormatter quarter;
    EXPECT_EQ(whole.stringForObjectValue(37.8), "37");
    // 37.8 * 4 = 151.2, which rounds to 151, and 151 / 4 = 37.75.
    EXPECT_EQ(quarter.stringForObjectValue(37.8), "37.75");
    EXPECT_EQ(whole.stringForObjectValue(-37.8), "-37");
    EXPECT_EQ(quarter.stringForObjectValue(std::string("2")), "2");
    EXPECT_EQ(whole.stringForObjectValue(std::string("x")), std::nullopt);
    EXPECT_EQ(whole.stringForObjectValue(std::monostate{}), std::nullopt);  // neither text nor number
    EXPECT_EQ(quarter.stringForObjectValue(std::nan("")), std::nullopt);
}

TEST(VertCenteredCell, CentresTheLineAndGrowsTwoPoints) {
    QVVertCenteredTextFieldCell cell;
    const QRectF r = cell.drawingRectForBounds(QRectF(0, 0, 40, 20), 15);
    EXPECT_EQ(r, QRectF(0, 2, 40, 22));  // floor((20 - 15) / 2) = 2
    EXPECT_FALSE(cell.isEditingOrSelecting());
    // The field editor gets the centred frame, not centred twice.
    EXPECT_EQ(cell.editingFrame(QRectF(0, 0, 40, 20), 15), QRectF(0, 2, 40, 22));
}

}  // namespace
