#pragma once
// Numbers the views of a tree in drawing order (depth-first pre-order), each one more than the
// one drawn before it, and stacks siblings in that order. The number is kept in the widget
// property "zPosition".

#include <QList>
#include <QWidget>
#include <cstdint>

class QVViewOrder {
public:
    static constexpr const char* kZPositionProperty = "zPosition";
    // The view gets 1, its first subview 2, and so on; nothing for a null view.
    static void fixSublayersPositions(QWidget* view);
    // Answers the next free number.
    static std::uint64_t fixZPositionsForViews(const QList<QWidget*>& views, std::uint64_t current);
    static std::uint64_t zPosition(const QWidget* view);
};
