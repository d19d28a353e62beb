#include "QVBridge.h"

#include <unistd.h>

#include <filesystem>

#include "../common/QVApplicationLocator.h"
#include "../common/QVChildProcess.h"
#include "foundation/Log.h"
#include "services/QVSPluginModeManager.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBundlePathSwitch = "-QVAppBundlePath";
constexpr const char* kOwnerSwitch = "-QVLightroomPluginOwner";
constexpr const char* kPluginModeSwitch = "-QVPluginMode";

// Starts the program with the arguments, and waits for its end when asked. True when it was
// started and, when waited for, ended well.
bool launch(const fs::path& program, const std::vector<std::string>& args, bool wait) {
    std::string why;
    QVChildProcess::Options options;
    options.detached = !wait;
    auto child = QVChildProcess::spawn(program.string(), args, options, &why);
    if (!child) {
        QV_LOG_ERROR("Error: Could not launch application: %s", why.c_str());
        return false;
    }
    if (!wait) return true;
    const auto exit = child->wait();
    if (exit.kind != QVChildProcess::Exit::Kind::Unknown && !exit.succeeded()) {
        QV_LOG_ERROR("%s %s", QVApplicationLocator::kApplicationName, exit.description().c_str());
        return false;
    }
    return true;
}

}  // namespace

QVBridge::Scan QVBridge::scan(const std::vector<std::string>& arguments) {
    Scan s;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-QVWait") s.wait = true;
        else if (a == "-QVExportPresets") s.silent = true;
        else if (a == "-QVVersion") s.version = true;
        else if (a == "-QVAppBundlePath") {
            if (i + 1 >= arguments.size()) break;
            s.bundlePath = arguments[++i];
        }
    }
    return s;
}

std::optional<std::string> QVBridge::usageError(const std::vector<std::string>& arguments) {
    if (auto missing = QVSPluginModeManager::missingValue(arguments, {kBundlePathSwitch})) return missing;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == kBundlePathSwitch || QVSPluginModeManager::takesValue(a)) {
            ++i;  // a value, not a file: the presets list is still to be written
            continue;
        }
        if (!a.empty() && a[0] == '-') continue;
        // Otherwise the application would be started for a file it then fails to open where
        // nobody sees it.
        std::error_code ec;
        if (!fs::exists(a, ec)) return "the file " + a + " does not exist";
        if (fs::is_directory(a, ec)) return a + " is a folder, not a file";
    }
    return std::nullopt;
}

bool QVBridge::isFilesMode(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    for (const auto& a : arguments) {
        std::error_code ec;
        if (!fs::exists(a, ec) || fs::is_directory(a, ec)) return false;
    }
    return true;
}

std::vector<std::string> QVBridge::forwardedArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-QVWait") continue;
        if (arguments[i] == "-QVAppBundlePath") {
            ++i;
            continue;
        }
        out.push_back(arguments[i]);
    }
    out.push_back(kOwnerSwitch);
    out.push_back(kPluginModeSwitch);
    return out;
}

int QVBridge::run(const std::vector<std::string>& arguments, const IO& io) {
    const Scan s = scan(arguments);
    if (s.version) {
        io.writeOut(kVersion);
        return 0;
    }
    if (const auto why = usageError(arguments)) {
        if (!s.silent) io.alert("Error", *why);
        else QV_LOG_ERROR("%s", why->c_str());
        return 2;
    }
    const std::string notFound = std::string("Could not find ") + QVApplicationLocator::kApplicationName + " on your computer.";
    std::string why;
    if (isFilesMode(arguments)) {
        // One instance at a time: each file is handed over once the previous edit has ended.
        bool allDone = true;
        for (const auto& file : arguments) {
            const auto program = QVApplicationLocator::findApplication(&why);
            if (!program) {
                QV_LOG_ERROR("Error: Could not launch application: %s (%s)", notFound.c_str(), why.c_str());
                allDone = false;
                continue;
            }
            allDone = launch(*program, {file, kOwnerSwitch, kPluginModeSwitch}, true) && allDone;
        }
        return allDone ? 0 : 1;
    }
    // A path from outside names the application only when it passes the same checks as one
    // found by the bridge; it is never run blind, not even for the presets export.
    const auto program = s.bundlePath ? QVApplicationLocator::checkedApplication(*s.bundlePath, &why)
                                      : QVApplicationLocator::findApplication(&why);
    if (!program) {
        QV_LOG_ERROR("%s", why.c_str());
        if (!s.silent) io.alert("Error", notFound);
        else QV_LOG_ERROR("%s", notFound.c_str());
        return 1;
    }
    const auto forwarded = forwardedArguments(arguments);
    QV_LOG_INFO("Lightroom launch %s as plugin, %ld arguments", program->c_str(), long(forwarded.size()));
    if (!launch(*program, forwarded, s.wait)) {
        QV_LOG_ERROR("Wasn't able to run app");
        return 1;
    }
    return 0;
}

std::string QVBridge::parentProgramPath() {
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(::getppid()) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, std::size_t(n));
}
