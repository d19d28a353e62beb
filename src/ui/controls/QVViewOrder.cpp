/*
 * Walks the widget tree depth first with a running number that each call takes in and hands back,
 * so numbering goes on after a whole subtree.
 */
#include "ui/controls/QVViewOrder.h"

#include <QVariant>

void QVViewOrder::fixSublayersPositions(QWidget* view) {
    if (!view) return;
    view->setProperty(kZPositionProperty, QVariant::fromValue<qulonglong>(1));
    fixZPositionsForViews(view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly), 1);
}

std::uint64_t QVViewOrder::fixZPositionsForViews(const QList<QWidget*>& views, std::uint64_t current) {
    std::uint64_t c = current + 1;
    for (QWidget* v : views) {
        v->setProperty(kZPositionProperty, QVariant::fromValue<qulonglong>(c));
        v->raise();  // later siblings draw above earlier ones
        // A view numbered 2 with two childless children numbers them 3 and 4, and its next sibling
        // gets 5.
        c = fixZPositionsForViews(v->findChildren<QWidget*>(Qt::FindDirectChildrenOnly), c);
    }
    return c;
}

std::uint64_t QVViewOrder::zPosition(const QWidget* view) {
    return view ? view->property(kZPositionProperty).toULongLong() : 0;
}
