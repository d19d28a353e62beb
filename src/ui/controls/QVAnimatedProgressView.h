#pragma once
// The logo progress view: a still image with a flip-book animation in front of it (the still
// image lies under the animation's layer), named
// "<animatedImageName>_<i>" for i from 0 to animatedImageCount - 1, one cycle a second, shown
// only between startProgress and stopProgress. The animation is rebuilt (and hidden again)
// whenever its name or frame count changes.

#include <QLabel>
#include <QString>

#include "ui/controls/QVFrameAnimatedView.h"

class QVAnimatedProgressView : public QVFrameAnimatedView {
public:
    explicit QVAnimatedProgressView(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);

    void setStaticImageName(const QString& name);
    const QString& staticImageName() const { return staticImageName_; }
    void setAnimatedImageName(const QString& name);
    const QString& animatedImageName() const { return animatedImageName_; }
    void setAnimatedImageCount(int count);
    int animatedImageCount() const { return animatedImageCount_; }
    QLabel* staticImageView();

    void startProgress() { setAnimationHidden(false); }
    void stopProgress() { setAnimationHidden(true); }
    void setProgress(double) {}
    double progress() const { return 0; }

private:
    void rebuild();

    QString staticImageName_, animatedImageName_;
    int animatedImageCount_ = 0;
    QLabel* staticImageView_ = nullptr;
};
