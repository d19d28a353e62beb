// The program as a host starts it: image path, owner switch, -QVPluginMode. The host waits for
// the D-Bus signals and reads the image back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/OddFiles.h"
#include "../services/SessionBus.h"
#include "document/QVDocument.h"
#include "document/QVImageExporter.h"
#include "foundation/Plist.h"
#include "foundation/TemporaryDirectory.h"
#include "image/ColorSpace.h"
#include "image/QVImage.h"
#include "services/QVDistributedNotificationCenter.h"

#ifdef ORVANE_APP_PATH

namespace fs = std::filesystem;

namespace {

// Starts the built program through the shell on a small JPEG in a temporary folder and checks what
// a host can observe: the exit status, the termination signals in their order, the text on the
// error output and the bytes of the files. The fixture makes the folder and the picture, runApp
// builds the command line and waits for the program to end, and the tests read files back as plain
// bytes. A listener has to exist before the program starts, because a D-Bus signal is not kept for
// later subscribers. ORVANE_APP_PATH must be a string literal, as it is pasted into the command.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A small JPEG as a host hands it over: a dim gradient the default adjustments visibly change.
void writeHostImage(const fs::path& path) {
    // A pixel is four floats, 16 bytes, so the buffer takes 64 * 48 * 16 = 49152 bytes.
    const std::size_t w = 64, h = 48;
    auto* buf = static_cast<float*>(qv::allocPixels(w * h * 16));
    // The pixels lie row by row: i % w is the column and i / w the row. Pixel 100 is column 36 of
    // row 1, so its second float is 0.05 + 0.2 * 36 / 64 = 0.1625. The last three floats stay
    // below 0.25.
    for (std::size_t i = 0; i < w * h; ++i) {
        float* p = buf + 4 * i;
        p[0] = 1.0f;
        p[1] = 0.05f + 0.2f * float(i % w) / float(w);
        p[2] = 0.1f;
        p[3] = 0.05f + 0.1f * float(i / w) / float(h);
    }
    auto image = QVImage::withBuffer(buf, w, h);
    image->setColorSpaceType(qv::kColorSpaceSRGB);
    image->setExportDepth(8);
    auto bitmap = image->newCGImageForExport();
    // A fatal assertion returns from this helper alone, so SetUp still goes on to its next line;
    // googletest then skips the test body because the failure is recorded.
    ASSERT_TRUE(QVImageExporter::saveImage(bitmap.get(), path, "public.jpeg", nullptr));
}

// The program runs with per-user folders of its own, inside `home`, its current folder
// `home`/work, and without a display, so a host's edit is processed at once as the host asked (the
// window's session is tested in the shell). What it says on its error output goes to `said` when
// given. A program that has not ended after five minutes hangs: it is ended, and the status is
// timeout's 124 (or 137).
int runApp(const std::vector<std::string>& args, const fs::path& home, const fs::path& said = {}) {
    // Creates `home` too if need be and accepts folders that exist, so a test can run the program
    // several times in one home. The current folder is kept apart from the other files so that a
    // test can check that nothing was dropped into it.
    fs::create_directories(home / "work");
    // Paths and arguments go between single quotes, so the shell takes spaces and the like
    // literally; none of them may contain a single quote itself. Variables not named here are
    // passed on unchanged.
    std::string command = "cd '" + (home / "work").string() +
                          "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME='" + (home / "data").string() + "' XDG_CONFIG_HOME='" +
                          (home / "config").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() +
                          "' timeout -k 10 300 '" + ORVANE_APP_PATH "'";
    for (const auto& a : args) command += " '" + a + "'";
    // Without `said`, the error output follows the standard output to /dev/null. With it, the file
    // is truncated at each run, so it holds the words of the latest run only.
    command += " >/dev/null 2>" + (said.empty() ? std::string("&1") : "'" + said.string() + "'");
    // std::system gives a wait status, not the exit code: a program that exits with 2 yields 512,
    // from which WEXITSTATUS takes the 2. If the shell itself did not exit normally the result is
    // -1, which no exit code can equal.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// googletest builds a new fixture for each test, so a picture edited in one test is never the
// input of another. `original` holds the bytes of the picture as first written, the reference for
// tests that expect the program to leave it alone.
class PluginModeApp : public ::testing::Test {
protected:
    // The folder is checked before anything uses it, because the optional may be empty. The bytes
    // are read back after writing, since they are known only once the JPEG has been encoded.
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("pm-app");
        ASSERT_TRUE(dir);
        image = dir->path() / "QuorVelPlugin-1-2.jpg";
        writeHostImage(image);
        original = contents(image);
    }
    std::optional<qv::TemporaryDirectory> dir;
    fs::path image;
    std::string original;
};

TEST_F(PluginModeApp, ApplyWritesTheResultThenSignalsOK) {
    // When this returns false the test ends here and none of its checks run; the same holds for
    // the other tests that need the bus.
    if (!runOnSessionBus()) return;
    std::string error;
    auto listener = QVDistributedNotificationCenter::Listener::create(&error);
    ASSERT_TRUE(listener) << error;
    const fs::path preset = dir->path() / "p.qrp";
    EXPECT_EQ(runApp({image.string(), "-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", preset.string(),
                      "-QVShouldProcessAutomatically"}, dir->path()),
              0);
    // The whole list is compared, so a cancel signal ahead of the OK would fail the test as surely
    // as a missing one.
    EXPECT_EQ(listener->waitFor(1, std::chrono::seconds(20)), (std::vector<std::string>{"app_termination_ok"}));
    // The host's file now holds the edited picture, in the type it came in.
    EXPECT_NE(contents(image), original);
    // The bytes merely being different would also hold for a ruined file, so the result is opened
    // as an image and its type and width are checked.
    auto source = qv::ImageSource::createWithPath(image.string());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), "public.jpeg");
    EXPECT_EQ(qv::propInteger(*qv::propFind(source->properties(), qv::prop::kPixelWidth)), 64);

    // The owner keeps the layer stack as its preset data, and the next start takes it back.
    const std::string data = contents(preset);
    // contents returns an empty string for a file that cannot be opened, so this also catches a
    // preset that was never written.
    ASSERT_FALSE(data.empty());
    auto document = QVDocument::make();
    EXPECT_TRUE(document->setDocumentData(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), &error))
        << error;
    EXPECT_EQ(document->layerController()->layers().size(), 1u);
    // The second start gets the preset file the first one left. The listener is the same one and
    // still holds the first run's signal, which is why it waits for two and expects two OKs.
    EXPECT_EQ(runApp({image.string(), "-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", preset.string()}, dir->path()), 0);
    EXPECT_EQ(listener->waitFor(2, std::chrono::seconds(20)),
              (std::vector<std::string>{"app_termination_ok", "app_termination_ok"}));
}

TEST_F(PluginModeApp, FailuresSignalCancelThenOKAndExitNonZero) {
    if (!runOnSessionBus()) return;
    const fs::path junk = dir->path() / "broken.jpg";
    { std::ofstream(junk) << "not a picture"; }
    // The host's picture with its compressed data changed in the middle (a bad sector): it
    // decodes to stripes, so it is refused and the host keeps its file.
    const fs::path damaged = dir->path() / "QuorVelPlugin-1-3.jpg";
    std::string damagedBytes = original;
    // XOR with 0x55 changes every byte it touches, so all 32 bytes from the middle on differ,
    // while the file keeps its length, its start and its end. The file must be at least 64 bytes
    // long for the range to fit.
    for (std::size_t i = damagedBytes.size() / 2; i < damagedBytes.size() / 2 + 32; ++i) damagedBytes[i] ^= 0x55;
    { std::ofstream(damaged, std::ios::binary) << damagedBytes; }
    // `untouched` is the file that must still hold `before` after the run. In the last case that
    // is the host's picture and not the save path, whose parent folder does not exist.
    const struct {
        const char* name;
        std::vector<std::string> args;
        fs::path untouched;
        std::string before;
    } cases[] = {
        {"unreadable image", {junk.string(), "-QVAperturePluginOwner", "-QVPluginMode"}, junk, "not a picture"},
        {"damaged image", {damaged.string(), "-QVPhotoshopPluginOwner", "-QVPluginMode"}, damaged, damagedBytes},
        {"unwritable result",
         {image.string(), "-QVAperturePluginOwner", "-QVPluginMode", "-QVSavePath",
          (dir->path() / "missing" / "out.jpg").string()},
         image, original},
    };
    for (const auto& c : cases) {
        std::string error;
        // A fresh listener for each case keeps the signals of earlier cases out of the count of
        // two.
        auto listener = QVDistributedNotificationCenter::Listener::create(&error);
        ASSERT_TRUE(listener) << error;
        EXPECT_NE(runApp(c.args, dir->path()), 0) << c.name;
        EXPECT_EQ(listener->waitFor(2, std::chrono::seconds(20)),
                  (std::vector<std::string>{"app_termination_cancel", "app_termination_ok"}))
            << c.name;
        EXPECT_EQ(contents(c.untouched), c.before) << c.name;
    }
}

// A preset path that names no file is refused at once: the host hears the edit was cancelled and
// keeps its picture and whatever stood at the preset path.
TEST_F(PluginModeApp, APresetPathThatIsNoFileCancelsWithoutHangingOrCrashing) {
    if (!runOnSessionBus()) return;
    const auto odd = oddfiles::make(dir->path(), ".qrp");
    // Stops the test if fewer odd files were made, as the loop below would otherwise pass while
    // checking less.
    ASSERT_EQ(odd.size(), 5u);
    for (const auto& f : odd) {
        // symlink_status describes the entry itself and does not follow a link, so a link swapped
        // for a regular file would show. The type is taken before the run to compare with
        // afterwards.
        const fs::file_type was = fs::symlink_status(f.path).type();
        std::string error;
        auto listener = QVDistributedNotificationCenter::Listener::create(&error);
        ASSERT_TRUE(listener) << error;
        // The watch has to be in place before the program starts, or an opening of the pipe could
        // go unnoticed.
        oddfiles::FifoWatch watch(f.fifo);
        const fs::path said = dir->path() / "stderr.txt";
        // The exact code matters: 1 is a refused edit, whereas a hang would give 124 or 137 and a
        // usage error 2.
        EXPECT_EQ(runApp({image.string(), "-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", f.path.string(),
                          "-QVShouldProcessAutomatically"},
                         dir->path(), said),
                  1)
            << f.kind;
        EXPECT_EQ(listener->waitFor(2, std::chrono::seconds(20)),
                  (std::vector<std::string>{"app_termination_cancel", "app_termination_ok"}))
            << f.kind;
        EXPECT_NE(contents(said).find("it is a " + f.says), std::string::npos) << f.kind << ": " << contents(said);
        EXPECT_FALSE(watch.opened()) << f.kind;
        // Compared inside EXPECT_TRUE so that a failure does not print two whole JPEGs.
        EXPECT_TRUE(contents(image) == original) << f.kind;
        EXPECT_EQ(fs::symlink_status(f.path).type(), was) << f.kind << " was replaced";
        EXPECT_TRUE(fs::is_empty(dir->path() / "work")) << f.kind;
    }
}

// A save path that names a named pipe or a device (one of the test's own, a null device made in
// its folder) is never opened nor replaced: the host hears the edit was cancelled, and why, and
// the pipe stays a pipe, the device a device.
TEST_F(PluginModeApp, ASavePathThatIsNoFileCancelsAndStaysAsItWas) {
    if (!runOnSessionBus()) return;
    const fs::path fifo = dir->path() / "result-fifo.jpg", device = dir->path() / "result-device.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Making a device node needs a privilege on Linux that ordinary users lack; without it the
    // test fails here with the system's reason.
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
    const struct {
        fs::path path;
        const char* says;
        fs::file_type type;
    } cases[] = {{fifo, "is a named pipe (FIFO), not a file", fs::file_type::fifo},
                 {device, "is a device, not a file", fs::file_type::character}};
    for (const auto& c : cases) {
        std::string error;
        auto listener = QVDistributedNotificationCenter::Listener::create(&error);
        ASSERT_TRUE(listener) << error;
        // Only the pipe has a path to watch; the device case hands over an empty one.
        oddfiles::FifoWatch watch(c.type == fs::file_type::fifo ? c.path : fs::path());
        const fs::path said = dir->path() / "stderr.txt";
        EXPECT_EQ(runApp({image.string(), "-QVAperturePluginOwner", "-QVPluginMode", "-QVSavePath", c.path.string(),
                          "-QVShouldProcessAutomatically"},
                         dir->path(), said),
                  1)
            << c.path;
        EXPECT_EQ(listener->waitFor(2, std::chrono::seconds(20)),
                  (std::vector<std::string>{"app_termination_cancel", "app_termination_ok"}))
            << c.path;
        // The message must name the path in quotes and then the reason, as in "result-fifo.jpg":
        // it is a named pipe (FIFO), not a file, with the full path in place of the bare name.
        EXPECT_NE(contents(said).find("\"" + c.path.string() + "\": it " + c.says), std::string::npos)
            << contents(said);
        EXPECT_FALSE(watch.opened()) << c.path;
        EXPECT_EQ(fs::symlink_status(c.path).type(), c.type) << c.path << " was replaced";
        EXPECT_TRUE(contents(image) == original) << c.path;
    }
}

// A switch without its value ends the program before it does anything; a host waiting for its
// edit hears it was cancelled, and no file is written under a switch's name.
TEST_F(PluginModeApp, ASwitchWithoutItsValueIsAUsageErrorThatWritesNothing) {
    if (!runOnSessionBus()) return;
    const std::string preset = (dir->path() / "p.qrp").string();
    const std::vector<std::string> host{image.string(), "-QVPhotoshopPluginOwner", "-QVPluginMode"};
    // `args` is appended to the `host` arguments, so a switch that ends a case also ends the
    // command line. `hostWaits` tells whether the cancel and OK signals are checked for that case.
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool hostWaits;
    } cases[] = {
        {"preset path last", {"-QVPresetPath"}, true},
        {"preset path before a switch", {"-QVPresetPath", "-QVHideWindow", "-QVShouldProcessAutomatically"}, true},
        {"save path last", {"-QVShouldProcessAutomatically", "-QVSavePath"}, true},
        {"save path before a switch", {"-QVSavePath", "-QVShouldProcessAutomatically"}, true},
        {"preset name last", {"-QVPresetPath", preset, "-QVPresetName"}, true},
        {"preset identifier before a switch", {"-QVPresetID", "-QVHideWindow"}, true},
        {"original name before a switch", {"-QVPluginOriginalImageName", "-QVShouldProcessAutomatically"}, true},
        {"presets export last", {"-QVExportPresets"}, false},
        {"presets export before the bridge's switches", {"-QVExportPresets", "-QVLightroomPluginOwner"}, false},
    };
    for (const auto& c : cases) {
        std::string error;
        auto listener = QVDistributedNotificationCenter::Listener::create(&error);
        ASSERT_TRUE(listener) << error;
        std::vector<std::string> args = host;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const fs::path said = dir->path() / "stderr.txt";
        // A usage error ends with 2, apart from the 1 of an edit that was refused.
        EXPECT_EQ(runApp(args, dir->path(), said), 2) << c.name;
        EXPECT_NE(contents(said).find("needs a value"), std::string::npos) << c.name << ": " << contents(said);
        if (c.hostWaits) {
            EXPECT_EQ(listener->waitFor(2, std::chrono::seconds(20)),
                      (std::vector<std::string>{"app_termination_cancel", "app_termination_ok"}))
                << c.name;
        }
        EXPECT_TRUE(contents(image) == original) << c.name;
        // One case does give a proper preset path before the incomplete switch, so this shows that
        // even a valid path is not written to.
        EXPECT_FALSE(fs::exists(preset)) << c.name;
        EXPECT_TRUE(fs::is_empty(dir->path() / "work")) << c.name;
    }
    // The bridge's own export request, which names no host: nothing to tell a host.
    std::string error;
    // One listener spans both runs below. If the refused export had sent a cancel, it would stand
    // ahead of the OK of the second run and the list would not match.
    auto listener = QVDistributedNotificationCenter::Listener::create(&error);
    ASSERT_TRUE(listener) << error;
    EXPECT_EQ(runApp({"-QVExportPresets", "-QVLightroomPluginOwner", "-QVPluginMode"}, dir->path()), 2);
    EXPECT_EQ(runApp({image.string(), "-QVPluginMode", "-QVSavePath", (dir->path() / "out.jpg").string(), "-QVHideWindow",
                      "-QVAperturePluginOwner"},
                     dir->path()),
              0)
        << "a good command line still works";
    EXPECT_EQ(listener->waitFor(1, std::chrono::seconds(20)), (std::vector<std::string>{"app_termination_ok"}))
        << "the refused export told no host anything";
    EXPECT_TRUE(fs::is_empty(dir->path() / "work"));
}

// The preset's identifier as the program lists it for hosts.
std::string listedPresetID(const fs::path& home, const std::string& name) {
    // Looks the name up in a list the program exports itself, run in the same `home` as the later
    // edits. An empty result stands for a failed export, an unreadable list or an unknown name, so
    // callers must check for it.
    const fs::path list = home / "presets-for-id.plist";
    if (runApp({"-QVExportPresets", list.string()}, home) != 0) return {};
    const std::string text = contents(list);
    auto parsed = qv::readXMLPlist(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!parsed || !parsed.value.isArray()) return {};
    // Group names and arrays of presets stand side by side in the root array; the names are
    // skipped here.
    for (const auto& entry : parsed.value.arrayValue()) {
        if (!entry.isArray()) continue;
        for (const auto& p : entry.arrayValue()) {
            // Both pointers stay null when the entry is not a dictionary or lacks the key, which
            // the condition below tests before using them.
            const auto* n = p.isDictionary() ? p.dictionaryValue().find("name") : nullptr;
            const auto* id = p.isDictionary() ? p.dictionaryValue().find("id") : nullptr;
            if (n && id && n->isString() && id->isString() && n->stringValue() == name) return id->stringValue();
        }
    }
    return {};
}

TEST_F(PluginModeApp, HiddenProcessingAppliesTheHostsPreset) {
    if (!runOnSessionBus()) return;
    const std::string id = listedPresetID(dir->path(), "Painterly");
    ASSERT_FALSE(id.empty());
    const fs::path plain = dir->path() / "plain.jpg", preset = dir->path() / "preset.jpg",
                   unknown = dir->path() / "unknown.jpg";
    const std::vector<std::string> hidden{image.string(), "-QVAperturePluginOwner", "-QVPluginMode", "-QVHideWindow"};
    // Puts a case's switches between the common ones and the save path. Each result goes to a file
    // of its own, so the two pictures can be compared with each other.
    auto with = [&](std::vector<std::string> extra, const fs::path& out) {
        std::vector<std::string> args = hidden;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-QVSavePath", out.string()});
        return runApp(args, dir->path());
    };
    EXPECT_EQ(with({}, plain), 0);
    EXPECT_EQ(with({"-QVPresetName", "Painterly", "-QVPresetID", id}, preset), 0);
    // Without this check a missing plain result would count as different from the preset's and the
    // comparison would pass.
    ASSERT_FALSE(contents(plain).empty());
    EXPECT_NE(contents(preset), contents(plain));
}

TEST_F(PluginModeApp, APresetTheLibraryLacksCancelsAndSaysWhy) {
    if (!runOnSessionBus()) return;
    const std::string id = listedPresetID(dir->path(), "Painterly");
    ASSERT_FALSE(id.empty());
    // Each case spoils one half of the pair: a right name with a wrong identifier, a wrong name
    // with a right identifier, and a name alone. Neither half is enough by itself.
    const struct {
        const char* name;
        std::vector<std::string> preset;
    } cases[] = {
        {"unknown identifier", {"-QVPresetName", "Painterly", "-QVPresetID", "0000"}},
        {"unknown name", {"-QVPresetName", "No Such Look", "-QVPresetID", id}},
        {"name without identifier", {"-QVPresetName", "Painterly"}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto listener = QVDistributedNotificationCenter::Listener::create(&error);
        ASSERT_TRUE(listener) << error;
        std::vector<std::string> args{image.string(), "-QVAperturePluginOwner", "-QVPluginMode", "-QVHideWindow"};
        args.insert(args.end(), c.preset.begin(), c.preset.end());
        const fs::path said = dir->path() / "stderr.txt";
        EXPECT_NE(runApp(args, dir->path(), said), 0) << c.name;
        EXPECT_EQ(listener->waitFor(2, std::chrono::seconds(20)),
                  (std::vector<std::string>{"app_termination_cancel", "app_termination_ok"}))
            << c.name;
        EXPECT_EQ(contents(image), original) << c.name;
        EXPECT_NE(contents(said).find("preset"), std::string::npos) << c.name << ": " << contents(said);
    }
}

TEST_F(PluginModeApp, ALaunchOutsidePluginModeRemovesLeftoverImagesFromTheCache) {
    // runApp sets XDG_CACHE_HOME to `home`/cache, so this is a folder inside the test's own home
    // and not the user's cache.
    const fs::path cache = dir->path() / "cache" / "orvane-hdr-pro";
    fs::create_directories(cache / "sub");
    for (const char* name : {"1-5_tmp.tiff", "sub/2-5_tmp.jpg", "notes.txt"}) std::ofstream(cache / name) << "x";
    // Even a start that just prints its help clears the leftovers, subfolders included.
    EXPECT_EQ(runApp({"--help"}, dir->path()), 0);
    EXPECT_FALSE(fs::exists(cache / "1-5_tmp.tiff"));
    EXPECT_FALSE(fs::exists(cache / "sub" / "2-5_tmp.jpg"));
    EXPECT_TRUE(fs::exists(cache / "notes.txt"));  // only images are ours to remove
}

TEST_F(PluginModeApp, PresetsExportWritesTheGroupsAndFailsLoudly) {
    const fs::path list = dir->path() / "presets.plist";
    ASSERT_EQ(runApp({"-QVExportPresets", list.string()}, dir->path()), 0);
    const std::string text = contents(list);
    auto parsed = qv::readXMLPlist(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(parsed) << parsed.error;
    ASSERT_TRUE(parsed.value.isArray());
    const auto& root = parsed.value.arrayValue();
    // The root is a flat array of pairs, a group's name at an even index and its presets at the
    // next odd one, so its size must be even. The size checks come before root[0] and root[i + 1]
    // are read.
    ASSERT_EQ(root.size() % 2, 0u);
    ASSERT_GE(root.size(), 2u);
    EXPECT_EQ(root[0].stringValue(), "Basic");
    std::size_t presets = 0;
    for (std::size_t i = 0; i < root.size(); i += 2) {
        EXPECT_TRUE(root[i].isString());
        ASSERT_TRUE(root[i + 1].isArray());
        for (const auto& p : root[i + 1].arrayValue()) {
            ASSERT_TRUE(p.isDictionary());
            EXPECT_TRUE(p.dictionaryValue().find("name"));
            EXPECT_TRUE(p.dictionaryValue().find("id"));
            ++presets;
        }
    }
    EXPECT_GT(presets, 0u);  // the built-in presets are listed
    // The parent folder is missing, so the list cannot be written and the exit status has to tell.
    EXPECT_NE(runApp({"-QVExportPresets", (dir->path() / "missing" / "p.plist").string()}, dir->path()), 0);
}

}  // namespace

#endif
