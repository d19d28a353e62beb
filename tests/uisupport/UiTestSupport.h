#pragma once
// Shared by the widget and window tests of every area: the QApplication (the platform comes from
// the test's environment: offscreen, or xcb under Xvfb), saving grabs under test-output/<area>/
// (and a contact sheet of every grab of the run), pixel reading, spinning the event loop until a
// condition holds, and dialogs that a test answers.
//
// The area is the test program's name without "test_" (test_canvas -> canvas).

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

#include "image/QVImage.h"
#include "ui/services/QVDialogs.h"

namespace uitest {

// Set in a test program's environment when it runs as another test's child: its grabs go to the
// area's folder as always, but it writes no contact sheet (reading every grab of the area takes
// seconds on a loaded machine); the parent's own sheet takes its grabs in.
inline constexpr const char* kNoContactSheet = "ORVANE_NO_CONTACT_SHEET";

// Grabs the widget at device pixel ratio 1, saves it as <name>.png and returns it.
QImage saveGrab(QWidget& widget, const QString& name);
// The same under test-output/<area>/ of another area, for a window test of the whole application
// that shows one area's behaviour (not on this program's contact sheet).
QImage saveGrab(QWidget& widget, const QString& name, const QString& area);
// The side of a picture towards which a channel grows (qGray: the brightest side), by the means of
// its halves; for the pictures the tests turn, whose channels ramp along one axis.
enum class Side { Left, Right, Top, Bottom };
Side growingSide(const QImage& image, int (*channel)(QRgb) = qGray);
const char* sideName(Side side);
// The largest difference between two pictures' R, G and B samples, in steps of an 8-bit value
// (a huge value when either is missing or their sizes differ).
double largestDifference(const QVImage::Ref& a, const QVImage::Ref& b);
// The mean difference of the R, G and B samples of two grabs of one size (0 when their sizes
// differ), 0 to 255.
double meanDifference(const QImage& a, const QImage& b);
// The mean of the R, G and B samples of the middle half (each way) of a grab, 0 to 255.
double middleMean(const QImage& grab);
// A dark top-level window that the controls sit on, so grabs read against a known background.
QWidget* darkHost(int width, int height);
extern const QColor kHostBackground;
// A pixmap of one colour, `w` by `h` pixels at device pixel ratio `dpr`.
QPixmap solid(int w, int h, QColor colour, double dpr = 1);
// Whether two colours are within `tolerance` in every channel (8-bit).
bool near(QColor a, QColor b, int tolerance = 2);
// The spread (standard deviation) of a grab's grey levels inside `area`, every third pixel: a
// blank or one-colour area has none, a picture some.
double greySpread(const QImage& grab, const QRect& area);
// The folder this program's grabs go to (test-output/<area>), created on first use.
QString outputDir();
// Removes the grabs (PNG files) in `dir` last written before `since`. Each test program calls it
// once as it starts, with its own build time: a grab that a test no longer takes would otherwise
// stay beside the fresh ones and be taken for one.
void removeGrabsOlderThan(const QString& dir, std::filesystem::file_time_type since);

// Spins the event loop (which also drives the process's main queue when a `QVMainQueuePump` is
// up) until `condition` holds or `timeoutSeconds` of real time have passed; returns the condition.
// For work that really runs elsewhere (a render on a worker); timers of our own are advanced on a
// manual clock instead.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds = 30);

// Dialogs that a test answers. Every question asked is recorded; answers are taken from queues in
// the order they were queued, and a question with no answer queued fails the test and gets the
// cancelling answer (the last button, an empty open panel, no save path). Sheets are shown
// without modality so the test can press their buttons; they finish as a person would end them.
class ScriptedDialogs : public QVDialogs {
public:
    ScriptedDialogs();    // installs itself as the shared dialogs
    ~ScriptedDialogs() override;  // and restores the previous ones

    struct Asked {
        QVAlert alert;
        QWidget* parent;
    };
    std::vector<Asked> alerts;
    std::vector<OpenPanel> openPanels;
    std::vector<SavePanel> savePanels;
    std::vector<QDialog*> sheets;

    std::deque<int> alertAnswers;                  // button indexes
    std::deque<QStringList> openAnswers;           // chosen paths
    std::deque<std::optional<QString>> saveAnswers;  // chosen path or cancel
    bool failOnUnanswered = true;

    void showAlert(QWidget* parent, const QVAlert& alert, AlertHandler done) override;
    void showOpenPanel(QWidget* parent, const OpenPanel& panel, std::function<void(QStringList)> done) override;
    void showSavePanel(QWidget* parent, const SavePanel& panel,
                       std::function<void(std::optional<QString>)> done) override;
    void showSheet(QWidget* parent, QDialog* sheet, std::function<void(int result)> done) override;
    bool isShowingModal() const override { return openSheets_ > 0; }

    // The texts of every alert asked so far ("message | informative").
    QStringList alertTexts() const;

private:
    QVDialogs* previous_;
    int openSheets_ = 0;
};

}  // namespace uitest
