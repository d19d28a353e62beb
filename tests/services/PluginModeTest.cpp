/*
 * Covers the path from a host's command line to the notice that tells the host how the edit ended.
 * The manager turns the arguments into owner, paths and flags; a session takes that manager, hands
 * the save path to a writer and then posts termination names, leaving the manager in the Applied
 * or Cancelled state. Session tests mostly pass a poster that records the names in memory, while
 * the last one leaves it out and listens on the session bus. Preset data travels separately,
 * through the file named by the preset path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/OddFiles.h"
#include "SessionBus.h"
#include "foundation/TemporaryDirectory.h"
#include "services/QVDistributedNotificationCenter.h"
#include "services/QVPluginModeSession.h"
#include "services/QVSPluginModeManager.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PluginModeManager, ReadsTheHostsSwitches) {
    const QVSPluginModeManager ps({"/tmp/QuorVelPlugin-1-2.tiff", "-QVPhotoshopPluginOwner", "-QVPluginMode",
                                   "-QVPresetPath", "/tmp/p.qrp", "-QVShouldProcessAutomatically",
                                   "-QVPluginOriginalImageName", "-holiday.tif"});
    EXPECT_TRUE(ps.isPluginMode());
    // The owner is a plain number: this owner switch gives 1 and the one in the second command
    // line gives 0, so zero is a real owner and must not be read as "no owner".
    EXPECT_EQ(ps.pluginOwner(), 1);
    EXPECT_TRUE(ps.isProcessAutomatically());
    EXPECT_EQ(ps.imagePath(), "/tmp/QuorVelPlugin-1-2.tiff");
    EXPECT_EQ(ps.savePath(), ps.imagePath());  // the host reads its own file back
    EXPECT_EQ(ps.presetPath(), "/tmp/p.qrp");
    // A value is the next argument, even one that starts with a dash.
    EXPECT_EQ(ps.originalImageName(), "-holiday.tif");
    EXPECT_FALSE(ps.usageError());
    // The single file here is the image path and leaves this list empty; the two files of the next
    // command line fill it in the order given.
    EXPECT_TRUE(ps.HDRPaths().empty());
    EXPECT_FALSE(ps.lightroomExtrasResPath());
    EXPECT_FALSE(ps.exportPresetsPath());

    const QVSPluginModeManager lr({"/p/a.tif", "/p/b.tif", "-QVHideWindow", "-QVPresetName", "Basic 1",
                                   "-QVPresetID", "0123", "-QVAlign", "-QVLightroomPluginOwner", "-QVPluginMode"});
    EXPECT_EQ(lr.pluginOwner(), 0);
    EXPECT_TRUE(lr.isHideWindow());
    EXPECT_EQ(lr.HDRPaths(), (std::vector<std::string>{"/p/a.tif", "/p/b.tif"}));
    EXPECT_EQ(lr.presetName(), "Basic 1");
    EXPECT_EQ(lr.presetID(), "0123");
    EXPECT_TRUE(lr.alignment());
    // A processing option that is not on the command line reads as false; -QVAlign above turns on
    // alignment alone.
    EXPECT_FALSE(lr.ghostsReduction());
    EXPECT_TRUE(lr.lightroomExtrasResPath());

    const QVSPluginModeManager presets({"-QVExportPresets", "/tmp/presets.plist"});
    EXPECT_EQ(presets.exportPresetsPath(), "/tmp/presets.plist");
    EXPECT_FALSE(presets.isPluginMode());
}

// After "--" every argument is a file, whatever its name.
TEST(PluginModeManager, SwitchesEndAtDoubleDash) {
    const QVSPluginModeManager m({"a.jpg", "--", "-QVPluginMode", "-QVExportPresets", "-QVHideWindow"});
    EXPECT_FALSE(m.isPluginMode());
    EXPECT_FALSE(m.asksForPresetsExport());
    EXPECT_FALSE(m.isHideWindow());
    EXPECT_FALSE(m.usageError());
    // The double dash itself is dropped, the file before it is kept, and the order of the
    // arguments survives.
    EXPECT_EQ(m.HDRPaths(), (std::vector<std::string>{"a.jpg", "-QVPluginMode", "-QVExportPresets", "-QVHideWindow"}));
}

// A switch without its value makes the command line unusable: no value is taken from the next
// switch, so nothing is written to a file named after it.
TEST(PluginModeManager, ASwitchWithoutItsValueIsAUsageError) {
    for (const char* name : {"-QVPresetPath", "-QVPresetName", "-QVPresetID", "-QVSavePath",
                             "-QVPluginOriginalImageName", "-QVExportPresets"}) {
        // Each switch is tried in two places, as the last argument and directly before another
        // switch, because the message differs: the second form also names the switch that stood
        // where the value belonged.
        const QVSPluginModeManager last({"/p/a.tif", "-QVPhotoshopPluginOwner", "-QVPluginMode", name});
        ASSERT_TRUE(last.usageError()) << name;
        EXPECT_EQ(*last.usageError(), std::string("the switch ") + name + " needs a value after it");
        const QVSPluginModeManager followed({"/p/a.tif", name, "-QVHideWindow", "-QVPluginMode"});
        ASSERT_TRUE(followed.usageError()) << name;
        EXPECT_EQ(*followed.usageError(),
                  std::string("the switch ") + name + " needs a value after it, not the switch -QVHideWindow");
        EXPECT_TRUE(followed.isHideWindow()) << name << ": the next switch still counts as itself";
        EXPECT_FALSE(followed.presetPath() || followed.presetName() || followed.presetID() ||
                     followed.originalImageName() || followed.exportPresetsPath())
            << name;
        // For -QVSavePath this shows the fallback: with no usable value the save path is the image
        // path again, not "-QVHideWindow".
        EXPECT_EQ(followed.savePath(), "/p/a.tif") << name;
    }
    // Asking for the export and having a path for it are separate answers, so the request is still
    // seen when its value is missing.
    EXPECT_TRUE(QVSPluginModeManager({"-QVExportPresets"}).asksForPresetsExport());
    EXPECT_FALSE(QVSPluginModeManager({"/p/a.tif", "-QVPluginMode", "-QVSavePath", "/p/b.tif"}).usageError());
}

TEST(PluginModeManager, OwnerPresetDataGoesToThePresetPathOnlyForTheLayerOwner) {
    auto dir = qv::TemporaryDirectory::create("pm-test");
    ASSERT_TRUE(dir);
    const fs::path preset = dir->path() / "p.qrp";
    // The fs::path in this list turns into a std::string by implicit conversion, which works where
    // the native path string is a std::string.
    QVSPluginModeManager photoshop({"img.tif", "-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", preset});
    EXPECT_FALSE(photoshop.smartPressetData());  // nothing stored yet
    ASSERT_TRUE(photoshop.storeSmartPressetData({1, 2, 3}));
    EXPECT_EQ(readFile(preset), std::string("\x01\x02\x03"));
    EXPECT_EQ(photoshop.smartPressetData(), (std::vector<std::uint8_t>{1, 2, 3}));

    QVSPluginModeManager aperture({"img.tif", "-QVAperturePluginOwner", "-QVPluginMode", "-QVPresetPath",
                                   (dir->path() / "other.qrp").string()});
    // Storing returns true here although no file is written, so true means that nothing failed,
    // not that the preset file now exists.
    EXPECT_TRUE(aperture.storeSmartPressetData({9}));
    EXPECT_FALSE(fs::exists(dir->path() / "other.qrp"));
    EXPECT_FALSE(aperture.smartPressetData());
}

// The preset path names something that is no file: said, never read, never waited on.
TEST(PluginModeManager, APresetPathThatIsNoFileIsRefusedWithoutBlocking) {
    auto dir = qv::TemporaryDirectory::create("pm-odd");
    ASSERT_TRUE(dir);
    const auto odd = oddfiles::make(dir->path(), ".qrp");
    // The count is pinned so that the loop cannot pass by running over fewer kinds of odd file
    // than intended.
    ASSERT_EQ(odd.size(), 5u);
    for (const auto& f : odd) {
        // The watch starts before the read it has to observe; afterwards it tells whether the path
        // was opened at all, which is what could block on a FIFO.
        oddfiles::FifoWatch watch(f.fifo);
        const QVSPluginModeManager photoshop(
            {"img.tif", "-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", f.path.string()});
        std::string error;
        EXPECT_FALSE(photoshop.smartPressetData(&error)) << f.kind;
        EXPECT_NE(error.find(f.path.string()), std::string::npos) << f.kind << ": " << error;
        // The message has to name both the path and the kind of thing found there.
        EXPECT_NE(error.find("it is a " + f.says), std::string::npos) << f.kind << ": " << error;
        EXPECT_FALSE(watch.opened()) << f.kind;
    }
    // Nothing there yet is the first edit, not an error.
    std::string error;
    EXPECT_FALSE(QVSPluginModeManager({"img.tif", "-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath",
                                       (dir->path() / "new.qrp").string()})
                     .smartPressetData(&error));
    // No data with an empty error means a first edit, while no data with a message means a
    // failure; callers need the error text to tell the two apart.
    EXPECT_EQ(error, "");
}

// Stands in for the bus by keeping the posted names in order. The poster captures this recorder's
// address, so the recorder must outlive the session using it; the tests declare it first, which
// makes it go last.
struct Recorder {
    std::vector<std::string> names;
    QVPluginModeSession::Poster poster() {
        return [this](const std::string& n, std::string*) {
            names.push_back(n);
            return true;
        };
    }
};

TEST(PluginModeSession, ApplyPostsOKOnlyAfterTheResultIsWritten) {
    QVSPluginModeManager manager({"/x/in.jpg", "-QVAperturePluginOwner", "-QVPluginMode"});
    Recorder rec;
    QVPluginModeSession session(manager, rec.poster());
    std::string seenPath, seenType;
    bool postedBeforeWrite = false;
    const int status = session.apply({}, "public.jpeg", [&](const std::string& path, const std::string& type, std::string*) {
        // The order can be seen only from inside the writer: once apply has returned, the name is
        // there whether it was posted before or after the write.
        postedBeforeWrite = !rec.names.empty();
        seenPath = path;
        seenType = type;
        return true;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(postedBeforeWrite);
    // Without a save path switch the result goes over the input file, which is the path the writer
    // receives.
    EXPECT_EQ(seenPath, "/x/in.jpg");
    EXPECT_EQ(seenType, "public.jpeg");
    EXPECT_EQ(rec.names, (std::vector<std::string>{"app_termination_ok"}));
    EXPECT_EQ(manager.state(), QVSPluginModeManager::State::Applied);
}

TEST(PluginModeSession, FailedWritesAndRendersTellTheHostItWasCancelled) {
    // A cancelled session posts two names, the cancel first and then the same ok that a successful
    // apply posts. A listener therefore cannot take ok alone as success; it has to look for the
    // cancel before it.
    const std::vector<std::string> cancelled{"app_termination_cancel", "app_termination_ok"};
    {
        QVSPluginModeManager manager({"/x/in.jpg", "-QVPluginMode"});
        Recorder rec;
        QVPluginModeSession session(manager, rec.poster());
        std::string error;
        // The writer reports its failure by returning false with a text; apply passes that text on
        // unchanged, gives a nonzero status and ends as cancelled.
        const int status = session.apply({}, "public.jpeg", [](const std::string&, const std::string&, std::string* e) {
            *e = "disk full";
            return false;
        }, &error);
        EXPECT_NE(status, 0);
        EXPECT_EQ(error, "disk full");
        EXPECT_EQ(rec.names, cancelled);
        EXPECT_EQ(manager.state(), QVSPluginModeManager::State::Cancelled);
    }
    {
        QVSPluginModeManager manager({"/x/in.jpg", "-QVPluginMode"});
        Recorder rec;
        QVPluginModeSession session(manager, rec.poster());
        // A failed render never reaches a writer, yet the host hears the same two names as after a
        // failed write.
        EXPECT_NE(session.fail("render failed"), 0);
        EXPECT_EQ(rec.names, cancelled);
    }
    {
        QVSPluginModeManager manager({"/x/in.jpg", "-QVPluginMode"});
        Recorder rec;
        QVPluginModeSession session(manager, rec.poster());
        // Cancelling is a normal end and returns 0, unlike the two failures above, though the host
        // is told the same.
        EXPECT_EQ(session.cancel(), 0);
        EXPECT_EQ(rec.names, cancelled);
        EXPECT_EQ(manager.state(), QVSPluginModeManager::State::Cancelled);
    }
}

TEST(PluginModeSession, ResultTypeFollowsTheSourceExceptForTheBridge) {
    QVSPluginModeManager photoshop({"/x/in.jpg", "-QVPhotoshopPluginOwner", "-QVPluginMode"});
    QVSPluginModeManager lightroom({"/x/in.jpg", "-QVLightroomPluginOwner", "-QVPluginMode"});
    Recorder rec;
    // The source type is kept when it is known, and an unknown, empty one becomes TIFF. The last
    // owner gets TIFF even for a JPEG source.
    EXPECT_EQ(QVPluginModeSession(photoshop, rec.poster()).resultType("public.jpeg"), "public.jpeg");
    EXPECT_EQ(QVPluginModeSession(photoshop, rec.poster()).resultType(""), "public.tiff");
    EXPECT_EQ(QVPluginModeSession(lightroom, rec.poster()).resultType("public.jpeg"), "public.tiff");
}

TEST(DistributedNotifications, SignalsReachAListenerOnTheSessionBus) {
    if (!runOnSessionBus()) return;
    std::string error;
    // The listener has to exist before the session posts, since a bus signal is not kept for those
    // who subscribe later.
    auto listener = QVDistributedNotificationCenter::Listener::create(&error);
    ASSERT_TRUE(listener) << error;
    QVSPluginModeManager manager({"/x/in.jpg", "-QVPluginMode"});
    // With no poster given the session posts through the notification centre, so this covers the
    // route that the recorder replaces elsewhere.
    QVPluginModeSession session(manager);
    session.cancel();
    // Waits for both names, with ten seconds as the limit.
    EXPECT_EQ(listener->waitFor(2, std::chrono::seconds(10)),
              (std::vector<std::string>{"app_termination_cancel", "app_termination_ok"}));
    // A name with spaces is refused, and post reports that by returning false.
    EXPECT_FALSE(QVDistributedNotificationCenter::post("not a name", &error));
}

}  // namespace
