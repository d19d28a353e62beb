/*
 * Parses a host's command line into switches, image paths and exchange files, and reads or writes
 * the preset data kept for owner 1. The constructor does all the parsing in one pass and derives
 * the defaults afterwards, when every path is known. configure puts such a parsed object into the
 * shared manager. The static missingValue applies a similar value check to a bare list, for
 * callers with switches of their own.
 */
#include "services/QVSPluginModeManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "foundation/RegularFile.h"
#include "services/QVApplicationMark.h"
#include "services/QVAtomicFile.h"

// Kept in every program that links this parser, whether or not it reads the mark itself.
[[gnu::used]] extern const char QVApplicationMark::kCarried[] =
    "OrvaneHDRPro/plug-in-mode/8E41C0D2-5B7A-4F39-A6E3-91D07C2F5B84";

namespace {
QVSPluginModeManager& sharedStorage() {
    static QVSPluginModeManager manager;
    return manager;
}

// The value of a switch: the next argument, unless there is none or it is another of the hosts'
// switches (a missing value moves the next switch into its place).
bool isValueAt(const std::vector<std::string>& arguments, std::size_t i) {
    // Only the "-QV" prefix disqualifies a value, so one such as "-5" is accepted.
    return i < arguments.size() && arguments[i].rfind("-QV", 0) != 0;
}

std::string missingValueOf(const std::vector<std::string>& arguments, std::size_t i) {
    const std::string& name = arguments[i];
    if (i + 1 >= arguments.size()) return "the switch " + name + " needs a value after it";
    return "the switch " + name + " needs a value after it, not the switch " + arguments[i + 1];
}

// The value-taking switches of the hosts' command lines; a bridge may add its own.
bool takesValueIn(const std::string& a, const std::vector<std::string>& more) {
    return QVSPluginModeManager::takesValue(a) || std::find(more.begin(), more.end(), a) != more.end();
}
}  // namespace

bool QVSPluginModeManager::takesValue(const std::string& a) {
    return a == "-QVPresetPath" || a == "-QVPresetName" || a == "-QVPresetID" || a == "-QVSavePath" ||
           a == "-QVPluginOriginalImageName" || a == "-QVExportPresets";
}

std::optional<std::string> QVSPluginModeManager::missingValue(const std::vector<std::string>& arguments,
                                                              const std::vector<std::string>& more,
                                                              const std::vector<std::string>& switches) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!takesValueIn(arguments[i], more)) continue;
        if (!isValueAt(arguments, i + 1) ||
            std::find(switches.begin(), switches.end(), arguments[i + 1]) != switches.end())
            return missingValueOf(arguments, i);
        // Steps over the value, so that it is not examined as a switch itself.
        ++i;
    }
    return std::nullopt;
}

QVSPluginModeManager::QVSPluginModeManager(const std::vector<std::string>& arguments) : arguments_(arguments) {
    // Advances `i` only when a value is taken. For "-QVSavePath -QVAlign" the usage error is set,
    // no path is taken, and the loop still reads -QVAlign as a switch. Only the first error is
    // kept.
    auto valueAfter = [&](std::size_t& i) -> std::optional<std::string> {
        if (!isValueAt(arguments, i + 1)) {
            if (!usageError_) usageError_ = missingValueOf(arguments, i);
            return std::nullopt;
        }
        return arguments[++i];
    };
    std::vector<std::string> images;
    // Remembered until after the loop, because the image path it is combined with may come later
    // in the list.
    bool lightroom = false;
    bool switchesEnded = false;  // by "--": a file's name may then begin with "-"
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (switchesEnded) images.push_back(a);
        else if (a == "--") switchesEnded = true;
        else if (a == "-QVPluginMode") pluginMode_ = true;
        else if (a == "-QVPhotoshopPluginOwner") photoshopOwner_ = true;
        else if (a == "-QVLightroomPluginOwner") lightroom = true;
        else if (a == "-QVAperturePluginOwner") {}
        else if (a == "-QVShouldProcessAutomatically") processAutomatically_ = true;
        else if (a == "-QVHideWindow") hideWindow_ = true;
        else if (a == "-QVAlign") alignment_ = true;
        else if (a == "-QVGhostsReduction") ghostsReduction_ = true;
        else if (a == "-QVChromaticAberrationReduction") chromaticAberrationReduction_ = true;
        else if (a == "-QVPresetPath") presetPath_ = valueAfter(i);
        else if (a == "-QVPresetName") presetName_ = valueAfter(i);
        else if (a == "-QVPresetID") presetID_ = valueAfter(i);
        else if (a == "-QVSavePath") savePath_ = valueAfter(i);
        else if (a == "-QVPluginOriginalImageName") originalImageName_ = valueAfter(i);
        else if (a == "-QVExportPresets") {
            // Set before the value is read, so a request with a missing path still counts as one.
            asksForPresetsExport_ = true;
            exportPresetsPath_ = valueAfter(i);
        }
        else if (!a.empty() && a[0] == '-') {}
        else images.push_back(a);
    }
    pluginOwner_ = photoshopOwner_ ? 1 : 0;
    if (!images.empty()) imagePath_ = images.front();
    // The list includes the first image, which is also imagePath_.
    if (images.size() > 1) hdrPaths_ = images;
    // Must follow the choice of imagePath_: without a save path the result goes to the first
    // image.
    if (!savePath_ && imagePath_) savePath_ = imagePath_;
    // "/a/b.tif" gives "/a"; a bare file name gives an empty string.
    if (lightroom && imagePath_) lightroomExtrasResPath_ = std::filesystem::path(*imagePath_).parent_path().string();
}

QVSPluginModeManager& QVSPluginModeManager::sharedManager() { return sharedStorage(); }

void QVSPluginModeManager::configure(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program path.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    // Assigns into the existing object: references to the manager stay valid, but every field is
    // replaced and the state is Running again.
    sharedStorage() = QVSPluginModeManager(arguments);
}

std::optional<std::vector<std::uint8_t>> QVSPluginModeManager::smartPressetData(std::string* error) const {
    if (pluginOwner_ != 1 || !presetPath_) return std::nullopt;
    // The first edit of a picture: the host names the file Apply will write.
    struct stat st {};
    // Only a missing entry counts as a first edit; other failures go on to the read, which
    // supplies the reason. lstat does not follow links, so a link to a missing target also goes on
    // instead of passing for a first edit.
    if (::lstat(presetPath_->c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    std::string why;
    auto data = qv::readRegularFile(*presetPath_, kMaxPresetDataBytes, &why);
    if (!data) {
        if (error) *error = "The host's preset file \"" + *presetPath_ + "\" cannot be read: " + why;
        return std::nullopt;
    }
    // An empty file means no data yet, so `error` is left alone.
    if (data->empty()) return std::nullopt;
    return data;
}

bool QVSPluginModeManager::storeSmartPressetData(const std::vector<std::uint8_t>& data, std::string* error) {
    // Having nowhere to store the data counts as success, so callers need not check the owner
    // first.
    if (pluginOwner_ != 1 || !presetPath_) return true;
    return QVAtomicFile::write(*presetPath_, std::span(data), error);
}
