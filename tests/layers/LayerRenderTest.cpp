#include <gtest/gtest.h>

#include <tuple>

#include "foundation/Parallel.h"

#include "LayerTestEffects.h"
#include "LayersTestUtil.h"
#include "layers/QVLayer.h"

namespace {

class RecordingParent : public QVChildDelegate {
public:
    void childDidChangeState(QVChild&, const qv::UserInfo* info) override {
        ++changes;
        if (info) lastInfo = *info;
    }
    void childDidToggleModifying(QVChild&) override {}
    int changes = 0;
    qv::UserInfo lastInfo;
};

class LayerRenderTest : public LayersTest {
protected:
    void SetUp() override {
        LayersTest::SetUp();
        registerLayerTestClasses();
        layer = QVLayer::withGroups({std::make_shared<QVTestThreeGroup>(), std::make_shared<QVTestThreeGroup>()});
        parent = std::make_shared<RecordingParent>();
        layer->setParent(parent);
        layer->prepareForCamData(QVNeutralCamData());
        layer->setInputImage(flatImage(8, 6, 0.25f), flatImage(8, 6, 0.f), {8, 6}, {0, 0, 8, 6});
        layer->setThumbnail(flatImage(4, 3, 0.25f), flatImage(4, 3, 0.f));
    }
    void setAmount(std::size_t g, std::size_t e, float v) {
        layer->groups()[g]->effects()[e]->parameterForKey("Amount")->setValue(v);
        flushProcessing();
    }
    // Full-size runs of every effect, group by group, then zeroes the counters.
    std::vector<int> peekRuns(bool thumbnail) {
        std::vector<int> runs;
        const auto& source = thumbnail ? layer->thumbnailGroups() : layer->groups();
        for (const auto& g : source)
            for (std::size_t i = 0; i < 3; ++i)
                runs.push_back(thumbnail ? countEffect(g, i).counter.thumb.load() : countEffect(g, i).counter.full.load());
        return runs;
    }
    std::vector<int> takeRuns(bool thumbnail = false) {
        std::vector<int> runs;
        const auto& source = thumbnail ? layer->thumbnailGroups() : layer->groups();
        for (const auto& g : source)
            for (std::size_t i = 0; i < 3; ++i)
                runs.push_back(thumbnail ? countEffect(g, i).counter.thumb.load() : countEffect(g, i).counter.full.load());
        for (const auto& groups : {layer->groups(), layer->thumbnailGroups()})
            for (const auto& g : groups)
                for (std::size_t i = 0; i < 3; ++i) countEffect(g, i).counter.reset();
        return runs;
    }
    std::pair<QVImage::Ref, QVImage::Ref> render() {
        layer->prepareForProcess();
        QVImage::Ref image, thumb;
        layer->getOutputImage(&image, &thumb);
        return {image, thumb};
    }

    QVLayer::Ref layer;
    std::shared_ptr<RecordingParent> parent;
};

TEST_F(LayerRenderTest, RenderWithNothingChangedIsACopyOfTheInput) {
    auto [image, thumb] = render();
    ASSERT_TRUE(image && thumb);
    EXPECT_FLOAT_EQ(image->data()[1], 0.25f);
    EXPECT_EQ(image->imageWidth(), 8u);
    EXPECT_EQ(thumb->imageWidth(), 4u);
    EXPECT_EQ(takeRuns(), std::vector<int>(6, 0));
}

// A change re-runs the changed effect and everything after it, on both chains, and nothing before.
TEST_F(LayerRenderTest, ChangeReRunsFromTheChangedEffectOnBothChains) {
    setAmount(0, 0, 10);
    setAmount(0, 2, 20);
    setAmount(1, 1, 30);
    auto [first, firstThumb] = render();
    EXPECT_EQ(takeRuns(), (std::vector<int>{1, 0, 1, 0, 1, 0}));
    EXPECT_NEAR(first->data()[1], 0.25f + 0.1f + 0.2f + 0.3f, 1e-6);
    EXPECT_NEAR(firstThumb->data()[1], 0.25f + 0.6f, 1e-6);

    // Effect 2 of group 0 changes. Only the group's last changed effect was cached, so group 0
    // runs from its start; the effect before the changed one that runs (0) is cached this time.
    setAmount(0, 2, 40);
    auto [second, secondThumb] = render();
    EXPECT_EQ(takeRuns(), (std::vector<int>{1, 0, 1, 0, 1, 0}));
    EXPECT_NEAR(second->data()[1], 0.25f + 0.1f + 0.4f + 0.3f, 1e-6);
    // The twins follow the main values and run in lockstep.
    EXPECT_NEAR(secondThumb->data()[1], 0.25f + 0.8f, 1e-6);

    // The same slider dragged on: from its cached predecessor on.
    setAmount(0, 2, 45);
    auto [third, thirdThumb] = render();
    EXPECT_EQ(peekRuns(true), (std::vector<int>{0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(takeRuns(), (std::vector<int>{0, 0, 1, 0, 1, 0}));
    EXPECT_NEAR(third->data()[1], 0.25f + 0.1f + 0.45f + 0.3f, 1e-6);
    EXPECT_NEAR(thirdThumb->data()[1], 0.25f + 0.85f, 1e-6);

    // A change in the last group leaves the first group alone.
    setAmount(1, 1, 50);
    render();
    EXPECT_EQ(takeRuns(), (std::vector<int>{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(takeRuns(true), (std::vector<int>{0, 0, 0, 0, 0, 0}));  // counters were reset above

    // Nothing changed: nothing runs.
    render();
    EXPECT_EQ(takeRuns(), std::vector<int>(6, 0));
}

// The thumbnail twin of an effect runs beside the full-size run rather than after it, and the two
// pictures are what each chain alone makes of its input.
TEST_F(LayerRenderTest, TheTwinRunsBesideTheFullSizeRun) {
    if (qv::parallelism() < 2) GTEST_SKIP() << "one processor: nothing runs beside anything";
    auto meeting = std::make_shared<TwinMeeting>();
    countEffect(layer->groups()[0], 1).meeting = meeting;
    countEffect(layer->thumbnailGroups()[0], 1).meeting = meeting;
    setAmount(0, 1, 10);
    setAmount(1, 2, 30);
    auto [image, thumb] = render();
    EXPECT_TRUE(meeting->metWhileRunning);
    EXPECT_EQ(takeRuns(), (std::vector<int>{0, 1, 0, 0, 0, 1}));
    ASSERT_TRUE(image && thumb);
    EXPECT_NEAR(image->data()[1], 0.25f + 0.1f + 0.3f, 1e-6);
    EXPECT_NEAR(thumb->data()[1], 0.25f + 0.1f + 0.3f, 1e-6);
    EXPECT_EQ(thumb->imageWidth(), 4u);
}

// A failing effect is left out: the picture is what the other effects make of the input, on both
// chains, and not the half-written scratch it leaves behind.
TEST_F(LayerRenderTest, AFailingEffectIsLeftOutOfThePicture) {
    setAmount(0, 0, 10);
    setAmount(0, 1, 20);
    setAmount(1, 2, 30);
    for (const auto& groups : {layer->groups(), layer->thumbnailGroups()}) countEffect(groups[0], 1).failsHalfWay = true;
    auto [image, thumb] = render();
    ASSERT_TRUE(image && thumb);
    EXPECT_EQ(takeRuns(), (std::vector<int>{1, 1, 0, 0, 0, 1}));
    for (const auto& [picture, w, h] : {std::tuple{image, 8u, 6u}, std::tuple{thumb, 4u, 3u}}) {
        ASSERT_EQ(picture->imageWidth(), w);
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(picture->data()[i * 4 + 1], 0.25f + 0.1f + 0.3f, 1e-6);
            EXPECT_NEAR(picture->data()[i * 4 + 3], 0.25f + 0.1f + 0.3f, 1e-6);
        }
    }
}

// The filters of one render pass their large work blocks on to each other, and the render holds
// them a moment for the next one (a preview following a slider): that one touches no fresh
// memory. The hold's end is the work blocks' own concern; releasing it here keeps tests apart.
TEST_F(LayerRenderTest, WorkBlocksOfARenderServeTheNextOne) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    setAmount(0, 0, 10);
    auto& effect = countEffect(layer->groups()[0], 0);
    effect.usesWorkPlane = true;
    auto [image, thumb] = render();
    ASSERT_TRUE(image);
    EXPECT_GE(effect.keptAfterItsPlane, std::size_t{16} << 20);
    EXPECT_GE(qv::kern::keptWorkBlockBytes(), std::size_t{16} << 20);
    const std::size_t fresh = qv::kern::freshWorkBlockBytes();
    setAmount(0, 0, 20);
    auto [again, thumbAgain] = render();
    ASSERT_TRUE(again);
    EXPECT_EQ(qv::kern::freshWorkBlockBytes(), fresh);
    qv::kern::releaseHeldWorkBlocks();
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
}

// Only changed effects without a cached image count, and only in enabled groups.
TEST_F(LayerRenderTest, WorkEstimateCountsChangedUncachedEffects) {
    const QVImage::Ref image = flatImage(5, 4, 0.5f);
    EXPECT_EQ(layer->estimatedWorkForImage(image), 0);
    setAmount(0, 0, 10);
    setAmount(0, 2, 20);
    setAmount(1, 1, 30);
    EXPECT_EQ(layer->estimatedWorkForImage(image), 20 * (10 + 20 + 30));
    // A render caches each group's last changed effect (0/2 and 1/1); 0/0 stays uncached.
    render();
    EXPECT_EQ(layer->estimatedWorkForImage(image), 20 * 10);
    layer->groups()[0]->setEnabled(false);
    EXPECT_EQ(layer->estimatedWorkForImage(image), 0);
    setAmount(1, 2, 50);
    EXPECT_EQ(layer->estimatedWorkForImage(image), 20 * 50);
    // A switched-off group counts for nothing, even one whose effect would still run.
    countEffect(layer->groups()[1], 0).refusesBypass = true;
    layer->groups()[1]->setEnabled(false);
    EXPECT_EQ(layer->estimatedWorkForImage(image), 0);
}

TEST_F(LayerRenderTest, NoCachedOrScratchImageIsHandedOut) {
    setAmount(0, 1, 10);
    auto [image, thumb] = render();
    for (const auto& groups : {layer->groups(), layer->thumbnailGroups()})
        for (const auto& g : groups)
            for (const auto& e : g->effects()) {
                EXPECT_NE(e->cachedImage(), image);
                EXPECT_NE(e->cachedImage(), thumb);
            }
    // Scribbling over the result leaves the next render untouched.
    image->data()[1] = 99;
    setAmount(1, 0, 5);
    auto [again, t2] = render();
    EXPECT_NEAR(again->data()[1], 0.25f + 0.1f + 0.05f, 1e-6);
}

TEST_F(LayerRenderTest, NoInputAnswersNothingAndLeavesTheThumbnailPlace) {
    layer->resetCache();
    flushProcessing();
    QVImage::Ref image = flatImage(1, 1, 0), thumb = flatImage(1, 1, 0);
    const QVImage::Ref before = thumb;
    layer->prepareForProcess();
    layer->getOutputImage(&image, &thumb);
    EXPECT_FALSE(image);
    EXPECT_EQ(thumb, before);
}

TEST_F(LayerRenderTest, CachePolicyTwoRendersUncachedAndDropsTheInput) {
    setAmount(0, 0, 10);
    setAmount(1, 2, 10);
    layer->setCachePolicy(2);
    auto [image, thumb] = render();
    ASSERT_TRUE(image);
    EXPECT_NEAR(image->data()[1], 0.45f, 1e-6);
    EXPECT_FALSE(thumb);
    EXPECT_FALSE(layer->hasInput());
    // The uncached walk runs every effect of every group that needs processing, without the twins.
    EXPECT_EQ(takeRuns(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(takeRuns(true), std::vector<int>(6, 0));
}

TEST_F(LayerRenderTest, ChangesInOneTurnPostOneStateNotification) {
    int posts = 0;
    qv::ScopedObserver obs(qv::NotificationCenter::defaultCenter(), kQVLayerDidChangeStateNotification, layer.get(),
                           [&](const qv::Notification&) { ++posts; });
    setAmount(0, 0, 1);
    setAmount(0, 1, 2);
    setAmount(1, 0, 3);
    drain();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(parent->changes, 3);
    setAmount(0, 0, 4);
    drain();
    EXPECT_EQ(posts, 2);
}

TEST_F(LayerRenderTest, TogglingAnUnchangedGroupInvalidatesNothing) {
    render();
    takeRuns();
    int posts = 0;
    qv::ScopedObserver obs(qv::NotificationCenter::defaultCenter(), kQVLayerDidChangeStateNotification, layer.get(),
                           [&](const qv::Notification&) { ++posts; });
    layer->groups()[0]->setEnabled(false);
    drain();
    EXPECT_EQ(parent->changes, 0);
    EXPECT_EQ(posts, 1);
    EXPECT_FALSE(layer->thumbnailGroups()[0]->enabled());

    // A group with a changed effect: switching it off re-renders the groups after it.
    layer->groups()[0]->setEnabled(true);
    setAmount(0, 0, 10);
    render();
    takeRuns();
    parent->changes = 0;
    setAmount(1, 0, 10);
    render();
    takeRuns();
    parent->changes = 0;
    layer->groups()[0]->setEnabled(false);
    EXPECT_EQ(parent->changes, 1);
    auto [image, thumb] = render();
    EXPECT_EQ(takeRuns(), (std::vector<int>{0, 0, 0, 1, 0, 0}));
    EXPECT_NEAR(image->data()[1], 0.25f + 0.1f, 1e-6);
}

}  // namespace
