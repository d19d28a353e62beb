#pragma once
// A section title with a pictogram beside it, both centred, 5 points apart, over a one-point
// line near the bottom. It lies on the group band when its parameter says so.

#include <QFont>
#include <QString>

#include "ui/panels/QVUIElementCellView.h"

class QVPicWithTitleCellView : public QVUIElementCellView {
    Q_OBJECT

public:
    static constexpr int kCellHeight = 27;
    explicit QVPicWithTitleCellView(QWidget* parent = nullptr);
    static QVPicWithTitleCellView* cell();
    static int cellHeight() { return kCellHeight; }

    void setTitle(const QString& title);
    const QString& title() const { return title_; }
    void setPictogramImageName(const QString& name);
    const QString& pictogramImageName() const { return pictogramImageName_; }

    // Top-down rectangles of the pictogram and the title; empty unless both are set.
    QRectF imageRect() const;
    QRectF titleRect() const;
    // The row of the bottom line.
    int lineY() const { return height() - 6; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void cellEnabledDidChange() override { update(); }

private:
    QSizeF textSize() const;
    QString title_, pictogramImageName_;
    QFont font_;
};
