/*
 * Turns image names into a still label and a flip-book of numbered frames. Each setter returns
 * early on an unchanged value, so only a real change of the animated name or the count rebuilds
 * the frame list.
 */
#include "ui/controls/QVAnimatedProgressView.h"

#include "ui/controls/QVImageLibrary.h"

QVAnimatedProgressView::QVAnimatedProgressView(QWidget* parent, qv::MainQueue* queue)
    : QVFrameAnimatedView(parent, queue) {}

// Built on first use, so a view that is never given a still image name carries no label unless a
// caller asks for it.
QLabel* QVAnimatedProgressView::staticImageView() {
    if (!staticImageView_) {
        staticImageView_ = new QLabel(this);
        staticImageView_->setAlignment(Qt::AlignCenter);
        staticImageView_->setGeometry(rect());
        staticImageView_->lower();
    }
    return staticImageView_;
}

void QVAnimatedProgressView::setStaticImageName(const QString& name) {
    if (name == staticImageName_) return;
    staticImageName_ = name;
    staticImageView()->setPixmap(QVImageLibrary::imageNamed(name));
}

void QVAnimatedProgressView::setAnimatedImageName(const QString& name) {
    if (name == animatedImageName_) return;
    animatedImageName_ = name;
    rebuild();
}

void QVAnimatedProgressView::setAnimatedImageCount(int count) {
    if (count == animatedImageCount_) return;
    animatedImageCount_ = count;
    rebuild();
}

void QVAnimatedProgressView::rebuild() {
    QStringList names;
    // A name of "logo" with a count of 3 gives logo_0, logo_1 and logo_2; a count of zero gives an
    // empty list.
    for (int i = 0; i < animatedImageCount_; ++i) names << QString("%1_%2").arg(animatedImageName_).arg(i);
    setUpAnimation(names, 1.0, true);
}
