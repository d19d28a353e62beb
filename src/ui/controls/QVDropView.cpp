/*
 * Composes the panel as one image from eleven named pieces and draws that image over the widget.
 * The name prefix picks the set of pieces, and the tongue flag decides which caps along the top
 * and bottom edges are tongues. The panel is seven columns side by side: corner, tongue slot,
 * filler, tongue slot, filler, tongue slot, corner. Every paint composes anew, while the setters
 * only store, so a change shows at the next repaint.
 */
#include "ui/controls/QVDropView.h"

#include <QPainter>
#include <cmath>

#include "ui/controls/QVImageLibrary.h"

QVDropView::QVDropView(QWidget* parent) : QWidget(parent) {}

QString QVDropView::backgroundImageName() const {
    return backgroundImageName_.isEmpty() ? QString("drop_1_back") : backgroundImageName_;
}

QImage QVDropView::compose(QSize size) const {
    // Flag 64 is laid out as flag 1 on a panel with width and height swapped. The quarter turn at
    // the end then brings the image back to the asked size, with the top tongue on the right.
    const bool turned = tonguePositionFlag_ >= 33;
    const std::uint64_t flag = tonguePositionFlag_ == 64 ? 1 : tonguePositionFlag_;
    const int W = turned ? size.height() : size.width(), H = turned ? size.width() : size.height();
    auto piece = [&](const char* part) { return QVImageLibrary::imageNamed(QString("%1_%2").arg(backgroundImageName(), part)); };
    const QPixmap topLeft = piece("top_left"), top = piece("top"), tongueTop = piece("tongue_top"),
                  topRight = piece("top_right"), left = piece("left"), center = piece("center"), right = piece("right"),
                  bottomLeft = piece("bottom_left"), bottom = piece("bottom"), tongueBottom = piece("tongue_bottom"),
                  bottomRight = piece("bottom_right");
    const int cw = topLeft.width(), tw = tongueTop.width();
    // M is the width of each of the two fillers between the three tongue slots. With corners 8
    // wide, tongues 16 wide and W = 200, it is (200 - 48 - 16) / 2 = 68. A narrow panel makes it
    // negative, and column() then skips the fillers.
    const int M = static_cast<int>(std::floor((W - 3 * tw - 2 * cw) * 0.5));

    // An empty size would give a null image that cannot be painted on, hence at least 1 by 1.
    QImage image(std::max(W, 1), std::max(H, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Repeats an edge tile across the width. Arguments are built before column() can reject a
    // width, so the size is held to at least 1 here as well.
    auto filler = [](const QPixmap& tile, int width) {
        QPixmap f(std::max(width, 1), std::max(tile.height(), 1));
        f.fill(Qt::transparent);
        if (!tile.isNull()) QPainter(&f).fillRect(f.rect(), QBrush(tile));
        return f;
    };
    // One column: top cap, a middle stretched between, bottom cap (top at y 0 here).
    auto column = [&](int x, int width, const QPixmap& capTop, const QPixmap& middle, const QPixmap& capBottom) {
        if (width <= 0) return;
        p.drawPixmap(QRect(x, 0, width, capTop.height()), capTop);
        p.drawPixmap(QRect(x, capTop.height(), width, H - capTop.height() - capBottom.height()), middle);
        p.drawPixmap(QRect(x, H - capBottom.height(), width, capBottom.height()), capBottom);
    };
    // A slot whose bit is not set gets plain edge of the same width, so the columns stay in place
    // whichever tongues are on.
    auto topOf = [&](std::uint64_t bit, int width) { return (flag & bit) ? tongueTop : filler(top, width); };
    auto bottomOf = [&](std::uint64_t bit, int width) { return (flag & bit) ? tongueBottom : filler(bottom, width); };
    column(0, cw, topLeft, left, bottomLeft);
    column(cw, tw, topOf(4, tw), center, bottomOf(16, tw));
    column(cw + tw, M, filler(top, M), center, filler(bottom, M));
    column(cw + tw + M, tw, topOf(1, tw), center, bottomOf(2, tw));
    column(cw + 2 * tw + M, M, filler(top, M), center, filler(bottom, M));
    column(cw + 2 * tw + 2 * M, tw, topOf(8, tw), center, bottomOf(32, tw));
    column(cw + 3 * tw + 2 * M, topRight.width(), topRight, right, bottomRight);
    // Painting has to be finished before the image is turned or handed back.
    p.end();
    if (tonguePositionFlag_ == 64) return image.transformed(QTransform().rotate(90));  // clockwise on screen
    return image;
}

void QVDropView::paintEvent(QPaintEvent*) {
    // Over, not copy: copying would punch the clear margins around the tongues through to black,
    // since the views behind draw into the same backing store.
    QPainter p(this);
    p.drawImage(rect(), compose(size()));
}
