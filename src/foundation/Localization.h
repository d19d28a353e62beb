#pragma once
// The one lookup that stands in for localisation, shared by the effect model and the services.
// The system's texts are English and are their own keys: without an installed lookup, and for a
// key the lookup does not know (an empty answer), the key is the text. Safe from any thread.

#include <functional>
#include <string>
#include <string_view>

namespace qv {

using LocalizationLookup = std::function<std::string(std::string_view key)>;

std::string localizedString(std::string_view key);
// An empty function removes the installed lookup.
void setLocalizationLookup(LocalizationLookup lookup);

}  // namespace qv
