/*
 * Localizes a text, works out the attributes it is shown with and paints it as a single line. The
 * text and option setters clear applied_ and call customInitialization, which builds shown_ from
 * the field's own defaults and from given_, what the text came with. Painting and measuring then
 * read shown_, so a change to given_ alone has no visible effect until shown_ is built again.
 */
#include "ui/controls/QVAttributedTextField.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVStringGeometry.h"

namespace {
QString localized(const QString& key) { return QString::fromStdString(QVLocalizedString(key.toStdString())); }
}  // namespace

QVAttributedTextField::QVAttributedTextField(QWidget* parent) : QLabel(parent) {}

QVTextAttributes QVAttributedTextField::plainAttributes() const {
    QVTextAttributes a;
    a.format.setFont(font());
    a.format.setForeground(textColor());
    a.alignment = alignment();
    return a;
}

void QVAttributedTextField::setStringValue(const QString& key) {
    setText(localized(key));
    // Taken before customInitialization, which reads given_; clearing applied_ is what lets that
    // call do its work.
    given_ = plainAttributes();
    applied_ = false;
    customInitialization();
}

void QVAttributedTextField::setAttributedStringValue(const QString& key, const QVTextAttributes& attributes) {
    setText(localized(key));
    given_ = attributes;
    applied_ = false;
    customInitialization();
}

void QVAttributedTextField::setPlaceholder(const QString& key) {
    // An empty key skips the lookup and simply clears the placeholder.
    placeholder_ = key.isEmpty() ? key : localized(key);
}

// The options change how the current text is shown at once, as if it had just been given.
void QVAttributedTextField::setNoNeedShadow(bool v) {
    noNeedShadow_ = v;
    applied_ = false;
    customInitialization();
}

void QVAttributedTextField::setUnderlineText(bool v) {
    underline_ = v;
    applied_ = false;
    customInitialization();
}

// Does its work once per change, since applied_ stays set until a setter clears it. With an empty
// text shown_ keeps its earlier value, which does no harm in painting: the placeholder branch
// ignores it.
void QVAttributedTextField::customInitialization() {
    // An empty text has no first character to take attributes from: the next text tries again.
    if (applied_ || text().isEmpty()) return;
    QVTextAttributes a;
    if (!noNeedShadow_) a.shadow = QVTextShadow{QColor(0, 0, 0, 128), QPointF(1, 1)};
    if (underline_) {
        a.format.setFontUnderline(true);
        a.format.setUnderlineColor(textColor());
    }
    // Merged last, because the attributes the text carries must win over the defaults set above.
    a.mergeWinning(given_);
    shown_ = a;
    applied_ = true;
    update();
}

void QVAttributedTextField::setTextColor(const QColor& color) {
    if (text().isEmpty()) return;
    // Both copies are recoloured: shown_ for the next paint, and given_ so that a later change of
    // the shadow or underline option, which rebuilds shown_ from it, keeps the colour.
    shown_.format.setForeground(color);
    given_.format.setForeground(color);
    update();
}

QColor QVAttributedTextField::textColor() const { return palette().color(QPalette::WindowText); }

// Font properties that the text's format leaves unset are filled in from the field's font.
QFont QVAttributedTextField::shownFont() const { return shown_.format.font().resolve(font()); }

QSizeF QVAttributedTextField::textSize() const {
    return QVStringGeometry::sizeForWidth(text(), shownFont(), static_cast<float>(width()),
                                          static_cast<float>(height()));
}

// QLabel's own painting is not called; the line is laid out here so that the shadow and the text
// can be drawn from one layout in different colours.
void QVAttributedTextField::paintEvent(QPaintEvent*) {
    // An empty field shows its placeholder, plain, in the placeholder colour.
    const bool placeholder = text().isEmpty();
    const QString& shownText = placeholder ? placeholder_ : text();
    if (shownText.isEmpty()) return;
    QTextCharFormat format = shown_.format;
    if (placeholder) {
        format = QTextCharFormat();
        format.setForeground(palette().color(QPalette::PlaceholderText));
    }
    const QFont f = placeholder ? font() : shownFont();
    const Qt::Alignment align = placeholder ? alignment() : shown_.alignment.value_or(alignment());
    QTextLayout layout(shownText, f);
    QTextOption option(align);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(width());
    layout.endLayout();
    if (!line.isValid()) return;
    // The line is placed by the alignment's vertical part; the layout places it horizontally.
    double y = (height() - line.height()) / 2;
    if (align & Qt::AlignTop) y = 0;
    else if (align & Qt::AlignBottom) y = height() - line.height();
    // On a whole pixel, the baseline keeps the glyphs and the underline sharp.
    const QPointF origin(0, std::round(y + line.ascent()) - line.ascent());

    QPainter p(this);
    auto draw = [&](const QPointF& at, const QColor* only) {
        QTextLayout::FormatRange range;
        range.start = 0;
        range.length = static_cast<int>(shownText.size());
        range.format = format;
        // The same font the layout was made with, so the glyphs drawn match the line that was
        // measured.
        range.format.setFont(f);
        if (!format.hasProperty(QTextFormat::ForegroundBrush)) range.format.setForeground(textColor());
        if (only) {  // the shadow: every part of the text, underline included, in one colour
            range.format.setForeground(*only);
            range.format.setUnderlineColor(*only);
        }
        p.setPen(range.format.foreground().color());
        layout.draw(&p, at, {range});
    };
    // The shadow goes first so that the text covers it where they overlap.
    if (shown_.shadow && !placeholder) draw(origin + shown_.shadow->offset, &shown_.shadow->color);
    draw(origin, nullptr);
}

void QVAttributedTextField::mouseDoubleClickEvent(QMouseEvent* event) {
    if (doubleClick_) {
        doubleClick_(this);
        return;
    }
    QLabel::mouseDoubleClickEvent(event);
}
