/*
 * Keeps the key beside the label's text, so key() answers the key and text() its localized form.
 */
#include "ui/controls/QVTextField.h"

#include "effects/QVEffectsSupport.h"

QVTextField::QVTextField(const QString& key, QWidget* parent) : QLabel(parent) { setStringValue(key); }

void QVTextField::setStringValue(const QString& key) {
    key_ = key;
    setText(QString::fromStdString(QVLocalizedString(key.toStdString())));
}
