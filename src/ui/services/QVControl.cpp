#include "ui/services/QVControl.h"

QVControl::QVControl(QWidget* parent) : QWidget(parent) {}

void QVControl::setTarget(QObject* target, Action action) {
    target_ = target;
    hasTarget_ = target != nullptr;
    action_ = std::move(action);
}

bool QVControl::sendAction() {
    if (!action_ || !isEnabled()) return false;
    // A target that was given and has gone away ends the action; a control without a target sends
    // to its owner's closure alone.
    if (hasTarget_ && !target_) return false;
    action_(this);
    return true;
}
