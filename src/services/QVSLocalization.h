#pragma once
// The services' face of the one localisation lookup (foundation/Localization.h), which the effect
// model's names use too: a lookup installed here translates them as well. The system's texts are
// English and are their own keys. Safe from any thread.

#include <functional>
#include <string>
#include <string_view>

class QVSLocalization {
public:
    using Lookup = std::function<std::string(std::string_view key)>;

    static std::string localizedStringForKey(std::string_view key, std::string_view comment = {});
    // An empty answer of the lookup means "not known here". Passing an empty function removes it.
    static void setLookup(Lookup lookup);
};
