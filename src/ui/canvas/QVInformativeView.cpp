/*
 * Builds the guides that appear over the picture for certain sliders. A parameter's identifier
 * picks the overlay, which then finds its effect among the active layer's groups. The zoom blur
 * overlay turns the effect's centre and the slider's value into a place and size and paints a
 * circle. The graduated filter overlay hands its drawing to a gradient control, filled once from
 * the effect's values.
 */
#include "ui/canvas/QVInformativeView.h"

#include <QPainter>
#include <QResizeEvent>
#include <cmath>

#include "layergroups/QVToolGraduatedNaturalDensityGroup/QVToolGraduatedNaturalDensityEffect.h"
#include "layergroups/QVZoomBlurGroup/QVZoomBlurEffect.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerCoordinator.h"

namespace {

// The first effect of class E among the active layer's groups.
template <class E>
std::shared_ptr<E> activeEffect() {
    // Groups and their effects are searched in order and the first match wins. The result is null
    // without an active layer or a match, so callers must test it.
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    if (!layer) return nullptr;
    for (const auto& group : layer->groups())
        for (const auto& effect : group->effects())
            if (auto e = std::dynamic_pointer_cast<E>(effect)) return e;
    return nullptr;
}

}  // namespace

QVInformativeView::QVInformativeView(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through to the canvas below, so the guide does not disturb work there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

QVInformativeView::~QVInformativeView() = default;

QVInformativeView* QVInformativeView::informativeViewForParameter(const QVParameter::Ref& parameter) {
    if (!parameter) return nullptr;
    const std::string& id = parameter->identifier();
    QVInformativeView* view = nullptr;
    if (id == "QVZoomBlurEffect_Radius") {
        view = new QVZoomBlurInfoView;
    } else if (id == "QVToolGraduatedNaturalDensityEffect_Shift" || id == "QVToolGraduatedNaturalDensityEffect_Rotation" ||
               id == "QVToolGraduatedNaturalDensityEffect_Blend") {
        view = new QVGraduatedNDControlInfoView;
    }
    if (view) view->setParameter(parameter);
    return view;
}

// ---- zoom blur ----

qvcanvas::Point QVZoomBlurInfoView::relativePosition() const {
    const auto effect = activeEffect<QVZoomBlurEffect>();
    if (!effect) return {0.5, 0.5};
    const QVZoomBlurEffect::Point c = effect->blurCenter();
    // The effect's centre is relative to the uncropped image; the overlay is placed on the
    // cropped picture, so a crop moves it there, else the circle would stand where the centre
    // was before the crop.
    if (crop_ && !crop_->isIdentity()) {
        const qv::Rect r = crop_->cropRect();
        const qv::Size s = crop_->imageSize();
        return qvcanvas::croppedRelativePoint({c.x, c.y}, {r.x, r.y, r.width, r.height}, crop_->rotation(),
                                              {s.width, s.height});
    }
    return {c.x, c.y};
}

qvcanvas::Size QVZoomBlurInfoView::relativeSize() const {
    // Value 0 gives 0.25, 50 gives 0.5 and 100 gives 0.75; without a parameter it is 0.5.
    const double s = parameter_ ? (double(parameter_->value()) + 50) / 200 : 0.5;
    return {s, s};
}

void QVZoomBlurInfoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The widget takes the picture's proportions, so the circle uses the shorter side and is
    // centred along the longer. At 300 by 200 it starts at x = 51, y = 1 with a diameter of 198,
    // leaving one pixel for the outer half of the pen.
    const double w = width(), h = height(), m = std::min(w, h);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(1 + std::floor((w - m) / 2), 1 + std::floor((h - m) / 2), m - 2, m - 2));
}

// ---- graduated filter ----

QVGraduatedNDControlInfoView::~QVGraduatedNDControlInfoView() = default;

std::shared_ptr<QVToolGraduatedNaturalDensityEffect> QVGraduatedNDControlInfoView::effect() {
    return activeEffect<QVToolGraduatedNaturalDensityEffect>();
}

QVGradientControl* QVGraduatedNDControlInfoView::gndControlView() {
    // If make() returns null nothing is kept, and the next call tries again.
    if (!control_) {
        control_ = QVGradientControl::make(this);
        if (!control_) return nullptr;
        QWidget* w = control_->widget();
        w->setGeometry(rect());
        control_->setAngleOnlyAboveZero(false);
        // Without an effect the control keeps its own starting values. The rotation changes sign
        // for the control, and the blend is halved: 0.4 becomes 0.2.
        if (const auto e = effect()) {
            control_->setShift(e->shift());
            control_->setTiltNeedUpdateRelativeOrigin(-e->rotation(), true);
            control_->setRelativeHeight(e->blend() / 2);
        }
        control_->setUserInteractionEnabled(false);
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        w->show();
    }
    return control_.get();
}

void QVGraduatedNDControlInfoView::resizeEvent(QResizeEvent* event) {
    QVInformativeView::resizeEvent(event);
    // This also creates the control at the first resize. No layout manages it, so its geometry
    // must be set each time.
    if (QVGradientControl* c = gndControlView()) c->widget()->setGeometry(QRect(QPoint(0, 0), event->size()));
}
