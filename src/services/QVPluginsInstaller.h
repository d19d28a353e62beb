#pragma once
// Installs, updates and removes the host plug-ins. The plug-in bundles travel with the
// application as resources; the installer copies them into one central plug-ins folder and puts
// a symbolic link to the central copy into each host's plug-in folder (for Lightroom, a link to a
// generated external-editor preset file). Updating means refreshing the central copies; a host
// folder holding a real copy where a link belongs is an old-style installation and is replaced.
//
// Every place is under configurable roots, so the logic runs against a scratch tree in tests:
//   applicationFolders   where host applications are looked for (packages up to two levels down)
//   localSupportFolder   the machine's application-support folder (central folder, Aperture)
//   userSupportFolder    the user's application-support folder (Lightroom presets)
//   resourcesFolder      the application's resources (plug-in bundles, bridge, preset template)
// A package is a folder named "*.app" (or a plug-in bundle) with "Contents/Info.plist" carrying
// CFBundleIdentifier, CFBundleVersion and CFBundleShortVersionString.
//
// Host folders only ever receive links made here and removals of our own plug-in names; links are
// made directly (no shell). Failures are logged and leave the host as it was, to be reported by
// the next validation.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QVPluginsInstaller {
public:
    struct Roots {
        std::vector<std::filesystem::path> applicationFolders;
        std::filesystem::path localSupportFolder;
        std::filesystem::path userSupportFolder;
        std::filesystem::path resourcesFolder;
        std::filesystem::path temporaryFolder;
    };
    enum HostType : std::int64_t { Photoshop = 1, Lightroom = 2, Aperture = 4, Elements = 8, AllHosts = 15 };
    enum class Alert { ApplicationIsRunning, CannotReinstall };

    QVPluginsInstaller(Roots roots, std::string applicationName, std::string pluginAppName = "OrvaneHDR");
    ~QVPluginsInstaller();

    // Hooks: whether a host (bundle identifier, exact CFBundleVersion or empty for any) runs; how
    // an alert reaches the user (the host's display name); how long the installer's pauses last.
    std::function<bool(const std::string& bundleID, const std::string& version)> isRunning;
    std::function<void(Alert alert, const std::string& hostName)> showAlert;
    double pauseScale = 1.0;

    // ---- names and places ----
    std::string photoshopPluginName() const { return pluginAppName_ + "Plugin.plugin"; }
    std::string photoshopPlugin32Name() const { return pluginAppName_ + "Plugin32.plugin"; }
    std::string aperturePluginName() const { return pluginAppName_ + "Plugin.ApertureEdit"; }
    std::string photoshopPluginSubpath() const { return "Plug-Ins/Filters/" + photoshopPluginName(); }
    std::string photoshopPlugin32Subpath() const { return "Plug-Ins/Filters/" + photoshopPlugin32Name(); }
    std::string lightroomPluginMenuItemName() const { return applicationName_ + "..."; }
    std::optional<std::filesystem::path> pluginsFolderPath();
    std::optional<std::filesystem::path> aperturePluginPath() const;
    std::optional<std::filesystem::path> photoshopLightroomPluginPath() const;

    // ---- host applications ----
    std::vector<std::filesystem::path> findAppsWithBundleID(const std::string& bundleID) const;
    // Versions are compared as the integer value of CFBundleVersion; no set keeps all.
    std::vector<std::filesystem::path> pathsForAppsWithBundleID(const std::string& bundleID,
                                                                const std::set<std::string>& versions) const;
    static std::string versionForBundle(const std::filesystem::path& bundle);
    bool checkIFApplicationRunningWithBundleID(const std::string& bundleID, const std::string& version = {}) const;

    // ---- status ----
    void validatePhotoshopInstallStatus();
    void validateLightroomInstallStatus();
    void validateApertureInstallStatus();
    void validateElementsInstallStatus();
    bool photoshopInstalled() const { return photoshopInstalled_; }
    bool photoshopPluginInstalled() const { return photoshopPluginInstalled_; }
    bool lightroomInstalled() const { return lightroomInstalled_; }
    bool lightroomPluginInstalled() const { return lightroomPluginInstalled_; }
    bool apertureInstalled() const { return apertureInstalled_; }
    bool aperturePluginInstalled() const { return aperturePluginInstalled_; }
    bool elementsInstalled() const { return elementsInstalled_; }
    bool elementsPluginInstalled() const { return elementsPluginInstalled_; }

    bool isPhotoshopPluginNeedUpdate();
    bool isLightroomPluginNeedUpdate();
    bool isAperturePluginNeedUpdate();
    bool isElementsPluginNeedUpdate();

    // ---- changes (run at once on the calling thread) ----
    void installPhotoshopPlugin();  // installs, or uninstalls when the plug-in is there
    void installLightroomPlugin();
    void installAperturePlugin();
    void installElementsPlugin();
    void reinstallPhotoshopPlugin();
    void reinstallLightroomPlugin();
    void reinstallAperturePlugin();
    void reinstallElementsPlugin();
    void checkAndUpdatePlugins();
    // Refreshes one central plug-in copy from the resources when missing or of another version.
    void checkAndUpdatePluginWithName(const std::string& name);
    void checkAndUpdateLightroomPlugin();
    std::optional<std::string> generateLightroomPluginContnets() const;

    // The fixed identifier of the Lightroom preset.
    static constexpr const char* kLightroomPresetUUID = "6F1C2B8E-3A4D-4E5F-9A7B-0C1D2E3F4A5B";

private:
    struct ElementsBundle {
        std::filesystem::path bundle;
        std::string pluginName;  // 64-bit for versions 12 and 13, else 32-bit
    };
    std::vector<ElementsBundle> elementsBundles() const;
    void pause(double seconds) const;
    void alert(Alert a, const std::string& host) const;
    bool hostRuns(std::initializer_list<const char*> bundleIDs) const;
    // Removes each host path, then (unless uninstalling) links its central copy there.
    void relink(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& centralToHost,
                bool linkAgain);
    bool needsUpdate(const std::filesystem::path& hostPath) const;

    Roots roots_;
    std::string applicationName_, pluginAppName_;
    std::optional<std::filesystem::path> pluginsFolder_;
    bool photoshopInstalled_ = false, photoshopPluginInstalled_ = false;
    bool lightroomInstalled_ = false, lightroomPluginInstalled_ = false;
    bool apertureInstalled_ = false, aperturePluginInstalled_ = false;
    bool elementsInstalled_ = false, elementsPluginInstalled_ = false;
};

// File primitives of the installer.
namespace QVInstallerFiles {
// Nothing for a path that does not exist (a dangling link counts as existing and is removed).
bool removeItemAtPath(const std::filesystem::path& path);
bool createFolderAtPath(const std::filesystem::path& path);
bool copyItemAtPath(const std::filesystem::path& from, const std::filesystem::path& to);
// A symbolic link at `link` pointing to `target`, making the parent folder when missing.
bool copyLinkForItemAtPath(const std::filesystem::path& target, const std::filesystem::path& link);
}  // namespace QVInstallerFiles
