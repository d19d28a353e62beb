/*
 * Passes the parent on to QVCellView, with no further setup.
 */
#include "ui/panels/QVUIElementCellView.h"

QVUIElementCellView::QVUIElementCellView(QWidget* parent) : QVCellView(parent) {}

QVUIElementCellView::~QVUIElementCellView() = default;
