// The histogram: bins counted by hand on a small picture, the peak cap and the columns, the five
// modes and the shading, the picture made off the main thread, and the panel that follows the
// layer controller's notifications and switches its clipping overlays.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "UiTestSupport.h"
#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "ui/bars/QVHistogramView.h"
#include "ui/bars/QVHistogramViewController.h"
#include "ui/controls/QVButton.h"

namespace {

// An image of the given A, R, G, B values, row after row.
QVImage::Ref imageOf(std::size_t w, std::size_t h, const std::vector<std::array<float, 4>>& pixels) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t i = 0; i < w * h; ++i)
        for (int k = 0; k < 4; ++k) buf[4 * i + k] = pixels[i % pixels.size()][std::size_t(k)];
    return QVImage::withBuffer(buf, w, h);
}

QVHistogramView::Counts countsOf(std::size_t bins, std::uint64_t w, std::uint64_t h) {
    QVHistogramView::Counts c;
    c.bins = bins;
    c.imageWidth = w;
    c.imageHeight = h;
    for (auto& ch : c.channel) ch.assign(bins, 0);
    return c;
}

struct Pixel {
    int r, g, b, a;
};
Pixel at(const QImage& image, int x, int y) {
    const uchar* p = image.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}
bool operator==(Pixel a, Pixel b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
std::ostream& operator<<(std::ostream& os, Pixel p) { return os << p.r << "," << p.g << "," << p.b << "," << p.a; }

// The shading of column i of W: components times 0.7 + 0.3 i / W, truncated.
int shade(int component, int i, int W) { return int(float(component) * (0.7f + 0.3f * float(i) / float(W))); }

}  // namespace

// Twelve pixels whose red values were binned by hand into 256 bins of 1/256:
//   0, -0.2, NaN, 0.0039 -> bin 0; 1/256 -> 1; 0.25 -> 64; 0.5 twice -> 128; 0.75 -> 192;
//   0.999, 1.0, 1.5 -> 255.
TEST(Histogram, BinsCountedByHand) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float reds[12] = {0, -0.2f, nan, 0.0039f, 1.0f / 256, 0.25f, 0.5f, 0.5f, 0.75f, 0.999f, 1.0f, 1.5f};
    std::vector<std::array<float, 4>> pixels;
    for (float r : reds) pixels.push_back({1, r, 0.5f, 2});
    const auto counts = QVHistogramView::calculate(*imageOf(4, 3, pixels), 256);
    std::vector<std::uint64_t> red(256, 0);
    red[0] = 4, red[1] = 1, red[64] = 1, red[128] = 2, red[192] = 1, red[255] = 3;
    EXPECT_EQ(counts.channel[1], red);
    std::vector<std::uint64_t> green(256, 0), blue(256, 0), alpha(256, 0);
    green[128] = 12, blue[255] = 12, alpha[255] = 12;
    EXPECT_EQ(counts.channel[2], green);
    EXPECT_EQ(counts.channel[3], blue);
    EXPECT_EQ(counts.channel[0], alpha);
    // On a 2x screen: 512 bins, so 0.25 is bin 128 and 1/256 bin 2.
    const auto fine = QVHistogramView::calculate(*imageOf(4, 3, pixels), 512);
    EXPECT_EQ(fine.channel[1][128], 1u);
    EXPECT_EQ(fine.channel[1][2], 1u);
    EXPECT_EQ(fine.channel[1][511], 3u);
}

// Eight bins on eight columns, ten rows, a 20 x 20 picture: the cap is 400 / 40 = 10.
TEST(Histogram, BarsEdgesAndOverlapInModeZero) {
    auto c = countsOf(8, 20, 20);
    c.channel[1] = {900, 0, 5, 10, 50, 4, 4, 900};  // red: the end bins do not count; the spike is capped
    c.channel[2] = {0, 0, 5, 0, 0, 4, 8, 0};        // green peaks at 8
    c.channel[3] = {0, 0, 5, 0, 0, 4, 0, 0};        // blue peaks at 5
    const QImage image = QVHistogramView::render(c, 8, 10, 0);
    ASSERT_EQ(image.size(), QSize(8, 10));
    // Column 2: red 10 * 5 / 10 = 5 rows (top 5), green 10 * 5 / 8 = 6 (top 4), blue 10 * 5 / 5 = 10 (top 0).
    EXPECT_EQ(at(image, 2, 0), (Pixel{shade(30, 2, 8), shade(30, 2, 8), shade(30, 2, 8), 255}));  // blue's top edge
    EXPECT_EQ(at(image, 2, 2), (Pixel{0, 0, shade(255, 2, 8), 255}));                                   // blue alone
    EXPECT_EQ(at(image, 2, 4), (Pixel{shade(30, 2, 8), shade(30, 2, 8), shade(30, 2, 8), 255}));  // green's top edge
    EXPECT_EQ(at(image, 2, 5), (Pixel{shade(30, 2, 8), shade(30, 2, 8), shade(30, 2, 8), 255}));  // red's top edge
    EXPECT_EQ(at(image, 2, 9), (Pixel{shade(190, 2, 8), shade(190, 2, 8), shade(190, 2, 8), 255}));  // all three
    // Column 4: red 50 over a cap of 10 reaches the top edge; nothing else there.
    EXPECT_EQ(at(image, 4, 0), (Pixel{shade(30, 4, 8), shade(30, 4, 8), shade(30, 4, 8), 255}));
    EXPECT_EQ(at(image, 4, 1), (Pixel{shade(255, 4, 8), 0, 0, 255}));
    // Column 6: red 4 rows (top 6), green 10 rows: yellow where both cover below red's edge.
    EXPECT_EQ(at(image, 6, 7), (Pixel{shade(255, 6, 8), shade(255, 6, 8), 0, 255}));
    EXPECT_EQ(at(image, 6, 5), (Pixel{0, shade(255, 6, 8), 0, 255}));
    // Column 1: nothing; the end columns use the end bins, which exceed every peak.
    EXPECT_EQ(at(image, 1, 9).a, 0);
    EXPECT_EQ(at(image, 0, 0), (Pixel{shade(30, 0, 8), shade(30, 0, 8), shade(30, 0, 8), 255}));
}

TEST(Histogram, SingleChannelAndOverlapModes) {
    auto c = countsOf(8, 20, 20);
    c.channel[1] = {0, 0, 5, 10, 0, 0, 0, 0};
    c.channel[2] = {0, 0, 5, 0, 10, 0, 0, 0};
    c.channel[3] = {0, 0, 5, 0, 0, 10, 0, 0};
    struct Case {
        int mode, column, row;
        Pixel expected;
    } cases[] = {
        {1, 3, 9, {shade(255, 3, 8), 0, 0, 255}}, {1, 3, 0, {shade(255, 3, 8), 0, 0, 255}},  // no edge colour
        {1, 4, 9, {0, 0, 0, 0}},                  {2, 4, 9, {0, shade(255, 4, 8), 0, 255}},
        {2, 3, 9, {0, 0, 0, 0}},                  {3, 5, 9, {0, 0, shade(255, 5, 8), 255}},
        {3, 2, 4, {0, 0, 0, 0}},                  {3, 2, 5, {0, 0, shade(255, 2, 8), 255}},
        {4, 2, 9, {shade(255, 2, 8), shade(255, 2, 8), shade(255, 2, 8), 255}},  // all three cover
        {4, 3, 9, {0, 0, 0, 0}},                                                 // red alone
    };
    for (const Case& k : cases) {
        const QImage image = QVHistogramView::render(c, 8, 10, k.mode);
        EXPECT_EQ(at(image, k.column, k.row), k.expected) << "mode " << k.mode << " at " << k.column << "," << k.row;
    }
}

TEST(Histogram, EmptyCasesDrawNothing) {
    struct Case {
        const char* name;
        std::uint64_t w, h;
        std::vector<std::uint64_t> red;
    } cases[] = {
        {"all black", 20, 20, {400, 0, 0, 0, 0, 0, 0, 0}},
        {"all white", 20, 20, {0, 0, 0, 0, 0, 0, 0, 400}},
        {"fewer than 40 pixels", 6, 6, {0, 10, 10, 10, 6, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        auto c = countsOf(8, k.w, k.h);
        c.channel[1] = k.red;
        c.channel[2] = k.red;
        c.channel[3] = k.red;
        const QImage image = QVHistogramView::render(c, 8, 10, 0);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(at(image, x, y).a, 0) << k.name << " " << x << "," << y;
    }
}

// The first and last bins (clipped blacks and whites) never set the scale.
TEST(Histogram, PeakIgnoresTheEndBins) {
    auto c = countsOf(8, 40, 40);  // cap 40
    c.channel[1] = {1000, 2, 4, 0, 0, 0, 0, 1000};
    const QImage image = QVHistogramView::render(c, 8, 10, 1);
    EXPECT_EQ(at(image, 2, 0).a, 255);  // the peak of 4 fills the height
    EXPECT_EQ(at(image, 1, 4).a, 0);    // half of it: rows 5..9
    EXPECT_EQ(at(image, 1, 5).a, 255);
}

// On a 2x screen a 128-point view has 256 columns over 512 bins: column i shows bin 2i.
TEST(Histogram, ColumnsSampleEveryOtherBinOnADoubleScreen) {
    auto c = countsOf(512, 100, 100);
    for (std::size_t b = 1; b < 511; ++b) c.channel[1][b] = b % 2 ? 250 : 10;  // even bins low, odd ones high
    c.channel[1][2] = 250;  // keep the peak at the cap (250)
    const QImage image = QVHistogramView::render(c, 256, 50, 1);
    EXPECT_EQ(at(image, 1, 0).a, 255);    // bin 2: full height
    EXPECT_EQ(at(image, 5, 47).a, 0);     // bin 10: 50 * 10 / 250 = 2 rows
    EXPECT_EQ(at(image, 5, 48).a, 255);
}

// ---- the view and the panel ----

class HistogramViewTest : public ::testing::Test {
public:
    void SetUp() override {
        queue.useManualClock(true);
        host.reset(uitest::darkHost(300, 140));
    }
    // Runs the delivered results: the work is on worker queues, the results on our main queue.
    bool waitForPicture(QVHistogramView* view) {
        return uitest::waitUntil(
            [&] {
                runSynchronouslyOnImageProcessingQueue([] {});
                queue.pump();
                return !view->isComputing();
            },
            10);
    }
    qv::MainQueue queue{"histogram-test"};
    std::unique_ptr<QWidget> host;
};

TEST_F(HistogramViewTest, PictureIsMadeOffTheMainThreadAndClicksCycleModes) {
    auto* view = new QVHistogramView(host.get(), &queue);
    view->setGeometry(10, 10, 128, 60);
    host->show();
    std::vector<std::array<float, 4>> ramp;
    for (int i = 0; i < 64; ++i) ramp.push_back({1, i / 64.0f, 1 - i / 64.0f, 0.5f});
    QVImage::Ref image = imageOf(64, 64, ramp);
    view->setImage(image);
    EXPECT_TRUE(view->histogramImage().isNull());  // nothing yet: the work is elsewhere
    ASSERT_TRUE(waitForPicture(view));
    const QSize px = view->pixelSize();
    const QImage expected = QVHistogramView::render(QVHistogramView::calculate(*image, view->binCount()), px.width(),
                                                    px.height(), 0);
    EXPECT_EQ(view->histogramImage(), expected);

    for (int mode : {1, 2, 3, 4, 0}) {
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, 20));
        EXPECT_EQ(view->type(), mode);
        ASSERT_TRUE(waitForPicture(view));
        EXPECT_EQ(view->histogramImage(),
                  QVHistogramView::render(QVHistogramView::calculate(*image, view->binCount()), px.width(), px.height(),
                                          mode));
    }
    view->setEnabled(false);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(view->type(), 0);

    // A result that arrives after a newer image is dropped.
    view->setImage(image);
    view->setImage(nullptr);
    ASSERT_TRUE(waitForPicture(view));
    EXPECT_TRUE(view->histogramImage().isNull());
}

TEST_F(HistogramViewTest, PanelFollowsTheLayerControllersNotifications) {
    QVHistogramViewController panel(nullptr, &queue);
    panel.view()->setParent(host.get());
    host->show();
    EXPECT_EQ(panel.requiredHeight(), panel.view()->height());
    auto& center = qv::NotificationCenter::defaultCenter();
    QVImage::Ref image = imageOf(50, 40, {{1, 0.3f, 0.5f, 0.7f}});
    QVImage::Ref thumbnail = imageOf(25, 20, {{1, 0.2f, 0.4f, 0.6f}});
    const int controllerObject = 0;
    center.post(QVLayerControllerDidGenerateImagesNotification, &controllerObject,
                {{QVLayerControllerImageKey, image}, {QVLayerControllerThumbnailKey, thumbnail}});
    EXPECT_EQ(panel.histogramView()->image(), thumbnail);
    // Without a thumbnail the histogram stays.
    center.post(QVLayerControllerDidGenerateImagesNotification, &controllerObject,
                {{QVLayerControllerImageKey, image}});
    EXPECT_EQ(panel.histogramView()->image(), thumbnail);
    center.post(QVLayerControllerNewImageIsSetNotification, &controllerObject);
    EXPECT_FALSE(panel.histogramView()->image());

    panel.setHistogramEnabled(false);
    EXPECT_FALSE(panel.shadowsClipButton()->buttonEnabled());
    EXPECT_FALSE(panel.highlightsClipButton()->buttonEnabled());
    EXPECT_FALSE(panel.histogramView()->enabled());
    panel.setHistogramEnabled(true);
    EXPECT_TRUE(panel.histogramView()->enabled());
    ASSERT_TRUE(waitForPicture(panel.histogramView()));
}

// With a real layer controller: a render's thumbnail reaches the histogram, and the clipping
// toggles switch the controller's overlays and follow them.
TEST_F(HistogramViewTest, RealRendersAndClippingToggles) {
    qv::MainQueue layersQueue("layers");
    layersQueue.useManualClock(true);
    QVSetLayersMainQueue(&layersQueue);
    qv::UndoManager undo;
    QVSetCurrentUndoManagerProvider([&] { return &undo; });
    QVRegisterLayerGroupClasses();
    QVLayerController::registerArchiveClasses();
    {
        auto controller = QVLayerController::make();
        QVHistogramViewController panel(nullptr, &queue);
        panel.setLayerController(controller);
        panel.view()->setParent(host.get());
        host->show();
        auto drain = [&] {
            for (int i = 0; i < 200; ++i) {
                runSynchronouslyOnImageProcessingQueue([] {});
                if (layersQueue.pump() == 0 && !layersQueue.hasPending() && queue.pump() == 0) return;
            }
        };
        std::vector<std::array<float, 4>> ramp;
        for (int i = 0; i < 48; ++i) ramp.push_back({1, 0.1f + i / 60.0f, 0.4f, 0.9f - i / 60.0f});
        controller->setImage(imageOf(48, 32, ramp));
        controller->setProcessRect({0, 0, 48, 32}, {48, 32});
        QVLayerCoordinator::activateLayer(controller->layers().front());
        drain();
        QVImage::Ref rendered;
        controller->getOutputImages([&](QVImage::Ref, QVImage::Ref thumbnail) { rendered = thumbnail; });
        drain();
        ASSERT_TRUE(rendered);
        EXPECT_EQ(panel.histogramView()->image(), rendered);
        ASSERT_TRUE(waitForPicture(panel.histogramView()));
        EXPECT_FALSE(panel.histogramView()->histogramImage().isNull());

        QTest::mouseClick(panel.shadowsClipButton(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_TRUE(controller->showShadowsClipping());
        EXPECT_FALSE(controller->showHighlightsClipping());
        QTest::mouseClick(panel.highlightsClipButton(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_TRUE(controller->showHighlightsClipping());
        // Switched elsewhere (a key of the main window): the buttons follow the notification.
        controller->setShowShadowsClipping(false);
        drain();
        EXPECT_FALSE(panel.shadowsClipButton()->pushed());
        EXPECT_TRUE(panel.highlightsClipButton()->pushed());
        // Another document's renders do not reach this panel.
        const int other = 0;
        qv::NotificationCenter::defaultCenter().post(QVLayerControllerNewImageIsSetNotification, &other);
        EXPECT_EQ(panel.histogramView()->image(), rendered);
        drain();
        QVLayerCoordinator::sharedCoordinator().reset();
    }
    QVSetCurrentUndoManagerProvider(nullptr);
    QVSetLayersMainQueue(nullptr);
}

TEST_F(HistogramViewTest, GrabsOfAPhotographInEveryMode) {
    QVImage::Ref photo = QVImage::withPath(std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/Flowers2.jpg");
    ASSERT_TRUE(photo);
    QVHistogramViewController panel(nullptr, &queue);
    panel.view()->setParent(host.get());
    host->resize(panel.view()->size());
    host->show();
    panel.histogramView()->setImage(photo->QVImageConstrainedToSize({500, 500}));
    for (int mode = 0; mode < 5; ++mode) {
        panel.histogramView()->setType(std::int8_t(mode));
        ASSERT_TRUE(waitForPicture(panel.histogramView()));
        uitest::saveGrab(*host, QString("histogram_mode%1").arg(mode));
    }
}
