/*
 * Covers each screen with a black top-level window and steps the opacity of them all in a blocking
 * loop. A fade call opens the curtains, darkens them before it returns, then leaves two jobs on
 * the main queue: the fade back, and a timed removal. Both jobs check that the object still lives
 * and that no newer call has raised the generation counter, so an outdated job leaves the curtains
 * alone.
 */
#include "ui/canvas/QVDisplayFade.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <chrono>

#include "foundation/Dispatch.h"

namespace {

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

QVDisplayFade::QVDisplayFade(qv::MainQueue* queue, Clock clock, Wait wait)
    : queue_(queue ? queue : &qv::MainQueue::shared()), clock_(std::move(clock)), wait_(std::move(wait)) {
    if (!clock_) clock_ = monotonicSeconds;
    // Captures this, which holds because the class cannot be copied. The repaint is immediate
    // since the blocking loop lets no queued paint event run.
    if (!wait_) wait_ = [this] {
        for (const auto& c : curtains_)
            if (c) c->repaint();
        QThread::msleep(10);
    };
}

QVDisplayFade::~QVDisplayFade() { closeCurtains(); }

QVDisplayFade& QVDisplayFade::shared() {
    static QVDisplayFade* fade = new QVDisplayFade;
    return *fade;
}

void QVDisplayFade::fadeInOut() {
    const std::uint64_t generation = ++generation_;
    showCurtains();
    // Starts from the present opacity, so a call made while the screens are black does not flash
    // them clear.
    fade(opacity_, 1);
    const qv::Lifetime::Watch watch = lifetime_.watch();
    queue_->async([this, watch, generation] {
        if (!watch.alive() || generation != generation_) return;  // a newer fade owns the curtains
        fade(opacity_, 0);
        closeCurtains();
    });
    queue_->asyncAfter(kReservation, [this, watch, generation] {
        if (watch.alive() && generation == generation_) closeCurtains();
    });
}

void QVDisplayFade::fade(double from, double to) {
    const double start = clock_();
    for (;;) {
        const double t = std::clamp((clock_() - start) / kFadeDuration, 0.0, 1.0);
        opacity_ = from + (to - from) * t;
        for (const auto& c : curtains_)
            if (c) c->setWindowOpacity(opacity_);
        // Tested after the opacity is set, so the last step lands exactly on the target. At 0.05 s
        // of 0.2, t is 0.25.
        if (t >= 1) break;
        wait_();
    }
}

void QVDisplayFade::showCurtains() {
    if (!curtains_.empty()) return;
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* curtain = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                 Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                                                 Qt::WindowTransparentForInput);
        curtain->setAttribute(Qt::WA_ShowWithoutActivating);
        curtain->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Qt deletes a curtain once it closes, and the QPointer then reads null, hence the null
        // tests in the loops.
        curtain->setAttribute(Qt::WA_DeleteOnClose);
        QPalette palette = curtain->palette();
        palette.setColor(QPalette::Window, Qt::black);
        curtain->setPalette(palette);
        curtain->setAutoFillBackground(true);
        curtain->setGeometry(screen->geometry());
        curtain->setWindowOpacity(0);
        curtain->show();
        curtains_.emplace_back(curtain);
    }
    opacity_ = 0;
}

void QVDisplayFade::closeCurtains() {
    for (const auto& c : curtains_)
        if (c) c->close();
    curtains_.clear();
    opacity_ = 0;
}
