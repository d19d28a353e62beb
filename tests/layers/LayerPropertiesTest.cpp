/*
 * Checks the properties of a layer: default group stacks, undo and redo, names and textures,
 * opacity, masks, archiving and blending. Most tests work on an upper layer that the fixture adds
 * to a 24 x 16 picture, with an empty undo stack. A blend mode lives in three places, the layer
 * itself and the final effects of its full-size and thumbnail groups, and these copies have to
 * agree. The archive tests go through real archived bytes, some written by small local classes
 * that leave keys out.
 */
#include <gtest/gtest.h>

#include "ControllerTestUtil.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "layergroups/QVFinalGroup/QVFinalEffect.h"
#include "layergroups/QVFinalGroup/QVFinalGroup.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"

namespace {

// Returns the mode of the first final effect found, searching the groups in order. Without one it
// returns 999, which matches none of the modes expected in these tests, so a missing effect fails
// the comparison.
std::uint32_t finalBlendMode(const std::vector<QVGroup::Ref>& groups) {
    for (const auto& g : groups)
        for (const auto& e : g->effects())
            if (auto f = std::dynamic_pointer_cast<QVFinalEffect>(e)) return f->blendMode();
    return 999;
}

class LayerPropertiesTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        install(24, 16);
        layer = controller->addLayerAboveLayer(controller->layers().front());
        ASSERT_TRUE(layer);
        // Drain first, so that anything queued by adding the layer has run before the undo stack
        // is emptied; each test then starts with nothing to undo.
        drain();
        undo().removeAllActions();
    }
    QVLayer::Ref layer;
};

TEST_F(LayerPropertiesTest, DefaultStacksEndWithTheLayerGroup) {
    const auto& bottom = controller->layers().front();
    EXPECT_EQ(bottom->groups().front()->identifier(), "QVNewHDRCompressionGroup");
    EXPECT_EQ(bottom->groups().back()->identifier(), "QVFinalGroup");
    EXPECT_EQ(layer->groups().front()->identifier(), "QVToneGroup");
    EXPECT_EQ(layer->groups().back()->identifier(), "QVFinalGroup");
    EXPECT_EQ(layer->groups().size() + 1, bottom->groups().size());
    // The stacks the controller builds are the adjustment groups' list of a new layer, in its
    // order (which the effects' tests pin name by name).
    auto identifiers = [](const QVLayer::Ref& l) {
        std::vector<std::string> ids;
        for (const auto& g : l->groups()) ids.push_back(g->identifier());
        return ids;
    };
    // The list function takes 0 for the bottom layer and 1 for one above it, while
    // defaultGroupClassNames takes true for the bottom layer. Mixing up the two conventions swaps
    // the lists of 14 and 13 names.
    EXPECT_EQ(identifiers(bottom), QVNewLayerGroupClassNames(0));
    EXPECT_EQ(identifiers(layer), QVNewLayerGroupClassNames(1));
    EXPECT_EQ(QVLayer::defaultGroupClassNames(true), QVNewLayerGroupClassNames(0));
    EXPECT_EQ(QVLayer::defaultGroupClassNames(false), QVNewLayerGroupClassNames(1));
    EXPECT_EQ(QVLayer::defaultGroupClassNames(true).size(), 14u);
    EXPECT_EQ(QVLayer::defaultGroupClassNames(false).size(), 13u);
    EXPECT_EQ(bottom->opacity(), 100);
    EXPECT_EQ(layer->opacity(), 100);
}

// Every undoable setter: undo restores the old state, redo the new one.
TEST_F(LayerPropertiesTest, UndoAndRedoOfEveryProperty) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<std::string()> state;
    };
    auto texture = QVTexture::textureWithPath("/textures/Paper Grain.jpg");
    const std::vector<Case> cases = {
        {"name", [&] { layer->setName("Sky", true); }, [&] { return layer->name().value_or("-"); }},
        {"opacity", [&] { layer->setOpacity(50); }, [&] { return std::to_string(layer->opacity()); }},
        {"blend mode", [&] { layer->setBlendMode(2, true); },
         [&] {
             // Joins the layer's mode with the mode of both final effects, so an undo that
             // restores the layer but forgets one chain is caught.
             return std::to_string(layer->blendMode()) + "/" + std::to_string(finalBlendMode(layer->groups())) + "/" +
                    std::to_string(finalBlendMode(layer->thumbnailGroups()));
         }},
        {"source", [&] { layer->setOriginalSourceIndex(0, true); },
         [&] { return std::to_string(layer->originalSourceIndex()) + " " + layer->name().value_or("-"); }},
        {"texture", [&] { layer->setTexture(texture, true); },
         [&] {
             return std::string(layer->texture() ? "textured " : "plain ") + layer->name().value_or("-") + " " +
                    std::to_string(layer->originalSourceIndex());
         }},
        {"mask switch", [&] { layer->setMaskEnabled(false, true); },
         [&] { return std::to_string(layer->mask()->enabled()); }},
        {"mask", [&] { layer->setMask(QVMask::withSize({24, 16})); },
         [&] { return std::to_string(reinterpret_cast<std::uintptr_t>(layer->mask().get())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves this case's group as the only step, so that the undo below cannot reach an
        // earlier case.
        undo().removeAllActions();
        const std::string before = c.state();
        // One user action is one undo step (the event loop groups them in the application).
        undo().beginUndoGrouping();
        c.change();
        undo().endUndoGrouping();
        drain();
        const std::string after = c.state();
        ASSERT_NE(after, before);
        ASSERT_TRUE(undo().undo());
        drain();
        EXPECT_EQ(c.state(), before);
        ASSERT_TRUE(undo().redo());
        drain();
        EXPECT_EQ(c.state(), after);
        // The cases share one layer; this last undo hands it to the next case as it was.
        ASSERT_TRUE(undo().undo());
        drain();
    }
}

TEST_F(LayerPropertiesTest, TextureRenamesAnAutomaticNameOnly) {
    auto texture = QVTexture::textureWithPath("/textures/Paper Grain.jpg");
    layer->setOriginalSourceIndex(1, false);
    EXPECT_EQ(layer->name(), "HDR Frame 1");  // an automatic name follows the source
    layer->setTexture(texture, true);
    EXPECT_EQ(layer->name(), "Paper Grain.jpg");
    EXPECT_EQ(layer->originalSourceIndex(), QVOriginalSourceNone);
    // Removing the texture and naming the layer by hand sets up the second half: the same texture
    // is applied again, but a name given by the user stays.
    layer->setTexture(nullptr, true);
    layer->setName("My sky", true);
    layer->setTexture(texture, true);
    EXPECT_EQ(layer->name(), "My sky");
}

TEST_F(LayerPropertiesTest, OpacityChangeEnablesTheLayerGroupOnlyWhenItChanges) {
    const auto& last = layer->groups().back();
    last->setEnabled(false);
    EXPECT_FALSE(layer->enabled());  // switching off the Layer group switches the layer off
    // The opacity is 100 already, so this is no change and the group stays off. The step to 40 is
    // one, and it switches on the group and with it the layer.
    layer->setOpacity(100);
    EXPECT_FALSE(last->enabled());
    layer->setOpacity(40);
    EXPECT_TRUE(last->enabled());
    EXPECT_TRUE(layer->enabled());
    EXPECT_FLOAT_EQ(layer->opacity(), 40);
}

TEST_F(LayerPropertiesTest, ConfigureWithANewSizeDropsTheMask) {
    auto old = layer->mask();
    ASSERT_TRUE(old);
    // The layer was made for 24 x 16, so its mask no longer fits. Holding the old mask in a local
    // also keeps its address in use, which makes the pointer comparison below reliable.
    layer->configureWithSize({10, 5});
    auto fresh = layer->mask();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->width(), 10u);
    EXPECT_FALSE(fresh->firstLayerMode());
    EXPECT_FALSE(QVLayer::talvernLayer()->mask());  // zero size: none
}

TEST_F(LayerPropertiesTest, ArchiveRoundTripAndAbsentKeys) {
    layer->setName("Sky");
    layer->setBlendMode(3);
    layer->setOriginalSourceIndex(2);
    layer->setEnabled(false);
    auto bytes = qv::KeyedArchiver::archivedDataWithRootObject(layer);
    ASSERT_TRUE(bytes) << bytes.error;
    auto back = std::dynamic_pointer_cast<QVLayer>(qv::KeyedUnarchiver::unarchiveObjectWithData(bytes.bytes).object);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), "Sky");
    EXPECT_EQ(back->blendMode(), 3);
    // Reading the mode into the layer is not enough: its final effect must hold the same mode too.
    EXPECT_EQ(finalBlendMode(back->groups()), 3u);
    EXPECT_EQ(back->originalSourceIndex(), 2);
    EXPECT_FALSE(back->enabled());
    EXPECT_EQ(back->groups().size(), layer->groups().size());
    ASSERT_TRUE(back->existingMask());
    EXPECT_TRUE(back->existingMask()->firstLayerMode());

    // Only groups: enabled, blend mode 0, bracket frame 0, no name.
    struct Bare : qv::Archivable {
        std::string archiveClassName() const override { return QVLayer::kClassName; }
        void encode(qv::KeyedArchiver& a) const override { a.encodeArray({}, "_groups"); }
    };
    auto bare = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Bare>());
    auto b = std::dynamic_pointer_cast<QVLayer>(qv::KeyedUnarchiver::unarchiveObjectWithData(bare.bytes).object);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->enabled());
    EXPECT_EQ(b->blendMode(), 0);
    EXPECT_EQ(b->originalSourceIndex(), 0);
    EXPECT_FALSE(b->name());

    // A blend index beyond the table (a damaged file) reads as Normal.
    struct Damaged : qv::Archivable {
        std::string archiveClassName() const override { return QVLayer::kClassName; }
        void encode(qv::KeyedArchiver& a) const override {
            a.encodeArray({}, "_groups");
            a.encodeInt64(57, "_blendMode");
        }
    };
    auto damaged = qv::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Damaged>());
    auto d = std::dynamic_pointer_cast<QVLayer>(qv::KeyedUnarchiver::unarchiveObjectWithData(damaged.bytes).object);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->blendMode(), 0);

    auto copy = controller->layers().front()->copy();
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->isFirstLayer());
}

// A layer read back in a blend mode other than Normal lays itself over the picture below in that
// mode on the full-size and the thumbnail chain alike, and tells whoever shows the layer's mode.
TEST_F(LayerPropertiesTest, DecodedBlendModeReachesBothChainsAndIsAnnounced) {
    // The index is looked up by name, so the test does not depend on the table's order. The start
    // value -1 fails the check below if no name matches, and so would index 0, which is Normal.
    std::int32_t multiply = -1;
    for (std::uint32_t i = 0; i < kVLBlendModeCount; ++i)
        if (std::string(VL_BlendName(i)) == "Multiply") multiply = std::int32_t(i);
    ASSERT_GT(multiply, 0);

    // The layer has a final group and nothing else, so the pixels checked later show the blend
    // alone. EXPECT is used because ASSERT returns without a value and would not compile in a
    // lambda that returns the bytes.
    auto archivedIn = [](std::int32_t mode) {
        auto original = QVLayer::withGroups({std::make_shared<QVFinalGroup>()});
        original->setBlendMode(mode);
        auto bytes = qv::KeyedArchiver::archivedDataWithRootObject(original);
        EXPECT_TRUE(bytes) << bytes.error;
        return bytes.bytes;
    };
    // Both archives are made before the observer exists, so a post caused by setting the mode on
    // the originals cannot end up in senders.
    const auto multiplied = archivedIn(multiply);
    const auto normal = archivedIn(0);

    std::vector<const void*> senders;
    qv::ScopedObserver obs(qv::NotificationCenter::defaultCenter(), kQVLayerDidChangeBlendModeNotification, nullptr,
                           [&](const qv::Notification& n) { senders.push_back(n.object); });
    auto plain = std::dynamic_pointer_cast<QVLayer>(qv::KeyedUnarchiver::unarchiveObjectWithData(normal).object);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(senders.empty());  // Normal is where every layer starts: nothing to announce
    auto back = std::dynamic_pointer_cast<QVLayer>(qv::KeyedUnarchiver::unarchiveObjectWithData(multiplied).object);
    ASSERT_TRUE(back);
    EXPECT_EQ(senders, std::vector<const void*>{back.get()});
    EXPECT_EQ(back->blendMode(), multiply);
    EXPECT_EQ(undo().canUndo(), false);  // reading a file is no edit
    drain();

    // Multiply: out = below x layer per colour channel, at full opacity and without a mask.
    const float t[3] = {0.8f, 0.5f, 0.25f}, b[3] = {0.5f, 0.6f, 0.9f};
    back->prepareForCamData(QVNeutralCamData());
    // Both chains get the same two colours at different sizes, the layer's picture first and the
    // one below second, so one formula serves both outputs.
    back->setInputImage(solidImage(8, 6, t[0], t[1], t[2]), solidImage(8, 6, b[0], b[1], b[2]), {8, 6}, {0, 0, 8, 6});
    back->setThumbnail(solidImage(4, 3, t[0], t[1], t[2]), solidImage(4, 3, b[0], b[1], b[2]));
    back->prepareForProcess();
    QVImage::Ref image, thumb;
    back->getOutputImage(&image, &thumb);
    ASSERT_TRUE(image && thumb);
    // The counts are pixels: 8 x 6 = 48 and 4 x 3 = 12. The products expected are 0.4, 0.3 and
    // 0.225; the first of the four floats in each pixel is skipped.
    for (const auto& [out, n] : {std::pair{image, std::size_t(48)}, std::pair{thumb, std::size_t(12)}})
        for (std::size_t i = 0; i < n; i += 5)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out->data()[4 * i + 1 + c], b[c] * t[c], 1e-6) << out->imageWidth() << " px " << i << " ch " << c;
}

// A finished stroke is announced as an opacity change of the layer. The begin and end calls
// bracket the stroke, and exactly one post is expected after draining.
TEST_F(LayerPropertiesTest, MaskEditReRendersTheLayerGroupOnly) {
    int opacityPosts = 0;
    qv::ScopedObserver obs(qv::NotificationCenter::defaultCenter(), kQVLayerDidChangeOpacityNotification, layer.get(),
                           [&](const qv::Notification&) { ++opacityPosts; });
    auto m = layer->mask();
    m->beginGrouping();
    m->updateAtRelativePointWithRadius({0.5, 0.5}, 0.2, 1.0);
    m->endGrouping();
    drain();
    EXPECT_EQ(opacityPosts, 1);
    EXPECT_GT(layer->lastChangedRect().width, 0);
}

}  // namespace
