// The application's own times, as a photographer meets them:
//  1. start-up: from the program's first line to the start window on screen (and, apart, what
//     starting and ending the executable costs the system);
//  2. a 24 MP three-frame bracket (Flowers enlarged to 6000 x 4000) from OK in the merge dialog to
//     the first tone-mapped picture in the canvas, against the command-line merge and tone-map of
//     the same files (target: at most that plus 0.5 s);
//  3. reopening the saved 24 MP document from Open Recent to its picture in the canvas (target:
//     at most 1.5 s), with where the time goes.
// The application's own delays (0.5 s before a new document is shown, 0.2 s before the loaded
// image reaches its layers) are part of what is measured.
//
//   cmake --build build -j3 --target bench_shell orvane-hdr-pro
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_shell   # offscreen without a display

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QDialog>

#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "layers/QVLayerController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/services/QVDialogs.h"
#include "ui/shell/QVApplication.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVOpenWindow.h"
#include "ui/shell/QVProgressSheet.h"
#include "services/QVProgress.h"

#include "BenchWindow.h"

namespace fs = std::filesystem;
using namespace benchwindow;

int main(int argc, char** argv) {
    const auto programStart = Clock::now();
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    Dialogs dialogs;
    QVDialogs::setShared(&dialogs);
    auto defaults = qv::UserDefaults::inMemory();
    QVApplication::Options options;
    options.defaults = defaults.get();
    options.clearCaches = false;
    options.terminate = [] {};
    auto app = std::make_unique<QVApplication>(options);
    app->launch();
    spinUntil([] { return QVOpenWindow::shared() && QVOpenWindow::shared()->isVisible(); });
    QCoreApplication::processEvents();
    const double startup = since(programStart);
    std::printf("start-up, first line to start window shown:      %7.3f s\n", startup);

    const std::string exe = (fs::path(argv[0]).parent_path().parent_path() / "src/app/orvane-hdr-pro").string();
    double launch = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        if (std::system(("'" + exe + "' --help >/dev/null 2>&1").c_str()) != 0) break;
        launch = std::min(launch, since(t0));
    }
    std::printf("the executable started and ended (--help):        %7.3f s\n", launch);

    // The 24 MP bracket.
    auto scratch = qv::TemporaryDirectory::create("bench-shell");
    const std::vector<std::string> files = enlargedFlowers(scratch->path().string(), 6000, 4000);
    if (files.empty()) return 1;
    QStringList paths;
    for (const auto& f : files) paths << QString::fromStdString(f);
    const double cli = commandLineSeconds(exe, files, (scratch->path() / "cli.jpg").string());
    std::printf("command line, 24 MP merge and tone-map:           %7.3f s\n", cli);

    app->openFiles(paths);
    spinUntil([&] {
        auto* d = app->mergeDialog();
        return d && d->isVisible() && d->imagesPreviewView()->pendingCount() == 0;
    });
    QVMainWindowController& window = app->mainWindowController();
    const auto ok = Clock::now();
    app->mergeDialog()->okButtonPressed();
    spinUntil([&] { return app->currentDocument() != nullptr; });
    const double shown = since(ok);
    spinUntil([&] { return decoded(window) || app->currentDocument()->layerController()->image(); });
    const double merged = since(ok);
    spinUntil([&] { return app->currentDocument()->layerController()->image() != nullptr; });
    const double loaded = since(ok);
    spinUntil([&] { return canvasPicture(window) != nullptr; });
    QCoreApplication::processEvents();
    const double picture = since(ok);
    std::printf("window, OK to first tone-mapped picture:          %7.3f s\n", picture);
    std::printf("  document shown %.3f, merged %.3f, image given to the layers (0.2 s later, then its crop,\n"
                "  thumbnails and whole-image tonal map) %.3f, canvas picture %.3f\n",
                shown, merged, loaded, picture);
    std::printf("  against the command line plus 0.5 s:            %7.3f s -> %s\n", cli + 0.5,
                picture <= cli + 0.5 ? "within" : "over");

    // Save, close, reopen from Open Recent.
    const std::string doc = (scratch->path() / "flowers24.qvor").string();
    const auto s0 = Clock::now();
    std::string error;
    if (!app->writeDocument(doc, &error)) {
        std::fprintf(stderr, "save failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("save of the 24 MP document:                       %7.3f s (%.0f MB)\n", since(s0),
                double(fs::file_size(doc)) / 1e6);
    app->closeDocument();
    spinUntil([] { return QVOpenWindow::isShown(); });
    const auto r0 = Clock::now();
    app->openRecentDocument(doc);
    spinUntil([&] { return app->currentDocument() != nullptr; });
    const double rShown = since(r0);
    spinUntil([&] { return decoded(window) || app->currentDocument()->layerController()->image(); });
    const double rDecoded = since(r0);
    spinUntil([&] { return app->currentDocument()->layerController()->image() != nullptr; });
    const double rLoaded = since(r0);
    spinUntil([&] { return canvasPicture(window) != nullptr; });
    QCoreApplication::processEvents();
    const double reopened = since(r0);
    std::printf("reopen from Open Recent to its picture:           %7.3f s\n", reopened);
    std::printf("  document read and shown %.3f, image decoded %.3f, image given to the layers %.3f, canvas\n"
                "  picture %.3f\n",
                rShown, rDecoded, rLoaded, reopened);
    std::printf("  against the 1.5 s target:                       %s\n", reopened <= 1.5 ? "within" : "over");

    // What the canvas's whole-image base picture costs: the same reopening with that picture
    // capped at 4 megapixels (the canvas's own switch for small graphics).
    app->closeDocument();
    spinUntil([] { return QVOpenWindow::isShown(); });
    QVImageView::setFittingSizeCapEnabled(true);
    const auto c0 = Clock::now();
    app->openRecentDocument(doc);
    spinUntil([&] { return app->currentDocument() != nullptr && canvasPicture(window) != nullptr; });
    QCoreApplication::processEvents();
    std::printf("  the same with the canvas's base picture capped at 4 MP: %.3f s\n", since(c0));
    QVImageView::setFittingSizeCapEnabled(false);
    app.reset();
    QVDialogs::setShared(nullptr);
    return 0;
}
