#pragma once
// A scroll bar drawn from images: the slot "scroller_back" and a knob of "scroller_top",
// "scroller_center" and "scroller_bottom", all made for a vertical bar and turned a quarter for a
// horizontal one. The slot and knob widths are those of the upright images, measured once.

#include <QPixmap>
#include <QRect>
#include <QScrollBar>

class QVScroller : public QScrollBar {
public:
    explicit QVScroller(Qt::Orientation orientation, QWidget* parent = nullptr);

    static void getBackWidth(double* backWidth, double* thumbWidth);
    static double scrollerWidth();
    bool isVertical() const { return width() < height(); }
    // No older platform to make room for: the horizontal knob sits where the slot is.
    static double offsetForMacVersion() { return 0; }
    QPixmap properImageWithName(const QString& name) const;
    // The knob's rectangle for the current value.
    QRect knobRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
};
