#pragma once
// A popover's balloon: a nine-part background image and an arrow on one edge pointing at what the
// balloon belongs to. The background image is cut in thirds each way: the corners keep their
// size, the edges stretch along the balloon's sides and the centre fills the rest. The arrow
// image is drawn pointing up; it is turned so that it points away from whichever edge it sits on
// (a half turn at the bottom, a quarter turn at the sides, where its width and height swap), and
// sits centred on that edge outside the balloon, which gives up the arrow's depth there. The whole
// is drawn at the view's alpha.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QVPopoverView : public QWidget {
public:
    enum ArrowPosition { ArrowNone = 0, ArrowBottom = 1, ArrowTop = 2, ArrowLeft = 3, ArrowRight = 4 };

    explicit QVPopoverView(QWidget* parent = nullptr) : QWidget(parent) {}

    void setNinePartBackgroundImageName(const QString& name);
    void setArrowPosition(int position);
    int arrowPosition() const { return arrowPosition_; }
    void setArrowImageName(const QString& name);
    void setAlphaValue(double alpha);
    double alphaValue() const { return alpha_; }

    // The balloon's body (without the arrow) and the arrow's place, for the current bounds.
    QRect balloonRect() const;
    QRect arrowRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void turnArrow();

    QPixmap background_;
    QPixmap arrowUp_;  // as registered, pointing up
    QPixmap arrow_;    // turned for the current edge
    int arrowPosition_ = ArrowNone;
    double alpha_ = 1;
};
