#include "ui/controls/QVAttributedTextField.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>

#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVStringGeometry.h"

QVAttributedTextField::QVAttributedTextField(QWidget* parent) : QLabel(parent) { applyAttributes(); }

void QVAttributedTextField::setStringValue(const QString& key) {
    setText(QString::fromStdString(QVLocalizedString(key.toStdString())));
    applyAttributes();
}

void QVAttributedTextField::setPlaceholder(const QString& key) {
    placeholder_ = key.isEmpty() ? key : QString::fromStdString(QVLocalizedString(key.toStdString()));
}

void QVAttributedTextField::setNoNeedShadow(bool v) {
    noNeedShadow_ = v;
    applyAttributes();
}

void QVAttributedTextField::setUnderlineText(bool v) {
    underline_ = v;
    applyAttributes();
}

void QVAttributedTextField::setTextColor(const QColor& color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
}

QColor QVAttributedTextField::textColor() const { return palette().color(QPalette::WindowText); }

void QVAttributedTextField::applyAttributes() {
    if (noNeedShadow_) {
        setGraphicsEffect(nullptr);
    } else if (!graphicsEffect()) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 128));
        shadow->setOffset(1, 1);
        shadow->setBlurRadius(2);
        setGraphicsEffect(shadow);
    }
    QFont f = font();
    f.setUnderline(underline_);
    setFont(f);
}

QSizeF QVAttributedTextField::textSize() const {
    return QVStringGeometry::sizeForWidth(text(), font(), static_cast<float>(width()), static_cast<float>(height()));
}

void QVAttributedTextField::mouseDoubleClickEvent(QMouseEvent* event) {
    if (doubleClick_) {
        doubleClick_(this);
        return;
    }
    QLabel::mouseDoubleClickEvent(event);
}
