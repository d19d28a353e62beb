#pragma once
// Printing the picture and setting up the page. The picture printed is the export image (every
// enabled layer at full size, cropped), turned by the document's orientation as exported files
// are, centred on the page within equal margins as wide as the widest edge the printer cannot
// reach, and scaled down (or up) to fit them whole. Page Setup keeps the paper and orientation
// chosen for the next print.
//
// The print and page set-up dialogs are sheets through QVDialogs; nothing waits in a modal loop.
// Main thread only.

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <functional>
#include <memory>
#include <string>

#include "foundation/Lifetime.h"
#include "document/QVDocument.h"

class QPrinter;
class QWidget;

class QVDocumentPrinter {
public:
    QVDocumentPrinter();
    ~QVDocumentPrinter();

    // The page set-up and the printer chosen last (made on first use).
    QPrinter& printer();

    // The page set-up dialog over `parent`; what the user chose stays for the next print.
    void runPageLayout(QWidget* parent);
    // Renders the export image (under the "Processing..." sheet of `window`), then asks for the
    // printer and prints; a picture that cannot be rendered or printed gets the "Print error"
    // alert. `done(printed)` runs once at the end.
    void printDocument(const QVDocument::Ref& document, QWidget* parent, const void* window,
                       std::function<void(bool printed)> done = {});

    // Paints `picture` on one page of `printer` as described above; false (with the reason) when
    // there is no picture or the printer cannot be painted on.
    static bool printImage(QPrinter& printer, const QImage& picture, std::string* error = nullptr);
    // Where a picture of `picture` pixels goes inside a printable rectangle of `area`: scaled to
    // fit whole, keeping its proportions, and centred.
    static QRectF fittedRect(const QRectF& area, const QSizeF& picture);
    // The export image as an 8-bit RGB picture (any of the export layouts: 8 or 16 bits, or
    // floats; alpha first, last or none), turned and mirrored as the EXIF `orientation` says
    // (a code outside 1..8 turns nothing); null when out of memory.
    static QImage pictureForBitmap(const qv::Bitmap& bitmap, int orientation = 1);

private:
    void showPrintError(QWidget* parent, const std::string& reason, std::function<void(bool)> done);

    std::unique_ptr<QPrinter> printer_;
    bool busy_ = false;
    qv::Lifetime lifetime_;
};
