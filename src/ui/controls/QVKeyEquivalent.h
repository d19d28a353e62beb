#pragma once
// The character a key event stands for in single-key shortcuts: the one the user's keyboard
// layout typed (Qt's key text), letters in lower case, so "b" is the key that types b on any
// layout and Shift does not turn a letter into another command. Keys that type a control
// character (Control held) answer their letter or symbol from the key code instead.

#include <QKeyEvent>
#include <QString>
#include <optional>

class QVKeyEquivalent {
public:
    // None for keys that produce no character (arrows, function keys, modifiers alone).
    static std::optional<QString> keyEquivalent(const QKeyEvent& event);
};
