// The edit plug-in, loaded with dlopen by a test host that plays the photo library: its API
// manager, its edit manager and its main thread (a queue the test turns, with a clock of its
// own for delayed work), with the launcher from the plug-in's bundle and a fake application (and
// the real one at the end).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "../services/SessionBus.h"
#include "PluginTestSupport.h"
#include "UiTestSupport.h"
#include "aperture/QVApertureEditProtocol.h"
#include "image/ImageIO.h"

namespace {

using namespace plugintest;

// One object plays both managers, and the work the plug-in posts runs on whichever thread calls
// turn(). The mutex covers just the queue and the clock, since work may be posted from other
// threads; the lists and counters have no lock, so calls that reach them belong on the test's own
// thread.
class EditHost : public QVApertureAPIManager, public QVApertureEditManager {
public:
    // QVApertureAPIManager
    void* apiForProtocol(const std::string& protocol) override {
        // The cast comes before the conversion to void*: with two base classes, the edit manager's
        // part of the object has an address of its own, and a caller turning the void* back into a
        // QVApertureEditManager would otherwise land in the API manager's part.
        return protocol == kApertureEditManagerProtocol && offersEditManager ? static_cast<QVApertureEditManager*>(this)
                                                                            : nullptr;
    }
    // Only queues the work, even for a delay of zero, so nothing runs inside the plug-in's own
    // call. The due time counts from the host's clock: 0.5 asked for at clock 0.5 is due at 1.0.
    void performOnMainThread(double seconds, std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back({now_ + seconds, std::move(work)});
    }
    // QVApertureEditManager
    std::vector<std::string> selectedVersionIds() override { return selected; }
    std::vector<QVVersionProperties> editableVersionsOfVersions(const std::vector<std::string>& ids, bool stack) override {
        askedStacked = stack;
        std::vector<QVVersionProperties> out;
        for (const auto& id : ids) out.push_back(versions.at(id));
        return out;
    }
    // Keyed by the version's unique ID, not by the id in the selection: with the fixture's data
    // "u1" finds the file and "v1" throws std::out_of_range.
    std::string pathOfEditableFileForVersion(const std::string& id) override { return editableFiles.at(id); }
    void endEditSession() override { ++ended; }
    void cancelEditSession() override { ++cancelled; }

    // The main thread's turn: runs what is due on the host's clock.
    void turn() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                // Takes the first due item in order of arrival, not of due time: with the clock at
                // 1, an item due at 0.8 and queued before one due at 0.3 runs first. The search
                // starts afresh after each item, so work queued without delay by other work runs
                // in the same turn.
                auto due = std::find_if(queue_.begin(), queue_.end(), [&](const auto& item) { return item.first <= now_; });
                if (due == queue_.end()) return;
                work = std::move(due->second);
                queue_.erase(due);
            }
            // Runs with the mutex released, because the work may call performOnMainThread(), which
            // locks the same non-recursive mutex.
            work();
        }
    }
    void advance(double seconds) {
        {
            std::lock_guard lock(mutex_);
            now_ += seconds;
        }
        turn();
    }
    // Turns the main thread until the session has ended or been cancelled, as work from the
    // plug-in's threads arrives (in real time: the application runs meanwhile).
    bool turnUntilDecided(double timeoutSeconds = 60) {
        // The limit is in real time and the host's clock stands still here, so work posted with a
        // delay stays queued until advance() reaches it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (ended + cancelled == 0 && std::chrono::steady_clock::now() < deadline) {
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // False means the time ran out. Counts left from an earlier session pass for a decision,
        // so a test that reuses the host has to set them to zero first.
        return ended + cancelled > 0;
    }
    // Keeps turning a little longer, so that a second outcome would show.
    void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < until) {
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool offersEditManager = true;
    std::vector<std::string> selected;
    std::map<std::string, QVVersionProperties> versions;
    std::map<std::string, std::string> editableFiles;
    bool askedStacked = false;
    int ended = 0, cancelled = 0;

private:
    std::mutex mutex_;
    double now_ = 0;
    std::deque<std::pair<double, std::function<void()>>> queue_;
};

// The plug-in's library loaded from a bundle.
struct EditPlugin {
    void* library = nullptr;
    QVApertureEditPlugInFactory create = nullptr;
    explicit EditPlugin(const std::string& path) {
        // RTLD_NOW makes an unresolved function fail the load here instead of at a later call, and
        // RTLD_LOCAL keeps the plug-in's symbols out of libraries loaded afterwards. If the load
        // or the lookup fails, create stays null and must not be called.
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library) create = reinterpret_cast<QVApertureEditPlugInFactory>(::dlsym(library, kQVApertureEditPlugInFactoryName));
    }
};

// A small 8-bit TIFF as the library hands over an editable version.
void writeEditable(const fs::path& file) {
    auto bitmap = qv::Bitmap::create(32, 24, 8, 3, qv::kAlphaNone, nullptr);
    for (std::size_t y = 0; y < 24; ++y)
        for (std::size_t x = 0; x < 32; ++x) {
            std::uint8_t* p = bitmap->bytes() + y * bitmap->bytesPerRow + x * 3;
            // Red grows from 30 to 154 across the 32 columns and blue from 30 to 99 down the 24
            // rows, so the values fit in 8 bits and no two pixels are alike.
            p[0] = std::uint8_t(30 + 4 * x);
            p[1] = 50;
            p[2] = std::uint8_t(30 + 3 * y);
        }
    ASSERT_TRUE(qv::writeImageFile(*bitmap, "public.tiff", nullptr, file.string()));
}

// The tests hold their plug-in objects as locals, so these are destroyed before the fixture's
// host, whose address they were given.
class EditPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("edit-test");
        ASSERT_TRUE(dir);
        log = dir->path() / "fake.log";
        editable = dir->path() / "Version 1.tif";
        writeEditable(editable);
        env.set("ORVANE_HDR_PRO_APP", ORVANE_FAKE_APP);
        env.set("QV_FAKE_APP_LOG", log.string());
        env.set("QV_FAKE_APP", "map");
        env.set("XDG_CONFIG_HOME", (dir->path() / "config").string());
        host.selected = {"v1"};
        // The selected "v1" leads to "u1", and that to the TIFF written above. The last part of
        // the master's path is the original name the application should receive.
        host.versions["v1"] = {{kExportKeyUniqueID, "u1"}, {kExportKeyReferencedMasterPath, "/Photos/Masters/IMG_0001.CR2"}};
        host.editableFiles["u1"] = editable.string();
        ASSERT_TRUE(plugin.create) << ORVANE_EDIT_PLUGIN;
    }
    // Begins a session and starts the launcher half a second later on the host's clock.
    std::unique_ptr<QVApertureEditPlugIn> begin() {
        std::unique_ptr<QVApertureEditPlugIn> p(plugin.create(&host));
        if (!p) return p;
        p->beginEditSession();
        // The clock has not moved, so this runs only work posted without a delay; the
        // application's start must still be waiting, and the missing log shows it.
        host.turn();
        EXPECT_FALSE(fs::exists(log));  // not yet
        host.advance(0.5);
        return p;
    }

    std::optional<qv::TemporaryDirectory> dir;
    fs::path log, editable;
    ScopedEnvironment env;
    EditHost host;
    EditPlugin plugin{ORVANE_EDIT_PLUGIN};
};

TEST_F(EditPluginTest, WithoutAnEditManagerThereIsNoPlugin) {
    host.offersEditManager = false;
    EXPECT_EQ(plugin.create(&host), nullptr);
}

TEST_F(EditPluginTest, AnAppliedEditEndsTheSessionOnce) {
    if (!runOnSessionBus()) return;
    auto p = begin();
    ASSERT_TRUE(p);
    ASSERT_TRUE(host.turnUntilDecided());
    // An outcome can come by two ways, the notification on the bus and the launcher's printed
    // answer, so the exact counts below mean something only after waiting for a second one.
    host.settle();
    EXPECT_EQ(host.ended, 1);
    EXPECT_EQ(host.cancelled, 0);
    EXPECT_TRUE(host.askedStacked);
    // The application got the editable file, the master's name and the two switches; the
    // launcher kept the application's path for itself.
    EXPECT_EQ(noted(log, "arg"), (std::vector<std::string>{editable.string(), "-QVPluginOriginalImageName",
                                                           "IMG_0001.CR2", "-QVAperturePluginOwner", "-QVPluginMode"}));
}

TEST_F(EditPluginTest, ACancelledEditCancelsOnceAndTheLaterOKChangesNothing) {
    if (!runOnSessionBus()) return;
    // The fake posts cancel and then ok back to back, so an ended count of 0 shows that the first
    // answer closed the session.
    env.set("QV_FAKE_APP", "cancel");
    host.versions["v1"].erase(kExportKeyReferencedMasterPath);  // a managed master
    auto p = begin();
    ASSERT_TRUE(host.turnUntilDecided());
    host.settle();
    EXPECT_EQ(host.cancelled, 1);
    EXPECT_EQ(host.ended, 0);
    EXPECT_EQ(noted(log, "arg"), (std::vector<std::string>{editable.string(), "-QVAperturePluginOwner", "-QVPluginMode"}));
}

TEST_F(EditPluginTest, WithoutTheBusTheLaunchersAnswerDecides) {
    // "crash-after-write" changes the file and still cancels, so a changed file alone is not
    // enough; "log" ends with status 0 and cancels too, so neither is a normal end without a new
    // picture.
    const struct {
        const char* fake;
        int ended, cancelled;
    } cases[] = {{"map", 1, 0}, {"cancel", 0, 1}, {"crash", 0, 1}, {"crash-after-write", 0, 1}, {"log", 0, 1}};
    for (const auto& c : cases) {
        // No socket is at this path, so the fake's notifications cannot arrive and the launcher's
        // answer is the only one left.
        ScopedEnvironment noBus{{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent")},
                                {"QV_FAKE_APP", std::string(c.fake)}};
        host.ended = host.cancelled = 0;
        // The "map" case rewrites the file, so it is made anew for the next one.
        writeEditable(editable);
        auto p = begin();
        ASSERT_TRUE(host.turnUntilDecided()) << c.fake;
        host.settle();
        EXPECT_EQ(host.ended, c.ended) << c.fake;
        EXPECT_EQ(host.cancelled, c.cancelled) << c.fake;
        // begin() expects no log until the delay is over, so the next case needs this one gone.
        fs::remove(log);
    }
}

TEST_F(EditPluginTest, OnlyAFirstLineReadingApplyMeansApplied) {
    // The plug-in's library in a bundle of its own, with a launcher that only prints.
    const fs::path bundle = dir->path() / "OrvaneHDRPlugin.ApertureEdit";
    fs::create_directories(bundle / "Contents" / "Linux");
    fs::create_directories(bundle / "Contents" / "Resources");
    // The copy has a path of its own, so that the plug-in finds the launcher written below, in the
    // same bundle, and not the built one.
    fs::copy_file(ORVANE_EDIT_PLUGIN, bundle / "Contents" / "Linux" / "OrvaneHDRPlugin.so");
    const fs::path launcher = bundle / "Contents" / "Resources" / "QVLauncherBridge";
    EditPlugin copy((bundle / "Contents" / "Linux" / "OrvaneHDRPlugin.so").string());
    ASSERT_TRUE(copy.create);
    ScopedEnvironment noBus{{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent")}};
    // The double backslash leaves the line end for the shell's printf to make. "Apply" passes
    // without a line end or with more lines after it, while a trailing space or a small first
    // letter turns it into a cancel.
    const struct {
        const char* printed;  // printf format
        bool applied;
    } cases[] = {{"Apply\\n", true}, {"Apply", true}, {"Apply\\nmore\\n", true}, {"apply\\n", false},
                 {"Apply \\n", false}, {"\\n", false}, {"", false}, {"Cancel\\n", false}};
    for (const auto& c : cases) {
        { std::ofstream(launcher) << "#!/bin/sh\nprintf '" << c.printed << "'\n"; }
        ::chmod(launcher.c_str(), 0755);
        host.ended = host.cancelled = 0;
        std::unique_ptr<QVApertureEditPlugIn> p(copy.create(&host));
        p->beginEditSession();
        host.advance(0.5);
        ASSERT_TRUE(host.turnUntilDecided()) << c.printed;
        EXPECT_EQ(host.ended, c.applied ? 1 : 0) << c.printed;
        EXPECT_EQ(host.cancelled, c.applied ? 0 : 1) << c.printed;
    }

    // Without its launcher the plug-in says the application cannot be found, and cancels.
    fs::remove(launcher);
    host.ended = host.cancelled = 0;
    std::unique_ptr<QVApertureEditPlugIn> p(copy.create(&host));
    p->beginEditSession();
    host.advance(0.5);
    EXPECT_EQ(host.cancelled, 1);
    QStringList alerts;
    // The alert is looked for as an open top-level window, so it must be shown without blocking: a
    // modal loop inside advance() would hold up the test. Closing it keeps it out of later
    // searches.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "QVPluginAlert" && box->isVisible()) {
            alerts << box->text() + " | " + box->informativeText();
            box->close();
        }
    EXPECT_EQ(alerts, QStringList{"Error | Could not find Orvane HDR Pro on your computer."});
}

// The launcher started with a switch that lacks its value says so and answers "Cancel" with status
// 2, without starting the application (which would take the next switch for the value).
TEST_F(EditPluginTest, TheLauncherRefusesASwitchWithoutItsValue) {
    const struct {
        const char* name;
        std::vector<std::string> switches;
    } cases[] = {
        {"original name last", {"-QVAperturePluginOwner", "-QVPluginMode", "-QVPluginOriginalImageName"}},
        {"save path before a switch", {"-QVSavePath", "-QVAperturePluginOwner", "-QVPluginMode"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{editable.string()};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        // The application's path goes last, so in the first case it stands right after
        // -QVPluginOriginalImageName and must not be taken for its value.
        args.push_back(ORVANE_FAKE_APP);
        const Ran ran = runProgram(ORVANE_LAUNCHER, args);
        EXPECT_EQ(ran.status, 2) << c.name << ": " << ran.err;
        EXPECT_EQ(ran.out, "Cancel\n") << c.name;
        EXPECT_NE(ran.err.find("needs a value"), std::string::npos) << c.name << ": " << ran.err;
        EXPECT_FALSE(fs::exists(log)) << c.name << ": the application was started";
    }
}

TEST_F(EditPluginTest, WhatCannotBeStartedCancelsWithAnAlert) {
    // With nothing selected the session cancels without an alert. "/bin/sh" exists and can be run,
    // yet it gets the same alert as no application at all.
    const struct {
        const char* name;
        bool selected;
        std::optional<std::string> app;
        bool alert;
    } cases[] = {
        {"no version selected", false, std::string(ORVANE_FAKE_APP), false},
        {"no application", true, std::nullopt, true},
        {"not the application", true, std::string("/bin/sh"), true},
    };
    for (const auto& c : cases) {
        // PATH leads nowhere, so an application installed on the machine cannot be found through
        // it.
        ScopedEnvironment local{{"ORVANE_HDR_PRO_APP", c.app}, {"PATH", std::string("/nonexistent")}};
        host.ended = host.cancelled = 0;
        host.selected = c.selected ? std::vector<std::string>{"v1"} : std::vector<std::string>{};
        auto p = begin();
        host.turn();
        EXPECT_EQ(host.cancelled, 1) << c.name;
        EXPECT_EQ(host.ended, 0) << c.name;
        QStringList alerts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "QVPluginAlert" && box->isVisible()) {
                alerts << box->text() + " | " + box->informativeText();
                if (alerts.size() == 1) uitest::saveGrab(*box, "edit_alert_not_found");
                box->close();
            }
        ASSERT_EQ(alerts.size(), c.alert ? 1 : 0) << c.name;
        if (c.alert) {
            EXPECT_EQ(alerts[0], "Error | Could not find Orvane HDR Pro on your computer.");
        }
    }
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(EditPluginTest, TheWaitingWindowCarriesTheApplicationsName) {
    std::unique_ptr<QVApertureEditPlugIn> p(plugin.create(&host));
    auto* window = static_cast<QWidget*>(p->editWindow());
    ASSERT_TRUE(window);
    EXPECT_EQ(window, p->editWindow());  // made once
    EXPECT_EQ(window->windowTitle(), "Orvane HDR Pro");
    window->show();
    uitest::saveGrab(*window, "edit_waiting_window");
}

TEST_F(EditPluginTest, StartingAgainBeginsANewSession) {
    if (!runOnSessionBus()) return;
    auto p = begin();
    ASSERT_TRUE(host.turnUntilDecided());
    host.settle();
    ASSERT_EQ(host.ended, 1);
    writeEditable(editable);
    p->beginEditSession();
    host.advance(0.5);
    // turnUntilDecided() is no use here: ended is already 1, and it would return at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (host.ended < 2 && std::chrono::steady_clock::now() < deadline) {
        host.turn();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host.settle();
    EXPECT_EQ(host.ended, 2);
    EXPECT_EQ(host.cancelled, 0);
}

#ifdef ORVANE_APP_PATH
TEST_F(EditPluginTest, WithTheApplicationTheEditedFileIsImported) {
    if (!runOnSessionBus()) return;
    // The application edits without a window with a built-in look, through a relay that adds
    // the switches; the preset's identifier comes from its list for hosts.
    const fs::path list = dir->path() / "presets.plist";
    // The edit below runs with the same XDG_DATA_HOME, so the identifier read from this list comes
    // from the data the edit uses.
    const Ran listed = runProgram(ORVANE_APP_PATH, {"-QVExportPresets", list.string()},
                                  {{"XDG_DATA_HOME", (dir->path() / "data").string()}});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string id = presetID(list, "Painterly");
    ASSERT_FALSE(id.empty());
    env.set("QV_FAKE_APP", "relay");
    env.set("QV_FAKE_RELAY_TO", ORVANE_APP_PATH);
    env.set("QV_FAKE_RELAY_ARGS", "-QVHideWindow\n-QVPresetName\nPainterly\n-QVPresetID\n" + id);
    env.set("XDG_DATA_HOME", (dir->path() / "data").string());
    env.set("XDG_CACHE_HOME", (dir->path() / "cache").string());
    const auto before = readPixels(editable);
    ASSERT_TRUE(before);
    auto p = begin();
    ASSERT_TRUE(host.turnUntilDecided(120));
    host.settle();
    EXPECT_EQ(host.ended, 1);
    EXPECT_EQ(host.cancelled, 0);
    const auto after = readPixels(editable);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->type, "public.tiff");
    // Asks only for a difference, not for exact pixels, so the test does not depend on how the
    // look is rendered.
    EXPECT_NE(after->rgb, before->rgb);
}
#endif  // ORVANE_APP_PATH

}  // namespace
