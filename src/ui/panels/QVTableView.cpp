/*
 * Shows the data source's rows in a scroll area, keeps one row selected and lets rows be dragged
 * to a new place. reloadData has to be called after the data source is set or its rows change.
 * Mouse input arrives through an application-wide event filter that feeds pressed, moved and
 * released, which share pressRow_, dragging_ and dropRow_; pressRow_ of -1 means no drag can
 * start. Drags delivered by Qt take the separate drag event handlers, but ask the same data
 * source.
 */
#include "ui/panels/QVTableView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "ui/controls/QVSlider.h"
#include "ui/panels/QVLayerTableRowView.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/services/QVAbstractButton.h"

#include <QLineEdit>

QVTableView::QVTableView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setStyleSheet(kQVPanelScrollBarStyle);
    content_ = new QWidget;
    setWidget(content_);
    setWidgetResizable(false);
    indicator_ = new QWidget(content_);
    indicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    indicator_->setStyleSheet("background: rgb(252, 114, 3);");
    indicator_->hide();
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Filtering at the application lets the table see presses that land on the rows' child
    // widgets, and follow a drag after the pointer has left the table.
    qApp->installEventFilter(this);
}

void QVTableView::setRowHeight(int h) {
    rowHeight_ = h;
    layoutRows();
}

// Rebuilds all rows and keeps the selection by index, not by content: with row 3 selected and only
// 3 rows left, nothing is selected. The data source is not told of either outcome, so it must read
// selectedRow() itself afterwards.
void QVTableView::reloadData() {
    for (Row& row : rows_) {
        if (row.rowView) {
            row.rowView->hide();
            row.rowView->setParent(nullptr);
            // Deferred deletion lets a reload be started from an event handler of a control inside
            // the row. The cell view is a child of its row view and goes with it.
            row.rowView->deleteLater();
        }
    }
    rows_.clear();
    const int previous = selectedRow_;
    selectedRow_ = -1;
    const int count = dataSource_ ? dataSource_->numberOfRowsInTableView() : 0;
    for (int r = 0; r < count; ++r) {
        Row row;
        row.rowView = dataSource_->rowViewForRow(r);
        if (!row.rowView) row.rowView = new QVLayerTableRowView;
        row.rowView->setParent(content_);
        row.view = dataSource_->viewForRow(r);
        if (row.view) row.view->setParent(row.rowView);
        // setParent hides a widget, so both views are shown again explicitly.
        row.rowView->show();
        if (row.view) row.view->show();
        rows_.push_back(row);
    }
    layoutRows();
    // The new rows were added above the indicator in the stacking order and would cover it.
    indicator_->raise();
    if (previous >= 0 && previous < count) {
        selectedRow_ = previous;
        rows_[static_cast<std::size_t>(previous)].rowView->setSelected(true);
    }
}

// The cell view is placed in its row view's coordinates, hence 0, 0. The content is sized by hand
// because the scroll area does not resize it: 5 rows of 44 make it 220 high.
void QVTableView::layoutRows() {
    const int w = viewport()->width();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const QRect r(0, static_cast<int>(i) * rowHeight_, w, rowHeight_);
        if (rows_[i].rowView) rows_[i].rowView->setGeometry(r);
        if (rows_[i].view) rows_[i].view->setGeometry(0, 0, w, rowHeight_);
    }
    content_->resize(w, static_cast<int>(rows_.size()) * rowHeight_);
}

void QVTableView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutRows();
}

QWidget* QVTableView::viewAtRow(int row) const {
    return row >= 0 && row < numberOfRows() ? rows_[static_cast<std::size_t>(row)].view.data() : nullptr;
}

QVLayerTableRowView* QVTableView::rowViewAtRow(int row) const {
    return row >= 0 && row < numberOfRows() ? rows_[static_cast<std::size_t>(row)].rowView.data() : nullptr;
}

// Negative y is refused first, since integer division rounds toward zero and -10 / 44 would name
// row 0. With rows of 44, y = 43 is row 0 and y = 44 is row 1.
int QVTableView::rowAtPoint(QPoint p) const {
    if (p.y() < 0 || p.x() < 0 || p.x() >= content_->width()) return -1;
    const int row = p.y() / rowHeight_;
    return row < numberOfRows() ? row : -1;
}

QRect QVTableView::rectOfRow(int row) const {
    return row >= 0 && row < numberOfRows() ? QRect(0, row * rowHeight_, content_->width(), rowHeight_) : QRect();
}

// An index out of range clears the selection. The new index is stored before the data source is
// told, so it can read selectedRow() in the callback; selecting the current row again tells it
// nothing.
void QVTableView::selectRow(int row) {
    if (row < -1 || row >= numberOfRows()) row = -1;
    if (row == selectedRow_) return;
    if (auto* old = rowViewAtRow(selectedRow_)) old->setSelected(false);
    selectedRow_ = row;
    if (auto* now = rowViewAtRow(row)) now->setSelected(true);
    if (dataSource_) dataSource_->tableViewSelectionDidChange();
}

void QVTableView::deselectAll() { selectRow(-1); }

void QVTableView::setTableEnabled(bool enabled) {
    enabled_ = enabled;
    // Ends a drag without dropping: with pressRow_ at -1 the later mouse release is not handled
    // here.
    if (!enabled) {
        dragging_ = false;
        pressRow_ = -1;
        indicator_->hide();
    }
}

// ---- selection and the drag of a row ----

bool QVTableView::isControl(const QWidget* widget) const {
    // Climbs the parents because the widget under the pointer may be an inner part of a control.
    for (const QWidget* w = widget; w && w != content_; w = w->parentWidget())
        if (qobject_cast<const QLineEdit*>(w) || dynamic_cast<const QVAbstractButton*>(w) || dynamic_cast<const QVSlider*>(w))
            return true;
    return false;
}

// With rows of 44, y = 21 gives boundary 0, y = 22 to 65 gives 1 and y = 66 gives 2. The result
// may equal the row count, which means below the last row, so it is not always a valid row index.
int QVTableView::dropRowAt(QPoint p) const {
    // The boundary nearest to the pointer: above row r, r from 0 to the row count.
    const int r = (p.y() + rowHeight_ / 2) / rowHeight_;
    return std::clamp(r, 0, numberOfRows());
}

void QVTableView::pressed(QPoint p, bool onControl) {
    if (!enabled_) return;
    const int row = rowAtPoint(p);
    // A press on a control of the row (its check box, slider or name editor) is the control's.
    pressRow_ = onControl ? -1 : row;
    pressPoint_ = p;
    dragging_ = false;
    // A press on a control still selects its row; only the drag is ruled out. A press below the
    // last row leaves the selection as it is.
    if (row >= 0 && dataSource_ && dataSource_->shouldSelectRow(row)) selectRow(row);
}

// With a start distance of 10, a move of (6, 3) is still a click and (6, 4) begins the drag. The
// row's text is fetched once at that moment and reused until the release.
void QVTableView::moved(QPoint p) {
    if (pressRow_ < 0 || !dataSource_) return;
    if (!dragging_) {
        if ((p - pressPoint_).manhattanLength() < QApplication::startDragDistance()) return;
        const std::optional<QString> text = dataSource_->writeRowToPasteboard(pressRow_);
        if (!text) {
            pressRow_ = -1;  // refused: no drag for this press
            return;
        }
        pasteboard_.setText(*text);
        dragging_ = true;
    }
    const int row = dropRowAt(p);
    dropRow_ = dataSource_->validateDrop(pasteboard_, this, row, DropAbove) ? row : -1;
    indicator_->setVisible(dropRow_ >= 0);
    // The line is two pixels high and straddles the boundary: for row 2 it covers y = 87 and 88.
    // At the top it is held at 0 so that it is not cut off.
    if (dropRow_ >= 0) indicator_->setGeometry(0, std::max(0, dropRow_ * rowHeight_ - 1), content_->width(), 2);
}

// The row is worked out and validated again from the release point instead of taken from dropRow_.
// Without a drag this only clears the press.
void QVTableView::released(QPoint p) {
    if (dragging_ && dataSource_) {
        const int row = dropRowAt(p);
        if (dataSource_->validateDrop(pasteboard_, this, row, DropAbove)) dataSource_->acceptDrop(pasteboard_, row, DropAbove);
    }
    dragging_ = false;
    pressRow_ = -1;
    dropRow_ = -1;
    indicator_->hide();
}

bool QVTableView::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool inside = widget && (widget == content_ || content_->isAncestorOf(widget));
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Control-click opens the row's menu instead.
        if (inside && mouse->button() == Qt::LeftButton && !(mouse->modifiers() & Qt::ControlModifier))
            pressed(content_->mapFromGlobal(mouse->globalPosition().toPoint()), isControl(widget));
        // The press is passed on, so the control or row under the pointer still receives it.
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressRow_ >= 0 && (mouse->buttons() & Qt::LeftButton)) {
            moved(content_->mapFromGlobal(mouse->globalPosition().toPoint()));
            if (dragging_) return true;  // a row being dragged keeps the mouse from the controls
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressRow_ >= 0 && mouse->button() == Qt::LeftButton) {
            // Read beforehand because released() clears dragging_. Only the release that ends a
            // drag is swallowed; that of a plain click goes on to its widget.
            const bool wasDragging = dragging_;
            released(content_->mapFromGlobal(mouse->globalPosition().toPoint()));
            if (wasDragging) return true;
        }
        break;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

// Drags that come from elsewhere meet the same validation, with their own source.
void QVTableView::dragEnterEvent(QDragEnterEvent* event) {
    const QPoint p = content_->mapFrom(this, event->position().toPoint());
    if (enabled_ && dataSource_ && event->mimeData() &&
        dataSource_->validateDrop(*event->mimeData(), event->source(), dropRowAt(p), DropAbove))
        event->acceptProposedAction();
    else
        event->ignore();
}

void QVTableView::dragMoveEvent(QDragMoveEvent* event) {
    const QPoint p = content_->mapFrom(this, event->position().toPoint());
    if (enabled_ && dataSource_ && event->mimeData() &&
        dataSource_->validateDrop(*event->mimeData(), event->source(), dropRowAt(p), DropAbove))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The && chain matters: acceptDrop runs only after validation has passed, and the drop is reported
// as accepted only if the data source took it.
void QVTableView::dropEvent(QDropEvent* event) {
    const QPoint p = content_->mapFrom(this, event->position().toPoint());
    const int row = dropRowAt(p);
    if (enabled_ && dataSource_ && event->mimeData() &&
        dataSource_->validateDrop(*event->mimeData(), event->source(), row, DropAbove) &&
        dataSource_->acceptDrop(*event->mimeData(), row, DropAbove))
        event->acceptProposedAction();
    else
        event->ignore();
}
