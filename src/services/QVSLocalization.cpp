/*
 * Forwards to the foundation's localisation; the comment argument is accepted but does not affect
 * the result.
 */
#include "services/QVSLocalization.h"

#include "foundation/Localization.h"

std::string QVSLocalization::localizedStringForKey(std::string_view key, std::string_view) {
    return qv::localizedString(key);
}

void QVSLocalization::setLookup(Lookup lookup) { qv::setLocalizationLookup(std::move(lookup)); }
