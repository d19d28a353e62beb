/*
 * Keeps one central copy of the plug-ins and lets the hosts use it through symbolic links. Queued
 * requests run one after another on a worker: an install refreshes the central copy from the
 * resources folder, links or unlinks it for the hosts found, and validates again. Validation scans
 * the application folders and sets status flags, and these decide whether a toggle installs or
 * removes. The task list, last error, handlers and cached folder are guarded by mutex_; the alert
 * handler and the queue observer are called outside it.
 */
#include "services/QVPluginsInstaller.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Plist.h"
#include "foundation/UserDefaults.h"
#include "services/QVAtomicFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPhotoshopID = "com.adobe.Photoshop";
constexpr const char* kElementsID = "com.adobe.PhotoshopElements";
constexpr const char* kLightroom4ID = "com.adobe.Lightroom4";
constexpr const char* kLightroom5ID = "com.adobe.Lightroom5";
constexpr const char* kApertureID = "com.apple.Aperture";
// The same name is the marker holdsPlugins looks for in a resources folder, so a rename has to be
// made in both places.
constexpr const char* kBridgeName = "QuandrelBridge";
// Name of the preset in the central folder. The link in Lightroom's folder is named after
// pluginAppName_ instead, see photoshopLightroomPluginPath.
constexpr const char* kCentralPresetName = "Quandrel.lrtemplate";
constexpr const char* kTemplateName = "template.lrtemplate";
constexpr const char* kLauncherName = "QVLauncherBridge";

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as present and can be found and removed.
bool presentAt(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Folders with these endings are bundles: the search reads their Info.plist and does not go
// inside. The comparison is case-sensitive.
bool isPackage(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".app" || ext == ".plugin" || ext == ".ApertureEdit";
}

// Gives nothing when the file cannot be opened, cannot be parsed or holds something other than a
// dictionary. The parser is given a limit of 1 << 20 = 1,048,576 bytes.
std::optional<qv::PlistDictionary> infoOf(const fs::path& bundle) {
    std::ifstream in(bundle / "Contents" / "Info.plist", std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qv::PlistReadLimits limits;
    limits.maxBytes = 1 << 20;
    auto parsed = qv::readPlist(bytes, limits);
    if (!parsed || !parsed.value.isDictionary()) return std::nullopt;
    return parsed.value.dictionaryValue();
}

// A missing bundle, a missing key and a value that is not text all give an empty string, so
// callers compare the result without a separate error path.
std::string infoString(const fs::path& bundle, const char* key) {
    auto info = infoOf(bundle);
    const qv::PlistValue* v = info ? info->find(key) : nullptr;
    return v && v->isString() ? v->stringValue() : std::string();
}

// The integer value of a version text written back as a decimal number ("12.0" -> "12").
std::string integerVersion(const std::string& version) {
    // Reading stops at the first character that is no digit, so "11.0.2" gives "11". An empty text
    // gives "0", which keeps a bundle without a version out of the sets of wanted versions used
    // here.
    return std::to_string(std::strtoul(version.c_str(), nullptr, 10));
}

// A file that cannot be opened counts as different, which makes the caller copy it again. The form
// of std::equal with both ends also compares lengths, so a file that is only the beginning of the
// other is not equal.
bool sameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// An empty file gives an empty string; only a file that cannot be opened gives nothing.
std::optional<std::string> readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// ---- file primitives ------------------------------------------------------------------------------

bool QVInstallerFiles::removeItemAtPath(const fs::path& path) {
    // Nothing to remove is a success, so a caller can clear a place before writing to it without
    // asking first.
    if (path.empty() || !presentAt(path)) return true;
    std::error_code ec;
    // A link is removed as a link and its target is left alone. Removing a plug-in from a host
    // therefore does not touch the central copy.
    fs::remove_all(path, ec);
    if (ec) QV_LOG_ERROR("Error: could not remove %s: %s", path.c_str(), ec.message().c_str());
    return !ec;
}

bool QVInstallerFiles::createFolderAtPath(const fs::path& path) {
    std::error_code ec;
    // This test follows links, so a link to a folder is accepted as the folder.
    if (fs::is_directory(path, ec)) return true;
    fs::create_directories(path, ec);
    if (ec) QV_LOG_ERROR("Error: could not create %s: %s", path.c_str(), ec.message().c_str());
    return !ec;
}

bool QVInstallerFiles::copyItemAtPath(const fs::path& from, const fs::path& to) {
    if (!createFolderAtPath(to.parent_path())) return false;
    std::error_code ec;
    // Bundles are folders, hence recursive, and links inside them stay links. No overwrite option
    // is given, so a file already at the destination is an error: callers remove the old copy
    // first.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) QV_LOG_ERROR("Error: could not copy %s: %s", from.c_str(), ec.message().c_str());
    return !ec;
}

bool QVInstallerFiles::copyLinkForItemAtPath(const fs::path& target, const fs::path& link) {
    if (!createFolderAtPath(link.parent_path())) return false;
    std::error_code ec;
    // The target is not checked, and an existing entry at the link's place makes this fail. relink
    // takes care of both before it calls.
    fs::create_symlink(target, link, ec);
    if (ec) QV_LOG_ERROR("Error: could not link %s: %s", link.c_str(), ec.message().c_str());
    return !ec;
}

// ---- installer ------------------------------------------------------------------------------------

QVPluginsInstaller::Roots QVPluginsInstaller::Roots::standard(const qv::UserDefaults& settings) {
    // With home /home/u and prefix /mnt/hosts, applications are searched in /home/u/Applications
    // and /mnt/hosts/Applications, the local support folder lies under /mnt/hosts/Library and the
    // user's under /home/u/Library. Without a prefix both support folders are the one in the home
    // folder.
    Roots roots;
    const fs::path home = qv::Paths::homeDir();
    fs::path prefix = settings.stringForKey(kHostsPrefixKey, "");
    // A relative prefix would depend on the folder the process was started in, so it is dropped
    // and the rest goes on as if none were set.
    if (!prefix.empty() && !prefix.is_absolute()) {
        QV_LOG_WARNING("%s \"%s\" is not an absolute folder; it is not searched", kHostsPrefixKey, prefix.c_str());
        prefix.clear();
    }
    if (!home.empty()) roots.applicationFolders.push_back(home / "Applications");
    // A prefix equal to the home folder is not added again, or each application there would be
    // found twice.
    if (!prefix.empty() && prefix != home) roots.applicationFolders.push_back(prefix / "Applications");
    const fs::path local = prefix.empty() ? home : prefix;
    if (!local.empty()) roots.localSupportFolder = local / "Library" / "Application Support";
    if (!home.empty()) roots.userSupportFolder = home / "Library" / "Application Support";
    roots.resourcesFolder = pluginResourcesFolder();
    // The copies the hosts' links point at are the application's own files: its XDG data folder
    // holds them, never a folder shaped for another system in the user's home.
    if (const fs::path data = qv::Paths::dataDir(); !data.empty()) roots.ownSupportFolder = data;
    return roots;
}

// The environment variable wins, then the installed share folder, then the build folder if one was
// compiled in. An empty path means that none of them served.
fs::path QVPluginsInstaller::pluginResourcesFolder() {
    auto holdsPlugins = [](const fs::path& folder) {
        std::error_code ec;
        return !folder.empty() && fs::exists(folder / "QuandrelBridge", ec);
    };
    // A folder named here is taken as it is, without the holdsPlugins test; an empty value counts
    // as unset.
    if (const char* env = std::getenv("ORVANE_PLUGINS_DIR"); env && *env) return fs::path(env);
    const fs::path exe = qv::Paths::executablePath();
    if (!exe.empty()) {
        // The program's folder is left by one level: /opt/x/bin/app leads to /opt/x/share, and
        // from there to the application's plugins folder.
        const fs::path installed = exe.parent_path().parent_path() / "share" / qv::Paths::kAppFolder / "plugins";
        if (holdsPlugins(installed)) return installed;
    }
#ifdef ORVANE_BUILD_PLUGINS_DIR
    if (holdsPlugins(ORVANE_BUILD_PLUGINS_DIR)) return fs::path(ORVANE_BUILD_PLUGINS_DIR);
#endif
    QV_LOG_ERROR("the host plug-ins were not found (set ORVANE_PLUGINS_DIR)");
    return {};
}

QVPluginsInstaller::QVPluginsInstaller(Roots roots, std::string applicationName, std::string pluginAppName)
    : roots_(std::move(roots)),
      applicationName_(std::move(applicationName)),
      pluginAppName_(std::move(pluginAppName)),
      worker_(std::make_unique<qv::SerialQueue>("installer")) {
    // The default way to tell whether a host runs. It is held in a function object, so it can be
    // replaced, and checkIFApplicationRunningWithBundleID goes through it.
    isRunning = [this](const std::string& bundleID, const std::string& version) {
        return runningFromBundles(bundleID, version);
    };
}

// Queued tasks hold this, so they have to finish first; the worker is then ended while the members
// its tasks use still exist.
QVPluginsInstaller::~QVPluginsInstaller() {
    waitUntilIdle();
    worker_.reset();
}

// Keeps only the latest failure. An empty text clears it, which is how installPlugin and
// installElementsPluginForVersion begin. It takes mutex_, so code already holding the lock sets
// lastError_ itself.
void QVPluginsInstaller::noteFailure(const std::string& what) {
    std::lock_guard lock(mutex_);
    lastError_ = what;
}

std::string QVPluginsInstaller::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

// A host runs when a process runs a program inside one of its bundles.
bool QVPluginsInstaller::runningFromBundles(const std::string& bundleID, const std::string& version) const {
    std::vector<fs::path> bundles;
    // Versions are compared as written, so "10.0" does not match "10"; an empty version accepts
    // each bundle with the ID.
    for (const auto& b : findAppsWithBundleID(bundleID))
        if (version.empty() || infoString(b, "CFBundleVersion") == version) bundles.push_back(b);
    if (bundles.empty()) return false;
    std::error_code ec;
    // Processes come and go while the list is read: errors end the walk, never throw.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // Process folders in /proc are named by number; other entries such as "self" or "meminfo"
        // are passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        // The link cannot be read for kernel threads, for processes of other users without the
        // rights, or for one that has just ended; these are skipped and the walk goes on.
        if (linkError) continue;
        for (const auto& b : bundles) {
            // The slash makes the match end at the bundle's own name: "/Applications/A.app/" is no
            // prefix of "/Applications/A.app2/run".
            const std::string prefix = b.string() + "/";
            if (exe.string().rfind(prefix, 0) == 0) return true;
        }
    }
    return false;
}

// ---- the task queue ---------------------------------------------------------------------------

void QVPluginsInstaller::setAlertHandler(AlertHandler handler) {
    std::lock_guard lock(mutex_);
    alertHandler_ = std::move(handler);
}

void QVPluginsInstaller::setOnQueueChange(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    onQueueChange_ = std::move(observer);
}

// Adds an entry to the list, tells the observer, and hands the task to the worker, which removes
// the entry after the task and tells the observer again. The notDone text is used only when the
// worker cannot take the task.
void QVPluginsInstaller::queue(std::string name, std::int64_t type, const char* notDone, std::function<void()> task) {
    // The observer is copied under the lock and called after it is released, so it may ask the
    // installer for its state. currentOperationName takes the same lock and also has to be called
    // outside it.
    auto changed = [this] {
        std::function<void()> observer;
        {
            std::lock_guard lock(mutex_);
            observer = onQueueChange_;
        }
        QV_LOG_INFO("Current operation name: %s", currentOperationName().c_str());
        if (observer) observer();
    };
    {
        // The entry is added before the task is handed over, because the worker may start at once
        // and expects to find its entry in the list.
        std::lock_guard lock(mutex_);
        tasks_.push_back({name, type});
    }
    changed();
    try {
        worker_->async([this, name, changed, task = std::move(task)] {
            // The optional hook runs on the worker, before the task does anything.
            if (onTaskWillRun) onTaskWillRun(name);
            task();
            {
                std::lock_guard lock(mutex_);
                // The worker is serial and tasks run in the order they were queued, so the front
                // entry is the one of the task that just ended.
                tasks_.pop_front();
            }
            changed();
        });
    } catch (const std::system_error& e) {
        // The task never runs: its entry goes, or the window would say it works on it for good.
        QV_LOG_ERROR("%s: no thread could be started for it (%s)", name.c_str(), e.what());
        {
            // The search runs from the back: an earlier entry with the same name and type may
            // belong to a task that is still waiting, and that one has to stay.
            std::lock_guard lock(mutex_);
            for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it)
                if (it->name == name && it->type == type) {
                    // The base of a reverse iterator points one element further on, so
                    // next(it).base() is the forward iterator to the element it stands on.
                    tasks_.erase(std::next(it).base());
                    break;
                }
            // The notDone text begins the message, for example "nothing was checked: no thread
            // could be started for it".
            lastError_ = std::string(notDone) + ": no thread could be started for it";
        }
        changed();
    }
}

// The name counts only in the first call, which makes the instance; later calls get the same one
// whatever they pass. The language makes this first construction happen once even when several
// threads call together.
QVPluginsInstaller& QVPluginsInstaller::sharedInstaller(const std::string& applicationName) {
    // Never destroyed: its worker may still run while the process ends.
    static QVPluginsInstaller* shared =
        new QVPluginsInstaller(Roots::standard(qv::UserDefaults::standard()), applicationName);
    return *shared;
}

// The front entry is the task that runs now or is next to run; with an empty list the name is
// empty.
std::string QVPluginsInstaller::currentOperationName() const {
    std::lock_guard lock(mutex_);
    return tasks_.empty() ? std::string() : tasks_.front().name;
}

// Waiting tasks count as well as the running one. The type is tested by bits and not for equality,
// so an entry whose type combines several hosts answers for each of them.
bool QVPluginsInstaller::installationExecuting(HostType host) const {
    std::lock_guard lock(mutex_);
    for (const auto& t : tasks_)
        if (t.type & host) return true;
    return false;
}

void QVPluginsInstaller::waitUntilIdle() {
    // An empty task put behind those already queued returns when they are done. On the worker
    // itself this would wait for its own end forever, so there it does nothing.
    if (worker_ && !worker_->isCurrent()) worker_->sync([] {});
}

void QVPluginsInstaller::queueValidation(HostType host) {
    const char* name = host == Photoshop   ? "Validating Photshop plugin install status."
                       : host == Lightroom ? "Validating Lightroom plugin install status."
                       : host == Aperture  ? "Validating Aperture plugin install status"
                                           : "Validating Elements plugin install status";
    // The name is what currentOperationName returns while the task is in front; the host goes in
    // as the type for installationExecuting.
    queue(name, host, "nothing was checked", [this, host] { validateInstallStatus(host); });
}

// Install or uninstall is chosen from the flag the last validation left, since none is made here.
// The choice is carried into the task as a value and gives the entry its name.
void QVPluginsInstaller::queueInstall(HostType host) {
    struct Names {
        const char *install, *uninstall, *display, *id, *otherID;
    };
    const Names names = host == Photoshop   ? Names{"Installing Photoshop plugin.", "Uninstalling Photoshop plugin.",
                                                    "Adobe Photoshop", kPhotoshopID, nullptr}
                        : host == Lightroom ? Names{"Installing Lightroom plugin.", "Uninstalling Lightroom plugin.",
                                                    "Lightroom", kLightroom4ID, kLightroom5ID}
                        : host == Aperture  ? Names{"Installing Aperture plugin.", "Uninstalling Aperture plugin.",
                                                    "Aperture", kApertureID, nullptr}
                                            : Names{"Installing Elements plugin", "Uninstalling Elements plugin",
                                                    "Adobe Photoshop Elements", kElementsID, nullptr};
    // Lightroom has two bundle IDs and either one running is enough. The alert only informs: the
    // task is queued all the same.
    if (hostRuns({names.id}) || (names.otherID && hostRuns({names.otherID})))
        alert(Alert::ApplicationIsRunning, names.display);
    // Decided now: what the user asked for is what the task does, whatever tasks before it do.
    const bool install = !pluginInstalled(host);
    queue(install ? names.install : names.uninstall, host,
          install ? "the plug-in was not installed" : "the plug-in was not uninstalled",
          [this, host, install] { installPlugin(host, install); });
}

void QVPluginsInstaller::queueCheckAndUpdate() {
    // Queued under AllHosts, as the check goes through each host in one task.
    queue("Checking and updating plugins", AllHosts, "nothing was checked", [this] { checkAndUpdatePlugins(); });
}

// Reads the flag of the last validation and does not look at the disk. AllHosts is not one host,
// so it has no flag and gives false.
bool QVPluginsInstaller::hostInstalled(HostType host) const {
    switch (host) {
        case Photoshop: return photoshopInstalled_;
        case Lightroom: return lightroomInstalled_;
        case Aperture: return apertureInstalled_;
        case Elements: return elementsInstalled_;
        case AllHosts: break;
    }
    return false;
}

// Like hostInstalled this is only as fresh as the last validation. With several applications of
// one host it is true only when none of them lacks the plug-in.
bool QVPluginsInstaller::pluginInstalled(HostType host) const {
    switch (host) {
        case Photoshop: return photoshopPluginInstalled_;
        case Lightroom: return lightroomPluginInstalled_;
        case Aperture: return aperturePluginInstalled_;
        case Elements: return elementsPluginInstalled_;
        case AllHosts: break;
    }
    return false;
}

void QVPluginsInstaller::validateInstallStatus(HostType host) {
    switch (host) {
        case Photoshop: return validatePhotoshopInstallStatus();
        case Lightroom: return validateLightroomInstallStatus();
        case Aperture: return validateApertureInstallStatus();
        case Elements: return validateElementsInstallStatus();
        // AllHosts validates nothing here; validateEveryHost goes through the hosts one by one.
        case AllHosts: break;
    }
}

void QVPluginsInstaller::pause(double seconds) const {
    // A scale of 0.1 turns a pause of 0.5 s into 0.05 s, and a scale of zero or less leaves the
    // pauses out.
    if (pauseScale > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds * pauseScale));
}

// The handler is copied under the lock and called outside it, on the thread that raised the alert,
// which is the worker for a queued task. Without a handler nothing happens.
void QVPluginsInstaller::alert(Alert a, const std::string& host) const {
    AlertHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = alertHandler_;
    }
    if (handler) handler(a, host);
}

// The application's own data folder comes first and the local support folder is the fallback. With
// neither, the result is empty, and pluginsFolderPath turns that into a failure. No folder is made
// here.
fs::path QVPluginsInstaller::centralFolder() const {
    const fs::path& support = roots_.ownSupportFolder.empty() ? roots_.localSupportFolder : roots_.ownSupportFolder;
    if (support.empty()) return {};
    return support / "QuorVel Software" / pluginAppName_ / "Plug-Ins";
}

// Makes the central folder on first use and remembers it. Only a success is remembered, so after a
// failure the next call tries again.
std::optional<fs::path> QVPluginsInstaller::pluginsFolderPath() {
    std::lock_guard lock(mutex_);
    if (pluginsFolder_) return pluginsFolder_;
    const fs::path folder = centralFolder();
    if (folder.empty()) {
        QV_LOG_ERROR("Could not find Application Support directory");
        return std::nullopt;
    }
    if (!QVInstallerFiles::createFolderAtPath(folder)) {
        // Set directly and not through noteFailure, because this method already holds mutex_.
        lastError_ = "the plug-ins folder \"" + folder.string() + "\" could not be made";
        return std::nullopt;
    }
    pluginsFolder_ = folder;
    return pluginsFolder_;
}

// This path lies under the local support folder, which follows the hosts prefix, while the
// Lightroom preset lies under the user's. Nothing is returned when that folder is unknown.
std::optional<fs::path> QVPluginsInstaller::aperturePluginPath() const {
    if (roots_.localSupportFolder.empty()) return std::nullopt;
    return roots_.localSupportFolder / "Aperture" / "Plug-Ins" / aperturePluginName();
}

// One preset file serves Lightroom 4 and 5, so there is a single place to link however many of
// them are found.
std::optional<fs::path> QVPluginsInstaller::photoshopLightroomPluginPath() const {
    if (roots_.userSupportFolder.empty()) return std::nullopt;
    return roots_.userSupportFolder / "Adobe" / "Lightroom" / "External Editor Presets" / (pluginAppName_ + ".lrtemplate");
}

// Walks the application folders and reads the Info.plist of each bundle on the way. A root that
// does not exist is skipped, and an error during a walk ends that root only, keeping what was
// found.
std::vector<fs::path> QVPluginsInstaller::findAppsWithBundleID(const std::string& bundleID) const {
    std::vector<fs::path> found;
    for (const auto& root : roots_.applicationFolders) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            const bool hidden = !p.filename().empty() && p.filename().string()[0] == '.';
            std::error_code dirError;
            // The test follows links, so a linked bundle is considered, but the walk does not
            // enter a linked plain folder because that option is not given.
            const bool folder = it->is_directory(dirError);
            if (hidden || !folder) {
                // Without this the walk would still go down into a hidden folder after the
                // continue.
                if (folder) it.disable_recursion_pending();
                continue;
            }
            if (isPackage(p)) {
                // Bundles are not entered, so an application packed inside another one is not
                // found.
                it.disable_recursion_pending();
                if (infoString(p, "CFBundleIdentifier") == bundleID) found.push_back(p);
            } else if (it.depth() >= 2) {
                // The depth is 0 directly in the root, so A/B/X.app at depth 2 is still found,
                // while in A/B/C/X.app the folder C at depth 2 is not entered.
                it.disable_recursion_pending();  // plain folders are entered two levels deep at most
            }
        }
    }
    return found;
}

std::vector<fs::path> QVPluginsInstaller::pathsForAppsWithBundleID(const std::string& bundleID,
                                                                   const std::set<std::string>& versions) const {
    auto apps = findAppsWithBundleID(bundleID);
    // An empty set means that the version does not matter. Otherwise the set holds whole numbers
    // as text, and "11.0" is kept when it contains "11".
    if (versions.empty()) return apps;
    std::vector<fs::path> kept;
    for (const auto& app : apps)
        if (versions.count(integerVersion(infoString(app, "CFBundleVersion")))) kept.push_back(app);
    return kept;
}

// Joins both versions, so a change in either one shows: "2.1" and "340" give "2.1.340". A bundle
// without readable values gives ".", which differs from one that has them.
std::string QVPluginsInstaller::versionForBundle(const fs::path& bundle) {
    return infoString(bundle, "CFBundleShortVersionString") + "." + infoString(bundle, "CFBundleVersion");
}

bool QVPluginsInstaller::checkIFApplicationRunningWithBundleID(const std::string& bundleID,
                                                               const std::string& version) const {
    // An empty ID or an emptied isRunning function counts as not running.
    return !bundleID.empty() && isRunning && isRunning(bundleID, version);
}

// True as soon as one of the IDs runs, in whatever version.
bool QVPluginsInstaller::hostRuns(std::initializer_list<const char*> bundleIDs) const {
    for (const char* id : bundleIDs)
        if (checkIFApplicationRunningWithBundleID(id)) return true;
    return false;
}

// Pairs each supported bundle with the plug-in it takes. Versions 12 and 13 take
// photoshopPluginName(), 10 and 11 take photoshopPlugin32Name(); "12.1" counts as 12.
std::vector<QVPluginsInstaller::ElementsBundle> QVPluginsInstaller::elementsBundles() const {
    std::vector<ElementsBundle> out;
    for (const auto& b : pathsForAppsWithBundleID(kElementsID, {"10", "11", "12", "13"})) {
        const std::string v = integerVersion(infoString(b, "CFBundleVersion"));
        out.push_back({b, v == "12" || v == "13" ? photoshopPluginName() : photoshopPlugin32Name()});
    }
    return out;
}

// The plug-in counts as installed only when each Photoshop found has it in the folder beside its
// bundle, and with none found it does not. With two applications and one plug-in the flag is
// false, so the next toggle installs for both.
void QVPluginsInstaller::validatePhotoshopInstallStatus() {
    const auto apps = findAppsWithBundleID(kPhotoshopID);
    QV_LOG_INFO("Found %ld photoshops apps:", long(apps.size()));
    photoshopInstalled_ = !apps.empty();
    photoshopPluginInstalled_ = !apps.empty();
    for (const auto& app : apps)
        if (!presentAt(app.parent_path() / photoshopPluginSubpath())) photoshopPluginInstalled_ = false;
}

// Versions 4 and 5 are counted together. The preset counts only while one of them is found, so a
// preset left over from a removed Lightroom does not make the flag true.
void QVPluginsInstaller::validateLightroomInstallStatus() {
    auto apps = findAppsWithBundleID(kLightroom4ID);
    const auto five = findAppsWithBundleID(kLightroom5ID);
    apps.insert(apps.end(), five.begin(), five.end());
    QV_LOG_INFO("Found %ld Lightroom apps:", long(apps.size()));
    lightroomInstalled_ = !apps.empty();
    const auto preset = photoshopLightroomPluginPath();
    lightroomPluginInstalled_ = lightroomInstalled_ && preset && presentAt(*preset);
}

void QVPluginsInstaller::validateApertureInstallStatus() {
    apertureInstalled_ = false;
    // The number at the start decides: "3.4.5" reads as 3.4 and passes, "2.1.4" reads as 2.1 and
    // does not, and a missing version reads as 0.
    for (const auto& app : findAppsWithBundleID(kApertureID))
        if (std::strtod(infoString(app, "CFBundleShortVersionString").c_str(), nullptr) >= 3.0) apertureInstalled_ = true;
    const auto path = aperturePluginPath();
    aperturePluginInstalled_ = apertureInstalled_ && path && presentAt(*path);
}

// Works as for Photoshop, but the file looked for depends on the version of each bundle, as
// elementsBundles pairs them.
void QVPluginsInstaller::validateElementsInstallStatus() {
    const auto bundles = elementsBundles();
    QV_LOG_INFO("Found %ld Elements apps:", long(bundles.size()));
    elementsInstalled_ = !bundles.empty();
    elementsPluginInstalled_ = !bundles.empty();
    for (const auto& b : bundles)
        if (!presentAt(b.bundle.parent_path() / "Plug-Ins/Filters" / b.pluginName)) elementsPluginInstalled_ = false;
}

// A real file or folder in a host's place is a separate copy that has to be replaced by a link. A
// link needs nothing, since it shows the central copy whatever that holds, and a missing entry is
// not an update but a matter for an install.
bool QVPluginsInstaller::needsUpdate(const fs::path& hostPath) const {
    std::error_code ec;
    const auto status = fs::symlink_status(hostPath, ec);
    return fs::exists(status) && !fs::is_symlink(status);
}

// One real copy beside one application is enough; the search stops there, and the reinstall then
// covers each Photoshop found.
bool QVPluginsInstaller::isPhotoshopPluginNeedUpdate() {
    for (const auto& app : findAppsWithBundleID(kPhotoshopID))
        if (needsUpdate(app.parent_path() / photoshopPluginSubpath())) return true;
    return false;
}

// Looks only at the preset's place and does not ask whether Lightroom is found, so no validation
// is needed before it.
bool QVPluginsInstaller::isLightroomPluginNeedUpdate() {
    const auto preset = photoshopLightroomPluginPath();
    if (!preset) {
        QV_LOG_ERROR("Error: Could not configure Lightroom Plugin paht.");
        return false;
    }
    return needsUpdate(*preset);
}

bool QVPluginsInstaller::isAperturePluginNeedUpdate() {
    // The flag read below has to be fresh, so the host is looked up first; callers get updated
    // flags as a side effect.
    validateApertureInstallStatus();
    const auto path = aperturePluginPath();
    return apertureInstalled_ && path && needsUpdate(*path);
}

bool QVPluginsInstaller::isElementsPluginNeedUpdate() {
    // Refreshes the flags first, as for Aperture; without a supported bundle there is nothing to
    // look at.
    validateElementsInstallStatus();
    if (!elementsInstalled_) return false;
    for (const auto& b : elementsBundles())
        if (needsUpdate(b.bundle.parent_path() / "Plug-Ins/Filters" / b.pluginName)) return true;
    return false;
}

// Each pair holds the central item and its place in a host. With linkAgain the place is cleared
// and linked, without it only cleared. A failed pair is noted and the others still go on.
void QVPluginsInstaller::relink(const std::vector<std::pair<fs::path, fs::path>>& centralToHost, bool linkAgain) {
    for (const auto& [central, host] : centralToHost) {
        if (!linkAgain) {
            if (!QVInstallerFiles::removeItemAtPath(host)) noteFailure("\"" + host.string() + "\" could not be removed");
            continue;
        }
        // Tested before the host's entry is removed, so a missing central copy leaves the host
        // with what it has instead of a link to nothing.
        if (!presentAt(central)) {
            QV_LOG_ERROR("Error. Plugin at path %s should be present.", central.c_str());
            noteFailure("the plug-in \"" + central.filename().string() + "\" is missing");
            continue;
        }
        // The old entry has to go first because a link is not made over an existing one; when the
        // removal fails, no link is tried.
        if (!QVInstallerFiles::removeItemAtPath(host) || !QVInstallerFiles::copyLinkForItemAtPath(central, host))
            noteFailure("\"" + host.string() + "\" could not be changed");
    }
}

// Brings one plug-in of the central folder up to the version in the resources folder. When the
// resource is missing, the central copy stays as it is.
void QVPluginsInstaller::checkAndUpdatePluginWithName(const std::string& name) {
    const fs::path resource = roots_.resourcesFolder / name;
    if (!presentAt(resource)) {
        QV_LOG_ERROR("Could find plugin %s in bundle.", name.c_str());
        return;
    }
    const auto folder = pluginsFolderPath();
    if (!folder) return;
    const fs::path central = *folder / name;
    if (presentAt(central)) {
        // Versions are compared and not contents, so a changed plug-in is copied only if its
        // version changed too.
        if (versionForBundle(resource) == versionForBundle(central)) return;
        QV_LOG_INFO("Plugin %s needs update.", name.c_str());
        // The old bundle is removed as a whole, because the copy does not overwrite files and
        // would leave old ones among the new.
        QVInstallerFiles::removeItemAtPath(central);
        pause(0.5);
    }
    if (!QVInstallerFiles::copyItemAtPath(resource, central)) {
        noteFailure("the plug-in could not be copied to \"" + central.string() + "\"");
        return;
    }
    // Reached only after a new copy was made; a plug-in whose version already matched returned
    // above.
    if (name == aperturePluginName()) {
        pause(1.0);
        const fs::path launcher = central / "Contents" / "Resources" / kLauncherName;
        if (!presentAt(launcher)) {
            QV_LOG_ERROR("Error: QVLauncherBridge should be present in %s", central.c_str());
            return;
        }
        std::error_code ec;
        // The mask leaves just the permission bits. The launcher has to be runnable, and anything
        // other than 0755 (rwxr-xr-x) is set to that.
        const auto perms = fs::status(launcher, ec).permissions() & fs::perms::mask;
        if (!ec && perms != fs::perms(0755)) {
            QV_LOG_INFO("Permissions for QVLauncherBridge should be corrected");
            fs::permissions(launcher, fs::perms(0755), ec);
            if (ec) QV_LOG_ERROR("Error: Could not correct permissions for QVLauncherBridge.");
        }
    }
}

// Fills the preset template and returns the text without writing it. A missing template or a wrong
// number of placeholders gives nothing.
std::optional<std::string> QVPluginsInstaller::generateLightroomPluginContnets() const {
    const auto text = readText(roots_.resourcesFolder / kTemplateName);
    if (!text) {
        QV_LOG_ERROR("Error: %s should be present in bundle.", kTemplateName);
        return std::nullopt;
    }
    // Only the path is needed here, so the folder is computed and not created.
    const fs::path bridge = centralFolder() / kBridgeName;
    // The four placeholders in order; the values are ours, never the template's, and a template
    // with another number of placeholders is refused.
    const std::string values[] = {kLightroomPresetUUID, lightroomPluginMenuItemName(), lightroomPluginMenuItemName(),
                                  bridge.string()};
    std::string out;
    std::size_t used = 0, pos = 0;
    // Only the template is searched, so a "%@" inside a value stays as it is. For "id=%@;" the
    // mark is at 3: "id=" and the value are appended, and the search goes on at 5.
    for (std::size_t at; (at = text->find("%@", pos)) != std::string::npos; pos = at + 2) {
        // A fifth placeholder would read past the four values.
        if (used == 4) {
            QV_LOG_ERROR("Error: Could create Lightroom Plugin template format");
            return std::nullopt;
        }
        out.append(*text, pos, at - pos);
        out += values[used++];
    }
    if (used != 4) {
        QV_LOG_ERROR("Error: Could create Lightroom Plugin template format");
        return std::nullopt;
    }
    // The text behind the last placeholder has not been copied by the loop.
    out.append(*text, pos, std::string::npos);
    return out;
}

// Refreshes the bridge first and the preset second, since the preset holds the bridge's path. A
// missing or uncopied bridge is reported but does not keep the preset from being brought up to
// date.
void QVPluginsInstaller::checkAndUpdateLightroomPlugin() {
    const auto folder = pluginsFolderPath();
    if (!folder) return;
    const fs::path resource = roots_.resourcesFolder / kBridgeName;
    const fs::path centralBridge = *folder / kBridgeName;
    if (!presentAt(resource)) {
        QV_LOG_ERROR("Error: %s should be present in bundle.", kBridgeName);
    } else if (!presentAt(centralBridge) || !sameBytes(resource, centralBridge)) {
        if (presentAt(centralBridge)) {
            QV_LOG_INFO("Lightroom plugin bridge needs update");
            // The copy refuses an existing file, so the old bridge is taken away first.
            QVInstallerFiles::removeItemAtPath(centralBridge);
            pause(0.2);
        }
        if (!QVInstallerFiles::copyItemAtPath(resource, centralBridge))
            noteFailure("the bridge could not be copied to \"" + centralBridge.string() + "\"");
    }
    const auto contents = generateLightroomPluginContnets();
    if (!contents) {
        QV_LOG_ERROR("Error: Could not generate Lightroom Plugin Contents.");
        return;
    }
    const fs::path preset = *folder / kCentralPresetName;
    // A preset that does not exist reads as nothing and never equals the contents, so it is
    // written; an equal one is left untouched.
    if (readText(preset) == contents) return;
    QV_LOG_INFO("Lightroom plugin needs update");
    std::string error;
    // Written in place atomically: the link in Lightroom's folder never sees half a file.
    if (!QVAtomicFile::write(preset, *contents, &error)) {
        QV_LOG_ERROR("Error: Could write Lightroom Plugin to file %s because: %s", preset.c_str(), error.c_str());
        noteFailure(error);
    }
}

// The central copy is refreshed even for a removal, and a removal takes away only the entries in
// the hosts. The flags are set again at the end from what is on disk, so a link that failed shows
// as not installed.
void QVPluginsInstaller::installPlugin(HostType host, bool install) {
    // Clears the last error, so what lastError returns afterwards comes from this run or a later
    // one.
    noteFailure({});
    switch (host) {
        case Photoshop: {
            checkAndUpdatePluginWithName(photoshopPluginName());
            pause(0.5);
            checkAndUpdatePluginWithName(photoshopPlugin32Name());
            pause(0.5);
            const auto folder = pluginsFolderPath();
            // Leaves the switch and not the method, so the validation at the end still takes
            // place.
            if (!folder) break;
            std::vector<std::pair<fs::path, fs::path>> links;
            // The link is made beside the application's bundle and not inside it, once for each
            // Photoshop found.
            for (const auto& app : findAppsWithBundleID(kPhotoshopID))
                links.emplace_back(*folder / photoshopPluginName(), app.parent_path() / photoshopPluginSubpath());
            relink(links, install);
            break;
        }
        case Elements: {
            checkAndUpdatePluginWithName(photoshopPluginName());
            pause(0.5);
            checkAndUpdatePluginWithName(photoshopPlugin32Name());
            pause(0.5);
            const auto folder = pluginsFolderPath();
            if (!folder) break;
            std::vector<std::pair<fs::path, fs::path>> links;
            for (const auto& b : elementsBundles()) {
                // The file differs by version, so each bundle is tested for the one it takes.
                if (!presentAt(*folder / b.pluginName)) {
                    QV_LOG_ERROR("Error. Plugin at path %s should be present.", (*folder / b.pluginName).c_str());
                    noteFailure("the plug-in \"" + b.pluginName + "\" is missing");
                    break;
                }
                links.emplace_back(*folder / b.pluginName, b.bundle.parent_path() / "Plug-Ins/Filters" / b.pluginName);
            }
            relink(links, install);
            break;
        }
        case Aperture: {
            checkAndUpdatePluginWithName(aperturePluginName());
            pause(0.5);
            const auto folder = pluginsFolderPath();
            const auto path = aperturePluginPath();
            // A single pair, as Aperture has one plug-in folder for whichever copies of it are
            // found.
            if (folder && path) relink({{*folder / aperturePluginName(), *path}}, install);
            break;
        }
        case Lightroom: {
            checkAndUpdateLightroomPlugin();
            pause(0.5);
            const auto folder = pluginsFolderPath();
            const auto path = photoshopLightroomPluginPath();
            // The central preset and its link have different names; the link carries the one
            // Lightroom's folder is to show.
            if (folder && path) relink({{*folder / kCentralPresetName, *path}}, install);
            break;
        }
        // Not one host: nothing is linked, and the validation below is skipped too.
        case AllHosts: return;
    }
    pause(0.5);
    validateInstallStatus(host);
}

// The plain forms toggle: they install, or remove what is installed, as the host is now.
void QVPluginsInstaller::installPhotoshopPlugin() {
    if (hostRuns({kPhotoshopID})) alert(Alert::ApplicationIsRunning, "Adobe Photoshop");
    // Validating right before the choice makes the toggle follow the disk; queueInstall relies on
    // flags set earlier. The alert above does not stop the change.
    validatePhotoshopInstallStatus();
    installPlugin(Photoshop, !photoshopPluginInstalled_);
}

void QVPluginsInstaller::installElementsPlugin() {
    if (hostRuns({kElementsID})) alert(Alert::ApplicationIsRunning, "Adobe Photoshop Elements");
    // If one of several bundles lacks its plug-in the flag is false, so this installs for the
    // whole set and does not remove.
    validateElementsInstallStatus();
    installPlugin(Elements, !elementsPluginInstalled_);
}

void QVPluginsInstaller::installAperturePlugin() {
    if (hostRuns({kApertureID})) alert(Alert::ApplicationIsRunning, "Aperture");
    // A version below 3.0 leaves both flags false, so the call below then asks for an install.
    validateApertureInstallStatus();
    installPlugin(Aperture, !aperturePluginInstalled_);
}

void QVPluginsInstaller::installLightroomPlugin() {
    if (hostRuns({kLightroom4ID, kLightroom5ID})) alert(Alert::ApplicationIsRunning, "Lightroom");
    // The preset is shared, so one toggle installs or removes it for versions 4 and 5 together.
    validateLightroomInstallStatus();
    installPlugin(Lightroom, !lightroomPluginInstalled_);
}

// Replaces the hosts' entries by links to the central copy, but not while Photoshop runs. The
// central copy is not refreshed here; checkAndUpdatePlugins does that before it calls.
void QVPluginsInstaller::reinstallPhotoshopPlugin() {
    if (hostRuns({kPhotoshopID})) return alert(Alert::CannotReinstall, "Adobe Photoshop");
    const auto folder = pluginsFolderPath();
    if (!folder) return;
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const auto& app : findAppsWithBundleID(kPhotoshopID))
        links.emplace_back(*folder / photoshopPluginName(), app.parent_path() / photoshopPluginSubpath());
    relink(links, true);
}

void QVPluginsInstaller::reinstallLightroomPlugin() {
    if (hostRuns({kLightroom4ID, kLightroom5ID})) return alert(Alert::ApplicationIsRunning, "Lightroom");
    const auto folder = pluginsFolderPath();
    const auto host = photoshopLightroomPluginPath();
    if (!folder || !host) return;
    // Passing true asks for linking, never for mere removal; relink itself reports a missing
    // central preset.
    relink({{*folder / kCentralPresetName, *host}}, true);
}

void QVPluginsInstaller::reinstallAperturePlugin() {
    if (hostRuns({kApertureID})) return alert(Alert::CannotReinstall, "Aperture");
    const auto folder = pluginsFolderPath();
    const auto host = aperturePluginPath();
    // Both ends have to be known before the host's entry is touched.
    if (!folder || !host) return;
    relink({{*folder / aperturePluginName(), *host}}, true);
}

void QVPluginsInstaller::reinstallElementsPlugin() {
    if (hostRuns({kElementsID})) return alert(Alert::CannotReinstall, "Adobe Photoshop Elements");
    const auto folder = pluginsFolderPath();
    if (!folder) return;
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const auto& b : elementsBundles()) {
        // A missing plug-in ends the method before relink is called, so no host is changed
        // halfway.
        if (!presentAt(*folder / b.pluginName)) {
            QV_LOG_ERROR("Error. Plugin at path %s should exists.", (*folder / b.pluginName).c_str());
            return;
        }
        links.emplace_back(*folder / b.pluginName, b.bundle.parent_path() / "Plug-Ins/Filters" / b.pluginName);
    }
    relink(links, true);
}

// ---- Photoshop Elements 10 and 11 ----

std::vector<fs::path> QVPluginsInstaller::elementsPathsForVersion(const std::string& version) const {
    // The version is a whole number such as "10", compared with the integer part of
    // CFBundleVersion.
    return pathsForAppsWithBundleID(kElementsID, {version});
}

bool QVPluginsInstaller::elementsVersionRuns(const std::string& version) const {
    // The family is found by the integer value of CFBundleVersion ("10.0" is 10); a bundle that
    // runs is known by its CFBundleVersion as written, so each one is asked by its own.
    for (const auto& bundle : elementsPathsForVersion(version))
        if (checkIFApplicationRunningWithBundleID(kElementsID, infoString(bundle, "CFBundleVersion"))) return true;
    return false;
}

// Sets the two flags kept for this version, separate from those validateElementsInstallStatus
// sets. An unsupported version returns before the flags are reached.
void QVPluginsInstaller::validateElementsInstallStatusForVersion(const std::string& version) {
    if (!supportedElementsVersion(version)) {
        QV_LOG_INFO("Currently unsupported photoshop elements version: %s", version.c_str());
        return;
    }
    const auto bundles = elementsPathsForVersion(version);
    QV_LOG_INFO("Found %ld Elements %s apps:", long(bundles.size()), version.c_str());
    // Starts true only if a bundle exists, and one bundle without the plug-in makes it false.
    bool held = !bundles.empty();
    for (const auto& b : bundles) {
        QV_LOG_INFO("%s", b.c_str());
        if (!presentAt(b.parent_path() / photoshopPlugin32Subpath())) held = false;
    }
    elementsInstalledFlag(version) = !bundles.empty();
    elementsPluginInstalledFlag(version) = held;
}

bool QVPluginsInstaller::isElementsPluginNeedUpdateForVersion(const std::string& version) {
    if (!supportedElementsVersion(version)) {
        QV_LOG_INFO("Unsupported version");
        return false;
    }
    // Refreshes this version's flags, because the next line decides by them.
    validateElementsInstallStatusForVersion(version);
    if (!elementsInstalledFlag(version)) return false;
    for (const auto& b : elementsPathsForVersion(version))
        if (needsUpdate(b.parent_path() / photoshopPlugin32Subpath())) return true;
    return false;
}

void QVPluginsInstaller::reinstallElementsPluginForVersion(const std::string& version) {
    if (!supportedElementsVersion(version)) {
        QV_LOG_INFO("Unsupported version");
        return;
    }
    // The version is added to the name in the alert, so version 10 is shown as "Adobe Photoshop
    // Elements 10".
    if (elementsVersionRuns(version)) return alert(Alert::CannotReinstall, "Adobe Photoshop Elements " + version);
    const auto folder = pluginsFolderPath();
    if (!folder) return;
    const fs::path central = *folder / photoshopPlugin32Name();
    // Tested once before the loop, as each bundle of these versions links to the same central
    // plug-in.
    if (!presentAt(central)) {
        QV_LOG_ERROR("Error. Plugin at path %s should exists.", central.c_str());
        return;
    }
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const auto& b : elementsPathsForVersion(version)) links.emplace_back(central, b.parent_path() / photoshopPlugin32Subpath());
    relink(links, true);
}

// Toggles for one version: validate, choose, change, validate again. Unlike installElementsPlugin
// it stops when the host runs, and it does not refresh the central copy, which therefore has to be
// there already.
void QVPluginsInstaller::installElementsPluginForVersion(const std::string& version) {
    if (!supportedElementsVersion(version)) {
        QV_LOG_INFO("Currently unsupported photoshop elements version: %s", version.c_str());
        return;
    }
    if (elementsVersionRuns(version)) return alert(Alert::ApplicationIsRunning, "Adobe Photoshop Elements " + version);
    noteFailure({});
    validateElementsInstallStatusForVersion(version);
    // Read before anything changes, because the validation at the end sets the flag anew.
    const bool remove = elementsPluginInstalledFlag(version);
    const auto folder = pluginsFolderPath();
    if (folder) {
        const fs::path central = *folder / photoshopPlugin32Name();
        if (!presentAt(central)) {
            QV_LOG_ERROR("Error. Plugin at path %s should be present.", central.c_str());
            noteFailure("the plug-in \"" + photoshopPlugin32Name() + "\" is missing");
        } else {
            std::vector<std::pair<fs::path, fs::path>> links;
            for (const auto& b : elementsPathsForVersion(version))
                links.emplace_back(central, b.parent_path() / photoshopPlugin32Subpath());
            // An installed plug-in is removed and a missing one is linked, hence the negation.
            relink(links, !remove);
        }
    }
    validateElementsInstallStatusForVersion(version);
}

// Refreshes the flags of the four hosts and tells whether one of them was found.
bool QVPluginsInstaller::validateEveryHost() {
    bool found = false;
    for (HostType host : {Photoshop, Lightroom, Aperture, Elements}) {
        // A statement of its own, so it runs for each host; inside the || below it would be
        // skipped once a host was found.
        validateInstallStatus(host);
        found = found || hostInstalled(host);
    }
    return found;
}

void QVPluginsInstaller::checkAndUpdatePlugins() {
    // Only what a host holds is kept up to date: with no plug-in in any host (none found, none
    // installed) there is nothing to refresh, and nothing is written.
    validateEveryHost();
    bool held = false;
    for (HostType host : {Photoshop, Lightroom, Aperture, Elements}) held = held || pluginInstalled(host);
    // A host with two applications and a real copy beside only one of them counts as not installed
    // above, but that copy still needs an update, so it is asked for here as well.
    held = held || isPhotoshopPluginNeedUpdate() || isAperturePluginNeedUpdate() || isElementsPluginNeedUpdate() ||
           isLightroomPluginNeedUpdate();
    if (!held) {
        QV_LOG_INFO("No host holds the plug-in: nothing to check");
        return;
    }
    // The central copy comes first, since relink needs its source in place. Hosts that are already
    // linked get the new version through this step alone.
    checkAndUpdatePluginWithName(photoshopPluginName());
    checkAndUpdatePluginWithName(photoshopPlugin32Name());
    checkAndUpdatePluginWithName(aperturePluginName());
    checkAndUpdateLightroomPlugin();
    const bool photoshop = isPhotoshopPluginNeedUpdate();
    const bool aperture = isAperturePluginNeedUpdate();
    const bool elements = isElementsPluginNeedUpdate();
    const bool lightroom = isLightroomPluginNeedUpdate();
    QV_LOG_INFO("Photoshop plugin needs update: %s", photoshop ? "YES" : "NO");
    QV_LOG_INFO("Aperture plugin needs update: %s", aperture ? "YES" : "NO");
    QV_LOG_INFO("Elements plugin needs update: %s", elements ? "YES" : "NO");
    QV_LOG_INFO("Lightroom plugin needs update: %s", lightroom ? "YES" : "NO");
    // Only hosts that still hold a real copy are linked again. Those that are running get an alert
    // and keep their copy, which a later check finds again.
    if (photoshop) reinstallPhotoshopPlugin();
    if (aperture) reinstallAperturePlugin();
    if (elements) reinstallElementsPlugin();
    if (lightroom) reinstallLightroomPlugin();
}
