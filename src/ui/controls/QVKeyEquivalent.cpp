#include "ui/controls/QVKeyEquivalent.h"

std::optional<QString> QVKeyEquivalent::keyEquivalent(const QKeyEvent& event) {
    // What the layout typed: the same key gives "&" on one layout and "1" on another, and a
    // table of one layout's shifted symbols would answer the wrong key on every other.
    const QString text = event.text();
    if (!text.isEmpty() && text.at(0).isPrint()) return QString(text.at(0)).toLower();
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return QString(QChar(key));
    return std::nullopt;
}
