/*
 * Flattens the data source's tree into rows_, the children of an open item following it, and shows
 * the rows as a scrolling column of widgets. A change of expansion ends in rebuildRows, which
 * collects the rows, carries over the views of items that stay, asks for heights, places
 * everything with layoutRows and lets makeVisibleViews create what is near the screen. An animated
 * change adds a slide, whose fraction slideStep moves by the queue's clock and layoutRows reads to
 * cut the child block short. The scroll lock and the mouse-moved handler work through an event
 * filter on the whole application.
 */
#include "ui/panels/QVOutlineView.h"

#include "ui/panels/QVCellView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

#include "foundation/Dispatch.h"
#include "ui/panels/QVPanelsSupport.h"
#include <QPointer>
#include <QRegion>
#include <algorithm>
#include <cmath>

QVOutlineView::QVOutlineView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setStyleSheet(kQVPanelScrollBarStyle);
    setFocusPolicy(Qt::StrongFocus);
    content_ = new QWidget;
    // Without tracking Qt reports mouse moves only while a button is held.
    content_->setMouseTracking(true);
    content_->setAutoFillBackground(false);
    setWidget(content_);
    // layoutRows sizes the content itself, to the viewport's width and the sum of the rows.
    setWidgetResizable(false);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setMouseTracking(true);
    // On the application the filter sees events before any widget does, including those of the
    // cells' own child widgets and of other windows.
    qApp->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { makeVisibleViews(); });
}

QVOutlineView::~QVOutlineView() {
    // qApp is null when the application object has gone first.
    if (qApp) qApp->removeEventFilter(this);
}

// ---- rows ----

void QVOutlineView::reloadData() {
    // With no old rows left, rebuildRows finds no view to carry over, so each view is made anew.
    for (Row& row : rows_) dropView(row.view);
    rows_.clear();
    rebuildRows();
}

// Adds the rows depth first, each parent before its children, so a subtree is one unbroken run of
// rows with a higher level. slidingRows relies on this order.
void QVOutlineView::appendChildren(const Item& item, int level, std::vector<Row>& rows) {
    if (!dataSource_) return;
    const int count = dataSource_->numberOfChildrenOfItem(item);
    for (int i = 0; i < count; ++i) {
        Item child = dataSource_->childOfItem(i, item);
        if (!child) continue;
        Row row;
        row.item = child;
        row.parent = item;
        row.level = level;
        rows.push_back(row);
        if (isItemExpanded(child) && dataSource_->isItemExpandable(child)) appendChildren(child, level + 1, rows);
    }
}

void QVOutlineView::rebuildRows() {
    // The rows change under a slide: it ends where it is.
    slide_.reset();
    // A step still queued for the ended slide carries the old number and returns without doing
    // anything.
    ++slideGeneration_;
    std::vector<Row> next;
    appendChildren(nullptr, 0, next);
    // Rows that stay keep their views; the others' views go.
    std::map<const QVObservable*, QPointer<QWidget>> kept;
    // The old rows still own their items here, so the addresses used as keys stay valid until
    // rows_ is replaced below.
    for (Row& row : rows_) kept[row.item.get()] = row.view;
    for (Row& row : next) {
        auto it = kept.find(row.item.get());
        if (it != kept.end()) {
            row.view = it->second;
            kept.erase(it);
        }
    }
    // What is left in the map belongs to items without a row in the new list.
    for (auto& [item, view] : kept) dropView(view);
    rows_ = std::move(next);
    for (Row& row : rows_)
        row.height = dataSource_ ? static_cast<int>(std::lround(dataSource_->heightOfRowByItem(row.item))) : 0;
    layoutRows();
    makeVisibleViews();
}

void QVOutlineView::makeVisibleViews() {
    if (!dataSource_) return;
    const int top = verticalScrollBar()->value(), screen = std::max(viewport()->height(), 1);
    // With a viewport 400 high scrolled to 1000, the rows touching 600 to 1800 get views. Views
    // outside that band are kept, not dropped; only the loss of the row removes them.
    const int from = top - screen, to = top + 2 * screen;
    const int width = viewport()->width();
    for (Row& row : rows_) {
        if (row.view || row.y + row.height < from || row.y > to) continue;
        QWidget* view = dataSource_->viewForItem(row.item);
        // A row left without a view is asked for again on the next pass.
        if (!view) continue;
        view->setParent(content_);
        view->setGeometry(0, row.y, width, row.height);
        view->show();
        row.view = view;
    }
    if (slide_) layoutRows();  // a new view of a sliding row shows only its opened part
}

QWidget* QVOutlineView::scrollRowToVisible(int row) {
    if (row < 0 || row >= numberOfRows()) return nullptr;
    const Row& r = rows_[static_cast<std::size_t>(row)];
    // The margin is half the height plus one, which makes up for the halving of odd heights: a row
    // at 100, 31 high, has its centre at 115 and a margin of 16, so 99 to 131 is brought into
    // view.
    ensureVisible(0, r.y + r.height / 2, 0, r.height / 2 + 1);
    // Moving the scroll bar already makes views; this call covers a row that was in view, where
    // the bar does not move.
    makeVisibleViews();
    return rows_[static_cast<std::size_t>(row)].view;
}

void QVOutlineView::layoutRows() {
    const int width = viewport()->width();
    // While a slide runs, its rows show only the fraction of their block that has opened, from
    // the top, and the rows below follow the block's shown edge.
    const auto [first, end] = slidingRows();
    int blockTop = 0, blockHeight = 0;
    for (int i = first; i < end; ++i) blockHeight += rows_[static_cast<std::size_t>(i)].height;
    // With three children of 30 and a fraction of 0.5, 45 of 90 pixels show: the first child
    // whole, 15 pixels of the second and none of the third, while the row after the block starts
    // 45 below the block's top. Without a slide the range is [0, 0) and the sums change nothing.
    const int shown = slide_ ? static_cast<int>(std::lround(blockHeight * slide_->fraction)) : blockHeight;
    int y = 0;
    for (int i = 0; i < numberOfRows(); ++i) {
        Row& row = rows_[static_cast<std::size_t>(i)];
        if (i == first) blockTop = y;
        if (i == end) y = blockTop + shown;
        row.y = y;
        if (row.view) {
            row.view->setGeometry(0, y, width, row.height);
            const bool sliding = i >= first && i < end;
            const int visible = sliding ? std::clamp(blockTop + shown - y, 0, row.height) : row.height;
            // The mask cuts the view without resizing it, so a cell's own layout is not squeezed
            // during the slide. A row that shows nothing is hidden.
            if (visible >= row.height) row.view->clearMask();
            else row.view->setMask(QRegion(0, 0, width, std::max(visible, 0)));
            row.view->setVisible(visible > 0 || !sliding);
        }
        y += row.height;
    }
    // When the block holds the last rows, no later row pulls y back to the shown edge, so the
    // content's height is corrected here.
    if (end == numberOfRows() && first < end) y = blockTop + shown;
    content_->resize(width, std::max(y, 0));
}

// An empty range means no slide, or an item that has died or lost its row. Otherwise the block
// runs from the row after the item up to the next row at the item's level or above.
std::pair<int, int> QVOutlineView::slidingRows() const {
    if (!slide_) return {0, 0};
    const auto item = slide_->item.lock();
    const int row = item ? rowForItem(item.get()) : -1;
    if (row < 0) return {0, 0};
    const int level = levelForRow(row);
    int end = row + 1;
    while (end < numberOfRows() && levelForRow(end) > level) ++end;
    return {row + 1, end};
}

void QVOutlineView::setItemExpandedAnimated(const Item& item, bool expanded, double seconds) {
    if (!item || !dataSource_ || !dataSource_->isItemExpandable(item)) return;
    // Past this point seconds is above zero, which slideStep needs for its division.
    if (seconds <= 0) {
        expanded ? expandItem(item) : collapseItem(item);
        return;
    }
    if (expanded) {
        expandItem(item);  // the children's rows come in, shut
    } else {
        if (!isItemExpanded(item)) return;
        // An earlier slide is finished first; if it was a collapse, its rows leave now, before
        // this item's rows are measured.
        endSlide();
        expanded_.erase(item.get());  // the state changes now; the rows stay while they slide shut
    }
    Slide slide;
    slide.item = item;
    slide.expanding = expanded;
    slide.seconds = seconds;
    slide.fraction = expanded ? 0.0 : 1.0;
    // Taken after expandItem and endSlide, which both may raise the counter.
    slide.generation = ++slideGeneration_;
    slide.start = (animationQueue_ ? *animationQueue_ : qv::MainQueue::shared()).now();
    // slidingRows reads slide_, so it has to be set before the range is asked for.
    slide_ = slide;
    const auto [first, end] = slidingRows();
    if (first >= end) {  // nothing to slide
        endSlide();
        return;
    }
    layoutRows();
    slideStep(slide.generation);
}

// Sixty steps a second, each set from the clock, so a late step catches up.
void QVOutlineView::slideStep(unsigned generation) {
    if (!slide_ || slide_->generation != generation) return;
    qv::MainQueue& queue = animationQueue_ ? *animationQueue_ : qv::MainQueue::shared();
    // For a slide of 0.2 seconds, a step 0.05 after the start gives t = 0.25: an opening block
    // then shows a quarter of its height, a closing one three quarters.
    const double t = std::clamp((queue.now() - slide_->start) / slide_->seconds, 0.0, 1.0);
    slide_->fraction = slide_->expanding ? t : 1.0 - t;
    if (t >= 1.0) {
        endSlide();
        return;
    }
    layoutRows();
    makeVisibleViews();
    // The queue may run the step after the outline is deleted; the guarded pointer is null then.
    QPointer<QVOutlineView> self(this);
    queue.asyncAfter(1.0 / 60, [self, generation] {
        if (self) self->slideStep(generation);
    });
}

void QVOutlineView::endSlide() {
    if (!slide_) return;
    const bool collapsing = !slide_->expanding;
    // Cleared before the layout below, which would otherwise still cut the rows at the last
    // fraction.
    slide_.reset();
    ++slideGeneration_;
    if (collapsing) rebuildRows();  // the shut rows go now
    else layoutRows();
    makeVisibleViews();
}

void QVOutlineView::dropView(QWidget* view) {
    if (!view) return;
    // The data source is told while the view is still whole and in place, so it can let go of its
    // references.
    if (dataSource_) dataSource_->viewWillBeDropped(view);
    // A dropped cell may outlive the panel until its deferred deletion: it hears nothing more.
    if (auto* cell = qobject_cast<QVCellView*>(view)) cell->unbindAll();
    // The view may be the one whose event led here: it goes once the event is over.
    view->hide();
    // Once detached, the view is no longer the content widget's to delete; the deferred deletion
    // frees it.
    view->setParent(nullptr);
    view->deleteLater();
}

void QVOutlineView::expandItem(const Item& item, bool expandChildren) {
    if (item) {
        if (!dataSource_ || !dataSource_->isItemExpandable(item)) return;
        expanded_[item.get()] = item;
    }
    if (expandChildren && dataSource_) {
        // The walk marks expandable descendants at any depth, including those whose rows are not
        // shown yet. A null item starts it at the root. The order of visits does not matter, as
        // only the map is filled.
        std::vector<Item> pending{item};
        while (!pending.empty()) {
            Item parent = pending.back();
            pending.pop_back();
            const int count = dataSource_->numberOfChildrenOfItem(parent);
            for (int i = 0; i < count; ++i) {
                Item child = dataSource_->childOfItem(i, parent);
                if (child && dataSource_->isItemExpandable(child)) {
                    expanded_[child.get()] = child;
                    pending.push_back(child);
                }
            }
        }
    }
    rebuildRows();
}

void QVOutlineView::collapseItem(const Item& item) {
    if (!item) return;
    // The entries of open descendants stay, so opening the item again shows them open as before.
    expanded_.erase(item.get());
    rebuildRows();
}

bool QVOutlineView::isItemExpanded(const Item& item) const {
    if (!item) return true;
    auto it = expanded_.find(item.get());
    // If the remembered object has died, lock() gives null and the item counts as closed.
    return it != expanded_.end() && it->second.lock() == item;
}

QVOutlineView::Item QVOutlineView::itemAtRow(int row) const {
    return row >= 0 && row < numberOfRows() ? rows_[static_cast<std::size_t>(row)].item : nullptr;
}

int QVOutlineView::rowForItem(const QVObservable* item) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].item.get() == item) return static_cast<int>(i);
    return -1;
}

int QVOutlineView::rowForItem(const Item& item) const { return item ? rowForItem(item.get()) : -1; }

// Null stands both for a top-level item and for one without a row.
QVOutlineView::Item QVOutlineView::parentForItem(const Item& item) const {
    const int row = rowForItem(item);
    return row < 0 ? nullptr : rows_[static_cast<std::size_t>(row)].parent;
}

int QVOutlineView::levelForRow(int row) const {
    return row >= 0 && row < numberOfRows() ? rows_[static_cast<std::size_t>(row)].level : -1;
}

QWidget* QVOutlineView::viewAtRow(int row) const {
    return row >= 0 && row < numberOfRows() ? rows_[static_cast<std::size_t>(row)].view.data() : nullptr;
}

QRect QVOutlineView::rectOfRow(int row) const {
    if (row < 0 || row >= numberOfRows()) return QRect();
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return QRect(0, r.y, content_->width(), r.height);
}

int QVOutlineView::rowAtPoint(QPoint point) const {
    if (point.x() < 0 || point.x() >= content_->width()) return -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (point.y() >= rows_[i].y && point.y() < rows_[i].y + rows_[i].height) return static_cast<int>(i);
    // The test is half open: with rows at 0 to 30 and 30 to 60, a point at 30 belongs to the
    // second. A row of height zero is never hit.
    return -1;
}

// Only the listed rows are measured again; indexes out of range are skipped, and the rows below
// move with the new heights.
void QVOutlineView::noteHeightOfRowsWithIndexesChanged(const std::vector<int>& rows) {
    if (!dataSource_) return;
    for (int row : rows)
        if (row >= 0 && row < numberOfRows()) {
            Row& r = rows_[static_cast<std::size_t>(row)];
            r.height = static_cast<int>(std::lround(dataSource_->heightOfRowByItem(r.item)));
        }
    layoutRows();
    makeVisibleViews();
}

QPoint QVOutlineView::contentPointFromGlobal(QPoint global) const { return content_->mapFromGlobal(global); }

// ---- mouse, keys and the scroll lock ----

bool QVOutlineView::isInside(QObject* object) const {
    auto* widget = qobject_cast<QWidget*>(object);
    // The content widget is not its own ancestor, hence the separate test. Widgets in another
    // window, such as a popup, do not count as inside.
    return widget && (widget == content_ || content_->isAncestorOf(widget));
}

bool QVOutlineView::isArrowKey(const QKeyEvent& event) const {
    return event.key() == Qt::Key_Up || event.key() == Qt::Key_Down;
}

bool QVOutlineView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (!scrollingEnabled_) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Up || key == Qt::Key_Down)
                return true;  // locked: these keys do nothing anywhere
        }
        break;
    case QEvent::Wheel:
        // The viewport is the content's parent, so isInside does not cover it and the empty area
        // below the rows needs its own test.
        if (!scrollingEnabled_ && (watched == viewport() || isInside(watched))) return true;
        break;
    case QEvent::MouseMove:
        if (mouseMovedHandler_ && isInside(watched)) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The receiver's own coordinates differ from cell to cell, so the point goes through
            // global ones. The event is not consumed and still reaches its widget.
            mouseMovedHandler_(contentPointFromGlobal(mouse->globalPosition().toPoint()));
        }
        break;
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

void QVOutlineView::keyPressEvent(QKeyEvent* event) {
    if (isArrowKey(*event) && event->text().size() <= 1 && scrollingEnabled_) {
        QScrollBar* bar = verticalScrollBar();
        // setValue keeps the value within the bar's range, and its change signal brings in the
        // views of the rows scrolled to.
        bar->setValue(bar->value() + (event->key() == Qt::Key_Up ? -bar->singleStep() : bar->singleStep()));
        event->accept();
        return;
    }
    event->ignore();  // the window's keyboard commands take it
}

void QVOutlineView::keyReleaseEvent(QKeyEvent* event) {
    if (isArrowKey(*event) && scrollingEnabled_) {
        // The release is taken like the press, so the parent does not get a release without its
        // press.
        event->accept();
        return;
    }
    event->ignore();
}

void QVOutlineView::setScrollingEnabled(bool enabled) {
    if (enabled == scrollingEnabled_) return;
    scrollingEnabled_ = enabled;
    // This stops dragging the bar; scrollRowToVisible still moves it from code while locked.
    verticalScrollBar()->setEnabled(enabled);
}

void QVOutlineView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutRows();
    makeVisibleViews();
}

void QVOutlineView::enterEvent(QEnterEvent* event) {
    mouseInside_ = true;
    if (becomeFirstResponderOnMouseOver_ && !viewport()->visibleRegion().isEmpty()) {
        // The window may have no focus widget; the casts below then give null and the outline
        // takes the focus.
        QWidget* focus = window()->focusWidget();  // the field being typed in, if any, of this window
        const bool typing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                            qobject_cast<QPlainTextEdit*>(focus);
        if (!typing) setFocus(Qt::MouseFocusReason);
    }
    QScrollArea::enterEvent(event);
}

void QVOutlineView::leaveEvent(QEvent* event) {
    mouseInside_ = false;
    // A leave event carries no position, so the cursor is asked; the point may lie outside the
    // content.
    if (mouseExitHandler_) mouseExitHandler_(contentPointFromGlobal(QCursor::pos()));
    QScrollArea::leaveEvent(event);
}
