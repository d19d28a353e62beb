#pragma once
// A row of page dots, squares of the control's height spaced by half that and centred; the
// current one drawn from "Paging_Active", the others from "Paging". A click on a dot selects it
// and sends the action, also when it was already selected; setting values in code sends nothing.

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>

class QVPageControl : public QWidget {
public:
    using Action = std::function<void(QVPageControl*)>;

    explicit QVPageControl(QWidget* parent = nullptr);

    void setNumberOfItems(std::int64_t n);
    std::int64_t numberOfItems() const { return numberOfItems_; }
    void setSelectedIndex(std::int64_t index);
    std::int64_t selectedIndex() const { return selectedIndex_; }
    // A null image brings the default back at the next read.
    void setBackgroundImage(const QPixmap& image) { backgroundImage_ = image; }
    QPixmap backgroundImage() const;
    void setSelectedBackgroundImage(const QPixmap& image) { selectedBackgroundImage_ = image; }
    QPixmap selectedBackgroundImage() const;
    void setTarget(QObject* target, Action action);

    QRect rectForItemIndex(std::int64_t i) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::int64_t numberOfItems_ = 0, selectedIndex_ = 0;
    QPixmap backgroundImage_, selectedBackgroundImage_;
    QPointer<QObject> target_;
    Action action_;
};
