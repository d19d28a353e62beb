/*
 * Measures text by laying it out line by line and adding up the heights until the text or the box
 * ends. The other methods call the one that takes a font reference, leaving one side unbounded or
 * checking the font pointer first.
 */
#include "ui/controls/QVStringGeometry.h"

#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

#include "foundation/Log.h"

QSizeF QVStringGeometry::sizeForWidth(const QString& text, const QFont& font, float width, float height) {
    if (text.isEmpty()) return QSizeF(0, 0);
    // The behaviour is read before its reset below; an empty text has returned by now and leaves
    // it set for the next call.
    const bool withLeading = typesetterBehavior != -1 && typesetterBehavior != 1;
    typesetterBehavior = -1;  // for this measurement only
    // A text ending in a line break would add an empty last line; it takes no room.
    QString laid = text;
    if (laid.endsWith('\n')) laid.chop(1);
    // QTextLayout breaks lines at the line separator character, not at a newline.
    laid.replace('\n', QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double used = 0, widest = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setLeadingIncluded(withLeading);
        if (used + line.height() > height && used > 0) break;  // the box is full
        line.setPosition(QPointF(0, used));
        used += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return QSizeF(widest, used);
}

float QVStringGeometry::heightForWidth(const QString& text, const QFont& font, float width) {
    return static_cast<float>(sizeForWidth(text, font, width, kUnbounded).height());
}

float QVStringGeometry::widthForHeight(const QString& text, const QFont& font, float height) {
    return static_cast<float>(sizeForWidth(text, font, kUnbounded, height).width());
}

QSizeF QVStringGeometry::sizeForWidth(const QString& text, const QFont* font, float width, float height) {
    if (!font) {
        QV_LOG_ERROR("[%s %s]: Error: cannot compute size with nil font", "QString", "sizeForWidth:height:font:");
        return QSizeF(0, 0);
    }
    return sizeForWidth(text, *font, width, height);
}
