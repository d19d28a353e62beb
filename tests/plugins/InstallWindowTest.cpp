// The install window and the check after a load, on a scratch tree of hosts, driven with
// clicks; the installer's news reaches the window through a main queue the test turns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <set>

#include "PluginTestSupport.h"
#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/Paths.h"
#include "foundation/Plist.h"
#include "foundation/UserDefaults.h"
#include "ui/shell/QVSPluginsInstallWindow.h"

namespace {

using namespace plugintest;

// Writes the least that makes a host here: a Contents folder with an Info.plist holding the
// identifier and the two versions, and no program inside. Parent folders are made on the way, so a
// nested path such as "Adobe Photoshop 2024/Adobe Photoshop 2024.app" needs no preparation.
void makeBundle(const fs::path& bundle, const std::string& id, const std::string& version,
                const std::string& shortVersion = "1.0") {
    fs::create_directories(bundle / "Contents");
    qv::PlistDictionary info;
    info.set("CFBundleIdentifier", qv::PlistValue::string(id));
    info.set("CFBundleVersion", qv::PlistValue::string(version));
    info.set("CFBundleShortVersionString", qv::PlistValue::string(shortVersion));
    const auto bytes = qv::writeXMLPlist(qv::PlistValue::dictionary(info)).bytes;
    std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// symlink_status looks at the link itself and does not follow it, so a link counts even when its
// target is gone, and a path where nothing exists gives false.
bool isLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

class InstallWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("install-window");
        ASSERT_TRUE(dir);
        apps = dir->path() / "home/Applications";
        // Photoshop and Lightroom get bundles, Elements and Aperture do not; the tests rely on
        // this for their "Not found" rows.
        makeBundle(apps / "Adobe Photoshop 2024/Adobe Photoshop 2024.app", "com.adobe.Photoshop", "25");
        makeBundle(apps / "Adobe Lightroom 5.app", "com.adobe.Lightroom5", "5");
        // The plug-ins as this build made them.
        installer = std::make_unique<QVPluginsInstaller>(
            QVPluginsInstaller::Roots{{apps}, dir->path() / "home/Library/Application Support",
                                      dir->path() / "home/Library/Application Support", ORVANE_PLUGIN_BUNDLES, {}},
            "Orvane HDR Pro");
        installer->pauseScale = 0;
        // Delayed work now waits for queue.advance(), so a test decides to the hundredth of a
        // second when a check falls due.
        queue.useManualClock(true);
        mainWindow = uitest::darkHost(900, 600);
        mainWindow->show();
    }
    void TearDown() override {
        // The order matters: once the installer is idle, the last of its news is in the queue, and
        // it is run while the installer, the settings and the main window still exist.
        installer->waitUntilIdle();
        queue.runPending();
        delete mainWindow;
        QApplication::processEvents();
    }
    // Turns the main queue and the event loop until the condition holds.
    bool until(const std::function<bool()>& condition) {
        // The queue is turned before the condition is asked, so each round sees the news posted
        // since the one before. The result has to be checked, as the condition may never come to
        // hold.
        return uitest::waitUntil([&] {
            queue.runPending();
            return condition();
        });
    }
    // The caller gets a plain pointer and does not delete it: the window goes away by itself after
    // Done is clicked, which is why the tests that open one click Done.
    QVSPluginsInstallWindow* makeWindow() {
        return new QVSPluginsInstallWindow("Orvane HDR Pro", QVSPluginsInstallWindow::kPluginAppName,
                                           QVSPluginsInstallWindow::kApplicationUUID, installer.get(), settings.get(),
                                           &queue);
    }
    // The filters folder lies beside the .app bundle, in the host's own folder, not inside the
    // bundle.
    fs::path photoshopLink() const { return apps / "Adobe Photoshop 2024/Plug-Ins/Filters/OrvaneHDRPlugin.plugin"; }

    // Members are destroyed in reverse order, so the scratch tree is declared first to outlive the
    // installer whose roots lie in it.
    std::optional<qv::TemporaryDirectory> dir;
    fs::path apps;
    std::unique_ptr<QVPluginsInstaller> installer;
    std::unique_ptr<qv::UserDefaults> settings = qv::UserDefaults::inMemory();
    qv::MainQueue queue{"install-window-test"};
    QWidget* mainWindow = nullptr;
    uitest::ScriptedDialogs dialogs;
};

TEST_F(InstallWindowTest, EveryHostIsListedAndAClickInstallsItsPlugin) {
    // A QPointer turns null when its widget is deleted, so the end of the test can ask whether the
    // window is gone without touching freed memory.
    QPointer<QVSPluginsInstallWindow> window = makeWindow();
    bool completed = false;
    window->startForWindow(mainWindow, [&] { completed = true; });
    ASSERT_EQ(dialogs.sheets.size(), 1u);
    auto state = [&](QVPluginsInstaller::HostType host) { return window->stateForHost(host)->text(); };
    ASSERT_TRUE(until([&] { return state(QVPluginsInstaller::Photoshop) == "Not installed"; }));
    // Both are awaited: the installer's operation name clears on its own side, while the label
    // follows only after the news has passed through the queue.
    ASSERT_TRUE(until([&] { return installer->currentOperationName().empty() && window->operationLabel()->text().isEmpty(); }));
    EXPECT_EQ(state(QVPluginsInstaller::Lightroom), "Not installed");
    EXPECT_EQ(state(QVPluginsInstaller::Aperture), "Not found");
    EXPECT_EQ(state(QVPluginsInstaller::Elements), "Not found");
    EXPECT_FALSE(window->buttonForHost(QVPluginsInstaller::Aperture)->isEnabled());
    QPushButton* photoshop = window->buttonForHost(QVPluginsInstaller::Photoshop);
    // The label tells the present state and the button the next action, so "Not installed" goes
    // with "Install", and after the click "Installed" goes with "Uninstall" on the same button.
    EXPECT_EQ(photoshop->text(), "Install");
    EXPECT_TRUE(photoshop->isEnabled());
    uitest::saveGrab(*window, "install_window_found");

    QTest::mouseClick(photoshop, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return state(QVPluginsInstaller::Photoshop) == "Installed"; }));
    EXPECT_TRUE(isLink(photoshopLink()));
    EXPECT_EQ(photoshop->text(), "Uninstall");
    EXPECT_TRUE(until([&] { return window->operationLabel()->text().isEmpty(); }));
    uitest::saveGrab(*window, "install_window_installed");
    // The plug-ins will find the program that installed them.
    EXPECT_EQ(settings->stringForKey(QVSPluginsInstallWindow::kApplicationPathKey, ""), qv::Paths::executablePath().string());

    QTest::mouseClick(window->doneButton(), Qt::LeftButton);
    // The completion has run by the time the click returns, but the window is deleted later, so
    // that is waited for.
    EXPECT_TRUE(completed);
    EXPECT_TRUE(until([&] { return window.isNull(); }));
}

// With a plain file named Plug-Ins, the folder Plug-Ins/Filters cannot be made, so the
// installation fails for real. File permissions would not do as well, since they do not stop the
// superuser.
TEST_F(InstallWindowTest, WhatCouldNotBeDoneIsSaidInTheWindow) {
    // Where the filters folder belongs there is a file of the host's own.
    std::ofstream(apps / "Adobe Photoshop 2024/Plug-Ins") << "the host's";
    auto* window = makeWindow();
    window->startForWindow(mainWindow);
    // An enabled button shows that the search has found the host. A click before that would fall
    // on a disabled button and do nothing.
    ASSERT_TRUE(until([&] { return window->buttonForHost(QVPluginsInstaller::Photoshop)->isEnabled(); }));
    QTest::mouseClick(window->buttonForHost(QVPluginsInstaller::Photoshop), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return window->operationLabel()->text().startsWith("Could not finish"); }));
    EXPECT_TRUE(window->operationLabel()->text().contains("OrvaneHDRPlugin.plugin"));
    EXPECT_EQ(window->stateForHost(QVPluginsInstaller::Photoshop)->text(), "Not installed");
    uitest::saveGrab(*window, "install_window_failure");
    QTest::mouseClick(window->doneButton(), Qt::LeftButton);
}

TEST_F(InstallWindowTest, AHostThatRunsIsToldOfThroughTheDialogs) {
    // Answers by the bundle identifier that SetUp wrote into Photoshop's Info.plist, so no real
    // process is needed and Lightroom still counts as not running.
    installer->isRunning = [](const std::string& id, const std::string&) { return id == "com.adobe.Photoshop"; };
    // The answer is laid in before the click, since the alert takes it as soon as it is raised.
    dialogs.alertAnswers = {0};
    auto* window = makeWindow();
    window->startForWindow(mainWindow);
    ASSERT_TRUE(until([&] { return window->buttonForHost(QVPluginsInstaller::Photoshop)->isEnabled(); }));
    QTest::mouseClick(window->buttonForHost(QVPluginsInstaller::Photoshop), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return !dialogs.alerts.empty(); }));
    EXPECT_EQ(dialogs.alertTexts().join("\n").toStdString(),
              "Warining | To finish the installation and launch Orvane HDR Pro as a plug-in, restart Adobe Photoshop.");
    EXPECT_EQ(dialogs.alerts[0].parent, window);
    // Installed all the same, to be used once the host starts again.
    EXPECT_TRUE(until([&] { return window->stateForHost(QVPluginsInstaller::Photoshop)->text() == "Installed"; }));
    QTest::mouseClick(window->doneButton(), Qt::LeftButton);
}

TEST_F(InstallWindowTest, TheFirstCheckExplainsAndShowsTheWindowLaterOnesOnlyPutRight) {
    // The check holds this by reference and asks anew each time it falls due, so changing the
    // variable below is enough to let it through.
    bool sheetUp = true;
    dialogs.alertAnswers = {0};
    QVSchedulePluginsInstallCheck(mainWindow, [&] { return sheetUp; }, installer.get(), settings.get(), &queue);
    // The clock runs 0.39, 0.40, 0.60, 0.80: not yet due, put off, put off again, and let through
    // at last because sheetUp is false by then.
    queue.advance(0.39);
    EXPECT_TRUE(dialogs.alerts.empty());
    queue.advance(0.01);  // due, but a progress sheet is up: asked again 0.2 s later
    queue.advance(0.2);
    EXPECT_TRUE(dialogs.alerts.empty());
    sheetUp = false;
    queue.advance(0.2);
    // An alert reads as its message and its further text with " | " between. All alerts are joined
    // before comparing, so a second one would fail the test too.
    ASSERT_EQ(dialogs.alertTexts().join("\n").toStdString(),
              "To install Orvane HDR Pro as plug-in the system needs to locate supported software. | The system may ask "
              "you to enter account password.");
    EXPECT_EQ(dialogs.alerts[0].alert.style, QVAlert::Style::Informational);
    ASSERT_EQ(dialogs.sheets.size(), 1u);
    EXPECT_TRUE(settings->boolForKey("ApplicationIsNotFirstTimeRunning", false));
    // The check made this window itself, so the test can reach it only through the sheets that the
    // dialogs recorded.
    auto* window = static_cast<QVSPluginsInstallWindow*>(dialogs.sheets[0]);
    ASSERT_TRUE(until([&] { return installer->currentOperationName().empty(); }));
    uitest::saveGrab(*window, "install_window_first_run");
    QTest::mouseClick(window->doneButton(), Qt::LeftButton);

    // Later loads only check: an old-style copy in a host becomes a link, no window, no alert.
    installer->installPhotoshopPlugin();
    // Installing first has made the Filters folder. The link in it is then replaced by a real copy
    // of the bundle, and the assertion below makes sure the check has something to put right.
    QVInstallerFiles::removeItemAtPath(photoshopLink());
    fs::copy(fs::path(ORVANE_PLUGIN_BUNDLES) / "OrvaneHDRPlugin.plugin", photoshopLink(), fs::copy_options::recursive);
    ASSERT_FALSE(isLink(photoshopLink()));
    QVSchedulePluginsInstallCheck(mainWindow, [] { return false; }, installer.get(), settings.get(), &queue);
    queue.advance(0.4);
    EXPECT_TRUE(until([&] { return isLink(photoshopLink()); }));
    // An alert or a window could still be on its way, so the installer is let finish and the queue
    // turned before counting. Both counts stay at the 1 left by the first run.
    installer->waitUntilIdle();
    queue.runPending();
    EXPECT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.sheets.size(), 1u);
}

// Every path under a folder, to tell whether anything was written there.
std::set<std::string> treeOf(const fs::path& root) {
    // A set compares the same whatever order the folders are walked in. It holds paths alone, so
    // it tells of things added or removed, not of changed contents.
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        paths.insert(it->path().string());
    return paths;
}

// On a machine where no host program is found: the check after the first load offers nothing (no
// explanation, no window) and keeps the first run for later; the install window, asked for, says
// so; closing it, and the checks of later runs, write nothing anywhere.
TEST_F(InstallWindowTest, WithoutAHostNothingIsOfferedAndNothingWritten) {
    // The applications folder itself stays, only empty, so the installer searches a root that
    // exists and finds no host in it.
    fs::remove_all(apps);
    fs::create_directories(apps);
    // Taken after the hosts are removed and before the first check, so that everything the checks
    // and the window do falls between the two snapshots.
    const std::set<std::string> before = treeOf(dir->path());

    QVSchedulePluginsInstallCheck(mainWindow, [] { return false; }, installer.get(), settings.get(), &queue);
    queue.advance(0.4);
    installer->waitUntilIdle();
    queue.runPending();
    EXPECT_TRUE(dialogs.alerts.empty()) << dialogs.alertTexts().join('\n').toStdString();
    EXPECT_TRUE(dialogs.sheets.empty());
    EXPECT_FALSE(settings->boolForKey("ApplicationIsNotFirstTimeRunning", false));

    // The Install Plug-ins command.
    auto* window = makeWindow();
    window->startForWindow(mainWindow);
    // Unlike the check, the command opens the window even when there is no host to offer.
    ASSERT_EQ(dialogs.sheets.size(), 1u);
    ASSERT_TRUE(until([&] { return installer->currentOperationName().empty(); }));
    // until() turns the queue before it asks, so news posted just as the operation ended may still
    // be waiting; this turn delivers it.
    queue.runPending();
    EXPECT_TRUE(window->noHostNotice()->isVisible());
    EXPECT_TRUE(window->noHostNotice()->text().startsWith("No supported photo application was found"));
    for (auto host : {QVPluginsInstaller::Photoshop, QVPluginsInstaller::Elements, QVPluginsInstaller::Lightroom,
                      QVPluginsInstaller::Aperture}) {
        EXPECT_EQ(window->stateForHost(host)->text(), "Not found");
        EXPECT_FALSE(window->buttonForHost(host)->isEnabled());
    }
    uitest::saveGrab(*window, "install_window_no_host");
    // Taken before the click, because the plain pointer is of no use once the window has been
    // deleted.
    QPointer<QVSPluginsInstallWindow> shown(window);
    QTest::mouseClick(window->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(until([&] { return shown.isNull(); }));

    // A later run's check.
    settings->setBool(true, "ApplicationIsNotFirstTimeRunning");
    QVSchedulePluginsInstallCheck(mainWindow, [] { return false; }, installer.get(), settings.get(), &queue);
    queue.advance(0.4);
    installer->waitUntilIdle();
    queue.runPending();
    // The one sheet is the command's window from above; the later check has added none.
    EXPECT_EQ(dialogs.sheets.size(), 1u);
    EXPECT_EQ(treeOf(dir->path()), before);
}

// While a host is there, the window lists it and says nothing of hosts not found.
TEST_F(InstallWindowTest, WithAHostTheWindowDoesNotSayThatNoneWasFound) {
    auto* window = makeWindow();
    window->startForWindow(mainWindow);
    ASSERT_TRUE(until([&] { return installer->currentOperationName().empty(); }));
    queue.runPending();
    // Asked only after the search has ended; earlier, the notice could be missing just because
    // nothing was known yet.
    EXPECT_FALSE(window->noHostNotice()->isVisible());
    EXPECT_EQ(window->stateForHost(QVPluginsInstaller::Photoshop)->text(), "Not installed");
    QTest::mouseClick(window->doneButton(), Qt::LeftButton);
}

}  // namespace
