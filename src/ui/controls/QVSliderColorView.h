#pragma once
// A plain colour swatch (the one behind the slider's value). Its alpha as a view is applied to
// the colour, so a hidden swatch is simply one of alpha 0.

#include <QColor>
#include <QWidget>

class QVSliderColorView : public QWidget {
public:
    explicit QVSliderColorView(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    void setAlphaValue(double alpha);
    double alphaValue() const { return alpha_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_ = Qt::transparent;
    double alpha_ = 1;
};
