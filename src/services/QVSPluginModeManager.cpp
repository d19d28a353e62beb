#include "services/QVSPluginModeManager.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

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
}  // namespace

QVSPluginModeManager::QVSPluginModeManager(const std::vector<std::string>& arguments) : arguments_(arguments) {
    auto valueAfter = [&](std::size_t& i) -> std::optional<std::string> {
        if (i + 1 >= arguments.size()) return std::nullopt;
        return arguments[++i];
    };
    std::vector<std::string> images;
    bool lightroom = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-QVPluginMode") pluginMode_ = true;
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
        else if (a == "-QVExportPresets") exportPresetsPath_ = valueAfter(i);
        else if (!a.empty() && a[0] == '-') {}
        else images.push_back(a);
    }
    pluginOwner_ = photoshopOwner_ ? 1 : 0;
    if (!images.empty()) imagePath_ = images.front();
    if (images.size() > 1) hdrPaths_ = images;
    if (!savePath_ && imagePath_) savePath_ = imagePath_;
    if (lightroom && imagePath_) lightroomExtrasResPath_ = std::filesystem::path(*imagePath_).parent_path().string();
}

QVSPluginModeManager& QVSPluginModeManager::sharedManager() { return sharedStorage(); }

void QVSPluginModeManager::configure(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    sharedStorage() = QVSPluginModeManager(arguments);
}

std::optional<std::vector<std::uint8_t>> QVSPluginModeManager::smartPressetData() const {
    if (pluginOwner_ != 1 || !presetPath_) return std::nullopt;
    std::ifstream in(*presetPath_, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) return std::nullopt;
    return data;
}

bool QVSPluginModeManager::storeSmartPressetData(const std::vector<std::uint8_t>& data, std::string* error) {
    if (pluginOwner_ != 1 || !presetPath_) return true;
    return QVAtomicFile::write(*presetPath_, std::span(data), error);
}
