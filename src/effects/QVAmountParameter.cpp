/*
 * Stores an amount and announces real changes; copying sets the field directly, so this class
 * sends no notice for it.
 */
#include "effects/QVAmountParameter.h"

void QVAmountParameter::setFinalValue(float v) {
    if (v == finalValue()) return;
    finalValue_ = v;
    notifyValueChanged();
}

void QVAmountParameter::copyInto(QVParameter& to) const {
    QVParameter::copyInto(to);
    static_cast<QVAmountParameter&>(to).finalValue_ = finalValue();
}
