#pragma once
// The fade to black and back that hides the canvas's change into and out of full screen. The
// system gives programs no fade of its displays, so a black curtain window over every screen
// stands in for it: shown above everything, taking no input and no focus, its opacity brought
// from 0 to 1 over 0.2 seconds while the caller waits, then, queued on the main queue, back to
// 0 over 0.2 seconds, waiting again, and closed. The curtains are taken away at the latest 25
// seconds after a fade began, whatever happens to the fade back (the reservation the fade
// holds). Without a compositor the window system shows no opacity: the screens turn black at
// once and come back at once.
//
// The clock and the wait between two steps are given at construction, so tests step a fade
// without sleeping. Main thread only.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/Lifetime.h"

namespace qv {
class MainQueue;
}

class QVDisplayFade {
public:
    static constexpr double kFadeDuration = 0.2;
    static constexpr double kReservation = 25;

    using Clock = std::function<double()>;
    using Wait = std::function<void()>;
    // Without a clock, the monotonic clock; without a wait, a short sleep that repaints the curtains.
    explicit QVDisplayFade(qv::MainQueue* queue = nullptr, Clock clock = {}, Wait wait = {});
    ~QVDisplayFade();
    QVDisplayFade(const QVDisplayFade&) = delete;
    QVDisplayFade& operator=(const QVDisplayFade&) = delete;

    // The one the canvas uses unless it is given another.
    static QVDisplayFade& shared();

    // Fades to black and returns when the screens are black; the fade back is queued.
    void fadeInOut();
    // The curtains' opacity now: 0 without curtains, 1 black.
    double opacity() const { return opacity_; }
    const std::vector<QPointer<QWidget>>& curtains() const { return curtains_; }

private:
    void fade(double from, double to);
    void showCurtains();
    void closeCurtains();

    qv::MainQueue* queue_;
    Clock clock_;
    Wait wait_;
    double opacity_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<QPointer<QWidget>> curtains_;
    qv::Lifetime lifetime_;
};
