/*
 * Installs and removes plug-ins for image editing hosts inside a temporary folder tree and checks
 * what ends up on disk. Bundles from the resources folder are copied to one central folder, and
 * each host gets a symbolic link to the central copy; a repeated install request removes the link
 * again. Host bundles are faked by an Info.plist, since identifier and version are what the
 * installer goes by. Later tests cover the standard folders taken from the environment and
 * settings, the queue that runs requests on a worker, error reporting, and the detection of a
 * running host. Tests that change environment variables do so for the whole process.
 */
#include "services/QVPluginsInstaller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Plist.h"
#include "foundation/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace {

// Writes just enough of a bundle to be recognised. Calling it again on the same path replaces the
// plist and leaves other files alone, which the tests use to raise a version in place. The two
// versions are later joined as short version and build: "2.0" and "7" read as "2.0.7".
void makeBundle(const fs::path& bundle, const std::string& id, const std::string& version,
                const std::string& shortVersion = "1.0") {
    fs::create_directories(bundle / "Contents");
    qv::PlistDictionary info;
    info.set("CFBundleIdentifier", qv::PlistValue::string(id));
    info.set("CFBundleVersion", qv::PlistValue::string(version));
    info.set("CFBundleShortVersionString", qv::PlistValue::string(shortVersion));
    const auto bytes = qv::writeXMLPlist(qv::PlistValue::dictionary(info)).bytes;
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // plist is complete on disk before the function returns.
    std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string text(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks at the entry itself and does not follow it, so a link whose target is gone still counts as
// a link, and a missing path is simply false.
bool isLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

// Gives each test its own root with application folders, support folders and resources below it,
// so nothing outside the temporary folder is installed to. Alerts are collected in the order they
// are raised instead of being shown. No central copy exists at the start; a test gets one by
// installing or by asking for it by name.
class PluginsInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("installer-test");
        ASSERT_TRUE(dir);
        root = dir->path();
        apps = root / "Applications";
        res = root / "Resources";
        makeBundle(res / "OrvaneHDRPlugin.plugin", "com.orvane.hdr.plugin", "7", "2.0");
        makeBundle(res / "OrvaneHDRPlugin32.plugin", "com.orvane.hdr.plugin32", "7", "2.0");
        makeBundle(res / "OrvaneHDRPlugin.ApertureEdit", "com.orvane.hdr.aperture", "7", "2.0");
        fs::create_directories(res / "OrvaneHDRPlugin.ApertureEdit/Contents/Resources");
        // The launcher starts without execute permission (0644), so that the executable mode found
        // after a copy can only come from the installer.
        std::ofstream(res / "OrvaneHDRPlugin.ApertureEdit/Contents/Resources/QVLauncherBridge") << "launcher";
        ::chmod((res / "OrvaneHDRPlugin.ApertureEdit/Contents/Resources/QVLauncherBridge").c_str(), 0644);
        std::ofstream(res / "QuandrelBridge") << "bridge v1";
        // The four placeholders are filled in this order: preset identifier, menu text, title and
        // path of the bridge.
        std::ofstream(res / "template.lrtemplate") << "id=%@ menu=%@ title=%@ bridge=%@\n";
        installer = std::make_unique<QVPluginsInstaller>(
            QVPluginsInstaller::Roots{{apps}, root / "Local", root / "User", res, root / "tmp"}, "Orvane HDR Pro");
        installer->pauseScale = 0;
        installer->setAlertHandler([this](QVPluginsInstaller::Alert a, const std::string& host) {
            alerts.emplace_back(a, host);
        });
    }
    // Where the installer keeps the copies that the links point to, given the roots built above.
    fs::path central() const { return root / "Local/QuorVel Software/OrvaneHDR/Plug-Ins"; }

    std::optional<qv::TemporaryDirectory> dir;
    fs::path root, apps, res;
    std::unique_ptr<QVPluginsInstaller> installer;
    std::vector<std::pair<QVPluginsInstaller::Alert, std::string>> alerts;
};

TEST_F(PluginsInstallerTest, FindsHostsUpToTwoFoldersDown) {
    makeBundle(apps / "Adobe Photoshop CC/Adobe Photoshop CC.app", "com.adobe.Photoshop", "15");
    makeBundle(apps / "Tools/Adobe/Photoshop 2.app", "com.adobe.Photoshop", "16");
    // Three folders lie between the search root and this bundle, one more than the search goes
    // down.
    makeBundle(apps / "a/b/c/Too Deep.app", "com.adobe.Photoshop", "17");
    // Folders whose name starts with a dot are not searched, even at a depth that would otherwise
    // count.
    makeBundle(apps / ".hidden/Hidden.app", "com.adobe.Photoshop", "18");
    // The identifier must match whole: this one merely begins with the one asked for.
    makeBundle(apps / "Other.app", "com.adobe.Photoshopper", "1");
    auto found = installer->findAppsWithBundleID("com.adobe.Photoshop");
    // Directories are listed in no fixed order, so the result is sorted before it is compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<fs::path>{apps / "Adobe Photoshop CC/Adobe Photoshop CC.app",
                                            apps / "Tools/Adobe/Photoshop 2.app"}));
    // Versions compare as integers.
    makeBundle(apps / "PSE12/Elements.app", "com.adobe.PhotoshopElements", "12.0");
    makeBundle(apps / "PSE9/Elements.app", "com.adobe.PhotoshopElements", "9.0");
    // "12.0" is taken as 12 and matches the "12" in the list, while "9.0" becomes 9, which is not
    // asked for.
    EXPECT_EQ(installer->pathsForAppsWithBundleID("com.adobe.PhotoshopElements", {"10", "11", "12", "13"}),
              (std::vector<fs::path>{apps / "PSE12/Elements.app"}));
}

TEST_F(PluginsInstallerTest, InstallLinksTheCentralCopyAndASecondCallUninstalls) {
    makeBundle(apps / "Adobe Photoshop CC/Adobe Photoshop CC.app", "com.adobe.Photoshop", "15");
    // The filters folder sits beside the application bundle, not inside it. The test does not
    // create it, so the install has to.
    const fs::path host = apps / "Adobe Photoshop CC/Plug-Ins/Filters/OrvaneHDRPlugin.plugin";
    installer->installPhotoshopPlugin();
    ASSERT_TRUE(isLink(host));
    EXPECT_EQ(fs::read_symlink(host), central() / "OrvaneHDRPlugin.plugin");
    // The 32-bit bundle is copied to the central folder as well, although this host is linked to
    // the other one.
    EXPECT_TRUE(fs::exists(central() / "OrvaneHDRPlugin32.plugin/Contents/Info.plist"));
    EXPECT_TRUE(installer->photoshopInstalled());
    EXPECT_TRUE(installer->photoshopPluginInstalled());
    EXPECT_FALSE(installer->isPhotoshopPluginNeedUpdate());

    // The same call now finds the plug-in installed and takes it out, so callers must not repeat
    // it to make sure of an install.
    installer->installPhotoshopPlugin();
    // Uses symlink_status because a plain exists follows links and would also be false for a link
    // left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(host)));
    EXPECT_FALSE(installer->photoshopPluginInstalled());
    EXPECT_TRUE(alerts.empty());
}

TEST_F(PluginsInstallerTest, AnOldStyleCopyIsReplacedByALink) {
    makeBundle(apps / "PS/Photoshop.app", "com.adobe.Photoshop", "15");
    const fs::path host = apps / "PS/Plug-Ins/Filters/OrvaneHDRPlugin.plugin";
    // A real folder with version 1.0.3 stands where the link belongs; both the update check and
    // the replacement start from that.
    makeBundle(host, "com.orvane.hdr.plugin", "3", "1.0");
    EXPECT_TRUE(installer->isPhotoshopPluginNeedUpdate());
    installer->checkAndUpdatePlugins();
    EXPECT_TRUE(isLink(host));
    EXPECT_FALSE(installer->isPhotoshopPluginNeedUpdate());

    // While the host runs nothing is touched, and the user is told.
    installer->isRunning = [](const std::string& id, const std::string&) { return id == "com.adobe.Photoshop"; };
    // The link has to go first: writing the bundle through it would change the central copy
    // instead of making a folder at the host.
    QVInstallerFiles::removeItemAtPath(host);
    makeBundle(host, "com.orvane.hdr.plugin", "3", "1.0");
    installer->reinstallPhotoshopPlugin();
    EXPECT_FALSE(isLink(host));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, QVPluginsInstaller::Alert::CannotReinstall);
    EXPECT_EQ(alerts[0].second, "Adobe Photoshop");
}

TEST_F(PluginsInstallerTest, CentralCopiesRefreshOnlyWhenTheVersionDiffers) {
    const fs::path copy = central() / "OrvaneHDRPlugin.plugin";
    installer->checkAndUpdatePluginWithName("OrvaneHDRPlugin.plugin");
    // The marker is not part of the resource, so it survives as long as the copy is left alone and
    // vanishes when the copy is replaced.
    std::ofstream(copy / "marker") << "x";
    installer->checkAndUpdatePluginWithName("OrvaneHDRPlugin.plugin");
    EXPECT_TRUE(fs::exists(copy / "marker"));  // same "2.0.7": left alone
    // Raising the build from 7 to 8 with the short version unchanged is enough: "2.0.7" and
    // "2.0.8" differ.
    makeBundle(res / "OrvaneHDRPlugin.plugin", "com.orvane.hdr.plugin", "8", "2.0");
    installer->checkAndUpdatePluginWithName("OrvaneHDRPlugin.plugin");
    // A missing marker shows that the old copy was removed as a whole, not written over file by
    // file.
    EXPECT_FALSE(fs::exists(copy / "marker"));
    EXPECT_EQ(QVPluginsInstaller::versionForBundle(copy), "2.0.8");

    // The Aperture launcher is made executable after a copy.
    installer->checkAndUpdatePluginWithName("OrvaneHDRPlugin.ApertureEdit");
    struct stat st {};
    ASSERT_EQ(::stat((central() / "OrvaneHDRPlugin.ApertureEdit/Contents/Resources/QVLauncherBridge").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which went from 0644 in the
    // resource to 0755 in the copy.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(PluginsInstallerTest, LightroomGetsAGeneratedPresetThroughALink) {
    makeBundle(apps / "Adobe Lightroom 5.app", "com.adobe.Lightroom5", "5");
    installer->installLightroomPlugin();
    const fs::path link = root / "User/Adobe/Lightroom/External Editor Presets/OrvaneHDR.lrtemplate";
    ASSERT_TRUE(isLink(link));
    // Reading goes through the link to the generated preset. The bridge path in it is that of the
    // central copy, not of the resource, so the preset does not depend on where the resources lie.
    EXPECT_EQ(text(link), std::string("id=") + QVPluginsInstaller::kLightroomPresetUUID +
                              " menu=Orvane HDR Pro... title=Orvane HDR Pro... bridge=" +
                              (central() / "QuandrelBridge").string() + "\n");
    EXPECT_EQ(text(central() / "QuandrelBridge"), "bridge v1");
    EXPECT_TRUE(installer->lightroomPluginInstalled());

    // Two placeholders cannot take the four values, so generation reports failure for such a
    // template.
    std::ofstream(res / "template.lrtemplate") << "only %@ and %@\n";
    EXPECT_FALSE(installer->generateLightroomPluginContnets());
}

TEST_F(PluginsInstallerTest, ElementsAndApertureVersions) {
    makeBundle(apps / "PSE12/Elements.app", "com.adobe.PhotoshopElements", "12.0");
    makeBundle(apps / "PSE10/Elements.app", "com.adobe.PhotoshopElements", "10");
    makeBundle(apps / "Aperture.app", "com.apple.Aperture", "1", "2.1");
    installer->installElementsPlugin();
    // The version chooses the bundle: 12 gets the 64-bit plug-in, 10 the 32-bit one under its own
    // file name.
    EXPECT_TRUE(isLink(apps / "PSE12/Plug-Ins/Filters/OrvaneHDRPlugin.plugin"));
    EXPECT_TRUE(isLink(apps / "PSE10/Plug-Ins/Filters/OrvaneHDRPlugin32.plugin"));
    EXPECT_TRUE(installer->elementsPluginInstalled());

    installer->validateApertureInstallStatus();
    // The short version decides here: 2.1 does not count as an installed host and 3.0 does, while
    // the build stays "1" both times.
    EXPECT_FALSE(installer->apertureInstalled());
    makeBundle(apps / "Aperture.app", "com.apple.Aperture", "1", "3.0");
    // The status is worked out again after the bundle has changed, before the flag is read.
    installer->validateApertureInstallStatus();
    EXPECT_TRUE(installer->apertureInstalled());
    // Finding the host and finding the plug-in in it are separate answers.
    EXPECT_FALSE(installer->aperturePluginInstalled());
}

// Photoshop Elements 10 and 11 are worked one version at a time, each with the 32-bit plug-in; the
// other versions are not theirs to touch.
TEST_F(PluginsInstallerTest, Elements10And11AreWorkedOneVersionAtATimeWithThe32BitPlugin) {
    makeBundle(apps / "PSE10/Elements.app", "com.adobe.PhotoshopElements", "10.0");
    makeBundle(apps / "PSE11/Elements.app", "com.adobe.PhotoshopElements", "11");
    makeBundle(apps / "PSE12/Elements.app", "com.adobe.PhotoshopElements", "12.0");
    const fs::path host10 = apps / "PSE10/Plug-Ins/Filters/OrvaneHDRPlugin32.plugin";
    const fs::path host11 = apps / "PSE11/Plug-Ins/Filters/OrvaneHDRPlugin32.plugin";
    const fs::path host12 = apps / "PSE12/Plug-Ins/Filters/OrvaneHDRPlugin32.plugin";
    // "10.0" and "11" are both matched by their whole number, so each list holds exactly its own
    // version.
    EXPECT_EQ(installer->elements10Paths(), (std::vector<fs::path>{apps / "PSE10/Elements.app"}));
    EXPECT_EQ(installer->elements11Paths(), (std::vector<fs::path>{apps / "PSE11/Elements.app"}));

    // Without the central 32-bit copy nothing is linked, and the user can be told why.
    installer->installElementsPluginForVersion("10");
    EXPECT_FALSE(fs::exists(fs::symlink_status(host10)));
    EXPECT_NE(installer->lastError().find("OrvaneHDRPlugin32.plugin"), std::string::npos);

    // Installing for one version makes the link but does not fetch the copy it points to, so the
    // copy is brought in first.
    installer->checkAndUpdatePluginWithName("OrvaneHDRPlugin32.plugin");
    installer->installElementsPluginForVersion("10");
    ASSERT_TRUE(isLink(host10));
    EXPECT_EQ(fs::read_symlink(host10), central() / "OrvaneHDRPlugin32.plugin");
    EXPECT_TRUE(installer->elements10Installed());
    EXPECT_TRUE(installer->elements10PluginInstalled());
    EXPECT_FALSE(fs::exists(fs::symlink_status(host11))) << "version 11 is another family member";
    // The install for version 10 is no check of version 11, whose status is worked out by its own
    // call.
    installer->validateElements11InstallStatus();
    EXPECT_TRUE(installer->elements11Installed());
    EXPECT_FALSE(installer->elements11PluginInstalled());

    // Versions 12 and 13 take the 64-bit plug-in through the whole family: nothing here for them.
    for (const char* other : {"12", "9"}) {
        // Both requests are ignored, whether the version has a bundle here (12) or none at all
        // (9).
        installer->installElementsPluginForVersion(other);
        installer->reinstallElementsPluginForVersion(other);
        EXPECT_FALSE(installer->isElementsPluginNeedUpdateForVersion(other)) << other;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(host12)));

    // An old-style copy in version 11's folder needs an update; the reinstall puts a link there.
    makeBundle(host11, "com.orvane.hdr.plugin32", "3", "1.0");
    EXPECT_TRUE(installer->isElements11PluginNeedUpdate());
    // Version 10 is already linked to the current copy, so the old folder in version 11 does not
    // make it look outdated.
    EXPECT_FALSE(installer->isElements10PluginNeedUpdate());
    installer->reinstallElements11Plugin();
    ASSERT_TRUE(isLink(host11));
    EXPECT_EQ(fs::read_symlink(host11), central() / "OrvaneHDRPlugin32.plugin");
    EXPECT_FALSE(installer->isElements11PluginNeedUpdate());

    // While Elements 10 runs (its bundle reads "10.0"), neither an install nor a reinstall touches
    // its folder; the user is told which version to restart.
    installer->isRunning = [](const std::string& id, const std::string& version) {
        // The version arrives as the bundle states it, "10.0" and not "10"; a comparison with the
        // short form would make the host look idle.
        return id == "com.adobe.PhotoshopElements" && version == "10.0";
    };
    installer->installElementsPluginForVersion("10");
    installer->reinstallElements10Plugin();
    // An install on a plug-in that is present would normally remove it, so the surviving link
    // shows that the request stopped before changing anything.
    EXPECT_TRUE(isLink(host10));
    // One alert comes from each call, in call order, and the kind tells a refused install from a
    // refused reinstall.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0], std::make_pair(QVPluginsInstaller::Alert::ApplicationIsRunning, std::string("Adobe Photoshop Elements 10")));
    EXPECT_EQ(alerts[1], std::make_pair(QVPluginsInstaller::Alert::CannotReinstall, std::string("Adobe Photoshop Elements 10")));

    // Asked again once it has quit, the install removes the version's plug-in: it was installed.
    installer->isRunning = nullptr;
    installer->installElementsPluginForVersion("10");
    EXPECT_FALSE(fs::exists(fs::symlink_status(host10)));
    EXPECT_FALSE(installer->elements10PluginInstalled());
    EXPECT_TRUE(isLink(host11)) << "version 11 keeps its plug-in";
}

}  // namespace

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>

#include "foundation/UserDefaults.h"

namespace {

TEST(PluginsInstallerPlaces, HostsAreLookedForUnderTheHomeAndTheSettingsPrefix) {
    auto dir = qv::TemporaryDirectory::create("installer-places");
    ASSERT_TRUE(dir);
    const fs::path home = dir->path() / "home", prefix = dir->path() / "opt";
    const char* oldHome = std::getenv("HOME");
    // The value is copied because setenv may invalidate the text getenv returned; after that the
    // old pointer serves just to tell whether the variable was set.
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("ORVANE_PLUGINS_DIR", (dir->path() / "plugins").c_str(), 1);
    auto settings = qv::UserDefaults::inMemory();
    auto roots = QVPluginsInstaller::Roots::standard(*settings);
    // With no prefix in the settings the home is the one place searched, and both support folders
    // are the same.
    EXPECT_EQ(roots.applicationFolders, std::vector<fs::path>{home / "Applications"});
    EXPECT_EQ(roots.localSupportFolder, home / "Library/Application Support");
    EXPECT_EQ(roots.userSupportFolder, home / "Library/Application Support");
    EXPECT_EQ(roots.resourcesFolder, dir->path() / "plugins");

    settings->setString(prefix.string(), QVPluginsInstaller::kHostsPrefixKey);
    roots = QVPluginsInstaller::Roots::standard(*settings);
    // A prefix adds a second applications folder after the one in the home. It also moves the
    // local support folder, while the user's own stays in the home.
    EXPECT_EQ(roots.applicationFolders, (std::vector<fs::path>{home / "Applications", prefix / "Applications"}));
    EXPECT_EQ(roots.localSupportFolder, prefix / "Library/Application Support");
    EXPECT_EQ(roots.userSupportFolder, home / "Library/Application Support");

    // A prefix that is no absolute folder is not searched.
    settings->setString("opt", QVPluginsInstaller::kHostsPrefixKey);
    roots = QVPluginsInstaller::Roots::standard(*settings);
    EXPECT_EQ(roots.applicationFolders, std::vector<fs::path>{home / "Applications"});
    EXPECT_EQ(roots.localSupportFolder, home / "Library/Application Support");
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    ::unsetenv("ORVANE_PLUGINS_DIR");
}

// The central copies are the application's own files: they go under its XDG data folder, and only
// once a host that was found gets the plug-in. Checking with no host holding it writes nothing.
TEST(PluginsInstallerPlaces, TheCentralCopiesLiveInTheDataFolderAndComeOnlyWithAnInstall) {
    auto dir = qv::TemporaryDirectory::create("installer-own-places");
    ASSERT_TRUE(dir);
    const fs::path home = dir->path() / "home", data = dir->path() / "data";
    fs::create_directories(home);
    fs::create_directories(data);
    const char* oldHome = std::getenv("HOME");
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedHome = oldHome ? oldHome : "", savedData = oldData ? oldData : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("ORVANE_PLUGINS_DIR", (dir->path() / "res").c_str(), 1);
    auto settings = qv::UserDefaults::inMemory();
    // The folders are read from the environment at this point. The variables are put back right
    // after, and the rest of the test works from the roots.
    auto roots = QVPluginsInstaller::Roots::standard(*settings);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    if (oldData) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("ORVANE_PLUGINS_DIR");
    EXPECT_EQ(roots.ownSupportFolder, data / "orvane-hdr-pro");

    // The plug-ins of this build, a host with none installed, then one that gets it.
    const fs::path res = dir->path() / "res";
    makeBundle(res / "OrvaneHDRPlugin.plugin", "com.orvane.hdr.plugin", "7", "2.0");
    makeBundle(res / "OrvaneHDRPlugin32.plugin", "com.orvane.hdr.plugin32", "7", "2.0");
    roots.resourcesFolder = res;
    QVPluginsInstaller installer(roots, "Orvane HDR Pro");
    installer.pauseScale = 0;
    // With the standard roots the central folder lies below the application's own data folder,
    // unlike in the fixture, where it is below the local support folder.
    const fs::path central = data / "orvane-hdr-pro/QuorVel Software/OrvaneHDR/Plug-Ins";
    EXPECT_EQ(installer.centralFolder(), central);
    installer.checkAndUpdatePlugins();
    EXPECT_FALSE(fs::exists(data / "orvane-hdr-pro/QuorVel Software")) << "no host: nothing to keep up to date";
    makeBundle(home / "Applications/Photoshop.app", "com.adobe.Photoshop", "25");
    // Finding a host is not enough to create copies: the check updates what is installed and does
    // not install by itself.
    installer.checkAndUpdatePlugins();
    EXPECT_FALSE(fs::exists(data / "orvane-hdr-pro/QuorVel Software")) << "a host without the plug-in: still nothing";
    installer.installPhotoshopPlugin();
    EXPECT_TRUE(fs::exists(central / "OrvaneHDRPlugin.plugin"));
    // The bundle lies directly in Applications, so its plug-in folder is created there, next to
    // it.
    EXPECT_EQ(fs::read_symlink(home / "Applications/Plug-Ins/Filters/OrvaneHDRPlugin.plugin"),
              central / "OrvaneHDRPlugin.plugin");
    // Nothing in the home but the host's own folder.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(home)) top.push_back(e.path().filename().string());
    // A Library folder in the list would mean that the copies had gone to the support folder in
    // the home.
    EXPECT_EQ(top, std::vector<std::string>{"Applications"});
}

// Holds the installer's worker before each task until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        // The condition is tested under the lock, before sleeping and after each wake-up, so
        // neither an early release nor a spurious wake-up goes wrong.
        changed.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        // Set under the mutex, so that a waiter cannot miss the change between testing the flag
        // and going to sleep.
        open = true;
        changed.notify_all();
    }
};

TEST_F(PluginsInstallerTest, QueuedRequestsKeepTheirDirectionAndRunOneAtATime) {
    makeBundle(apps / "PS/Photoshop.app", "com.adobe.Photoshop", "15");
    const fs::path host = apps / "PS/Plug-Ins/Filters/OrvaneHDRPlugin.plugin";
    // The status must be known before anything is queued, because it decides whether a request
    // means install or uninstall.
    installer->validatePhotoshopInstallStatus();
    Gate gate;
    std::vector<std::string> ran;
    // Called on the worker before each task. The list needs no lock of its own, as the test reads
    // or clears it only after waitUntilIdle.
    installer->onTaskWillRun = [&](const std::string& name) {
        gate.wait();
        ran.push_back(name);
    };
    // Asked twice before anything ran: both install, the second does not undo the first.
    installer->queueInstall(QVPluginsInstaller::Photoshop);
    // The direction is fixed when the request is queued. The plug-in is still absent then, so this
    // too is an install, even though it runs after the first has finished.
    installer->queueInstall(QVPluginsInstaller::Photoshop);
    // The name is already reported while the gate still holds the task back.
    EXPECT_EQ(installer->currentOperationName(), "Installing Photoshop plugin.");
    EXPECT_TRUE(installer->installationExecuting(QVPluginsInstaller::Photoshop));
    EXPECT_FALSE(installer->installationExecuting(QVPluginsInstaller::Lightroom));
    gate.release();
    installer->waitUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"Installing Photoshop plugin.", "Installing Photoshop plugin."}));
    EXPECT_TRUE(isLink(host));
    EXPECT_TRUE(installer->photoshopPluginInstalled());
    EXPECT_EQ(installer->currentOperationName(), "");
    EXPECT_FALSE(installer->installationExecuting(QVPluginsInstaller::Photoshop));

    // Asked once more, it removes; the check of everything concerns every host.
    ran.clear();
    // The plug-in is now installed, so the same request is queued as an uninstall. The check
    // queued behind it does not put the link back.
    installer->queueInstall(QVPluginsInstaller::Photoshop);
    installer->queueCheckAndUpdate();
    installer->queueValidation(QVPluginsInstaller::Aperture);
    installer->waitUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"Uninstalling Photoshop plugin.", "Checking and updating plugins",
                                             "Validating Aperture plugin install status"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(host)));
    EXPECT_FALSE(installer->photoshopPluginInstalled());
}

TEST_F(PluginsInstallerTest, TheCheckOfEveryHostConcernsEachOne) {
    Gate gate;
    // The task is held so that it is still pending while the hosts are asked about; otherwise it
    // could finish first and the answers would be false.
    installer->onTaskWillRun = [&](const std::string&) { gate.wait(); };
    installer->queueCheckAndUpdate();
    for (auto host : {QVPluginsInstaller::Photoshop, QVPluginsInstaller::Lightroom, QVPluginsInstaller::Aperture,
                      QVPluginsInstaller::Elements})
        EXPECT_TRUE(installer->installationExecuting(host)) << host;
    // The gate has to open before the wait, or the worker would never become idle.
    gate.release();
    installer->waitUntilIdle();
    EXPECT_FALSE(installer->installationExecuting(QVPluginsInstaller::Aperture));
}

TEST_F(PluginsInstallerTest, APlaceThatCannotBeChangedIsLeftAndSaid) {
    makeBundle(apps / "PS/Photoshop.app", "com.adobe.Photoshop", "15");
    // Where the filters folder belongs there is a file of the host's own.
    fs::create_directories(apps / "PS");
    // A regular file named Plug-Ins makes it impossible to create the Filters folder below it.
    std::ofstream(apps / "PS/Plug-Ins") << "the host's";
    installer->installPhotoshopPlugin();
    EXPECT_FALSE(installer->photoshopPluginInstalled());
    // The error names the link that could not be made, so the user can find the place.
    EXPECT_NE(installer->lastError().find("Plug-Ins/Filters/OrvaneHDRPlugin.plugin"), std::string::npos)
        << installer->lastError();
    // The obstacle is left untouched: the installer does not delete a host's file to make room.
    EXPECT_EQ(text(apps / "PS/Plug-Ins"), "the host's");
    // A later change that goes well clears it.
    fs::remove(apps / "PS/Plug-Ins");
    // The failed attempt did not count as installed, so this call installs instead of removing.
    installer->installPhotoshopPlugin();
    EXPECT_TRUE(installer->photoshopPluginInstalled());
    EXPECT_EQ(installer->lastError(), "");
}

TEST_F(PluginsInstallerTest, NoTemporaryFileIsLeftBehind) {
    // TMPDIR is pointed at this folder for the duration of the work, so a temporary file left
    // there would show up in the check for emptiness.
    const fs::path tmp = root / "tmp";
    fs::create_directories(tmp);
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    makeBundle(apps / "Adobe Lightroom 5.app", "com.adobe.Lightroom5", "5");
    installer->installLightroomPlugin();
    std::ofstream(res / "template.lrtemplate") << "v2 %@ %@ %@ %@\n";  // a newer template replaces the preset
    // The bundle versions have not changed here; the template's new text alone has to lead to a
    // new preset.
    installer->checkAndUpdatePlugins();
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(tmp));
    std::vector<std::string> central;
    // The local list hides the fixture's method of the same name, hence the explicit this.
    for (const auto& e : fs::directory_iterator(this->central())) central.push_back(e.path().filename().string());
    std::sort(central.begin(), central.end());
    // The full listing also catches partial copies left in the central folder. The preset is
    // stored here under a different name from the link the host sees.
    EXPECT_EQ(central, (std::vector<std::string>{"OrvaneHDRPlugin.ApertureEdit", "OrvaneHDRPlugin.plugin",
                                                 "OrvaneHDRPlugin32.plugin", "Quandrel.lrtemplate", "QuandrelBridge"}));
    EXPECT_EQ(text(this->central() / "Quandrel.lrtemplate").substr(0, 3), "v2 ");
}

TEST_F(PluginsInstallerTest, AHostRunsWhileAProgramInsideItsBundleRuns) {
    // No isRunning function is set on this installer, so it uses its own detection, which the
    // other tests replace when they need a running host.
    QVPluginsInstaller plain({{apps}, root / "Local", root / "User", res, root / "tmp"}, "Orvane HDR Pro");
    const fs::path bundle = apps / "Aperture.app";
    makeBundle(bundle, "com.apple.Aperture", "7", "3.1");
    fs::create_directories(bundle / "Contents/MacOS");
    // Any program that stays alive will do; what counts is that its executable file lies inside
    // the bundle.
    fs::copy_file("/bin/sleep", bundle / "Contents/MacOS/Aperture");
    EXPECT_FALSE(plain.checkIFApplicationRunningWithBundleID("com.apple.Aperture"));
    const std::string program = (bundle / "Contents/MacOS/Aperture").string();
    // posix_spawn wants non-const pointers and a null at the end. Thirty seconds outlast the
    // checks, and the program still ends by itself if the test stops early.
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, nullptr), 0);
    EXPECT_TRUE(plain.checkIFApplicationRunningWithBundleID("com.apple.Aperture"));
    EXPECT_TRUE(plain.checkIFApplicationRunningWithBundleID("com.apple.Aperture", "7"));
    // The version is compared with the build "7" from the bundle, so a running host of another
    // version does not match.
    EXPECT_FALSE(plain.checkIFApplicationRunningWithBundleID("com.apple.Aperture", "8"));
    EXPECT_FALSE(plain.checkIFApplicationRunningWithBundleID("com.adobe.Photoshop"));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been killed and also reaped by now, so not even a zombie entry is left to be
    // found as running.
    EXPECT_FALSE(plain.checkIFApplicationRunningWithBundleID("com.apple.Aperture"));
}

}  // namespace
