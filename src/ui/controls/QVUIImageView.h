#pragma once
// An image view that takes no part in mouse presses and drags, and lets its window decide
// whether a press moves the window (yes unless set otherwise).

#include <QLabel>
#include <optional>

class QVUIImageView : public QLabel {
public:
    explicit QVUIImageView(QWidget* parent = nullptr) : QLabel(parent) {}
    void setMouseDownCanMoveWindow(std::optional<bool> v) { canMoveWindow_ = v; }
    bool mouseDownCanMoveWindow() const { return canMoveWindow_.value_or(true); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::optional<bool> canMoveWindow_;
};
