#pragma once
// The main window's single-key commands. Keys are matched on the character the user's keyboard
// layout gives (`QVKeyEquivalent`), so "b" is the key that types b, whatever the layout; Tab and
// the arrows by their key. Which command a key means is a pure function of the window's state,
// so the whole table can be read and tested at once; the window carries the commands out.
//
// Option is the Alt key (AltGr types characters and is not Option). While it is held, slider
// changes show their alternate (clipping) view and the clipping overlays are put aside, to come
// back when it is released.

#include <QEvent>
#include <QString>
#include <cstdint>
#include <optional>

#include "ui/canvas/QVEditingModes.h"
#include "ui/shell/QVCommands.h"

class QKeyEvent;

// The key held to compare the edit with the original (the tips name it).
inline constexpr char16_t QVQuickCompareKey = u'\\';

// The window's other single keys, by the character they type (the main menu names some of them
// beside their items' titles).
namespace QVSingleKey {
inline constexpr char16_t SwapBrushAndErase = u'x';
inline constexpr char16_t Crop = u'c';
inline constexpr char16_t Navigate = u'h';
inline constexpr char16_t Erase = u'e';
inline constexpr char16_t Brush = u'b';
inline constexpr char16_t Gradient = u'g';
inline constexpr char16_t FullScreenPreview = u'f';
inline constexpr char16_t ShowMask = u'/';
inline constexpr char16_t DetailedCompare = u';';
// The styles browser comes and goes with the Tab key (on its release).
inline constexpr int Styles = Qt::Key_Tab;
}  // namespace QVSingleKey

// What a key does. A key that names a menu command gives that command (`QVCommand`, the same its
// item gives); the window's other single keys act by themselves, as no menu item does the same:
// the tools (h, e, b, g, x) and the brush opacity (digits) have no items; "c" goes back to the
// tool used before the crop where the menu's Crop follows the crop button; ";" switches the
// compare layout alone where the menu's Detailed Compare also leaves the tool; the backslash
// compares only while held; the arrows walk the styles.
enum class QVKeyAction {
    PassOn,                 // not a key of the window: the next responder gets it
    Consume,                // a key that has nothing to do now; it goes no further
    RunCommand,             // `command`
    MovePreset,             // value: -1 left, +1 right (the styles browser is visible)
    QuickCompareOn,         // hold-to-compare begins
    QuickCompareOff,        // and ends
    SetActionState,         // value: the state (`QVActionState`)
    Draw,                   // count "drawing", then the brush (state 1)
    BrushOpacity,           // value: 10 to 100
    ToggleDetailedCompare,
};

struct QVKeyResult {
    QVKeyAction action = QVKeyAction::PassOn;
    int value = 0;
    std::optional<QVCommand> command = std::nullopt;  // the command a RunCommand gives
    bool consumed() const { return action != QVKeyAction::PassOn; }
    bool operator==(const QVKeyResult&) const = default;
};

// What the key table looks at.
struct QVKeyState {
    bool hasImage = true;               // the document's layer controller has an image
    bool maskIsDrawing = false;         // a stroke or a gradient preview is under way
    bool optionHeld = false;            // Option (Alt) is in the event's modifiers
    bool modifyingImageView = false;    // a drag on the canvas
    bool stylesVisible = false;         // the styles browser
    QVActionState actionState = QVActionState::Navigate;
    QVActionState previousActionState = QVActionState::Navigate;
    bool detailedComparePushed = false;
    bool moveModeEnabled = false;       // the canvas's hand mode
    bool cropButtonPushed = false;
    bool gradientButtonPushed = false;
    bool brushBarVisible = false;
    bool pluginMode = false;
};

// `character`: the key's character (none for keys that type nothing); `key`: Qt's key code.
QVKeyResult QVKeyDownCommand(const QVKeyState& state, const std::optional<QString>& character, int key);
QVKeyResult QVKeyUpCommand(bool hasImage, const std::optional<QString>& character, int key);

// A change of the modifier keys: whether Option is held after it, and whether it was the
// Option key itself that went up.
struct QVModifierChange {
    bool optionHeld = false;
    bool optionKeyReleased = false;
    bool operator==(const QVModifierChange&) const = default;
};
// None for events that are not a modifier key going down or up.
std::optional<QVModifierChange> QVModifierChangeForKeyEvent(const QKeyEvent& event);

// Option held: the clipping overlays are put aside and the alternate view is on; released: the
// overlays come back as they were when Option went down. Further modifier changes while Option
// stays down keep what was put aside (they would otherwise store the overlays already turned
// off, and the overlays would never come back).
class QVOptionKeyTracker {
public:
    struct Host {
        virtual ~Host() = default;
        virtual bool optionKeyPressed() const = 0;
        virtual void setOptionKeyPressed(bool pressed) = 0;
        virtual bool showShadowsClipping() const = 0;
        virtual bool showHighlightsClipping() const = 0;
        virtual void setShowShadowsClipping(bool show) = 0;
        virtual void setShowHighlightsClipping(bool show) = 0;
        virtual void setShowAlternateMode(bool show) = 0;
    };

    void flagsChanged(const QVModifierChange& change, Host& host);
    bool savedShadowsClipping() const { return shadows_; }
    bool savedHighlightsClipping() const { return highlights_; }

private:
    bool shadows_ = false;
    bool highlights_ = false;
};
