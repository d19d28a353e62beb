/*
 * Shows one cell per image path, with a spinner until its thumbnail arrives or a warning if none
 * can be made. setupCells discards the old cells, computes a grid from the first image's shape and
 * the parent's size, and asks for every thumbnail. makeThumbnail runs on a background queue; its
 * result returns to the main queue, which alone touches the widgets and the maps of finished and
 * failed paths. A generation counter marks results meant for earlier cells, which are dropped.
 * After each accepted result the cells are laid out again and the change handler is called.
 */
#include "ui/shell/QVImagesPreviewView.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTransform>
#include <QWindow>
#include <cmath>

#include "foundation/Dispatch.h"
#include "image/ImageIO.h"
#include "image/Orientation.h"
#include "image/Properties.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVLocalizedTextField.h"
#include "ui/services/QVSFont.h"
#include "ui/services/QVSSpinner.h"
#include "ui/shell/QVShellImages.h"

namespace {

// A cell's picture: the thumbnail at the largest size that fits the cell, centred, in its own
// proportions (a frame turned upright by its orientation is not squeezed into a cell of another
// shape).
class PictureView : public QWidget {
public:
    using QWidget::QWidget;
    void setImage(const QImage& image) {
        image_ = image;
        update();
    }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        // Until the thumbnail arrives nothing is painted, and the cell shows just its spinner or
        // warning.
        if (image_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // For example, a 300 by 200 image in a 150 by 150 cell becomes 150 by 100, with 25 left
        // free above and below.
        const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, image_);
    }

private:
    QImage image_;
};

// Brings one component to the range 0 to 1. Float data must be 4 bytes wide, and values above 1
// clip to white; anything neither float nor 16-bit is read as a single byte. The memcpy calls
// allow for components that are not aligned in the row.
double componentValue(const std::uint8_t* px, std::size_t bits, bool isFloat) {
    if (isFloat) {
        float f;
        std::memcpy(&f, px, 4);
        return std::clamp(double(f), 0.0, 1.0);
    }
    if (bits == 16) {
        std::uint16_t v;
        std::memcpy(&v, px, 2);
        return v / 65535.0;
    }
    return px[0] / 255.0;
}

}  // namespace

// The widgets are children of `view`, so deleting `view` deletes them all, and the Cell must not
// be used afterwards.
struct QVImagesPreviewView::Cell {
    QVSView* view = nullptr;
    PictureView* picture = nullptr;
    QVSSpinner* spinner = nullptr;
    QLabel* warning = nullptr;
    QVLocalizedTextField* text = nullptr;
    bool unavailable = false;
};

QVImagesPreviewView::QVImagesPreviewView(QWidget* parent)
    : QVSView(parent), generation_(std::make_shared<int>(0)) {
    QVShellImages::registerImages();
}

// Makes results still on their way stale; the weak pointer and the QPointer they carry also guard
// against the view being gone.
QVImagesPreviewView::~QVImagesPreviewView() { ++*generation_; }

// At least as high as the parent, so the grid fills the scroll area even when its content is
// shorter.
QSize QVImagesPreviewView::sizeHint() const {
    const QWidget* super = parentWidget();
    const int h = int(std::max(super ? double(super->height()) : 0.0, contentSize_.height()));
    return QSize(int(contentSize_.width()), h);
}

// The same list changes nothing and keeps the finished thumbnails; call setupCells to force a
// rebuild.
void QVImagesPreviewView::setImagesPaths(const QStringList& paths) {
    if (paths == paths_) return;
    paths_ = paths;
    setupCells();
}

QWidget* QVImagesPreviewView::cellAt(std::size_t index) const { return index < cells_.size() ? cells_[index]->view : nullptr; }

// Also needs the text to be really visible, which in Qt is false while any widget around it is
// hidden.
bool QVImagesPreviewView::cellShowsUnavailable(std::size_t index) const {
    return index < cells_.size() && cells_[index]->unavailable && cells_[index]->text->isVisible();
}

bool QVImagesPreviewView::cellSpinning(std::size_t index) const {
    return index < cells_.size() && cells_[index]->spinner->isAnimating();
}

// Follows the order of paths_, not the order in which the failures came in, so the first entry
// does not depend on timing.
QStringList QVImagesPreviewView::failedPaths() const {
    QStringList list;
    for (const QString& p : paths_)
        if (failed_.value(p)) list << p;
    return list;
}

void QVImagesPreviewView::setupCells() {
    // From here on, results asked for by earlier cells no longer match and are ignored.
    ++*generation_;
    const int n = int(paths_.size());
    // The square shape stays when the first file cannot be opened or gives no usable size.
    imageSize_ = QSizeF(100, 100);
    if (n > 0) {
        if (auto source = qv::ImageSource::createWithPath(paths_.first().toStdString())) {
            const auto* w = qv::propFind(source->properties(), qv::prop::kPixelWidth);
            const auto* h = qv::propFind(source->properties(), qv::prop::kPixelHeight);
            const double iw = w ? double(qv::propInteger(*w)) : 0, ih = h ? double(qv::propInteger(*h)) : 0;
            // The cells take the shape the first frame is seen in: upright after its orientation.
            const auto orientation = qv::orientationInProperties(source->properties());
            // A 6000 by 4000 frame stored on its side gives cells shaped 4000 by 6000, matching
            // the turned image makeThumbnail returns.
            const bool swapped = orientation && qv::swapsWidthAndHeight(*orientation);
            if (iw > 0 && ih > 0) imageSize_ = swapped ? QSizeF(ih, iw) : QSizeF(iw, ih);
        }
    }
    // Measured on the parent, the visible area when inside a scroll area, because this view's own
    // size depends on the result.
    const QWidget* super = parentWidget();
    const double W = super ? super->width() : width(), H = super ? super->height() : height();
    const double availableWidth = W - insets_.left() - insets_.right();
    const double availableHeight = H - insets_.top() - insets_.bottom();
    QVBracketGridLayout start;
    start.horizontalSpacing = start.verticalSpacing = 4;
    grid_ = QVBracketGridLayout::compute(availableWidth, availableHeight, imageSize_.width(), imageSize_.height(),
                                         std::size_t(std::max(n, 0)), start);
    contentSize_ = QSizeF(W, H);

    // Deletes the views with their children before the Cell records that point to them go.
    for (auto& c : cells_) delete c->view;
    cells_.clear();
    thumbs_.clear();
    failed_.clear();
    // Can be reset outright: stale results return before they decrement it.
    pending_ = 0;
    // The thumbnail is requested by its short side. A 3:2 image in a 300 by 200 cell is asked for
    // at 200 and comes out 300 by 200, filling the cell exactly.
    const int side = int(std::min(grid_.cellWidth, grid_.cellHeight));
    for (int i = 0; i < n; ++i) {
        auto cell = std::make_unique<Cell>();
        cell->view = new QVSView(this);
        cell->picture = new PictureView(cell->view);
        cell->spinner = new QVSSpinner(cell->view);
        cell->spinner->resize(32, 32);
        cell->spinner->startAnimating();
        cell->warning = new QLabel(cell->view);
        cell->warning->setPixmap(QVImageLibrary::imageNamed("warn_icon"));
        cell->warning->adjustSize();
        cell->warning->hide();
        cell->text = new QVLocalizedTextField("Preview is not available", cell->view);
        cell->text->setFont(QVSFont::robotoRegular(17));
        cell->text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        QPalette pal = cell->text->palette();
        pal.setColor(QPalette::WindowText, QColor::fromRgbF(0.8f, 0.8f, 0.8f));
        cell->text->setPalette(pal);
        cell->text->setMaximumLineHeight(17);
        cell->text->hide();
        cell->view->show();
        cells_.push_back(std::move(cell));
        requestThumbnail(std::size_t(i), side);
    }
    updateGeometry();
    updateCellsLayout();
}

// Hands finished thumbnails to their cells and positions everything. Cell sizes come from the last
// setupCells, so a resize moves cells without recomputing the grid or loading anything.
void QVImagesPreviewView::updateCellsLayout() {
    const QWidget* super = parentWidget();
    const double superHeight = super ? super->height() : height();
    double top = insets_.top();
    // If the parent has grown since the grid was computed, the rows move down by half the
    // difference: 328 grown to 400 gives a top of 36 in place of the inset.
    if (superHeight > contentSize_.height()) top = (superHeight - contentSize_.height()) / 2;
    const std::size_t n = cells_.size();
    // At least 1, as it divides the index below.
    const std::size_t perRow = std::max<std::size_t>(1, grid_.cellsInARow);
    for (std::size_t i = 0; i < n; ++i) {
        Cell& cell = *cells_[i];
        const QString& path = paths_[int(i)];
        // Thumbnails are kept by path, so a file listed twice fills both cells from one entry.
        if (thumbs_.contains(path)) {
            cell.picture->setImage(thumbs_.value(path));
            cell.spinner->stopAnimating();
            cell.spinner->hide();
        }
        const std::size_t r = i / perRow, c = i % perRow;
        QRectF frame;
        // A lone image is centred in the parent and ignores the insets and spacing.
        if (n == 1) {
            const QRectF bounds = super ? QRectF(QPointF(0, 0), QSizeF(super->size())) : QRectF(rect());
            frame = QRectF(bounds.center().x() - grid_.cellWidth / 2, bounds.center().y() - grid_.cellHeight / 2,
                           grid_.cellWidth, grid_.cellHeight);
        } else {
            // With three in a row, index 5 is row 1, column 2. For cells of 100 by 100 and spacing
            // 4 that is x = 208 plus the left inset and y = 108 plus top.
            frame = QRectF((grid_.horizontalSpacing + grid_.cellWidth) * double(c) + insets_.left(),
                           (grid_.verticalSpacing + grid_.cellHeight) * double(r) + top + grid_.verticalSpacing,
                           grid_.cellWidth, grid_.cellHeight);
        }
        cell.view->setGeometry(frame.toRect());
        const QRect bounds(QPoint(0, 0), cell.view->size());
        cell.picture->setGeometry(bounds);
        cell.spinner->move(bounds.center() - QPoint(cell.spinner->width() / 2, cell.spinner->height() / 2));
        // The sign 30 points above the centre, the text 20 points below the sign.
        const QPoint warnCentre(bounds.center().x(), bounds.center().y() - 30);
        cell.warning->move(warnCentre - QPoint(cell.warning->width() / 2, cell.warning->height() / 2));
        // The width is held at 0 or more, since a cell narrower than 20 would otherwise give a
        // negative one.
        cell.text->setGeometry(10, cell.warning->geometry().bottom() + 20, std::max(0, bounds.width() - 20), 44);
    }
}

void QVImagesPreviewView::resizeEvent(QResizeEvent* event) {
    QVSView::resizeEvent(event);
    updateCellsLayout();
}

// Puts the cell into its failed state: dark background, sign and text, no spinner. Nothing here
// reverses it; setupCells makes new cells instead.
void QVImagesPreviewView::showPreviewForCell(Cell& cell) {
    cell.unavailable = true;
    cell.view->setAutoFillBackground(true);
    QPalette pal = cell.view->palette();
    pal.setColor(QPalette::Window, QColor(22, 22, 22));
    cell.view->setPalette(pal);
    cell.warning->show();
    cell.text->show();
    cell.spinner->stopAnimating();
    cell.spinner->hide();
}

// Counts the request as pending, makes the image in the background and delivers it on the main
// queue. The worker uses only its copies of the path and size; `self` is looked at on the main
// queue alone.
void QVImagesPreviewView::requestThumbnail(std::size_t index, int side) {
    const QString path = paths_[int(index)];
    // The native window may not exist yet, in which case the widget's own ratio is used. A side of
    // 200 at a ratio of 1.5 asks for 300 pixels.
    const double scale = window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : devicePixelRatioF();
    const int pixels = std::max(1, int(std::lround(side * scale)));
    std::weak_ptr<int> generation = generation_;
    const int expected = *generation_;
    QPointer<QVImagesPreviewView> self(this);
    ++pending_;
    qv::globalQueue(qv::QueuePriority::High).async([self, generation, expected, index, path, pixels] {
        QImage thumb = makeThumbnail(path, pixels);
        qv::MainQueue::shared().async([self, generation, expected, index, path, thumb] {
            auto g = generation.lock();
            // Dropped without touching pending_, which setupCells has already reset for the new
            // cells.
            if (!self || !g || *g != expected || index >= self->cells_.size()) return;
            // Decremented before the handler runs, so the handler sees 0 on the last result,
            // whether that one succeeded or failed.
            --self->pending_;
            if (thumb.isNull()) {
                self->failed_.insert(path, true);
                self->showPreviewForCell(*self->cells_[index]);
            } else {
                self->thumbs_.insert(path, thumb);
            }
            self->updateCellsLayout();
            // Comes last: the handler may finish the dialog, so nothing uses the view after it.
            if (self->changed_) self->changed_();
        });
    });
}

// Reads the file through to its last row, so one that breaks off midway yields a null image
// instead of a partial picture. `error` may be null; it is left unset when the image has no width
// or height.
QImage QVImagesPreviewView::makeThumbnail(const QString& path, int shortSide, QString* error) {
    std::string why;
    auto source = qv::ImageSource::createWithPath(path.toStdString());
    if (!source) {
        if (error) *error = "not an image";
        return {};
    }
    auto reader = source->openRows(&why);
    if (!reader) {
        if (error) *error = QString::fromStdString(why);
        return {};
    }
    const qv::Bitmap& layout = reader->layout();
    const std::size_t w = layout.width, h = layout.height;
    if (w == 0 || h == 0) return {};
    // Source pixels per thumbnail pixel, never below 1, so small images are not enlarged. 6000 by
    // 4000 with a short side of 200 gives k = 20 and 300 by 200; 150 by 100 stays as it is.
    const double k = std::max(1.0, double(std::min(w, h)) / std::max(1, shortSide));
    const int tw = std::max(1, int(std::ceil(double(w) / k))), th = std::max(1, int(std::ceil(double(h) / k)));
    const std::size_t channels = layout.components();
    const std::size_t bytesPerComponent = layout.bitsPerComponent / 8;
    const bool isFloat = layout.isFloat();
    const bool alphaFirst = qv::alphaIsFirst(layout.alphaInfo());
    // Box-averages each source row into its thumbnail row as the rows arrive, so no full-size
    // copy of the file is kept.
    std::vector<double> sums(std::size_t(tw) * th * 3, 0.0);
    // Boxes differ in size when k is not whole, so each counts its pixels. With k = 2.5, source
    // columns 0 to 2 go to column 0, but only 3 and 4 to column 1.
    std::vector<std::uint32_t> counts(std::size_t(tw) * th, 0);
    const std::size_t band = 32;
    std::vector<std::uint8_t> rows(layout.bytesPerRow * band);
    for (std::size_t y0 = 0; y0 < h; y0 += band) {
        // The last band may be shorter: 100 rows are read as 32, 32, 32 and 4.
        const std::size_t n = std::min(band, h - y0);
        if (!reader->read(y0, n, rows.data(), &why)) {
            if (error) *error = QString::fromStdString(why);
            return {};
        }
        for (std::size_t dy = 0; dy < n; ++dy) {
            // The upper limit keeps a rounding error in the division from pointing past the last
            // row; the columns do the same.
            const std::size_t ty = std::min<std::size_t>(std::size_t(th) - 1, std::size_t(double(y0 + dy) / k));
            const std::uint8_t* row = rows.data() + dy * layout.bytesPerRow;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t tx = std::min<std::size_t>(std::size_t(tw) - 1, std::size_t(double(x) / k));
                const std::uint8_t* px = row + x * channels * bytesPerComponent;
                double rgb[3];
                // Steps over a leading alpha. A trailing one is never read, so transparency has no
                // effect on the thumbnail.
                const std::size_t skip = (channels == 2 || channels == 4) && alphaFirst ? 1 : 0;
                if (channels - skip >= 3) {
                    for (int c = 0; c < 3; ++c)
                        rgb[c] = componentValue(px + (skip + c) * bytesPerComponent, layout.bitsPerComponent, isFloat);
                } else {
                    // Grey, with or without alpha, is repeated in all three channels.
                    rgb[0] = rgb[1] = rgb[2] = componentValue(px + skip * bytesPerComponent, layout.bitsPerComponent, isFloat);
                }
                const std::size_t at = ty * std::size_t(tw) + tx;
                for (int c = 0; c < 3; ++c) sums[at * 3 + c] += rgb[c];
                ++counts[at];
            }
        }
    }
    QImage image(tw, th, QImage::Format_RGB888);
    for (int y = 0; y < th; ++y) {
        // Each row is addressed by scanLine because QImage pads rows to 4 bytes: 301 pixels take
        // 904 bytes, not 903.
        std::uint8_t* out = image.scanLine(y);
        for (int x = 0; x < tw; ++x) {
            const std::size_t at = std::size_t(y) * tw + x;
            // The minimum of 1 avoids dividing by zero; a box that received no pixel would come
            // out black.
            const double n = std::max<std::uint32_t>(1, counts[at]);
            for (int c = 0; c < 3; ++c) out[3 * x + c] = std::uint8_t(std::lround(std::clamp(sums[at * 3 + c] / n, 0.0, 1.0) * 255.0));
        }
    }
    // A file that states no orientation is taken as upright.
    const qv::Orientation orientation = qv::orientationInProperties(source->properties()).value_or(qv::Orientation::Normal);
    // The mirror comes first: a transform's last step applies first to the points.
    QTransform t;
    t.rotate(90.0 * qv::clockwiseQuarterTurns(orientation)).scale(qv::isMirrored(orientation) ? -1 : 1, 1);
    // The result takes the size of the turned picture, so a quarter turn makes 300 by 200 into 200
    // by 300.
    return orientation == qv::Orientation::Normal ? image : image.transformed(t);
}
