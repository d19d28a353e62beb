#pragma once
// The character that a key event's key produces without modifiers, so single-key shortcuts
// follow the key caps whatever modifiers are held: Shift+"=" answers "=", Shift+"a" answers "a".
// The key's own unshifted character comes from the key code of the event as Qt reports it; for
// the shifted symbols of the US layout the unshifted character of the same key is answered.

#include <QKeyEvent>
#include <QString>
#include <optional>

class QVKeyEquivalent {
public:
    // None for keys that produce no character (arrows, function keys, modifiers alone).
    static std::optional<QString> keyEquivalent(const QKeyEvent& event);
};
