/*
 * Gives the widget and window tests their running Qt application, their saved pictures with the
 * measurements made on them, and dialogs answered from queues. Static initialisers register a
 * global environment and a listener with GoogleTest, so a test program that links this code needs
 * no setup of its own. Grabs gather in one list per process; at the end that list decides whether
 * a contact sheet is written, and the sheet itself is built from the PNG files on disk. The
 * scripted dialogs replace the shared ones while they live and call each handler with a queued or
 * cancelling answer.
 */
#include "UiTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "StalePictures.h"
#include "foundation/Dispatch.h"

namespace uitest {

const QColor kHostBackground(48, 48, 48);

namespace {

struct Grab {
    QString name;
    QImage image;
};
// Built on first use, so it does not depend on the order in which static objects are initialised.
std::vector<Grab>& grabs() {
    static std::vector<Grab> all;
    return all;
}

QString areaName() {
    QString name = QString::fromLocal8Bit(program_invocation_short_name);
    if (name.startsWith("test_")) name = name.mid(5);
    // A program named exactly "test_" leaves nothing after the prefix, so it falls back to "ui"
    // too.
    return name.isEmpty() ? QString("ui") : name;
}

// Every grab in the folder on one sheet, labelled, so a person can look over all states at once.
// Test processes run as parallel shards: each writes the sheet of what is there when it ends (by
// renaming a finished file into place), so the last one to end leaves the sheet of every grab.
void writeContactSheet() {
    if (grabs().empty() || std::getenv(kNoContactSheet)) return;
    const QDir dir(outputDir());
    std::vector<Grab> all;
    for (const QString& file : dir.entryList({"*.png"}, QDir::Files, QDir::Name)) {
        // The prefix also matches the temporary sheets of other shards, which must not be drawn as
        // grabs.
        if (file.startsWith("contact_sheet")) continue;
        QImage image(dir.filePath(file));
        if (!image.isNull()) all.push_back({file.chopped(4), image});
    }
    // From here the list holds what the whole folder has, the grabs of other shards included, and
    // no longer just this process's own.
    grabs() = all;
    const int columns = 3, cellW = 320, labelH = 16;
    int rowsHeight = 0;
    std::vector<int> rowHeights;
    for (std::size_t i = 0; i < grabs().size(); i += columns) {
        int h = 0;
        for (std::size_t j = i; j < std::min(grabs().size(), i + columns); ++j)
            h = std::max(h, std::min(grabs()[j].image.height(), 200));
        // A row is as tall as its tallest picture, capped at 200, plus the label and a gap of 8:
        // pictures 90, 500 and 120 high give 200 + 16 + 8 = 224.
        rowHeights.push_back(h + labelH + 8);
        rowsHeight += h + labelH + 8;
    }
    QImage sheet(columns * cellW, rowsHeight, QImage::Format_ARGB32);
    sheet.fill(QColor(30, 30, 30));
    QPainter p(&sheet);
    p.setPen(Qt::white);
    int y = 0;
    for (std::size_t i = 0; i < grabs().size(); ++i) {
        const int col = static_cast<int>(i % columns);
        const int row = static_cast<int>(i / columns);
        // The offset moves on only at the first column of a new row, by the height of the row just
        // finished; with three columns, grab 3 starts row 1.
        if (col == 0 && row > 0) y += rowHeights[row - 1];
        const Grab& g = grabs()[i];
        p.drawText(QRect(col * cellW + 4, y, cellW - 8, labelH), Qt::AlignLeft | Qt::AlignVCenter, g.name);
        // Pictures are only ever scaled down, so a drawn one is never taller than the height its
        // row was measured with. A 624 by 100 grab is drawn 312 by 50 in a row that reserves 100.
        const QImage scaled = g.image.width() > cellW - 8 ? g.image.scaledToWidth(cellW - 8) : g.image;
        p.drawImage(QPoint(col * cellW + 4, y + labelH), scaled.copy(0, 0, scaled.width(), std::min(scaled.height(), 200)));
    }
    p.end();
    // The process id keeps shards that end together from writing the same temporary file, and the
    // .png ending tells QImage::save the format.
    const QString partial = QString("%1/contact_sheet.%2.tmp.png").arg(outputDir()).arg(QCoreApplication::applicationPid());
    if (sheet.save(partial)) std::rename(partial.toLocal8Bit().constData(), (outputDir() + "/contact_sheet.png").toLocal8Bit().constData());
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for its whole life, so both must outlive
        // this function.
        static int argc = 1;
        static char* argv[] = {program_invocation_short_name, nullptr};
        app_ = new QApplication(argc, argv);
        // The folder is this program's alone (it is named after it), but several processes of it
        // run side by side, one for each shard of its cases: what they write in this run is
        // newer than the program, so only grabs of an earlier build go.
        testoutput::removePicturesOfEarlierBuilds({areaName().toStdString()});
    }
    void TearDown() override {
        // The sheet draws text, which needs the application, so it is written before the
        // application is deleted.
        writeContactSheet();
        grabs().clear();
        delete app_;
    }

private:
    QApplication* app_ = nullptr;
};

// GoogleTest takes ownership of the environment and deletes it; the variable exists only to make
// the registration run before main.
[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// What a window test leaves in the process for the next one, taken back before each test: QTest
// keeps the mouse buttons pressed and not yet released for every later event it sends.
class ProcessStateReset : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { QTestPrivate::qtestMouseButtons = Qt::NoButton; }
};

// The lambda runs for its side effect during static initialisation. The listener list owns the
// appended object.
[[maybe_unused]] const bool resetRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
    return true;
}();

}  // namespace

namespace {
QString outputDirOf(const QString& area) {
    const QString dir = QString(ORVANE_TEST_OUTPUT_DIR) + "/" + area;
    QDir().mkpath(dir);
    return dir;
}
}  // namespace

QString outputDir() { return outputDirOf(areaName()); }

void removeGrabsOlderThan(const QString& dir, std::filesystem::file_time_type since) {
    testoutput::removePicturesOlderThan(dir.toStdString(), since);
}

QImage saveGrab(QWidget& widget, const QString& name) {
    // One fixed pixel format lets grabs be compared with each other whatever format the platform
    // renders in.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    image.save(outputDir() + "/" + name + ".png");
    grabs().push_back({name, image});
    return image;
}

QImage saveGrab(QWidget& widget, const QString& name, const QString& area) {
    // This program's own area goes through the other overload, which also records the grab. Grabs
    // for another area are not recorded, so they alone do not cause a contact sheet.
    if (area == areaName()) return saveGrab(widget, name);
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    image.save(outputDirOf(area) + "/" + name + ".png");
    return image;
}

double largestDifference(const QVImage::Ref& a, const QVImage::Ref& b) {
    if (!a || !b || a->imageWidth() != b->imageWidth() || a->imageHeight() != b->imageHeight()) return 1e9;
    double worst = 0;
    for (std::uint64_t y = 0; y < a->imageHeight(); ++y) {
        // Rows may be padded, so the step from row to row comes from bytesPerRow and not from the
        // width.
        const float* p = a->data() + y * (a->bytesPerRow() / sizeof(float));
        const float* q = b->data() + y * (b->bytesPerRow() / sizeof(float));
        // Each pixel is four floats and the loop starts at index 1, leaving the first out. Samples
        // 0.50 and 0.52 differ by 0.02 * 255, about 5.1.
        for (std::uint64_t x = 0; x < a->imageWidth(); ++x)
            for (int c = 1; c < 4; ++c) worst = std::max(worst, std::abs(double(p[4 * x + c]) - q[4 * x + c]) * 255.0);
    }
    return worst;
}

double meanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // Three samples a pixel: if every pixel differs by 10, 20 and 30, the result is 60 / 3 = 20.
    // The null check above keeps the divisor from being zero.
    return sum / (3.0 * a.width() * a.height());
}

double middleMean(const QImage& grab) {
    double sum = 0;
    int n = 0;
    // A grab of 100 by 80 is read over rows 20 to 59 and columns 25 to 74. One too small to have a
    // middle yields no samples and a mean of 0.
    for (int y = grab.height() / 4; y < grab.height() * 3 / 4; ++y)
        for (int x = grab.width() / 4; x < grab.width() * 3 / 4; ++x) {
            const QRgb c = grab.pixel(x, y);
            sum += qRed(c) + qGreen(c) + qBlue(c);
            n += 3;
        }
    return n ? sum / n : 0;
}

// The window has no parent and is not shown yet; both deleting and showing it are left to the
// caller.
QWidget* darkHost(int width, int height) {
    auto* host = new QWidget;
    host->setAutoFillBackground(true);
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, kHostBackground);
    host->setPalette(palette);
    host->resize(width, height);
    return host;
}

QPixmap solid(int w, int h, QColor colour, double dpr) {
    // The size is in device pixels: 100 by 50 at ratio 2 covers 50 by 25 in layout units.
    QPixmap p(w, h);
    p.fill(colour);
    p.setDevicePixelRatio(dpr);
    return p;
}

bool near(QColor a, QColor b, int tolerance) {
    // The limit is inclusive and alpha counts as well: with a tolerance of 2, 48 matches 50 but
    // not 51.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// The area must lie inside the grab, since pixels are read without clipping.
double greySpread(const QImage& grab, const QRect& area) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x = area.left(); x <= area.right(); x += 3) {
            const double g = qGray(grab.pixel(x, y));
            sum += g, sum2 += g * g, ++n;
        }
    // Root of the mean square less the squared mean: equal numbers of greys 100 and 110 give 5.
    // Rounding can push a flat area's variance just below zero, which the max keeps away from the
    // root.
    return n ? std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))) : 0;
}

// The condition is tested before any waiting and up to twice a pass, so it should be cheap and
// bear being called repeatedly.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    QDeadlineTimer deadline(static_cast<qint64>(timeoutSeconds * 1000));
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents does not carry out deleteLater requests made outside a running event loop,
        // so they are delivered here explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The short sleep leaves processor time to the worker threads being waited for.
        if (!condition()) QThread::msleep(2);
    }
    return true;
}

// The previous dialogs are remembered before this object replaces them, so nested instances must
// be destroyed in reverse order.
ScriptedDialogs::ScriptedDialogs() : previous_(&QVDialogs::shared()) { QVDialogs::setShared(this); }

ScriptedDialogs::~ScriptedDialogs() { QVDialogs::setShared(previous_ == this ? nullptr : previous_); }

void ScriptedDialogs::showAlert(QWidget* parent, const QVAlert& alert, AlertHandler done) {
    alerts.push_back({alert, parent});
    const int count = alert.buttons.isEmpty() ? 1 : static_cast<int>(alert.buttons.size());
    // The last button is the default answer: index 2 of three buttons, and 0 when the alert names
    // none.
    int answer = count - 1;
    if (!alertAnswers.empty()) {
        answer = alertAnswers.front();
        // The answer leaves the queue before the handler runs. The handler is called before this
        // function returns, and an alert it raises in turn takes the next answer.
        alertAnswers.pop_front();
    } else if (failOnUnanswered) {
        ADD_FAILURE() << "unanswered alert: " << alert.messageText.toStdString() << " | "
                      << alert.informativeText.toStdString();
    }
    if (done) done(answer, false);
}

void ScriptedDialogs::showOpenPanel(QWidget*, const OpenPanel& panel, std::function<void(QStringList)> done) {
    openPanels.push_back(panel);
    QStringList answer;
    if (!openAnswers.empty()) {
        answer = openAnswers.front();
        openAnswers.pop_front();
    } else if (failOnUnanswered) {
        ADD_FAILURE() << "unanswered open panel: " << panel.title.toStdString();
    }
    if (done) done(answer);
}

void ScriptedDialogs::showSavePanel(QWidget*, const SavePanel& panel, std::function<void(std::optional<QString>)> done) {
    savePanels.push_back(panel);
    // An empty optional means cancel. Queuing one cancels on purpose, without the failure that an
    // empty queue reports.
    std::optional<QString> answer;
    if (!saveAnswers.empty()) {
        answer = saveAnswers.front();
        saveAnswers.pop_front();
    } else if (failOnUnanswered) {
        ADD_FAILURE() << "unanswered save panel: " << panel.title.toStdString();
    }
    if (done) done(answer);
}

void ScriptedDialogs::showSheet(QWidget* parent, QDialog* sheet, std::function<void(int result)> done) {
    sheets.push_back(sheet);
    // setParent with flags keeps the sheet a window of its own; without them it would become a
    // plain child widget inside the parent.
    if (parent && sheet->parentWidget() != parent) sheet->setParent(parent, sheet->windowFlags() | Qt::Dialog);
    ++openSheets_;
    // The handler has to disconnect itself, but its connection is known only once connect returns,
    // so both share it through this pointer. The handler also uses this object, which must
    // therefore outlive the open sheets.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(sheet, &QDialog::finished, sheet, [this, connection, done](int result) {
        QObject::disconnect(*connection);
        // Counted as closed before the handler runs, so a handler that asks isShowingModal no
        // longer finds this sheet.
        --openSheets_;
        if (done) done(result);
    });
    sheet->show();
}

QStringList ScriptedDialogs::alertTexts() const {
    QStringList texts;
    for (const Asked& a : alerts) texts << a.alert.messageText + " | " + a.alert.informativeText;
    return texts;
}

Side growingSide(const QImage& image, int (*channel)(QRgb)) {
    const int w = image.width(), h = image.height();
    double left = 0, right = 0, top = 0, bottom = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = channel(image.pixel(x, y));
            (2 * x < w ? left : right) += v;
            (2 * y < h ? top : bottom) += v;
        }
    // A row of 0, 10, 20, 30 sums to 10 on the left and 50 on the right, so dx grows by 40 and
    // points right. Equal strengths go to the vertical axis, and no difference at all gives Top.
    const double dx = right - left, dy = bottom - top;
    if (std::abs(dx) > std::abs(dy)) return dx > 0 ? Side::Right : Side::Left;
    return dy > 0 ? Side::Bottom : Side::Top;
}

const char* sideName(Side side) {
    return side == Side::Left ? "left" : side == Side::Right ? "right" : side == Side::Top ? "top" : "bottom";
}

}  // namespace uitest
