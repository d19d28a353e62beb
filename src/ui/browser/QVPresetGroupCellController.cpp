/*
 * Shows a picture over a slightly larger coloured view, so that selecting the item changes the
 * colour of the frame around it.
 */
#include "ui/browser/QVPresetGroupCellController.h"

#include <QLabel>

#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVColors.h"

QVPresetGroupCellController::QVPresetGroupCellController(QWidget* parent) : QWidget(parent) {
    // Made before the image view and therefore stacked beneath it: behind an opaque picture just
    // the frame shows.
    selectionView_ = new QVBackgroundView(this);
    imageView_ = new QLabel(this);
    imageView_->setScaledContents(true);
    resize(102, 122);
    updateSelection();
}

void QVPresetGroupCellController::setRepresentedObject(const QPixmap& image) {
    image_ = image;
    // Measured in points, not pixels: 200 by 240 pixels at ratio 2 give 100 by 120, and an item of
    // 102 by 122.
    const QSize size = image.isNull() ? QSize(100, 120) : image.deviceIndependentSize().toSize();
    resize(size + QSize(2, 2));
    selectionView_->setGeometry(rect());
    imageView_->setGeometry(1, 1, size.width(), size.height());
    imageView_->setPixmap(image);
}

void QVPresetGroupCellController::setSelected(bool selected) {
    selected_ = selected;
    updateSelection();
}

void QVPresetGroupCellController::updateSelection() {
    selectionView_->setGeometry(rect());
    selectionView_->setBackgroundColor(selected_ ? QVColors::QVOrangeColor() : QColor(Qt::transparent));
}
