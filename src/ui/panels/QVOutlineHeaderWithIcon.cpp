/*
 * Lays a 16-pixel icon label over the header, 72 pixels in from the right edge, and recentres it
 * vertically on each resize.
 */
#include "ui/panels/QVOutlineHeaderWithIcon.h"

#include <QLabel>
#include <QLineEdit>

QVOutlineHeaderWithIcon::QVOutlineHeaderWithIcon(QWidget* parent) : QVOutlineHeaderView(parent) {
    iconImageView_ = new QLabel(this);
    // Mouse presses fall through the label to the header, so a click is not lost.
    iconImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    iconImageView_->setGeometry(width() - 72, (height() - 16) / 2, 16, 16);
}

void QVOutlineHeaderWithIcon::setIconImage(const QPixmap& image) {
    iconImage_ = image;
    iconImageView_->setPixmap(image);
}

void QVOutlineHeaderWithIcon::resizeEvent(QResizeEvent* event) {
    QVOutlineHeaderView::resizeEvent(event);
    iconImageView_->setGeometry(width() - 72, (height() - 16) / 2, 16, 16);
}
