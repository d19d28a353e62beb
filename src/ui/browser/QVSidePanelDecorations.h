#pragma once
// Two drawn pieces of the presets side panel.
//
// QVLayersSeparatorView: a black column one point wide at its left edge over the full height, and
// two one-point lines along its bottom edge from one point right of the left edge to the right
// edge: the bottom row light (white 97/255), the row above it dark (white 29/255).
//
// QVRoundRectView: its bounds filled black as a rectangle with corners rounded by 2 points.

#include <QWidget>

class QVLayersSeparatorView : public QWidget {
public:
    explicit QVLayersSeparatorView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class QVRoundRectView : public QWidget {
public:
    static constexpr double kCornerRadius = 2;
    explicit QVRoundRectView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
