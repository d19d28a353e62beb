// The canvas's full screen fades to black before the change and back after it, on a stepped
// clock; the curtain's divider glides to a new place over a quarter second, eased in and out,
// on a manual clock.

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cmath>

#include "CanvasTestSupport.h"
#include "ui/canvas/QVDisplayFade.h"
#include "ui/canvas/QVSplitCompareView.h"

using namespace canvastest;

TEST_F(CanvasTest, FullScreenFadesToBlackBeforeTheChangeAndBackAfterIt) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    struct Step {
        double opacity;
        bool fullScreen;
    };
    std::vector<Step> steps;
    double clock = 0;
    QVDisplayFade* fading = nullptr;
    // Each wait lets 1/16 s pass: 0.2 s is three and a fifth of them.
    QVDisplayFade fade(&mainQueue(), [&] { return clock; }, [&] {
        steps.push_back({fading->opacity(), v->isWindow()});
        clock += 0.0625;
    });
    fading = &fade;
    v->setDisplayFade(&fade);
    const double expected[] = {0, 0.3125, 0.625, 0.9375};

    ASSERT_TRUE(v->enterFullScreenMode());
    ASSERT_EQ(steps.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(steps[i].opacity, expected[i], 1e-9) << i;
        EXPECT_FALSE(steps[i].fullScreen) << "the change waits for the black screens";
    }
    EXPECT_TRUE(v->isWindow());
    EXPECT_EQ(fade.opacity(), 1.0);
    ASSERT_EQ(fade.curtains().size(), std::size_t(QGuiApplication::screens().size()));
    for (const auto& curtain : fade.curtains()) {
        ASSERT_TRUE(curtain && curtain->isVisible());
        EXPECT_EQ(curtain->geometry(), QGuiApplication::screens().front()->geometry());
        EXPECT_EQ(curtain->windowOpacity(), 1.0);
    }

    // The fade back is queued: it runs at the main queue's next turn, over the full-screen canvas.
    steps.clear();
    mainQueue().pump();
    ASSERT_EQ(steps.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(steps[i].opacity, 1 - expected[i], 1e-9) << i;
        EXPECT_TRUE(steps[i].fullScreen);
    }
    EXPECT_EQ(fade.opacity(), 0.0);
    EXPECT_TRUE(fade.curtains().empty()) << "the curtains are gone";

    // Leaving fades the same way, before the canvas goes back into its window.
    steps.clear();
    v->exitFullScreenMode();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_TRUE(steps[3].fullScreen);
    EXPECT_FALSE(v->isWindow());
    mainQueue().pump();
    EXPECT_EQ(steps.size(), 8u);
    EXPECT_TRUE(fade.curtains().empty());
    v->setDisplayFade(nullptr);
}

TEST(CurtainDivider, GlidesToItsNewPlaceAndANewPlaceWithoutAnimationLandsAtOnce) {
    startPump();
    qv::MainQueue queue("curtain");
    queue.useManualClock(true);
    std::unique_ptr<QWidget> host(uitest::darkHost(1000, 600));
    auto* curtain = new QVSplitCompareView(host.get(), &queue);
    curtain->setGeometry(host->rect());
    host->show();
    curtain->setBoundingRect(QRectF(100, 0, 800, 600));
    // Half of 800 from 100: the divider's 4 points start at 500 - 2.
    ASSERT_EQ(curtain->separatorView()->x(), 498);
    curtain->setBoundingRect(QRectF(100, 0, 400, 600), true);
    // The clip follows at once; the divider glides from 498 to 300 - 2 = 298.
    EXPECT_EQ(curtain->clippingView()->width(), 300);
    EXPECT_EQ(curtain->separatorView()->x(), 498);
    EXPECT_TRUE(curtain->isSeparatorAnimating());
    // Eased in: after a fifth of the time under a tenth of the way (1 - cos(pi / 5)) / 2 = 0.095,
    // where an even pace would have gone a fifth (40 points).
    queue.advance(0.05);
    const int early = curtain->separatorView()->x();
    EXPECT_LT(early, 498);
    EXPECT_GE(early, 498 - 0.1 * 198);
    // Half the time, half the way, give or take the last frame's step.
    queue.advance(0.075);
    const int halfway = curtain->separatorView()->x();
    EXPECT_NEAR(halfway, 398, 15);
    uitest::saveGrab(*host, "curtain_divider_gliding");
    queue.advance(0.125);
    EXPECT_EQ(curtain->separatorView()->x(), 298);
    EXPECT_FALSE(curtain->isSeparatorAnimating());
    // The grip follows the divider.
    EXPECT_EQ(curtain->separatorFrameInset().x(), 298 - 5);

    // A glide ended by a change without animation: the divider is at once where that one puts it.
    curtain->setBoundingRect(QRectF(100, 0, 800, 600), true);
    queue.advance(0.05);
    EXPECT_TRUE(curtain->isSeparatorAnimating());
    curtain->setBoundingRect(QRectF(0, 0, 1000, 600));
    EXPECT_EQ(curtain->separatorView()->x(), 498);
    EXPECT_FALSE(curtain->isSeparatorAnimating());
    queue.advance(0.3);
    EXPECT_EQ(curtain->separatorView()->x(), 498);
}

// The canvas can go (its window closed) between the fade to black and the queue's next turn:
// the fade back and the reservation then find their fade gone and do nothing, rather than step
// the curtains of a fade that no longer exists.
TEST(DisplayFade, AFadeGoneBeforeItsFadeBackLeavesTheQueuedStepsUndone) {
    startPump();
    qv::MainQueue queue("fade");
    queue.useManualClock(true);
    double clock = 0;
    bool gone = false;
    int stepsAfterItWent = 0;
    auto fade = std::make_unique<QVDisplayFade>(&queue, [&] { return clock; }, [&] {
        if (gone) ++stepsAfterItWent;
        clock += 0.0625;
    });
    fade->fadeInOut();
    ASSERT_TRUE(queue.hasPending()) << "the fade back waits for the queue";
    fade.reset();
    gone = true;

    queue.pump();
    queue.advance(QVDisplayFade::kReservation + 1);

    EXPECT_EQ(stepsAfterItWent, 0);
}
