// The presets browser of a 24-preset group over a 24 MP merge (Flowers enlarged to 6000 x 4000):
// the time from opening the browser to every thumbnail shown, against the floor of asking the
// layer controller for the same 24 thumbnails directly (no cells, no cache, no hand-over).
//
//   cmake --build build -j3 --target bench_browser && QT_QPA_PLATFORM=offscreen build/bench/bench_browser

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "BenchMergedFrame.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "presets/QVPresetManager.h"
#include "ui/browser/QVPresetCollectionController.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Pumps the main queue until `done` holds.
template <class F>
void pumpUntil(qv::MainQueue& main, F done) {
    // The condition is tested before any waiting, so one that already holds costs nothing. There
    // is no time limit: a condition that never comes true keeps the loop going.
    while (!done()) {
        // It sleeps only when the queue had nothing to run, which leaves the processor to the
        // renders. The measured times can therefore be late by about a millisecond.
        if (main.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Nothing runs this queue in the background: its tasks run only where this thread calls pump.
    qv::MainQueue main("bench-main");
    QVSetLayersMainQueue(&main);
    auto defaults = qv::UserDefaults::inMemory();
    QVPreset::setUserDefaults(defaults.get());
    QVRegisterLayerGroupClasses();
    // Presets created below go to a temporary user folder, which keeps them out of the real one.
    auto scratch = qv::TemporaryDirectory::create("bench-browser");
    QVPresetManager::Folders folders{fs::path(ORVANE_SOURCE_SHARE_DIR) / "Presets", scratch->path() / "user", {}};
    QVPresetManager library(folders);

    // 24 distinct presets: the built-in ones, and a few with one value moved.
    std::vector<QVPreset::Ref> builtIn = library.presetsForGroupIndex(library.allPresetsGroupIndex());
    for (int i = 0; i < 24; ++i) {
        // The index wraps around and needs at least one built-in preset. With 10 of them, i = 13
        // starts from the fourth and, being past the built-in count, also gets its first value
        // halved.
        QVPresetParameterMap p = *builtIn[std::size_t(i) % builtIn.size()]->parameters();
        if (i >= int(builtIn.size())) {
            auto first = p.begin()->second.begin()->second;
            first->setValue(first->value() * 0.5f);
        }
        char name[16];
        std::snprintf(name, sizeof name, "P%02d", i + 1);
        library.createPresetWithName(name, p);
    }
    const std::vector<QVPreset::Ref> group = library.presetsForGroupIndex(library.customPresetsGroupIndex());
    std::printf("group of %zu presets\n", group.size());

    QVImage::Ref merged = bench::mergedImage("Flowers", 6000, 4000);
    if (!merged) return 1;
    auto controller = QVLayerController::make();
    controller->setImage(merged);
    controller->setProcessRect({0, 0, 6000, 4000}, {1500, 1000});
    // Waiting for an empty task lets work queued ahead of it finish, so that the setup does not
    // run into the first timing. The pump below then runs what has reached the main queue.
    runSynchronouslyOnImageProcessingQueue([] {});
    QVLayerCoordinator::activateLayer(controller->layers().front());
    main.pump();
    const QSize thumb = QVPresetCellController::previewSize();
    // The direct requests use the cells' own thumbnail size, so both sides ask for equally large
    // pictures.
    controller->setPresetPreviewSize({double(thumb.width()), double(thumb.height())});

    auto allShown = [](const QVPresetCollectionController& b) {
        for (const auto& c : b.cells())
            if (!c || c->thumbnail().isNull()) return false;
        // A browser without cells counts as not shown; otherwise the wait could end before any
        // cell exists.
        return !b.cells().empty();
    };
    for (int run = 0; run < 3; ++run) {
        // The peer: the same renders asked of the controller directly.
        controller->resetPreviewCache();
        auto t0 = Clock::now();
        std::size_t answered = 0;
        for (const auto& p : group) controller->getThumbnailPreviewForPreset(p, [&](QVImage::Ref, QVImage::Ref) { ++answered; });
        // The callbacks hold a reference to answered, so the run must not go on until every one of
        // them has come.
        pumpUntil(main, [&] { return answered == group.size(); });
        const double floor = since(t0);

        // Without a second reset, the browser could be served the thumbnails just rendered for the
        // floor.
        controller->resetPreviewCache();
        t0 = Clock::now();
        {
            // The browser lives only in this block, so each run opens a new one.
            QVPresetCollectionController browser(&main, &library);
            browser.view()->resize(1600, 130);
            browser.view()->show();
            browser.setLayerController(controller);
            browser.setVisiblePresets(group);
            // This covers only the calls above, before the queue is pumped again. The later
            // figure, shown, counts from the same start and so includes it: 0.60 s against a floor
            // of 0.50 s prints a ratio of 1.20.
            const double opened = since(t0);
            pumpUntil(main, [&] { return allShown(browser); });
            const double shown = since(t0);
            std::printf("run %d: browser opened in %.3f s, every thumbnail shown after %.3f s; "
                        "controller alone %.3f s; ratio %.2f\n",
                        run + 1, opened, shown, floor, shown / floor);
        }
    }
    // The controller and coordinator go first, while the queue and defaults are still set. The two
    // pointers are then cleared before the locals they refer to are destroyed.
    controller.reset();
    QVLayerCoordinator::sharedCoordinator().reset();
    QVSetLayersMainQueue(nullptr);
    QVPreset::setUserDefaults(nullptr);
    return 0;
}
