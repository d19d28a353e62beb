#pragma once
// What the canvas needs of the graduated filter's on-canvas control (the gradient control view
// and its graduated-filter form, built with the tool bars): the few calls the preview controller
// and the graduated-filter overlay make. The control itself registers a factory; until one is
// registered the canvas shows no gradient control and sends no gradient callback.

#include <QWidget>
#include <functional>
#include <memory>

class QVGradientControl {
public:
    // tilt (radians), relative height, relative origin x and y.
    using Callback = std::function<void(double tilt, double height, double x, double y)>;

    virtual ~QVGradientControl() = default;
    // The control's widget; the caller places and shows it.
    virtual QWidget* widget() = 0;

    virtual void setTilt(double radians) = 0;
    virtual double tilt() const = 0;
    virtual void setTiltNeedUpdateRelativeOrigin(double radians, bool updateRelativeOrigin) = 0;
    virtual void setRelativeHeight(double height) = 0;
    virtual void setShift(double shift) = 0;
    // Tilt 0, relative origin (0.5, 0.5), relative height 0.1.
    virtual void reset() = 0;
    virtual void sendCallback() = 0;
    virtual void setCallback(Callback callback) = 0;
    virtual void setCursorDisabled(bool disabled) = 0;
    virtual void setUserInteractionEnabled(bool enabled) = 0;
    virtual void setDeltaAngleForShowing(double radians) = 0;
    virtual void setInvertAngleTitle(bool invert) = 0;
    virtual void setAngleOnlyAboveZero(bool onlyPositive) = 0;
    // The view's rotation in degrees (the control turns with the picture).
    virtual void setRotation(double degrees) = 0;

    // A graduated-filter control with the given parent, or nullptr while none is registered.
    using Factory = std::function<std::unique_ptr<QVGradientControl>(QWidget* parent)>;
    static void setFactory(Factory factory);
    static std::unique_ptr<QVGradientControl> make(QWidget* parent);
};
