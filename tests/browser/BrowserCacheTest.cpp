// The browser's thumbnail cache with a renderer whose answers come from another thread: a pending
// mark, an arrived thumbnail, a nil answer, a preset whose values change, and answers to requests
// made before the cache was cleared.

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <set>
#include <array>
#include <lcms2.h>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "BrowserTestUtil.h"
#include "image/ColorSpace.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/canvas/QVColorCube.h"

using namespace browsertest;

namespace {

// Answers requests on a thread of its own when the test says so.
class FakeRenderer : public QVPresetThumbnailRenderer {
public:
    bool hasImage() const override { return true; }
    int orientation() const override { return turned; }
    void setPresetPreviewSize(qv::Size s) override { size = s; }
    void resetPreviewCache() override { ++resets; }
    void getThumbnailPreviewForPreset(const QVPreset::Ref& preset, std::function<void(QVImage::Ref)> answer) override {
        std::lock_guard lock(mutex);
        waiting.push_back({preset, std::move(answer)});
    }
    const void* notificationObject() const override { return this; }
    bool holdsLayer(const void*) const override { return false; }

    std::size_t waitingCount() {
        std::lock_guard lock(mutex);
        return waiting.size();
    }
    // Answers the oldest request from a worker thread: a 4 x 2 picture of `grey`, or nothing.
    void answerOldest(std::optional<float> grey) {
        answerOldestWithColour(grey ? std::optional<std::array<float, 3>>({*grey, *grey, *grey}) : std::nullopt);
    }
    // Answers the oldest request from a worker thread with a 3 x 2 dark picture whose top right
    // pixel is white.
    void answerOldestWithACorner() {
        answerOldestFromAWorker([] {
            auto* buf = static_cast<float*>(std::malloc(3 * 2 * 16));
            for (int i = 0; i < 6; ++i) {
                const float v = i == 2 ? 1.0f : 0.0f;
                buf[i * 4] = 1, buf[i * 4 + 1] = v, buf[i * 4 + 2] = v, buf[i * 4 + 3] = v;
            }
            return QVImage::withBuffer(buf, 3, 2);
        });
    }
    // The same with a colour of the working space (R, G, B).
    void answerOldestWithColour(std::optional<std::array<float, 3>> colour) {
        answerOldestFromAWorker([colour] {
            QVImage::Ref image;
            if (colour) {
                auto* buf = static_cast<float*>(std::malloc(4 * 2 * 16));
                for (int i = 0; i < 8; ++i)
                    buf[i * 4] = 1, buf[i * 4 + 1] = (*colour)[0], buf[i * 4 + 2] = (*colour)[1], buf[i * 4 + 3] = (*colour)[2];
                image = QVImage::withBuffer(buf, 4, 2);
            }
            return image;
        });
    }
    // Answers the oldest request, as a renderer does, from a thread other than the main one.
    void answerOldestFromAWorker(const std::function<QVImage::Ref()>& picture) {
        Request r;
        {
            std::lock_guard lock(mutex);
            ASSERT_FALSE(waiting.empty());
            r = std::move(waiting.front());
            waiting.pop_front();
        }
        std::thread worker([&] { r.answer(picture()); });
        worker.join();
    }
    struct Request {
        QVPreset::Ref preset;
        std::function<void(QVImage::Ref)> answer;
    };
    std::mutex mutex;
    std::deque<Request> waiting;
    qv::Size size{};
    int resets = 0;
    int turned = 1;  // the EXIF orientation the window shows the picture in
};

class BrowserCacheTest : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        renderer = std::make_shared<FakeRenderer>();
        browser = std::make_unique<QVPresetCollectionController>(main.get(), library.get());
        browser->setRenderer(renderer);
        presets = library->presetsForGroupIndex(0);
        ASSERT_GE(presets.size(), 3u);
        browser->setVisiblePresets(presets);
    }
    void TearDown() override {
        browser.reset();
        BrowserFixture::TearDown();
    }
    using State = QVPresetCollectionController::CacheState;
    std::shared_ptr<FakeRenderer> renderer;
    std::unique_ptr<QVPresetCollectionController> browser;
    std::vector<QVPreset::Ref> presets;
};

TEST_F(BrowserCacheTest, PendingArrivedAndNilAnswers) {
    EXPECT_EQ(renderer->size.width, 224);
    EXPECT_EQ(renderer->size.height, 148);
    // One request per preset, each marked pending; a refresh asks for nothing more.
    ASSERT_EQ(renderer->waitingCount(), presets.size());
    for (const auto& p : presets) EXPECT_EQ(browser->cacheStateFor(p), State::Pending);
    browser->refreshThumbnails();
    EXPECT_EQ(renderer->waitingCount(), presets.size());

    // An answer from another thread touches nothing until the main queue runs.
    renderer->answerOldest(0.5f);
    EXPECT_EQ(browser->cacheStateFor(presets[0]), State::Pending);
    EXPECT_TRUE(browser->cellAt(0)->thumbnail().isNull());
    main->pump();
    EXPECT_EQ(browser->cacheStateFor(presets[0]), State::Image);
    EXPECT_EQ(browser->cellAt(0)->thumbnail().size(), QSize(4, 2));

    // A nil answer leaves the cell blank and is not asked again until the cache is cleared.
    renderer->answerOldest(std::nullopt);
    main->pump();
    EXPECT_EQ(browser->cacheStateFor(presets[1]), State::NoImage);
    EXPECT_TRUE(browser->cellAt(1)->thumbnail().isNull());
    browser->refreshThumbnails();
    EXPECT_EQ(renderer->waitingCount(), presets.size() - 2);

    // A kept thumbnail goes to a new cell at once, without a request.
    const std::size_t asked = browser->requestCount();
    browser->reloadData();
    EXPECT_EQ(browser->cellAt(0)->thumbnail().size(), QSize(4, 2));
    EXPECT_EQ(browser->requestCount(), asked);
}

TEST_F(BrowserCacheTest, AChangedPresetGetsANewThumbnail) {
    while (renderer->waitingCount()) renderer->answerOldest(0.25f);
    main->pump();
    QVPreset::Ref p = library->createPresetWithName("Mine", presets[0]->parameters());
    ASSERT_TRUE(p);
    browser->setVisiblePresets({p});
    // Same values as presets[0]: the same picture, kept.
    EXPECT_EQ(renderer->waitingCount(), 0u);
    EXPECT_FALSE(browser->cellAt(0)->thumbnail().isNull());
    QVPresetParameterMap changed = *p->parameters();
    QVParameter::Ref first = changed.begin()->second.begin()->second;
    first->setValue(first->value() + 1);
    p->setParameters(changed);
    browser->refreshThumbnails();
    ASSERT_EQ(renderer->waitingCount(), 1u);
    EXPECT_EQ(renderer->waiting.front().preset, p);
    renderer->answerOldest(0.75f);
    main->pump();
    EXPECT_EQ(browser->cacheStateFor(p), State::Image);
    EXPECT_GT(qRed(browser->cellAt(0)->thumbnail().pixel(0, 0)), 150);
}

TEST_F(BrowserCacheTest, AnswersFromBeforeAClearedCacheAreDropped) {
    // The active layer changes while the first thumbnails are on their way.
    browser->reloadAllItems();
    EXPECT_EQ(renderer->resets, 1);
    ASSERT_EQ(renderer->waitingCount(), 2 * presets.size());
    renderer->answerOldest(0.9f);  // made from the old state
    main->pump();
    EXPECT_EQ(browser->cacheStateFor(presets[0]), State::Pending);
    EXPECT_TRUE(browser->cellAt(0)->thumbnail().isNull());
    // The old requests all come back; then the new ones.
    for (std::size_t i = 1; i < presets.size(); ++i) renderer->answerOldest(0.9f);
    renderer->answerOldest(0.1f);
    main->pump();
    EXPECT_EQ(browser->cacheStateFor(presets[0]), State::Image);
    EXPECT_LT(qRed(browser->cellAt(0)->thumbnail().pixel(0, 0)), 60);
}

TEST_F(BrowserCacheTest, ThumbnailsShowTheWorkingSpaceInTheDisplaysColours) {
    struct DisplayProfile {
        explicit DisplayProfile(qv::ColorSpaceRef p) { qvcanvas::setDisplayProfileOverride(std::move(p)); }
        ~DisplayProfile() { qvcanvas::setDisplayProfileOverride(nullptr); }
    } srgb(qv::sRGBColorSpace());
    // A warm brown of the wide working space, inside sRGB's gamut; its bytes read as sRGB would
    // look much duller.
    const std::array<float, 3> brown = {0.55f, 0.40f, 0.25f};
    renderer->answerOldestWithColour(brown);
    main->pump();
    const QImage shown = browser->cellAt(0)->thumbnail();
    ASSERT_FALSE(shown.isNull());

    // Little CMS's own perceptual transform of the picture's bytes (each value x 255, truncated).
    const auto& from = qv::workingColorSpace()->icc();
    const auto& to = qv::sRGBColorSpace()->icc();
    cmsHPROFILE src = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
    cmsHPROFILE dst = cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
    cmsHTRANSFORM x = cmsCreateTransform(src, TYPE_RGB_8, dst, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    ASSERT_TRUE(x);
    const std::uint8_t in[3] = {std::uint8_t(brown[0] * 255), std::uint8_t(brown[1] * 255), std::uint8_t(brown[2] * 255)};
    std::uint8_t out[3];
    cmsDoTransform(x, in, out, 1);
    cmsDeleteTransform(x);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);

    const QColor pixel = shown.pixelColor(1, 1);
    // Within the colour cube's interpolation of the transform.
    EXPECT_NEAR(pixel.red(), out[0], 3);
    EXPECT_NEAR(pixel.green(), out[1], 3);
    EXPECT_NEAR(pixel.blue(), out[2], 3);
    // Not the working space's bytes drawn as they are.
    EXPECT_GT(std::abs(pixel.red() - int(in[0])) + std::abs(pixel.green() - int(in[1])) + std::abs(pixel.blue() - int(in[2])), 20);
}

// Records which widgets painted.
class PaintRecorder : public QObject {
public:
    std::set<QObject*> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted.insert(watched);
        return false;
    }
};

TEST_F(BrowserCacheTest, AGroupOf500ScrollsWhileItsThumbnailsArePending) {
    // Five hundred presets of different values: five hundred thumbnails to make, none answered.
    std::vector<QVPreset::Ref> many;
    for (int i = 0; i < 500; ++i) {
        auto contrast = QVParameter::parameterWithName("Contrast", -100, 100, 0, "QVToneEffect_Contrast");
        contrast->setValue(-100.0f + 0.4f * float(i));
        QVPresetParameterMap values;
        values["QVToneGroup"][contrast->identifier()] = contrast;
        auto p = QVPreset::withName("Look " + std::to_string(i + 1));
        p->setParameters(values);
        many.push_back(p);
    }
    QWidget* host = uitest::darkHost(900, 130);
    browser->view()->setParent(host);
    browser->view()->setGeometry(0, 0, 900, 130);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    const std::size_t earlier = renderer->waitingCount();
    browser->setVisiblePresets(many);
    ASSERT_EQ(browser->cells().size(), 500u);
    EXPECT_EQ(renderer->waitingCount(), earlier + 500);
    EXPECT_EQ(browser->cacheStateFor(many[0]), State::Pending);
    EXPECT_EQ(browser->cacheStateFor(many[499]), State::Pending);

    PaintRecorder recorder;
    for (const auto& cell : browser->cells()) cell->installEventFilter(&recorder);
    QCoreApplication::processEvents();
    QScrollBar* bar = browser->scrollArea()->horizontalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    const int step = QVPresetCellController::kWidth + QVPresetCollectionController::kSpacing;
    EXPECT_GE(bar->maximum(), 500 * step - 900);

    // The vertical wheel scrolls the strip sideways, as far as the middle of the group.
    QWidget* viewport = browser->scrollArea()->viewport();
    for (int i = 0; i < 50; ++i) {
        QWheelEvent wheel(QPointF(450, 60), viewport->mapToGlobal(QPointF(450, 60)), QPoint(), QPoint(0, -1200),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(bar->value(), 50 * 600);
    // The cells now in sight are drawn, though not one thumbnail has come.
    const std::size_t first = std::size_t(bar->value() / step) + 1, last = std::size_t((bar->value() + 900) / step) - 1;
    ASSERT_LT(last, 500u);
    EXPECT_TRUE(uitest::waitUntil(
        [&] {
            for (std::size_t i = first; i <= last; ++i)
                if (!recorder.painted.count(browser->cellAt(i))) return false;
            return true;
        },
        10));
    EXPECT_FALSE(recorder.painted.count(browser->cellAt(499))) << "cells far out of sight are not drawn";
    EXPECT_TRUE(browser->cellAt(first)->thumbnail().isNull());
    uitest::saveGrab(*browser->view(), "browser-500-pending");
    // Nothing was asked twice while scrolling.
    EXPECT_EQ(renderer->waitingCount(), earlier + 500);
    EXPECT_EQ(browser->requestCount(), earlier + 500);

    // Released, the answers fill the cells in sight.
    while (renderer->waitingCount()) renderer->answerOldest(0.6f);
    main->pump();
    for (std::size_t i = first; i <= last; ++i) EXPECT_FALSE(browser->cellAt(i)->thumbnail().isNull()) << i;
    EXPECT_EQ(browser->cacheStateFor(many[499]), State::Image);
    uitest::saveGrab(*browser->view(), "browser-500-arrived");
    browser.reset();
    delete host;
}

// A turn of the picture in the window turns the thumbnails: the renderer is told the cell's size
// in the picture's axes (on its side for a quarter turn), thumbnails of before the turn are
// dropped, and each new one is turned as the canvas turns the picture. The 3 x 2 answer's white
// top right corner goes to the bottom right after a clockwise quarter turn (orientation 6), the
// bottom left after a half turn (3) and the top left after a counter-clockwise one (8).
TEST_F(BrowserCacheTest, ATurnOfThePictureTurnsTheThumbnails) {
    struct Case {
        int orientation;
        double sizeW, sizeH;
        QSize shown;
        QPoint white;
    };
    const Case cases[] = {{6, 148, 224, {2, 3}, {1, 2}},
                          {3, 224, 148, {3, 2}, {0, 1}},
                          {8, 148, 224, {2, 3}, {0, 0}},
                          {1, 224, 148, {3, 2}, {2, 0}}};
    for (const Case& c : cases) {
        const int resets = renderer->resets;
        const std::size_t before = renderer->waitingCount();
        renderer->turned = c.orientation;
        qv::NotificationCenter::defaultCenter().post(QVLayerControllerDidChangeOrientationNotification,
                                                     renderer->notificationObject());
        EXPECT_EQ(renderer->size.width, c.sizeW) << c.orientation;
        EXPECT_EQ(renderer->size.height, c.sizeH) << c.orientation;
        EXPECT_GT(renderer->resets, resets) << c.orientation;
        ASSERT_EQ(renderer->waitingCount(), before + presets.size()) << "every thumbnail made again";
        // The answers to requests of before the turn are dropped.
        for (std::size_t i = 0; i < before; ++i) renderer->answerOldestWithACorner();
        main->pump();
        EXPECT_EQ(browser->cacheStateFor(presets[0]), State::Pending) << c.orientation;
        renderer->answerOldestWithACorner();
        main->pump();
        const QImage shown = browser->cellAt(0)->thumbnail();
        ASSERT_EQ(shown.size(), c.shown) << c.orientation;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                EXPECT_EQ(qGray(shown.pixel(x, y)) > 128, QPoint(x, y) == c.white)
                    << "orientation " << c.orientation << " at " << x << ", " << y;
        while (renderer->waitingCount()) renderer->answerOldestWithACorner();
        main->pump();
    }
    // The same orientation again (a notice without a change) makes nothing again.
    const std::size_t asked = browser->requestCount();
    qv::NotificationCenter::defaultCenter().post(QVLayerControllerDidChangeOrientationNotification,
                                                 renderer->notificationObject());
    EXPECT_EQ(browser->requestCount(), asked);
}

TEST_F(BrowserCacheTest, AnAnswerAfterTheBrowserIsGoneIsHarmless) {
    browser.reset();
    renderer->answerOldest(0.5f);
    main->pump();
    SUCCEED();
}

}  // namespace
