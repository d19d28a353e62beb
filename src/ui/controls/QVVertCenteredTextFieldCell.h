#pragma once
// A one-line, read-only text that centres its line vertically: the slider's title, sign and
// value labels. The text starts at floor((height - line height) / 2) and is drawn in a rectangle
// 2 points taller than a plain label's, so descenders are never cut. The drawn text is kept
// between paints, so a label redrawn on every step of a drag costs little.

#include <QColor>
#include <QHash>
#include <QRectF>
#include <QSize>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QVVertCenteredTextFieldCell : public QWidget {
public:
    explicit QVVertCenteredTextFieldCell(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setTextColor(const QColor& color);
    QColor textColor() const { return color_; }
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return alignment_; }
    // The width of the text in the label's font.
    double textWidth() const { return textWidth_; }
    // Where the text begins, from the label's left edge, as the alignment places it.
    double textLeft() const;
    // The text's width plus the 2-point margins of a text field, at the label's height.
    QSize sizeHint() const override;

    // Where the text is drawn inside `rect`; `lineHeight` is the font's default line height.
    // While the field editor is placed (isEditingOrSelecting) the rectangle is left alone.
    QRectF drawingRectForBounds(const QRectF& rect, double lineHeight) const;
    bool isEditingOrSelecting() const { return editingOrSelecting_; }
    // The frame a field editor gets: centred as the text is.
    QRectF editingFrame(const QRectF& frame, double lineHeight);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    struct Glyph {
        QPixmap image;
        double advance = 0;
    };
    void relayoutText();
    void fontOrColorChanged();
    const QPixmap& renderedText();
    const Glyph& glyph(QChar c);
    QPixmap drawText(const QString& text, double width) const;

    QString text_;
    QPixmap rendered_;
    QHash<QChar, Glyph> glyphs_;
    double ascent_ = 0;
    double textWidth_ = 0;
    double lineHeight_ = 0;
    QColor color_ = Qt::white;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    bool editingOrSelecting_ = false;
};
