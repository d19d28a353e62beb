#include "presets/QVPresetName.h"

#include "presets/QVFileUtils.h"

std::string QVPresetName::trimmed(std::string_view name) {
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return std::string(name);
}

std::optional<std::string> QVPresetName::validationError(std::string_view name) {
    if (name.find_first_not_of(" \t\r\n") == std::string_view::npos) return "A preset name cannot be empty.";
    if (name.find('/') != std::string_view::npos) return "A preset name cannot contain \"/\".";
    if (name.find('\0') != std::string_view::npos) return "A preset name cannot contain a NUL character.";
    if (name.front() == '.') return "A preset name cannot start with \".\".";
    // Room for " 999" and ".vxk2" within the 255 bytes of a file name.
    if (name.size() > 240) return "A preset name cannot be longer than 240 bytes.";
    return std::nullopt;
}

std::string QVPresetName::uniqueName(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& extension) {
    std::string candidate = name;
    for (int n = 2; n < 1000000; ++n) {
        const std::filesystem::path file = folder / (candidate + "." + extension);
        if (!QVFileUtils::isRegularFile(file)) break;
        candidate = name + " " + std::to_string(n);
    }
    return candidate;
}
