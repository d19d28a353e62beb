// The main window's key table, read from real key events through the user's layout, and the
// Option key's hold on the clipping overlays.

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "ui/controls/QVKeyEquivalent.h"
#include "ui/shell/QVKeyCommands.h"

namespace {

using K = QVKeyAction;
using C = QVCommand;

// The window in an action state as it looks there: the brush bar in the mask tools, the crop
// button in crop, the gradient button in the gradient tool.
QVKeyState inState(std::int8_t s) {
    // Fields not set here keep QVKeyState's defaults, and the tables count on those meaning an
    // idle canvas with an image: the "no image" row below has to clear hasImage itself.
    QVKeyState state;
    state.actionState = QVActionState(s);
    // States 1 to 3 are brush, erase and gradient; 0 is navigate and 4 is crop. The bar also shows
    // in the gradient tool, where digits must still pass, so a visible bar alone can't decide that
    // a digit sets the opacity.
    state.brushBarVisible = s >= 1 && s <= 3;
    state.cropButtonPushed = s == 4;
    state.gradientButtonPushed = s == 3;
    return state;
}

// `text` stands for what the user's layout types with the key, so a row can pair any key code with
// any character. No row passes `mods`: Shift+B differs from b only by its capital letter.
QVKeyResult down(const QVKeyState& state, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QKeyEvent event(QEvent::KeyPress, key, mods, text);
    // The command gets both the typed character and the key code. The arrow rows carry no text, so
    // in them only the key code tells left from right.
    return QVKeyDownCommand(state, QVKeyEquivalent::keyEquivalent(event), event.key());
}

// The number in an expected result depends on its action: the state to enter for SetActionState, a
// percentage for BrushOpacity (2 gives 20, 0 gives 100), a step of -1 or 1 for MovePreset. An
// empty result leaves the key to others, while Consume swallows it without doing anything, so the
// two must not be swapped.
TEST(KeyCommands, KeyDownTable) {
    struct Row {
        const char* what;
        QVKeyState state;
        int key;
        const char* text;
        QVKeyResult expected;
    };
    // Already in crop, c goes back to previousActionState, here Brush, hence the expected 1. From
    // navigate the same key gives 4.
    QVKeyState cropFromBrush = inState(4);
    cropFromBrush.previousActionState = QVActionState::Brush;
    // Each state from here on is navigate with one field changed, so a result that differs from
    // the plain navigate row comes from that field alone. In plug-in mode, for example, c turns
    // from entering crop into Consume.
    QVKeyState plugin = inState(0);
    plugin.pluginMode = true;
    QVKeyState compared = inState(0);
    compared.detailedComparePushed = true;
    QVKeyState hand = inState(0);
    hand.moveModeEnabled = true;
    QVKeyState styles = inState(0);
    styles.stylesVisible = true;
    const Row rows[] = {
        {"h navigates", inState(1), Qt::Key_H, "h", {K::SetActionState, 0}},
        {"e erases", inState(0), Qt::Key_E, "e", {K::SetActionState, 2}},
        {"b draws", inState(0), Qt::Key_B, "b", {K::Draw, 0}},
        {"Shift+B draws too", inState(0), Qt::Key_B, "B", {K::Draw, 0}},
        {"g gradient", inState(1), Qt::Key_G, "g", {K::SetActionState, 3}},
        {"f full screen", inState(2), Qt::Key_F, "f", {K::RunCommand, 0, C::FullScreenPreview}},
        {"c crops", inState(0), Qt::Key_C, "c", {K::SetActionState, 4}},
        {"c leaves crop for the state before", cropFromBrush, Qt::Key_C, "c", {K::SetActionState, 1}},
        {"c in plug-in mode", plugin, Qt::Key_C, "c", {K::Consume, 0}},
        {"x brush to erase", inState(1), Qt::Key_X, "x", {K::SetActionState, 2}},
        {"x erase to brush", inState(2), Qt::Key_X, "x", {K::SetActionState, 1}},
        {"x in the gradient tool", inState(3), Qt::Key_X, "x", {K::Consume, 0}},
        {"x without the brush bar", inState(0), Qt::Key_X, "x", {}},
        {"x in crop", inState(4), Qt::Key_X, "x", {}},
        {"2 in the brush", inState(1), Qt::Key_2, "2", {K::BrushOpacity, 20}},
        {"0 in erase", inState(2), Qt::Key_0, "0", {K::BrushOpacity, 100}},
        {"digit in navigate", inState(0), Qt::Key_5, "5", {}},
        {"digit in the gradient tool", inState(3), Qt::Key_5, "5", {}},
        {"digit in crop", inState(4), Qt::Key_5, "5", {}},
        // AZERTY: the key that types "1" needs Shift; alone it types "&", which is not a digit.
        {"AZERTY 1", inState(1), Qt::Key_1, "1", {K::BrushOpacity, 10}},
        {"AZERTY &", inState(1), Qt::Key_Ampersand, "&", {}},
        {"Tab down", inState(0), Qt::Key_Tab, "\t", {K::Consume, 0}},
        {"/ shows the mask", inState(1), Qt::Key_Slash, "/", {K::RunCommand, 0, C::ShowMask}},
        {"/ in crop", inState(4), Qt::Key_Slash, "/", {}},
        {"; detailed compare", inState(1), Qt::Key_Semicolon, ";", {K::ToggleDetailedCompare, 0}},
        {"; in the gradient tool", inState(3), Qt::Key_Semicolon, ";", {}},
        {"; in crop", inState(4), Qt::Key_Semicolon, ";", {}},
        {"backslash compares", inState(0), Qt::Key_Backslash, "\\", {K::QuickCompareOn, 0}},
        {"backslash in crop", inState(4), Qt::Key_Backslash, "\\", {K::Consume, 0}},
        {"backslash in the gradient tool", inState(3), Qt::Key_Backslash, "\\", {K::Consume, 0}},
        {"backslash with detailed compare", compared, Qt::Key_Backslash, "\\", {}},
        {"backslash in hand mode", hand, Qt::Key_Backslash, "\\", {}},
        {"left arrow with the styles", styles, Qt::Key_Left, "", {K::MovePreset, -1}},
        {"right arrow with the styles", styles, Qt::Key_Right, "", {K::MovePreset, 1}},
        {"arrow without the styles", inState(0), Qt::Key_Left, "", {}},
        {"other keys still work with the styles", styles, Qt::Key_B, "b", {K::Draw, 0}},
        {"unknown key", inState(0), Qt::Key_Q, "q", {}},
    };
    for (const Row& r : rows) EXPECT_EQ(down(r.state, r.key, r.text), r.expected) << r.what;
}

TEST(KeyCommands, KeysPassWhileTheCanvasIsBusy) {
    struct Row {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*busy)(QVKeyState&);
    };
    const Row rows[] = {
        {"no image", [](QVKeyState& s) { s.hasImage = false; }},
        {"a stroke is drawn", [](QVKeyState& s) { s.maskIsDrawing = true; }},
        {"Option held", [](QVKeyState& s) { s.optionHeld = true; }},
        {"the canvas is dragged", [](QVKeyState& s) { s.modifyingImageView = true; }},
    };
    for (const Row& r : rows) {
        // A fresh state for each row keeps one row's busy flag from leaking into the next. Brush
        // with the styles showing gives the digit and the arrow something to do, so their passing
        // is due to the busy flag and not to a missing bar or list.
        QVKeyState s = inState(1);
        s.stylesVisible = true;
        r.busy(s);
        // Letter and digit key codes equal their Latin-1 characters, so the text comes from the
        // code: Key_B becomes "B", then "b". Tab and Left have codes beyond that range and need
        // their text spelled out.
        for (int key : {int(Qt::Key_B), int(Qt::Key_C), int(Qt::Key_2), int(Qt::Key_Tab), int(Qt::Key_Left)})
            EXPECT_FALSE(down(s, key, key == Qt::Key_Tab ? "\t" : key == Qt::Key_Left ? "" : QString(QChar(key)).toLower())
                             .consumed())
                << r.what << " " << key;
    }
}

// Key up knows only whether there is an image, not the tool or mode, so releasing backslash ends
// the quick compare in any state. Tab is split in two: its press is merely consumed and its
// release runs Styles.
TEST(KeyCommands, KeyUpTable) {
    auto up = [](bool image, int key, const QString& text) {
        const QKeyEvent event(QEvent::KeyRelease, key, Qt::NoModifier, text);
        return QVKeyUpCommand(image, QVKeyEquivalent::keyEquivalent(event), event.key());
    };
    EXPECT_EQ(up(true, Qt::Key_Backslash, "\\"), (QVKeyResult{K::QuickCompareOff, 0}));
    EXPECT_EQ(up(true, Qt::Key_Tab, "\t"), (QVKeyResult{K::RunCommand, 0, C::Styles}));
    EXPECT_EQ(up(true, Qt::Key_B, "b"), QVKeyResult{});
    EXPECT_EQ(up(false, Qt::Key_Backslash, "\\"), QVKeyResult{});
    EXPECT_EQ(up(false, Qt::Key_Tab, "\t"), QVKeyResult{});
}

// The first flag says whether Option is down after the event, the second whether this event is
// Option's own release. For the Alt key itself the event type decides, since the modifiers may
// lag: a press without AltModifier still gives true, a release with it still gives false. For
// Shift, AltModifier decides.
TEST(KeyCommands, ModifierChanges) {
    struct Row {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers mods;
        // No value means the key is not a modifier at all, as with Alt+A. That differs from
        // {false, false}, a modifier event without Option.
        std::optional<QVModifierChange> expected;
    };
    const Row rows[] = {
        {QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, QVModifierChange{true, false}},
        {QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, QVModifierChange{true, false}},
        {QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier, QVModifierChange{false, true}},
        {QEvent::KeyPress, Qt::Key_Shift, Qt::AltModifier | Qt::ShiftModifier, QVModifierChange{true, false}},
        {QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, QVModifierChange{false, false}},
        // AltGr types characters; it is not Option.
        {QEvent::KeyPress, Qt::Key_AltGr, Qt::GroupSwitchModifier, QVModifierChange{false, false}},
        {QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, std::nullopt},
    };
    for (const Row& r : rows) {
        const QKeyEvent event(r.type, r.key, r.mods);
        EXPECT_EQ(QVModifierChangeForKeyEvent(event), r.expected) << r.key;
    }
}

// Stands in for the window with plain fields: a test sets them as the user would and reads back
// what the tracker wrote.
struct ClippingWindow : QVOptionKeyTracker::Host {
    bool option = false, shadows = false, highlights = false, alternate = false;
    bool optionKeyPressed() const override { return option; }
    void setOptionKeyPressed(bool p) override { option = p; }
    bool showShadowsClipping() const override { return shadows; }
    bool showHighlightsClipping() const override { return highlights; }
    void setShowShadowsClipping(bool v) override { shadows = v; }
    void setShowHighlightsClipping(bool v) override { highlights = v; }
    void setShowAlternateMode(bool v) override { alternate = v; }
};

TEST(OptionKey, PutsTheClippingOverlaysAsideWhileHeld) {
    ClippingWindow w;
    QVOptionKeyTracker t;
    w.shadows = true;  // highlights off, shadows on
    t.flagsChanged({true, false}, w);
    EXPECT_TRUE(w.option);
    EXPECT_TRUE(w.alternate);
    EXPECT_FALSE(w.shadows);
    EXPECT_FALSE(w.highlights);
    t.flagsChanged({false, true}, w);
    EXPECT_FALSE(w.option);
    EXPECT_FALSE(w.alternate);
    // Starting with only one overlay on shows that each gets its own value back; a release that
    // turned both on would fail at the highlights.
    EXPECT_TRUE(w.shadows);
    EXPECT_FALSE(w.highlights);
}

TEST(OptionKey, ASecondModifierWhileOptionIsHeldKeepsWhatWasPutAside) {
    ClippingWindow w;
    QVOptionKeyTracker t;
    w.shadows = w.highlights = true;
    t.flagsChanged({true, false}, w);  // Option down
    // Both overlays are already off by now. Saving them again at this event would replace the
    // remembered on/on with off/off, and the release would bring nothing back.
    t.flagsChanged({true, false}, w);  // Shift down while Option stays down
    t.flagsChanged({true, false}, w);  // Shift up
    t.flagsChanged({false, true}, w);  // Option up
    EXPECT_TRUE(w.shadows);
    EXPECT_TRUE(w.highlights);
}

TEST(OptionKey, AnOptionReleasedThatWentDownElsewhereBringsNothingBack) {
    ClippingWindow w;
    QVOptionKeyTracker t;
    w.shadows = w.highlights = true;
    // A complete hold comes first so that the tracker has once remembered on/on. A later release
    // without its press must not bring those old values back.
    t.flagsChanged({true, false}, w);
    t.flagsChanged({false, true}, w);
    // The user turns the overlays off, switches away with Option held and releases it here.
    w.shadows = w.highlights = false;
    t.flagsChanged({false, true}, w);
    EXPECT_FALSE(w.shadows);
    EXPECT_FALSE(w.highlights);
    // Other modifiers without Option change nothing.
    t.flagsChanged({false, false}, w);
    EXPECT_FALSE(w.alternate);
}

}  // namespace
