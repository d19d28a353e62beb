#pragma once
// The attributes a run of text carries: character format (font, colour, underline and its
// colour), paragraph alignment and a shadow, each of them possibly unset. Merging lets the
// attributes already set on the other side win, as a text's own attributes win over defaults.

#include <QColor>
#include <QPointF>
#include <QTextCharFormat>
#include <optional>

struct QVTextShadow {
    QColor color;
    QPointF offset;  // Qt's axes: positive y is down
    bool operator==(const QVTextShadow&) const = default;
};

struct QVTextAttributes {
    QTextCharFormat format;
    std::optional<Qt::Alignment> alignment;
    std::optional<QVTextShadow> shadow;

    // Every attribute set in `winner` replaces this one's. A font says nothing about underlining:
    // a winner that is not underlined leaves an underline in place.
    void mergeWinning(const QVTextAttributes& winner) {
        QTextCharFormat w = winner.format;
        if (!w.fontUnderline()) w.clearProperty(QTextFormat::TextUnderlineStyle);
        format.merge(w);
        if (winner.alignment) alignment = winner.alignment;
        if (winner.shadow) shadow = winner.shadow;
    }
};
