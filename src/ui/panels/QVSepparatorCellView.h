#pragma once
// A section divider: two lines one point apart across the cell, with the title centred between
// them when there is one (its text at 60 % while the cell is disabled).

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

#include "ui/panels/QVUIElementCellView.h"

class QVSepparatorCellView : public QVUIElementCellView {
    Q_OBJECT

public:
    static constexpr int kCellHeight = 24;
    explicit QVSepparatorCellView(QWidget* parent = nullptr);
    static QVSepparatorCellView* cell();
    static int cellHeight() { return kCellHeight; }

    void setTitle(const QString& title);
    const QString& title() const { return title_; }
    const QFont& font() const { return font_; }
    // The title's shadow: its colour, its offset (right and down) and how far it is softened.
    struct Shadow {
        QColor color = Qt::black;
        QPointF offset{0.5, 0.5};
        double blurRadius = 1.0;
    };
    void setFontShadow(const Shadow& shadow) {
        fontShadow_ = shadow;
        update();
    }
    const Shadow& fontShadow() const { return fontShadow_; }

    // Where the drawing goes (top-down coordinates): the work rectangle, the rows of the dark
    // and the light line, and the text's rectangle (empty without a title).
    QRectF workRect() const;
    int darkLineY() const;
    QRectF titleRect() const;
    double gap() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void cellEnabledDidChange() override { update(); }

private:
    QString title_;
    QFont font_;
    Shadow fontShadow_;
};
