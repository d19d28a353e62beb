/*
 * Paints a stack of layers, each over the one before: the pattern or the colour, the selection
 * frame, the image, then the gradient. A valid colour suppresses the pattern altogether. The image
 * is either handed in or loaded by name during the first paint that lacks one, and imageRect
 * places it for both the image and its gradient. A mouse press is tried as a context-menu request
 * first, then as a window move.
 */
#include "ui/controls/QVBackgroundView.h"

#include <QContextMenuEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSColor.h"

QVBackgroundView::QVBackgroundView(QWidget* parent) : QWidget(parent) {}

QColor QVBackgroundView::selectionFrameColor() { return QVSColor::qvColorWithRed(201, 174, 110, 1); }

void QVBackgroundView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    update();
}

void QVBackgroundView::setBackgroundImage(const QPixmap& image) {
    // The key identifies the pixmap's shared data, not its pixels: a copy of the stored pixmap is
    // skipped, while a separately loaded one that looks the same counts as new.
    if (image.cacheKey() == backgroundImage_.cacheKey()) return;
    backgroundImage_ = image;
    update();
}

void QVBackgroundView::setPatternImageName(const QString& name) {
    if (name == patternImageName_) return;
    patternImageName_ = name;
    update();
}

void QVBackgroundView::setContentMode(std::int32_t mode) {
    if (mode == contentMode_) return;
    contentMode_ = mode;
    // Sent after the member is set, so a listener that reads contentMode() gets the new mode.
    emit contentModeChanged(mode);
    if (!backgroundImage_.isNull()) update();
}

// For a 100 by 100 image in a view 200 wide and 100 high, the scales are 2 and 1. Fit takes 1 and
// puts the image at x = 50; fill takes 2 and draws 200 by 200 from y = -50, cropped by the view. A
// mode other than 1 or 2 stretches to the bounds.
QRectF QVBackgroundView::imageRect() const {
    if (backgroundImage_.isNull()) return QRectF();
    const QSizeF image = backgroundImage_.deviceIndependentSize();
    const double W = width(), H = height();
    QSizeF drawn(W, H);
    if (contentMode_ == 1 || contentMode_ == 2) {
        const double sx = W / image.width(), sy = H / image.height();
        const double s = contentMode_ == 1 ? std::min(sx, sy) : std::max(sx, sy);
        drawn = image * s;
    }
    return QRectF(std::round((W - drawn.width()) * 0.5), std::round((H - drawn.height()) * 0.5), drawn.width(),
                  drawn.height());
}

void QVBackgroundView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect dirty = event->rect();
    const QRectF bounds = rect();
    if (!backgroundColor_.isValid() && !patternImageName_.isEmpty()) {
        const QBrush pattern(QVImageLibrary::imageNamed(patternImageName_));
        if (drawPatternToImage_) {
            // This path composes the pattern for the whole view on a clear pixmap, whatever part
            // is dirty; the other fills the dirty part directly.
            QPixmap offscreen(size());
            offscreen.fill(Qt::transparent);
            QPainter(&offscreen).fillRect(offscreen.rect(), pattern);
            p.drawPixmap(0, 0, offscreen);
        } else {
            p.fillRect(dirty, pattern);
        }
    }
    if (backgroundColor_.isValid()) p.fillRect(dirty, backgroundColor_);
    if (drawsSelectionFrame_) {
        p.setPen(QPen(selectionFrameColor(), 1));
        p.setBrush(Qt::NoBrush);
        // The half-point inset puts the one-point line wholly inside the view: at 100 by 50 it
        // runs from 0.5 to 99.5 and from 0.5 to 49.5.
        p.drawRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // Stored directly, as the setter would ask for another update from inside this paint. If the
    // lookup yields a null pixmap, the next paint tries again.
    if (backgroundImage_.isNull() && !backgroundImageName_.isEmpty())
        backgroundImage_ = QVImageLibrary::imageNamed(backgroundImageName_);
    if (backgroundImage_.isNull()) return;
    const QRectF target = imageRect();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle is in the pixmap's own pixels, while the target is in the view's
    // coordinates.
    p.drawPixmap(target, backgroundImage_, QRectF(backgroundImage_.rect()));
    if (applyGradient_) {
        // Darkest at the bottom edge, clear at the top.
        QLinearGradient gradient(target.bottomLeft(), target.topLeft());
        gradient.setColorAt(0, QColor(0, 0, 0, static_cast<int>(std::lround(0.65 * 255))));
        gradient.setColorAt(1, Qt::transparent);
        p.fillRect(target, gradient);
    }
}

void QVBackgroundView::mousePressEvent(QMouseEvent* event) {
    // Tested before the window move, so a control-press opens the menu and never starts a drag.
    if (event->modifiers() & Qt::ControlModifier) {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, event->position().toPoint(), event->globalPosition().toPoint(),
                               event->modifiers());
        QWidget::event(&menu);
        return;
    }
    // A window has no handle until its native window exists, hence the last test.
    if (canMoveWindow_ && event->button() == Qt::LeftButton && window()->windowHandle())
        window()->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}
