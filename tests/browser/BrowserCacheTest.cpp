// The browser's thumbnail cache with a renderer whose answers come from another thread: a pending
// mark, an arrived thumbnail, a nil answer, a preset whose values change, and answers to requests
// made before the cache was cleared.

#include <QTest>
#include <deque>
#include <mutex>
#include <thread>

#include "BrowserTestUtil.h"
#include "ui/browser/QVPresetCollectionController.h"

using namespace browsertest;

namespace {

// Answers requests on a thread of its own when the test says so.
class FakeRenderer : public QVPresetThumbnailRenderer {
public:
    bool hasImage() const override { return true; }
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
        Request r;
        {
            std::lock_guard lock(mutex);
            ASSERT_FALSE(waiting.empty());
            r = std::move(waiting.front());
            waiting.pop_front();
        }
        std::thread worker([&] {
            QVImage::Ref image;
            if (grey) {
                auto* buf = static_cast<float*>(std::malloc(4 * 2 * 16));
                for (int i = 0; i < 8; ++i) buf[i * 4] = 1, buf[i * 4 + 1] = buf[i * 4 + 2] = buf[i * 4 + 3] = *grey;
                image = QVImage::withBuffer(buf, 4, 2);
            }
            r.answer(image);
        });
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

TEST_F(BrowserCacheTest, AnAnswerAfterTheBrowserIsGoneIsHarmless) {
    browser.reset();
    renderer->answerOldest(0.5f);
    main->pump();
    SUCCEED();
}

}  // namespace
