/*
 * Makes picture files for the shell tests, drives the application through mouse and key events,
 * and measures what it draws. App builds a QVApplication on the shared main queue, whose manual
 * clock moves when settle or waitFor advances it, so delayed work stands still between those
 * calls. A merge test goes from App through openMergeDialog and mergeWithOK to
 * waitForMergedPicture, and settleRenders then lets later edits reach the canvas. Helpers that
 * return void report through fatal assertions, which leave the helper but not the test that called
 * it.
 */
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/Plist.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "layercore/QVImageProcessingQueue.h"
#include "services/QVProgress.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/bars/QVCropBarController.h"
#include "effects/QVGroup.h"
#include "effects/QVParameter.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVOutlineView.h"
#include "ui/panels/QVSliderCellView.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVOpenWindow.h"

namespace fs = std::filesystem;

namespace shelltest {

Folder::Folder() : dir(qv::TemporaryDirectory::create("shell-test")) {}

// Works in two passes: the first counts the lumas and takes the most common as background, the
// second measures the pixels that stand out from it. On a tie the darker luma wins, because the
// map runs upwards and only a higher count replaces the choice. A region wholly outside the grab
// gives all zeros.
TextInk textInk(const QImage& grab, const QRect& region) {
    auto luma = [](QRgb c) { return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000; };
    std::map<int, int> counts;
    const QRect r = region.intersected(grab.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[luma(grab.pixel(x, y))];
    TextInk ink;
    int most = 0;
    for (const auto& [value, n] : counts)
        if (n > most) {
            most = n;
            ink.background = value;
        }
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const int value = luma(grab.pixel(x, y));
            // Against a background of 40, a luma of 52 still counts as background and 53 as text.
            if (std::abs(value - ink.background) <= 12) continue;
            ++ink.pixels;
            sum += std::abs(value - ink.background);
            ink.brightest = std::max(ink.brightest, value);
        }
    ink.contrast = ink.pixels ? sum / ink.pixels : 0;
    return ink;
}

void expectDimmerText(const TextInk& enabled, const TextInk& disabled, const std::string& what) {
    SCOPED_TRACE(what);
    // A wrong or empty region would give a contrast of 0 and could pass as dimmed text, so both
    // samples must hold some text before they are compared.
    ASSERT_GT(enabled.pixels, 20) << "no enabled text found";
    ASSERT_GT(disabled.pixels, 20) << "no disabled text found";
    EXPECT_LT(disabled.contrast, 0.8 * enabled.contrast)
        << "enabled " << enabled.contrast << " against " << enabled.background << ", disabled " << disabled.contrast
        << " against " << disabled.background;
    EXPECT_LT(disabled.brightest, enabled.brightest);
}

void expectMenuDimsDisabledItems(QMenu& menu, const QString& grabName) {
    ASSERT_TRUE(waitFor([&] { return menu.isVisible(); }, 5));
    settle(0.1);
    const QImage grab = uitest::saveGrab(menu, grabName, "shell").convertToFormat(QImage::Format_RGB32);
    const double ratio = grab.devicePixelRatio();
    QAction *enabled = nullptr, *disabled = nullptr;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator() || a->text().isEmpty() || !a->isVisible()) continue;
        if (a->isEnabled() && !enabled) enabled = a;
        if (!a->isEnabled() && !disabled) disabled = a;
    }
    ASSERT_TRUE(enabled && disabled) << grabName.toStdString() << " has no enabled and disabled items side by side";
    // Action geometry is in logical pixels but the grab is read in device pixels. At a ratio of 2,
    // a row at y 22 and 20 high is read at y 44 and 40 high.
    auto rowOf = [&](QAction* a) {
        const QRect g = menu.actionGeometry(a);
        return QRect(int(g.x() * ratio), int(g.y() * ratio), int(g.width() * ratio), int(g.height() * ratio));
    };
    expectDimmerText(textInk(grab, rowOf(enabled)), textInk(grab, rowOf(disabled)),
                     grabName.toStdString() + ": \"" + enabled->text().toStdString() + "\" against \"" +
                         disabled->text().toStdString() + "\"");
}


std::string Folder::file(const std::string& name) const { return (dir->path() / name).string(); }

std::string writePicture(const std::string& path, int width, int height, const char* type, int depth, double ev) {
    auto bitmap = qv::Bitmap::create(std::size_t(width), std::size_t(height), std::size_t(depth), 3, qv::kAlphaNone,
                                     qv::sRGBColorSpace(), false);
    EXPECT_TRUE(bitmap);
    if (!bitmap) return path;
    // Each step of ev doubles the light. A base of 0.5 gives 0.25 at 0 ev (64 of 255) and exactly
    // 1.0 at +2 ev (255). The base stays between 0.07 and 0.93, so nothing clips at 0 ev, while
    // brighter exposures lose their highlights to the clamp.
    const double gain = std::pow(2.0, ev);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap->bytes() + std::size_t(y) * bitmap->bytesPerRow;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // A scene with texture everywhere, so a JPEG of it is never tiny.
                const double base = 0.15 + 0.5 * x / width + 0.1 * c + 0.08 * std::sin(x * 0.7 + y * 1.3 + c);
                const double v = std::clamp(base * gain * 0.5, 0.0, 1.0);
                if (depth == 16) {
                    const std::uint16_t q = std::uint16_t(std::lround(v * 65535.0));
                    // Samples are stored in the machine's own byte order; copying the bytes avoids
                    // assuming that the row is aligned for 16-bit access.
                    std::memcpy(row + (std::size_t(x) * 3 + c) * 2, &q, 2);
                } else {
                    row[std::size_t(x) * 3 + c] = std::uint8_t(std::lround(v * 255.0));
                }
            }
    }
    qv::PropDict exif;
    exif.set("ExposureBiasValue", qv::PlistValue::real(ev));
    qv::PropDict props;
    props.set(qv::prop::kExif, qv::PlistValue::dictionary(std::move(exif)));
    std::string error;
    EXPECT_TRUE(qv::writeImageFile(*bitmap, type, &props, path, &error)) << error;
    return path;
}

std::string writeTruncatedJPEG(const std::string& path, int width, int height) {
    writePicture(path, width, height);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // The header stands at the front of a JPEG, so dropping the second half spares it. The texture
    // writePicture draws keeps the file large enough for that.
    fs::resize_file(path, size / 2, ec);
    EXPECT_FALSE(ec);
    return path;
}

std::string writeDNG(const std::string& path, int major, int minor) {
    // Little-endian TIFF: one directory describing 16 x 16 linear RGB samples of 16 bits.
    const int w = 16, h = 16;
    std::vector<std::uint8_t> b;
    auto u16 = [&](std::uint32_t v) { b.push_back(v & 0xff), b.push_back((v >> 8) & 0xff); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
    // `value` holds the datum itself when it fits in four bytes, otherwise its offset in the file.
    // A lone 16-bit value can go through u32 too: the low byte is written first, so it lands in
    // the first two bytes.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    std::vector<Entry> entries;
    // The directory names these offsets before anything is written, so each block must fit its
    // gap: 6 bytes at 8, 8 at 16, 72 at 32. The samples take 16 * 16 * 6 = 1536 bytes from 128,
    // which puts the directory at 1664. A longer block would shift all that follows away from its
    // offset.
    const std::uint32_t bitsAt = 8, modelAt = 16, matrixAt = 32, dataAt = 128;
    entries = {{254, 4, 1, 0},
               {256, 4, 1, std::uint32_t(w)},
               {257, 4, 1, std::uint32_t(h)},
               {258, 3, 3, bitsAt},
               {259, 3, 1, 1},
               {262, 3, 1, 34892},
               {271, 2, 4, 0x00747345},  // "Est"
               {273, 4, 1, dataAt},
               {274, 3, 1, 1},
               {277, 3, 1, 3},
               {278, 4, 1, std::uint32_t(h)},
               {279, 4, 1, std::uint32_t(w * h * 6)},
               {284, 3, 1, 1},
               {50706, 1, 4, 0x00000401},  // 1.4.0.0
               {50707, 1, 4, std::uint32_t(major | (minor << 8))},
               {50708, 2, 8, modelAt},
               {50721, 10, 9, matrixAt},
               {50778, 3, 1, 21}};
    const std::uint32_t ifdAt = dataAt + std::uint32_t(w * h * 6);
    b.clear();
    b.push_back('I'), b.push_back('I');
    u16(42);
    u32(ifdAt);
    // Bits per sample, then the model name, then the colour matrix, then the samples.
    while (b.size() < bitsAt) b.push_back(0);
    u16(16), u16(16), u16(16);
    while (b.size() < modelAt) b.push_back(0);
    for (char ch : std::string("Test Cam")) b.push_back(std::uint8_t(ch));
    while (b.size() < matrixAt) b.push_back(0);
    // Nine fractions, numerator then denominator. Indices 0, 4 and 8 are 1/1 and the rest 0/1,
    // which makes an identity matrix.
    for (int i = 0; i < 9; ++i) {
        u32(i % 4 == 0 ? 1 : 0);
        u32(1);
    }
    while (b.size() < dataAt) b.push_back(0);
    // Samples run 4000, 4037, 4074 and so on, and stay below 24000, well within 16 bits.
    for (int i = 0; i < w * h * 3; ++i) u16(std::uint32_t(4000 + (i * 37) % 20000));
    u16(std::uint32_t(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag), u16(e.type);
        u32(e.count), u32(e.value);
    }
    // A zero offset ends the chain of directories.
    u32(0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

QStringList flowers() {
    const std::string dir = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/";
    return {QString::fromStdString(dir + "Flowers1.jpg"), QString::fromStdString(dir + "Flowers2.jpg"),
            QString::fromStdString(dir + "Flowers3.jpg")};
}

void settle(double seconds, double step) {
    qv::MainQueue& main = qv::MainQueue::shared();
    // The last step is cut to what is left: 0.12 s moves the clock by 0.05, 0.05 and 0.02. The
    // small slack keeps rounding in the sum of steps from adding one more tiny turn. Nothing
    // sleeps, and settle(0) still gives one turn of events and one pump.
    for (double t = 0; t < seconds - 1e-9; t += step) {
        QCoreApplication::processEvents();
        main.advance(std::min(step, seconds - t));
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    main.pump();
}

bool waitFor(const std::function<bool()>& condition, double timeoutSeconds) {
    qv::MainQueue& main = qv::MainQueue::shared();
    return uitest::waitUntil(
        [&] {
            // Each check moves the clock first, so the manual time that passes depends on the
            // number of checks, not on the timeout. Tests that depend on exact queue time need
            // settle instead.
            main.advance(0.05);
            return condition();
        },
        timeoutSeconds);
}

QVHDRPreviewController* openMergeDialog(App& app, const QStringList& paths) {
    app->launch(paths);
    settle(0.55);
    QVHDRPreviewController* dialog = app->mergeDialog();
    if (!dialog || !dialog->isVisible()) {
        ADD_FAILURE() << "the merge dialog did not show";
        return nullptr;
    }
    if (!waitFor([&] { return dialog->imagesPreviewView()->pendingCount() == 0; })) {
        ADD_FAILURE() << "the merge dialog's previews never came";
        return nullptr;
    }
    return dialog;
}

void mergeWithOK(App& app, const QStringList& paths, const std::function<void()>& beforeOK) {
    QVHDRPreviewController* dialog = openMergeDialog(app, paths);
    ASSERT_TRUE(dialog);
    // `beforeOK` must leave the dialog open, because the click below uses the same pointer.
    if (beforeOK) beforeOK();
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton, {}, dialog->okButton()->rect().center());
    settle(0.55);
}

// The checks go from the document to the sheet and stop at the first gap, so the null document is
// ruled out before it is used.
std::string mergedPictureMissing(App& app) {
    const QVDocument::Ref document = app->currentDocument();
    if (!document) return "no document is open";
    QVMainWindowController& window = app->mainWindowController();
    if (window.document() != document) return "the window does not show the open document";
    if (window.isLoading()) return "the document is still loading";
    if (!document->layerController()->image()) return "the document has no picture";
    QVImageView* canvas = canvasView(window);
    if (!canvas->isVisible()) return "the canvas is hidden";
    if (!canvas->previewImage()) return "the canvas shows no picture yet";
    if (QVProgress::isProgressActive(window.progressKey())) return "the \"Loading...\" sheet is still up";
    return {};
}

::testing::AssertionResult waitForMergedPicture(App& app, double timeoutSeconds) {
    const auto missing = [&] { return mergedPictureMissing(app); };
    if (waitFor([&] { return missing().empty(); }, timeoutSeconds)) return ::testing::AssertionSuccess();
    // The state is asked again here, so the message names what was lacking when time ran out.
    auto failure = ::testing::AssertionFailure() << "after " << timeoutSeconds
                                                 << " s the merged picture is not ready: " << missing();
    if (!app.dialogs.alerts.empty()) failure << " (alerts: " << app.dialogs.alertTexts().join(" / ").toStdString() << ")";
    return failure;
}

std::shared_ptr<QVParameter> dragAdjustmentSlider(QVMainWindowController& window, const std::string& group,
                                                  const std::string& parameter, int dx) {
    QVAdjustController* panel = window.adjustController();
    std::shared_ptr<QVParameter> found;
    for (const auto& g : panel->groups())
        if (g->name() == group)
            for (const auto& p : g->parameters())
                if (p->name() == parameter) found = p;
    if (!found) return nullptr;
    QVOutlineView* outline = panel->outlineView();
    // The row is scrolled into view to get its widget; a row that holds something other than a
    // slider cell makes the cast null. The events processed below let the scrolling settle before
    // the thumb's place is read.
    auto* cell = qobject_cast<QVSliderCellView*>(outline->scrollRowToVisible(outline->rowForItem(found)));
    if (!cell) return nullptr;
    outline->ensureWidgetVisible(cell, 0, 40);
    QCoreApplication::processEvents();
    QVSliderView* track = cell->slider()->sliderView();
    const QRectF thumbFrame = track->thumbFrame();
    const QPoint from(int(std::lround(thumbFrame.center().x())), int(std::lround(thumbFrame.center().y())));
    const QPoint to = from + QPoint(dx, 0);
    QTest::mousePress(track, Qt::LeftButton, {}, from);
    // Multiplying before dividing makes the last move land exactly on `to`. With dx 25, QPoint
    // rounds 25 / 10 to 3, and ten such steps would end at 30.
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(track, from + (to - from) * i / 10);
    QTest::mouseRelease(track, Qt::LeftButton, {}, to);
    return found;
}

void cropByDraggingTheCorner(QVMainWindowController& window, QPoint drag) {
    QTest::keyClick(window.window(), Qt::Key_C);
    settle(0.3);
    ASSERT_TRUE(window.isCropMode());
    QVImageView* canvas = canvasView(window);
    const qvcanvas::Rect frame = canvas->cropRectInViewCoordinates();
    // The press lands 5 units inside the frame's corner in both directions, and the point is
    // converted because the canvas keeps its own view coordinates apart from the widget's.
    const QPoint corner = canvas->widgetPointForViewPoint({frame.maxX() - 5, frame.maxY() - 5}).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(canvas, corner + drag * i / 10);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, corner + drag);
    settle(0.1);
    QVButton* apply = window.cropBarController()->applyButton();
    QTest::mouseClick(apply, Qt::LeftButton, {}, apply->rect().center());
    settle(0.3);
    ASSERT_FALSE(window.isCropMode());
}

QVImageView* canvasView(QVMainWindowController& window) { return window.previewController()->mainImageView(); }

// Each round waits for the image queue with an empty block, lets the main queue deliver the
// results, then does both again for renders that the delivery started. It is done when a round
// leaves the same picture, with no request waiting in the layers or pending on the canvas. After
// 100 rounds it returns in any case.
void settleRenders(QVMainWindowController& window) {
    const QVLayerController::Ref layers = window.document() ? window.document()->layerController() : nullptr;
    for (int i = 0; i < 100; ++i) {
        const QVImage::Ref before = canvasView(window)->previewImage();
        runSynchronouslyOnImageProcessingQueue([] {});
        settle(0.25);
        runSynchronouslyOnImageProcessingQueue([] {});
        settle(0.05);
        if ((!layers || layers->waitingRequestCount() == 0) && canvasView(window)->previewImage() == before &&
            !canvasView(window)->hasPendingPreviewRequest())
            return;
    }
}

void makeHostApplication(const std::string& bundle, const std::string& bundleID, const std::string& version) {
    const fs::path contents = fs::path(bundle) / "Contents";
    fs::create_directories(contents);
    qv::PlistDictionary info;
    info.set("CFBundleIdentifier", qv::PlistValue::string(bundleID));
    info.set("CFBundleVersion", qv::PlistValue::string(version));
    info.set("CFBundleShortVersionString", qv::PlistValue::string(version + ".0"));
    const auto bytes = qv::writeXMLPlist(qv::PlistValue::dictionary(info)).bytes;
    std::ofstream(contents / "Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::string> treeOf(const std::string& folder) {
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(it->path().string());
    // Directory iteration has no fixed order; sorting lets two listings of the same folder compare
    // equal.
    std::sort(paths.begin(), paths.end());
    return paths;
}

App::App(const std::function<void(QVApplication::Options&)>& configure) : defaults(qv::UserDefaults::inMemory()) {
    const fs::path hosts = pluginHosts.dir->path();
    installer = std::make_unique<QVPluginsInstaller>(
        QVPluginsInstaller::Roots{{hosts / "Applications"}, hosts / "Library", hosts / "Library",
                                  QVPluginsInstaller::pluginResourcesFolder(), {}, hosts / "data"},
        "Orvane HDR Pro");
    installer->pauseScale = 0;
    defaults->setBool(true, "ApplicationIsNotFirstTimeRunning");
    // Blocks left by an earlier test are dropped before this application exists, so they cannot
    // run against it.
    qv::MainQueue::shared().discardPending();
    qv::MainQueue::shared().useManualClock(true);
    QVProgress::resetForTesting();
    QVApplication::Options options;
    // The options hold plain pointers to `defaults` and `installer`, so both must outlive `app`.
    options.defaults = defaults.get();
    options.clearCaches = false;
    options.terminate = [this] { ++terminated; };
    options.pluginsInstaller = installer.get();
    // Runs after the options are filled, so a test can replace any of them, even the `terminate`
    // that merely counts.
    if (configure) configure(options);
    app = std::make_unique<QVApplication>(options);
}

// The application goes first, as it uses the installer and the defaults; a test may already have
// reset it. The installer must then be idle before its scratch folder is removed with the members.
// Deferred deletions are sent by hand, and the queue is emptied last to catch blocks added during
// these steps.
App::~App() {
    app.reset();
    installer->waitUntilIdle();
    QVProgress::resetForTesting();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qv::MainQueue::shared().discardPending();
}

QAction* recentItem(QVApplication& app, const std::string& path) {
    // The path is matched against the action's data, not against the text shown in the menu.
    for (QAction* a : app.mainMenu().openRecentMenu()->actions())
        if (a->data().toString().toStdString() == path) return a;
    return nullptr;
}

void openFromRecent(QVApplication& app, const std::string& path) {
    settle(0.05);
    ASSERT_TRUE(QVOpenWindow::isShown());
    QAction* item = recentItem(app, path);
    ASSERT_TRUE(item);
    item->trigger();
    settle(0.55);
    // This proves that a document is open, not that it has loaded; waitForMergedPicture covers the
    // rest.
    ASSERT_TRUE(app.currentDocument());
}

}  // namespace shelltest
