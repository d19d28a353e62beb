/*
 * Expands the two compile-time class lists into registry calls, made once per process, and into
 * vectors of names that follow the list order.
 */
#include "layergroups/QVLegacyGroups.h"

#include <mutex>

#include "effects/QVClassRegistry.h"

namespace {
template <class... Groups>
void registerGroups(QVClassList<Groups...>) {
    (QVRegisterGroupClass<Groups>(), ...);
}
template <class... Effects>
void registerEffects(QVClassList<Effects...>) {
    (QVRegisterEffectClass<Effects>(), ...);
}
template <class... Classes>
std::vector<std::string> namesOf(QVClassList<Classes...>) {
    return {Classes::ClassName...};
}
}  // namespace

void QVRegisterLegacyGroupClasses() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has registered both lists; should it throw, the
    // next call tries again.
    std::call_once(once, [] {
        registerGroups(QVLegacyGroupClasses{});
        registerEffects(QVLegacyEffectClasses{});
    });
}

std::vector<std::string> QVLegacyGroupClassNames() { return namesOf(QVLegacyGroupClasses{}); }
std::vector<std::string> QVLegacyEffectClassNames() { return namesOf(QVLegacyEffectClasses{}); }
