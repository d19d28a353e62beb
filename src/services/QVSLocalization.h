#pragma once
// The one lookup that stands in for localisation. The system's texts are English and are their
// own keys: without an installed table, and for a key the table does not know, the key is the
// text. Safe from any thread.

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
