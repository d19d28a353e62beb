#pragma once
// A drawn progress indicator. Indeterminate: a ring of fins in which a bright fin steps clockwise
// every 0.05 s while the fins behind it fade by 0.85 a frame to a floor. Determinate: a circle
// outline and a pie for value / maximum.
//
// Frames are timed by a main queue (the process's by default; tests give one on a manual clock).
// Widgets draw only on the main thread, so the "threaded" mode differs from the timer mode only
// in its pause, 600000 / numFins microseconds in integer division, both scheduled on that queue.

#include <QColor>
#include <QVector>
#include <QWidget>

namespace qv {
class MainQueue;
}

class QVProgressIndicator : public QWidget {
public:
    explicit QVProgressIndicator(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);
    ~QVProgressIndicator() override;

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return isAnimating_; }
    void setStyle(int) {}
    QColor color() const { return foreColor_; }
    void setColor(const QColor& color);
    QColor backgroundColor() const { return backColor_; }
    void setBackgroundColor(const QColor& color);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool v);
    bool isIndeterminate() const { return isIndeterminate_; }
    void setIndeterminate(bool v);
    double doubleValue() const { return currentValue_; }
    void setDoubleValue(double v);
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v);
    bool usesThreadedAnimation() const { return usesThreadedAnimation_; }
    void setUsesThreadedAnimation(bool v);
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool v);

    // One animation frame (what the timer runs).
    void updateFrame();
    int position() const { return position_; }
    int numFins() const { return numFins_; }
    // The alpha of fin i now (0 for a fin never lit).
    double finAlpha(int i) const { return finAlpha_.value(i); }
    // Seconds between frames in the current mode.
    double framePause() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void actuallyStartAnimation();
    void actuallyStopAnimation();
    void scheduleFrame();

    qv::MainQueue* queue_;
    int position_ = 0;
    int numFins_ = 12;
    QVector<double> finAlpha_;
    bool isAnimating_ = false;
    QColor foreColor_ = Qt::black, backColor_ = Qt::transparent;
    bool drawsBackground_ = false, displayedWhenStopped_ = true, usesThreadedAnimation_ = true;
    bool isIndeterminate_ = true;
    double currentValue_ = 0, maxValue_ = 100;
    bool running_ = false;   // frames are being scheduled
    unsigned generation_ = 0;  // a stop or restart orphans frames already scheduled
};
