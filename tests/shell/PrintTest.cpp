// Printing as a person does it: File > Print... renders the picture and asks for the printer; the
// print dialog, set to print to a PDF file, prints one page whose picture is the document's, fitted
// and centred. Page Setup's landscape turns the page; a printer that cannot be started gets the
// "Print error" alert. The PDF is read back here: its page size, where the picture is drawn and
// the picture's own pixels.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTransform>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <cstring>

#include "ShellTestSupport.h"
#include "ui/shell/QVDocumentPrinter.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"

namespace {

namespace fs = std::filesystem;
using shelltest::settle;
using shelltest::waitFor;

// ---- reading the PDF back ----

struct PdfPage {
    QSizeF media;          // points
    QRectF picture;        // where the image is drawn, in points from the lower left
    QImage image;          // the image's own pixels
};

QByteArray streamOf(const QByteArray& object) {
    int start = object.indexOf("stream");
    if (start < 0) return {};
    start += 6;
    if (object.mid(start, 2) == "\r\n") start += 2;
    else if (object.at(start) == '\n') start += 1;
    int end = object.lastIndexOf("endstream");
    QByteArray data = object.mid(start, end - start);
    while (data.endsWith('\n') || data.endsWith('\r')) data.chop(1);
    return data;
}

QByteArray inflate(const QByteArray& deflated, quint32 expected) {
    QByteArray prefixed(4, 0);
    prefixed[0] = char((expected >> 24) & 0xff);
    prefixed[1] = char((expected >> 16) & 0xff);
    prefixed[2] = char((expected >> 8) & 0xff);
    prefixed[3] = char(expected & 0xff);
    return qUncompress(prefixed + deflated);
}

int integerAfter(const QByteArray& object, const char* key) {
    const QRegularExpression re(QString("/%1\\s+(\\d+)").arg(key));
    const auto m = re.match(QString::fromLatin1(object));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The single page of a PDF with one picture on it.
std::optional<PdfPage> readPdf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const QByteArray pdf = QByteArray::fromStdString(all);
    std::map<int, QByteArray> objects;
    const QRegularExpression objectStart("(\\d+) 0 obj");
    for (int at = 0;;) {
        const auto m = objectStart.match(QString::fromLatin1(pdf), at);
        if (!m.hasMatch()) break;
        const int begin = int(m.capturedEnd());
        const int end = pdf.indexOf("endobj", begin);
        if (end < 0) break;
        objects[m.captured(1).toInt()] = pdf.mid(begin, end - begin);
        at = end;
    }
    PdfPage page;
    QByteArray content;
    int pages = 0;
    for (const auto& [number, object] : objects) {
        if (object.contains("/Subtype /Image")) {
            if (object.contains("/ColorSpace /DeviceGray")) continue;  // a soft mask
            const int w = integerAfter(object, "Width"), h = integerAfter(object, "Height");
            const QByteArray data = streamOf(object);
            if (object.contains("/DCTDecode")) page.image = QImage::fromData(data, "JPEG").convertToFormat(QImage::Format_RGB888);
            else if (object.contains("/FlateDecode")) {
                const QByteArray raw = inflate(data, quint32(w * h * 3));
                if (raw.size() == w * h * 3) {
                    page.image = QImage(w, h, QImage::Format_RGB888);
                    for (int y = 0; y < h; ++y) std::memcpy(page.image.scanLine(y), raw.constData() + y * w * 3, std::size_t(w) * 3);
                }
            }
        }
        if (object.contains("/Type /Page") && !object.contains("/Type /Pages")) {
            ++pages;
            const QRegularExpression box("/MediaBox\\s*\\[\\s*([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\s*\\]");
            const auto m = box.match(QString::fromLatin1(object));
            if (m.hasMatch()) page.media = QSizeF(m.captured(3).toDouble() - m.captured(1).toDouble(),
                                                  m.captured(4).toDouble() - m.captured(2).toDouble());
            const QRegularExpression contents("/Contents\\s+(\\d+) 0 R");
            const auto c = contents.match(QString::fromLatin1(object));
            if (c.hasMatch()) {
                const QByteArray& stream = objects[c.captured(1).toInt()];
                content = streamOf(stream);
                if (stream.contains("/FlateDecode")) content = inflate(content, 1u << 20);
            }
        }
    }
    if (pages != 1 || page.image.isNull() || page.media.isEmpty()) return std::nullopt;
    // Follows the content's graphics state (q, Q, cm) to the image's Do: the unit square there
    // is where the picture lands.
    std::vector<QTransform> stack{QTransform()};
    std::vector<double> numbers;
    bool drawn = false;
    for (const QByteArray& token : content.simplified().split(' ')) {
        bool isNumber = false;
        const double v = token.toDouble(&isNumber);
        if (isNumber) {
            numbers.push_back(v);
            continue;
        }
        if (token == "q") stack.push_back(stack.back());
        else if (token == "Q" && stack.size() > 1) stack.pop_back();
        else if (token == "cm" && numbers.size() >= 6) {
            const auto n = numbers.end() - 6;
            stack.back() = QTransform(n[0], n[1], n[2], n[3], n[4], n[5]) * stack.back();
        } else if (token == "Do" && !drawn) {
            page.picture = stack.back().mapRect(QRectF(0, 0, 1, 1));
            drawn = true;
        }
        numbers.clear();
    }
    if (!drawn) return std::nullopt;
    return page;
}

// ---- the export image, read in the test ----

// The export image's colour channel `c` (0 red, 1 green, 2 blue) at (x, y) in 8 bits: the 8-bit
// sample, or the high byte of a 16-bit little-endian one (alpha first, last or none).
int exportedSample(const qv::Bitmap& b, std::size_t x, std::size_t y, std::size_t c) {
    const std::size_t comps = b.components(), bytes = b.bitsPerComponent / 8;
    const std::size_t first = comps == 4 && qv::alphaIsFirst(b.alphaInfo()) ? 1 : 0;
    return b.bytes()[y * b.bytesPerRow + (x * comps + first + c) * bytes + (bytes - 1)];
}

// The mean difference (0..255) between the PDF's picture and the document's export image.
double meanDifferenceFromPage(const QImage& printed, const qv::Bitmap& b) {
    if (printed.width() != int(b.width) || printed.height() != int(b.height)) return 255;
    double sum = 0;
    for (std::size_t y = 0; y < b.height; ++y)
        for (std::size_t x = 0; x < b.width; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                sum += std::abs(exportedSample(b, x, y, c) - int(printed.constScanLine(int(y))[3 * x + c]));
    return sum / double(b.width * b.height * 3);
}

class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        picture = shelltest::writePicture(folder.file("Harbour.jpg"), 360, 240, "public.jpeg");
        shelltest::mergeWithOK(app, {QString::fromStdString(picture)});
        window = &app->mainWindowController();
        ASSERT_TRUE(shelltest::waitForMergedPicture(app));
        shelltest::settleRenders(*window);
    }
    QAction* item(QVCommand command) {
        app->mainMenu().validate();
        return app->mainMenu().item(command);
    }
    // Chooses the File menu's `command` and returns the sheet it opened (null when none).
    template <class Dialog>
    Dialog* sheetFromMenu(QVCommand command) {
        QAction* chosen = item(command);
        if (!chosen || !chosen->isEnabled()) return nullptr;
        const std::size_t before = app.dialogs.sheets.size();
        chosen->trigger();
        Dialog* found = nullptr;
        waitFor([&] {
            if (app.dialogs.sheets.size() <= before) return false;
            found = qobject_cast<Dialog*>(app.dialogs.sheets.back());
            return found && found->isVisible();
        });
        return found;
    }
    // Presses the dialog's default button (Print, OK) as a person would.
    static void pressOK(QDialog* dialog) {
        auto* box = dialog->findChild<QDialogButtonBox*>();
        ASSERT_TRUE(box);
        QAbstractButton* ok = box->button(QDialogButtonBox::Ok);
        ASSERT_TRUE(ok);
        QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
    }
    // Prints through the menu and the print dialog to `pdf`.
    void print(const fs::path& pdf, const QString& grabName = {}) {
        app->documentPrinter().printer().setOutputFileName(QString::fromStdString(pdf.string()));
        auto* dialog = sheetFromMenu<QPrintDialog>(QVCommand::Print);
        ASSERT_TRUE(dialog);
        if (!grabName.isEmpty()) uitest::saveGrab(*dialog, grabName);
        pressOK(dialog);
        settle(0.1);
    }
    // The document's export image, as printed.
    qv::BitmapRef exported() {
        qv::BitmapRef bitmap;
        app->currentDocument()->generateImageForExport([&](qv::BitmapRef b) { bitmap = b; }, {}, true);
        waitFor([&] { return bitmap != nullptr; });
        return bitmap;
    }

    shelltest::Folder folder;
    std::string picture;
    shelltest::App app;
    QVMainWindowController* window = nullptr;
};

TEST_F(Printing, ThePageHoldsThePictureFittedAndCentred) {
    const fs::path pdf = folder.file("printed.pdf");
    print(pdf, "print_dialog");
    ASSERT_TRUE(waitFor([&] { return fs::exists(pdf) && fs::file_size(pdf) > 0 && !app.dialogs.isShowingModal(); }));
    EXPECT_TRUE(app.dialogs.alerts.empty()) << app.dialogs.alertTexts().join("\n").toStdString();
    const auto page = readPdf(pdf);
    ASSERT_TRUE(page);
    // A portrait page; the 3:2 picture spans its width and sits in the middle of its height.
    EXPECT_LT(page->media.width(), page->media.height());
    EXPECT_NEAR(page->picture.width(), page->media.width(), 1.0);
    EXPECT_NEAR(page->picture.height(), page->media.width() * 240.0 / 360.0, 1.0);
    EXPECT_NEAR(page->picture.center().x(), page->media.width() / 2, 1.0);
    EXPECT_NEAR(page->picture.center().y(), page->media.height() / 2, 1.0);
    // Its pixels are the document's picture, whole.
    const qv::BitmapRef bitmap = exported();
    ASSERT_TRUE(bitmap);
    EXPECT_LT(meanDifferenceFromPage(page->image, *bitmap), 3.0);
}

// After Image > Rotate Left the page holds the picture as the canvas shows it: turned a quarter
// to the left (upright 240 wide and 360 high), its bright right edge now at the top. The PDF's
// picture is compared with the export image turned by hand: the seen (x, y) is the stored
// (width - 1 - y, x).
TEST_F(Printing, RotateLeftPrintsThePictureTurned) {
    QAction* rotate = item(QVCommand::RotateLeft);
    ASSERT_TRUE(rotate && rotate->isEnabled());
    rotate->trigger();
    settle(0.1);
    ASSERT_EQ(app->currentDocument()->layerController()->orientation(), 8);
    const fs::path pdf = folder.file("turned.pdf");
    print(pdf);
    ASSERT_TRUE(waitFor([&] { return fs::exists(pdf) && fs::file_size(pdf) > 0 && !app.dialogs.isShowingModal(); }));
    EXPECT_TRUE(app.dialogs.alerts.empty()) << app.dialogs.alertTexts().join("\n").toStdString();
    const auto page = readPdf(pdf);
    ASSERT_TRUE(page);
    page->image.save(uitest::outputDir() + "/print_rotated_left.png");
    ASSERT_EQ(page->image.width(), 240);
    ASSERT_EQ(page->image.height(), 360);
    // Drawn upright on the portrait page: as high as the page allows, centred.
    EXPECT_GT(page->picture.height(), page->picture.width());
    EXPECT_NEAR(page->picture.width() / page->picture.height(), 240.0 / 360.0, 0.01);
    EXPECT_NEAR(page->picture.center().x(), page->media.width() / 2, 1.0);
    const qv::BitmapRef bitmap = exported();
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, 360u);
    ASSERT_EQ(bitmap->height, 240u);
    QImage seen(240, 360, QImage::Format_RGB888);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 240; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                seen.scanLine(y)[3 * x + int(c)] = std::uint8_t(exportedSample(*bitmap, 359 - std::size_t(y), std::size_t(x), c));
    EXPECT_LT(uitest::meanDifference(seen, page->image), 3.0);
    // The stored picture brightens from left to right: turned left, its top is the bright end.
    auto rowMean = [&](int y) {
        double sum = 0;
        for (int x = 0; x < 240 * 3; ++x) sum += page->image.constScanLine(y)[x];
        return sum / (240.0 * 3.0);
    };
    EXPECT_GT(rowMean(10), rowMean(349) + 20);
}

TEST_F(Printing, PageSetupTurnsThePage) {
    auto* dialog = sheetFromMenu<QDialog>(QVCommand::PageSetup);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), "pageSetupSheet");
    QRadioButton* landscape = nullptr;
    for (auto* radio : dialog->findChildren<QRadioButton*>())
        if (radio->text().remove('&') == "Landscape") landscape = radio;
    ASSERT_TRUE(landscape);
    QTest::mouseClick(landscape, Qt::LeftButton, {}, landscape->rect().center());
    uitest::saveGrab(*dialog, "page_setup_landscape");
    pressOK(dialog);
    settle(0.1);

    const fs::path pdf = folder.file("landscape.pdf");
    print(pdf);
    ASSERT_TRUE(waitFor([&] { return fs::exists(pdf) && fs::file_size(pdf) > 0 && !app.dialogs.isShowingModal(); }));
    const auto page = readPdf(pdf);
    ASSERT_TRUE(page);
    EXPECT_GT(page->media.width(), page->media.height());
    // The picture fits whole: one side reaches the page's edges, the other stays within them.
    const double scale = std::min(page->media.width() / 360.0, page->media.height() / 240.0);
    EXPECT_NEAR(page->picture.width(), 360.0 * scale, 1.0);
    EXPECT_NEAR(page->picture.height(), 240.0 * scale, 1.0);
    EXPECT_NEAR(page->picture.center().x(), page->media.width() / 2, 1.0);
    EXPECT_NEAR(page->picture.center().y(), page->media.height() / 2, 1.0);
}

TEST_F(Printing, APictureThatCannotBeRenderedGetsThePrintErrorAlert) {
    // (The print dialog itself refuses a file it cannot write, so the printer always starts.)
    // A document without a picture renders nothing to print.
    app.dialogs.alertAnswers.push_back(0);
    std::optional<bool> printed;
    app->documentPrinter().printDocument(QVDocument::make(), window->window(), window->progressKey(),
                                         [&](bool p) { printed = p; });
    ASSERT_TRUE(waitFor([&] { return printed.has_value(); }));
    EXPECT_FALSE(*printed);
    ASSERT_EQ(app.dialogs.alerts.size(), 1u);
    EXPECT_EQ(app.dialogs.alerts[0].alert.messageText, "Print error");
    EXPECT_FALSE(app.dialogs.alerts[0].alert.informativeText.isEmpty());
}

// A printer that goes while its picture is being rendered (the window closed in the meantime)
// does nothing once the render ends: no alert and no answer.
TEST_F(Printing, APrinterGoneBeforeItsPictureIsRenderedDoesNothingAfterwards) {
    auto printer = std::make_unique<QVDocumentPrinter>();
    std::optional<bool> printed;
    printer->printDocument(QVDocument::make(), window->window(), window->progressKey(), [&](bool p) { printed = p; });
    ASSERT_FALSE(printed.has_value()) << "the render answers later";
    printer.reset();
    settle(1.0);
    EXPECT_FALSE(printed.has_value());
    EXPECT_TRUE(app.dialogs.alerts.empty()) << app.dialogs.alertTexts().join("\n").toStdString();
}

TEST(PrintLayout, ThePictureFitsAnyAreaWholeAndCentred) {
    // Worked by hand: a 300x200 picture in a 100x100 area scales by 1/3 to 100x66.67.
    const struct {
        QRectF area;
        QSizeF picture;
        QRectF expected;
    } cases[] = {
        {{0, 0, 100, 100}, {300, 200}, {0, 16.6667, 100, 66.6667}},
        {{0, 0, 100, 100}, {200, 300}, {16.6667, 0, 66.6667, 100}},
        {{10, 20, 50, 50}, {10, 10}, {10, 20, 50, 50}},
        {{0, 0, 400, 100}, {100, 100}, {150, 0, 100, 100}},
    };
    for (const auto& c : cases) {
        const QRectF r = QVDocumentPrinter::fittedRect(c.area, c.picture);
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-3);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-3);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-3);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-3);
    }
    EXPECT_TRUE(QVDocumentPrinter::fittedRect({0, 0, 100, 100}, {0, 0}).isEmpty());
}

}  // namespace
