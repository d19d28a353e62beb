#pragma once
// QVCurveView: the editor of one tone curve. A square curve area shows the edited curve with its
// knots and, behind it, other curves in their colours; a strip under it holds three handles that
// move the black point (first knot), the white point (last knot) and the midtone (the power). A
// press adds a knot (at most 10, never at the x of another), knots are dragged (an inner one
// cannot come within a knot's column band or pass an end knot; the ends keep 0.08 from the
// midtone), an inner knot dragged out of the area or double-clicked goes, and double clicks on
// the end knots and handles reset them. After every change the action goes to the target, which
// reads `toneCurve`; `isDragging` tells drag updates from single changes.
//
// The geometry is stated from the bottom edge up (y grows upwards), as the curve itself is:
// the curve area is (9, 22, 161 x 159), the adjuster strip (9, 3, 161 x 16). Mouse positions are
// turned over on the way in and the drawing on the way out.

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "layergroups/QVCurveGroup/QVToneCurve.h"

class QVCurveView : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void(QVCurveView*)>;
    static constexpr std::int64_t kNotFound = std::numeric_limits<std::int64_t>::max();
    static constexpr QRectF kCurveBounds{9, 22, 161, 159};
    static constexpr QRectF kAdjustersBounds{9, 3, 161, 16};
    static constexpr int kWidth = 179, kHeight = 184;

    explicit QVCurveView(QWidget* parent = nullptr);

    // The target is not owned; once it is gone the action is no longer sent.
    void setTarget(QObject* target, Action action);
    void setControlEnabled(bool enabled);
    bool controlEnabled() const { return enabled_; }

    // Kept until the next change; made from the knots and the power when read.
    QVToneCurve::Ref toneCurve();
    // Replaces the edited curve; sends nothing.
    void setToneCurve(const QVToneCurve::Ref& curve);
    void setKnots(const std::vector<QVCurvePoint>& knots, float power);
    void setPower(double power);
    double power() const { return power_; }
    const std::vector<QVCurvePoint>& knots() const { return knots_; }
    bool isDragging() const { return dragging_; }
    std::int64_t activeKnotIndex() const { return activeKnot_; }
    std::int64_t activeAdjusterIndex() const { return activeAdjuster_; }
    void performChanges();

    void setCurveColor(std::optional<QColor> colour);
    void setAdditionalCurves(std::vector<QVToneCurve::Ref> curves) { additionalCurves_ = std::move(curves), update(); }
    void setAdditionalCurvesColors(std::vector<QColor> colours) { additionalColours_ = std::move(colours), update(); }
    const std::vector<QVToneCurve::Ref>& additionalCurves() const { return additionalCurves_; }
    const std::vector<QColor>& additionalCurvesColors() const { return additionalColours_; }
    std::optional<QColor> curveColor() const { return curveColour_; }

    // ---- the editing steps (points from the bottom-left corner) ----
    static QPointF convertRelativePoint(QPointF relative, const QRectF& rect);
    static QPointF convertPoint(QPointF point, const QRectF& rect);
    std::int64_t knotIndexAtPoint(QPointF p) const;
    QRectF rectForAdjusterIndex(std::int64_t index) const;
    std::int64_t adjusterIndexAtPoint(QPointF p) const;
    std::int64_t addKnot(QPointF p);
    void resetKnotAtIndex(std::int64_t index);
    void moveActiveKnotToPoint(QPointF p);
    void moveActiveAdjusterToPointX(double x);

    // The same as the mouse would, with points from the bottom-left corner.
    void pressAt(QPointF p, int clickCount);
    void dragTo(QPointF p);
    void releaseAt(QPointF p);
    // A point from the bottom-left corner in the widget's top-down frame, and back.
    QPointF toWidget(QPointF up) const { return QPointF(up.x(), height() - up.y()); }
    QPointF fromWidget(QPointF down) const { return QPointF(down.x(), height() - down.y()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap adjusterImageAtIndex(std::int64_t index) const;
    void drawToneCurve(class QPainter& p, const QVToneCurve& curve, const QColor& colour, bool drawKnots);
    void drawAdjusters(class QPainter& p);
    QRectF toWidget(const QRectF& up) const { return QRectF(up.x(), height() - up.y() - up.height(), up.width(), up.height()); }

    std::vector<QVCurvePoint> knots_{{0, 0}, {1, 1}};
    double power_ = 0.5;
    QVToneCurve::Ref toneCurve_;
    std::int64_t activeKnot_ = kNotFound, activeAdjuster_ = kNotFound, lastCreatedKnot_ = kNotFound;
    bool dragging_ = false;
    bool enabled_ = true;
    std::optional<QColor> curveColour_;
    std::vector<QVToneCurve::Ref> additionalCurves_;
    std::vector<QColor> additionalColours_;
    QPixmap leftArrow_, middleArrow_, rightArrow_;
    QPointer<QObject> target_;
    Action action_;
};
