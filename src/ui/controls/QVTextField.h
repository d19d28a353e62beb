#pragma once
// A label whose every text is a localization key: it shows the localized form, also of the text
// it was built with.

#include <QLabel>

class QVTextField : public QLabel {
public:
    explicit QVTextField(const QString& key = {}, QWidget* parent = nullptr);
    void setStringValue(const QString& key);
    const QString& key() const { return key_; }

private:
    QString key_;
};
