/*
 * Builds colour sliders and guards their two colours. The factory fills a new parameter from its
 * options, while the getters, setters and copyInto reach the colours under colorMutex_. A setter
 * notifies observers once the colour is stored.
 */
#include "effects/QVColorParameter.h"

std::shared_ptr<QVColorParameter> QVColorParameter::parameterWithName(std::string name, float minValue, float maxValue,
                                                                      float defaultValue, std::string identifier,
                                                                      const QVParameterOptions& options) {
    auto p = std::make_shared<QVColorParameter>();
    p->initWithName(std::move(name), minValue, maxValue, defaultValue, std::move(identifier),
                    options.onGroupBackground);
    p->setHidden(options.hidden);
    p->setOnlyForExport(options.onlyForExport);
    // An empty table or gradient is skipped, so whatever initWithName set up stays in place.
    if (!options.valuesForLayerIndex.empty()) p->setValuesForLayerIndex(options.valuesForLayerIndex);
    if (!options.gradientColors.empty()) p->setGradientColors(options.gradientColors);
    return p;
}

QVColor QVColorParameter::representedColor() const {
    std::lock_guard lock(colorMutex_);
    return representedColor_;
}

void QVColorParameter::setRepresentedColor(QVColor c) {
    {
        std::lock_guard lock(colorMutex_);
        representedColor_ = c;
    }
    // Sent after the inner block has released the lock: an observer that reads representedColor()
    // from its callback would otherwise block on the same mutex.
    notifyObservers(kQVParameterKeyValueRepresentedColor);
}

QVColor QVColorParameter::colorPickerColor() const {
    std::lock_guard lock(colorMutex_);
    return colorPickerColor_;
}

void QVColorParameter::setColorPickerColor(QVColor c) {
    {
        std::lock_guard lock(colorMutex_);
        colorPickerColor_ = c;
    }
    notifyObservers(kQVParameterKeyValueColorPickerColor);
}

void QVColorParameter::copyInto(QVParameter& to) const {
    QVParameter::copyInto(to);
    auto& t = static_cast<QVColorParameter&>(to);
    // Takes both mutexes together, so two parameters copied into each other at once cannot
    // deadlock.
    std::scoped_lock lock(colorMutex_, t.colorMutex_);
    t.representedColor_ = representedColor_;
    t.colorPickerColor_ = colorPickerColor_;
}
