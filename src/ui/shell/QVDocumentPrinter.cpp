/*
 * Turns a document's export image into one printed page and lets the user choose its paper and
 * orientation. The rendered bitmap becomes an 8-bit QImage in pictureForBitmap, and printImage
 * then sets the margins and places it with fittedRect. Page set-up and printing share one
 * QPrinter, which is how the chosen paper reaches the next print. They also share busy_, so a
 * request made while the other is still pending returns at once. Results arrive in callbacks that
 * can outlast the object, so these check a Lifetime watch before touching members.
 */
#include "ui/shell/QVDocumentPrinter.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMarginsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/ImageIO.h"
#include "layers/QVLayerController.h"
#include "ui/services/QVDialogs.h"
#include "ui/shell/QVMenu.h"

namespace {

// The paper and its orientation. Qt's own page set-up dialog works only with a system printer;
// this one serves printing to a file as well, offering the printer's papers when it names them.
class PageSetupSheet : public QDialog {
public:
    PageSetupSheet(QPrinter& printer, QWidget* parent) : QDialog(parent), printer_(printer) {
        setObjectName("pageSetupSheet");
        setWindowTitle(QVLocalizedText("Page Setup"));
        auto* form = new QFormLayout;
        paper_ = new QComboBox(this);
        paper_->setObjectName("paperPopUp");
        // Left empty for file output, or when the printer names no papers; the fixed list below
        // then fills it, so the pop-up has at least one entry.
        QList<QPageSize> sizes;
        if (printer.outputFormat() == QPrinter::NativeFormat) sizes = QPrinterInfo(printer).supportedPageSizes();
        if (sizes.isEmpty())
            for (auto id : {QPageSize::A4, QPageSize::Letter, QPageSize::Legal, QPageSize::A3, QPageSize::A5,
                            QPageSize::B5, QPageSize::Tabloid})
                sizes << QPageSize(id);
        const QPageSize current = printer.pageLayout().pageSize();
        for (const QPageSize& size : sizes) {
            // The QPageSize travels as the item's data, so done() reads back the exact size and
            // not just its name.
            paper_->addItem(size.name(), QVariant::fromValue(size));
            // Compares dimensions, not names. If two entries are equivalent to the current paper,
            // the later one ends up selected; if none is, the first entry stays selected.
            if (size.isEquivalentTo(current)) paper_->setCurrentIndex(paper_->count() - 1);
        }
        form->addRow(QVLocalizedText("Paper Size:"), paper_);
        auto* orientations = new QWidget(this);
        auto* row = new QHBoxLayout(orientations);
        row->setContentsMargins(0, 0, 0, 0);
        portrait_ = new QRadioButton(QVLocalizedText("Portrait"), orientations);
        landscape_ = new QRadioButton(QVLocalizedText("Landscape"), orientations);
        row->addWidget(portrait_);
        row->addWidget(landscape_);
        auto* group = new QButtonGroup(this);
        group->addButton(portrait_);
        group->addButton(landscape_);
        (printer.pageLayout().orientation() == QPageLayout::Landscape ? landscape_ : portrait_)->setChecked(true);
        form->addRow(QVLocalizedText("Orientation:"), orientations);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* column = new QVBoxLayout(this);
        column->addLayout(form);
        column->addWidget(buttons);
    }
    // accept() and reject() both end here, so this is the one place that writes to the printer. It
    // does so before QDialog::done announces the result, and a cancelled sheet leaves paper and
    // orientation as they were.
    void done(int result) override {
        if (result == QDialog::Accepted) {
            if (paper_->currentIndex() >= 0) printer_.setPageSize(paper_->currentData().value<QPageSize>());
            printer_.setPageOrientation(landscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait);
        }
        QDialog::done(result);
    }

private:
    // Borrowed from QVDocumentPrinter, which owns it and paints on it later; it has to outlive the
    // sheet.
    QPrinter& printer_;
    QComboBox* paper_;
    QRadioButton *portrait_, *landscape_;
};

}  // namespace

QVDocumentPrinter::QVDocumentPrinter() {}

// Defined here because the header only forward-declares QPrinter, and unique_ptr needs the
// complete type to delete it.
QVDocumentPrinter::~QVDocumentPrinter() = default;

// Creates the printer on the first call and returns the same object afterwards. Replacing it would
// lose the page layout that the set-up sheet stored in it.
QPrinter& QVDocumentPrinter::printer() {
    if (!printer_) {
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer_->setDocName("Orvane HDR Pro");
    }
    return *printer_;
}

// Takes the smaller of the two side ratios, so the tighter side fills the area and the other is
// centred. A 4000 x 2000 picture in a 1000 x 800 area gets min(0.25, 0.4) = 0.25, which makes it
// 1000 x 500 at (0, 150). An empty area or picture gives an empty rectangle, which also avoids
// dividing by zero.
QRectF QVDocumentPrinter::fittedRect(const QRectF& area, const QSizeF& picture) {
    if (area.isEmpty() || picture.isEmpty()) return {};
    const double scale = std::min(area.width() / picture.width(), area.height() / picture.height());
    const QSizeF size(picture.width() * scale, picture.height() * scale);
    return QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height());
}

// Turns the bitmap first, then reduces each sample to 8 bits. A null image is the only sign of
// failure; it covers a failed turn, missing pixels, fewer than three components, an unsupported
// depth and a failed allocation.
QImage QVDocumentPrinter::pictureForBitmap(const qv::Bitmap& bitmap, int orientation) {
    const qv::Orientation o = qv::orientationOrNormal(orientation);
    // Holds the turned pixels for the whole function, because b below may refer to them. It stays
    // null for the normal orientation, and the caller's bitmap is then read without a copy.
    qv::BitmapRef turned;
    if (o != qv::Orientation::Normal && !(turned = qv::orientedBitmap(bitmap, o))) return {};
    const qv::Bitmap& b = turned ? *turned : bitmap;
    const std::size_t comps = b.components();
    if (!b.bytes() || b.width == 0 || b.height == 0 || comps < 3) return {};
    if (b.bitsPerComponent != 8 && b.bitsPerComponent != 16 && b.bitsPerComponent != 32) return {};
    QImage picture(int(b.width), int(b.height), QImage::Format_RGB888);
    if (picture.isNull()) return {};
    // Colour samples start one place later when alpha leads. For pixel 2 of such a bitmap, i runs
    // over 9, 10 and 11, skipping the alpha at 8. Alpha is dropped, not blended.
    const std::size_t first = comps == 4 && qv::alphaIsFirst(b.alphaInfo()) ? 1 : 0;
    for (std::size_t y = 0; y < b.height; ++y) {
        // Rows are found through bytesPerRow, since they may be padded beyond width times pixel
        // size. QImage pads its own rows too, hence scanLine for the output.
        const std::uint8_t* row = b.bytes() + y * b.bytesPerRow;
        auto* out = picture.scanLine(int(y));
        for (std::size_t x = 0; x < b.width; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t i = x * comps + first + c;
                std::uint8_t v;
                if (b.bitsPerComponent == 8) {
                    v = row[i];
                } else if (b.bitsPerComponent == 16) {
                    // memcpy reads the sample without assuming that the row is aligned for a
                    // 16-bit type; the float branch does the same.
                    std::uint16_t s;
                    std::memcpy(&s, row + 2 * i, 2);
                    // Adding half the divisor rounds to the nearest value: 128 gives 0, 129 gives
                    // 1 and 65535 gives 255. The largest product is about 16.7 million, well
                    // inside 32 bits.
                    v = std::uint8_t((unsigned(s) * 255u + 32767u) / 65535u);
                } else {
                    float f;
                    std::memcpy(&f, row + 4 * i, 4);
                    // Floats outside 0..1 are clipped before scaling, so a highlight of 3.2 prints
                    // as 255 and does not wrap around in the byte.
                    v = std::uint8_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
                }
                out[3 * x + c] = v;
            }
    }
    return picture;
}

bool QVDocumentPrinter::printImage(QPrinter& printer, const QImage& picture, std::string* error) {
    if (picture.isNull()) {
        if (error) *error = "There is no picture to print";
        return false;
    }
    // One margin all round: the widest edge of the paper the printer cannot reach.
    const QMarginsF unprintable = printer.pageLayout().minimumMargins();
    // Unreachable edges of 3, 5, 3 and 12 give a margin of 12 on every side, which keeps the
    // picture centred on the paper. The value is in the layout's own units, so the same units are
    // passed back.
    const double margin = std::max({unprintable.left(), unprintable.top(), unprintable.right(), unprintable.bottom()});
    // With full page off, the painter's origin is the corner of the printable rectangle, which is
    // why area below starts at (0, 0). The layout has to be settled before painter.begin.
    printer.setFullPage(false);
    printer.setPageMargins(QMarginsF(margin, margin, margin, margin), printer.pageLayout().units());
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error) *error = "The printer could not be started";
        return false;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area(QPointF(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
    painter.drawImage(fittedRect(area, picture.size()), picture);
    if (!painter.end()) {
        if (error) *error = "The page could not be printed";
        return false;
    }
    return true;
}

// Passes false to done from the alert's callback, not before. printDocument hands in its finish
// here, so busy_ stays set until then.
void QVDocumentPrinter::showPrintError(QWidget* parent, const std::string& reason, std::function<void(bool)> done) {
    QVAlert alert;
    alert.messageText = QVLocalizedText("Print error");
    alert.informativeText = QString::fromStdString(reason);
    alert.buttons = {QVLocalizedText("OK")};
    QVDialogs::shared().showAlert(parent, alert, [done](int, bool) {
        if (done) done(false);
    });
}

void QVDocumentPrinter::runPageLayout(QWidget* parent) {
    if (busy_) return;
    busy_ = true;
    auto* dialog = new PageSetupSheet(printer(), parent);
    const qv::Lifetime::Watch watch = lifetime_.watch();
    QVDialogs::shared().showSheet(parent, dialog, [this, watch, dialog](int) {
        // The dialog is released whether or not the printer object still exists; only busy_ needs
        // the watch.
        dialog->deleteLater();
        if (watch.alive()) busy_ = false;
    });
}

// Runs render, conversion, print sheet and painting in turn, each started from the callback of the
// one before. Cancelling the sheet reports false without an alert; failures go through
// showPrintError.
void QVDocumentPrinter::printDocument(const QVDocument::Ref& document, QWidget* parent, const void* window,
                                      std::function<void(bool printed)> done) {
    if (busy_ || !document) return;
    busy_ = true;
    const qv::Lifetime::Watch watch = lifetime_.watch();
    // Becomes null if the window is destroyed during the render or while a sheet is open, so later
    // steps do not hold a dangling parent.
    QPointer<QWidget> carrier = parent;
    // The common ending for success, cancel and error. It clears busy_ before calling done, so
    // done may start another print.
    auto finish = [this, watch, done](bool printed) {
        if (watch.alive()) busy_ = false;
        if (done) done(printed);
    };
    document->generateImageForExport(
        [this, watch, carrier, finish, document](qv::BitmapRef bitmap) {
            if (!watch.alive()) return;
            const QVLayerController::Ref layers = document->layerController();
            // A missing bitmap becomes a null QImage and shares the error branch below. Without a
            // layer controller the orientation is 1, which turns nothing.
            const QImage picture = bitmap ? pictureForBitmap(*bitmap, layers ? layers->orientation() : 1) : QImage();
            if (picture.isNull()) {
                showPrintError(carrier, "There is no picture to print", finish);
                return;
            }
            // Built on the shared printer, so it opens with the paper from Page Setup and its own
            // choices are kept there too.
            auto* dialog = new QPrintDialog(&printer(), carrier);
            dialog->setOption(QAbstractPrintDialog::PrintToFile, true);
            QVDialogs::shared().showSheet(carrier, dialog, [this, watch, carrier, dialog, picture, finish](int result) {
                dialog->deleteLater();
                if (!watch.alive()) return;
                if (result != QDialog::Accepted) {
                    finish(false);
                    return;
                }
                std::string error;
                if (!printImage(printer(), picture, &error)) {
                    showPrintError(carrier, error, finish);
                    return;
                }
                finish(true);
            });
        },
        [this, watch, carrier, finish](const std::string& error) {
            if (!watch.alive()) return;
            showPrintError(carrier, error, finish);
        },
        /*silent*/ false, window);
}
