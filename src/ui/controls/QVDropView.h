#pragma once
// A popover-like panel background composed from a set of images (corners, edges, centre and
// tongues, the arrows that point at the control the panel belongs to). It swallows clicks so they
// never reach the views behind it.
//
// Tongue bits: 1 top middle, 2 bottom middle, 4 top left, 8 top right, 16 bottom left (these
// combine), 32 bottom right (alone), 64 right middle (alone: composed as a top tongue on the
// turned panel, then turned clockwise).

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>

class QVDropView : public QWidget {
public:
    explicit QVDropView(QWidget* parent = nullptr);

    QString backgroundImageName() const;
    void setBackgroundImageName(const QString& name) { backgroundImageName_ = name; }
    std::uint64_t tonguePositionFlag() const { return tonguePositionFlag_; }
    void setTonguePositionFlag(std::uint64_t flag) { tonguePositionFlag_ = flag; }

    // The background for a size, as drawn.
    QImage compose(QSize size) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}

private:
    QString backgroundImageName_;
    std::uint64_t tonguePositionFlag_ = 0;
};
