#include "services/QVPluginsInstaller.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/Log.h"
#include "foundation/Plist.h"
#include "services/QVAtomicFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPhotoshopID = "com.adobe.Photoshop";
constexpr const char* kElementsID = "com.adobe.PhotoshopElements";
constexpr const char* kLightroom4ID = "com.adobe.Lightroom4";
constexpr const char* kLightroom5ID = "com.adobe.Lightroom5";
constexpr const char* kApertureID = "com.apple.Aperture";
constexpr const char* kBridgeName = "QuandrelBridge";
constexpr const char* kCentralPresetName = "Quandrel.lrtemplate";
constexpr const char* kTemplateName = "template.lrtemplate";
constexpr const char* kLauncherName = "QVLauncherBridge";

bool presentAt(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool isPackage(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".app" || ext == ".plugin" || ext == ".ApertureEdit";
}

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

std::string infoString(const fs::path& bundle, const char* key) {
    auto info = infoOf(bundle);
    const qv::PlistValue* v = info ? info->find(key) : nullptr;
    return v && v->isString() ? v->stringValue() : std::string();
}

// The integer value of a version text written back as a decimal number ("12.0" -> "12").
std::string integerVersion(const std::string& version) {
    return std::to_string(std::strtoul(version.c_str(), nullptr, 10));
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

std::optional<std::string> readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// ---- file primitives ------------------------------------------------------------------------------

bool QVInstallerFiles::removeItemAtPath(const fs::path& path) {
    if (path.empty() || !presentAt(path)) return true;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) QV_LOG_ERROR("Error: could not remove %s: %s", path.c_str(), ec.message().c_str());
    return !ec;
}

bool QVInstallerFiles::createFolderAtPath(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    fs::create_directories(path, ec);
    if (ec) QV_LOG_ERROR("Error: could not create %s: %s", path.c_str(), ec.message().c_str());
    return !ec;
}

bool QVInstallerFiles::copyItemAtPath(const fs::path& from, const fs::path& to) {
    if (!createFolderAtPath(to.parent_path())) return false;
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) QV_LOG_ERROR("Error: could not copy %s: %s", from.c_str(), ec.message().c_str());
    return !ec;
}

bool QVInstallerFiles::copyLinkForItemAtPath(const fs::path& target, const fs::path& link) {
    if (!createFolderAtPath(link.parent_path())) return false;
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec) QV_LOG_ERROR("Error: could not link %s: %s", link.c_str(), ec.message().c_str());
    return !ec;
}

// ---- installer ------------------------------------------------------------------------------------

QVPluginsInstaller::QVPluginsInstaller(Roots roots, std::string applicationName, std::string pluginAppName)
    : roots_(std::move(roots)), applicationName_(std::move(applicationName)), pluginAppName_(std::move(pluginAppName)) {}

QVPluginsInstaller::~QVPluginsInstaller() = default;

void QVPluginsInstaller::pause(double seconds) const {
    if (pauseScale > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds * pauseScale));
}

void QVPluginsInstaller::alert(Alert a, const std::string& host) const {
    if (showAlert) showAlert(a, host);
}

std::optional<fs::path> QVPluginsInstaller::pluginsFolderPath() {
    if (pluginsFolder_) return pluginsFolder_;
    if (roots_.localSupportFolder.empty()) {
        QV_LOG_ERROR("Could not find Application Support directory");
        return std::nullopt;
    }
    const fs::path folder = roots_.localSupportFolder / "QuorVel Software" / pluginAppName_ / "Plug-Ins";
    if (!QVInstallerFiles::createFolderAtPath(folder)) return std::nullopt;
    pluginsFolder_ = folder;
    return pluginsFolder_;
}

std::optional<fs::path> QVPluginsInstaller::aperturePluginPath() const {
    if (roots_.localSupportFolder.empty()) return std::nullopt;
    return roots_.localSupportFolder / "Aperture" / "Plug-Ins" / aperturePluginName();
}

std::optional<fs::path> QVPluginsInstaller::photoshopLightroomPluginPath() const {
    if (roots_.userSupportFolder.empty()) return std::nullopt;
    return roots_.userSupportFolder / "Adobe" / "Lightroom" / "External Editor Presets" / (pluginAppName_ + ".lrtemplate");
}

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
            const bool folder = it->is_directory(dirError);
            if (hidden || !folder) {
                if (folder) it.disable_recursion_pending();
                continue;
            }
            if (isPackage(p)) {
                it.disable_recursion_pending();
                if (infoString(p, "CFBundleIdentifier") == bundleID) found.push_back(p);
            } else if (it.depth() >= 2) {
                it.disable_recursion_pending();  // plain folders are entered two levels deep at most
            }
        }
    }
    return found;
}

std::vector<fs::path> QVPluginsInstaller::pathsForAppsWithBundleID(const std::string& bundleID,
                                                                   const std::set<std::string>& versions) const {
    auto apps = findAppsWithBundleID(bundleID);
    if (versions.empty()) return apps;
    std::vector<fs::path> kept;
    for (const auto& app : apps)
        if (versions.count(integerVersion(infoString(app, "CFBundleVersion")))) kept.push_back(app);
    return kept;
}

std::string QVPluginsInstaller::versionForBundle(const fs::path& bundle) {
    return infoString(bundle, "CFBundleShortVersionString") + "." + infoString(bundle, "CFBundleVersion");
}

bool QVPluginsInstaller::checkIFApplicationRunningWithBundleID(const std::string& bundleID,
                                                               const std::string& version) const {
    return !bundleID.empty() && isRunning && isRunning(bundleID, version);
}

bool QVPluginsInstaller::hostRuns(std::initializer_list<const char*> bundleIDs) const {
    for (const char* id : bundleIDs)
        if (checkIFApplicationRunningWithBundleID(id)) return true;
    return false;
}

std::vector<QVPluginsInstaller::ElementsBundle> QVPluginsInstaller::elementsBundles() const {
    std::vector<ElementsBundle> out;
    for (const auto& b : pathsForAppsWithBundleID(kElementsID, {"10", "11", "12", "13"})) {
        const std::string v = integerVersion(infoString(b, "CFBundleVersion"));
        out.push_back({b, v == "12" || v == "13" ? photoshopPluginName() : photoshopPlugin32Name()});
    }
    return out;
}

void QVPluginsInstaller::validatePhotoshopInstallStatus() {
    const auto apps = findAppsWithBundleID(kPhotoshopID);
    QV_LOG_INFO("Found %ld photoshops apps:", long(apps.size()));
    photoshopInstalled_ = !apps.empty();
    photoshopPluginInstalled_ = !apps.empty();
    for (const auto& app : apps)
        if (!presentAt(app.parent_path() / photoshopPluginSubpath())) photoshopPluginInstalled_ = false;
}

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
    for (const auto& app : findAppsWithBundleID(kApertureID))
        if (std::strtod(infoString(app, "CFBundleShortVersionString").c_str(), nullptr) >= 3.0) apertureInstalled_ = true;
    const auto path = aperturePluginPath();
    aperturePluginInstalled_ = apertureInstalled_ && path && presentAt(*path);
}

void QVPluginsInstaller::validateElementsInstallStatus() {
    const auto bundles = elementsBundles();
    QV_LOG_INFO("Found %ld Elements apps:", long(bundles.size()));
    elementsInstalled_ = !bundles.empty();
    elementsPluginInstalled_ = !bundles.empty();
    for (const auto& b : bundles)
        if (!presentAt(b.bundle.parent_path() / "Plug-Ins/Filters" / b.pluginName)) elementsPluginInstalled_ = false;
}

bool QVPluginsInstaller::needsUpdate(const fs::path& hostPath) const {
    std::error_code ec;
    const auto status = fs::symlink_status(hostPath, ec);
    return fs::exists(status) && !fs::is_symlink(status);
}

bool QVPluginsInstaller::isPhotoshopPluginNeedUpdate() {
    for (const auto& app : findAppsWithBundleID(kPhotoshopID))
        if (needsUpdate(app.parent_path() / photoshopPluginSubpath())) return true;
    return false;
}

bool QVPluginsInstaller::isLightroomPluginNeedUpdate() {
    const auto preset = photoshopLightroomPluginPath();
    if (!preset) {
        QV_LOG_ERROR("Error: Could not configure Lightroom Plugin paht.");
        return false;
    }
    return needsUpdate(*preset);
}

bool QVPluginsInstaller::isAperturePluginNeedUpdate() {
    validateApertureInstallStatus();
    const auto path = aperturePluginPath();
    return apertureInstalled_ && path && needsUpdate(*path);
}

bool QVPluginsInstaller::isElementsPluginNeedUpdate() {
    validateElementsInstallStatus();
    if (!elementsInstalled_) return false;
    for (const auto& b : elementsBundles())
        if (needsUpdate(b.bundle.parent_path() / "Plug-Ins/Filters" / b.pluginName)) return true;
    return false;
}

void QVPluginsInstaller::relink(const std::vector<std::pair<fs::path, fs::path>>& centralToHost, bool linkAgain) {
    for (const auto& [central, host] : centralToHost) {
        if (!linkAgain) {
            QVInstallerFiles::removeItemAtPath(host);
            continue;
        }
        if (!presentAt(central)) {
            QV_LOG_ERROR("Error. Plugin at path %s should be present.", central.c_str());
            continue;
        }
        QVInstallerFiles::removeItemAtPath(host);
        QVInstallerFiles::copyLinkForItemAtPath(central, host);
    }
}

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
        if (versionForBundle(resource) == versionForBundle(central)) return;
        QV_LOG_INFO("Plugin %s needs update.", name.c_str());
        QVInstallerFiles::removeItemAtPath(central);
        pause(0.5);
    }
    if (!QVInstallerFiles::copyItemAtPath(resource, central)) return;
    if (name == aperturePluginName()) {
        pause(1.0);
        const fs::path launcher = central / "Contents" / "Resources" / kLauncherName;
        if (!presentAt(launcher)) {
            QV_LOG_ERROR("Error: QVLauncherBridge should be present in %s", central.c_str());
            return;
        }
        std::error_code ec;
        const auto perms = fs::status(launcher, ec).permissions() & fs::perms::mask;
        if (!ec && perms != fs::perms(0755)) {
            QV_LOG_INFO("Permissions for QVLauncherBridge should be corrected");
            fs::permissions(launcher, fs::perms(0755), ec);
            if (ec) QV_LOG_ERROR("Error: Could not correct permissions for QVLauncherBridge.");
        }
    }
}

std::optional<std::string> QVPluginsInstaller::generateLightroomPluginContnets() const {
    const auto text = readText(roots_.resourcesFolder / kTemplateName);
    if (!text) {
        QV_LOG_ERROR("Error: %s should be present in bundle.", kTemplateName);
        return std::nullopt;
    }
    const fs::path bridge = roots_.localSupportFolder / "QuorVel Software" / pluginAppName_ / "Plug-Ins" / kBridgeName;
    // The four placeholders in order; the values are ours, never the template's, and a template
    // with another number of placeholders is refused.
    const std::string values[] = {kLightroomPresetUUID, lightroomPluginMenuItemName(), lightroomPluginMenuItemName(),
                                  bridge.string()};
    std::string out;
    std::size_t used = 0, pos = 0;
    for (std::size_t at; (at = text->find("%@", pos)) != std::string::npos; pos = at + 2) {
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
    out.append(*text, pos, std::string::npos);
    return out;
}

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
            QVInstallerFiles::removeItemAtPath(centralBridge);
            pause(0.2);
        }
        QVInstallerFiles::copyItemAtPath(resource, centralBridge);
    }
    const auto contents = generateLightroomPluginContnets();
    if (!contents) {
        QV_LOG_ERROR("Error: Could not generate Lightroom Plugin Contents.");
        return;
    }
    const fs::path preset = *folder / kCentralPresetName;
    if (readText(preset) == contents) return;
    QV_LOG_INFO("Lightroom plugin needs update");
    std::string error;
    // Written in place atomically: the link in Lightroom's folder never sees half a file.
    if (!QVAtomicFile::write(preset, *contents, &error))
        QV_LOG_ERROR("Error: Could write Lightroom Plugin to file %s because: %s", preset.c_str(), error.c_str());
}

void QVPluginsInstaller::installPhotoshopPlugin() {
    if (hostRuns({kPhotoshopID})) alert(Alert::ApplicationIsRunning, "Adobe Photoshop");
    checkAndUpdatePluginWithName(photoshopPluginName());
    pause(0.5);
    checkAndUpdatePluginWithName(photoshopPlugin32Name());
    pause(0.5);
    validatePhotoshopInstallStatus();
    const auto folder = pluginsFolderPath();
    if (!folder) return;
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const auto& app : findAppsWithBundleID(kPhotoshopID))
        links.emplace_back(*folder / photoshopPluginName(), app.parent_path() / photoshopPluginSubpath());
    relink(links, !photoshopPluginInstalled_);
    pause(0.5);
    validatePhotoshopInstallStatus();
}

void QVPluginsInstaller::installElementsPlugin() {
    if (hostRuns({kElementsID})) alert(Alert::ApplicationIsRunning, "Adobe Photoshop Elements");
    checkAndUpdatePluginWithName(photoshopPluginName());
    pause(0.5);
    checkAndUpdatePluginWithName(photoshopPlugin32Name());
    pause(0.5);
    validateElementsInstallStatus();
    const auto folder = pluginsFolderPath();
    if (!folder) return;
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const auto& b : elementsBundles()) {
        if (!presentAt(*folder / b.pluginName)) {
            QV_LOG_ERROR("Error. Plugin at path %s should be present.", (*folder / b.pluginName).c_str());
            break;
        }
        links.emplace_back(*folder / b.pluginName, b.bundle.parent_path() / "Plug-Ins/Filters" / b.pluginName);
    }
    relink(links, !elementsPluginInstalled_);
    pause(0.5);
    validateElementsInstallStatus();
}

void QVPluginsInstaller::installAperturePlugin() {
    if (hostRuns({kApertureID})) alert(Alert::ApplicationIsRunning, "Aperture");
    checkAndUpdatePluginWithName(aperturePluginName());
    pause(0.5);
    validateApertureInstallStatus();
    const auto folder = pluginsFolderPath();
    const auto host = aperturePluginPath();
    if (!folder || !host) return;
    relink({{*folder / aperturePluginName(), *host}}, !aperturePluginInstalled_);
    pause(0.5);
    validateApertureInstallStatus();
}

void QVPluginsInstaller::installLightroomPlugin() {
    if (hostRuns({kLightroom4ID, kLightroom5ID})) alert(Alert::ApplicationIsRunning, "Lightroom");
    checkAndUpdateLightroomPlugin();
    pause(0.5);
    validateLightroomInstallStatus();
    const auto folder = pluginsFolderPath();
    const auto host = photoshopLightroomPluginPath();
    if (!folder || !host) return;
    relink({{*folder / kCentralPresetName, *host}}, !lightroomPluginInstalled_);
    pause(0.5);
    validateLightroomInstallStatus();
}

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
    relink({{*folder / kCentralPresetName, *host}}, true);
}

void QVPluginsInstaller::reinstallAperturePlugin() {
    if (hostRuns({kApertureID})) return alert(Alert::CannotReinstall, "Aperture");
    const auto folder = pluginsFolderPath();
    const auto host = aperturePluginPath();
    if (!folder || !host) return;
    relink({{*folder / aperturePluginName(), *host}}, true);
}

void QVPluginsInstaller::reinstallElementsPlugin() {
    if (hostRuns({kElementsID})) return alert(Alert::CannotReinstall, "Adobe Photoshop Elements");
    const auto folder = pluginsFolderPath();
    if (!folder) return;
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const auto& b : elementsBundles()) {
        if (!presentAt(*folder / b.pluginName)) {
            QV_LOG_ERROR("Error. Plugin at path %s should exists.", (*folder / b.pluginName).c_str());
            return;
        }
        links.emplace_back(*folder / b.pluginName, b.bundle.parent_path() / "Plug-Ins/Filters" / b.pluginName);
    }
    relink(links, true);
}

void QVPluginsInstaller::checkAndUpdatePlugins() {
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
    if (photoshop) reinstallPhotoshopPlugin();
    if (aperture) reinstallAperturePlugin();
    if (elements) reinstallElementsPlugin();
    if (lightroom) reinstallLightroomPlugin();
}
