// The filter plug-in, loaded with dlopen by a test host that plays the host's side with real
// pixel buffers, against a fake application (and the real one at the end).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <cmath>

#include "FilterHost.h"
#include "PluginTestSupport.h"
#include "UiTestSupport.h"
#include "../services/SessionBus.h"
#include "services/QVApplicationMark.h"

namespace {

using namespace plugintest;

// The resolution an exchange file states, in pixels per inch.
std::pair<float, float> fileResolution(const fs::path& tiff) {
    // Both values start at zero because TIFFGetField leaves them untouched when the tag is
    // missing.
    float x = 0, y = 0;
    uint16_t unit = 0;
    if (TIFF* t = TIFFOpen(tiff.c_str(), "r")) {
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &x);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &y);
        // libtiff's default for a missing unit tag is the inch, so a file without the tag still
        // counts as stated in pixels per inch.
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFClose(t);
    }
    // A file that does not open leaves unit at 0 and gives 0, 0, as a file in centimetres does, so
    // an expected 240.5 fails in both cases.
    return unit == RESUNIT_INCH ? std::pair{x, y} : std::pair{0.0f, 0.0f};
}

// 16-bit samples as the exchange file holds them.
std::vector<uint16_t> fileSamples16(const fs::path& tiff, int* samplesPerPixel = nullptr) {
    std::vector<uint16_t> out;
    TIFF* t = TIFFOpen(tiff.c_str(), "r");
    // An unreadable file gives an empty vector, so callers check the size before they index into
    // it.
    if (!t) return out;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bits = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    if (samplesPerPixel) *samplesPerPixel = spp;
    // The buffer is sized in bytes by libtiff, and one scanline is taken to hold the samples of a
    // whole row interleaved, w times spp of them.
    std::vector<uint8_t> line(TIFFScanlineSize(t));
    for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(t, line.data(), y, 0);
        for (std::size_t i = 0; i < std::size_t(w) * spp; ++i) {
            // An 8-bit sample is this byte itself. For 16 bits the value is replaced by the two
            // bytes at 2 * i, copied because the byte buffer promises no alignment for uint16_t;
            // libtiff has already put them in the machine's byte order.
            uint16_t v = line[i];
            if (bits == 16) std::memcpy(&v, line.data() + 2 * i, 2);
            out.push_back(v);
        }
    }
    TIFFClose(t);
    return out;
}

// Alerts the plug-in left on screen (their bold text and message), closed on the way.
QStringList takeAlerts() {
    QStringList texts;
    // Pending events run first, so that an alert whose showing is still queued counts as visible
    // below.
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // The object name sets the plug-in's alerts apart from other message boxes, and a closed
        // box that still exists is skipped, so an alert taken once is not reported again.
        if (!box || box->objectName() != "QVPluginAlert" || !box->isVisible()) continue;
        // Text and message are joined as "text | message"; the launch test compares the start of
        // this string, the others search in it.
        texts << box->text() + " | " + box->informativeText();
        box->close();
    }
    QApplication::processEvents();
    return texts;
}

// Each test gets its own directory, log, environment and freshly loaded host, with the fake
// application in its "identity" mode until the test sets another. A test fills host->document,
// runs the host, and then compares the document with a copy taken before, the fake's log and the
// alerts.
class FilterPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("filter-test");
        ASSERT_TRUE(dir);
        log = dir->path() / "fake.log";
        // The plug-in's temporary files go to a folder of their own, apart from the log and the
        // snapshots, so that tests can demand that it is empty after a run.
        fs::create_directories(dir->path() / "tmp");
        env.set("ORVANE_HDR_PRO_APP", ORVANE_FAKE_APP);
        env.set("QV_FAKE_APP_LOG", log.string());
        env.set("XDG_CONFIG_HOME", (dir->path() / "config").string());
        env.set("TMPDIR", (dir->path() / "tmp").string());
        env.set("QV_FAKE_APP", "identity");
        // The host is made last, when the environment is complete, so the library is loaded with
        // the test's settings in place.
        host = std::make_unique<FilterHost>(ORVANE_FILTER_PLUGIN);
        ASSERT_TRUE(host->loaded()) << ORVANE_FILTER_PLUGIN;
    }
    // An alert that a test did not look at is closed here and cannot be counted by the next one.
    void TearDown() override { takeAlerts(); }

    // A document whose samples run over the whole range, different in every plane.
    void makeDocument(int width, int height, int planes, int depth) {
        // Taking the remainder by top + 1 keeps top itself reachable. At 8 bits, x = 10, y = 0 in
        // plane 1 gives 370 + 5000 = 5370, and 5370 % 256 = 250. The 5000 per plane shifts the
        // planes against each other, so a swapped plane shows up as wrong values.
        host->document = FilterDocument::make(width, height, planes, depth);
        const int top = depth == 16 ? 32768 : 255;
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    host->document.at(p, x, y) = uint16_t((x * 37 + y * 11 + p * 5000) % (top + 1));
        // Black and white where they are easy to find.
        for (int p = 0; p < planes; ++p) {
            // Pixel 0 becomes 0 and pixel 1 the top value in each plane, the transparency
            // included, and replaces what the pattern put there.
            host->document.at(p, 0, 0) = 0;
            host->document.at(p, 1, 0) = uint16_t(top);
        }
    }

    // Members are destroyed from the last to the first: the host goes while the environment and
    // the directory it worked with still stand. Keep dir first and host last.
    std::optional<qv::TemporaryDirectory> dir;
    fs::path log;
    ScopedEnvironment env;
    std::unique_ptr<FilterHost> host;
};

// A document step is about two steps in the file, so rounding to the file and back must return the
// same number. 16384 becomes 32767.5, rounded to 32768, and comes back as 16384.25, rounded to
// 16384. Four planes are tried as well, to show that the transparency neither travels nor changes.
TEST_F(FilterPluginTest, SixteenBitSamplesGoAndComeBackWithoutDrift) {
    for (int planes : {3, 4}) {
        makeDocument(40, 30, planes, 16);
        // Every 16-bit value once somewhere in the first planes, the ends included.
        for (int i = 0; i < 40 * 30; ++i) host->document.plane[0][std::size_t(i)] = uint16_t(i * 27 % 32769);
        // These sit one below white and at exact half, where a scale that confuses 32767, 32768
        // and 65535 is off by one: 32767 must be 65533 in the file.
        host->document.plane[1][5] = 32767;
        host->document.plane[1][6] = 16384;
        // The fraction shows up a resolution cut to whole numbers, and 240.5 is exact in a float,
        // so it can be compared for equality below.
        host->document.dpi = 240.5;
        const FilterDocument before = host->document;
        // The exchange file itself is gone after the run, so the fake is told to keep a copy here,
        // one for each number of planes.
        const fs::path snapshot = dir->path() / ("handed-over-" + std::to_string(planes) + ".tif");
        env.set("QV_FAKE_APP_SNAPSHOT", snapshot.string());
        ASSERT_EQ(host->run(), kQVNoError) << planes;
        // This compares the transparency too when there are four planes.
        EXPECT_EQ(host->document.plane, before.plane) << planes;

        // The file holds each sample scaled to the full range and rounded; white is 65535.
        int spp = 0;
        const auto file = fileSamples16(snapshot, &spp);
        // Three samples also for the four-plane document: the transparency stays out of the file.
        // The assertions stop the test before the loop reads with a wrong stride or past the end.
        ASSERT_EQ(spp, 3);
        ASSERT_EQ(file.size(), std::size_t(40 * 30 * 3));
        for (int i = 0; i < 40 * 30; ++i)
            for (int c = 0; c < 3; ++c) {
                const long expected = std::lround(before.plane[std::size_t(c)][std::size_t(i)] * 65535.0 / 32768.0);
                ASSERT_EQ(file[std::size_t(i) * 3 + std::size_t(c)], expected) << "pixel " << i << " plane " << c;
            }
        // Plane 1 is used because the ramp above has overwritten the white that makeDocument put
        // into plane 0.
        EXPECT_EQ(file[3 + 1], 65535);  // pixel 1 is white in plane 1
        EXPECT_EQ(fileResolution(snapshot), (std::pair{240.5f, 240.5f}));
    }
}

TEST_F(FilterPluginTest, ResultsComeBackRoundedAndEachColourFromItsOwnPlane) {
    // In this mode the fake inverts red, halves green and leaves blue alone, so a result written
    // to the wrong plane cannot pass.
    env.set("QV_FAKE_APP", "map");
    for (int depth : {8, 16}) {
        makeDocument(24, 16, 4, depth);
        const FilterDocument before = host->document;
        ASSERT_EQ(host->run(), kQVNoError) << depth;
        // The same formulas serve both depths. At 8 bits the two ranges are equal and the scaling
        // does nothing; at 16 bits the document ends at 32768 and the file at 65535.
        const double top = depth == 16 ? 32768.0 : 255.0, fileTop = depth == 16 ? 65535.0 : 255.0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                // What the fake did in the file's range, brought back by rounding.
                auto file = [&](int p) {
                    return depth == 16 ? std::lround(before.at(p, x, y) * 65535.0 / 32768.0) : long(before.at(p, x, y));
                };
                // The expected value is worked out in the file's range and scaled once at the end,
                // so it contains the same two roundings as a real run.
                auto back = [&](double v) { return long(std::lround(v * top / fileTop)); };
                EXPECT_EQ(host->document.at(0, x, y), back(fileTop - file(0))) << depth << " at " << x << "," << y;
                // The halving is a whole-number division, so it cuts. White green at 16 bits goes
                // 65535, 32767, then 16383.75, rounded to 16384.
                EXPECT_EQ(host->document.at(1, x, y), back(double(file(1) / 2))) << depth << " at " << x << "," << y;
                EXPECT_EQ(host->document.at(2, x, y), back(double(file(2)))) << depth << " at " << x << "," << y;
                // The transparency goes back as it was.
                EXPECT_EQ(host->document.at(3, x, y), before.at(3, x, y)) << depth << " at " << x << "," << y;
            }
        // Black became full red, white lost its red.
        EXPECT_EQ(host->document.at(0, 0, 0), uint16_t(top));
        EXPECT_EQ(host->document.at(0, 1, 0), 0);
    }
}

TEST_F(FilterPluginTest, ASelectionHandsOverItsRectangleAndIsWrittenOnlyInside) {
    env.set("QV_FAKE_APP", "map");
    // The same expectations hold whether or not the host presents itself as one for big documents.
    for (bool big : {false, true}) {
        makeDocument(48, 40, 3, 8);
        host->bigDocument = big;
        // Bottom and right are exclusive: rows 10 to 29 and columns 7 to 32, which makes 26 by 20
        // pixels.
        host->filterRect = {10, 7, 30, 33};  // top, left, bottom, right
        // The mask gets holes inside the rectangle, where (x + y) % 3 is 0. Pixel x = 8, y = 10
        // has the sum 18 and is not selected, so writing back the plain rectangle would fail.
        host->document.mask.assign(48 * 40, 0);
        for (int y = 10; y < 30; ++y)
            for (int x = 7; x < 33; ++x)
                host->document.mask[std::size_t(y * 48 + x)] = (x + y) % 3 ? 255 : 0;
        const FilterDocument before = host->document;
        const fs::path snapshot = dir->path() / (big ? "big.tif" : "small.tif");
        env.set("QV_FAKE_APP_SNAPSHOT", snapshot.string());
        ASSERT_EQ(host->run(), kQVNoError);
        const auto file = fileSamples16(snapshot);
        // The file covers the rectangle, not the document: 26 * 20 * 3 = 1560 samples.
        ASSERT_EQ(file.size(), std::size_t(26 * 20 * 3));
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) {
                const bool inside = y >= 10 && y < 30 && x >= 7 && x < 33 && host->document.mask[std::size_t(y * 48 + x)];
                // Red is the plane to watch, since the fake inverts it.
                const uint16_t expected = inside ? uint16_t(255 - before.at(0, x, y)) : before.at(0, x, y);
                ASSERT_EQ(host->document.at(0, x, y), expected) << big << " at " << x << "," << y;
                // File positions count from the rectangle's corner, so document pixel x = 8, y =
                // 10 is pixel 1 of the file and its red is sample 3.
                if (y >= 10 && y < 30 && x >= 7 && x < 33) {
                    // Outside the selection the exchange file is black.
                    const uint16_t handed = file[std::size_t(((y - 10) * 26 + (x - 7)) * 3)];
                    EXPECT_EQ(handed, inside ? before.at(0, x, y) : 0) << big << " at " << x << "," << y;
                }
            }
    }
}

TEST_F(FilterPluginTest, WhateverGoesWrongTheDocumentStaysAsItWas) {
    // Two kinds of failure are told apart. When the application ends without a result to take, the
    // run is a quiet cancel, even if a file was written before the crash. When it hands back a
    // file that does not fit, the run gives an error of its own and an alert with the reason.
    const struct {
        const char* fake;
        int16_t result;
        const char* alert;  // part of the alert's message, or none
    } cases[] = {
        {"cancel", kQVUserCancelled, nullptr},
        {"log", kQVUserCancelled, nullptr},
        {"crash", kQVUserCancelled, nullptr},
        {"crash-after-write", kQVUserCancelled, nullptr},
        {"fail", kQVUserCancelled, nullptr},
        {"garbage", kQVFilterResultUnreadable, "cannot be used: it is not a TIFF file"},
        {"resize", kQVFilterResultUnreadable, "cannot be used: it is 25 by 16 pixels instead of 24 by 16"},
    };
    for (const auto& c : cases) {
        env.set("QV_FAKE_APP", c.fake);
        makeDocument(24, 16, 3, 16);
        const FilterDocument before = host->document;
        EXPECT_EQ(host->run(), c.result) << c.fake;
        EXPECT_EQ(host->document.plane, before.plane) << c.fake;
        // Taking the alerts in each turn also closes them, so the next case counts just its own.
        const QStringList alerts = takeAlerts();
        if (c.alert) {
            ASSERT_EQ(alerts.size(), 1) << c.fake;
            EXPECT_TRUE(alerts[0].contains(c.alert)) << alerts[0].toStdString();
        } else {
            EXPECT_TRUE(alerts.isEmpty()) << c.fake << ": " << alerts.join("; ").toStdString();
        }
    }
}

TEST_F(FilterPluginTest, AFailedLaunchIsACancelAtOnceWithAnAlert) {
    // A program that is not ours, and one that carries the mark but cannot be run.
    const fs::path stranger = dir->path() / "bin" / "orvane-hdr-pro";
    fs::create_directories(stranger.parent_path());
    { std::ofstream(stranger) << "#!/bin/sh\nexit 0\n"; }
    ::chmod(stranger.c_str(), 0755);
    // This file carries the mark, so it gets past the check that stops the stranger, and the
    // failure comes at the start of the program. That is why its alert is a different one.
    const fs::path unrunnable = dir->path() / "unrunnable";
    { std::ofstream(unrunnable) << "no program, only the mark " << QVApplicationMark::bytes(); }
    ::chmod(unrunnable.c_str(), 0755);
    const struct {
        const char* name;
        // No value stands for a variable that is not set, as opposed to one that points to the
        // wrong place.
        std::optional<std::string> app;
        std::string path;
        const char* alert;
    } cases[] = {
        {"not ours, nothing on PATH", stranger.string(), "/nonexistent", "Error | Could not find Orvane HDR Pro on your computer."},
        {"nothing anywhere", std::nullopt, (dir->path() / "bin").string(), "Error | Could not find Orvane HDR Pro on your computer."},
        {"relative path", std::string("bin/orvane-hdr-pro"), "/nonexistent", "Error | Could not find Orvane HDR Pro on your computer."},
        {"cannot be run", unrunnable.string(), "/nonexistent", "Error | Orvane HDR Pro could not be started."},
    };
    for (const auto& c : cases) {
        // These values cover the fixture's own for one turn of the loop.
        ScopedEnvironment local{{"ORVANE_HDR_PRO_APP", c.app}, {"PATH", c.path}};
        makeDocument(16, 16, 3, 8);
        const FilterDocument before = host->document;
        EXPECT_EQ(host->run(), kQVUserCancelled) << c.name;
        EXPECT_EQ(host->document.plane, before.plane) << c.name;
        const QStringList alerts = takeAlerts();
        ASSERT_EQ(alerts.size(), 1) << c.name;
        EXPECT_TRUE(alerts[0].startsWith(c.alert)) << alerts[0].toStdString();
    }
    // The fake writes this log when it runs, so its absence shows that none of the cases fell back
    // to it.
    EXPECT_FALSE(fs::exists(log));  // nothing was started
}

TEST_F(FilterPluginTest, DocumentsItCannotEditAreRefusedPlainly) {
    const struct {
        const char* name;
        int planes, depth;
        int16_t mode;
        const char* says;
    } cases[] = {
        {"32-bit RGB", 3, 32, kQVImageModeRGB96, "Convert this 32-bit document to 16 bits per channel"},
        {"grey", 1, 8, 1, "edits RGB documents"},
    };
    for (const auto& c : cases) {
        host->document = FilterDocument::make(8, 8, c.planes, c.depth);
        // make takes no mode, so it is set afterwards.
        host->document.mode = c.mode;
        EXPECT_EQ(host->run(), kQVFilterUnsupportedDocument) << c.name;
        const QStringList alerts = takeAlerts();
        ASSERT_EQ(alerts.size(), 1) << c.name;
        EXPECT_TRUE(alerts[0].contains(c.says)) << alerts[0].toStdString();
    }
    // The refusal comes before the application is started.
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(FilterPluginTest, ExchangeFilesArePrivateAndGoneAfterTheRun) {
    makeDocument(16, 16, 3, 8);
    // The selectors are called one by one instead of through run(), because the folder has to be
    // looked at between Start and Finish.
    ASSERT_EQ(host->call(kQVFilterSelectorPrepare), kQVNoError);
    ASSERT_EQ(host->call(kQVFilterSelectorStart), kQVNoError);
    // The fake notes the modes while it runs, since the files are gone later. 700 and 600 give
    // access to the owner alone.
    EXPECT_EQ(noted(log, "folder-mode"), std::vector<std::string>{"700"});
    EXPECT_EQ(noted(log, "file-mode"), std::vector<std::string>{"600"});
    // Between Start and Finish only the settings the application left remain.
    std::vector<std::string> left;
    // The search goes into subfolders because the files lie in a folder of the run's own below
    // tmp.
    for (const auto& e : fs::recursive_directory_iterator(dir->path() / "tmp"))
        if (e.is_regular_file()) left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(fs::path(left[0]).extension(), ".qrp");
    // A find result of 0 means that the path starts with the test's tmp folder.
    EXPECT_EQ(std::string(host->data()->presetPath).find((dir->path() / "tmp").string()), 0u);
    host->call(kQVFilterSelectorContinue);
    host->call(kQVFilterSelectorFinish);
    // An empty tmp means that the run's folder has gone as well as the files in it.
    EXPECT_TRUE(fs::is_empty(dir->path() / "tmp"));
}

// The waiting window's title and text, read while the application runs.
struct WaitingWindowWatch {
    QString title, text;
    // The timer is declared after the strings it fills, so it is destroyed before them and cannot
    // fire into dead members.
    QTimer timer;
    explicit WaitingWindowWatch(const QString& grabName) {
        timer.setInterval(10);
        // The run blocks this thread, so the ticks arrive while the plug-in handles events as it
        // waits. The lambda holds this, so the watch must stay where it was made.
        QObject::connect(&timer, &QTimer::timeout, [this, grabName] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // A title that has been read marks the job as done, and later ticks change
                // nothing.
                if (w->objectName() != "QVFilterController" || !w->isVisible() || !title.isEmpty()) continue;
                for (QLabel* label : w->findChildren<QLabel*>())
                    if (label->property("tag").toInt() == 1) text = label->text();
                // The title is set after the text, because it is what ends the reading.
                title = w->windowTitle();
                uitest::saveGrab(*w, grabName);
            }
        });
        timer.start();
    }
};

TEST_F(FilterPluginTest, RecordedSettingsTravelThroughTheAction) {
    env.set("QV_FAKE_APP_SLEEP_MS", "300");  // long enough to read the waiting window
    makeDocument(16, 16, 3, 8);
    // The literal is split because "c" is a hex digit and would otherwise be taken into the \x8a
    // escape.
    host->document.titleMacRoman = "Fl\x8a" "che";  // "Fläche" in Mac OS Roman

    // A first, interactive run: no recording, no preset file, the application asks the user.
    {
        WaitingWindowWatch watch("filter_waiting_interactive");
        ASSERT_EQ(host->run(), kQVNoError);
        EXPECT_EQ(watch.title, "Orvane HDR Pro");
        EXPECT_EQ(watch.text, "Plugin started...");
    }
    auto args = noted(log, "arg");
    // Seven arguments: the first is not looked at here, then come three switches, the preset path
    // that belongs to the last of them, and the title's switch with the title converted to UTF-8.
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 4),
              (std::vector<std::string>{"-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath"}));
    EXPECT_EQ(fs::path(args[4]).extension(), ".qrp");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{"-QVPluginOriginalImageName", "Fläche"}));
    // The path is handed over although no file is there yet; the application is to leave its
    // settings at it.
    EXPECT_EQ(noted(log, "preset"), std::vector<std::string>{"(none)"});
    // Finish recorded what the application left at the preset path.
    ASSERT_TRUE(host->descriptor);
    ASSERT_EQ(host->descriptor->size(), 1u);
    EXPECT_EQ((*host->descriptor)[0].first, FilterHost::kPresetKey);
    EXPECT_EQ(std::string((*host->descriptor)[0].second.begin(), (*host->descriptor)[0].second.end()), "stack-from-fake");

    // Replayed without its dialog: the settings go to the application, which runs by itself.
    fs::remove(log);
    (*host->descriptor)[0].second = {'s', 'a', 'v', 'e', 'd'};
    // The descriptor now holds "saved" instead of what the fake left, so seeing "saved" in the log
    // proves that the recorded bytes made the trip.
    host->playInfo = kQVPlayDialogDontDisplay;
    host->document.titleMacRoman.clear();
    {
        WaitingWindowWatch watch("filter_waiting_automatic");
        ASSERT_EQ(host->run(), kQVNoError);
        EXPECT_EQ(watch.text, "Plugin started in automatic mode...");
    }
    args = noted(log, "arg");
    // With no title its switch and value are both dropped, and the automatic switch is added: 7 -
    // 2 + 1 = 6.
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[5], "-QVShouldProcessAutomatically");
    EXPECT_EQ(noted(log, "preset"), std::vector<std::string>{"saved"});
}

TEST_F(FilterPluginTest, WhatIsRecordedDependsOnThePlaybackAndTheKeys) {
    env.set("QV_FAKE_APP", "log");  // leaves no settings behind
    // Recorded settings reach the application when the action is playing, and a missing dialog
    // makes the run automatic. The last case shows that the second holds even if the descriptor
    // has no preset among its keys.
    const struct {
        const char* name;
        bool playing;
        int16_t playInfo;
        std::vector<std::pair<QVFourCC, std::vector<char>>> recorded;
        const char* presetSeen;
        bool automatic;
    } cases[] = {
        {"replay with dialog", false, kQVPlayDialogDisplay, {{FilterHost::kPresetKey, {'a'}}}, "(none)", false},
        {"playing with dialog", true, kQVPlayDialogDisplay, {{FilterHost::kPresetKey, {'b'}}}, "b", false},
        {"only other keys", false, kQVPlayDialogDontDisplay, {{'x' << 24 | 'x' << 16 | 'x' << 8 | 'x', {'c'}}}, "(none)", true},
    };
    for (const auto& c : cases) {
        fs::remove(log);
        makeDocument(8, 8, 3, 8);
        host->playing = c.playing;
        host->playInfo = c.playInfo;
        // The whole descriptor is replaced in each case, and it is compared as a whole after the
        // run.
        host->descriptor = c.recorded;
        EXPECT_EQ(host->run(), kQVUserCancelled) << c.name;  // the fake changed nothing
        EXPECT_EQ(noted(log, "preset"), std::vector<std::string>{c.presetSeen}) << c.name;
        const auto args = noted(log, "arg");
        EXPECT_EQ(std::find(args.begin(), args.end(), "-QVShouldProcessAutomatically") != args.end(), c.automatic) << c.name;
        // Nothing at the preset path: the action keeps what it had.
        EXPECT_EQ(host->descriptor, c.recorded) << c.name;
    }
}

TEST_F(FilterPluginTest, SelectorsKeepTheirRecordsAndLimits) {
    makeDocument(300, 100, 3, 8);
    host->document.mask.assign(300 * 100, 255);
    // This 255 is expected further down at index 2 of fillColor, not at index 0.
    host->record().backColor[0] = 255;
    ASSERT_EQ(host->call(kQVFilterSelectorParameters), kQVNoError);
    const QVFilterParameters* p = host->parameters();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->amount, 50);
    EXPECT_EQ(p->colorIndex, 1);
    EXPECT_EQ(p->ignoreMask, 0);
    const QVFilterData* d = host->data();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->askForParameters, 1);
    EXPECT_EQ(std::vector<int>(d->colors[0], d->colors[0] + 3), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(std::vector<int>(d->fillColor, d->fillColor + 4), (std::vector<int>{0, 0, 255, 0}));
    EXPECT_EQ(d->proxyScale, 1.0f);

    // Prepare keeps the host's buffers to twice one tile of at most 256 x 256 with every plane.
    const struct {
        int width, height;
        bool mask;
        // The expected number is two tiles in bytes. A width of 300 is capped at 256 and the
        // height of 100 stays, so three planes give 2 * 256 * 100 * 3 = 153600, and a mask counts
        // as a fourth plane for 204800. A host that offers less, such as 1000, keeps its own
        // figure.
        int32_t maxSpace, expected;
    } limits[] = {
        {300, 100, true, 64 << 20, 2 * 256 * 100 * 4},
        {300, 100, false, 64 << 20, 2 * 256 * 100 * 3},
        {300, 100, false, 1000, 1000},
    };
    for (const auto& l : limits) {
        makeDocument(l.width, l.height, 3, 8);
        if (l.mask) host->document.mask.assign(std::size_t(l.width * l.height), 255);
        // A new host for each case keeps the limits lowered by one Prepare out of the next.
        FilterHost fresh(ORVANE_FILTER_PLUGIN);
        fresh.document = host->document;
        fresh.maxSpace = l.maxSpace;
        EXPECT_EQ(fresh.call(kQVFilterSelectorPrepare), kQVNoError);
        EXPECT_EQ(fresh.record().bufferSpace, 0);
        EXPECT_EQ(fresh.record().maxSpace, l.expected) << l.width << "x" << l.height;
    }

    // Continue asks for no more data.
    host->record().inRect = {1, 2, 3, 4};
    host->call(kQVFilterSelectorContinue);
    EXPECT_EQ(host->record().inRect.right, 0);
    EXPECT_EQ(host->record().outRect.bottom, 0);
}

}  // namespace

namespace {

#ifdef ORVANE_APP_PATH
// The real application on a private session bus, with its per-user folders in the test's.
class FilterWithTheApplication : public FilterPluginTest {
protected:
    void SetUp() override {
        // The base goes first, because it creates dir and points to the fake; the lines after it
        // replace the fake with the real application.
        FilterPluginTest::SetUp();
        env.set("ORVANE_HDR_PRO_APP", ORVANE_APP_PATH);
        env.set("XDG_DATA_HOME", (dir->path() / "data").string());
        env.set("XDG_CACHE_HOME", (dir->path() / "cache").string());
    }
    // A dim gradient with a selection of the middle, as a photographer would send it.
    void makeGradient(int depth, int planes) {
        const int w = 64, h = 48;
        host->document = FilterDocument::make(w, h, planes, depth);
        const double top = depth == 16 ? 32768 : 255;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // 0.3 * x is a double before the division, so x / w is not cut to zero. At 8 bits
                // red runs from 13 at the left to 88 at the right.
                host->document.at(0, x, y) = uint16_t(std::lround(top * (0.05 + 0.3 * x / w)));
                host->document.at(1, x, y) = uint16_t(std::lround(top * 0.15));
                host->document.at(2, x, y) = uint16_t(std::lround(top * (0.05 + 0.2 * y / h)));
                // The transparency alternates between half and full from column to column, so any
                // change or shift in it is noticed.
                if (planes == 4) host->document.at(3, x, y) = uint16_t(std::lround(top * (x % 2 ? 1.0 : 0.5)));
            }
        // The selection is 44 by 32 pixels, 1408 in all.
        host->document.mask.assign(std::size_t(w * h), 0);
        for (int y = 8; y < 40; ++y)
            for (int x = 10; x < 54; ++x) host->document.mask[std::size_t(y * w + x)] = 255;
    }
    // How many selected pixels changed; every pixel outside the selection and the transparency
    // must be as before.
    int changedInside(const FilterDocument& before) {
        int changed = 0;
        const FilterDocument& d = host->document;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                const bool inside = d.mask[std::size_t(y * d.width + x)] != 0;
                bool differs = false;
                for (int p = 0; p < 3; ++p) differs |= d.at(p, x, y) != before.at(p, x, y);
                // A pixel counts once, however many of its three colours differ.
                if (inside) changed += differs;
                else EXPECT_FALSE(differs) << "outside the selection at " << x << "," << y;
                if (d.planes == 4) {
                    EXPECT_EQ(d.at(3, x, y), before.at(3, x, y)) << x << "," << y;
                }
            }
        return changed;
    }
};

TEST_F(FilterWithTheApplication, EditsComeBackInsideTheSelectionAndTheRecordingReplays) {
    // The test goes on just where this call returns true.
    if (!runOnSessionBus()) return;
    for (int depth : {8, 16}) {
        makeGradient(depth, 4);
        const FilterDocument original = host->document;
        // Replayed without its dialog: the application applies at once.
        host->playInfo = kQVPlayDialogDontDisplay;
        // An empty descriptor is not the same as none: the action exists but holds no settings. It
        // also drops what the turn before recorded.
        host->descriptor = std::vector<std::pair<QVFourCC, std::vector<char>>>{};
        ASSERT_EQ(host->run(), kQVNoError) << depth;
        // More than half of the selected pixels, 704, must differ, since an edit may leave some
        // values as they were.
        EXPECT_GT(changedInside(original), 32 * 44 / 2) << depth;
        // The application left its layer stack, and the action recorded it.
        ASSERT_TRUE(host->descriptor && host->descriptor->size() == 1) << depth;
        EXPECT_GT((*host->descriptor)[0].second.size(), 100u) << depth;
        if (depth != 16) continue;
        // The recorded stack gives the same picture again.
        const FilterDocument firstResult = host->document;
        // The pixels go back to the original while the descriptor stays, so the second run applies
        // the recorded stack to the same input.
        host->document = original;
        ASSERT_EQ(host->run(), kQVNoError);
        EXPECT_EQ(host->document.plane, firstResult.plane);
    }
    EXPECT_TRUE(fs::is_empty(dir->path() / "tmp"));
}

#endif  // ORVANE_APP_PATH

}  // namespace

#include <lcms2.h>

namespace {

std::vector<uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // The first call, without a buffer, just reports the size needed; the second fills the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    // The function takes over the profile and closes it, so callers can pass a newly created one
    // directly and must not use it again.
    cmsCloseProfile(profile);
    return bytes;
}

// A wide-gamut RGB profile (Adobe RGB primaries, gamma 2.2), as a host document may carry.
std::vector<uint8_t> wideProfile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    auto bytes = profileBytes(cmsCreateRGBProfile(&white, &primaries, curves));
    // The curve is listed three times but is one object, so it is freed once, after the profile
    // has been saved and closed.
    cmsFreeToneCurve(gamma);
    return bytes;
}

TEST_F(FilterPluginTest, ColoursComeBackInTheDocumentsProfile) {
    const fs::path srgb = dir->path() / "srgb.icc";
    const auto srgbBytes = profileBytes(cmsCreate_sRGBProfile());
    // The stream is a temporary that ends with this statement, so the file is complete before the
    // fake reads it.
    std::ofstream(srgb, std::ios::binary)
        .write(reinterpret_cast<const char*>(srgbBytes.data()), std::streamsize(srgbBytes.size()));
    const auto wide = wideProfile();
    env.set("QV_FAKE_APP_ICC", srgb.string());
    // A pure green and a mid grey, as the application answers them in sRGB.
    auto run = [&](const std::vector<uint8_t>& documentProfile) {
        // Two pixels are enough: pixel 0 is the green one and pixel 1 the grey.
        host->document = FilterDocument::make(2, 1, 3, 16);
        host->document.icc = documentProfile;
        host->document.at(1, 0, 0) = 32768;
        for (int p = 0; p < 3; ++p) host->document.at(p, 1, 0) = 16384;
        EXPECT_EQ(host->run(), kQVNoError);
    };
    run(wide);
    // In the wider space sRGB's green is less saturated: red and blue rise above zero, while a
    // grey stays grey.
    EXPECT_GT(host->document.at(0, 0, 0), 32768 / 4);
    EXPECT_GT(host->document.at(2, 0, 0), 32768 / 10);
    // The bound allows white itself, 32768. A uint16_t could hold more, so a conversion that runs
    // past the scale would show here.
    EXPECT_LT(host->document.at(1, 0, 0), 32768 + 1);
    // Grey needs equal planes, not a certain value, and 2 steps are left for rounding in the
    // conversion.
    EXPECT_NEAR(host->document.at(0, 1, 0), host->document.at(1, 1, 0), 2);
    EXPECT_NEAR(host->document.at(2, 1, 0), host->document.at(1, 1, 0), 2);
    // A document without a profile, or in the result's own, takes the numbers as they are.
    for (const auto& profile : {std::vector<uint8_t>{}, srgbBytes}) {
        run(profile);
        // Exact values are asked for here, because no conversion may touch the numbers.
        EXPECT_EQ(host->document.at(0, 0, 0), 0);
        EXPECT_EQ(host->document.at(1, 0, 0), 32768);
        EXPECT_EQ(host->document.at(0, 1, 0), 16384);
    }
}

}  // namespace
