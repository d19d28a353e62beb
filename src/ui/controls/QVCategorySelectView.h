#pragma once
// A horizontal selector of text segments of equal width, drawn by the view: vector shapes (dark
// fills, a border, rounded outer corners, an inner highlight line and a line along the top of the
// selected segment) or, when the segment images are given, stretched images. The drawing area
// leaves 18 points on the left and 8 on the right. A click on another segment selects it and
// calls the target; setting the selection in code calls nothing.

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>

class QVCategorySelectView : public QWidget {
public:
    using Action = std::function<void(QVCategorySelectView*)>;

    explicit QVCategorySelectView(QWidget* parent = nullptr);
    void commonInit();

    void setNames(const QStringList& names) { names_ = names; }
    const QStringList& names() const { return names_; }
    void setSelectedSegmentIndex(std::int64_t index);
    std::int64_t selectedSegmentIndex() const { return selectedSegmentIndex_; }
    void setFontSize(double size);
    double fontSize() const { return fontSize_; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    double opacity() const { return enabled_ ? 1.0 : 0.5; }
    void setNormalTextColor(const QColor& c) { normalTextColor_ = c; }
    void setSelectedTextColor(const QColor& c) { selectedTextColor_ = c; }
    void setNormalFillColor(const QColor& c) { normalFillColor_ = c; }
    void setSelectedFillColor(const QColor& c) { selectedFillColor_ = c; }
    QColor normalFillColor() const { return normalFillColor_; }
    QColor selectedFillColor() const { return selectedFillColor_; }
    void setLeftBackImageName(const QString& name);
    void setLeftSelBackImageName(const QString& name);
    void setCenterBackImageName(const QString& name);
    void setCenterSelBackImageName(const QString& name);
    void setRightBackImageName(const QString& name);
    void setRightSelBackImageName(const QString& name);
    void setTarget(QObject* target, Action action);

    QRectF weightedBounds() const;
    double widthForIndex(std::int64_t index) const;
    bool canDrawWithImages() const;
    // The segment under an x, or -1 for none.
    std::int64_t segmentAt(double x) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList names_;
    std::int64_t selectedSegmentIndex_ = 0;
    double fontSize_ = 12;
    QFont font_;
    bool enabled_ = true;
    QColor normalTextColor_, selectedTextColor_, normalFillColor_, selectedFillColor_;
    QColor borderColor_, selectedTopLineColor_, secondBorderColor_;
    QPixmap left_, leftSel_, center_, centerSel_, right_, rightSel_;
    QPointer<QObject> target_;
    Action action_;
};
