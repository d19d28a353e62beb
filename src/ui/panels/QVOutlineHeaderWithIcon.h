#pragma once
// A group header with an icon beside its title. It always reads as checked and never shows the
// changed or switched-off colours: light grey, white under the mouse.

#include <QPixmap>

#include "ui/panels/QVOutlineHeaderView.h"

class QLabel;

class QVOutlineHeaderWithIcon : public QVOutlineHeaderView {
    Q_OBJECT

public:
    explicit QVOutlineHeaderWithIcon(QWidget* parent = nullptr);
    static QVOutlineHeaderWithIcon* cell() { return new QVOutlineHeaderWithIcon; }

    void setIconImage(const QPixmap& image);
    const QPixmap& iconImage() const { return iconImage_; }
    QLabel* iconImageView() const { return iconImageView_; }
    bool checked() const override { return true; }

protected:
    QColor changedColour(bool mouseOver) const override { return mouseOver ? QColor(Qt::white) : textColourDefault(); }
    void resizeEvent(QResizeEvent* event) override;

private:
    QPixmap iconImage_;
    QLabel* iconImageView_;
};
