#pragma once
// Where the host plug-ins and the bridge find the application, and the checks a program passes
// before they start it.
//
// In order: the environment variable ORVANE_HDR_PRO_APP, the setting "QVApplicationPath" in the
// application's settings ($XDG_CONFIG_HOME/orvane-hdr-pro/defaults.plist, written when the
// application installs the plug-ins), then "orvane-hdr-pro" on PATH. A value may name the
// program or a folder that holds it (an install prefix with bin/orvane-hdr-pro, or the folder of
// the program). A candidate is taken only when it is an absolute path to a regular file that we
// may run, owned by us or by root, writable by nobody else, and carrying the application's mark
// (services/QVApplicationMark.h); a candidate that fails is logged and the next one is tried.

#include <filesystem>
#include <optional>
#include <string>

namespace QVApplicationLocator {

inline constexpr const char* kEnvironmentVariable = "ORVANE_HDR_PRO_APP";
inline constexpr const char* kSettingKey = "QVApplicationPath";
inline constexpr const char* kProgramName = "orvane-hdr-pro";
// The name hosts show for the application.
inline constexpr const char* kApplicationName = "Orvane HDR Pro";

// The program that `path` names (a program file or a folder holding it) when it passes the
// checks; none, with the reason, otherwise.
std::optional<std::filesystem::path> checkedApplication(const std::filesystem::path& path, std::string* why = nullptr);

// The first candidate that passes; none, with the reasons, when there is none.
std::optional<std::filesystem::path> findApplication(std::string* why = nullptr);

// Whether the file holds the application's mark.
bool carriesMark(const std::filesystem::path& file);

}  // namespace QVApplicationLocator
