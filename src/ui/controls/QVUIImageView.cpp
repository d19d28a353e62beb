#include "ui/controls/QVUIImageView.h"

#include <QMouseEvent>

// Presses and drags are not the image view's: they go on to the views below.
void QVUIImageView::mousePressEvent(QMouseEvent* event) { event->ignore(); }
void QVUIImageView::mouseMoveEvent(QMouseEvent* event) { event->ignore(); }
