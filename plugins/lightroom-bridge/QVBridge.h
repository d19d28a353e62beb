#pragma once
// The bridge a photo library runs as its external editor: it starts the application in plug-in
// mode with the files it is handed and waits until the application has ended, so the library
// reads the edited files back only then. It also forwards requests (the presets export) to the
// application. The exit status says whether what was asked for happened.

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBridge {
public:
    static constexpr const char* kVersion = "1.0.3";

    struct Scan {
        bool wait = false;     // "-QVWait"
        bool silent = false;   // "-QVExportPresets": run the program directly, no new instance
        bool version = false;  // "-QVVersion"
        std::optional<std::string> bundlePath;  // "-QVAppBundlePath PATH"
    };
    // The switches among the arguments (without the program's own path).
    static Scan scan(const std::vector<std::string>& arguments);
    // Files mode: at least one argument, and every one names an existing file that is no folder.
    static bool isFilesMode(const std::vector<std::string>& arguments);
    // What the application gets in forwarding mode: every argument but "-QVWait" and
    // "-QVAppBundlePath" with its path, then "-QVLightroomPluginOwner", "-QVPluginMode".
    static std::vector<std::string> forwardedArguments(const std::vector<std::string>& arguments);

    // Why the request cannot be carried out as given: a switch that takes a value (the bridge's
    // own "-QVAppBundlePath" or one forwarded to the application) without it, or a file named
    // that does not exist or is a folder; nullopt when it can.
    static std::optional<std::string> usageError(const std::vector<std::string>& arguments);

    // How the bridge reaches its surroundings.
    struct IO {
        std::function<void(const std::string&)> writeOut;  // standard output, as is
        // The error window (title, message); without a display it is said on standard error.
        std::function<void(const std::string& title, const std::string& message)> alert;
    };
    // Runs one request; the exit status: 0 when it was done, 1 when the application was not
    // found, could not be started or ended in failure, 2 when the request cannot be carried out
    // as given (`usageError`); then nothing is started.
    static int run(const std::vector<std::string>& arguments, const IO& io);

    // The program that started the bridge (from /proc), or empty.
    static std::string parentProgramPath();
};
