#include "ui/services/QVTopBarLessWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

#include "ui/services/QVDialogs.h"

QVTopBarLessWindow::QVTopBarLessWindow(QWidget* parent) : QDialog(parent) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);
}

QPoint QVTopBarLessWindow::centredOrigin(const QRect& area, const QSize& size) {
    return {area.x() + int(std::round((area.width() - size.width()) * 0.5)),
            area.y() + int(std::round((area.height() - size.height()) * 0.5))};
}

// QDialog centres a window as it shows it, after its platform window is made: the move reaches
// the window manager as a request just before the window is mapped. Qt learns where the window
// went from the answer, by asking the X server where the window stands when it reads it; a window
// manager that frames windows (openbox) may by then have put it into a frame not yet moved into
// place, and sends nothing more once it is, the window standing where it asked to be. Qt then kept
// the screen's corner as the window's place and mapped every drop and pointer position wrongly
// (the start window's drop area refused every drag). Placed before it is made, a window is made at
// its place, and no such answer comes.
void QVTopBarLessWindow::placeCentredOn(QWidget* parent) {
    QWidget* window = parent ? parent->window() : nullptr;
    QRect area;
    if (window && window->isVisible()) area = window->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    if (!area.isEmpty()) move(centredOrigin(area, size()));
}

void QVTopBarLessWindow::runModal(QWidget* parent, std::function<void(int code)> done) {
    if (!testAttribute(Qt::WA_Moved)) placeCentredOn(parent);
    running_ = true;
    QVDialogs::shared().showSheet(parent, this, [this, done](int code) {
        running_ = false;
        if (done) done(code);
    });
}

void QVTopBarLessWindow::endModal(int code) {
    if (isVisible() || running_) QDialog::done(code);
}

void QVTopBarLessWindow::setBackgroundColor(const QColor& color) {
    background_ = color;
    update();
}

void QVTopBarLessWindow::setCornerRadius(double radius) {
    radius_ = radius;
    update();
}

void QVTopBarLessWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    p.fillPath(body, background_);
    p.setPen(QColor(255, 255, 255, 28));
    p.drawPath(body);
}

void QVTopBarLessWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isWindow()) {
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void QVTopBarLessWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *dragOffset_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void QVTopBarLessWindow::mouseReleaseEvent(QMouseEvent* event) {
    dragOffset_.reset();
    QDialog::mouseReleaseEvent(event);
}

void QVTopBarLessWindow::keyPressEvent(QKeyEvent* event) {
    // Escape closes like the window's close button; Return is left to the window's own buttons.
    if (event->key() == Qt::Key_Escape) {
        cancelOperation();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
