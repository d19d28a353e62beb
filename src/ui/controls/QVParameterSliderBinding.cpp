#include "ui/controls/QVParameterSliderBinding.h"

#include <QColor>
#include <QVector>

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
    slider->setGradientColors(trackColors(*parameter_));
    slider->setRepresentedObject(parameter_);
    slider->setEnabled(parameter_->enabled());
    token_ = parameter_->addObserver({}, [this](std::string_view key) { parameterDidChange(key); });
    // A typed value posts 2 and 0 without a 4; the idle state ends the modification in every case
    // so the parameter never stays marked as being modified.
    idleObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVSliderDidChangeStateNotification,
                                       static_cast<const void*>(slider), [this](const qv::Notification& n) {
                                           const auto* state = n.value<std::int8_t>("value");
                                           if (state && *state == 0 && parameter_->modifying())
                                               parameter_->setModifying(false);
                                       });
}

QVParameterSliderBinding::~QVParameterSliderBinding() { parameter_->removeObserver(token_); }

void QVParameterSliderBinding::sliderDidAct(QVSlider* slider) {
    const float value = static_cast<float>(slider->value());
    switch (slider->state()) {
    case 1:
        if (!parameter_->modifying()) parameter_->setModifying(true);
        break;
    case 2:
        if (!parameter_->modifying()) parameter_->setModifying(true);
        if (!parameter_->notContinuous()) parameter_->setUndoableValue(value);
        break;
    case 3:
        if (!parameter_->notContinuous()) parameter_->setValue(value);
        break;
    case 4:
        if (parameter_->notContinuous() && value != parameter_->value()) parameter_->setUndoableValue(value);
        parameter_->setModifying(false);
        break;
    default:
        break;
    }
}

void QVParameterSliderBinding::parameterDidChange(std::string_view key) {
    if (!slider_) return;
    if (key == kQVParameterKeyValueValue) {
        slider_->setValue(parameter_->value());
    } else if (key == kQVParameterKeyValueDefaultValue) {
        slider_->setDefaultValue(parameter_->defaultValue());
    } else if (key == kQVParameterKeyValueMinValue || key == kQVParameterKeyValueMaxValue) {
        slider_->setMinValue(parameter_->minValue());
        slider_->setMaxValue(parameter_->maxValue());
    } else if (key == kQVParameterKeyValueGradientColors) {
        slider_->setGradientColors(trackColors(*parameter_));
    } else if (key == kQVParameterKeyValueEnabled) {
        slider_->setEnabled(parameter_->enabled());
    }
}
