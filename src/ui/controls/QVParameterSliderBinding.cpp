/*
 * Copies a parameter's settings into a slider, then keeps the two in step in both directions.
 * Slider actions enter through sliderDidAct, which picks an undoable or a plain write from the
 * gesture state; parameter changes enter through parameterDidChange, which updates the matching
 * slider property. A separate observer of the slider's state notification ends a modification when
 * the slider goes idle. In a continuous drag from 0.2 to 0.5 the press marks the parameter, the
 * first step to 0.3 is written with undo, later steps are plain writes and the release clears the
 * mark.
 */
#include "ui/controls/QVParameterSliderBinding.h"

#include <QColor>
#include <QVector>
#include <cmath>

#include "foundation/NotificationCenter.h"
#include "ui/controls/QVSlider.h"

namespace {
QVector<QColor> trackColors(const QVParameter& parameter) {
    QVector<QColor> colors;
    for (const QVColor& c : parameter.gradientColors()) colors << QColor::fromRgbF(c.red, c.green, c.blue, c.alpha);
    return colors;
}
}  // namespace

QVParameterSliderBinding::QVParameterSliderBinding(QVSlider* slider, QVParameter::Ref parameter)
    : QObject(slider), slider_(slider), parameter_(std::move(parameter)) {
    slider->setTarget(this, [this](QVSlider* s) { sliderDidAct(s); });
    slider->setShowsValueWithColor(true);
    slider->setEditingWidth(40);
    slider->setMinValue(parameter_->minValue());
    slider->setMaxValue(parameter_->maxValue());
    slider->setDefaultValue(parameter_->defaultValue());
    slider->setValue(parameter_->value());
    slider->setLabel(QString::fromStdString(parameter_->name()));
    slider->setShowsPlusSign(false);
    // The colours are copied, so a later gradient change has to be pushed again by
    // parameterDidChange.
    slider->setGradientColors(trackColors(*parameter_));
    slider->setRepresentedObject(parameter_);
    slider->setEnabled(parameter_->enabled());
    token_ = parameter_->addObserver({}, [this](std::string_view key) { parameterDidChange(key); });
    // A typed value posts 2 and 0 without a 4; the idle state ends the modification in every case
    // so the parameter never stays marked as being modified.
    idleObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVSliderDidChangeStateNotification,
                                       static_cast<const void*>(slider), [this](const qv::Notification& n) {
                                           if (QVSliderGestureOf(n).state == QVSliderState::Idle &&
                                               parameter_->modifying())
                                               parameter_->setModifying(false);
                                       });
}

// The observer captures this binding, so it must be gone before the binding is.
QVParameterSliderBinding::~QVParameterSliderBinding() { parameter_->removeObserver(token_); }

void QVParameterSliderBinding::setFollowsEnabled(bool follows) {
    followsEnabled_ = follows;
    // Changes were ignored while following was off, so turning it on catches up with the current
    // flag.
    if (follows && slider_) slider_->setEnabled(parameter_->enabled());
}

void QVParameterSliderBinding::sliderDidAct(QVSlider* slider) {
    const auto state = static_cast<QVSliderState>(slider->state());
    // A parameter applied on release takes nothing, and is not marked, before it.
    if (state != QVSliderState::Released && parameter_->notContinuous()) return;
    const double v = slider->value();
    // An action that brings no new value writes nothing, registers no undo and skips the
    // first-change handler; the marks below are still handled.
    if (std::isnan(v) || v != static_cast<double>(parameter_->value())) {
        const float f = static_cast<float>(v);
        if (state == QVSliderState::FirstChange) {
            parameter_->setUndoableValue(f);
            if (!parameter_->modifying()) parameter_->setModifying(true);
            if (firstChange_) firstChange_();
        } else if (parameter_->notContinuous()) {
            parameter_->setUndoableValue(f);
        } else {
            parameter_->setValue(f);
        }
    }
    // A press marks the parameter even before the value moves, so a click without a drag is also a
    // modification, ended by the release.
    if (state == QVSliderState::Pressed && !parameter_->modifying()) parameter_->setModifying(true);
    if (state == QVSliderState::Released) parameter_->setModifying(false);
    if (changed_) changed_();
}

void QVParameterSliderBinding::parameterDidChange(std::string_view key) {
    if (!slider_) return;
    if (key == kQVParameterKeyValueValue) {
        // The slider's own writes come back here unchanged; only a real outside change moves it.
        if (std::fabs(slider_->value() - static_cast<double>(parameter_->value())) > 0.01) {
            // A write from sliderDidAct normally differs here by float rounding at most, so the
            // change handler runs once, at the end of that action.
            slider_->setValue(parameter_->value());
            if (changed_) changed_();
        }
    } else if (key == kQVParameterKeyValueDefaultValue) {
        slider_->setDefaultValue(parameter_->defaultValue());
    } else if (key == kQVParameterKeyValueMinValue || key == kQVParameterKeyValueMaxValue) {
        // A change of either end sends both, so the slider gets the parameter's current pair.
        slider_->setMinValue(parameter_->minValue());
        slider_->setMaxValue(parameter_->maxValue());
    } else if (key == kQVParameterKeyValueGradientColors) {
        slider_->setGradientColors(trackColors(*parameter_));
    } else if (key == kQVParameterKeyValueEnabled) {
        if (followsEnabled_) slider_->setEnabled(parameter_->enabled());
    }
}
