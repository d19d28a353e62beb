/*
 * Draws a row of equally wide segments, one for each name, and lets a press select one. Painting
 * and hit testing both take their geometry from weightedBounds and widthForIndex, so the two must
 * change together. Segments are drawn from pixmaps when the needed set is complete, and otherwise
 * as filled and stroked paths. A press goes through segmentAt to setSelectedSegmentIndex and then
 * to the action, whereas setting the index from code only redraws.
 */
#include "ui/controls/QVCategorySelectView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSColor.h"
#include "ui/services/QVSFont.h"

QVCategorySelectView::QVCategorySelectView(QWidget* parent) : QWidget(parent) { commonInit(); }

void QVCategorySelectView::commonInit() {
    setFontSize(12);
    normalTextColor_ = QVSColor::calibratedWhite(210 / 255.0);
    selectedTextColor_ = QVSColor::qvColorWithRed(255, 197, 73, 1);
    normalFillColor_ = QVSColor::calibratedWhite(54 / 255.0);
    selectedFillColor_ = QVSColor::calibratedWhite(38 / 255.0);
    borderColor_ = QVSColor::calibratedWhite(23 / 255.0);
    selectedTopLineColor_ = QVSColor::calibratedWhite(13 / 255.0);
    secondBorderColor_ = QVSColor::calibratedWhite(61 / 255.0);
    enabled_ = true;
}

// The index is not checked against the names: one outside their range highlights no segment.
void QVCategorySelectView::setSelectedSegmentIndex(std::int64_t index) {
    if (index == selectedSegmentIndex_) return;
    selectedSegmentIndex_ = index;
    update();
}

void QVCategorySelectView::setFontSize(double size) {
    fontSize_ = size;
    // The font takes a whole size while fontSize_ keeps the value given: 12.5 is kept, but the
    // font is made at 13.
    font_ = QVSFont::robotoRegular(static_cast<int>(std::lround(size)));
}

void QVCategorySelectView::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    update();
}

void QVCategorySelectView::setLeftBackImageName(const QString& n) { left_ = QVImageLibrary::imageNamed(n); }
void QVCategorySelectView::setLeftSelBackImageName(const QString& n) { leftSel_ = QVImageLibrary::imageNamed(n); }
void QVCategorySelectView::setCenterBackImageName(const QString& n) { center_ = QVImageLibrary::imageNamed(n); }
void QVCategorySelectView::setCenterSelBackImageName(const QString& n) { centerSel_ = QVImageLibrary::imageNamed(n); }
void QVCategorySelectView::setRightBackImageName(const QString& n) { right_ = QVImageLibrary::imageNamed(n); }
void QVCategorySelectView::setRightSelBackImageName(const QString& n) { rightSel_ = QVImageLibrary::imageNamed(n); }

void QVCategorySelectView::setTarget(QObject* target, Action action) {
    target_ = target;
    action_ = std::move(action);
}

// Leaves 18 points free on the left and 8 on the right: a view 326 wide has segments from 18 to
// 318.
QRectF QVCategorySelectView::weightedBounds() const { return QRectF(18, 0, width() - 26, height()); }

// The index plays no part, as the segments share the width equally: 300 points and three names
// give 100 each. The empty case avoids a division by zero.
double QVCategorySelectView::widthForIndex(std::int64_t) const {
    return names_.isEmpty() ? 0 : weightedBounds().width() / names_.size();
}

// Centre faces matter only from three names on, since two names fill just the left and right ends.
bool QVCategorySelectView::canDrawWithImages() const {
    const bool ends = !left_.isNull() && !leftSel_.isNull() && !right_.isNull() && !rightSel_.isNull();
    if (names_.size() >= 3) return ends && !center_.isNull() && !centerSel_.isNull();
    return ends;
}

// Returns the first segment whose right edge lies beyond x. With edges at 118, 218 and 318, x =
// 118 already belongs to segment 1, and x = 318 or more gives -1. A press in the left margin
// counts as segment 0.
std::int64_t QVCategorySelectView::segmentAt(double x) const {
    double edge = weightedBounds().x();
    for (std::int64_t i = 0; i < names_.size(); ++i) {
        edge += widthForIndex(i);
        if (edge > x) return i;
    }
    return -1;
}

void QVCategorySelectView::paintEvent(QPaintEvent*) {
    if (names_.isEmpty()) return;
    QPainter p(this);
    p.setOpacity(opacity());
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF wb = weightedBounds();
    const double w = widthForIndex(0), H = wb.height();
    const bool images = canDrawWithImages();
    const std::int64_t last = names_.size() - 1;
    double x0 = wb.x();
    const double y0 = 0;
    // Shapes count y upwards from the bottom edge; the painter turns them over.
    const QTransform flip(1, 0, 0, -1, 0, height());
    for (std::int64_t i = 0; i <= last; ++i) {
        const bool selected = i == selectedSegmentIndex_;
        const double maxX = x0 + w, maxY = y0 + H, midX = x0 + w / 2;
        p.save();
        if (images) {
            const QPixmap& face = i == 0 ? (selected ? leftSel_ : left_)
                                  : i == last ? (selected ? rightSel_ : right_)
                                              : (selected ? centerSel_ : center_);
            p.drawPixmap(QRectF(x0, 0, w, H), face, QRectF(face.rect()));
        } else {
            // Maps y to height - y until the restore below: in a view 30 high, maxY = 30 lands on
            // the top edge. Pixmaps and titles are drawn without it, or they would come out upside
            // down.
            p.setTransform(flip);
            QPainterPath path;
            // The first segment is a closed outline with its two left corners rounded by 3. A
            // single name is both first and last and takes this shape.
            if (i == 0) {
                path.moveTo(midX, maxY);
                path.lineTo(maxX, maxY);
                path.lineTo(maxX, y0);
                path.lineTo(x0 + 3, y0);
                path.quadTo(x0, y0, x0, y0 + 3);
                path.lineTo(x0, maxY - 3);
                path.quadTo(x0, maxY, x0 + 3, maxY);
                path.closeSubpath();
            } else if (i == last) {
                // This outline and the middle one stay open on the left, because the segment
                // before already strokes the shared edge on its right side.
                path.moveTo(x0, maxY);
                path.lineTo(maxX - 3, maxY);
                path.quadTo(maxX, maxY, maxX, maxY - 3);
                path.lineTo(maxX, y0 + 3);
                path.quadTo(maxX, y0, maxX - 3, y0);
                path.lineTo(x0, y0);
            } else {
                path.moveTo(x0, maxY);
                path.lineTo(maxX, maxY);
                path.lineTo(maxX, y0);
                path.lineTo(x0, y0);
            }
            // Filling and clipping need a closed shape; the open path is kept for the border so
            // that the missing left edge stays unstroked.
            QPainterPath closed = path;
            closed.closeSubpath();
            // The clip also cuts off the outer half of the strokes centred on the outline, so the
            // border, 2 wide, shows as 1 point.
            p.setClipPath(closed);
            p.fillPath(closed, selected ? selectedFillColor_ : normalFillColor_);
            p.strokePath(path, QPen(borderColor_, 2));
            QPainterPath inner;
            inner.addPolygon(QPolygonF({QPointF(x0 + 1, y0 + 1), QPointF(maxX - 2, y0 + 1), QPointF(maxX - 2, maxY - 2),
                                        QPointF(x0 + 1, maxY - 2), QPointF(x0 + 1, y0 + 1)}));
            p.strokePath(inner, QPen(secondBorderColor_, 1));
            // Drawn after the border so that it covers the border's colour along the top of the
            // selected segment.
            if (selected) p.strokePath([&] {
                QPainterPath top;
                top.moveTo(x0, maxY);
                top.lineTo(maxX - 1, maxY);
                return top;
            }(), QPen(selectedTopLineColor_, 2));
        }
        p.restore();
        // The title, centred, 2 points above the middle (as measured from the bottom).
        const QFontMetricsF metrics(font_);
        const QRectF box = metrics.boundingRect(names_[i]);
        const double tw = box.width(), th = metrics.height();
        // With H = 30 and a text height of 14 this is 8 + 2 = 10, so the text's top lies at 30 -
        // 10 - 14 = 6 instead of the centred 8.
        const double bottomUp = std::floor((H - th) * 0.5) + 2;
        const QRectF textRect(std::floor((w - tw) * 0.5 + x0), H - bottomUp - th, tw, th);
        p.setFont(font_);
        p.setPen(QColor(0, 0, 0));
        // A black copy one point right and down goes first, as a shadow under the coloured title.
        p.drawText(textRect.translated(1, 1), Qt::AlignLeft | Qt::AlignTop, names_[i]);
        p.setPen(selected ? selectedTextColor_ : normalTextColor_);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, names_[i]);
        x0 += w;
    }
}

void QVCategorySelectView::mousePressEvent(QMouseEvent* event) {
    if (names_.isEmpty() || !enabled_) return;
    const std::int64_t hit = segmentAt(event->position().x());
    // A press on the segment already selected does nothing, so the action runs only on a change.
    if (hit < 0 || hit == selectedSegmentIndex_) return;
    // Set before the action runs, so that the action finds the new index in the view it is handed.
    setSelectedSegmentIndex(hit);
    if (target_ && action_) action_(this);
}
