#pragma once
// The shared services' overlay: a borderless window shown modally, centred on a parent window,
// that runs an optional completion when it closes.

#include <functional>

#include "ui/services/QVTopBarLessWindow.h"

class QVAbstractOverlayWindow : public QVTopBarLessWindow {
public:
    explicit QVAbstractOverlayWindow(QWidget* parent = nullptr);

    // Centres the overlay on `parent`'s frame (on the screen without one) and runs it modally;
    // `completion` runs when it has closed.
    void showInWindow(QWidget* parent, std::function<void()> completion = {});
    void setCompletionBlock(std::function<void()> completion) { completion_ = std::move(completion); }
    // The close action: ends the session with 0.
    void closeOverlay() { endModal(0); }

private:
    std::function<void()> completion_;
};
