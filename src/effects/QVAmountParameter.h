#pragma once
// QVAmountParameter: a parameter with a `finalValue` (initially 100) whose change is announced as a
// "value" notice; not archived.

#include <atomic>

#include "effects/QVParameter.h"

class QVAmountParameter : public QVParameter {
    QV_PARAMETER_CLASS(QVAmountParameter)
    float finalValue() const { return finalValue_.load(std::memory_order_relaxed); }
    // A different number is stored and announced as a "value" notice.
    void setFinalValue(float v);

protected:
    void copyInto(QVParameter& to) const override;

private:
    std::atomic<float> finalValue_{100.0f};
};
