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
#include "layercore/QVCropDescription.h"
#include "ui/canvas/QVCanvasGeometry.h"
#include "ui/canvas/QVGradientControl.h"

class QVLayer;
class QVToolGraduatedNaturalDensityEffect;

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
    // The crop of the displayed image, for overlays whose values the effect reads relative to
    // the uncropped image.
    void setCropDescription(QVCropDescription::Ref crop) { crop_ = std::move(crop); }

protected:
    QVCropDescription::Ref crop_;
    QVParameter::Ref parameter_;
    qvcanvas::Point relativePosition_{0.5, 0.5};
    qvcanvas::Size relativeSize_{1, 1};
};

// The zoom (lens) blur's radius: a circle around the blur's centre spanning 25 % (radius 0) to
// 75 % (radius 100) of the picture.
class QVZoomBlurInfoView : public QVInformativeView {
public:
    using QVInformativeView::QVInformativeView;
    // The blur centre of the active layer's zoom blur, where it lies on the displayed (cropped)
    // picture; the middle when the layer has none.
    qvcanvas::Point relativePosition() const override;
    // (radius + 50) / 200 on both sides.
    qvcanvas::Size relativeSize() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The graduated filter's line, shift and blend band over the whole picture, as they are when the
// slider is pressed; it ignores the mouse.
class QVGraduatedNDControlInfoView : public QVInformativeView {
public:
    using QVInformativeView::QVInformativeView;
    ~QVGraduatedNDControlInfoView() override;
    qvcanvas::Point relativePosition() const override { return {0.5, 0.5}; }
    qvcanvas::Size relativeSize() const override { return {1, 1}; }
    // The first graduated-filter effect of the active layer, or none.
    static std::shared_ptr<QVToolGraduatedNaturalDensityEffect> effect();
    // Made on first use from the effect's values; nullptr while no gradient control is registered.
    QVGradientControl* gndControlView();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<QVGradientControl> control_;
};
