#pragma once
// Grade marks under the slider's track: nine lines at eighths of the width, the middle one the
// full height, the ends from the top down to 2 points above the bottom, the others 2 points short
// at both ends. They are drawn light, to be seen on the dark panels.

#include <QColor>
#include <QWidget>

class QVSliderGradeView : public QWidget {
public:
    explicit QVSliderGradeView(QWidget* parent = nullptr);
    // The x of mark i (0 to 8) in the view's coordinates.
    static int markX(int i, double width);
    static QColor markColor() { return QColor(120, 120, 120); }

protected:
    void paintEvent(QPaintEvent*) override;
};
