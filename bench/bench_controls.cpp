// Painting cost of our controls during a drag, side by side with Qt's own slider:
//   ours: a QVSlider and a QVSegmentControl in one window; a 1,000-event thumb drag on the slider,
//         the whole window repainted after every event (both controls each time);
//   peer: a plain QSlider in the same window size, dragged and repainted the same way.
// The two run in turn nine times; the best time of each counts. Prints both times and their ratio.

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSlider>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "BenchTiming.h"
#include "ui/controls/QVSegmentControl.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"

namespace {

constexpr int kEvents = 1000;

// Press at `start`, move back and forth across 100 points for kEvents events, repainting the
// window after each, then release.
void send(QWidget* target, QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(p), QPointF(target->mapToGlobal(p)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Every event ends with the whole window repainted into its backing store.
void drag(QWidget* target, QWidget* window, QPoint start) {
    send(target, QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (int i = 0; i < kEvents; ++i) {
        const int dx = (i % 200) < 100 ? i % 100 : 100 - i % 100;
        send(target, QEvent::MouseMove, start + QPoint(dx - 50, 0), Qt::LeftButton);
        window->repaint();
    }
    send(target, QEvent::MouseButtonRelease, start, Qt::NoButton);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    QWidget oursWindow;
    oursWindow.resize(300, 70);
    auto* slider = new QVSlider(&oursWindow);
    slider->setGeometry(10, 8, 280, slider->height());
    slider->setLabel("Contrast");
    slider->setShowsValueWithColor(true);
    auto* segments =
        new QVSegmentControl({"view_curtain", "view_curtain_on", "view_hor", "view_hor_on"}, {"", ""}, &oursWindow);
    segments->setSelectedSegmentIndex(0);
    segments->sizeToFit();
    segments->move(10, 40);
    oursWindow.show();
    slider->sliderView()->layoutIfNeeded();
    const QRectF thumb = slider->sliderView()->thumbFrame();
    const QPoint thumbCentre(static_cast<int>(thumb.center().x()), static_cast<int>(thumb.center().y()));

    QWidget peerWindow;
    peerWindow.resize(300, 70);
    auto* qslider = new QSlider(Qt::Horizontal, &peerWindow);
    qslider->setRange(-100, 100);
    qslider->setGeometry(85, 8, 160, 24);
    peerWindow.show();
    QCoreApplication::processEvents();  // both windows exposed, so repaints really paint
    const QPoint handle = qslider->rect().center();

    // Alternating runs, the best of each, so a busy machine slows both alike.
    double ours = 1e30, peer = 1e30;
    for (int round = 0; round < 9; ++round) {
        ours = std::min(ours, bench::bestSeconds([&] { drag(slider->sliderView(), &oursWindow, thumbCentre); }, 1));
        peer = std::min(peer, bench::bestSeconds([&] { drag(qslider, &peerWindow, handle); }, 1));
    }
    std::printf("drag %d events: ours (slider + segment control) %8.1f ms   QSlider %8.1f ms   ratio %.2f (limit 3.00)\n",
                kEvents, ours * 1e3, peer * 1e3, ours / peer);
    return ours / peer < 3.0 ? 0 : 1;
}
