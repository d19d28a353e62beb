/*
 * Keeps one process-wide factory in a function-local static, and building a control without one
 * yields a null pointer.
 */
#include "ui/canvas/QVGradientControl.h"

namespace {
QVGradientControl::Factory& factory() {
    static QVGradientControl::Factory f;
    return f;
}
}  // namespace

void QVGradientControl::setFactory(Factory f) { factory() = std::move(f); }

std::unique_ptr<QVGradientControl> QVGradientControl::make(QWidget* parent) {
    return factory() ? factory()(parent) : nullptr;
}
