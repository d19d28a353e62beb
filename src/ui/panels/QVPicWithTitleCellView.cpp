/*
 * Lays out a pictogram and a title as one centred pair and paints them over the base class's
 * background. Positions are worked out afresh from the current width, title and image: the
 * pictogram is placed first and the title is set beside it. Heights are reckoned from the bottom
 * edge, and fromBottom() gives the top-down rectangle.
 */
#include "ui/panels/QVPicWithTitleCellView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSFont.h"

QVPicWithTitleCellView::QVPicWithTitleCellView(QWidget* parent)
    : QVUIElementCellView(parent), font_(QVSFont::robotoRegular(13)) {}

QVPicWithTitleCellView* QVPicWithTitleCellView::cell() {
    auto* cell = new QVPicWithTitleCellView;
    cell->resize(100, kCellHeight);
    return cell;
}

void QVPicWithTitleCellView::setTitle(const QString& title) {
    title_ = title;
    update();
}

void QVPicWithTitleCellView::setPictogramImageName(const QString& name) {
    pictogramImageName_ = name;
    update();
}

QSizeF QVPicWithTitleCellView::textSize() const {
    // The height of 1e6 leaves the width as the only limit, so a long title wraps into more lines.
    return QFontMetricsF(font_).boundingRect(QRectF(0, 0, width(), 1e6), Qt::TextWordWrap, title_).size();
}

QRectF QVPicWithTitleCellView::imageRect() const {
    if (title_.isEmpty() || pictogramImageName_.isEmpty()) return QRectF();
    const QPixmap image = QVImageLibrary::imageNamed(pictogramImageName_);
    const QSizeF is = image.deviceIndependentSize();
    // For a width of 100, a 16-wide image and a 40-wide title, (100 - 16 - 40 - 5) / 2 = 19.5 is
    // floored to 19, a whole point.
    const double x = std::floor((width() - is.width() - textSize().width() - 5) / 2);
    const double yUp = std::floor((27 - 5 - is.height()) / 2) + 8;  // from the bottom edge
    return fromBottom(x, yUp, is.width(), is.height());
}

QRectF QVPicWithTitleCellView::titleRect() const {
    const QRectF image = imageRect();
    if (image.isNull()) return QRectF();
    const QSizeF ts = textSize();
    const double imageUp = height() - image.y() - image.height();
    // An image 16 high at 11 and a text 18 high give 11 + 8 - 9 + 3 = 13, so the title's middle
    // lies 3 points above the image's.
    const double yUp = imageUp + image.height() / 2 - ts.height() / 2 + 3;
    return fromBottom(image.x() + image.width() + 5, yUp, ts.width(), ts.height());
}

void QVPicWithTitleCellView::paintEvent(QPaintEvent* event) {
    QVUIElementCellView::paintEvent(event);  // the group band
    QPainter p(this);
    const QRectF image = imageRect();
    if (!image.isNull()) {
        p.drawPixmap(image.topLeft(), QVImageLibrary::imageNamed(pictogramImageName_));
        QColor colour(194, 194, 194);
        // Disabling fades the title only; the pictogram is drawn as before.
        colour.setAlphaF(isCellEnabled() ? 1.0 : 0.6);
        p.setFont(font_);
        p.setPen(colour);
        p.drawText(titleRect(), Qt::AlignLeft | Qt::TextWordWrap, title_);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, lineY(), width(), 1), QColor(27, 27, 27));
}
