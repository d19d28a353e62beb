#pragma once
// The shared services' scroller: a slim scroll bar drawn as a rounded knob over a back colour.
// Subclasses change the look in commonInit() and their width with scrollerWidth().

#include <QColor>
#include <QScrollBar>

class QVAbstractScroller : public QScrollBar {
public:
    explicit QVAbstractScroller(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

    // Sets the look to the base's defaults; subclasses extend it and call it first.
    virtual void commonInit();
    // The bar's thickness in pixels.
    virtual int scrollerWidth() const { return defaultScrollerWidth(); }
    static int defaultScrollerWidth() { return 12; }

    void setBackColor(const QColor& color);
    QColor backColor() const { return backColor_; }
    void setKnobColor(const QColor& color);
    QColor knobColor() const { return knobColor_; }
    // The knob's rectangle for the current value.
    QRect knobRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor backColor_, knobColor_;
};
