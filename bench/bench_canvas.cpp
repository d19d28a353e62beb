// What a photographer waits for on the canvas, on a 24-megapixel merge (the Flowers bracket
// merged and enlarged to 6000 x 4000) with the first layer's default stack, every group enabled,
// fitted in a 1600 x 1000 editing area:
//   slider: a slider's value change (the Tone group's first slider, set as a drag sets it) to the
//           picture of the new value on screen (the OpenGL frame composed into the window: the
//           last picture before 0.3 s pass without another), 30 changes one after the other;
//           median and 95th percentile, and how many pictures each change brought;
//   zoom:   from the fitted picture to actual size (100 %), until the sharp preview of the new
//           region is on screen; the canvas waits 0.2 s for the region to be still before it
//           asks, so the figure is given from the input and from the view's request (measured
//           where the view asks, not the input's time plus 0.2 s);
//   pan:    at 100 %, the region moved by 300 points, until its sharp preview is on screen;
//   fit:    from 100 % back to the fitted picture, until its sharp preview is on screen;
//   main thread: the longest the event loop went without a turn while all of the above ran
//           (renders run on the image-processing queue; the pointer must never wait for them).
// Needs a display: without one it runs itself again under xvfb-run (Mesa's software OpenGL).

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchMergedFrame.h"
#include "BenchPreviewTiming.h"
#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "kernels/work_plane.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "ui/canvas/QVImageDisplayLayer.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/services/QVMainQueuePump.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs the event loop until `done` holds; false after `seconds`. It sleeps between events, woken
// at least every millisecond to look: spinning instead kept a processor busy that the renders
// being timed would otherwise have.
template <class F>
bool spinUntil(F done, double seconds = 120) {
    const auto start = Clock::now();
    QTimer wake;
    wake.start(1);
    while (!done()) {
        if (msSince(start) > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double rank = p * double(v.size() - 1);
    const std::size_t lo = std::size_t(rank);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - double(lo));
}

// Times every event the main thread handles, to name the longest.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        // Read before: a deferred delete ends the receiver within the call.
        const QMetaObject* const kind = receiver->metaObject();
        const int type = int(event->type());
        const auto start = Clock::now();
        const bool r = QApplication::notify(receiver, event);
        const double ms = msSince(start);
        if (ms > longest) {
            longest = ms;
            what = std::string(kind->className()) + " event " + std::to_string(type);
        }
        --depth_;
        return r;
    }
    double longest = 0;
    std::string what;

private:
    int depth_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM") && !std::getenv("ORVANE_BENCH_NO_XVFB")) {
        // A display is needed for OpenGL: run again under a virtual one.
        setenv("ORVANE_BENCH_NO_XVFB", "1", 1);
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1920x1080x24"), argv[0]};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "bench_canvas: no display and no xvfb-run\n");
        return 1;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    TimedApplication app(argc, argv);
    QVMainQueuePump pump(&qv::MainQueue::shared());

    std::printf("merging Flowers and enlarging it to 6000 x 4000...\n");
    std::fflush(stdout);
    QVImage::Ref image = bench::mergedImage("Flowers", 6000, 4000);
    if (!image) return 1;

    QVRegisterLayerGroupClasses();
    QVLayerController::registerArchiveClasses();
    qv::UndoManager undo;
    QVSetCurrentUndoManagerProvider([&undo] { return &undo; });
    auto defaults = qv::UserDefaults::inMemory();

    QWidget window;
    window.resize(1600, 1000);
    QVPreviewController preview(&qv::MainQueue::shared(), defaults.get());
    preview.view()->setParent(&window);
    preview.view()->setGeometry(window.rect());
    window.show();

    auto layers = QVLayerController::make();
    const auto t0 = Clock::now();
    layers->setImage(image);
    std::printf("  image set in the layer controller: %.0f ms\n", msSince(t0));
    const QVLayer::Ref first = layers->layers().front();
    for (const auto& g : first->groups()) g->setEnabled(true);
    QVLayerCoordinator::activateLayer(first);
    const auto t1 = Clock::now();
    preview.setLayerController(layers);
    std::printf("  canvas configured (whole-image pictures): %.0f ms\n", msSince(t1));
    QVImageView* view = preview.mainImageView();
    QVImageDisplayLayer* display = view->previewLayer();
    auto sharpOnScreen = [&] {
        return !view->previewLayerHidden() && !view->hasPendingPreviewRequest() && !preview.discardStatePreview() &&
               view->previewImage() && display->image() == view->previewImage();
    };
    if (!spinUntil(sharpOnScreen)) {
        std::fprintf(stderr, "no first preview\n");
        return 1;
    }
    std::printf("first picture on screen %.0f ms after the image was set (OpenGL: %s)\n", msSince(t0),
                display->usesOpenGL() ? "yes" : "no, CPU");

    // The longest gap between two turns of the event loop from here on.
    double longestGap = 0;
    auto lastTurn = Clock::now();
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, msSince(lastTurn));
        lastTurn = Clock::now();
    });
    ticker.start();
    app.longest = 0;

    // ---- slider ----
    QVParameter::Ref slider;
    for (const auto& g : first->groups())
        if (g->identifier() == "QVToneGroup")
            for (const auto& p : (g->parameters(), g->showingParameters()))
                if (!slider && p->maxValue() > p->minValue()) slider = p;
    if (!slider) {
        std::fprintf(stderr, "no Tone slider\n");
        return 1;
    }
    // Every picture a change brings is watched for until none has come for 0.3 s: a render that
    // repeats an earlier one would otherwise pass for the picture of the change that follows it.
    // The time is to the last picture on screen (the one of the change); the first is given too.
    std::vector<double> sliderMs, firstMs, renderMs;
    int pictures = 0;
    for (int i = 0; i < 31; ++i) {
        const double span = slider->maxValue() - slider->minValue();
        const float value = float(slider->minValue() + span * (0.3 + 0.4 * double(i % 10) / 9.0));
        const auto start = Clock::now();
        slider->setModifying(true);
        slider->setValue(value == slider->value() ? value + 0.01f * float(span) : value);
        QVImage::Ref seen = view->previewImage();
        // Frames shown as of the previous look: a picture may reach the screen within the same
        // turn of the event loop that brought it.
        std::uint64_t framesBefore = display->framesShown(), shownAtChange = framesBefore;
        bool onScreen = true;
        int count = 0;
        double first = -1, last = -1, rendered = -1;
        auto quiet = Clock::now();
        const bool settled = spinUntil([&] {
            if (view->previewImage() != seen) {
                seen = view->previewImage();
                shownAtChange = framesBefore;
                onScreen = false;
                quiet = Clock::now();
                if (++count == 1) rendered = msSince(start);
            }
            if (!onScreen && display->image() == seen && display->framesShown() > shownAtChange) {
                onScreen = true;
                last = msSince(start);
                if (first < 0) first = last;
            }
            framesBefore = display->framesShown();
            return count > 0 && onScreen && msSince(quiet) > 300;
        });
        if (!settled) {
            std::fprintf(stderr, "slider change %d: no new picture on screen (%d pictures, on screen %d, %.0f ms)\n", i, count, int(onScreen), msSince(start));
            return 1;
        }
        if (i > 0) {  // the first warms the caches
            sliderMs.push_back(last);
            firstMs.push_back(first);
            renderMs.push_back(rendered);
            pictures += count;
        }
    }
    slider->setModifying(false);
    std::printf("slider (%s) change to its picture on screen, %zu changes: median %.1f ms, 95th percentile %.1f ms\n",
                slider->identifier().c_str(), sliderMs.size(), percentile(sliderMs, 0.5), percentile(sliderMs, 0.95));
    std::printf("  pictures per change %.2f; the first on screen: median %.1f ms; the first handed to the canvas: "
                "median %.1f ms\n",
                double(pictures) / double(sliderMs.size()), percentile(firstMs, 0.5), percentile(renderMs, 0.5));

    // ---- zoom and pan ----
    bench::PreviewRequestClock requests(view);
    struct ToSharp {
        double fromInput = -1, fromRequest = -1;
        double freshMiB = 0;  // pages the system had to clear for the step's large buffers
    };
    auto timeToSharp = [&](const std::function<void()>& step) {
        const std::uint64_t shownBefore = display->framesShown();
        const int asked = requests.requests();
        const std::size_t fresh0 = qv::kern::freshWorkBlockBytes();
        const auto start = Clock::now();
        step();
        spinUntil([&] { return view->previewLayerHidden(); }, 5);
        ToSharp t;
        if (!spinUntil([&] { return sharpOnScreen() && display->framesShown() > shownBefore; })) return t;
        t.fromInput = msSince(start);
        if (requests.requests() > asked) t.fromRequest = msSince(requests.requestedAt());
        t.freshMiB = double(qv::kern::freshWorkBlockBytes() - fresh0) / double(1 << 20);
        return t;
    };
    const std::uint64_t resamplesBefore = QVLayerController::sourceResampleCount();
    std::vector<double> zoomMs, panMs, zoomAfterRequest, panAfterRequest, fitMs, fitAfterRequest;
    std::vector<double> zoomFresh, panFresh, fitFresh;
    for (int i = 0; i < 8; ++i) {
        if (view->isFit()) {
            spinUntil(sharpOnScreen);
        } else {
            const ToSharp fit = timeToSharp([&] { view->fitToScreenAnimated(false); });
            fitMs.push_back(fit.fromInput);
            fitAfterRequest.push_back(fit.fromRequest);
            fitFresh.push_back(fit.freshMiB);
        }
        if (i == 7) break;
        const ToSharp zoom = timeToSharp([&] { view->actualSize(); });
        const ToSharp pan = timeToSharp([&] { view->moveRegionBy({i % 2 ? 300.0 : -300.0, 0}); });
        zoomMs.push_back(zoom.fromInput);
        zoomAfterRequest.push_back(zoom.fromRequest);
        panMs.push_back(pan.fromInput);
        panAfterRequest.push_back(pan.fromRequest);
        zoomFresh.push_back(zoom.freshMiB);
        panFresh.push_back(pan.freshMiB);
    }
    const double wait = QVImageView::kPreviewRequestDelay * 1000;
    std::printf("zoom step to 100 %%, sharp picture on screen, 7 steps: median %.1f ms from the input, %.1f ms from the "
                "view's request (%.0f ms after the region stopped changing)\n",
                percentile(zoomMs, 0.5), percentile(zoomAfterRequest, 0.5), wait);
    std::printf("pan step at 100 %%, sharp picture on screen, 7 steps: median %.1f ms from the input, %.1f ms from the "
                "view's request\n",
                percentile(panMs, 0.5), percentile(panAfterRequest, 0.5));
    std::printf("zoom step back to fit, sharp picture on screen, 7 steps: median %.1f ms from the input, %.1f ms from "
                "the view's request\n",
                percentile(fitMs, 0.5), percentile(fitAfterRequest, 0.5));
    std::printf("  fresh memory of large buffers per step (median, largest): zoom %.0f, %.0f MiB; pan %.0f, %.0f MiB; "
                "fit %.0f, %.0f MiB\n",
                percentile(zoomFresh, 0.5), percentile(zoomFresh, 1), percentile(panFresh, 0.5), percentile(panFresh, 1),
                percentile(fitFresh, 0.5), percentile(fitFresh, 1));
    auto list = [](const std::vector<double>& v) {
        std::string s;
        for (double x : v) s += (s.empty() ? "" : " ") + std::to_string(int(x + 0.5));
        return s;
    };
    std::printf("  each step from the view's request (ms): zoom %s; pan %s; fit %s\n", list(zoomAfterRequest).c_str(),
                list(panAfterRequest).c_str(), list(fitAfterRequest).c_str());
    std::printf("  cuts resampled from a source over these steps: %llu\n",
                static_cast<unsigned long long>(QVLayerController::sourceResampleCount() - resamplesBefore));
    std::printf("longest main-thread gap while rendering: %.1f ms (longest single event: %.1f ms, %s)\n", longestGap,
                app.longest, app.what.c_str());
    return 0;
}
