// The canvas through its window's changes: a zoomed-in picture keeps its visible centre when the
// window enters or leaves full screen; in the split layouts the compare view drives the zoom
// through a live resize or a full-screen change; the divider of the curtain is placed again once
// the window has entered full screen. The window goes full screen as the window system does it
// (the state first, the new size after).

#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "CanvasTestSupport.h"
#include "ui/canvas/QVSplitCompareView.h"
#include "foundation/NotificationCenter.h"
#include "ui/canvas/QVWindowNotifications.h"

using namespace canvastest;
using qvcanvas::Point;

namespace {

// The picture's point (its own pixels) at the centre of the working area.
Point visibleCentre(QVImageView* v) { return v->croppedLayer().fromParent(v->workingBounds().center()); }

class WindowStateTest : public CanvasTest {
protected:
    void SetUp() override {
        CanvasTest::SetUp();
        // The editing area follows its window, as in the main window.
        auto* layout = new QVBoxLayout(host_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(controller_->view());
    }
    // The window system's part: the state changes first, the window takes the screen's size
    // after (without a window manager here, the test gives it).
    void enterFullScreen() {
        host_->showFullScreen();
        host_->setGeometry(host_->screen()->geometry());
    }
    // Without a window manager nothing gives the window its old size back: the test does.
    void leaveFullScreen() {
        host_->showNormal();
        host_->resize(1000, 700);
    }
    bool windowSized(int width) {
        return uitest::waitUntil([&] { return host_->width() == width && controller_->view()->width() == width; }, 10);
    }
};

}  // namespace

TEST_F(WindowStateTest, AZoomedInPictureKeepsItsVisibleCentreThroughFullScreen) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    v->setScale(3);
    // Away from the zoom's fixed point, so that keeping the image's relative place alone would
    // move what is seen.
    v->moveRegionBy({-60, 40});
    const Point before = visibleCentre(v);
    enterFullScreen();
    ASSERT_TRUE(windowSized(host_->screen()->geometry().width()));
    settle();
    const Point full = visibleCentre(v);
    // The working area's centre moves by half the top bar's share of the growth (19 points
    // times the height's growth, 3.4 image pixels at scale 3); the rest of the view keeps it.
    EXPECT_NEAR(full.x, before.x, 0.5);
    EXPECT_NEAR(full.y, before.y, 4);
    EXPECT_DOUBLE_EQ(v->currentScale(), 3);
    uitest::saveGrab(*host_, "window_full_screen_zoomed");

    leaveFullScreen();
    ASSERT_TRUE(windowSized(1000));
    settle();
    const Point back = visibleCentre(v);
    EXPECT_NEAR(back.x, full.x, 0.5);
    EXPECT_NEAR(back.y, full.y, 4);
}

TEST_F(WindowStateTest, InTheSplitLayoutsTheCompareViewDrivesThroughAWindowChange) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* main = mainView();
    QVImageView* compare = controller_->compareImageView();
    controller_->setMode(QVCompareLayout::SideBySide);
    main->zoomIn();
    ASSERT_TRUE(main->isSendingSyncEvents());
    host_->resize(1100, 750);
    ASSERT_TRUE(windowSized(1100));
    EXPECT_TRUE(compare->isSendingSyncEvents()) << "a live resize in side by side";
    EXPECT_FALSE(main->isSendingSyncEvents());
    // Both halves still show the same zoom.
    EXPECT_DOUBLE_EQ(main->currentScale(), compare->currentScale());

    // The single layout leaves the main view driving.
    controller_->setMode(QVCompareLayout::Single);
    ASSERT_TRUE(main->isSendingSyncEvents());
    mainQueue().advance(QVWindowNotifications::kLiveResizeQuiet + 0.1);
    host_->resize(1000, 700);
    ASSERT_TRUE(windowSized(1000));
    EXPECT_TRUE(main->isSendingSyncEvents());

    // Entering full screen in top and bottom: the compare view drives from the state change on,
    // before the window has its new size.
    controller_->setMode(QVCompareLayout::TopAndBottom);
    main->zoomIn();
    ASSERT_TRUE(main->isSendingSyncEvents());
    host_->showFullScreen();
    EXPECT_TRUE(compare->isSendingSyncEvents());
    host_->setGeometry(host_->screen()->geometry());
    EXPECT_FALSE(main->isSendingSyncEvents());
    ASSERT_TRUE(windowSized(host_->screen()->geometry().width()));
    settle();
    EXPECT_DOUBLE_EQ(main->currentScale(), compare->currentScale());
    uitest::saveGrab(*host_, "window_full_screen_top_and_bottom");
    leaveFullScreen();
    ASSERT_TRUE(windowSized(1000));
}

TEST_F(WindowStateTest, TheDividerIsPlacedAgainOnceTheWindowHasEnteredFullScreen) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    controller_->setMode(QVCompareLayout::Curtain);
    QVSplitCompareView* curtain = controller_->splitCompareView();
    struct Notice {
        std::string name;
        int windowWidth;
    };
    std::vector<Notice> notices;
    std::vector<qv::ScopedObserver> observers;
    for (const char* name : {QVWindowWillEnterFullScreenNotification, QVWindowDidEnterFullScreenNotification})
        observers.emplace_back(qv::NotificationCenter::defaultCenter(), name, host_.get(),
                               [&](const qv::Notification& n) { notices.push_back({n.name, host_->width()}); });
    // Whatever moves the divider while the window changes (here: a stray place given as the
    // window takes its new size, after the editing area was laid out for it).
    struct Stray : QObject {
        QVSplitCompareView* curtain;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize) curtain->setBoundingRect(QRectF(0, 0, 10, 10));
            return false;
        }
    } stray;
    stray.curtain = curtain;
    host_->installEventFilter(&stray);
    enterFullScreen();
    const int fullWidth = host_->screen()->geometry().width();
    ASSERT_TRUE(uitest::waitUntil([&] { return notices.size() == 2; }, 10));
    host_->removeEventFilter(&stray);
    EXPECT_EQ(notices[0].name, "NSWindowWillEnterFullScreenNotification");
    EXPECT_EQ(notices[0].windowWidth, 1000) << "before the window took its new size";
    EXPECT_EQ(notices[1].name, "NSWindowDidEnterFullScreenNotification");
    EXPECT_EQ(notices[1].windowWidth, fullWidth);
    // The divider sits in the middle of the picture again.
    const QRect picture = mainView()->widgetRectForViewRect(mainView()->frameForOverlayer()).toRect();
    EXPECT_EQ(int(curtain->boundingRect().x()), picture.x());
    EXPECT_EQ(int(curtain->boundingRect().width()), picture.width());
    EXPECT_NEAR(curtain->separatorView()->geometry().center().x(), picture.center().x(), 2);
    uitest::saveGrab(*host_, "window_full_screen_curtain");
    leaveFullScreen();
    ASSERT_TRUE(windowSized(1000));
}

// The window notices are timed on the queue of a canvas that lives: once the canvases (and with
// them, here, their queue) have gone, the next canvas's own queue times them. Each round: a
// resize starts a live resize, a second within the quiet span does not, one after it does again.
TEST(WindowNotifications, TheQuietSpanRunsOnTheQueueOfTheCanvasesThatLive) {
    std::unique_ptr<QWidget> window(uitest::darkHost(400, 300));
    window->show();
    ASSERT_TRUE(uitest::waitUntil([&] { return window->isVisible(); }, 5));
    int starts = 0;
    qv::ScopedObserver observer(qv::NotificationCenter::defaultCenter(), QVWindowWillStartLiveResizeNotification,
                                nullptr, [&](const qv::Notification&) { ++starts; });
    int width = 400;
    const auto resize = [&] {
        width += 10;
        window->resize(width, 300);
        return uitest::waitUntil([&] { return window->width() == width; }, 10);
    };
    for (int round = 0; round < 2; ++round) {
        auto queue = std::make_unique<qv::MainQueue>("window-notices");
        queue->useManualClock(true);
        std::unique_ptr<QVImageView> canvas(new QVImageView(nullptr, queue.get()));
        starts = 0;
        ASSERT_TRUE(resize());
        EXPECT_EQ(starts, 1) << "round " << round;
        ASSERT_TRUE(resize());
        EXPECT_EQ(starts, 1) << "round " << round;
        queue->advance(QVWindowNotifications::kLiveResizeQuiet + 0.1);
        ASSERT_TRUE(resize());
        EXPECT_EQ(starts, 2) << "round " << round;
        canvas.reset();
        queue.reset();
    }
}
