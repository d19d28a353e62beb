#pragma once
// A flip book: plays a sequence of named frame images, repeated forever, centred in the view
// (origin rounded to whole points, sized as the last frame). Frames are timed by a main queue
// (the process's by default; tests give one on a manual clock).
//
// The frames are drawn by a layer of their own above every other child, so a view laid under
// the animation (a still image) never covers it.

#include <QPixmap>
#include <QRectF>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QPainter;

namespace qv {
class MainQueue;
}

class QVFrameAnimatedView : public QWidget {
public:
    explicit QVFrameAnimatedView(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);
    ~QVFrameAnimatedView() override;

    // Loads the frames by name and restarts the animation, shown or hidden as asked.
    void setUpAnimation(const QStringList& frameNames, double cycleSeconds, bool hidden);
    // The names of the frames, in order (empty before set-up).
    const QStringList& frameNames() const { return frameNames_; }
    // The frame shown now, or -1 when none (no set-up, or hidden).
    int currentFrameIndex() const;
    QRectF animationFrame() const;
    bool isAnimationHidden() const { return animationHidden_; }
    // How many times the frames have been loaded (each set-up loads them again).
    int rebuildCount() const { return rebuildCount_; }

    // The layer the frames are drawn in (a child kept above the others).
    QWidget* animationLayer() const { return layer_; }

protected:
    void setAnimationHidden(bool hidden);
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    friend class QVFrameAnimationLayer;
    void scheduleRepaint();
    void paintFrame(QPainter& painter);
    void repaintFrames();

    qv::MainQueue* queue_;
    QStringList frameNames_;
    QVector<QPixmap> frames_;
    double cycle_ = 1;
    double start_ = 0;
    bool animationHidden_ = true;
    int rebuildCount_ = 0;
    unsigned generation_ = 0;
    QWidget* layer_ = nullptr;
};
