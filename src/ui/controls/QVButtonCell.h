#pragma once
// A standard push button whose title sits 2 points higher than the style puts it.

#include <QPushButton>
#include <QRect>

class QVButtonCell : public QPushButton {
public:
    explicit QVButtonCell(QWidget* parent = nullptr) : QPushButton(parent) {}
    // The style's title rectangle for `bounds`, moved up by 2.
    QRect titleRectForBounds(const QRect& bounds) const;

protected:
    void paintEvent(QPaintEvent*) override;
};
