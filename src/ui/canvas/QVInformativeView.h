#pragma once
// QVInformativeView: a guide shown over the picture while certain sliders are pressed or
// dragged, making the slider's geometric meaning visible. The image view places it from two
// numbers it answers, its centre and its size as fractions of the displayed image (see
// QVImageView::setInformativeOverlayView). The overlays:
//  - "QVZoomBlurEffect_Radius": QVZoomBlurInfoView, a circle around the zoom blur's centre;
//  - the graduated filter's shift, rotation and blend: QVGraduatedNDControlInfoView, the
//    filter's line, shift and blend band over the whole picture (no mouse).
// Each is made anew for a slider press and shows the values of that moment.

#include <QWidget>
#include <memory>

#include "effects/QVParameter.h"
#include "ui/canvas/QVCanvasGeometry.h"

class QVLayer;

class QVInformativeView : public QWidget {
public:
    // A new overlay for the parameter, nullptr for a parameter without one. The caller owns it.
    static QVInformativeView* informativeViewForParameter(const QVParameter::Ref& parameter);

    explicit QVInformativeView(QWidget* parent = nullptr);
    ~QVInformativeView() override;

    const QVParameter::Ref& parameter() const { return parameter_; }
    void setParameter(QVParameter::Ref p) { parameter_ = std::move(p); }
    virtual qvcanvas::Point relativePosition() const { return relativePosition_; }
    virtual qvcanvas::Size relativeSize() const { return relativeSize_; }
    void setRelativePosition(qvcanvas::Point p) { relativePosition_ = p; }
    void setRelativeSize(qvcanvas::Size s) { relativeSize_ = s; }

protected:
    QVParameter::Ref parameter_;
    qvcanvas::Point relativePosition_{0.5, 0.5};
    qvcanvas::Size relativeSize_{1, 1};
};
