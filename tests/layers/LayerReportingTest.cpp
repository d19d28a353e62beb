// What long layer work tells the user (background bar, modal sheet, usage counts), the work
// estimate, luminance masks from a bracket frame, resetting the active layer and reading a stack
// stored without its key.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "ControllerTestUtil.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Plist.h"
#include "image/ImageIO.h"
#include "services/QVProgress.h"
#include "services/QVStatistics.h"

namespace {

class RecordingBar : public QVProgressBar {
public:
    void startProgress() override { events.push_back("start"); }
    void stopProgress() override { events.push_back("stop"); }
    void setProgress(double v) override { value = v; }
    double progress() const override { return value; }
    std::vector<std::string> events;
    double value = 0;
};

// A flat colour (A = 1) encoded as a PNG, as bracket frames are stored.
std::vector<std::uint8_t> encodedFlatFrame(std::size_t w, std::size_t h, float r, float g, float b) {
    qv::BitmapRef bitmap = solidImage(w, h, r, g, b)->newCGImageForExportWithColorspace(qv::kColorSpaceSRGB);
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(bitmap && qv::encodeImageData(*bitmap, "public.png", nullptr, bytes));
    return bytes;
}

class LayerReportingTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        QVProgress::resetForTesting();
        qv::MainQueue::shared().discardPending();
        QVStatistics::reset();
    }
    void TearDown() override {
        qv::MainQueue::shared().discardPending();
        QVProgress::resetForTesting();
        ControllerTest::TearDown();
    }
    // Pumps both main queues until `done` or a minute has passed (the work runs on a worker).
    void waitFor(const bool& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            drain();
            qv::MainQueue::shared().pump();
            if (!done) std::this_thread::yield();
        }
        ASSERT_TRUE(done);
    }
    QVLayerCoordinator& coordinator() { return QVLayerCoordinator::sharedCoordinator(); }
};

TEST_F(LayerReportingTest, PreviewRenderRunsTheBackgroundBar) {
    RecordingBar bar;
    QVProgress::registerBackgroundProgressBar(&bar);
    install(16, 12);
    qv::MainQueue::shared().pump();
    bar.events.clear();

    auto [image, thumb] = preview();
    ASSERT_TRUE(image);
    qv::MainQueue::shared().pump();
    EXPECT_EQ(bar.events, (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(QVProgress::isBackgroundProgressActive());

    // Nothing rendered (no active layer in the stack): the bar stays still.
    bar.events.clear();
    QVLayerCoordinator::activateLayer(nullptr);
    preview();
    qv::MainQueue::shared().pump();
    EXPECT_TRUE(bar.events.empty());
    QVProgress::unregisterBackgroundProgressBar(&bar);
}

TEST_F(LayerReportingTest, OnlyUndoableBlendModeChangesAreCounted) {
    install(8, 6);
    auto layer = controller->addLayerAboveLayer(controller->layers().front());
    layer->setBlendMode(4, true);
    layer->setBlendMode(4, true);  // unchanged
    layer->setBlendMode(5, false);  // a restore, not the user's choice
    EXPECT_EQ(QVStatistics::count("changeBlendMode"), 1);
    layer->setBlendMode(2, true);
    EXPECT_EQ(QVStatistics::count("changeBlendMode"), 2);
}

// The mask of a layer on a bracket frame holds that frame's luminance, under the modal sheet
// while it is made; the frame is not kept.
TEST_F(LayerReportingTest, LuminanceMaskFromABracketFrame) {
    const std::size_t W = 12, H = 9;
    QVImage::Ref merged = rampImage(W, H);
    const auto frame0 = encodedFlatFrame(W, H, 0.2f, 0.4f, 0.6f);
    const auto frame1 = encodedFlatFrame(W, H, 0.9f, 0.7f, 0.1f);
    merged->setHdrFrames({frame0, frame1});
    controller->setImage(merged);
    controller->setProcessRect({0, 0, double(W), double(H)}, {double(W), double(H)});
    drain();
    auto layer = controller->addLayerAboveLayer(controller->layers().front());
    layer->setOriginalSourceIndex(1);
    drain();

    const int window = 0;
    bool finished = false, result = false;
    auto start = [&] {
        finished = false;
        return coordinator().generateLuminanceMaskForLayer(
            layer, controller,
            [&](bool ok) {
                finished = true;
                result = ok;
            },
            &window);
    };
    ASSERT_TRUE(start());
    EXPECT_TRUE(QVProgress::isProgressActive(&window));
    waitFor(finished);
    EXPECT_TRUE(result);
    EXPECT_FALSE(QVProgress::isProgressActive(&window));

    auto mask = layer->mask();
    EXPECT_FALSE(mask->originalImage());
    auto luminance = [](const std::vector<std::uint8_t>& frame) {
        QVImage::Ref decoded = QVImage::withData(frame);
        EXPECT_TRUE(decoded);
        const float* p = decoded ? decoded->data() : nullptr;
        return p ? std::clamp(int((0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]) * 255.f), 0, 255) : -1;
    };
    const int expected = luminance(frame1);
    // The other frame and the merged ramp (not flat) would leave other values.
    ASSERT_NE(expected, luminance(frame0));
    std::vector<std::uint8_t> plane;
    runSynchronouslyOnImageProcessingQueue([&] { plane.assign(mask->data(), mask->data() + mask->planeSize()); });
    ASSERT_EQ(plane.size(), W * H);
    for (std::size_t i = 0; i < plane.size(); ++i) ASSERT_EQ(plane[i], expected) << i;

    // A frame the image does not have: the sheet still closes, the outcome is a failure.
    layer->setOriginalSourceIndex(5);
    ASSERT_TRUE(start());
    waitFor(finished);
    EXPECT_FALSE(result);
    EXPECT_FALSE(QVProgress::isProgressActive(&window));
}

TEST_F(LayerReportingTest, MergedImageLuminanceShowsNoSheet) {
    install(8, 6);
    const int window = 0;
    ASSERT_TRUE(coordinator().generateLuminanceMaskForLayer(controller->layers().front(), controller, {}, &window));
    EXPECT_FALSE(QVProgress::isProgressActive(&window));
}

// Every parameter goes back to its default, the presettable ones and the others; the groups keep
// their switches, the preset goes, and one undo brings all of it back.
TEST_F(LayerReportingTest, ResettingTheActiveLayer) {
    install(8, 6);
    auto layer = controller->addLayerAboveLayer(controller->layers().front());
    QVLayerCoordinator::activateLayer(layer);
    QVGroup::Ref tone = layer->groups()[0], structure = layer->groups()[1];
    QVParameter::Ref a, b;
    for (const auto& p : tone->parameters())
        if (p->canBeAddedToPreset() && p->maxValue() > p->minValue()) {
            a = p;
            break;
        }
    for (const auto& p : structure->parameters())
        if (p->canBeAddedToPreset() && p->maxValue() > p->minValue()) {
            b = p;
            break;
        }
    ASSERT_TRUE(a && b);
    auto stored = tone->presetParameterWithParameter(a)->copy();
    stored->setValue(a->defaultValue() + 9);
    auto preset = QVPreset::withName("P");
    preset->setParameters(QVPresetParameterMap{{tone->identifier(), {{a->identifier(), stored}}}});
    coordinator().setPreset(preset, layer);
    b->setValue(b->defaultValue() + 6);
    structure->setEnabled(false);
    layer->setOpacity(40);
    ASSERT_EQ(QVLayerCoordinator::activePreset(), preset);
    undo().removeAllActions();

    undo().beginUndoGrouping();
    coordinator().resetActiveParameters();
    undo().endUndoGrouping();
    EXPECT_FLOAT_EQ(a->value(), a->defaultValue());
    EXPECT_FLOAT_EQ(b->value(), b->defaultValue());
    EXPECT_FLOAT_EQ(layer->opacity(), 100);
    EXPECT_FALSE(structure->enabled());
    EXPECT_TRUE(tone->enabled());
    EXPECT_FALSE(QVLayerCoordinator::activePreset());

    ASSERT_TRUE(undo().undo());
    EXPECT_FLOAT_EQ(a->value(), a->defaultValue() + 9);
    EXPECT_FLOAT_EQ(b->value(), b->defaultValue() + 6);
    EXPECT_FLOAT_EQ(layer->opacity(), 40);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
}

// A controller archive holding `items` as its first object without a key: written under a key
// first, which is then renamed to the unkeyed form in the property list.
struct StackArchive : qv::Archivable {
    std::vector<qv::ArchiveValue> items;
    std::string archiveClassName() const override { return QVLayerController::kClassName; }
    void encode(qv::KeyedArchiver& a) const override {
        a.encodeArray(qv::ArchiveValue::Array(items.begin(), items.end()), "_layers");
    }
};

QVLayerController::Ref unarchiveUnkeyed(const std::shared_ptr<StackArchive>& root, std::string* error) {
    auto bytes = qv::KeyedArchiver::archivedDataWithRootObject(root);
    EXPECT_TRUE(bytes) << bytes.error;
    qv::PlistReadResult plist = qv::readPlist(bytes.bytes);
    EXPECT_TRUE(plist) << plist.error;
    int renamed = 0;
    for (qv::PlistValue& object : plist.value.dictionaryValue().find("$objects")->arrayValue()) {
        if (!object.isDictionary()) continue;
        qv::PlistDictionary& dict = object.dictionaryValue();
        if (const qv::PlistValue* list = dict.find("_layers")) {
            qv::PlistValue moved = *list;
            dict.remove("_layers");
            dict.set("$0", moved);
            ++renamed;
        }
    }
    EXPECT_EQ(renamed, 1);
    auto edited = qv::writeBinaryPlist(plist.value);
    EXPECT_TRUE(edited) << edited.error;
    auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(edited.bytes);
    *error = back.error;
    return std::dynamic_pointer_cast<QVLayerController>(back.object);
}

TEST_F(LayerReportingTest, StackWithoutItsKeyIsTheFirstUnkeyedObject) {
    install(8, 6);
    auto second = controller->addLayerAboveLayer(controller->layers().front());
    second->setName("Sky");
    auto root = std::make_shared<StackArchive>();
    for (const auto& l : controller->layers()) root->items.push_back(qv::ArchiveValue::object(l));
    std::string error;
    auto back = unarchiveUnkeyed(root, &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->layers().size(), 2u);
    EXPECT_EQ(back->layers()[1]->name(), "Sky");
    EXPECT_EQ(back->orientation(), 0);

    // Hostile stacks stay refused: something other than a layer, or more than ten layers.
    auto foreign = std::make_shared<StackArchive>();
    foreign->items.push_back(qv::ArchiveValue::object(QVCropDescription::descriptionForImageSize({4, 4})));
    EXPECT_FALSE(unarchiveUnkeyed(foreign, &error));
    EXPECT_FALSE(error.empty());
    auto crowded = std::make_shared<StackArchive>();
    for (int i = 0; i < 11; ++i) crowded->items.push_back(qv::ArchiveValue::object(QVLayer::talvernLayer()));
    EXPECT_FALSE(unarchiveUnkeyed(crowded, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace

namespace {

// A copy of `image` whose camera record says it was shot at `kelvin` and `tint`: the record is
// rewritten in the image's archive, the only way a non-RAW image gets one.
QVImage::Ref withAsShot(const QVImage::Ref& image, float kelvin, float tint) {
    auto bytes = qv::KeyedArchiver::archivedDataWithRootObject(image);
    EXPECT_TRUE(bytes) << bytes.error;
    qv::PlistReadResult plist = qv::readPlist(bytes.bytes);
    const QVCamData neutral = QVDefaultCamData();
    int rewritten = 0;
    std::function<void(qv::PlistValue&)> walk = [&](qv::PlistValue& v) {
        if (v.isData() && v.dataValue().size() == sizeof(QVCamData) &&
            std::memcmp(v.dataValue().data(), &neutral, sizeof neutral) == 0) {
            QVCamData cam = neutral;
            cam.default_temperature = kelvin;
            cam.default_green = tint;
            v = qv::PlistValue::data(&cam, sizeof cam);
            ++rewritten;
        } else if (v.isArray()) {
            for (auto& item : v.arrayValue()) walk(item);
        } else if (v.isDictionary()) {
            for (const auto& entry : v.dictionaryValue().entries()) walk(*v.dictionaryValue().find(entry.first));
        }
    };
    walk(plist.value);
    EXPECT_EQ(rewritten, 1);
    auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(qv::writeBinaryPlist(plist.value).bytes);
    EXPECT_TRUE(back.error.empty()) << back.error;
    return std::dynamic_pointer_cast<QVImage>(back.object);
}

// With a white-balance filter in the slot, the blend copy of the first layer in the uncropped
// render is balanced at the image's as-shot values; a hidden mask shows that copy as it is.
TEST_F(LayerReportingTest, WhiteBalanceSlotBalancesTheFirstBlendCopy) {
    QVImage::Ref image = withAsShot(rampImage(10, 8), 3200, 1.1f);
    ASSERT_TRUE(image);
    ASSERT_FALSE(QVCamDataIsDefault(image->camData()));
    controller->setImage(image);
    controller->setProcessRect({0, 0, 10, 8}, {10, 8});
    drain();
    auto bottom = controller->layers().front();
    bottom->mask()->clear();
    drain();

    auto render = [&] {
        QVImage::Ref out;
        std::string error;
        EXPECT_TRUE(controller->getFullsizeOutputImage(&out, true, &error)) << error;
        return out;
    };
    QVImage::Ref plain = render();
    ASSERT_TRUE(plain);
    auto filter = std::make_shared<QVEVWBFilter>();
    controller->setEvFilter(filter);
    QVImage::Ref balanced = render();
    ASSERT_TRUE(balanced);

    QVImage::Ref expected = controller->image()->copy();
    QVEVWBFilter().filterRawImage(expected.get(), expected.get(), 3200, 1.1f, 1.0f);
    const std::size_t n = 10 * 8 * 4;
    float largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(plain->data()[i], controller->image()->data()[i], 1e-5f) << i;
        EXPECT_NEAR(balanced->data()[i], expected->data()[i], 1e-5f) << i;
        largest = std::max(largest, std::fabs(expected->data()[i] - controller->image()->data()[i]));
    }
    EXPECT_GT(largest, 0.05f);
}

}  // namespace
