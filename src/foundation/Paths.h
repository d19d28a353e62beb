#pragma once
// Where the application finds its resources and keeps its per-user files.
//
// Resources live in <prefix>/share/orvane-hdr-pro/, the prefix being the folder above the
// executable's bin/. ORVANE_SHARE_DIR overrides that (tests point it at the source tree's
// resources/); a build run from its build tree falls back to the source tree's resources.
//
// Per-user folders follow the XDG base directories, each with an "orvane-hdr-pro" subfolder,
// created (mode 0700) when first asked for.

#include <filesystem>
#include <string_view>

namespace qv {

class Paths {
public:
    static constexpr const char* kAppFolder = "orvane-hdr-pro";

    // The resource folder; empty when none can be found (logged).
    static std::filesystem::path shareDir();
    // shareDir()/relative. Relative paths that climb out of the folder are refused (empty).
    static std::filesystem::path resource(std::string_view relative);

    // $XDG_DATA_HOME (default ~/.local/share), $XDG_CACHE_HOME (~/.cache) and
    // $XDG_CONFIG_HOME (~/.config), each plus "orvane-hdr-pro". Relative values in the variables
    // are ignored, as the XDG rules ask. Empty when the folder cannot be made (logged).
    static std::filesystem::path dataDir();
    static std::filesystem::path cacheDir();
    static std::filesystem::path configDir();

    // The running executable; empty when unknown.
    static std::filesystem::path executablePath();
    // The user's home folder ($HOME, else the password database); empty when unknown.
    static std::filesystem::path homeDir();
    // The home folder the user database records for the running user, whatever $HOME says;
    // empty when unknown.
    static std::filesystem::path userDatabaseHomeDir();

    // Makes the folder and any missing parents with mode 0700; true when it exists as a folder.
    static bool makeDirectories(const std::filesystem::path& dir);
};

}  // namespace qv
