#pragma once
// A slider gesture on a parameter, as the engine hears it. The window's sliders post
// "QVSliderDidChangeStateNotification" on the default centre (object: the slider) after each change
// of their interaction state; the layer controller listens to it to show the black- and white-point
// views and the alternate view of the parameter being dragged. The window posts it through
// QVPostSliderGesture and reads it through QVSliderGestureOf, so the names of the notification and
// of its user-info keys ("value": the state as std::int8_t, "parameter": the QVParameter::Ref the
// slider edits, when it edits one) are written here only. Main thread only.

#include <cstdint>
#include <optional>

#include "effects/QVParameter.h"
#include "foundation/NotificationCenter.h"

inline constexpr const char* QVSliderDidChangeStateNotification = "QVSliderDidChangeStateNotification";

// The phases of one gesture, in the order they come: a press, the first change of the value, the
// later ones, the release, and idle again (a typed value posts FirstChange then Idle).
enum class QVSliderState : std::int8_t { Idle = 0, Pressed = 1, FirstChange = 2, LaterChange = 3, Released = 4 };

// Whether the user holds the slider: pressed or changing it.
constexpr bool QVSliderIsHeld(QVSliderState state) {
    return state == QVSliderState::Pressed || state == QVSliderState::FirstChange ||
           state == QVSliderState::LaterChange;
}

struct QVSliderGesture {
    std::optional<QVSliderState> state;  // none when the notification carries none
    QVParameter::Ref parameter;          // null when the slider edits no parameter
};

void QVPostSliderGesture(const void* slider, QVSliderState state, const QVParameter::Ref& parameter);
// The gesture a slider notification carries.
QVSliderGesture QVSliderGestureOf(const qv::Notification& notification);
