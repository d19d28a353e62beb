#pragma once
// A soft vignette laid over other content: four linear darkenings (black at alpha 0.25 to clear)
// from each edge to 20 % past the centre, overlapping so the corners are darkest.

#include <QWidget>

class QVBackgroundGradientView : public QWidget {
public:
    explicit QVBackgroundGradientView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};
