#pragma once
// An image view that takes no part in mouse presses and drags: its own press and drag handling
// is off and a press on it goes no further. Whether that press moves the window is the window's
// call, as for its background: a window without a title bar (frameless) is moved by presses on
// its background, and the view then lets the press move it unless told not to; a titled window
// moves only by its title bar.

#include <QLabel>
#include <optional>

class QVUIImageView : public QLabel {
public:
    explicit QVUIImageView(QWidget* parent = nullptr) : QLabel(parent) {}
    // Unset means yes.
    void setMouseDownCanMoveWindow(std::optional<bool> v) { canMoveWindow_ = v; }
    bool mouseDownCanMoveWindow() const { return canMoveWindow_.value_or(true); }
    // Whether the window moves by presses on its background.
    static bool windowMovesByBackground(const QWidget* window);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Hands the press to the window system, which moves the window with the mouse.
    virtual void moveWindow();

private:
    std::optional<bool> canMoveWindow_;
};
