#pragma once
// A push button whose tool tip is a localization key.

#include <QPushButton>

class QVNSLocalizedButton : public QPushButton {
public:
    explicit QVNSLocalizedButton(QWidget* parent = nullptr) : QPushButton(parent) {}
    void setToolTipKey(const QString& key);
};
