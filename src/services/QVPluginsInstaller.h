#pragma once
// Installs, updates and removes the host plug-ins. The plug-in bundles travel with the
// application as resources; the installer copies them into one central plug-ins folder and puts
// a symbolic link to the central copy into each host's plug-in folder (for Lightroom, a link to a
// generated external-editor preset file). Updating means refreshing the central copies; a host
// folder holding a real copy where a link belongs is an old-style installation and is replaced.
//
// Every place is under configurable roots, so the logic runs against a scratch tree in tests:
//   applicationFolders   where host applications are looked for (packages up to two levels down)
//   localSupportFolder   the machine's application-support folder (Aperture's plug-ins)
//   userSupportFolder    the user's application-support folder (Lightroom presets)
//   resourcesFolder      the application's resources (plug-in bundles, bridge, preset template)
//   ownSupportFolder     where the application keeps its own files (the central copies); empty:
//                        the localSupportFolder
//
// Nothing is written while no host holds our plug-in: the central copies are made when the user
// installs into a host that was found, and refreshed only while some host holds the plug-in.
// A package is a folder named "*.app" (or a plug-in bundle) with "Contents/Info.plist" carrying
// CFBundleIdentifier, CFBundleVersion and CFBundleShortVersionString.
//
// Host folders only ever receive links made here and removals of our own plug-in names; links are
// made directly (no shell). Nothing is ever done with more rights than the user's: a place the
// user may not change is left as it is, the failure logged and kept in `lastError`, to be
// reported by the next validation.
//
// Changes run either at once on the calling thread (the plain methods) or as tasks on the
// installer's own queue, one at a time in the order queued (the queue... methods); the status
// flags may be read from any thread.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {
class SerialQueue;
class UserDefaults;
}  // namespace qv

class QVPluginsInstaller {
public:
    struct Roots {
        std::vector<std::filesystem::path> applicationFolders;
        std::filesystem::path localSupportFolder;
        std::filesystem::path userSupportFolder;
        std::filesystem::path resourcesFolder;
        std::filesystem::path temporaryFolder;
        std::filesystem::path ownSupportFolder;

        // This machine's places. Host applications are looked for in ~/Applications and
        // <prefix>/Applications, the prefix being the setting "QVPluginHostsPrefix" (an absolute
        // folder; none by default). The hosts' support folders are ~/Library/Application Support
        // (the user's) and <prefix>/Library/Application Support (the machine's: the Aperture
        // plug-in; the home's own without a prefix, so that nothing needs more rights than the
        // user has). The central copies are the application's own and live in its XDG data
        // folder. The plug-ins come from pluginResourcesFolder().
        static Roots standard(const qv::UserDefaults& settings);
    };
    static constexpr const char* kHostsPrefixKey = "QVPluginHostsPrefix";
    // The built plug-ins: ORVANE_PLUGINS_DIR, else the application's resources ("plugins" in
    // share/orvane-hdr-pro), else the build tree's; empty when none holds them.
    static std::filesystem::path pluginResourcesFolder();
    enum HostType : std::int64_t { Photoshop = 1, Lightroom = 2, Aperture = 4, Elements = 8, AllHosts = 15 };
    enum class Alert { ApplicationIsRunning, CannotReinstall };

    QVPluginsInstaller(Roots roots, std::string applicationName, std::string pluginAppName = "OrvaneHDR");
    ~QVPluginsInstaller();

    // The process's installer on this machine's places (Roots::standard with the user's
    // settings), made on first use and kept until the process ends.
    static QVPluginsInstaller& sharedInstaller(const std::string& applicationName = "Orvane HDR Pro");

    // Hooks: whether a host (bundle identifier, exact CFBundleVersion or empty for any) runs (by
    // default: a process runs a program inside one of the host's bundles); how an alert reaches
    // the user (the host's display name; called on the thread the change runs on); how long the
    // installer's pauses last.
    std::function<bool(const std::string& bundleID, const std::string& version)> isRunning;
    using AlertHandler = std::function<void(Alert alert, const std::string& hostName)>;
    void setAlertHandler(AlertHandler handler);
    double pauseScale = 1.0;

    // ---- names and places ----
    std::string photoshopPluginName() const { return pluginAppName_ + "Plugin.plugin"; }
    std::string photoshopPlugin32Name() const { return pluginAppName_ + "Plugin32.plugin"; }
    std::string aperturePluginName() const { return pluginAppName_ + "Plugin.ApertureEdit"; }
    std::string photoshopPluginSubpath() const { return "Plug-Ins/Filters/" + photoshopPluginName(); }
    std::string photoshopPlugin32Subpath() const { return "Plug-Ins/Filters/" + photoshopPlugin32Name(); }
    std::string lightroomPluginMenuItemName() const { return applicationName_ + "..."; }
    // The central folder, made on first use.
    std::optional<std::filesystem::path> pluginsFolderPath();
    // Where the central folder is, whether or not it exists yet.
    std::filesystem::path centralFolder() const;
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

    // ---- Photoshop Elements 10 and 11, one version at a time, with the 32-bit plug-in ----
    // "10" or "11"; another version is only logged.
    void validateElementsInstallStatusForVersion(const std::string& version);
    void validateElements10InstallStatus() { validateElementsInstallStatusForVersion("10"); }
    void validateElements11InstallStatus() { validateElementsInstallStatusForVersion("11"); }
    bool elements10Installed() const { return elements10Installed_; }
    bool elements10PluginInstalled() const { return elements10PluginInstalled_; }
    bool elements11Installed() const { return elements11Installed_; }
    bool elements11PluginInstalled() const { return elements11PluginInstalled_; }
    // Validates the version first; whether one of its hosts holds a real copy where a link belongs.
    bool isElementsPluginNeedUpdateForVersion(const std::string& version);
    bool isElements10PluginNeedUpdate() { return isElementsPluginNeedUpdateForVersion("10"); }
    bool isElements11PluginNeedUpdate() { return isElementsPluginNeedUpdateForVersion("11"); }
    // Links every host of the version to the central 32-bit copy anew; nothing while one runs.
    void reinstallElementsPluginForVersion(const std::string& version);
    void reinstallElements10Plugin() { reinstallElementsPluginForVersion("10"); }
    void reinstallElements11Plugin() { reinstallElementsPluginForVersion("11"); }
    // At once, not queued: removes the version's plug-in when it is installed, else links it;
    // while one of its hosts runs only the running alert. Validates the version at the end.
    void installElementsPluginForVersion(const std::string& version);
    // The bundles of that version.
    std::vector<std::filesystem::path> elementsPathsForVersion(const std::string& version) const;
    std::vector<std::filesystem::path> elements10Paths() const { return elementsPathsForVersion("10"); }
    std::vector<std::filesystem::path> elements11Paths() const { return elementsPathsForVersion("11"); }

    bool hostInstalled(HostType host) const;
    // Validates every host now; whether any of them was found.
    bool validateEveryHost();
    bool pluginInstalled(HostType host) const;
    void validateInstallStatus(HostType host);
    // The last failure to change a place, for the user; empty when the last change went well.
    std::string lastError() const;

    // ---- the task queue ----
    // Queues a validation of the host's status.
    void queueValidation(HostType host);
    // Queues installing the host's plug-in, or removing it when it is installed now: decided
    // here, so a second request queued before the first has run asks for the same.
    void queueInstall(HostType host);
    // Queues "Checking and updating plugins" (every host).
    void queueCheckAndUpdate();
    // The first queued task's name; empty when the queue is empty.
    std::string currentOperationName() const;
    // Whether a queued task concerns the host.
    bool installationExecuting(HostType host) const;
    // Called after every change of the queue, on the thread that changed it (the caller's or
    // the worker's); may be replaced at any time.
    void setOnQueueChange(std::function<void()> observer);
    // Called on the worker before each task runs, with its name.
    std::function<void(const std::string& name)> onTaskWillRun;
    // Blocks until every queued task has run.
    void waitUntilIdle();

    // ---- changes (run at once on the calling thread) ----
    // Installs or removes the host's plug-in as asked.
    void installPlugin(HostType host, bool install);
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
    bool runningFromBundles(const std::string& bundleID, const std::string& version) const;
    static bool supportedElementsVersion(const std::string& version) { return version == "10" || version == "11"; }
    // Whether an Elements of the version runs: each of its bundles asked by its own CFBundleVersion.
    bool elementsVersionRuns(const std::string& version) const;
    std::atomic<bool>& elementsInstalledFlag(const std::string& version) {
        return version == "10" ? elements10Installed_ : elements11Installed_;
    }
    std::atomic<bool>& elementsPluginInstalledFlag(const std::string& version) {
        return version == "10" ? elements10PluginInstalled_ : elements11PluginInstalled_;
    }
    void noteFailure(const std::string& what);
    // Runs `task` on the installer's queue, listed under `name` until it is done. When not even a
    // shared thread can be had for it, it is taken off the list at once, and `notDone` (what the
    // user is told was not done) is kept as the failure.
    void queue(std::string name, std::int64_t type, const char* notDone, std::function<void()> task);

    Roots roots_;
    std::string applicationName_, pluginAppName_;
    mutable std::mutex mutex_;  // guards pluginsFolder_, lastError_, the task list and the observers
    std::optional<std::filesystem::path> pluginsFolder_;
    std::string lastError_;
    std::atomic<bool> photoshopInstalled_ = false, photoshopPluginInstalled_ = false;
    std::atomic<bool> lightroomInstalled_ = false, lightroomPluginInstalled_ = false;
    std::atomic<bool> apertureInstalled_ = false, aperturePluginInstalled_ = false;
    std::atomic<bool> elementsInstalled_ = false, elementsPluginInstalled_ = false;
    std::atomic<bool> elements10Installed_ = false, elements10PluginInstalled_ = false;
    std::atomic<bool> elements11Installed_ = false, elements11PluginInstalled_ = false;
    struct Task {
        std::string name;
        std::int64_t type;
    };
    std::deque<Task> tasks_;
    std::function<void()> onQueueChange_;
    AlertHandler alertHandler_;
    std::unique_ptr<qv::SerialQueue> worker_;
};

// File primitives of the installer; failures are logged and answered false.
namespace QVInstallerFiles {
// Nothing for a path that does not exist (a dangling link counts as existing and is removed).
bool removeItemAtPath(const std::filesystem::path& path);
bool createFolderAtPath(const std::filesystem::path& path);
bool copyItemAtPath(const std::filesystem::path& from, const std::filesystem::path& to);
// A symbolic link at `link` pointing to `target`, making the parent folder when missing.
bool copyLinkForItemAtPath(const std::filesystem::path& target, const std::filesystem::path& link);
}  // namespace QVInstallerFiles
