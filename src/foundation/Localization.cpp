/*
 * Keeps one process-wide text lookup behind a mutex that guards the stored function, not the calls
 * to it.
 */
#include "foundation/Localization.h"

#include <mutex>

namespace qv {
namespace {
std::mutex& lookupMutex() {
    static std::mutex m;
    return m;
}
LocalizationLookup& installedLookup() {
    static LocalizationLookup lookup;
    return lookup;
}
}  // namespace

std::string localizedString(std::string_view key) {
    // Copied so that the call runs unlocked: a lookup that itself calls localizedString would
    // otherwise lock the mutex twice.
    LocalizationLookup lookup;
    {
        std::lock_guard lock(lookupMutex());
        lookup = installedLookup();
    }
    if (lookup) {
        std::string text = lookup(key);
        if (!text.empty()) return text;
    }
    return std::string(key);
}

void setLocalizationLookup(LocalizationLookup lookup) {
    std::lock_guard lock(lookupMutex());
    installedLookup() = std::move(lookup);
}

}  // namespace qv
