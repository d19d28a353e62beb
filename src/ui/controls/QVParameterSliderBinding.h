#pragma once
// Ties a QVSlider to one QVParameter the way an adjustment-panel cell does: the slider shows the
// parameter's range, default, value, track colours and enabled flag and follows their changes;
// the binding is the slider's target and writes what the user does back into the parameter:
//   state 1  the parameter is being modified
//   state 2  value written with undo (the inverse registered once per gesture), modifying
//   state 3  value written without undo
//   state 4  modification ends
// A parameter applied only on release (notContinuous) is written once, with undo, at state 4.
// So one drag is one undo step. Main thread only; the binding must not outlive the slider's
// parent widget tree it was created in (it is parented to the slider).

#include <QObject>
#include <QPointer>

#include "effects/QVParameter.h"
#include "foundation/NotificationCenter.h"

class QVSlider;

class QVParameterSliderBinding : public QObject {
public:
    QVParameterSliderBinding(QVSlider* slider, QVParameter::Ref parameter);
    ~QVParameterSliderBinding() override;

    const QVParameter::Ref& parameter() const { return parameter_; }

private:
    void sliderDidAct(QVSlider* slider);
    void parameterDidChange(std::string_view key);

    QPointer<QVSlider> slider_;
    QVParameter::Ref parameter_;
    QVObserverToken token_ = 0;
    qv::ScopedObserver idleObserver_;
};
