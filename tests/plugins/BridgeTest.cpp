// The bridge as a photo library runs it: a program started with files or switches, talking to
// a fake application (and to the real one at the end).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "../services/SessionBus.h"
#include "PluginTestSupport.h"
#include "image/ImageIO.h"

namespace {

using namespace plugintest;

// Gives a test its own temporary directory with two small files, a folder and a log path, and runs
// the real bridge program against the fake application through bridge(). The log is not created
// here, so whether it exists afterwards tells whether the fake application was started, and
// noted() reads from it what was recorded.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("bridge-test");
        ASSERT_TRUE(dir);
        log = dir->path() / "fake.log";
        // The content is no real picture. The tests that use these two need them to exist as
        // regular files and never decode them.
        for (const char* name : {"a.tif", "b.tif"}) std::ofstream(dir->path() / name) << "picture";
        fs::create_directories(dir->path() / "folder");
    }
    // The bridge without a display: its error window is said on standard error.
    Ran bridge(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::optional<std::string>>> extra = {},
               const fs::path& folder = {}) {
        std::vector<std::pair<std::string, std::optional<std::string>>> environment{
            {"ORVANE_HDR_PRO_APP", std::string(ORVANE_FAKE_APP)},
            {"QV_FAKE_APP_LOG", log.string()},
            {"QV_FAKE_APP", std::string("log")},
            {"XDG_CONFIG_HOME", (dir->path() / "config").string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt}};
        // Appended after the defaults, so a name given again by a test comes later in the list.
        // Tests that set QV_FAKE_APP or ORVANE_HDR_PRO_APP anew depend on the later entry winning,
        // so keep this order.
        environment.insert(environment.end(), extra.begin(), extra.end());
        return runProgram(ORVANE_BRIDGE, args, environment, folder);
    }
    std::string path(const char* name) const { return (dir->path() / name).string(); }

    std::optional<qv::TemporaryDirectory> dir;
    fs::path log;
};

// The second argument list puts the switch after a file and before -QVWait: the version is still
// answered, and the file is not handed over.
TEST_F(BridgeTest, TheVersionIsFiveBytesAndStartsNothing) {
    for (const auto& args : {std::vector<std::string>{"-QVVersion"},
                             std::vector<std::string>{path("a.tif"), "-QVVersion", "-QVWait"}}) {
        const Ran ran = bridge(args);
        EXPECT_EQ(ran.status, 0);
        // Compares the whole output, so a trailing newline would be a sixth byte and fail.
        EXPECT_EQ(ran.out, "1.0.3");
    }
    EXPECT_FALSE(fs::exists(log));
}

// No switch is given here, which is the case where the bridge starts the application once per
// file. Compare the forwarding test, where two files and a switch go to a single instance.
TEST_F(BridgeTest, FilesAreHandedOverOneInstanceAtATime) {
    // The delay keeps an instance alive long enough for an overlap to show: started together, the
    // two would log start, start, end, end.
    const Ran ran = bridge({path("a.tif"), path("b.tif")}, {{"QV_FAKE_APP_SLEEP_MS", std::string("150")}});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // Each instance ends before the next one starts, and gets its file and the two switches.
    std::vector<std::string> events;
    // rfind with position 0 is a test for a prefix. The line is then cut at its first space, so
    // what follows the event's name does not matter, and the argument lines are left out.
    for (const auto& line : lines(log))
        if (line.rfind("start", 0) == 0 || line.rfind("end", 0) == 0) events.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end", "start", "end"}));
    // The log collects both runs, so the six entries are three for a.tif followed by three for
    // b.tif.
    EXPECT_EQ(noted(log, "arg"), (std::vector<std::string>{path("a.tif"), "-QVLightroomPluginOwner", "-QVPluginMode",
                                                           path("b.tif"), "-QVLightroomPluginOwner", "-QVPluginMode"}));
}

// -QVWait and -QVAppBundlePath with its value are taken out, the remaining arguments keep their
// order, and the two plugin switches go at the end. For example, a.tif b.tif -QVWait -x becomes
// a.tif b.tif -x and then the two switches.
TEST_F(BridgeTest, ForwardingDropsTheBridgesOwnSwitches) {
    // A prefix holding the application, as -QVAppBundlePath names it.
    const fs::path prefix = dir->path() / "prefix";
    fs::create_directories(prefix / "bin");
    fs::copy_file(ORVANE_FAKE_APP, prefix / "bin" / "orvane-hdr-pro");
    // `forwarded` is the exact argument list the application must receive, and `ran` the
    // executable that must have received it. In the bundle path case ORVANE_HDR_PRO_APP still
    // names the other copy, so `ran` also shows that the switch goes before the variable.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> forwarded;
        std::string ran;
    } cases[] = {
        {"a switch among the files", {path("a.tif"), path("b.tif"), "-QVWait", "-x"},
         {path("a.tif"), path("b.tif"), "-x", "-QVLightroomPluginOwner", "-QVPluginMode"}, ORVANE_FAKE_APP},
        {"presets export", {"-QVExportPresets", path("list.plist"), "-QVWait"},
         {"-QVExportPresets", path("list.plist"), "-QVLightroomPluginOwner", "-QVPluginMode"}, ORVANE_FAKE_APP},
        {"bundle path", {"-QVAppBundlePath", prefix.string(), path("a.tif"), "-QVWait"},
         {path("a.tif"), "-QVLightroomPluginOwner", "-QVPluginMode"}, (prefix / "bin" / "orvane-hdr-pro").string()},
    };
    for (const auto& c : cases) {
        // Runs add to the same log, so it is cleared before each case. On the first pass there is
        // no log yet, and fs::remove accepts that.
        fs::remove(log);
        const Ran ran = bridge(c.args);
        EXPECT_EQ(ran.status, 0) << c.name << ": " << ran.err;
        // Waited for: the application has ended when the bridge does.
        EXPECT_EQ(noted(log, "end").size(), 1u) << c.name;
        EXPECT_EQ(noted(log, "arg"), c.forwarded) << c.name;
        EXPECT_EQ(noted(log, "exe"), std::vector<std::string>{c.ran}) << c.name;
    }
    // Without -QVWait the bridge does not wait; the application still gets its request.
    fs::remove(log);
    const Ran ran = bridge({path("a.tif"), "-QVHideWindow"}, {{"QV_FAKE_APP_SLEEP_MS", std::string("300")}});
    EXPECT_EQ(ran.status, 0);
    // Polls for at most 200 x 50 ms, about 10 seconds, and stops once the end is noted. Waiting
    // for the end also keeps the temporary directory in place while the application, which
    // outlives the bridge here, still writes its log.
    for (int i = 0; i < 200 && noted(log, "end").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(noted(log, "arg"), (std::vector<std::string>{path("a.tif"), "-QVHideWindow", "-QVLightroomPluginOwner",
                                                           "-QVPluginMode"}));
}

TEST_F(BridgeTest, AnApplicationNamedFromOutsideIsCheckedBeforeItRuns) {
    // The script would leave a file called `ran`, since it writes nothing to the fake
    // application's log and running it would otherwise go unnoticed.
    const fs::path script = dir->path() / "not-ours";
    { std::ofstream(script) << "#!/bin/sh\necho ran > '" << (dir->path() / "ran").string() << "'\n"; }
    ::chmod(script.c_str(), 0755);
    const fs::path shared = dir->path() / "shared-app";
    // A copy of the same program the other tests start, so its mode, set below, is what makes the
    // bridge refuse it.
    fs::copy_file(ORVANE_FAKE_APP, shared);
    ::chmod(shared.c_str(), 0777);  // anyone could have replaced it
    for (const std::string& given : {path("folder"), script.string(), path("missing"), shared.string()}) {
        for (bool silent : {false, true}) {
            std::vector<std::string> args{"-QVAppBundlePath", given, path("a.tif"), "-QVWait"};
            // With a presets export among the switches the bridge keeps quiet about the missing
            // application, but the status is 1 either way.
            if (silent) args.insert(args.end(), {"-QVExportPresets", path("list.plist")});
            const Ran ran = bridge(args);
            EXPECT_EQ(ran.status, 1) << given << " " << silent;
            // The message must be present exactly when the run is not silent, so an unexpected
            // message fails just as a missing one does.
            EXPECT_EQ(ran.err.find("Error: Could not find Orvane HDR Pro on your computer.") != std::string::npos, !silent)
                << given << ": " << ran.err;
        }
    }
    // ORVANE_HDR_PRO_APP still names a working application during these runs, so the missing log
    // also shows that the bridge does not fall back to it when the path given by the switch is
    // refused.
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(dir->path() / "ran"));
}

TEST_F(BridgeTest, FailuresEndWithANonZeroStatus) {
    // The "not found" case takes away the variable and also points PATH at a folder that does not
    // exist, so neither leads to an application. A cancel by the user counts as success, hence its
    // status 0.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
        int status;
    } cases[] = {
        {"crash", {{"QV_FAKE_APP", std::string("crash")}}, 1},
        {"failure", {{"QV_FAKE_APP", std::string("fail")}}, 1},
        {"not found", {{"ORVANE_HDR_PRO_APP", std::nullopt}, {"PATH", std::string("/nonexistent")}}, 1},
        {"cancelled by the user", {{"QV_FAKE_APP", std::string("cancel")}}, 0},
    };
    for (const auto& c : cases) {
        // Run once with the file alone and once with -QVWait, because the bridge takes different
        // ways for plain files and for requests with switches, and both must pass the
        // application's failure on.
        EXPECT_EQ(bridge({path("a.tif")}, c.environment).status, c.status) << c.name;
        EXPECT_EQ(bridge({path("a.tif"), "-QVWait"}, c.environment).status, c.status) << c.name;
    }
}

// A switch without its value, or a file that is not there or is a folder, is a request the bridge
// cannot carry out: it says so, starts nothing and ends with status 2, and nothing is written
// under a switch's name in the current folder.
TEST_F(BridgeTest, ASwitchWithoutItsValueAMissingFileOrAFolderStartsNothing) {
    // An empty current folder for the bridge: a switch mistaken for a path, such as a list written
    // to "-QVWait", would appear here as a file.
    const fs::path work = dir->path() / "work";
    fs::create_directories(work);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"a missing file", {path("missing.tif")}, "missing.tif does not exist"},
        {"a missing file among files", {path("a.tif"), path("missing.tif")}, "missing.tif does not exist"},
        {"a missing file, waited for", {path("missing.tif"), "-QVWait"}, "missing.tif does not exist"},
        {"a folder", {path("folder")}, "folder is a folder, not a file"},
        {"a folder among files", {path("a.tif"), path("folder"), path("b.tif")}, "folder is a folder, not a file"},
        {"a folder, waited for", {path("folder"), "-QVWait"}, "folder is a folder, not a file"},
        {"a folder with a bundle path", {"-QVAppBundlePath", ORVANE_FAKE_APP, path("folder")},
         "folder is a folder, not a file"},
        {"presets export last", {"-QVExportPresets"}, "-QVExportPresets needs a value"},
        {"presets export before a switch", {"-QVExportPresets", "-QVWait"}, "-QVExportPresets needs a value"},
        {"bundle path last", {path("a.tif"), "-QVAppBundlePath"}, "-QVAppBundlePath needs a value"},
        {"bundle path before a switch", {"-QVAppBundlePath", "-QVExportPresets", path("list.plist")},
         "-QVAppBundlePath needs a value"},
        {"preset path before a switch", {path("a.tif"), "-QVPresetPath", "-QVHideWindow"}, "-QVPresetPath needs a value"},
        {"save path last", {path("a.tif"), "-QVSavePath"}, "-QVSavePath needs a value"},
        {"original name last", {path("a.tif"), "-QVPluginOriginalImageName"},
         "-QVPluginOriginalImageName needs a value"},
    };
    for (const auto& c : cases) {
        const Ran ran = bridge(c.args, {}, work);
        // Status 2 stands for a request that cannot be carried out, apart from status 1 for an
        // application that is not found or fails.
        EXPECT_EQ(ran.status, 2) << c.name << ": " << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << c.name << ": " << ran.err;
        // Some cases name a.tif before the bad path. That nothing was started even then shows that
        // the whole list is checked before the first file is handed over.
        EXPECT_FALSE(fs::exists(log)) << c.name << ": the application was started";
        EXPECT_TRUE(fs::is_empty(work)) << c.name;
        fs::remove(log);  // each case on its own
    }
}

#ifdef ORVANE_APP_PATH
// The presets export without its path, through the bridge and straight to the program: no list
// under a switch's name, and a failure either way.
TEST_F(BridgeTest, APresetsExportWithoutItsPathWritesNothing) {
    const fs::path work = dir->path() / "work";
    fs::create_directories(work);
    // The data and cache folders lie in the temporary directory, which keeps the real application
    // away from those of the person running the tests.
    const std::vector<std::pair<std::string, std::optional<std::string>>> real{
        {"ORVANE_HDR_PRO_APP", std::string(ORVANE_APP_PATH)},
        {"XDG_DATA_HOME", (dir->path() / "data").string()},
        {"XDG_CACHE_HOME", (dir->path() / "cache").string()}};
    EXPECT_EQ(bridge({"-QVExportPresets", "-QVWait"}, real, work).status, 2);
    EXPECT_TRUE(fs::is_empty(work));
    // This run does not go through bridge(), so the display variables it would take away have to
    // be taken away here.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = real;
    environment.insert(environment.end(), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    // The same arguments the bridge would forward for an export without a path. The program must
    // not take -QVLightroomPluginOwner, the next argument, for the file to write.
    const Ran app = runProgram(ORVANE_APP_PATH, {"-QVExportPresets", "-QVLightroomPluginOwner", "-QVPluginMode"},
                               environment, work);
    EXPECT_EQ(app.status, 2) << app.err;
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(BridgeTest, WithTheApplicationTheResultIsATIFFWhateverItsName) {
    if (!runOnSessionBus()) return;
    const std::vector<std::pair<std::string, std::optional<std::string>>> real{
        {"ORVANE_HDR_PRO_APP", std::string(ORVANE_APP_PATH)},
        {"XDG_DATA_HOME", (dir->path() / "data").string()},
        {"XDG_CACHE_HOME", (dir->path() / "cache").string()}};
    // The presets export through the bridge, straight to the program.
    const fs::path list = dir->path() / "presets.plist";
    Ran ran = bridge({"-QVExportPresets", list.string(), "-QVWait"}, real);
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The identifier is read from the list just exported, and the relay arguments below need it to
    // choose the preset.
    const std::string painterly = presetID(list, "Painterly");
    ASSERT_FALSE(painterly.empty());
    // The value is present, so the request itself is accepted. The list cannot be written because
    // its folder does not exist, which gives status 1 and not 2.
    EXPECT_EQ(bridge({"-QVExportPresets", path("missing/presets.plist"), "-QVWait"}, real).status, 1);

    // A JPEG handed over by name, edited with a preset without a window (through a relay that
    // adds the switches), comes back as the TIFF the bridge asks for.
    const fs::path photo = dir->path() / "photo.jpg";
    {
        auto bitmap = qv::Bitmap::create(64, 48, 8, 3, qv::kAlphaNone, nullptr);
        for (std::size_t y = 0; y < 48; ++y)
            for (std::size_t x = 0; x < 64; ++x) {
                // Rows are stepped by bytesPerRow, which may be larger than the 64 x 3 = 192 bytes
                // of pixels in a row.
                std::uint8_t* p = bitmap->bytes() + y * bitmap->bytesPerRow + x * 3;
                // Red runs from 20 to 83 across and blue from 20 to 67 down, so no value overflows
                // its byte.
                p[0] = std::uint8_t(20 + x);
                p[1] = 40;
                p[2] = std::uint8_t(20 + y);
            }
        ASSERT_TRUE(qv::writeImageFile(*bitmap, "public.jpeg", nullptr, photo.string()));
    }
    // Read before the bridge runs, because the result replaces the photo under the same path.
    const auto before = readPixels(photo);
    ASSERT_TRUE(before);
    // The bridge starts the fake application, which as a relay starts the real one with extra
    // arguments, one per line of QV_FAKE_RELAY_ARGS. The bridge itself is given just the file, as
    // in a plain hand-over.
    ran = bridge({photo.string()},
                 {{"ORVANE_HDR_PRO_APP", std::string(ORVANE_FAKE_APP)},
                  {"QV_FAKE_APP", std::string("relay")},
                  {"QV_FAKE_RELAY_TO", std::string(ORVANE_APP_PATH)},
                  {"QV_FAKE_RELAY_ARGS", "-QVHideWindow\n-QVPresetName\nPainterly\n-QVPresetID\n" + painterly},
                  {"XDG_DATA_HOME", (dir->path() / "data").string()},
                  {"XDG_CACHE_HOME", (dir->path() / "cache").string()}});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto after = readPixels(photo);
    ASSERT_TRUE(after);
    // The name still ends in .jpg, so the type has to come from the file's content.
    EXPECT_EQ(after->type, "public.tiff");
    EXPECT_EQ(after->width, 64);
    EXPECT_EQ(after->height, 48);
    // Changed pixels show that the preset was applied, and not merely that the format was
    // converted.
    EXPECT_NE(after->rgb, before->rgb);
}
#endif  // ORVANE_APP_PATH

}  // namespace

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "UiTestSupport.h"
#include "ui/QVPluginWindows.h"

namespace {

TEST(BridgeAlert, LaysOutIconTitleMessageAndOKAndEndsWithOK) {
    QVBridgeAlert alert("Error", "Could not find Orvane HDR Pro on your computer.", "/bin/ls");
    EXPECT_EQ(alert.size(), QSize(450, 140));
    const QRect icon = alert.iconView()->geometry();
    EXPECT_EQ(icon.topLeft(), QPoint(20, 20));
    EXPECT_EQ(alert.titleField()->text(), "Error");
    EXPECT_TRUE(alert.titleField()->font().bold());
    // 28 is the margin of 20 to the left of the icon plus a gap of 8 to its right.
    EXPECT_EQ(alert.titleField()->pos(), QPoint(icon.width() + 28, 20));
    EXPECT_EQ(alert.messageField()->x(), icon.width() + 28);
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach the edge before
    // the gap of 8. The right and bottom edges of the button below are worked out in the same way.
    EXPECT_EQ(alert.messageField()->y(), alert.titleField()->geometry().bottom() + 1 + 8);
    const QRect ok = alert.okButton()->geometry();
    EXPECT_EQ(ok.width(), 80);
    EXPECT_EQ(ok.right() + 1, 450 - 20);
    EXPECT_EQ(ok.bottom() + 1, 140 - 20);
    // Modal until OK is pressed.
    bool grabbed = false;
    // Queued before run(), which blocks until the window is closed. The timer fires once the event
    // loop inside run() turns, and without the click the test would hang.
    QTimer::singleShot(0, [&] {
        uitest::saveGrab(alert, "bridge_alert");
        grabbed = true;
        QTest::mouseClick(alert.okButton(), Qt::LeftButton);
    });
    alert.run();
    // Shows that the window really ran its event loop and that run() did not return before the
    // click.
    EXPECT_TRUE(grabbed);
    EXPECT_EQ(alert.result(), QDialog::Accepted);
}

}  // namespace
