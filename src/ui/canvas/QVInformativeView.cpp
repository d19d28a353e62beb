#include "ui/canvas/QVInformativeView.h"

QVInformativeView::QVInformativeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

QVInformativeView::~QVInformativeView() = default;

QVInformativeView* QVInformativeView::informativeViewForParameter(const QVParameter::Ref&) { return nullptr; }
