/*
 * Builds the frame names, padding an index below 10 with a zero (9 gives "spinner09"), for the
 * base view.
 */
#include "ui/controls/QVSpinner.h"

QVSpinner::QVSpinner(QWidget* parent, qv::MainQueue* queue) : QVFrameAnimatedView(parent, queue) {}

void QVSpinner::awakeFromNib() {
    QStringList names;
    for (int i = 0; i < 12; ++i) names << (i < 10 ? QString("spinner0%1").arg(i) : QString("spinner%1").arg(i));
    setUpAnimation(names, 1.0, false);
}
