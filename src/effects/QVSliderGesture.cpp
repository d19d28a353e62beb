/*
 * Packs a slider's state and parameter into a notification and unpacks them again. Both directions
 * share the two keys and must use the same value types, std::int8_t and QVParameter::Ref.
 */
#include "effects/QVSliderGesture.h"

namespace {
constexpr const char* kStateKey = "value";
constexpr const char* kParameterKey = "parameter";
}  // namespace

void QVPostSliderGesture(const void* slider, QVSliderState state, const QVParameter::Ref& parameter) {
    qv::UserInfo info{{kStateKey, static_cast<std::int8_t>(state)}};
    // Without a parameter the key is left out, and the reader's gesture keeps its null reference.
    if (parameter) info[kParameterKey] = parameter;
    qv::NotificationCenter::defaultCenter().post(QVSliderDidChangeStateNotification, slider, std::move(info));
}

QVSliderGesture QVSliderGestureOf(const qv::Notification& notification) {
    QVSliderGesture gesture;
    if (const auto* state = notification.value<std::int8_t>(kStateKey)) gesture.state = static_cast<QVSliderState>(*state);
    if (const auto* parameter = notification.value<QVParameter::Ref>(kParameterKey)) gesture.parameter = *parameter;
    return gesture;
}
