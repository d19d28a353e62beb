/*
 * Rewrites a text in one pass from left to right, so an inserted name is never scanned again.
 */
#include "services/QVCommon.h"

#include <cctype>

std::string QVCommon::stringWithCorrectAppNameFromString(std::string_view text) {
    static constexpr std::string_view sibling = "Quandrel";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Fewer than eight characters left cannot match, and the test keeps text[i + k] in range.
        bool match = i + sibling.size() <= text.size();
        for (std::size_t k = 0; match && k < sibling.size(); ++k)
            match = std::tolower(static_cast<unsigned char>(text[i + k])) ==
                    std::tolower(static_cast<unsigned char>(sibling[k]));
        if (match) {
            out += kApplicationName;
            i += sibling.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}
