// Progress views on a manual clock: fin frames of the indicator, the line view's flare timing,
// and the flip-book views.

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <memory>

#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "ui/controls/QVAnimatedProgressView.h"
#include "ui/controls/QVHorizontalProgressView.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVLineProgressView.h"
#include "ui/controls/QVProgressIndicator.h"
#include "ui/controls/QVSpinner.h"

namespace {

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue.useManualClock(true);
        host.reset(uitest::darkHost(220, 80));
        host->show();
    }
    qv::MainQueue queue{"test-main"};
    std::unique_ptr<QWidget> host;
};

TEST_F(ProgressTest, IndicatorFinsStepAndFade) {
    auto* indicator = new QVProgressIndicator(host.get(), &queue);
    indicator->setGeometry(10, 8, 64, 64);
    indicator->setColor(Qt::white);
    indicator->show();
    EXPECT_DOUBLE_EQ(indicator->framePause(), 0.05);  // 600000 / 12 microseconds
    indicator->startAnimation();
    ASSERT_TRUE(indicator->isAnimating());
    EXPECT_EQ(indicator->position(), 1);
    queue.advance(0.05);
    EXPECT_EQ(indicator->position(), 0);
    EXPECT_EQ(indicator->finAlpha(0), 1.0);
    EXPECT_EQ(indicator->finAlpha(5), 0.15);  // the first frame fills every fin at the floor
    queue.advance(0.05);
    EXPECT_EQ(indicator->position(), 11);  // the bright fin steps to the next lower index
    EXPECT_DOUBLE_EQ(indicator->finAlpha(0), 0.85);
    queue.advance(0.05 * 10);
    EXPECT_EQ(indicator->position(), 1);
    EXPECT_DOUBLE_EQ(indicator->finAlpha(0), std::max(0.15, std::pow(0.85, 11)));
    uitest::saveGrab(*host, "progress_indicator_spinning");

    indicator->stopAnimation();
    queue.advance(1);
    EXPECT_EQ(indicator->position(), 1);  // no frame after the stop
    const QImage img = uitest::saveGrab(*host, "progress_indicator_stopped");
    // Stopped fins: white at alpha 0.15 over the host; fin 0 points up, 20 points above the centre.
    const QColor bg = uitest::kHostBackground;
    const int expected = static_cast<int>(std::lround(bg.red() + (255 - bg.red()) * 0.15));
    EXPECT_TRUE(uitest::near(img.pixelColor(10 + 32, 8 + 32 - 20), QColor(expected, expected, expected), 3));
}

TEST_F(ProgressTest, IndicatorHiddenWhileStoppedWhenAsked) {
    auto* indicator = new QVProgressIndicator(host.get(), &queue);
    indicator->setDisplayedWhenStopped(false);
    EXPECT_TRUE(indicator->isHidden());
    indicator->startAnimation();
    EXPECT_FALSE(indicator->isHidden());
    queue.advance(0.05);
    EXPECT_EQ(indicator->finAlpha(3), 0.01);  // the floor of a view hidden when stopped
    indicator->stopAnimation();
    EXPECT_TRUE(indicator->isHidden());
}

TEST_F(ProgressTest, IndicatorDeterminatePie) {
    auto* indicator = new QVProgressIndicator(host.get(), &queue);
    indicator->setGeometry(10, 8, 64, 64);
    indicator->setColor(QColor(250, 120, 0));
    indicator->show();
    indicator->startAnimation();
    indicator->setDoubleValue(100);
    EXPECT_FALSE(indicator->isIndeterminate());
    EXPECT_FALSE(indicator->isAnimating());
    QImage img = uitest::saveGrab(*host, "progress_indicator_full");
    EXPECT_EQ(img.pixelColor(10 + 32, 8 + 32), QColor(250, 120, 0));  // a full disc
    indicator->setDoubleValue(0);
    img = uitest::saveGrab(*host, "progress_indicator_empty");
    EXPECT_EQ(img.pixelColor(10 + 32, 8 + 32), uitest::kHostBackground);  // the ring only
    // Ring radius (64 - 1.64) / 2.1 = 29.7: its top edge at 32 - 29.7.
    EXPECT_TRUE(uitest::near(img.pixelColor(10 + 32, 8 + 2), QColor(250, 120, 0), 60));
    indicator->setDoubleValue(25);
    img = uitest::saveGrab(*host, "progress_indicator_quarter");
    EXPECT_EQ(img.pixelColor(10 + 40, 8 + 24), QColor(250, 120, 0));  // top right quarter filled
    EXPECT_EQ(img.pixelColor(10 + 24, 8 + 24), uitest::kHostBackground);
    indicator->setDoubleValue(std::nan(""));  // a NaN draws the ring only, and nothing breaks
    uitest::saveGrab(*host, "progress_indicator_nan");
}

TEST_F(ProgressTest, LineViewFlareWaitsForTheValueToStandStill) {
    auto* line = new QVLineProgressView(host.get(), &queue);
    line->setGeometry(10, 10, 200, 6);
    line->startProgress();
    line->setProgress(0.5);
    EXPECT_FALSE(line->isHangAnimating());
    queue.advance(1.5);
    EXPECT_FALSE(line->isHangAnimating());
    queue.advance(0.5);
    ASSERT_TRUE(line->isHangAnimating());
    EXPECT_EQ(line->hangFrame(), QRectF(0, 0, 100, 6));
    // The flare (40 wide) enters at -20 and leaves at 100 + 20, every 2 seconds.
    EXPECT_DOUBLE_EQ(line->hangPosition().x(), -20);
    queue.advance(1.0);
    EXPECT_NEAR(line->hangPosition().x(), -20 + 140 * 0.5, 1e-6);
    EXPECT_EQ(line->hangOpacity(), 1.0);  // no pulsing unless asked
    line->setProgress(0.5);               // the same value: the flare keeps running
    EXPECT_TRUE(line->isHangAnimating());
    const QImage img = uitest::saveGrab(*host, "line_progress_half");
    EXPECT_EQ(img.pixelColor(10 + 90, 10 + 1), QColor(252, 114, 3));  // done, away from the flare at 50
    EXPECT_GT(img.pixelColor(10 + 50, 10 + 3).blue(), 60);                // the flare lightens the bar
    EXPECT_EQ(img.pixelColor(10 + 150, 10 + 3), QColor(0, 0, 0));

    line->setProgress(0.7);
    EXPECT_FALSE(line->isHangAnimating());
    queue.advance(1);
    line->stopProgress();  // cancels the pending start
    queue.advance(3);
    EXPECT_FALSE(line->isHangAnimating());
    EXPECT_TRUE(line->isHidden());
}

TEST_F(ProgressTest, LineViewContinualAndPulsing) {
    auto* line = new QVLineProgressView(host.get(), &queue);
    line->setGeometry(10, 30, 200, 6);
    line->setContinual(true);
    line->setAnimateOpacity(true);
    line->setProgress(0.3);
    EXPECT_EQ(line->progress(), 1);
    line->startProgress();
    ASSERT_TRUE(line->isHangAnimating());
    EXPECT_EQ(line->hangFrame().width(), 200);
    EXPECT_EQ(line->hangOpacity(), 0.0);
    queue.advance(0.5);
    EXPECT_NEAR(line->hangOpacity(), 0.5, 1e-9);
    queue.advance(1.0);
    EXPECT_NEAR(line->hangOpacity(), 0.5, 1e-9);  // on its way back
    uitest::saveGrab(*host, "line_progress_continual");
    // A value above 1 draws a full bar but a longer flare path.
    line->setContinual(false);
    line->setProgress(1.5);
    line->forceHangAnimation();
    EXPECT_EQ(line->hangFrame().width(), 300);
}

TEST_F(ProgressTest, FlipBooks) {
    auto* spinner = new QVSpinner(host.get(), &queue);
    spinner->setGeometry(10, 10, 20, 20);
    spinner->show();
    EXPECT_EQ(spinner->currentFrameIndex(), -1);  // made in code and never set up: nothing
    spinner->awakeFromNib();
    ASSERT_EQ(spinner->frameNames().size(), 12);
    EXPECT_EQ(spinner->frameNames().first(), "spinner00");
    EXPECT_EQ(spinner->frameNames().last(), "spinner11");
    EXPECT_EQ(spinner->animationFrame(), QRectF(2, 2, 16, 16));
    queue.advance(0.5);
    EXPECT_EQ(spinner->currentFrameIndex(), 6);

    auto* strip = new QVHorizontalProgressView(host.get(), &queue);
    strip->setGeometry(40, 10, 40, 6);
    strip->show();
    EXPECT_EQ(strip->frameNames(), QStringList({"horizontal_progress_view_01", "horizontal_progress_view_02",
                                                "horizontal_progress_view_03", "horizontal_progress_view_04",
                                                "horizontal_progress_view_05"}));
    queue.advance(0.25);  // half of its half-second cycle
    EXPECT_EQ(strip->currentFrameIndex(), 2);
    uitest::saveGrab(*host, "flip_books");

    for (int i = 0; i < 4; ++i) QVImageLibrary::registerImage(QString("logo_%1").arg(i), QPixmap(8, 8));
    QVAnimatedProgressView logo(nullptr, &queue);
    logo.setAnimatedImageName("logo");
    logo.setAnimatedImageCount(4);
    const int builds = logo.rebuildCount();
    logo.setAnimatedImageCount(4);
    EXPECT_EQ(logo.rebuildCount(), builds);
    EXPECT_EQ(logo.frameNames().last(), "logo_3");
    EXPECT_TRUE(logo.isAnimationHidden());
    logo.startProgress();
    EXPECT_FALSE(logo.isAnimationHidden());
    logo.setAnimatedImageCount(3);  // a rebuild hides it again
    EXPECT_TRUE(logo.isAnimationHidden());
}

TEST(AnimatedProgressView, TheAnimationIsDrawnOverItsStillImage) {
    qv::MainQueue queue("logo");
    queue.useManualClock(true);
    QVImageLibrary::registerImage("logo_still", uitest::solid(40, 40, QColor(200, 0, 0)));
    for (int i = 0; i < 2; ++i)
        QVImageLibrary::registerImage(QString("logo_turn_%1").arg(i), uitest::solid(20, 20, QColor(0, 200, 0)));
    std::unique_ptr<QWidget> host(uitest::darkHost(60, 60));
    auto* logo = new QVAnimatedProgressView(host.get(), &queue);
    logo->setGeometry(10, 10, 40, 40);
    logo->setStaticImageName("logo_still");
    logo->setAnimatedImageName("logo_turn");
    logo->setAnimatedImageCount(2);
    host->show();
    EXPECT_TRUE(uitest::near(uitest::saveGrab(*host, "logo_still").pixelColor(30, 30), QColor(200, 0, 0)));
    logo->startProgress();
    const QImage running = uitest::saveGrab(*host, "logo_running");
    EXPECT_TRUE(uitest::near(running.pixelColor(30, 30), QColor(0, 200, 0)));  // the frame, in front
    EXPECT_TRUE(uitest::near(running.pixelColor(13, 13), QColor(200, 0, 0)));  // the still image around it
    logo->stopProgress();
    EXPECT_TRUE(uitest::near(uitest::saveGrab(*host, "logo_stopped").pixelColor(30, 30), QColor(200, 0, 0)));
}

}  // namespace
