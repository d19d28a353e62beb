#include "ui/services/QVAbstractOverlayWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

QVAbstractOverlayWindow::QVAbstractOverlayWindow(QWidget* parent) : QVTopBarLessWindow(parent) {}

QPoint QVAbstractOverlayWindow::centredOrigin(const QRect& parent, const QSize& size) {
    return {parent.x() + int(std::round((parent.width() - size.width()) * 0.5)),
            parent.y() + int(std::round((parent.height() - size.height()) * 0.5))};
}

void QVAbstractOverlayWindow::showInWindow(QWidget* parent, std::function<void()> completion) {
    if (completion) completion_ = std::move(completion);
    QWidget* window = parent ? parent->window() : nullptr;
    if (window && parentWidget() != window) setParent(window, windowFlags() | Qt::Dialog);
    const QSize size = sizeHint().expandedTo(this->size());
    QRect area;
    if (window && window->isVisible()) area = window->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    resize(size);
    if (!area.isEmpty()) move(centredOrigin(area, size));
    runModal(window, [this](int) {
        if (auto c = std::move(completion_)) c();
    });
}
