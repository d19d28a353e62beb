#pragma once
// QVOutlineView: the outline of the adjustment panel. Rows stand for model objects (groups,
// tab containers, parameters, all QVObservable), laid out top to bottom at the heights the data
// source gives; an expanded item's children follow it. Every row is a view the data source
// makes; a view is made when its row first comes near the visible part (within a screen above or
// below it) and dropped when the row goes, so a view never outlives its row. The outline draws
// no disclosure triangles of its own.
//
// Beyond a plain list it follows the mouse for its owner (moved and exit handlers with points in
// the outline's content coordinates), takes the keyboard when the mouse enters it (unless a text
// is being typed), hands every key but the arrow keys to its parent, and can lock scrolling: then
// the wheel does nothing over it and page up, page down and the arrow keys do nothing anywhere in
// the application.

#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "effects/QVEffectsSupport.h"

namespace qv {
class MainQueue;
}

class QVOutlineView : public QScrollArea {
    Q_OBJECT

public:
    using Item = std::shared_ptr<QVObservable>;

    // A null item is the root.
    class DataSource {
    public:
        virtual ~DataSource() = default;
        virtual int numberOfChildrenOfItem(const Item& item) = 0;
        virtual Item childOfItem(int index, const Item& item) = 0;
        virtual bool isItemExpandable(const Item& item) = 0;
        // A new view for the row (owned by the outline from then on); null leaves the row empty.
        virtual QWidget* viewForItem(const Item& item) = 0;
        virtual double heightOfRowByItem(const Item& item) = 0;
        // The row of the view is gone (collapsed, or the outline reloads): the view will be deleted.
        virtual void viewWillBeDropped(QWidget* view) {}
    };

    explicit QVOutlineView(QWidget* parent = nullptr);
    ~QVOutlineView() override;

    void setDataSource(DataSource* source) { dataSource_ = source; }

    // Drops every row and view and asks the data source again; expansion is kept for items that
    // are still shown.
    void reloadData();
    // A null item expands the root. With `expandChildren` every expandable descendant opens too.
    void expandItem(const Item& item, bool expandChildren = false);
    void collapseItem(const Item& item);
    bool isItemExpanded(const Item& item) const;
    // The same, with the children's rows sliding open or shut over `seconds` at an even pace
    // (stepped on the animation queue's clock). The item's state changes at once; a collapsing
    // item's rows go when the slide ends. Another change of the rows ends a slide where it is.
    void setItemExpandedAnimated(const Item& item, bool expanded, double seconds);
    bool isAnimating() const { return slide_.has_value(); }
    // How much of the sliding rows shows, 0 to 1 (1 when nothing slides).
    double slideFraction() const { return slide_ ? slide_->fraction : 1.0; }
    // The queue whose clock times the slides (the process's main queue unless set).
    void setAnimationQueue(qv::MainQueue* queue) { animationQueue_ = queue; }

    int numberOfRows() const { return static_cast<int>(rows_.size()); }
    Item itemAtRow(int row) const;
    // -1 when the item has no row.
    int rowForItem(const Item& item) const;
    int rowForItem(const QVObservable* item) const;
    Item parentForItem(const Item& item) const;
    int levelForRow(int row) const;
    // The row's existing view; never makes one.
    QWidget* viewAtRow(int row) const;
    // Scrolls the row into view, making its view (and those of the rows around it).
    QWidget* scrollRowToVisible(int row);
    // The row's rectangle in content coordinates; empty for a row that does not exist.
    QRect rectOfRow(int row) const;
    // -1 when no row lies under the point (content coordinates).
    int rowAtPoint(QPoint point) const;
    // The outline draws no disclosure triangle: every row answers the empty rectangle.
    QRect frameOfOutlineCellAtRow(int) const { return QRect(); }
    // Asks the data source for the rows' heights again and lays the rows out.
    void noteHeightOfRowsWithIndexesChanged(const std::vector<int>& rows);
    QWidget* contentView() const { return content_; }
    // A point of a widget inside the outline in content coordinates.
    QPoint contentPointFromGlobal(QPoint global) const;

    void setBecomeFirstResponderOnMouseOver(bool v) { becomeFirstResponderOnMouseOver_ = v; }
    bool becomeFirstResponderOnMouseOver() const { return becomeFirstResponderOnMouseOver_; }
    void setScrollingEnabled(bool enabled);
    bool scrollingEnabled() const { return scrollingEnabled_; }
    void setMouseMovedHandler(std::function<void(QPoint)> handler) { mouseMovedHandler_ = std::move(handler); }
    void setMouseExitHandler(std::function<void(QPoint)> handler) { mouseExitHandler_ = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Row {
        Item item;
        Item parent;
        int level = 0;
        QPointer<QWidget> view;
        int y = 0, height = 0;
    };
    void rebuildRows();
    void appendChildren(const Item& item, int level, std::vector<Row>& rows);
    void layoutRows();
    // Makes the views of the rows within a screen of the visible part.
    void makeVisibleViews();
    void dropView(QWidget* view);
    bool isInside(QObject* object) const;
    struct Slide {
        std::weak_ptr<QVObservable> item;
        bool expanding = true;
        double start = 0, seconds = 0, fraction = 0;
        unsigned generation = 0;
    };
    void slideStep(unsigned generation);
    void endSlide();
    // The rows of the sliding item's children: [first, end).
    std::pair<int, int> slidingRows() const;
    bool isArrowKey(const QKeyEvent& event) const;

    DataSource* dataSource_ = nullptr;
    QWidget* content_;
    std::vector<Row> rows_;
    // Expanded items by address, with a weak reference so a new object at an old address is not
    // taken for the old one. The root is always expanded.
    std::map<const QVObservable*, std::weak_ptr<QVObservable>> expanded_;
    bool becomeFirstResponderOnMouseOver_ = false;
    bool scrollingEnabled_ = true;
    bool mouseInside_ = false;
    std::function<void(QPoint)> mouseMovedHandler_, mouseExitHandler_;
    std::optional<Slide> slide_;
    unsigned slideGeneration_ = 0;
    qv::MainQueue* animationQueue_ = nullptr;
};
