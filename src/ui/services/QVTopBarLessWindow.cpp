#include "ui/services/QVTopBarLessWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/services/QVDialogs.h"

QVTopBarLessWindow::QVTopBarLessWindow(QWidget* parent) : QDialog(parent) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);
}

void QVTopBarLessWindow::runModal(QWidget* parent, std::function<void(int code)> done) {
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
