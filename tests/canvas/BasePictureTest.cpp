// The whole image's picture under the preview: a large one is made on a worker and reaches the
// view later; the views showing the same image share one tile and one picture; a picture that
// arrives after the view was given another image is dropped.

#include <QTest>
#include <cstdlib>
#include <cstring>

#include "CanvasTestSupport.h"

using namespace canvastest;

namespace {

bool samePixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 4) != 0) return false;
    return true;
}

// Answers the whole-image request later, when the test says so.
class LateTiles : public QVImageViewDelegate {
public:
    std::vector<std::function<void(QVImage::Ref)>> pending;

    void imageViewDidUpdateRegion(QVImageView*, qvcanvas::Rect, double) override {}
    void imageViewGenerateNewPreview(QVImageView*, PreviewCompletion) override {}
    void imageViewDidReceiveRightClick(QVImageView*, QMouseEvent*, bool) override {}
    void imageViewDidDrawAtRelatedPoint(QVImageView*, qvcanvas::Point, double) override {}
    void imageViewDidBeginDrawing(QVImageView*) override {}
    void imageViewDidEndDrawing(QVImageView*) override {}
    void imageViewDidActionClickAtPoint(QVImageView*, qvcanvas::Point, const std::any&) override {}
    void imageViewDidModifyCropDescription(QVImageView*, QVCropDescription::Ref) override {}
    QVImage::Ref imageViewTileForRect(QVImageView*, qvcanvas::Rect, qvcanvas::Size, bool) override { return nullptr; }
    void imageViewRequestTileForRect(QVImageView*, qvcanvas::Rect, qvcanvas::Size, bool,
                                     std::function<void(QVImage::Ref)> done) override {
        pending.push_back(std::move(done));
    }
    QVImage::Ref originalPreviewImageForImageView(QVImageView*) override { return nullptr; }
    QCursor cursorForDrawingInImageView(QVImageView*) override { return Qt::ArrowCursor; }
    double brushRadiusForDrawingInImageView(QVImageView*) override { return 0; }
    bool canSchedulePreviewRequestForImageView(QVImageView*) override { return false; }
};

}  // namespace

// 1280 x 1024 is over the megapixel made at once. The main view, its twin and the uncropped
// picture (the image is not cropped) all show the conversion of the one tone-mapped source.
TEST_F(CanvasTest, TheViewsShareOnePictureOfTheToneMappedSourceMadeOffTheMainThread) {
    load(rampImage(1280, 1024));
    QVImageView* main = mainView();
    QVImageView* twin = controller_->compareImageView();
    ASSERT_TRUE(uitest::waitUntil([&] {
        return !main->croppedPicture().isNull() && !twin->croppedPicture().isNull() && !main->originalPicture().isNull();
    }));
    const QImage expected = QVDisplayPicture(*layers_->sourceProcessedImage());
    EXPECT_TRUE(samePixels(main->croppedPicture(), expected));
    EXPECT_EQ(main->croppedPicture().cacheKey(), twin->croppedPicture().cacheKey());
    EXPECT_EQ(main->croppedPicture().cacheKey(), main->originalPicture().cacheKey());
    uitest::saveGrab(*host_, "base_picture_made_off_the_main_thread");
}

TEST(BasePicture, APictureMadeForAnEarlierImageIsDropped) {
    startPump();
    std::unique_ptr<QWidget> host(uitest::darkHost(800, 600));
    LateTiles delegate;
    auto* first = new QVImageView(host.get(), &mainQueue());
    auto* second = new QVImageView(host.get(), &mainQueue());
    first->setDelegate(&delegate);
    second->setDelegate(&delegate);
    host->show();
    const QVImage::Ref large = rampImage(1200, 1000), small = rampImage(300, 200);

    first->configureForImage(large, nullptr, true);
    ASSERT_EQ(delegate.pending.size(), 1u);
    delegate.pending[0](large);  // made on a worker
    EXPECT_TRUE(first->croppedPicture().isNull());
    first->configureForImage(small, nullptr, true);
    ASSERT_EQ(delegate.pending.size(), 2u);
    delegate.pending[1](small);  // made at once
    EXPECT_EQ(first->croppedPicture().width(), 300);

    // The second view waits for the same picture: once it has it, the first view's late one has
    // been handed over as well, and dropped.
    second->configureForImage(large, nullptr, true);
    ASSERT_EQ(delegate.pending.size(), 3u);
    delegate.pending[2](large);
    ASSERT_TRUE(uitest::waitUntil([&] { return !second->croppedPicture().isNull(); }));
    EXPECT_TRUE(samePixels(second->croppedPicture(), QVDisplayPicture(*large)));
    EXPECT_TRUE(samePixels(first->croppedPicture(), QVDisplayPicture(*small)));
    first->setDelegate(nullptr);
    second->setDelegate(nullptr);
}
