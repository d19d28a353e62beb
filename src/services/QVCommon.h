#pragma once
// Small shared utilities: the application's name, and texts that may carry a sibling product's
// name.

#include <string>
#include <string_view>

class QVCommon {
public:
    QVCommon() = delete;
    static constexpr const char* kApplicationName = "Orvane HDR Pro";
    static std::string applicationName() { return kApplicationName; }
    // Every occurrence of the sibling product's name "Quandrel", in any case, becomes the
    // application's name.
    static std::string stringWithCorrectAppNameFromString(std::string_view text);
};

// Sends an action to a target: nothing for a missing target or action; the object is passed
// when there is one, else the action is called without it.
template <typename Target, typename Object>
void QVPerformSelector(Target* target, void (Target::*withObject)(Object*), void (Target::*withoutObject)(),
                       Object* object) {
    if (!target) return;
    if (object) {
        if (withObject) (target->*withObject)(object);
    } else if (withoutObject) {
        (target->*withoutObject)();
    }
}
