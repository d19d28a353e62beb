#pragma once
// A one-line, read-only text that centres its line vertically: the slider's value label. The
// text starts at floor((height - line height) / 2) and is drawn in a rectangle 2 points taller
// than a plain label's, so descenders are never cut.

#include <QColor>
#include <QRectF>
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

    // Where the text is drawn inside `rect`; `lineHeight` is the font's default line height.
    // While the field editor is placed (isEditingOrSelecting) the rectangle is left alone.
    QRectF drawingRectForBounds(const QRectF& rect, double lineHeight) const;
    bool isEditingOrSelecting() const { return editingOrSelecting_; }
    // The frame a field editor gets: centred as the text is.
    QRectF editingFrame(const QRectF& frame, double lineHeight);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QColor color_ = Qt::white;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    bool editingOrSelecting_ = false;
};
