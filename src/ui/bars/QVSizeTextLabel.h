#pragma once
// The crop bar's width and height fields: a dark field with a one-point lighter border, no focus
// ring, out of the Tab order (only a click enters it), its caret in the colour of its text.

#include <QLineEdit>

class QVSizeTextLabel : public QLineEdit {
public:
    explicit QVSizeTextLabel(QWidget* parent = nullptr);
    // Set the first time the field took the focus.
    bool colorWasSet() const { return colorWasSet_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool colorWasSet_ = false;
};
