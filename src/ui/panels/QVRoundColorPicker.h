#pragma once
// The hue and saturation wheel of the colour picker: red straight above the centre, hue growing
// counterclockwise (a quarter turn to the left, half below, three quarters to the right), white at
// the centre, full saturation at the rim. Brightness and alpha of a picked colour are always 1.
// A press or drag picks the colour under the pointer (a point outside the circle picks the rim
// in the same direction) and moves a small ring cursor there.
//
// The wheel's geometry is stated from the bottom edge up (`moveCursorToPoint` takes such points);
// mouse positions are turned over on the way in.

#include <QColor>
#include <QLabel>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

class QVRoundColorPicker : public QWidget {
    Q_OBJECT

public:
    explicit QVRoundColorPicker(QWidget* parent = nullptr);

    // Selects a colour, reports it and moves the cursor to it; nothing for the colour already
    // selected (the same RGB value: colours are values here, not objects).
    void setSelectedColor(const QColor& colour);
    const QColor& selectedColor() const { return selectedColor_; }
    void setColorSelectedCallback(std::function<void(const QColor&)> callback) { callback_ = std::move(callback); }

    // p from the bottom-left corner; the cursor is centred on it, or on the rim point in its
    // direction when it lies outside the circle.
    void moveCursorToPoint(QPointF p);
    // The cursor's centre, from the bottom-left corner.
    QPointF cursorCentre() const;
    QLabel* cursor() const { return cursor_; }

    // Hue and saturation at a bitmap position (column x, row y from the top), as drawn.
    static void hueSaturationAt(double x, double row, double width, double height, double* hue, double* saturation);
    static QColor colourWithHueSaturation(double hue, double saturation);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void updateColor(QPointF location);

    QColor selectedColor_;
    bool hasSelection_ = false;
    std::function<void(const QColor&)> callback_;
    QLabel* cursor_;
};
