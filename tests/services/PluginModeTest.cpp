#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
                                   "-QVPluginOriginalImageName", "-QVPluginMode"});
    EXPECT_TRUE(ps.isPluginMode());
    EXPECT_EQ(ps.pluginOwner(), 1);
    EXPECT_TRUE(ps.isProcessAutomatically());
    EXPECT_EQ(ps.imagePath(), "/tmp/QuorVelPlugin-1-2.tiff");
    EXPECT_EQ(ps.savePath(), ps.imagePath());  // the host reads its own file back
    EXPECT_EQ(ps.presetPath(), "/tmp/p.qrp");
    // A value is the next argument whatever it looks like.
    EXPECT_EQ(ps.originalImageName(), "-QVPluginMode");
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
    EXPECT_FALSE(lr.ghostsReduction());
    EXPECT_TRUE(lr.lightroomExtrasResPath());

    const QVSPluginModeManager presets({"-QVExportPresets", "/tmp/presets.plist"});
    EXPECT_EQ(presets.exportPresetsPath(), "/tmp/presets.plist");
    EXPECT_FALSE(presets.isPluginMode());
    // A switch missing its value is simply absent.
    EXPECT_FALSE(QVSPluginModeManager({"-QVExportPresets"}).exportPresetsPath());
}

TEST(PluginModeManager, OwnerPresetDataGoesToThePresetPathOnlyForTheLayerOwner) {
    auto dir = qv::TemporaryDirectory::create("pm-test");
    ASSERT_TRUE(dir);
    const fs::path preset = dir->path() / "p.qrp";
    QVSPluginModeManager photoshop({"img.tif", "-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", preset});
    EXPECT_FALSE(photoshop.smartPressetData());  // nothing stored yet
    ASSERT_TRUE(photoshop.storeSmartPressetData({1, 2, 3}));
    EXPECT_EQ(readFile(preset), std::string("\x01\x02\x03"));
    EXPECT_EQ(photoshop.smartPressetData(), (std::vector<std::uint8_t>{1, 2, 3}));

    QVSPluginModeManager aperture({"img.tif", "-QVAperturePluginOwner", "-QVPluginMode", "-QVPresetPath",
                                   (dir->path() / "other.qrp").string()});
    EXPECT_TRUE(aperture.storeSmartPressetData({9}));
    EXPECT_FALSE(fs::exists(dir->path() / "other.qrp"));
    EXPECT_FALSE(aperture.smartPressetData());
}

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
        postedBeforeWrite = !rec.names.empty();
        seenPath = path;
        seenType = type;
        return true;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(postedBeforeWrite);
    EXPECT_EQ(seenPath, "/x/in.jpg");
    EXPECT_EQ(seenType, "public.jpeg");
    EXPECT_EQ(rec.names, (std::vector<std::string>{"app_termination_ok"}));
    EXPECT_EQ(manager.state(), QVSPluginModeManager::State::Applied);
}

TEST(PluginModeSession, FailedWritesAndRendersTellTheHostItWasCancelled) {
    const std::vector<std::string> cancelled{"app_termination_cancel", "app_termination_ok"};
    {
        QVSPluginModeManager manager({"/x/in.jpg", "-QVPluginMode"});
        Recorder rec;
        QVPluginModeSession session(manager, rec.poster());
        std::string error;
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
        EXPECT_NE(session.fail("render failed"), 0);
        EXPECT_EQ(rec.names, cancelled);
    }
    {
        QVSPluginModeManager manager({"/x/in.jpg", "-QVPluginMode"});
        Recorder rec;
        QVPluginModeSession session(manager, rec.poster());
        EXPECT_EQ(session.cancel(), 0);
        EXPECT_EQ(rec.names, cancelled);
        EXPECT_EQ(manager.state(), QVSPluginModeManager::State::Cancelled);
    }
}

TEST(PluginModeSession, ResultTypeFollowsTheSourceExceptForTheBridge) {
    QVSPluginModeManager photoshop({"/x/in.jpg", "-QVPhotoshopPluginOwner", "-QVPluginMode"});
    QVSPluginModeManager lightroom({"/x/in.jpg", "-QVLightroomPluginOwner", "-QVPluginMode"});
    Recorder rec;
    EXPECT_EQ(QVPluginModeSession(photoshop, rec.poster()).resultType("public.jpeg"), "public.jpeg");
    EXPECT_EQ(QVPluginModeSession(photoshop, rec.poster()).resultType(""), "public.tiff");
    EXPECT_EQ(QVPluginModeSession(lightroom, rec.poster()).resultType("public.jpeg"), "public.tiff");
}

TEST(DistributedNotifications, SignalsReachAListenerOnTheSessionBus) {
    if (!runOnSessionBus()) return;
    std::string error;
    auto listener = QVDistributedNotificationCenter::Listener::create(&error);
    ASSERT_TRUE(listener) << error;
    QVSPluginModeManager manager({"/x/in.jpg", "-QVPluginMode"});
    QVPluginModeSession session(manager);
    session.cancel();
    EXPECT_EQ(listener->waitFor(2, std::chrono::seconds(10)),
              (std::vector<std::string>{"app_termination_cancel", "app_termination_ok"}));
    EXPECT_FALSE(QVDistributedNotificationCenter::post("not a name", &error));
}

}  // namespace
