#pragma once
// The slider's thumb: the "slider_thumb" image, 2 points above its bottom edge. Held or not, it
// looks the same; the slider view positions it by its origin.

#include <QWidget>

class QVSliderThumbView : public QWidget {
public:
    explicit QVSliderThumbView(QWidget* parent = nullptr);
    void setHighlighted(bool highlighted);
    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool highlighted_ = false;
};
