#pragma once
// A standard horizontal slider drawn from the application's images: a three-part presets bar
// over a dark gradient, centred vertically, and the slider thumb travelling between 6 points from
// either end. Value, range, tracking and signals stay QSlider's.

#include <QRect>
#include <QSlider>

class QVSliderCell : public QSlider {
public:
    explicit QVSliderCell(QWidget* parent = nullptr);

    // Where the knob is drawn (an empty range puts it at the start).
    QRect knobRect() const;
    // Where the bar is drawn.
    QRect barRect() const;
    // The bar's height: that of "presets_slider_center", read once.
    static double sliderHeight();

protected:
    void paintEvent(QPaintEvent*) override;
};
