/*
 * Checks small service helpers on their own: swapping the sibling application's name in a text,
 * calling a member function with or without an argument, reading hex colours, and looking up
 * translated strings. The checks need no fixture, files or bus. The localisation lookup is shared
 * static state, so the test that sets one also takes it away before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/QVCommon.h"
#include "services/QVSColor.h"
#include "services/QVSLocalization.h"

namespace {

TEST(Common, SiblingNameBecomesTheApplicationName) {
    // The name is matched in lower, upper and mixed case and at each occurrence; a word one letter
    // short stays as it is.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Thanks for using quandrel and QUANDREL!", "Thanks for using Orvane HDR Pro and Orvane HDR Pro!"},
        {"Quandrel", "Orvane HDR Pro"},
        {"Quandre", "Quandre"},
        {"", ""},
        {"QuandrelQuandrel", "Orvane HDR ProOrvane HDR Pro"},
    };
    for (const auto& c : cases) EXPECT_EQ(QVCommon::stringWithCorrectAppNameFromString(c.in), c.out) << c.in;
}

struct Target {
    int withObject = 0, without = 0;
    void act(int* v) { withObject += *v; }
    void plain() { ++without; }
};

TEST(Common, PerformSelectorPassesTheObjectOnlyWhenThereIsOne) {
    Target t;
    int five = 5;
    QVPerformSelector(&t, &Target::act, &Target::plain, &five);
    QVPerformSelector(&t, &Target::act, &Target::plain, static_cast<int*>(nullptr));
    QVPerformSelector(static_cast<Target*>(nullptr), &Target::act, &Target::plain, &five);
    // With both member pointers null nothing is called, and a null target is skipped too, so four
    // calls leave 5 and 1.
    QVPerformSelector<Target, int>(&t, nullptr, nullptr, &five);
    EXPECT_EQ(t.withObject, 5);
    EXPECT_EQ(t.without, 1);
}

TEST(Common, HexColours) {
    const auto orange = QVSColor::qvColorWithHEXString("#fc7203");
    ASSERT_TRUE(orange);
    EXPECT_DOUBLE_EQ(orange->red, 252 / 255.0);
    EXPECT_DOUBLE_EQ(orange->green, 114 / 255.0);
    EXPECT_DOUBLE_EQ(orange->blue, 3 / 255.0);
    EXPECT_DOUBLE_EQ(orange->alpha, 1.0);
    EXPECT_EQ(QVSColor::qvColorWithHEXString("#fff"), (QVSColor{1, 1, 1, 1}));
    // Eight digits carry alpha in the last pair, 0x80 = 128, and the leading # may be left out.
    EXPECT_DOUBLE_EQ(QVSColor::qvColorWithHEXString("00000080")->alpha, 128 / 255.0);
    for (const char* bad : {"", "#", "#12345", "#gg0000", "#1234567"})
        EXPECT_FALSE(QVSColor::qvColorWithHEXString(bad)) << bad;
}

TEST(Common, LocalisationFallsBackToTheKey) {
    EXPECT_EQ(QVSLocalization::localizedStringForKey("Processing..."), "Processing...");
    QVSLocalization::setLookup([](std::string_view k) { return k == "None" ? std::string("Aucun") : std::string(); });
    EXPECT_EQ(QVSLocalization::localizedStringForKey("None", ""), "Aucun");
    // The lookup answers an unknown key with an empty string, which counts as no translation, so
    // the key comes back.
    EXPECT_EQ(QVSLocalization::localizedStringForKey("Loading..."), "Loading...");
    QVSLocalization::setLookup(nullptr);
    EXPECT_EQ(QVSLocalization::localizedStringForKey("None"), "None");
}

}  // namespace
