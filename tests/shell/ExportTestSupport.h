#pragma once
// What the export tests share: dialogs whose save panel waits, so a test can work the export
// options in it as a person would before answering, the comparison of a file with the canvas, and
// an upload window that records what it is given.

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <QComboBox>
#include <QTest>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/shell/QVExportOptionsView.h"
#include "ui/shell/QVUploadWindow.h"

namespace shelltest {

struct PanelDialogs : uitest::ScriptedDialogs {
    std::function<void(std::optional<QString>)> pending;
    QVDialogs::SavePanel panel;
    void showSavePanel(QWidget*, const SavePanel& p, std::function<void(std::optional<QString>)> done) override {
        savePanels.push_back(p);
        panel = p;
        pending = std::move(done);
    }
    QVExportOptionsView* options() const { return qobject_cast<QVExportOptionsView*>(panel.accessoryView); }
    void answer(std::optional<QString> path) {
        auto done = std::move(pending);
        pending = nullptr;
        done(path);
    }
};

// The upload service's window that records what it is given, installed while it lives.
struct RecordingUploadWindow : QVUploadWindow {
    struct Call {
        QWidget* window;
        QImage image;
        QString name, key, secret;
    };
    std::vector<Call> calls;
    RecordingUploadWindow() { QVUploadWindow::setShared(this); }
    ~RecordingUploadWindow() override { QVUploadWindow::setShared(nullptr); }
    void showInWindow(QWidget* window, const QImage& image, const QString& name, const QString& key,
                      const QString& secret) override {
        calls.push_back({window, image, name, key, secret});
    }
};

// Picks `text` in a pop-up with the keys.
inline void choose(QComboBox* popUp, const QString& text) {
    popUp->setFocus();
    QTest::keyClick(popUp, Qt::Key_Home);
    for (int i = 0; i < popUp->count() && popUp->currentText() != text; ++i) QTest::keyClick(popUp, Qt::Key_Down);
    ASSERT_EQ(popUp->currentText(), text);
}

// The mean difference, over every sample, of an exported file resized to `w` x `h` from the canvas
// picture of that size (A, R, G, B floats); negative when the file cannot be resized.
inline double meanDifferenceFromCanvas(const OIIO::ImageBuf& file, const std::vector<float>& canvas, int w, int h) {
    OIIO::ImageBuf small;
    if (!OIIO::ImageBufAlgo::resize(small, file, "", 0, OIIO::ROI(0, w, 0, h, 0, 1, 0, 3))) return -1;
    std::vector<float> exported(std::size_t(w) * std::size_t(h) * 3);
    small.get_pixels(OIIO::ROI(0, w, 0, h, 0, 1, 0, 3), OIIO::TypeDesc::FLOAT, exported.data());
    double sum = 0;
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(double(exported[3 * i + c]) - double(canvas[4 * i + 1 + c]));
    return sum / (double(w) * h * 3);
}

}  // namespace shelltest
