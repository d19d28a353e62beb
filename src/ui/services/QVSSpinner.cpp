/*
 * Steps a bright fin round a ring by a chain of delayed calls, each queuing the next. Starting and
 * stopping raise a generation number, so a call still queued from an earlier run finds a different
 * number and ends its chain.
 */
#include "ui/services/QVSSpinner.h"

#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "foundation/Dispatch.h"

namespace {
constexpr int kFins = 12;
constexpr double kStep = 1.0 / kFins;
}  // namespace

QVSSpinner::QVSSpinner(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &qv::MainQueue::shared()) {}

QVSSpinner::~QVSSpinner() { ++generation_; }

void QVSSpinner::startAnimating() {
    if (animating_) return;
    animating_ = true;
    ++generation_;
    scheduleStep();
    update();
}

void QVSSpinner::stopAnimating() {
    animating_ = false;
    ++generation_;
    update();
}

void QVSSpinner::scheduleStep() {
    QPointer<QVSSpinner> self(this);
    const unsigned generation = generation_;
    queue_->asyncAfter(kStep, [self, generation] {
        // The guarded pointer is tested first, as the spinner may be deleted while the call waits.
        if (!self || self->generation_ != generation) return;
        self->fin_ = (self->fin_ + 1) % kFins;
        self->update();
        self->scheduleStep();
    });
}

void QVSSpinner::paintEvent(QPaintEvent*) {
    if (!animating_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kFins; ++i) {
        // Steps since fin i was the bright one; adding kFins avoids a negative remainder: fin_ 1
        // and i 11 give 2.
        const int age = (fin_ - i + kFins) % kFins;
        QColor c(230, 230, 230);
        // Each step of age takes off 0.08, down to a floor: age 11 would give 0.12 and gets 0.15.
        c.setAlphaF(static_cast<float>(std::max(0.15, 1.0 - age * 0.08)));
        p.setPen(QPen(c, 0.09 * s, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -0.22 * s), QPointF(0, -0.42 * s));
        p.rotate(360.0 / kFins);
    }
}
