#pragma once
// What a host handed over when it started the application: the switches of the command line and
// the exchange files they name. Parsed once from the process arguments (`sharedManager`), or from
// any argument list (tests, the hidden processing).
//
// Command line: the image path(s) first, then switches in any order:
//   -QVPluginMode                       started by a host as its external editor
//   -QVPhotoshopPluginOwner             owner 1: the host keeps the layer stack as its preset data
//   -QVLightroomPluginOwner             owner 0; the result goes back as TIFF
//   -QVAperturePluginOwner              owner 0
//   -QVPresetPath PATH                  the owner's preset data: read when present, written on Apply
//   -QVShouldProcessAutomatically       apply right after loading, without the user
//   -QVHideWindow                       owner 0: process without a window (needs the preset below)
//   -QVPresetName NAME, -QVPresetID ID  the host's chosen preset
//   -QVSavePath PATH                    where the result goes (default: the image path)
//   -QVPluginOriginalImageName NAME     the title the host gave the image
//   -QVAlign, -QVGhostsReduction, -QVChromaticAberrationReduction   merge options of a bracket
//   -QVExportPresets PATH               presets-export mode: write the presets list and exit
// A switch that takes a value consumes the next argument; a switch without one (the last
// argument, or another "-QV" switch in its place) makes the whole command line unusable
// (`usageError`), so nothing is written to a file named after a switch. Unknown switches are
// ignored (hosts may add their own).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QVSPluginModeManager {
public:
    QVSPluginModeManager() = default;
    // The arguments without the program path; after "--" each one is a file, whatever its name.
    explicit QVSPluginModeManager(const std::vector<std::string>& arguments);

    // The process-wide manager; `configure` gives it the process arguments (once, in main).
    static QVSPluginModeManager& sharedManager();
    static void configure(int argc, const char* const* argv);

    // The switches whose value is the next argument.
    static bool takesValue(const std::string& argument);
    // Why an argument list cannot be used: a switch that takes a value (ours, or one of `more`
    // that the caller reads itself) is the last argument or is followed by another "-QV" switch
    // or by one of `switches` (the caller's own, which are never a value).
    static std::optional<std::string> missingValue(const std::vector<std::string>& arguments,
                                                   const std::vector<std::string>& more = {},
                                                   const std::vector<std::string>& switches = {});

    // Set when the command line cannot be used (see `missingValue`): nothing it asks for is done.
    const std::optional<std::string>& usageError() const { return usageError_; }
    // Whether the presets export was asked for, with or without a usable path.
    bool asksForPresetsExport() const { return asksForPresetsExport_; }
    const std::optional<std::string>& exportPresetsPath() const { return exportPresetsPath_; }
    bool isPluginMode() const { return pluginMode_; }
    bool isHideWindow() const { return hideWindow_; }
    bool isProcessAutomatically() const { return processAutomatically_; }
    int pluginOwner() const { return pluginOwner_; }
    bool isPhotoshopOwner() const { return photoshopOwner_; }

    // Set only when more than one image was handed over.
    const std::vector<std::string>& HDRPaths() const { return hdrPaths_; }
    const std::optional<std::string>& imagePath() const { return imagePath_; }
    const std::optional<std::string>& savePath() const { return savePath_; }
    const std::optional<std::string>& presetPath() const { return presetPath_; }
    const std::optional<std::string>& originalImageName() const { return originalImageName_; }
    const std::optional<std::string>& presetName() const { return presetName_; }
    const std::optional<std::string>& presetID() const { return presetID_; }
    const std::optional<std::string>& lightroomExtrasResPath() const { return lightroomExtrasResPath_; }
    bool alignment() const { return alignment_; }
    bool ghostsReduction() const { return ghostsReduction_; }
    bool chromaticAberrationReduction() const { return chromaticAberrationReduction_; }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // A layer stack with its masks may be as large as a document.
    static constexpr std::size_t kMaxPresetDataBytes = std::size_t{4} << 30;
    // The owner's stored preset data (a layer-controller archive) from the preset path, for owner
    // 1 only; none when there is no such file yet or it is empty. None with a reason in `error`
    // when something is there that cannot be read: a folder, a named pipe, a device.
    std::optional<std::vector<std::uint8_t>> smartPressetData(std::string* error = nullptr) const;
    // Writes the data to the preset path atomically (owner 1 with a preset path); false with an
    // error when the write failed. Other owners keep nothing and succeed.
    bool storeSmartPressetData(const std::vector<std::uint8_t>& data, std::string* error = nullptr);

    enum class State { Running, Applied, Cancelled };
    void applyPluginMode() { state_ = State::Applied; }
    void cancelPluginMode() { state_ = State::Cancelled; }
    State state() const { return state_; }

private:
    std::vector<std::string> arguments_;
    std::optional<std::string> usageError_, exportPresetsPath_, imagePath_, savePath_, presetPath_,
        originalImageName_, presetName_, presetID_, lightroomExtrasResPath_;
    std::vector<std::string> hdrPaths_;
    bool pluginMode_ = false, hideWindow_ = false, processAutomatically_ = false, photoshopOwner_ = false;
    bool asksForPresetsExport_ = false;
    bool alignment_ = false, ghostsReduction_ = false, chromaticAberrationReduction_ = false;
    int pluginOwner_ = 0;
    State state_ = State::Running;
};
