#pragma once
// The on-canvas control of a linear gradient: a centre line through an origin at an angle (the
// tilt) and two edge lines parallel to it at a distance (the relative height) where the mask's
// ramp reaches full and zero. The user moves the origin by its handle, turns the line by dragging
// it away from the handle, and widens the band by dragging an edge line (half of the drag moves
// the centre, half widens the band, so the dragged line follows the pointer and the other stays;
// past the centre the gradient flips: the tilt turns by pi and the height stays positive).
//
// Geometry is kept as the mask's gradient reads it: view coordinates with y up, the origin as
// fractions of the view's width and height, the tilt in radians (turning the centre line
// clockwise for a positive tilt), the height as a fraction of the view height. Mouse positions
// are turned over on their way in. After a drag the callback (tilt, relative height, origin x,
// origin y) runs on the next turn of the main queue.
//
// This base draws plain lines; the application shows QVGraduatedNDControlView.

#include <QCursor>
#include <QPointF>
#include <QWidget>
#include <functional>

namespace qv {
class MainQueue;
}

class QVGradientControlView : public QWidget {
public:
    using Handler = std::function<void(double tilt, double relativeHeight, double originX, double originY)>;
    enum State { None = 0, Centre = 1, Rotate = 2, UpperEdge = 3, LowerEdge = 4 };
    // Distance, in points, within which the pointer catches a line or the handle.
    static constexpr double kCatch = 15;

    explicit QVGradientControlView(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);
    ~QVGradientControlView() override;

    // Tilt 0, origin (0.5, 0.5), relative height 0.1.
    void reset();
    void setTilt(double radians) { setTilt(radians, false); }
    virtual void setTilt(double radians, bool needUpdateRelativeOrigin);
    double tilt() const { return tilt_; }
    void setRelativeHeight(double height);
    double relativeHeight() const { return relativeHeight_; }
    void setRelativeOrigin(QPointF origin);
    QPointF relativeOrigin() const { return relativeOrigin_; }
    void setCallback(Handler handler) { callback_ = std::move(handler); }
    const Handler& callback() const { return callback_; }
    void sendCallback();
    void setCursorDisabled(bool disabled) { cursorDisabled_ = disabled; }
    bool cursorDisabled() const { return cursorDisabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool userInteractionEnabled() const { return userInteractionEnabled_; }
    int state() const { return state_; }
    // The turn of the view on screen, in degrees (the control turns with the picture); the
    // rotation cursor takes it into account.
    void setFrameCenterRotation(double degrees) { frameCenterRotation_ = degrees; }
    double frameCenterRotation() const { return frameCenterRotation_; }
    // The angle of the rotation cursor for a pointer position (view coordinates).
    double tiltCursorAngle(QPointF p) const;

    // Line coordinates (x along the centre line, y across it) to view coordinates (y up), or back.
    QPointF tiltedPoint(QPointF point, bool backwards) const;
    // The origin in view coordinates, y up.
    QPointF origin() const;
    // A position of the widget (y down) in view coordinates (y up), and back.
    QPointF viewPoint(QPointF widgetPoint) const { return QPointF(widgetPoint.x(), height() - widgetPoint.y()); }
    QPointF widgetPoint(QPointF viewPoint) const { return QPointF(viewPoint.x(), height() - viewPoint.y()); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    // What the pointer is over, from a hover position (view coordinates).
    void hover(QPointF p);
    void drag(QPointF p);
    void updateTiltCursor(QPointF p);
    void setControlCursor(const QCursor& cursor);

private:
    double tiltSin_ = 0, tiltCos_ = 1, invSin_ = 0, invCos_ = 1;
    QPointF lastDragLocation_;
    double lastAngle_ = 0;
    int state_ = None;
    bool cursorDisabled_ = false;
    bool userInteractionEnabled_ = true;
    bool dragging_ = false;
    double tilt_ = 0;
    double frameCenterRotation_ = 0;
    double relativeHeight_ = 0.1;
    Handler callback_;
    QPointF relativeOrigin_{0.5, 0.5};
    qv::MainQueue* queue_;
};
