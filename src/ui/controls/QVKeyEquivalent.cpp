#include "ui/controls/QVKeyEquivalent.h"

#include <QHash>

std::optional<QString> QVKeyEquivalent::keyEquivalent(const QKeyEvent& event) {
    static const QHash<int, QChar> shiftedToBase = {
        {Qt::Key_Plus, '='},      {Qt::Key_Underscore, '-'}, {Qt::Key_Exclam, '1'},     {Qt::Key_At, '2'},
        {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},    {Qt::Key_Percent, '5'},    {Qt::Key_AsciiCircum, '6'},
        {Qt::Key_Ampersand, '7'}, {Qt::Key_Asterisk, '8'},   {Qt::Key_ParenLeft, '9'},  {Qt::Key_ParenRight, '0'},
        {Qt::Key_BraceLeft, '['}, {Qt::Key_BraceRight, ']'}, {Qt::Key_Bar, '\\'},       {Qt::Key_Colon, ';'},
        {Qt::Key_QuoteDbl, '\''}, {Qt::Key_Less, ','},       {Qt::Key_Greater, '.'},    {Qt::Key_Question, '/'},
        {Qt::Key_AsciiTilde, '`'},
    };
    const int key = event.key();
    // The keypad's plus has no unshifted twin: it is its own key.
    if (key == Qt::Key_Plus && (event.modifiers() & Qt::KeypadModifier)) return QString("+");
    if (auto it = shiftedToBase.find(key); it != shiftedToBase.end()) return QString(*it);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return QString(QChar(key));
    const QString text = event.text();
    if (!text.isEmpty() && text.at(0).isPrint()) return text.left(1).toLower();
    return std::nullopt;
}
