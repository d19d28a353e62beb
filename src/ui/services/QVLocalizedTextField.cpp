/*
 * Holds the key, not the shown text, so a new key or a new line height each rebuild the label
 * through apply().
 */
#include "ui/services/QVLocalizedTextField.h"

#include "effects/QVEffectsSupport.h"

QVLocalizedTextField::QVLocalizedTextField(const QString& key, QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TranslucentBackground);
    setText(key);
}

void QVLocalizedTextField::setText(const QString& key) {
    key_ = key;
    apply();
}

void QVLocalizedTextField::setMaximumLineHeight(int pixels) {
    maximumLineHeight_ = pixels;
    apply();
}

void QVLocalizedTextField::apply() {
    // An empty key skips the lookup and shows nothing.
    const QString text = key_.isEmpty() ? QString() : QString::fromStdString(QVLocalizedString(key_.toStdString()));
    if (maximumLineHeight_ <= 0) {
        QLabel::setTextFormat(Qt::PlainText);
        QLabel::setText(text);
        return;
    }
    // A plain label cannot cap its line height; rich text with the height set per block can.
    QLabel::setTextFormat(Qt::RichText);
    // Escaped because the label now parses markup, and inserted last, so a "%1" inside the text is
    // left as it is.
    QLabel::setText(QString("<div style=\"line-height:%1px\">%2</div>").arg(maximumLineHeight_).arg(text.toHtmlEscaped()));
}
