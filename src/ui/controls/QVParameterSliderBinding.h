#pragma once
// Ties a QVSlider to one QVParameter the way an adjustment-panel cell does: the slider shows the
// parameter's range, default, value, track colours and enabled flag and follows their changes;
// the binding is the slider's target and writes what the user does back into the parameter:
//   state 1  the parameter is being modified
//   state 2  value written with undo (the inverse registered once per gesture), modifying, and
//            the first-change handler runs (the panel drops the layer's preset there)
//   state 3  value written without undo
//   state 4  a last differing value written without undo; modification ends
// A parameter applied only on release (notContinuous) takes nothing and is never marked as
// being modified before the release, which writes it once, with undo. So one drag is one undo
// step. A typed value (states 2 then 0, no 4) also ends the modification.
//
// The slider follows the parameter's value only when they differ by more than 0.01, so the
// slider's own changes coming back do not move its thumb.
//
// Main thread only; the binding must not outlive the slider's parent widget tree it was created
// in (it is parented to the slider).

#include <QObject>
#include <QPointer>
#include <functional>

#include "effects/QVParameter.h"
#include "foundation/NotificationCenter.h"

class QVSlider;

class QVParameterSliderBinding : public QObject {
public:
    QVParameterSliderBinding(QVSlider* slider, QVParameter::Ref parameter);
    ~QVParameterSliderBinding() override;

    const QVParameter::Ref& parameter() const { return parameter_; }

    // Run at the first change of every gesture, after the undoable write.
    void setFirstChangeHandler(std::function<void()> handler) { firstChange_ = std::move(handler); }
    // Run after every action of the slider and every outside change of the value.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }
    // NO: the owner sets the slider's enabled state itself (a cell that also has a panel switch).
    void setFollowsEnabled(bool follows);

private:
    void sliderDidAct(QVSlider* slider);
    void parameterDidChange(std::string_view key);

    QPointer<QVSlider> slider_;
    QVParameter::Ref parameter_;
    QVObserverToken token_ = 0;
    std::function<void()> firstChange_, changed_;
    bool followsEnabled_ = true;
    qv::ScopedObserver idleObserver_;
};
