#pragma once
// A soft vignette laid over other content: four linear darkenings (black at alpha 0.25 to clear)
// from each edge to 20 % past the centre, overlapping so the corners are darkest.
//
// While the window is being resized live, the view keeps what it last drew and stretches it over
// its new bounds instead of drawing the gradients at every step; when the live resize ends it
// draws them afresh over its whole bounds.

#include <QImage>
#include <QWidget>

class QVBackgroundGradientView : public QWidget {
public:
    explicit QVBackgroundGradientView(QWidget* parent = nullptr);

    void viewWillStartLiveResize();
    void viewDidEndLiveResize();
    bool inLiveResize() const { return liveResize_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage drawn_;
    bool liveResize_ = false;
};
