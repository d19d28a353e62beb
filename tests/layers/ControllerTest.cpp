#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "ControllerTestUtil.h"
#include "LayerTestEffects.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "kernels/work_plane.h"
#include "layers/QVOneShotFilters.h"

namespace {

std::vector<std::string> names(QVLayerController& c) {
    std::vector<std::string> out;
    for (const auto& l : c.layers()) out.push_back(l->name().value_or("?"));
    return out;
}

TEST_F(ControllerTest, NewStackHasTheOriginalImageLayer) {
    std::vector<std::int64_t> indexes;
    qv::ScopedObserver obs(qv::NotificationCenter::defaultCenter(), QVLayerControllerLayerCountDidChangeNotification,
                           controller.get(), [&](const qv::Notification& n) {
                               indexes.push_back(*n.value<std::int64_t>(QVChangedIndexKey));
                           });
    ASSERT_EQ(controller->layers().size(), 1u);
    const auto& bottom = controller->layers().front();
    EXPECT_EQ(bottom->name(), "Original Image");
    EXPECT_EQ(bottom->originalSourceIndex(), QVOriginalSourceOriginalImage);
    EXPECT_TRUE(bottom->isFirstLayer());
    EXPECT_EQ(indexes, std::vector<std::int64_t>{0});
    EXPECT_EQ(bottom->groups().front()->identifier(), "QVNewHDRCompressionGroup");
    EXPECT_FALSE(bottom->groups().front()->expanded());
}

TEST_F(ControllerTest, AddingNamesAndPlacesLayers) {
    const auto bottom = controller->layers().front();
    auto first = controller->addLayerAboveLayer(bottom);
    auto second = controller->addLayerAboveLayer(bottom);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(names(*controller), (std::vector<std::string>{"Original Image", "Layer 2", "Layer 1"}));
    EXPECT_EQ(first->originalSourceIndex(), QVOriginalSourceNone);
    EXPECT_FALSE(first->isFirstLayer());
    EXPECT_EQ(first->groups().front()->identifier(), "QVToneGroup");
}

// An eleventh layer is refused by add and copy themselves, not only by callers.
TEST_F(ControllerTest, TheStackHoldsAtMostTenLayers) {
    const auto bottom = controller->layers().front();
    for (int i = 1; i < 9; ++i) ASSERT_TRUE(controller->addLayerAboveLayer(bottom));
    EXPECT_TRUE(controller->canAddLayer());
    ASSERT_TRUE(controller->addLayerAboveLayer(bottom));
    EXPECT_EQ(controller->layers().size(), 10u);
    EXPECT_FALSE(controller->canAddLayer());
    EXPECT_FALSE(controller->addLayerAboveLayer(bottom));
    EXPECT_FALSE(controller->insertCopiedLayer(bottom, bottom));
    EXPECT_FALSE(controller->insertLayer(QVLayer::talvernLayer(), bottom, true));
    EXPECT_EQ(controller->layers().size(), 10u);
}

TEST_F(ControllerTest, RemovalIsUndoneAboveTheFormerNeighbourAndTheBottomStays) {
    const auto bottom = controller->layers().front();
    auto a = controller->addLayerAboveLayer(bottom);
    auto b = controller->addLayerAboveLayer(a);
    undo().removeAllActions();
    std::vector<std::int64_t> indexes;
    qv::ScopedObserver obs(qv::NotificationCenter::defaultCenter(), QVLayerControllerLayerCountDidChangeNotification,
                           controller.get(), [&](const qv::Notification& n) {
                               indexes.push_back(*n.value<std::int64_t>(QVChangedIndexKey));
                           });
    EXPECT_TRUE(controller->removeLayer(a));
    EXPECT_EQ(controller->layers(), (std::vector<QVLayer::Ref>{bottom, b}));
    EXPECT_FALSE(a->parent());
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(controller->layers(), (std::vector<QVLayer::Ref>{bottom, a, b}));
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(controller->layers(), (std::vector<QVLayer::Ref>{bottom, b}));
    EXPECT_EQ(indexes, (std::vector<std::int64_t>{0, 1, 0}));

    // The bottom layer is never removed.
    EXPECT_FALSE(controller->removeLayer(bottom));
    EXPECT_FALSE(controller->removeLayer(QVLayer::talvernLayer()));
    EXPECT_EQ(controller->layers().size(), 2u);
}

TEST_F(ControllerTest, MovingReordersAboveTheTargetIndex) {
    const auto A = controller->layers().front();
    auto B = controller->addLayerAboveLayer(A);
    auto C = controller->addLayerAboveLayer(B);
    controller->moveLayer(A, 1);
    EXPECT_EQ(controller->layers(), (std::vector<QVLayer::Ref>{B, A, C}));
    controller->moveLayer(A, 0);  // back: (B, A, C) -> A above index 0 stays
    controller->moveLayer(B, 1);
    EXPECT_EQ(controller->layers(), (std::vector<QVLayer::Ref>{A, B, C}));
    controller->moveLayer(C, 0);
    EXPECT_EQ(controller->layers(), (std::vector<QVLayer::Ref>{A, C, B}));
}

TEST_F(ControllerTest, CopyOfTheBottomWorksOnTheLayersBelow) {
    const auto bottom = controller->layers().front();
    auto copy = controller->insertCopiedLayer(bottom, bottom);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "Original Image copy");
    EXPECT_EQ(copy->originalSourceIndex(), QVOriginalSourceNone);
    EXPECT_FALSE(copy->isFirstLayer());
    EXPECT_EQ(controller->layers()[1], copy);
    EXPECT_EQ(copy->groups().size(), bottom->groups().size());
}

// Each controller has its own pending redraw: two documents each get their notification.
TEST_F(ControllerTest, RedrawRequestsCoalescePerController) {
    auto other = QVLayerController::make();
    int mine = 0, theirs = 0;
    qv::ScopedObserver a(qv::NotificationCenter::defaultCenter(), QVLayerControllerDidChangeStateNotification,
                         controller.get(), [&](const qv::Notification&) { ++mine; });
    qv::ScopedObserver b(qv::NotificationCenter::defaultCenter(), QVLayerControllerDidChangeStateNotification,
                         other.get(), [&](const qv::Notification&) { ++theirs; });
    for (int i = 0; i < 10; ++i) controller->setNeedsDisplay();
    other->setNeedsDisplay();
    mainQueue().pump();
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(theirs, 1);
}

TEST_F(ControllerTest, ImageInstallationAndCropping) {
    controller->layers();
    std::vector<std::string> posted;
    qv::ScopedObserver obs(qv::NotificationCenter::defaultCenter(), "", controller.get(),
                           [&](const qv::Notification& n) { posted.push_back(n.name); });
    auto image = rampImage(64, 40);
    controller->setImage(image);
    EXPECT_EQ(controller->sourceImage(), image);
    EXPECT_EQ(posted, (std::vector<std::string>{QVLayerControllerNewImageIsSetNotification,
                                                QVLayerControllerNewCroppedImageIsSetNotification}));
    EXPECT_EQ(controller->thumbnail()->imageWidth(), 64u);  // small enough: an unscaled copy
    EXPECT_NE(controller->thumbnail(), image);
    const auto& bottom = controller->layers().front();
    EXPECT_EQ(bottom->originalSize().width, 64);
    ASSERT_TRUE(bottom->mask());
    EXPECT_TRUE(bottom->mask()->firstLayerMode());

    // A crop command is undoable and applied on the next turn of the main queue.
    auto crop = QVCropDescription::descriptionForImageSize({64, 40});
    crop->setCropRect({8, 4, 32, 20});
    controller->setCropDescription(crop);
    EXPECT_EQ(controller->sourceImage(), image);
    drain();
    ASSERT_NE(controller->sourceImage(), image);
    EXPECT_EQ(controller->sourceImage()->imageWidth(), 32u);
    EXPECT_EQ(controller->sourceImage()->imageHeight(), 20u);
    EXPECT_EQ(controller->layers().front()->cropDescription(), crop);
    ASSERT_TRUE(undo().undo());
    drain();
    EXPECT_EQ(controller->sourceImage(), image);
    EXPECT_TRUE(controller->cropDescription()->isIdentity());
}

TEST_F(ControllerTest, LargeSourcesGetAThumbnailOf500) {
    controller->setImage(rampImage(1000, 800));
    EXPECT_EQ(controller->thumbnail()->imageWidth(), 500u);
    EXPECT_EQ(controller->thumbnail()->imageHeight(), 400u);
}

TEST_F(ControllerTest, RequestsBeforeAnImageAreAnsweredEmpty) {
    bool called = false;
    controller->getOutputImages([&](QVImage::Ref i, QVImage::Ref t) {
        called = true;
        EXPECT_FALSE(i);
        EXPECT_FALSE(t);
    });
    EXPECT_TRUE(called);
}

TEST_F(ControllerTest, PreviewOfTheBottomLayerHasTheRegionSize) {
    install(48, 32);
    controller->setProcessRect({0, 0, 48, 32}, {24, 16});
    auto [image, thumb] = preview();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageWidth(), 24u);
    EXPECT_EQ(image->imageHeight(), 16u);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->imageWidth(), 48u);
}

// Three requests while one is in flight: the first waiting one is dropped uncalled.
TEST_F(ControllerTest, BurstOfRequestsRendersTheFirstAndTheTwoLatest) {
    install();
    std::vector<int> called;
    for (int i = 0; i < 4; ++i) controller->getOutputImages([&called, i](QVImage::Ref, QVImage::Ref) { called.push_back(i); });
    EXPECT_EQ(controller->waitingRequestCount(), 2u);
    drain();
    EXPECT_EQ(called, (std::vector<int>{0, 2, 3}));
}

// A request that makes the waiting ones stale (a new region's) drops them uncalled: it waits only
// for the render in flight.
TEST_F(ControllerTest, ARequestDroppingTheWaitingOnesFollowsTheRenderInFlight) {
    install();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QVImageProcessingQueue().async([released] { released.wait_for(std::chrono::seconds(10)); });
    std::vector<int> called;
    for (int i = 0; i < 3; ++i) controller->getOutputImages([&called, i](QVImage::Ref, QVImage::Ref) { called.push_back(i); });
    EXPECT_EQ(controller->waitingRequestCount(), 2u);
    controller->getOutputImagesDroppingWaiting([&called](QVImage::Ref i, QVImage::Ref) {
        EXPECT_TRUE(i);
        called.push_back(3);
    });
    EXPECT_EQ(controller->waitingRequestCount(), 1u);
    release.set_value();
    drain();
    EXPECT_EQ(called, (std::vector<int>{0, 3}));
}

// A request made while the image-processing queue is busy returns at once: the main thread never
// waits for that queue to ask whether there is something to render.
TEST_F(ControllerTest, ARequestDoesNotWaitForTheProcessingQueue) {
    install();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blockerFinished{false};
    QVImageProcessingQueue().async([released, &blockerFinished] {
        released.wait_for(std::chrono::seconds(3));
        blockerFinished = true;
    });
    bool called = false;
    controller->getOutputImages([&](QVImage::Ref i, QVImage::Ref) { called = i != nullptr; });
    EXPECT_FALSE(blockerFinished.load());
    release.set_value();
    drain();
    EXPECT_TRUE(called);
}

// The full-size render reports failure instead of success without an output.
TEST_F(ControllerTest, FullSizeRenderWithoutAnImageIsAnError) {
    QVImage::Ref out;
    std::string error;
    EXPECT_FALSE(controller->getFullsizeOutputImage(&out, false, &error));
    EXPECT_FALSE(out);
    EXPECT_FALSE(error.empty());
}

// A layer whose effect fails in the full-size render fails the render, which an export must not
// carry without that effect: "not enough memory" when an allocation failed, so that the export can
// say what it needs, else the layer, the effect and why. The stack renders again afterwards.
TEST_F(ControllerTest, AFullSizeRenderThatFailsSaysWhy) {
    install(40, 30);
    registerLayerTestClasses();
    const QVLayer::Ref top = QVLayer::withGroups({std::make_shared<QVTestThreeGroup>()});
    top->setName("Failing");
    ASSERT_TRUE(controller->insertLayer(top, controller->layers().back(), false));
    QVTestCountEffect& effect = countEffect(top->groups()[0], 1);
    effect.refusesBypass = true;
    const struct {
        bool memory, fault;
        const char* says;
    } cases[] = {
        {true, false, "not enough memory"},
        {false, true, "layer \"Failing\" could not be rendered: QVTestCountEffect failed: test effect fails half way"},
    };
    for (const auto& c : cases) {
        effect.runsOutOfMemoryHalfWay = c.memory;
        effect.failsHalfWay = c.fault;
        QVImage::Ref out;
        std::string error;
        EXPECT_FALSE(controller->getFullsizeOutputImage(&out, false, &error));
        EXPECT_FALSE(out);
        EXPECT_EQ(error, c.says);
    }
    effect.runsOutOfMemoryHalfWay = effect.failsHalfWay = false;
    QVImage::Ref out;
    std::string error;
    ASSERT_TRUE(controller->getFullsizeOutputImage(&out, false, &error)) << error;
    EXPECT_EQ(out->imageWidth(), 40u);
}

TEST_F(ControllerTest, FullSizeRenderOfDisabledLayersIsTheBase) {
    install(40, 30);
    controller->layers().front()->setEnabled(false);
    QVImage::Ref out;
    std::string error;
    ASSERT_TRUE(controller->getFullsizeOutputImage(&out, false, &error)) << error;
    EXPECT_EQ(out, controller->sourceImage());
}

TEST_F(ControllerTest, OrientationIsUndoable) {
    int posts = 0;
    qv::ScopedObserver obs(qv::NotificationCenter::defaultCenter(), QVLayerControllerDidChangeOrientationNotification,
                           controller.get(), [&](const qv::Notification&) { ++posts; });
    controller->setOrientation(1);
    EXPECT_EQ(posts, 0);
    EXPECT_FALSE(undo().canUndo());
    controller->setOrientation(6);
    EXPECT_EQ(posts, 1);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(controller->orientation(), 1);
}

TEST_F(ControllerTest, NoFaceLeavesTheCentre) {
    install();
    const QVPoint p = controller->preferedFacePoint();
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

}  // namespace

namespace {

// Textured sources are cached by the pair (source, texture) itself, never by a sum of hashes,
// and a cached entry is served only for the very source it was made from.
TEST_F(ControllerTest, TexturedSourcesAreCachedByThePair) {
    install(16, 8);
    auto a = QVTexture::textureWithID(std::string("grain"), std::string("/textures/grain.png"));
    auto b = QVTexture::textureWithID(std::string("paper"), std::string("/textures/paper.png"));
    auto s1 = rampImage(16, 8), s2 = rampImage(16, 8);
    auto first = controller->getTexturedImageWithTexture(a, s1);
    ASSERT_TRUE(first);
    EXPECT_NE(first, s1);
    EXPECT_EQ(controller->getTexturedImageWithTexture(a, s1), first);
    EXPECT_NE(controller->getTexturedImageWithTexture(b, s1), first);
    EXPECT_NE(controller->getTexturedImageWithTexture(a, s2), first);
    EXPECT_EQ(controller->cachedTextureCount(), 3u);
    controller->resetCachedTextures();
    EXPECT_EQ(controller->cachedTextureCount(), 0u);
}

}  // namespace

#include <opencv2/imgproc.hpp>

namespace {

// A drawn face (light oval, brows, eyes, nose, mouth) on a dark ground, 400 x 300, centred at
// (280, 110) from the top-left: the frontal-face cascade finds it.
QVImage::Ref drawnFace() {
    cv::Mat img(300, 400, CV_8UC1, cv::Scalar(60));
    const cv::Point c(280, 110);
    cv::ellipse(img, c, cv::Size(48, 62), 0, 0, 360, cv::Scalar(200), -1);
    for (int side : {-1, 1}) {
        cv::ellipse(img, c + cv::Point(18 * side, -22), cv::Size(12, 4), 0, 180, 360, cv::Scalar(70), 3);
        cv::ellipse(img, c + cv::Point(18 * side, -12), cv::Size(9, 5), 0, 0, 360, cv::Scalar(40), -1);
    }
    cv::line(img, c + cv::Point(0, -8), c + cv::Point(-4, 14), cv::Scalar(150), 3);
    cv::ellipse(img, c + cv::Point(0, 16), cv::Size(9, 4), 0, 0, 180, cv::Scalar(130), 2);
    cv::ellipse(img, c + cv::Point(0, 32), cv::Size(18, 6), 0, 0, 360, cv::Scalar(90), -1);
    cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
    auto* buf = static_cast<float*>(std::calloc(400 * 300 * 4, sizeof(float)));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            float* p = buf + 4 * (y * 400 + x);
            p[0] = 1;
            p[1] = p[2] = p[3] = img.at<std::uint8_t>(y, x) / 255.f;
        }
    return QVImage::withBuffer(buf, 400, 300);
}

TEST_F(ControllerTest, FaceInTheThumbnailBecomesTheFacePoint) {
    controller->setImage(drawnFace());
    const QVPoint p = controller->preferedFacePoint();
    // Fractions of the thumbnail, y counted upwards: (280 / 400, 1 - 110 / 300).
    EXPECT_NEAR(p.x, 0.70, 0.03);
    EXPECT_NEAR(p.y, 1 - 110.0 / 300, 0.03);
}

}  // namespace

// The image, its cropped source and the crop are read at once while a render holds the
// image-processing queue: the canvas reads them on the main thread as a new image arrives.
TEST_F(ControllerTest, TheImageAndItsCropAreReadWithoutWaitingForTheProcessingQueue) {
    install();
    const QVImage::Ref image = controller->image();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blockerFinished{false};
    QVImageProcessingQueue().async([released, &blockerFinished] {
        released.wait_for(std::chrono::seconds(3));
        blockerFinished = true;
    });
    EXPECT_EQ(controller->image(), image);
    EXPECT_EQ(controller->sourceImage(), image);
    ASSERT_TRUE(controller->cropDescription());
    EXPECT_TRUE(controller->cropDescription()->isIdentity());
    EXPECT_FALSE(blockerFinished.load());
    release.set_value();
    drain();
}

// The tone-mapped source and the thumbnails are made when first needed, from the source of the
// crop in force then: the tone map of a plain copy of that source, and a copy of it.
TEST_F(ControllerTest, TheToneMappedSourceAndThumbnailsFollowTheCrop) {
    const QVImage::Ref image = rampImage(64, 40);
    controller->setImage(image);
    auto toneMapped = [](const QVImage::Ref& source) {
        QVImage::Ref copy = source->copy();
        const qv::Size s{double(source->imageWidth()), double(source->imageHeight())};
        QVTonalMapFilter::filterImage(copy, s, {0, 0, s.width, s.height});
        return copy;
    };
    auto sameBytes = [](const QVImage::Ref& a, const QVImage::Ref& b) {
        if (!a || !b || a->imageWidth() != b->imageWidth() || a->imageHeight() != b->imageHeight()) return false;
        const std::size_t rowBytes = a->imageWidth() * 4 * sizeof(float);
        for (std::size_t y = 0; y < a->imageHeight(); ++y) {
            const auto* ra = reinterpret_cast<const char*>(a->data()) + y * a->bytesPerRow();
            const auto* rb = reinterpret_cast<const char*>(b->data()) + y * b->bytesPerRow();
            if (std::memcmp(ra, rb, rowBytes) != 0) return false;
        }
        return true;
    };
    EXPECT_TRUE(sameBytes(controller->sourceProcessedImage(), toneMapped(image)));
    // The canvas's whole-image tile at full size is that picture, not a copy of it; a smaller one
    // is a picture of its own.
    EXPECT_EQ(controller->previewTileForRect({0, 0, 64, 40}, {64, 40}, false), controller->sourceProcessedImage());
    const QVImage::Ref half = controller->previewTileForRect({0, 0, 64, 40}, {32, 20}, false);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->imageWidth(), 32u);
    EXPECT_TRUE(sameBytes(controller->thumbnail(), image));
    EXPECT_TRUE(sameBytes(controller->processedThumbnail(), toneMapped(image)));

    auto crop = QVCropDescription::descriptionForImageSize({64, 40});
    crop->setCropRect({8, 4, 32, 20});
    controller->setCropDescription(crop);
    drain();
    const QVImage::Ref cropped = controller->sourceImage();
    ASSERT_TRUE(cropped);
    ASSERT_EQ(cropped->imageWidth(), 32u);
    EXPECT_TRUE(sameBytes(controller->sourceProcessedImage(), toneMapped(cropped)));
    EXPECT_TRUE(sameBytes(controller->thumbnail(), cropped));
    EXPECT_TRUE(sameBytes(controller->processedThumbnail(), toneMapped(cropped)));
}

// Activating a layer (as a window does once a document is loaded) clears the textured sources
// without waiting for a render holding the image-processing queue.
TEST_F(ControllerTest, ActivatingALayerDoesNotWaitForTheProcessingQueue) {
    install();
    QVLayer::Ref upper = controller->addLayerAboveLayer(controller->layers().front());
    ASSERT_TRUE(upper);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blockerFinished{false};
    QVImageProcessingQueue().async([released, &blockerFinished] {
        released.wait_for(std::chrono::seconds(3));
        blockerFinished = true;
    });
    QVLayerCoordinator::activateLayer(upper);
    EXPECT_FALSE(blockerFinished.load());
    release.set_value();
    drain();
    EXPECT_EQ(controller->cachedTextureCount(), 0u);
}

namespace {
// A ramp reaching well above 1, with A varying as a merged bracket's does (there A is each
// pixel's highlight limit, read by the tone map).
QVImage::Ref mergedLikeRamp(std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = buf + 4 * (y * w + x);
            p[0] = 0.05f + 0.9f * float((3 * x + 5 * y) % 11) / 10.f;
            p[1] = 0.05f + 3.0f * float(x) / float(w);
            p[2] = 0.05f + 2.0f * float(y) / float(h);
            p[3] = 0.2f + 0.5f * float((x + y) % 7) / 7.f;
        }
    return QVImage::withBuffer(buf, w, h);
}

// The w x h rectangle of `image` whose top-left pixel (rows counted from the top) is (left, top),
// every component copied as it stands.
QVImage::Ref copiedRectangle(const QVImage::Ref& image, std::size_t left, std::size_t top, std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t y = 0; y < h; ++y)
        std::memcpy(buf + 4 * y * w, image->data() + (y + top) * image->bytesPerRow() / sizeof(float) + 4 * left,
                    4 * w * sizeof(float));
    return QVImage::withBuffer(buf, w, h);
}

// The largest difference of R, G or B between two pictures of one size.
float largestDifference(const QVImage::Ref& a, const QVImage::Ref& b) {
    float worst = 0;
    for (std::size_t y = 0; y < a->imageHeight(); ++y)
        for (std::size_t x = 0; x < a->imageWidth(); ++x) {
            const float* p = a->data() + y * a->bytesPerRow() / sizeof(float) + 4 * x;
            const float* q = b->data() + y * b->bytesPerRow() / sizeof(float) + 4 * x;
            for (int c = 1; c < 4; ++c) worst = std::max(worst, std::abs(p[c] - q[c]));
        }
    return worst;
}
}  // namespace

// A crop without rotation keeps the pixels it keeps, all four components: the canvas picture and
// the thumbnail rendered after it are those of a document opened on the same rectangle cut out
// by hand.
TEST_F(ControllerTest, ACropRendersAsTheSameRectangleCutOutByHand) {
    const QVImage::Ref image = mergedLikeRamp(64, 40);
    // Kept: x 8..40, y 4..24 counted from the bottom, so rows 16..36 counted from the top.
    auto reference = QVLayerController::make();
    reference->setImage(copiedRectangle(image, 8, 16, 32, 20));
    reference->setProcessRect({0, 0, 32, 20}, {32, 20});
    flushProcessing();
    QVLayerCoordinator::activateLayer(reference->layers().front());
    drain();
    QVImage::Ref expected, expectedThumb;
    reference->getOutputImages([&](QVImage::Ref i, QVImage::Ref t) {
        expected = i;
        expectedThumb = t;
    });
    drain();
    ASSERT_TRUE(expected);
    ASSERT_TRUE(expectedThumb);

    controller->setImage(image);
    auto crop = QVCropDescription::descriptionForImageSize({64, 40});
    crop->setCropRect({8, 4, 32, 20});
    controller->setCropDescription(crop);
    drain();
    controller->setProcessRect({0, 0, 32, 20}, {32, 20}, true);
    flushProcessing();
    QVLayerCoordinator::activateLayer(controller->layers().front());
    drain();
    const auto [picture, thumb] = preview();
    ASSERT_TRUE(picture);
    ASSERT_TRUE(thumb);
    ASSERT_EQ(picture->imageWidth(), 32u);
    ASSERT_EQ(picture->imageHeight(), 20u);
    ASSERT_EQ(thumb->imageWidth(), 32u);
    ASSERT_EQ(thumb->imageHeight(), 20u);
    EXPECT_LT(largestDifference(picture, expected), 1e-5f);
    EXPECT_LT(largestDifference(thumb, expectedThumb), 1e-5f);
    EXPECT_LT(largestDifference(controller->processedThumbnail(), reference->processedThumbnail()), 1e-5f);
    drain();
}

namespace {

bool sameImageBytes(const QVImage::Ref& a, const QVImage::Ref& b) {
    if (!a || !b || a->imageWidth() != b->imageWidth() || a->imageHeight() != b->imageHeight()) return false;
    const std::size_t rowBytes = a->imageWidth() * 4 * sizeof(float);
    for (std::size_t y = 0; y < a->imageHeight(); ++y) {
        const auto* ra = reinterpret_cast<const char*>(a->data()) + y * a->bytesPerRow();
        const auto* rb = reinterpret_cast<const char*>(b->data()) + y * b->bytesPerRow();
        if (std::memcmp(ra, rb, rowBytes) != 0) return false;
    }
    return true;
}

// A controller as a reopened document brings it back: turned a quarter (orientation 6) with a
// turned crop, both waiting in the archive for the image.
QVLayerController::Ref reopenedWithCrop() {
    auto original = QVLayerController::make();
    original->setImage(rampImage(64, 40));
    auto crop = QVCropDescription::descriptionForImageSize({64, 40});
    crop->setCropRect({10, 8, 36, 20});
    crop->setRotation(0.15);
    original->setCropDescription(crop, false);
    original->setOrientation(6);
    auto archived = qv::KeyedArchiver::archivedDataWithRootObject(original);
    return std::dynamic_pointer_cast<QVLayerController>(qv::KeyedUnarchiver::unarchiveObjectWithData(archived.bytes).object);
}

}  // namespace

// A document's load prepares the source ahead on its worker. Installing the image then gives the
// same source, thumbnails and tone-mapped source as installing it plainly (the tone map of a plain
// copy of the source), and each is made once: the prepared ones are taken, whether they are ready
// before the image is installed or still being made when the first render asks for them. Work
// prepared for another image is not taken.
TEST_F(ControllerTest, ASourcePreparedAheadIsTakenAndGivesTheSamePictures) {
    enum class When { Before, WhileRendering, ForAnotherImage };
    struct Case {
        const char* name;
        bool reopened;
        When when;
        std::uint64_t toneMaps;
    };
    const Case cases[] = {
        {"new image, ready before", false, When::Before, 1},
        {"reopened with a turned crop, ready before", true, When::Before, 1},
        {"reopened with a turned crop, made while the render waits", true, When::WhileRendering, 1},
        {"prepared for another image", true, When::ForAnotherImage, 2},
    };
    auto toneMapped = [](const QVImage::Ref& source) {
        QVImage::Ref copy = source->copy();
        const qv::Size s{double(source->imageWidth()), double(source->imageHeight())};
        QVTonalMapFilter::filterImage(copy, s, {0, 0, s.width, s.height});
        return copy;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&] { return c.reopened ? reopenedWithCrop() : QVLayerController::make(); };
        auto plain = make();
        ASSERT_TRUE(plain);
        plain->setImage(rampImage(64, 40));
        const QVImage::Ref plainSource = plain->sourceImage();
        const QVImage::Ref plainProcessed = plain->sourceProcessedImage();
        ASSERT_TRUE(plainProcessed);

        auto ahead = make();
        const QVImage::Ref image = rampImage(64, 40);
        std::function<void()> work = ahead->prepareForImage(c.when == When::ForAnotherImage ? solidImage(64, 40, 0.7f, 0.2f, 0.4f) : image);
        ASSERT_TRUE(work);
        const std::uint64_t before = QVLayerController::wholeSourceToneMapCount();
        const std::uint64_t thumbnailsBefore = QVLayerController::thumbnailPairCount();
        std::thread worker(work);
        if (c.when != When::WhileRendering) worker.join();
        ahead->setImage(image);
        const QVImage::Ref processed = ahead->sourceProcessedImage();
        const QVImage::Ref thumbnail = ahead->thumbnail(), processedThumbnail = ahead->processedThumbnail();
        if (worker.joinable()) worker.join();
        EXPECT_EQ(QVLayerController::wholeSourceToneMapCount() - before, c.toneMaps);
        EXPECT_EQ(QVLayerController::thumbnailPairCount() - thumbnailsBefore, c.toneMaps);
        EXPECT_EQ(ahead->orientation(), c.reopened ? 6 : 1);
        EXPECT_EQ(image->orientation(), c.reopened ? 6 : 1);
        ASSERT_TRUE(ahead->sourceImage());
        EXPECT_EQ(ahead->sourceImage()->imageWidth(), c.reopened ? 36u : 64u);
        EXPECT_TRUE(sameImageBytes(ahead->sourceImage(), plainSource));
        EXPECT_TRUE(sameImageBytes(processed, plainProcessed));
        EXPECT_TRUE(sameImageBytes(processed, toneMapped(ahead->sourceImage())));
        EXPECT_TRUE(sameImageBytes(thumbnail, plain->thumbnail()));
        EXPECT_TRUE(sameImageBytes(processedThumbnail, plain->processedThumbnail()));
        EXPECT_TRUE(sameImageBytes(thumbnail, ahead->sourceImage()));  // smaller than 500: a copy
        drain();
    }
}

// The first region render of an image whose tone-mapped source is still being made on the load's
// worker: the cut of the untone-mapped source, which the render needs as well, is made while the
// tone map is, not after it, and is made once; the picture is the one a controller given the
// image plainly renders for the same region.
TEST_F(ControllerTest, TheFirstRenderCutsTheSourceWhileItsToneMapIsStillBeingMade) {
    const qv::Rect region{8, 6, 48, 28};
    const qv::Size fit{24, 14};
    auto render = [](const QVLayerController::Ref& c) {
        QVImage::Ref image, thumb;
        c->getOutputImage(&image, &thumb);
        return image;
    };
    auto plain = QVLayerController::make();
    plain->setImage(rampImage(64, 40));
    QVLayerCoordinator::activateLayer(plain->layers().front());
    plain->setProcessRect(region, fit, true);
    const QVImage::Ref expected = render(plain);
    ASSERT_TRUE(expected);

    auto ahead = QVLayerController::make();
    const QVImage::Ref image = rampImage(64, 40);
    std::function<void()> work = ahead->prepareForImage(image);
    ASSERT_TRUE(work);
    ahead->setImage(image);
    QVLayerCoordinator::activateLayer(ahead->layers().front());
    const std::uint64_t cuts = QVLayerController::sourceResampleCount();
    ahead->setProcessRect(region, fit, true);
    // The tone map has not begun: the region's cut waits for it, the source's is made meanwhile.
    for (int i = 0; i < 4000 && QVLayerController::sourceResampleCount() == cuts; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(QVLayerController::sourceResampleCount() - cuts, 1u);
    std::thread worker(work);
    const QVImage::Ref got = render(ahead);
    worker.join();
    // Then the tone-mapped source's cut; the render takes the source's made before.
    EXPECT_EQ(QVLayerController::sourceResampleCount() - cuts, 2u);
    EXPECT_TRUE(sameImageBytes(got, expected));
    drain();
}

// The tone-mapped thumbnail of a source larger than the thumbnail is the filter run on the
// thumbnail as on a cut of the whole source: told the source's size, not its own.
TEST_F(ControllerTest, TheThumbnailOfALargeSourceIsToneMappedAsACutOfIt) {
    controller->setImage(rampImage(1000, 600));
    const QVImage::Ref thumbnail = controller->thumbnail();
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(thumbnail->imageWidth(), 500u);
    ASSERT_EQ(thumbnail->imageHeight(), 300u);
    QVImage::Ref expected = thumbnail->copy();
    QVTonalMapFilter::filterImage(expected, {1000, 600}, {0, 0, 500, 300});
    EXPECT_TRUE(sameImageBytes(controller->processedThumbnail(), expected));
    drain();
    // The tone mapping's work blocks are held for a next render; releasing them keeps tests apart.
    qv::kern::releaseHeldWorkBlocks();
}

// The face search runs on the asking thread, outside the image-processing queue: while it is under
// way (a search the test holds on a latch) the queue serves others. Its point is kept: a second
// question is answered without searching again.
TEST_F(ControllerTest, TheFaceSearchDoesNotHoldTheProcessingQueue) {
    install();
    std::promise<void> latch;
    std::shared_future<void> opened = latch.get_future().share();
    auto searches = std::make_shared<std::atomic<int>>(0);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    QVLayerController::setFaceDetectorForTesting([opened, searches, returned](const QVImage::Ref& thumbnail) {
        ++*searches;
        // The bound only turns a queue that stays held into a failure instead of a hang.
        opened.wait_for(std::chrono::seconds(20));
        *returned = true;
        return thumbnail ? QVPoint{0.25, 0.75} : QVPoint{};
    });
    auto asked = std::async(std::launch::async, [this] { return controller->preferedFacePoint(); });
    for (int i = 0; i < 4000 && *searches == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(*searches, 1);
    flushProcessing();
    EXPECT_FALSE(*returned) << "the image-processing queue waited for the face search";
    latch.set_value();
    const QVPoint p = asked.get();
    EXPECT_EQ(p.x, 0.25);
    EXPECT_EQ(p.y, 0.75);
    const QVPoint again = controller->preferedFacePoint();
    EXPECT_EQ(again.x, 0.25);
    EXPECT_EQ(again.y, 0.75);
    EXPECT_EQ(*searches, 1);
    QVLayerController::setFaceDetectorForTesting(nullptr);
}

// How many renders a change of a layer sets off when the canvas renders once per redraw notice,
// and that the last picture it gets is the one a render from empty caches makes. A stroke's end
// asks for a redraw at once, ahead of the notice of its last stamps: that notice finds the change
// in the canvas's render already running and asks for none; so does a notice that finds the
// canvas's render asked for but not yet begun, and so does one looked at while the redraw notice
// is being posted, before the canvas has asked. A change made after the canvas's render began,
// one seen only by a render for someone else, or one that empties the caches of a layer above
// still gets its own.
TEST_F(ControllerTest, AChangeAlreadyInTheCanvasRenderSetsOffNoSecondOne) {
    enum Change {
        StrokeOnTop,
        TwoSlidersAnsweredInTurn,
        TwoSlidersTheSecondLookedAtDuringTheNotice,
        SliderAfterRenderBegan,
        SliderThenOtherCaller,
        StrokeBelowActive
    };
    struct Case {
        const char* what;
        Change change;
        int renders;
    };
    const Case cases[] = {{"a stroke's end on the active top layer", StrokeOnTop, 1},
                          {"two sliders, the second's notice after the canvas asked for the first's render", TwoSlidersAnsweredInTurn, 1},
                          {"two sliders, the second's notice looked at between the redraw notice and the canvas's request",
                           TwoSlidersTheSecondLookedAtDuringTheNotice, 1},
                          {"a slider change after the canvas's render began", SliderAfterRenderBegan, 2},
                          {"a slider change rendered first for another caller", SliderThenOtherCaller, 1},
                          {"a stroke's end on the layer below the active one", StrokeBelowActive, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller = QVLayerController::make();
        install(48, 32);
        const QVLayer::Ref bottom = controller->layers().front();
        const QVLayer::Ref top = controller->addLayerAboveLayer(bottom);
        ASSERT_TRUE(top);
        // Each layer differs from the picture below it where its mask lets it through.
        auto firstSlider = [](const QVLayer::Ref& layer) {
            for (const auto& g : layer->groups())
                for (const auto& p : g->parameters())
                    if (p->maxValue() > p->minValue() && !QVLayer::isFinalGroup(*g)) return p;
            return QVParameter::Ref();
        };
        const QVParameter::Ref slider = firstSlider(top), below = firstSlider(bottom);
        ASSERT_TRUE(slider && below);
        // A slider of the top layer in another group than `slider`'s.
        auto secondSlider = [&] {
            for (const auto& g : top->groups())
                for (const auto& p : g->parameters())
                    if (p != slider && p->maxValue() > p->minValue() && !QVLayer::isFinalGroup(*g) &&
                        std::find(g->parameters().begin(), g->parameters().end(), slider) == g->parameters().end())
                        return p;
            return QVParameter::Ref();
        };
        slider->setValue(slider->maxValue());
        below->setValue(below->minValue());
        QVLayerCoordinator::activateLayer(top);
        drain();

        // The canvas: one render for each redraw notice, asked for once the observers before it
        // (`beforeAsking`) have run.
        int renders = 0;
        QVImage::Ref shown;
        std::function<void()> beforeAsking;
        qv::ScopedObserver canvas(qv::NotificationCenter::defaultCenter(), QVLayerControllerDidChangeStateNotification,
                                  controller.get(), [&](const qv::Notification&) {
                                      if (beforeAsking) std::exchange(beforeAsking, nullptr)();
                                      controller->getOutputImages([&](QVImage::Ref image, QVImage::Ref) {
                                          ++renders;
                                          shown = image;
                                      });
                                  });
        controller->setNeedsDisplay();
        drain();
        const QVImage::Ref before = shown;
        ASSERT_TRUE(before);
        renders = 0;

        auto stroke = [&](const QVLayer::Ref& layer) {
            QVMask::Ref mask = layer->mask();
            ASSERT_TRUE(mask);
            mask->setBrushRadius(8);
            mask->beginGrouping();
            for (double x = 0.2; x <= 0.8; x += 0.1) mask->updateAtRelativePoint({x, 0.5}, 1.0, 1.0);
            mask->endGrouping();
            controller->setNeedsDisplay();
        };
        std::promise<void> open;  // lets go of the hold of the queue that a case puts there
        switch (c.change) {
        case StrokeOnTop:
            stroke(top);
            break;
        case TwoSlidersAnsweredInTurn: {
            // As a preset's values arrive: the second change's notice reaches the controller
            // after the canvas has asked for the render of the first, before that render begins.
            const QVParameter::Ref second = secondSlider();
            ASSERT_TRUE(second);
            slider->setValue(slider->minValue());
            flushProcessing();
            second->setValue(second->maxValue());
            mainQueue().pump();
            flushProcessing();
            mainQueue().pump();
            break;
        }
        case TwoSlidersTheSecondLookedAtDuringTheNotice: {
            // As a preset's values arrive in the window, whose observers of the redraw notice
            // before the canvas's (the layers panel's) take a while: the first change's notice
            // asks for the redraw, and the second's is looked at on the processing queue while
            // the notice is being posted, before the canvas has asked for its render. A hold on
            // the queue between the two notices puts the second's look exactly there.
            const QVParameter::Ref second = secondSlider();
            ASSERT_TRUE(second);
            std::shared_future<void> opened = open.get_future().share();
            slider->setValue(slider->minValue());
            // Runs between the two changes on the processing queue, so the block it queues lands
            // on the main queue between their notices there; that block queues the hold.
            QVImageProcessingQueue().async([this, opened] {
                mainQueue().async([opened] {
                    // The bound only turns a hold that is never let go into a failure.
                    QVImageProcessingQueue().async([opened] { opened.wait_for(std::chrono::seconds(20)); });
                });
            });
            second->setValue(second->maxValue());
            flushProcessing();
            beforeAsking = [&] {
                open.set_value();
                flushProcessing();
            };
            // The first notice's look runs ahead of the hold and asks for the redraw; the hold
            // stays until the notice is posted.
            for (int i = 0; i < 4000 && beforeAsking; ++i) {
                mainQueue().pump();
                if (beforeAsking) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_FALSE(beforeAsking) << "no redraw notice came";
            break;
        }
        case SliderAfterRenderBegan:
            controller->setNeedsDisplay();
            mainQueue().pump();
            slider->setValue(slider->minValue());
            break;
        case SliderThenOtherCaller:
            slider->setValue(slider->minValue());
            controller->getOutputImages([](QVImage::Ref, QVImage::Ref) {});
            break;
        case StrokeBelowActive:
            stroke(bottom);
            break;
        }
        drain();
        EXPECT_EQ(renders, c.renders);
        ASSERT_TRUE(shown);
        EXPECT_GT(largestDifference(shown, before), 0.01f);

        for (const auto& l : controller->layers()) l->resetCache();
        const auto [fresh, freshThumb] = preview();
        ASSERT_TRUE(fresh);
        EXPECT_EQ(largestDifference(shown, fresh), 0.f);
    }
}

// Going back to a fitted view cuts neither source again: the fitted pictures of the first visit
// are kept, and the preview is the same bytes. Another fitted size, or a crop (new sources), is
// cut anew; a region at its own size fits no whole source.
TEST_F(ControllerTest, ReturningToAFittedViewCutsNoSourceAgain) {
    install(120, 80);
    const qv::Rect whole{0, 0, 120, 80};
    // At a scale of 0.495 the picture is 59 x 39 whole pixels (59.4 x 39.6 floored) and the
    // region ends at the last of them: 59 / 0.495 by 39 / 0.495 pixels of the source.
    const qv::Rect trimmed{0, 0, 59 / 0.495, 39 / 0.495};
    struct Step {
        qv::Rect rect;
        qv::Size fit;
        bool cutsAgain;
    };
    const Step steps[] = {
        {whole, {60, 40}, true},
        {{30, 20, 40, 30}, {40, 30}, false},
        {whole, {60, 40}, false},
        {whole, {90, 60}, true},
        {whole, {60, 40}, true},
        {whole, {60, 40}, false},
        {trimmed, {59, 39}, true},
        {{30, 20, 40, 30}, {40, 30}, false},
        {trimmed, {59, 39}, false},
    };
    QVImage::Ref firstFit;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t before = QVLayerController::sourceResampleCount();
        controller->setProcessRect(steps[i].rect, steps[i].fit, true);
        flushProcessing();
        const auto [image, thumb] = preview();
        ASSERT_TRUE(image);
        EXPECT_EQ(QVLayerController::sourceResampleCount() > before, steps[i].cutsAgain);
        if (steps[i].fit.width != 60) continue;
        if (!firstFit) firstFit = image;
        else EXPECT_TRUE(sameImageBytes(image, firstFit));
    }
    auto crop = QVCropDescription::descriptionForImageSize({120, 80});
    crop->setCropRect({0, 0, 100, 80});
    controller->setCropDescription(crop);
    drain();
    const std::uint64_t before = QVLayerController::sourceResampleCount();
    controller->setProcessRect({0, 0, 100, 80}, {50, 40}, true);
    flushProcessing();
    preview();
    EXPECT_GT(QVLayerController::sourceResampleCount(), before);
}
