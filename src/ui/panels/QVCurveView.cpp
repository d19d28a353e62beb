/*
 * Edits a tone curve by mouse: knots on the curve, and below it three arrows for the first knot,
 * the power and the last knot. `knots_` and `power_` are the edited state, with knots ordered by x
 * and the two end knots always present; `toneCurve_` is a cache built from them on demand. A press
 * chooses the active knot or arrow or adds a knot, a drag moves it, and a release clears the
 * choice. Edits end in performChanges(), which drops the cache and calls the target. Geometry is
 * bottom-up and is turned over only when reading the mouse and when painting.
 */
#include "ui/panels/QVCurveView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/controls/QVImageLibrary.h"
#include "ui/panels/QVPanelsImages.h"

QVCurveView::QVCurveView(QWidget* parent) : QWidget(parent) {
    // Comes before the lookups by name that follow.
    QVRegisterPanelsImages();
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    leftArrow_ = QVImageLibrary::imageNamed("histogram_slider_thumb_black");
    middleArrow_ = QVImageLibrary::imageNamed("histogram_slider_thumb_grey");
    rightArrow_ = QVImageLibrary::imageNamed("histogram_slider_thumb_white");
}

void QVCurveView::setTarget(QObject* target, Action action) {
    target_ = target;
    action_ = std::move(action);
}

void QVCurveView::setControlEnabled(bool enabled) {
    enabled_ = enabled;
    // A disabled editor receives no mouse events at all.
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    update();
}

// ---- the curve ----

QVToneCurve::Ref QVCurveView::toneCurve() {
    if (!toneCurve_) toneCurve_ = QVToneCurve::curveWithPoints(knots_, power_);
    return toneCurve_;
}

// A null curve leaves the knots and power alone, so the next toneCurve() builds one from them. The
// action is not sent, so loading a curve does not come back to the target as an edit.
void QVCurveView::setToneCurve(const QVToneCurve::Ref& curve) {
    toneCurve_ = curve;
    if (curve) {
        power_ = curve->power();
        knots_ = curve->controlPoints();
    }
    update();
}

void QVCurveView::setKnots(const std::vector<QVCurvePoint>& knots, float power) {
    knots_ = knots;
    setPower(static_cast<double>(power));
}

void QVCurveView::setCurveColor(std::optional<QColor> colour) {
    curveColour_ = colour;
    update();
}

// The cache is dropped before the action runs, so a target that asks for toneCurve() gets the
// edited curve.
void QVCurveView::performChanges() {
    toneCurve_.reset();
    update();
    if (target_ && action_) action_(this);
}

// An inner knot's place t between the end knots becomes t^(gNew / gOld). With ends at 0 and 1 and
// the function going from 1 to 2, a knot at 0.5 moves to 0.25. The old value has to be taken
// before `power_` is overwritten. The target is not told here; the mouse handlers do that through
// performChanges().
void QVCurveView::setPower(double p) {
    if (p == power_) return;
    const double gOld = QVToneCurvePowerFunction(power_), gNew = QVToneCurvePowerFunction(p);
    if (knots_.size() >= 3) {
        const double a = knots_.front().x, b = knots_.back().x;
        // The inner knots keep their place on the warped input axis of the curve.
        for (std::size_t i = 1; i + 1 < knots_.size(); ++i)
            if (b != a) knots_[i].x = std::pow(std::pow((knots_[i].x - a) / (b - a), 1.0 / gOld), gNew) * (b - a) + a;
    }
    power_ = p;
    toneCurve_.reset();
    update();
}

// ---- geometry ----

QPointF QVCurveView::convertRelativePoint(QPointF u, const QRectF& r) {
    // Scaling by the size less one puts 0 on the first whole point and 1 on the last: in a
    // rectangle 161 wide starting at 9, they land on 9 and 169.
    return QPointF(std::round(u.x() * (r.width() - 1)) + r.x(), std::round(u.y() * (r.height() - 1)) + r.y());
}

// Inverse of convertRelativePoint() but without rounding or clamping; a point outside the
// rectangle gives a value below 0 or above 1, which addKnot() relies on to refuse it.
QPointF QVCurveView::convertPoint(QPointF p, const QRectF& r) {
    return QPointF((p.x() - r.x()) / (r.width() - 1), (p.y() - r.y()) / (r.height() - 1));
}

// Knots are clamped to the visible range first, so one lying outside it can still be grabbed at
// the edge. Where boxes overlap, the lower index wins.
std::int64_t QVCurveView::knotIndexAtPoint(QPointF p) const {
    for (std::size_t i = 0; i < knots_.size(); ++i) {
        const QPointF k = convertRelativePoint(QPointF(std::clamp(knots_[i].x, 0.0, 1.0), std::clamp(knots_[i].y, 0.0, 1.0)),
                                               kCurveBounds);
        // A 17-point box whose lower-left corner is 8 left of and 8 below the knot.
        if (p.x() >= k.x() - 8 && p.x() < k.x() + 9 && p.y() >= k.y() - 8 && p.y() < k.y() + 9)
            return static_cast<std::int64_t>(i);
    }
    return kNotFound;
}

QPixmap QVCurveView::adjusterImageAtIndex(std::int64_t index) const {
    switch (index) {
    case 0: return leftArrow_;
    case 1: return middleArrow_;
    case 2: return rightArrow_;
    default: return QPixmap();
    }
}

// The middle arrow stands at the fraction `power_` of the way between the end knots. With ends at
// 0 and 1, power 0.5 and no image, the centre is round(80.5) + 9 = 90 and the rectangle runs from
// 87 to 94.
QRectF QVCurveView::rectForAdjusterIndex(std::int64_t index) const {
    double pos = 0;
    if (index == 0) pos = knots_.front().x;
    else if (index == 1) pos = knots_.front().x + power_ * (knots_.back().x - knots_.front().x);
    else if (index == 2) pos = knots_.back().x;
    const QPixmap image = adjusterImageAtIndex(index);
    if (!image.isNull()) {
        const QSizeF s = image.deviceIndependentSize();
        return QRectF(std::round(pos * 161) + 9 - std::floor(s.width() / 2), 3, s.width(), s.height());
    }
    return QRectF(std::round(pos * 161) + 9 - 3, 3, 7, 14);
}

std::int64_t QVCurveView::adjusterIndexAtPoint(QPointF p) const {
    for (std::int64_t i = 0; i < 3; ++i) {
        const QRectF r = rectForAdjusterIndex(i);
        if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom()) return i;
    }
    return kNotFound;
}

// ---- editing ----

std::int64_t QVCurveView::addKnot(QPointF p) {
    // A new knot must lie inside the curve area and strictly between the end knots, so the ends
    // remain first and last. It is refused once there are ten. The return value is its index after
    // sorting, or kNotFound; telling the target is left to pressAt().
    const QPointF r = convertPoint(p, kCurveBounds);
    if (r.x() < 0 || r.x() > 1 || r.y() < 0 || r.y() > 1) return kNotFound;
    if (!(r.x() > knots_.front().x && r.x() < knots_.back().x)) return kNotFound;
    if (knots_.size() >= 10) return kNotFound;
    for (const QVCurvePoint& k : knots_)
        // Two knots at one input level would leave the curve undefined there.
        if ((k.x == r.x() && k.y == r.y()) || k.x == r.x()) return kNotFound;
    const QVCurvePoint added{r.x(), r.y()};
    knots_.push_back(added);
    std::stable_sort(knots_.begin(), knots_.end(), [](const QVCurvePoint& a, const QVCurvePoint& b) { return a.x < b.x; });
    for (std::size_t i = 0; i < knots_.size(); ++i)
        if (knots_[i] == added) return static_cast<std::int64_t>(i);
    return kNotFound;
}

// An end knot goes back to its corner, an inner one is removed. Removal shifts the indexes after
// it, so the caller has to clear or renew a stored index.
void QVCurveView::resetKnotAtIndex(std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(knots_.size())) return;
    if (index == 0) knots_.front() = {0, 0};
    else if (index == static_cast<std::int64_t>(knots_.size()) - 1) knots_.back() = {1, 1};
    else knots_.erase(knots_.begin() + index);
    performChanges();
}

void QVCurveView::moveActiveKnotToPoint(QPointF p) {
    const std::int64_t count = static_cast<std::int64_t>(knots_.size());
    if (activeKnot_ == kNotFound || activeKnot_ < 0 || activeKnot_ >= count) return;
    // Clamping keeps the knot at the border while the mouse is dragged beyond it.
    const QPointF clamped(std::clamp(p.x(), 10.0, 169.0), std::clamp(p.y(), 23.0, 180.0));
    const QPointF rp = convertPoint(clamped, kCurveBounds);
    const QVCurvePoint r{rp.x(), rp.y()};
    const std::int64_t last = count - 1;
    if (activeKnot_ == 0 || activeKnot_ == last) {
        const QVCurvePoint oldFirst = knots_.front(), oldLast = knots_.back();
        const bool first = activeKnot_ == 0;
        const double a = first ? r.x : oldFirst.x, b = first ? oldLast.x : r.x;
        // The middle arrow's new place must stay at least 0.08 from both ends, otherwise the whole
        // move is dropped. At power 0.5 the ends therefore cannot come closer than 0.16. The
        // separate a > b test is needed because the distances alone would accept ends that had
        // crossed.
        const double mid = power_ * (b - a) + a;
        if (std::fabs(a - mid) < 0.08 || a > b || std::fabs(b - mid) < 0.08) return;
        const double y0 = first ? r.y : oldFirst.y, y1 = first ? oldLast.y : r.y;
        // The whole curve between the ends stretches with them.
        for (std::int64_t i = 1; i < last; ++i) {
            // Each inner knot keeps its relative place between the ends. With ends at x 0 and 1,
            // moving the first to 0.2 takes a knot from 0.5 to 0.5 * 0.8 + 0.2 = 0.6. An axis on
            // which the old ends coincide is left unchanged, which avoids a division by zero.
            QVCurvePoint& k = knots_[static_cast<std::size_t>(i)];
            if (oldLast.x != oldFirst.x) k.x = (k.x - oldFirst.x) / (oldLast.x - oldFirst.x) * (b - a) + a;
            if (oldLast.y != oldFirst.y) k.y = (k.y - oldFirst.y) / (oldLast.y - oldFirst.y) * (y1 - y0) + y0;
        }
        knots_[static_cast<std::size_t>(activeKnot_)] = r;
        performChanges();
        return;
    }
    // Stays kNotFound while the knot remains between its neighbours; otherwise it is the index of
    // a knot that was passed.
    std::int64_t target = kNotFound;
    for (std::int64_t i = 0; i < count; ++i) {
        if (i == activeKnot_) continue;
        const QPointF q = convertRelativePoint(QPointF(knots_[static_cast<std::size_t>(i)].x, knots_[static_cast<std::size_t>(i)].y),
                                               kCurveBounds);
        if (clamped.x() >= q.x() - 5 && clamped.x() < q.x() + 6) return;  // too close to another knot's column
        if ((q.x() > clamped.x() && i < activeKnot_) || (clamped.x() > q.x() && i > activeKnot_)) target = i;
    }
    if (target == 0 || target == last) return;  // an inner knot cannot pass an end knot
    if (target == kNotFound) {
        knots_[static_cast<std::size_t>(activeKnot_)] = r;
    } else {
        // If knot 1 is dragged to the right of knot 2, the target is 2: after the erase the
        // neighbour sits at 1 and the dragged knot goes in at 2, so the order by x holds. The
        // active index follows, and the drag continues with the same knot.
        knots_.erase(knots_.begin() + activeKnot_);
        knots_.insert(knots_.begin() + target, r);
        activeKnot_ = target;
    }
    performChanges();
}

void QVCurveView::moveActiveAdjusterToPointX(double x) {
    if (activeAdjuster_ == kNotFound) return;
    const double u = convertPoint(QPointF(x, 0), kAdjustersBounds).x();  // (x - 9) / 160
    if (activeAdjuster_ == 1) {
        const double a = knots_.front().x, b = knots_.back().x;
        // The arrow keeps 0.08 from either end knot. With ends at 0 and 1, dragging to 0.3 gives
        // power 0.3, and dragging to 0.02 gives 0.08.
        const double clamped = std::max(a + 0.08, std::min(b - 0.08, u));
        if (b != a) setPower((clamped - a) / (b - a));
    } else if (activeAdjuster_ == 0 || activeAdjuster_ == 2) {
        // An end arrow moves its knot sideways at its present height by borrowing the active knot
        // index for one call. Clearing it afterwards makes the knot move that follows in dragTo()
        // do nothing; otherwise the knot would also jump to the mouse's height.
        activeKnot_ = activeAdjuster_ == 0 ? 0 : static_cast<std::int64_t>(knots_.size()) - 1;
        const double y = knots_[static_cast<std::size_t>(activeKnot_)].y;
        moveActiveKnotToPoint(convertRelativePoint(QPointF(u, y), kCurveBounds));
        activeKnot_ = kNotFound;
    }
    performChanges();
}

// ---- the mouse ----

void QVCurveView::pressAt(QPointF p, int clickCount) {
    // A knot is preferred to an arrow, and only a press on neither tries to add a knot.
    activeKnot_ = knotIndexAtPoint(p);
    activeAdjuster_ = adjusterIndexAtPoint(p);
    if (activeKnot_ != kNotFound) {
        if (clickCount == 2) {
            resetKnotAtIndex(activeKnot_);
            // The index may now name a different knot or none, so a drag after the double click
            // must not use it.
            activeKnot_ = kNotFound;
        }
    } else if (activeAdjuster_ != kNotFound) {
        if (clickCount == 2) {
            if (activeAdjuster_ == 0) resetKnotAtIndex(0);
            else if (activeAdjuster_ == 2) resetKnotAtIndex(static_cast<std::int64_t>(knots_.size()) - 1);
            else setPower(0.5);
        }
    } else {
        activeKnot_ = addKnot(p);
        // Remembered so that releaseAt() does not delete a knot during the same press that created
        // it.
        lastCreatedKnot_ = activeKnot_;
    }
    performChanges();
}

void QVCurveView::dragTo(QPointF p) {
    dragging_ = true;
    // Each of the two moves returns early when it has no active index, so both can be called
    // without asking which one was pressed.
    moveActiveAdjusterToPointX(p.x());
    moveActiveKnotToPoint(p);
    performChanges();
}

void QVCurveView::releaseAt(QPointF p) {
    dragging_ = false;
    const std::int64_t last = static_cast<std::int64_t>(knots_.size()) - 1;
    // Releasing an inner knot more than 15 points outside the curve area deletes it. End knots and
    // a knot created by this press are kept.
    const QRectF grown = kCurveBounds.adjusted(-15, -15, 15, 15);
    if (activeKnot_ != kNotFound && !grown.contains(p) && activeKnot_ != lastCreatedKnot_ && activeKnot_ != 0 &&
        activeKnot_ != last)
        resetKnotAtIndex(activeKnot_);
    activeKnot_ = activeAdjuster_ = lastCreatedKnot_ = kNotFound;
    update();
}

void QVCurveView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressAt(fromWidget(event->position()), 1);
}

void QVCurveView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this in place of the second press, so the first has already been handled as a
    // single click. A double click on a free spot therefore adds a knot and then removes it.
    if (event->button() == Qt::LeftButton) pressAt(fromWidget(event->position()), 2);
}

void QVCurveView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) dragTo(fromWidget(event->position()));
}

void QVCurveView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) releaseAt(fromWidget(event->position()));
}

// ---- drawing (bottom-up geometry turned over on the way out) ----

void QVCurveView::drawToneCurve(QPainter& p, const QVToneCurve& curve, const QColor& colour, bool drawKnots) {
    // The curve is drawn as 1000 samples, input 0 to 1 over x from 9 and output 0 to 1 over y from
    // 22 to 180. Sample 500 with value 0.5 lands at (89, 101).
    const QVToneCurveTable::Ref table = curve.tableWithNumberOfElements(1000);
    if (!table || !table->elements()) return;
    const float* T = table->elements();
    QPainterPath path;
    double previous = 22;
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < 1000; ++i) {
        const double x = 160.0 * i / 1000 + 9;
        // Flat black is held one point above the lower edge. std::max returns its first argument
        // when that is NaN, so a NaN sample survives to the next check and is skipped.
        const double y = std::max(158.0 * T[i] + 22, 23.0);
        if (std::isnan(x) || std::isnan(y)) continue;
        const QPointF at = toWidget(QPointF(x, y));
        // The first usable sample starts the path, whichever index it has.
        if (path.elementCount() == 0) path.moveTo(at);
        else path.lineTo(at);
        // Flat stretches get a solid trace.
        if (std::fabs(y - previous) < 0.2) p.fillRect(QRectF(at.x(), at.y() - 0.5, 0.5, 0.5), colour);
        previous = y;
    }
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    if (!drawKnots) return;
    const QPixmap knot = QVImageLibrary::imageNamed("curve_circle");
    for (std::size_t i = 0; i < curve.controlPoints().size(); ++i) {
        const QVCurvePoint& k = curve.controlPoints()[i];
        const QPointF c(9 + 160 * std::clamp(k.x, 0.0, 1.0), 22 + 158 * std::clamp(k.y, 0.0, 1.0));
        if (!knot.isNull()) {
            const QSizeF s = knot.deviceIndependentSize();
            // The knot being dragged is half transparent, so the curve under it can be seen.
            p.setOpacity(static_cast<std::int64_t>(i) == activeKnot_ ? 0.5 : 1.0);
            p.drawPixmap(toWidget(QRectF(c.x() - std::ceil(s.width() / 2), c.y() - std::ceil(s.height() / 2), s.width(), s.height())),
                         knot, knot.rect());
            p.setOpacity(1.0);
        } else {
            p.setBrush(Qt::red);
            p.setPen(Qt::NoPen);
            p.drawEllipse(toWidget(QRectF(c.x() - 5, c.y() - 5, 11, 11)));
        }
    }
}

void QVCurveView::drawAdjusters(QPainter& p) {
    const QPixmap track = QVImageLibrary::imageNamed("slider_center");
    if (!track.isNull()) {
        const QRectF r0 = rectForAdjusterIndex(0), r2 = rectForAdjusterIndex(2);
        const double ih = track.deviceIndependentSize().height();
        // The track runs from the centre of the first arrow to the centre of the last and is
        // painted before the arrows, which lie on top of it.
        QRectF t(r0.x() + r0.width() / 2, r0.y() + std::floor((r0.height() - ih) / 2),
                 (r2.x() + r2.width() / 2) - (r0.x() + r0.width() / 2), ih);
        t = t.normalized();
        QLinearGradient g(toWidget(t).topLeft(), toWidget(t).topRight());
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, Qt::white);
        p.fillRect(toWidget(QRectF(t.x(), t.y() + 2, t.width(), 3)), g);
        p.drawPixmap(toWidget(t), track, track.rect());
    }
    for (std::int64_t i = 0; i < 3; ++i) {
        const QRectF r = rectForAdjusterIndex(i);
        const QPixmap image = adjusterImageAtIndex(i);
        if (!image.isNull()) {
            p.drawPixmap(toWidget(r), image, image.rect());
            continue;
        }
        // Without an image the arrow is drawn by hand: a filled box with a triangle above it,
        // whose tip is at the top of the rectangle.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::gray);
        p.setBrush(Qt::NoBrush);
        p.drawRect(toWidget(QRectF(r.x(), r.y(), r.width() - 1, r.height() - 5)));
        const QColor inside = i == 0 ? Qt::black : i == 1 ? Qt::darkGray : Qt::white;
        p.fillRect(toWidget(QRectF(r.x() + 1, r.y() + 1, r.width() - 2, r.height() - 6)), inside);
        QPolygonF triangle({toWidget(QPointF(r.x(), r.y() + 10)), toWidget(QPointF(r.x() + 1 + (r.width() - 2) / 2, r.y() + r.height())),
                            toWidget(QPointF(r.x() + r.width(), r.y() + 10))});
        p.setBrush(Qt::gray);
        p.drawPolygon(triangle);
    }
}

void QVCurveView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!enabled_) p.setOpacity(1.0);  // the cell dims itself
    const QPixmap back = QVImageLibrary::imageNamed("histogram_back");
    // Source mode replaces the widget's pixels, alpha included, instead of blending. Normal mode
    // has to return before the curves, whose smoothed edges need blending.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawPixmap(rect(), back, back.rect());
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Colours are matched to curves by index, so with unequal counts none of the extra curves is
    // drawn. Identity curves are skipped, and the edited curve comes afterwards so that it and its
    // knots stay on top.
    if (additionalCurves_.size() == additionalColours_.size())
        for (std::size_t i = 0; i < additionalCurves_.size(); ++i)
            if (additionalCurves_[i] && !additionalCurves_[i]->isIdentical())
                drawToneCurve(p, *additionalCurves_[i], additionalColours_[i], false);
    if (const auto curve = toneCurve()) drawToneCurve(p, *curve, curveColour_.value_or(Qt::white), true);
    drawAdjusters(p);
}
