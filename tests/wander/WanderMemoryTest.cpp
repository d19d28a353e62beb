// The window's memory while renders are slower than the input. Side by side, a person goes on
// zooming in and out with the keys, each time long enough for the canvas to ask for the region,
// while the image-processing queue is still busy with an earlier render (held here, as a slow
// machine holds it). Each such request asks for the before picture of its region too. Once the
// queue is free and the canvas has caught up, the process must have held about what it held
// before, not a picture for every key: a machine slower than the keys would otherwise run out of
// memory in minutes.

#include <gtest/gtest.h>

#include <QTest>
#include <fstream>
#include <iostream>
#include <future>
#include <string>

#include "WanderTestSupport.h"
#include "layercore/QVImageProcessingQueue.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSegmentControl.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowBehaviour.h"
#include "ui/shell/QVMainWindowController.h"

using namespace shelltest;

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it is not there.
long statusKB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The process's peak resident size (VmHWM) starts again from what it holds now.
bool restartPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// Keeps the image-processing queue busy, as a long render does, until released.
class QueueHold {
public:
    QueueHold() {
        std::shared_future<void> released = release_.get_future().share();
        QVImageProcessingQueue().async([released] { released.wait(); });
    }
    ~QueueHold() { release(); }
    void release() {
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

TEST(WanderMemory, ZoomKeysFasterThanRendersSideBySideKeepNoPictureForEachKey) {
    Folder folder;
    App app;
    // Large enough that a before picture of the canvas's region weighs megabytes.
    QStringList paths;
    for (double ev : {-1.0, 0.0, 1.0})
        paths << QString::fromStdString(
            writePicture(folder.file("bracket" + std::to_string(int(ev) + 1) + ".jpg"), 800, 536, "public.jpeg", 8, ev));
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, paths));
    ASSERT_TRUE(waitForMergedPicture(app));
    QVMainWindowController& window = app->mainWindowController();
    window.window()->resize(1600, 1000);
    settle(0.5);
    auto* compareButton = window.window()->findChild<QVButton*>("detailedCompareButton");
    ASSERT_TRUE(compareButton);
    QTest::mouseClick(compareButton, Qt::LeftButton, {}, compareButton->rect().center());
    settle(0.3);
    QVSegmentControl* layouts = window.behaviour()->tools().modeSelectView();
    ASSERT_TRUE(layouts && layouts->isVisible());
    QWidget* sideBySide = layouts->cells().at(1);
    QTest::mouseClick(sideBySide, Qt::LeftButton, {}, sideBySide->rect().center());
    settle(0.3);
    settleRenders(window);
    QVPreviewController* preview = window.previewController();
    ASSERT_EQ(preview->mode(), QVCompareLayout::SideBySide);

    // The most a picture of the main view's region can weigh: its device pixels, four floats each.
    QVImageView* main = preview->mainImageView();
    const double dpr = main->devicePixelRatioF();
    const long pictureKB = long(main->width() * dpr * main->height() * dpr * 16 / 1024);
    const int keys = 100;
    ASSERT_TRUE(restartPeak());
    const long held = statusKB("VmRSS");
    {
        QueueHold slowRender;
        for (int i = 0; i < keys; ++i) {
            QTest::keyClick(window.window(), i % 2 ? Qt::Key_Minus : Qt::Key_Equal, Qt::ControlModifier);
            settle(0.3);  // still long enough for the canvas to ask for the region
        }
        slowRender.release();
        settleRenders(window);
    }
    const long peak = statusKB("VmHWM");
    ASSERT_GT(held, 0);
    ASSERT_GT(peak, 0);
    std::cout << "[ memory   ] " << keys << " regions asked for while a render ran: the peak grew by " << peak - held
              << " kB, a picture of the region weighs up to " << pictureKB << " kB\n";
    // What the renders and their pictures hold at once (one render and two waiting, each with its
    // picture, its before picture and the layers' caches) with room to spare, far below a
    // picture for each of the keys.
    EXPECT_LT(peak - held, 15 * pictureKB) << "the process grew from " << held << " kB to a peak of " << peak
                                           << " kB; a picture of the region weighs up to " << pictureKB << " kB and "
                                           << keys << " regions were asked for";

    // The canvas has caught up with the last key: both halves show a picture of its region.
    EXPECT_TRUE(main->previewImage());
    EXPECT_TRUE(preview->compareImageView()->previewImage()) << "the before half shows the region's before picture";
    uitest::saveGrab(*window.window(), "memory_side_by_side_after_keys");
}

}  // namespace
