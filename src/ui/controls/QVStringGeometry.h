#pragma once
// The size a text takes when laid out (wrapped at word boundaries, no hyphenation) in a box of a
// given width and height. A trailing empty line does not count; an empty text measures 0 by 0.
// The largest finite float stands for "unbounded".
//
// `typesetterBehavior` chooses how the next measurement of a non-empty text lays its lines out,
// and goes back to -1 after it: -1 (and 1) lay lines at the font's ascent plus descent; any other
// value also adds the font's leading to every line, as older typesetters did. Main thread only.

#include <QFont>
#include <QSizeF>
#include <QString>
#include <limits>

class QVStringGeometry {
public:
    static inline int typesetterBehavior = -1;
    static constexpr float kUnbounded = std::numeric_limits<float>::max();

    static QSizeF sizeForWidth(const QString& text, const QFont& font, float width, float height);
    static float heightForWidth(const QString& text, const QFont& font, float width);
    static float widthForHeight(const QString& text, const QFont& font, float height);
    // Without a font: logs the error and answers 0 by 0.
    static QSizeF sizeForWidth(const QString& text, const QFont* font, float width, float height);
};
