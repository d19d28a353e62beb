/*
 * Fits and centres the overlay, then runs it modally.
 */
#include "ui/services/QVAbstractOverlayWindow.h"

QVAbstractOverlayWindow::QVAbstractOverlayWindow(QWidget* parent) : QVTopBarLessWindow(parent) {}

void QVAbstractOverlayWindow::showInWindow(QWidget* parent, std::function<void()> completion) {
    // Without a new completion, one set earlier through setCompletionBlock() stays.
    if (completion) completion_ = std::move(completion);
    QWidget* window = parent ? parent->window() : nullptr;
    if (window && parentWidget() != window) setParent(window, windowFlags() | Qt::Dialog);
    resize(sizeHint().expandedTo(size()));
    placeCentredOn(window);
    runModal(window, [this](int) {
        // Moved to a local first, so a completion may install another while it runs.
        if (auto c = std::move(completion_)) c();
    });
}
