#include "services/QVSLocalization.h"

#include <mutex>

namespace {
std::mutex& lookupMutex() {
    static std::mutex m;
    return m;
}
QVSLocalization::Lookup& installedLookup() {
    static QVSLocalization::Lookup lookup;
    return lookup;
}
}  // namespace

std::string QVSLocalization::localizedStringForKey(std::string_view key, std::string_view) {
    Lookup lookup;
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

void QVSLocalization::setLookup(Lookup lookup) {
    std::lock_guard lock(lookupMutex());
    installedLookup() = std::move(lookup);
}
