// A photographer's session on a 24 MP bracket (Flowers enlarged to 6000 x 4000, three frames), in
// the real application on the real clock, each step timed from the input event to the settled
// picture in the canvas:
//   open     the bracket dropped on the start window, OK in the merge dialog, to the first picture
//            (target: the command-line merge and tone-map of the same files plus 0.5 s);
//   slider   one step of the Tone group's Midtones slider (press, move, release)  } targets: at most
//   preset   a click on a built-in preset in the browser                         } 100 ms median
//   zoom     one notch of the mouse wheel over the canvas                        } to the new picture
//            (the canvas asks for the new region's picture 0.2 s after the region stopped
//            changing; the table also gives the time from that request)
//   brush    a stroke's end on a new layer's mask ("b", a drag across the canvas) }
//   reopen   saved, closed, and opened from Open Recent, to its picture (target: at most 1.5 s);
// and the peak memory of the whole session (target: at most 2.5 GB). Every step prints its median
// and slowest time; a step whose picture came in more than once says how many came.
//
//   cmake --build build -j3 --target bench_journey orvane-hdr-pro
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_journey   # offscreen without a display

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QThread>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>

#include "BenchPreviewTiming.h"
#include "BenchWindow.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "layers/QVLayerController.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/panels/QVOutlineView.h"
#include "ui/panels/QVSliderCellView.h"
#include "ui/shell/QVApplication.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVOpenWindow.h"

namespace fs = std::filesystem;
using namespace benchwindow;

namespace {

void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    const QPointF local(at), global(w->mapToGlobal(at));
    QMouseEvent e(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void click(QWidget* w, QPoint at) {
    mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

void dropFiles(QWidget* target, const std::vector<std::string>& files) {
    QList<QUrl> urls;
    for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

struct Timing {
    double seconds = 0;
    int pictures = 0;  // pictures that came within 0.3 s after the first
};

// Times `act` to the first new picture in the canvas with no request waiting, then watches 0.3 s
// more for pictures that come after it.
Timing timeToPicture(QVMainWindowController& c, const std::function<void()>& act) {
    QVImageView* view = c.previewController()->mainImageView();
    const QVImage::Ref old = view->previewImage();
    const auto t0 = Clock::now();
    act();
    Timing t;
    if (!spinUntil([&] { return view->previewImage() && view->previewImage() != old && !view->hasPendingPreviewRequest(); },
                   60)) {
        std::fprintf(stderr, "no new picture came within a minute\n");
        t.seconds = 60;
        return t;
    }
    t.seconds = since(t0);
    QVImage::Ref seen = view->previewImage();
    const auto watch = Clock::now();
    spinUntil([&] {
        if (view->previewImage() != seen) seen = view->previewImage(), ++t.pictures;
        return since(watch) > 0.3;
    });
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One row of the table: median and slowest of the runs against the target, in ms or in s.
void printRow(const char* step, const std::vector<Timing>& runs, double target, bool seconds = false) {
    std::vector<double> s;
    int later = 0;
    for (const Timing& t : runs) s.push_back(t.seconds), later += t.pictures;
    const double med = median(s), worst = *std::max_element(s.begin(), s.end());
    auto cell = [seconds](double v) {
        char buf[32];
        if (seconds) std::snprintf(buf, sizeof buf, "%8.2f s ", v);
        else std::snprintf(buf, sizeof buf, "%8.0f ms", v * 1000);
        return std::string(buf);
    };
    std::printf("| %-34s | %3zu | %s | %s | %s | %-6s | %d |\n", step, runs.size(), cell(med).c_str(), cell(worst).c_str(),
                cell(target).c_str(), med <= target ? "within" : "over", later);
}

QVSliderCellView* midtonesCell(QVAdjustController* panel) {
    for (const auto& group : panel->groups())
        if (group->name() == "Tone")
            for (const auto& p : group->parameters())
                if (p->name() == "Midtones") {
                    QVOutlineView* outline = panel->outlineView();
                    auto* cell = qobject_cast<QVSliderCellView*>(outline->scrollRowToVisible(outline->rowForItem(p)));
                    if (cell) outline->ensureWidgetVisible(cell, 0, 40);
                    return cell;
                }
    return nullptr;
}

long peakKilobytes() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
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

    auto scratch = qv::TemporaryDirectory::create("bench-journey");
    const std::vector<std::string> files = enlargedFlowers(scratch->path().string(), 6000, 4000);
    if (files.empty()) return 1;
    const std::string exe = (fs::path(argv[0]).parent_path().parent_path() / "src/app/orvane-hdr-pro").string();
    const double cli = commandLineSeconds(exe, files, (scratch->path() / "cli.jpg").string());

    // open
    app->launch();
    spinUntil([] { return QVOpenWindow::shared() && QVOpenWindow::shared()->isVisible(); });
    dropFiles(QVOpenWindow::shared()->dragView(), files);
    spinUntil([&] {
        auto* d = app->mergeDialog();
        return d && d->isVisible() && d->imagesPreviewView()->pendingCount() == 0;
    });
    QVMainWindowController& window = app->mainWindowController();
    QVButton* ok = app->mergeDialog()->okButton();
    const auto t0 = Clock::now();
    click(ok, ok->rect().center());
    spinUntil([&] { return app->currentDocument() && decoded(window); });
    const double merged = since(t0);
    spinUntil([&] { return canvasPicture(window) && !window.previewController()->mainImageView()->hasPendingPreviewRequest(); });
    const double open = since(t0);
    QApplication::processEvents();

    // slider steps: alternately up and down, so the value stays near the middle
    std::vector<Timing> slider;
    QVSliderCellView* cell = midtonesCell(window.adjustController());
    if (!cell) {
        std::fprintf(stderr, "no Midtones slider\n");
        return 1;
    }
    QApplication::processEvents();
    for (int i = 0; i < 9; ++i) {
        QVSliderView* track = cell->slider()->sliderView();
        const QRectF f = track->thumbFrame();
        const QPoint at(int(f.center().x()), int(f.center().y()));
        const QPoint to = at + QPoint(i % 2 ? -6 : 6, 0);
        slider.push_back(timeToPicture(window, [&] {
            mouse(track, QEvent::MouseButtonPress, at, Qt::LeftButton);
            mouse(track, QEvent::MouseMove, to, Qt::LeftButton);
            mouse(track, QEvent::MouseButtonRelease, to, Qt::NoButton);
        }));
    }

    // preset clicks: the built-in presets shown in the browser, in turn
    std::vector<Timing> preset;
    QVPresetCollectionController* browser = window.presetCollectionController();
    spinUntil([&] { return browser->cells().size() >= 3; }, 30);
    const std::size_t shown = browser->cells().size();
    for (int i = 0; i < 9 && shown >= 2; ++i) {
        QVPresetCellController* presetCell = browser->cellAt(std::size_t(i) % std::min<std::size_t>(shown, 3));
        preset.push_back(timeToPicture(window, [&] { click(presetCell, QVPresetCellController::thumbnailRect().center()); }));
    }

    // zoom steps: a notch of the wheel in, then out
    std::vector<Timing> zoom, zoomAfterRequest;
    QVImageView* canvas = window.previewController()->mainImageView();
    {
        bench::PreviewRequestClock requests(canvas);
        for (int i = 0; i < 9; ++i) {
            const QPointF at = QPointF(canvas->rect().center());
            const int asked = requests.requests();
            const auto t0 = Clock::now();
            zoom.push_back(timeToPicture(window, [&] {
                QWheelEvent e(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, i % 2 ? -120 : 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(canvas, &e);
            }));
            // The picture came zoom.back().seconds after the input; the request some time after it.
            if (requests.requests() > asked)
                zoomAfterRequest.push_back(
                    {zoom.back().seconds - std::chrono::duration<double>(requests.requestedAt() - t0).count(), 0});
        }
    }

    // brush strokes on a new layer: "b", a drag across the middle of the canvas, timed from its
    // release (the stroke's end) to the picture
    std::vector<Timing> brush;
    if (QVLayersViewController* layers = window.layersViewController()) {
        QVButton* add = layers->addLayerButton();
        click(add, add->rect().center());
        spinUntil([&] { return app->currentDocument()->layerController()->layers().size() == 2; }, 10);
        QWidget* top = window.window();
        QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
        QApplication::sendEvent(top, &b);
        QKeyEvent bUp(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, "b");
        QApplication::sendEvent(top, &bUp);
        spinUntil([] { return false; }, 0.3);
        for (int i = 0; i < 9; ++i) {
            const QPoint from = canvas->rect().center() + QPoint(-120, -60 + 15 * i), to = from + QPoint(240, 0);
            mouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton);
            for (int k = 1; k <= 12; ++k) mouse(canvas, QEvent::MouseMove, from + (to - from) * k / 12, Qt::LeftButton);
            brush.push_back(timeToPicture(window, [&] { mouse(canvas, QEvent::MouseButtonRelease, to, Qt::NoButton); }));
        }
    }

    // reopen: saved, closed, opened from Open Recent
    const std::string doc = (scratch->path() / "flowers24.qvor").string();
    dialogs.savePath = doc;
    const auto s0 = Clock::now();
    app->mainMenu().perform(QVCommand::SaveAs);
    const double save = since(s0);
    if (!fs::exists(doc)) {
        std::fprintf(stderr, "the document was not saved\n");
        return 1;
    }
    app->mainMenu().perform(QVCommand::Close);
    spinUntil([] { return QVOpenWindow::isShown(); });
    const auto r0 = Clock::now();
    app->openRecentDocument(doc);
    spinUntil([&] { return app->currentDocument() && canvasPicture(window) &&
                           !window.previewController()->mainImageView()->hasPendingPreviewRequest(); });
    const double reopen = since(r0);
    QApplication::processEvents();
    const long peak = peakKilobytes();

    std::printf("24 MP three-frame bracket (Flowers at 6000 x 4000), %d CPUs\n\n", QThread::idealThreadCount());
    std::printf("| %-34s | %3s | %11s | %11s | %11s | %-6s | %s |\n", "step", "n", "median", "slowest", "target", "", "later pictures");
    std::printf("|%s|-----|-------------|-------------|-------------|--------|---|\n", std::string(36, '-').c_str());
    printRow("open: OK to first picture", {Timing{open, 0}}, cli + 0.5, true);
    std::printf("|   (command line merge and tone-map %.2f s; merge done %.2f s after OK)\n", cli, merged);
    printRow("slider step (Midtones)", slider, 0.1);
    printRow("preset click", preset, 0.1);
    printRow("zoom step (wheel notch)", zoom, 0.1);
    if (!zoomAfterRequest.empty()) printRow("  zoom, from the canvas's request", zoomAfterRequest, 0.1);
    if (!brush.empty()) printRow("brush stroke end (new layer)", brush, 0.1);
    printRow("reopen from Open Recent", {Timing{reopen, 0}}, 1.5, true);
    std::printf("|   (save before it %.2f s, %.0f MB)\n", save, double(fs::file_size(doc)) / 1e6);
    std::printf("| %-34s |     | %8.2f GB |             | %8.2f GB | %-6s |\n", "peak memory of the session", double(peak) / 1048576.0,
                2.5, double(peak) / 1048576.0 <= 2.5 ? "within" : "over");

    app.reset();
    QVDialogs::setShared(nullptr);
    return 0;
}
