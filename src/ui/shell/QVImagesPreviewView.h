#pragma once
// The merge dialog's grid of bracket thumbnails: as many cells a row as lets the whole bracket
// fit the visible area at the largest size (QVBracketGridLayout), a spinner in each cell until its
// thumbnail arrives, and "Preview is not available" for a file that cannot be read whole.
// Thumbnails are made on the high-priority global queue, one block per file; they come back on
// the main queue, and results for paths no longer shown are dropped.

#include <QHash>
#include <QImage>
#include <QMarginsF>
#include <QSizeF>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "document/QVBracketGridLayout.h"
#include "ui/services/QVSView.h"

class QLabel;
class QVSSpinner;
class QVLocalizedTextField;

class QVImagesPreviewView : public QVSView {
public:
    explicit QVImagesPreviewView(QWidget* parent = nullptr);
    ~QVImagesPreviewView() override;

    // Rebuilds the grid when the paths changed.
    void setImagesPaths(const QStringList& paths);
    const QStringList& imagesPaths() const { return paths_; }
    // Computes the grid for the visible area (the parent's size) and makes the cells.
    void setupCells();
    // Places the cells and gives them the thumbnails that have arrived.
    void updateCellsLayout();

    const QVBracketGridLayout& grid() const { return grid_; }
    QSizeF imageSize() const { return imageSize_; }
    QSizeF contentSize() const { return contentSize_; }
    QMarginsF contentInsets() const { return insets_; }
    std::size_t cellCount() const { return cells_.size(); }
    QWidget* cellAt(std::size_t index) const;
    // Whether the cell shows "Preview is not available".
    bool cellShowsUnavailable(std::size_t index) const;
    bool cellSpinning(std::size_t index) const;

    // Thumbnails still being made, and the files whose thumbnail could not be made.
    std::size_t pendingCount() const { return pending_; }
    QStringList failedPaths() const;
    // Called on the main thread whenever a thumbnail arrived or failed.
    void setThumbnailsChangedHandler(std::function<void()> handler) { changed_ = std::move(handler); }

    // A thumbnail of the file whose shorter side is `shortSide` pixels (never larger than the
    // file), turned to its EXIF orientation; null with a reason when the file cannot be read whole.
    static QImage makeThumbnail(const QString& path, int shortSide, QString* error = nullptr);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Cell;
    void requestThumbnail(std::size_t index, int side);
    void showPreviewForCell(Cell& cell);

    QStringList paths_;
    std::vector<std::unique_ptr<Cell>> cells_;
    QHash<QString, QImage> thumbs_;
    QHash<QString, bool> failed_;
    std::size_t pending_ = 0;
    QVBracketGridLayout grid_;
    QSizeF imageSize_, contentSize_;
    QMarginsF insets_{7, 7, 7, 7};
    std::shared_ptr<int> generation_;
    std::function<void()> changed_;
};
