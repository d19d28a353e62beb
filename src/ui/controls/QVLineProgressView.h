#pragma once
// A thin progress bar with a moving light: a rounded bar shows the fraction done and a "flare"
// glides along the done part every 2 seconds (optionally pulsing in opacity once a second) to
// show that work is going on. In continual mode the whole width counts as done.
//
// A value change stops the flare and starts it again 2 seconds later from the new end, so the
// flare runs only while the value stands still; forceHangAnimation starts it at once. Times come
// from a main queue (the process's by default; tests give one on a manual clock).

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

namespace qv {
class MainQueue;
}

class QVLineProgressView : public QWidget {
public:
    explicit QVLineProgressView(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);
    ~QVLineProgressView() override;

    void setProgress(double progress);
    double progress() const { return progress_; }
    void startProgress();
    void stopProgress();
    void forceHangAnimation();
    void updateHangAnimationLayerAfterDelay(double seconds);

    QColor color() const;
    void setColor(const QColor& color);
    QColor backgroundColor() const;
    void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }
    QString hangImageName() const { return hangImageName_.isEmpty() ? QString("pregress_flare") : hangImageName_; }
    void setHangImageName(const QString& name) { hangImageName_ = name; }
    bool continual() const { return continual_; }
    void setContinual(bool v) { continual_ = v; }
    bool animateOpacity() const { return animateOpacity_; }
    void setAnimateOpacity(bool v) { animateOpacity_ = v; }

    // The flare now: running, its centre in the view's coordinates and its opacity.
    bool isHangAnimating() const { return hangStart_.has_value(); }
    QPointF hangPosition() const;
    double hangOpacity() const;
    // The done part the flare runs along (the child view's frame).
    QRectF hangFrame() const { return hangFrame_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void startHangAnimation();
    void stopHangAnimation();
    void scheduleRepaint();

    qv::MainQueue* queue_;
    double progress_ = 0;
    std::optional<QColor> color_, backgroundColor_;
    QString hangImageName_;
    bool continual_ = false, animateOpacity_ = false;
    QRectF hangFrame_;
    std::optional<double> hangStart_;  // clock time the flare started
    unsigned generation_ = 0;          // a stop orphans pending starts and repaints
};
