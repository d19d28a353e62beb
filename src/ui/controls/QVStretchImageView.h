#pragma once
// Draws one image stretched to the bounds while edge bands of fixed size (cap insets) keep their
// size: the bands run along whole sides and overlap in the corners, drawn top, right, left,
// bottom, then the centre.

#include <QPixmap>
#include <QWidget>

class QVStretchImageView : public QWidget {
public:
    explicit QVStretchImageView(QWidget* parent = nullptr);
    explicit QVStretchImageView(const QPixmap& image, QWidget* parent = nullptr);

    void setImage(const QPixmap& image);
    const QPixmap& image() const { return image_; }
    void setCapInsets(double left, double right, double top, double bottom);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap image_;
    double left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
};
