/*
 * Builds the five frame names and starts the inherited animation visible, at 0.1 seconds a frame.
 */
#include "ui/controls/QVHorizontalProgressView.h"

QVHorizontalProgressView::QVHorizontalProgressView(QWidget* parent, qv::MainQueue* queue)
    : QVFrameAnimatedView(parent, queue) {
    QStringList names;
    for (int i = 1; i <= 5; ++i) names << QString("%1_0%2").arg(QV_IMAGE_NAME).arg(i);
    setUpAnimation(names, 0.5, false);
}
