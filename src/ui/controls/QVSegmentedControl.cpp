/*
 * Draws a row of segment buttons from one shared image list, picking each pair by position.
 */
#include "ui/controls/QVSegmentedControl.h"

#include "ui/controls/QVImageLibrary.h"

QVSegmentedControl::QVSegmentedControl(const QStringList& imageNames, const QStringList& titles, QWidget* parent)
    : QVSegmentControl(parent) {
    QVector<QPixmap> images;
    for (const QString& name : imageNames) images << QVImageLibrary::imageNamed(name);
    setImages(images);
    setTitles(titles);
}

void QVSegmentedControl::adjustSegmentsAndSize() {
    adjustSegments();
    sizeToFit();
}

std::pair<QPixmap, QPixmap> QVSegmentedControl::segmentImages(int i, int n) const {
    const int pair = (i == 0) ? 0 : (i == n - 1) ? 1 : 2;
    // Segment 2 of 4 gets pair 2, so images 4 and 5; value() gives a null pixmap past the list's
    // end.
    return {images().value(2 * pair), images().value(2 * pair + 1)};
}
