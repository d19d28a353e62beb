#pragma once
// The gradient control as the application shows it: wide soft lines, a round handle at the
// origin, an orange arc from 0 to the shown angle and the angle in whole degrees. The mask tool's
// control shows the angle turned by pi and inverted (180 at tilt 0); the graduated
// neutral-density effect's display shows its own angle, positive or negative, and ignores the
// mouse.

#include <QPixmap>

#include "ui/bars/QVGradientControlView.h"

class QVGraduatedNDControlView : public QVGradientControlView {
public:
    explicit QVGraduatedNDControlView(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);

    using QVGradientControlView::setTilt;
    void setTilt(double radians, bool needUpdateRelativeOrigin) override;
    // Origin (0.5, 1 - shift).
    void updateRelativePoint();
    void setShift(double shift);
    double shift() const { return shift_; }
    void setAngleOnlyAboveZero(bool v) { angleOnlyAboveZero_ = v, update(); }
    bool angleOnlyAboveZero() const { return angleOnlyAboveZero_; }
    void setInvertAngleTitle(bool v) { invertAngleTitle_ = v, update(); }
    bool invertAngleTitle() const { return invertAngleTitle_; }
    void setDeltaAngleForShowing(double radians) { deltaAngleForShowing_ = radians, update(); }
    double deltaAngleForShowing() const { return deltaAngleForShowing_; }
    void setCenterControlImage(const QPixmap& image) { centerControlImage_ = image, update(); }
    QPixmap centerControlImage();

    // The angle the arc runs to (radians), and the number shown (whole degrees).
    double shownAngle() const;
    int angleTitle() const;
    // Whether the arc runs clockwise from 0.
    bool arcClockwise() const { return angleOnlyAboveZero_ || tilt() > 0; }

    // Makes this control the canvas's gradient control (QVGradientControl's factory). The mask
    // tool bar does it when it is made; calling it again does nothing.
    static void registerGradientControl();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool angleOnlyAboveZero_ = true;
    bool invertAngleTitle_ = false;
    double shift_ = 0;
    double deltaAngleForShowing_ = 0;
    QPixmap centerControlImage_;
};
