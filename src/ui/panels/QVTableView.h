#pragma once
// The layer table of the layers panel: one column of rows of equal height, a single selection,
// and reordering by dragging a row between two others. A drag starts only from a row of this
// table, after the pointer moved a few points with the button held; while it runs, a line shows
// where the row would go, and releasing there drops it.
//
// Drops from anywhere else (another widget or program offering the same text) are refused: the
// data source's validation receives the drop's source, which is this table only for its own drags.

#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <optional>
#include <vector>

class QVLayerTableRowView;

class QVTableView : public QScrollArea {
    Q_OBJECT

public:
    enum DropOperation { DropOn, DropAbove };

    class DataSource {
    public:
        virtual ~DataSource() = default;
        virtual int numberOfRowsInTableView() = 0;
        virtual QWidget* viewForRow(int row) = 0;
        virtual QVLayerTableRowView* rowViewForRow(int row) = 0;
        virtual bool shouldSelectRow(int row) = 0;
        virtual void tableViewSelectionDidChange() = 0;
        // The text a drag of the row carries, or none to refuse the drag.
        virtual std::optional<QString> writeRowToPasteboard(int row) = 0;
        virtual bool validateDrop(const QMimeData& pasteboard, const QObject* source, int row, DropOperation operation) = 0;
        virtual bool acceptDrop(const QMimeData& pasteboard, int row, DropOperation operation) = 0;
    };

    explicit QVTableView(QWidget* parent = nullptr);

    void setDataSource(DataSource* source) { dataSource_ = source; }
    void reloadData();
    int numberOfRows() const { return static_cast<int>(rows_.size()); }
    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int h);
    QWidget* viewAtRow(int row) const;
    QVLayerTableRowView* rowViewAtRow(int row) const;
    // -1 when no row lies there (content coordinates).
    int rowAtPoint(QPoint point) const;
    QRect rectOfRow(int row) const;

    int selectedRow() const { return selectedRow_; }
    // Tells the data source when the selection changes.
    void selectRow(int row);
    void deselectAll();

    void setTableEnabled(bool enabled);
    bool tableEnabled() const { return enabled_; }

    // The drag in progress: the proposed drop row (drop above that row; numberOfRows is below
    // the last) or -1 while there is none or it is refused.
    int proposedDropRow() const { return dropRow_; }
    bool isDragging() const { return dragging_; }
    QWidget* contentView() const { return content_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void layoutRows();
    void pressed(QPoint contentPoint, bool onControl);
    bool isControl(const QWidget* widget) const;
    void moved(QPoint contentPoint);
    void released(QPoint contentPoint);
    int dropRowAt(QPoint contentPoint) const;

    struct Row {
        QPointer<QVLayerTableRowView> rowView;
        QPointer<QWidget> view;
    };
    DataSource* dataSource_ = nullptr;
    QWidget* content_;
    QWidget* indicator_;
    std::vector<Row> rows_;
    int rowHeight_ = 44;
    int selectedRow_ = -1;
    bool enabled_ = true;
    // The drag of a row of this table.
    int pressRow_ = -1;
    QPoint pressPoint_;
    bool dragging_ = false;
    QMimeData pasteboard_;
    int dropRow_ = -1;
};
