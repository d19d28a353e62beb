#pragma once
// What the window benchmarks share: questions answered without a person, spinning the real event
// loop until something holds, the canvas's picture, and the command-line merge to compare with.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <QDialog>

#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "services/QVProgress.h"
#include "ui/services/QVDialogs.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVProgressSheet.h"

namespace benchwindow {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Every question answered with its first button, a save panel with `savePath` (none: cancelled);
// sheets shown as they are.
class Dialogs : public QVDialogs {
public:
    std::string savePath;
    void showAlert(QWidget*, const QVAlert& a, AlertHandler done) override {
        std::fprintf(stderr, "alert: %s %s\n", qPrintable(a.messageText), qPrintable(a.informativeText));
        if (done) done(0, false);
    }
    void showOpenPanel(QWidget*, const OpenPanel&, std::function<void(QStringList)> done) override {
        if (done) done({});
    }
    void showSavePanel(QWidget*, const SavePanel&, std::function<void(std::optional<QString>)> done) override {
        if (!done) return;
        if (savePath.empty()) done(std::nullopt);
        else done(QString::fromStdString(savePath));
    }
    void showSheet(QWidget* parent, QDialog* sheet, std::function<void(int)> done) override {
        if (parent && sheet->parentWidget() != parent) sheet->setParent(parent, sheet->windowFlags() | Qt::Dialog);
        QObject::connect(sheet, &QDialog::finished, sheet, [done](int r) {
            if (done) done(r);
        });
        sheet->show();
    }
    bool isShowingModal() const override { return false; }
};

// Runs the event loop (which drives the main queue on its real clock) until `done` holds.
inline bool spinUntil(const std::function<bool()>& done, double timeoutSeconds = 600) {
    const auto t0 = Clock::now();
    while (!done()) {
        if (since(t0) > timeoutSeconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// The canvas's rendered picture while it is on screen, else null.
inline QVImage::Ref canvasPicture(QVMainWindowController& c) {
    QVImageView* view = c.previewController()->mainImageView();
    return view && view->isVisible() ? view->previewImage() : nullptr;
}

// Whether the window's sheet says the image is being tone-mapped: the merge (or the decoding of
// a document's image) has finished.
inline bool decoded(QVMainWindowController& c) {
    auto sheet = std::dynamic_pointer_cast<QVProgressSheet>(QVProgress::progressWindowForWindow(c.progressKey()));
    return sheet && sheet->shownTitle().endsWith("Tone Mapping...");
}

// The command-line merge and tone-map of `files` into `out`, as a subprocess, in seconds.
inline double commandLineSeconds(const std::string& exe, const std::vector<std::string>& files, const std::string& out) {
    std::string cmd = "'" + exe + "' -o '" + out + "'";
    for (const auto& f : files) cmd += " '" + f + "'";
    cmd += " >/dev/null 2>&1";
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = since(t0);
    if (rc != 0) std::fprintf(stderr, "the command-line merge failed (%d)\n", rc);
    return s;
}

// The shared Flowers bracket enlarged to `width` x `height` (bicubic) and written as JPEGs of
// quality 95 into `folder`; empty when a frame cannot be read.
inline std::vector<std::string> enlargedFlowers(const std::string& folder, int width, int height) {
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        const std::string src = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/Flowers" + std::to_string(i) + ".jpg";
        cv::Mat img = cv::imread(src, cv::IMREAD_COLOR), big;
        if (img.empty()) {
            std::fprintf(stderr, "cannot read %s\n", src.c_str());
            return {};
        }
        cv::resize(img, big, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
        files.push_back(folder + "/Flowers" + std::to_string(i) + ".jpg");
        cv::imwrite(files.back(), big, {cv::IMWRITE_JPEG_QUALITY, 95});
    }
    return files;
}

}  // namespace benchwindow
