/*
 * Draws one line of text from cached pixmaps. Numeric texts are put together from one pixmap per
 * character, other texts from one pixmap of the whole line. A new text measures its width again,
 * while a new font or colour also drops the character pixmaps, and painting fills in whatever is
 * missing. Both the measuring and the painting go by isNumeric, so they agree on the width.
 */
#include "ui/controls/QVVertCenteredTextFieldCell.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

QVVertCenteredTextFieldCell::QVVertCenteredTextFieldCell(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through to what lies beneath the label.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    fontOrColorChanged();
}

namespace {
// Numbers (the value and its sign) change on every step of a drag; they are drawn from pixmaps of
// their characters, which need no text layout. Other texts are drawn whole.
bool isNumeric(const QString& text) {
    for (QChar c : text)
        if (!c.isDigit() && c != '+' && c != '-' && c != '.' && c != ' ') return false;
    return !text.isEmpty();
}
}  // namespace

void QVVertCenteredTextFieldCell::relayoutText() {
    rendered_ = QPixmap();
    if (isNumeric(text_)) {
        textWidth_ = 0;
        // The sum of the single advances is the width that paintEvent steps through, so alignment
        // fits the drawn characters.
        for (QChar c : text_) textWidth_ += glyph(c).advance;
        return;
    }
    textWidth_ = QFontMetricsF(font()).horizontalAdvance(text_);
}

void QVVertCenteredTextFieldCell::fontOrColorChanged() {
    // The pixmaps hold the font and colour they were drawn with, so neither may change without
    // emptying the cache.
    glyphs_.clear();
    const QFontMetricsF metrics(font());
    lineHeight_ = metrics.lineSpacing();
    ascent_ = metrics.ascent();
    relayoutText();
}

const QVVertCenteredTextFieldCell::Glyph& QVVertCenteredTextFieldCell::glyph(QChar c) {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return *it;
    Glyph g;
    g.advance = QFontMetricsF(font()).horizontalAdvance(c);
    g.image = drawText(QString(c), g.advance);
    // The reference points into the hash and may not outlive the next insertion; callers use it at
    // once.
    return *glyphs_.insert(c, g);
}

QPixmap QVVertCenteredTextFieldCell::drawText(const QString& text, double width) const {
    const qreal dpr = devicePixelRatioF();
    const QSize size(static_cast<int>(std::ceil(width)) + 2, static_cast<int>(std::ceil(lineHeight_)) + 2);
    // The pixmap has size times ratio pixels, and setting its ratio before painting lets the
    // painter work in the label's own units.
    QPixmap image(size * dpr);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setFont(font());
    p.setPen(color_);
    // The y coordinate is the baseline, so the ascent puts the top of the line at 0.
    p.drawText(QPointF(0, ascent_), text);
    return image;
}

// The text is drawn once into a pixmap and blitted on every paint until it, its colour or its
// font changes: a label repainted on each step of a drag costs a copy, not a layout.
const QPixmap& QVVertCenteredTextFieldCell::renderedText() {
    // A change of pixel ratio, as on a move to another screen, also calls for a new drawing.
    if (rendered_.isNull() || rendered_.devicePixelRatio() != devicePixelRatioF()) rendered_ = drawText(text_, textWidth_);
    return rendered_;
}

void QVVertCenteredTextFieldCell::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    relayoutText();
    update();
}

void QVVertCenteredTextFieldCell::setTextColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    fontOrColorChanged();
    update();
}

void QVVertCenteredTextFieldCell::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QSize QVVertCenteredTextFieldCell::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(textWidth_ + 4)), height());
}

QRectF QVVertCenteredTextFieldCell::drawingRectForBounds(const QRectF& rect, double lineHeight) const {
    if (editingOrSelecting_) return rect;
    QRectF r = rect;
    r.setHeight(r.height() + 2);
    // A height of 22 and a line height of 15 give floor(3.5), so the text starts at 3.
    r.moveTop(std::floor((rect.height() - static_cast<float>(lineHeight)) * 0.5));
    return r;
}

QRectF QVVertCenteredTextFieldCell::editingFrame(const QRectF& frame, double lineHeight) {
    const QRectF centred = drawingRectForBounds(frame, lineHeight);
    editingOrSelecting_ = true;
    // With the flag up the second call returns its rectangle unchanged, so the centring is applied
    // once.
    const QRectF placed = drawingRectForBounds(centred, lineHeight);
    editingOrSelecting_ = false;
    return placed;
}

void QVVertCenteredTextFieldCell::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) fontOrColorChanged();
    QWidget::changeEvent(event);
}

double QVVertCenteredTextFieldCell::textLeft() const {
    double x = 0;
    const Qt::Alignment h = alignment_ & Qt::AlignHorizontal_Mask;
    // A text wider than the label gives a negative start: width 40 and text 50 centred begin at
    // -5.
    if (h & Qt::AlignHCenter) x += (width() - textWidth_) / 2;
    else if (h & Qt::AlignRight) x += width() - textWidth_;
    return std::round(x);
}

void QVVertCenteredTextFieldCell::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    const QRectF r = drawingRectForBounds(rect(), lineHeight_);
    double x = textLeft();
    QPainter p(this);
    if (isNumeric(text_)) {
        // The emptiness test guards begin(). The first entry can speak for the whole cache, as a
        // ratio change rebuilds it.
        if (!glyphs_.isEmpty() && glyphs_.begin()->image.devicePixelRatio() != devicePixelRatioF()) fontOrColorChanged();
        for (QChar c : text_) {
            const Glyph& g = glyph(c);
            p.drawPixmap(QPointF(x, r.y()), g.image);
            x += g.advance;
        }
        return;
    }
    p.drawPixmap(QPointF(x, r.y()), renderedText());
}
