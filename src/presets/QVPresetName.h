#pragma once
// Preset names as the user types them: trimming, the rules a name must meet to become a file
// name inside its group folder, and the free variant "N", "N 2", "N 3"... of a name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class QVPresetName {
public:
    // Spaces (only the space character) removed from both ends; tabs and line breaks stay.
    static std::string trimmed(std::string_view name);

    // A name becomes "<name>.<extension>" inside the group folder, so it must not name another
    // folder or a hidden file: empty or blank names, names holding "/" or a NUL, names starting
    // with "." and names too long for a file name are refused. nullopt when acceptable,
    // otherwise the reason to show.
    static std::optional<std::string> validationError(std::string_view name);

    // The first of "N", "N 2", "N 3"... whose file "<candidate>.<extension>" in `folder` is not
    // an existing regular file. A folder of the candidate's name ends the search.
    // The form under which two names count as the same name, whatever their case: the text in
    // canonical decomposition with Unicode full case folding, so "Été", "été" and "e\u0301te\u0301"
    // all give one key. Bytes that are not UTF-8 are kept as they are (such names then compare
    // only with themselves).
    static std::string caselessKey(std::string_view name);

    static std::string uniqueName(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& extension);
};
