// The image view alone with a delegate that records what it is asked: the whole-image request
// and its 4-megapixel cap, and a late preview dropped after the region moved again.

#include <QTest>
#include <cstdlib>

#include "CanvasTestSupport.h"

using namespace canvastest;

namespace {

// A picture of w x h with no pixels touched (the view reads only its size).
QVImage::Ref emptyImage(std::size_t w, std::size_t h) {
    return QVImage::withBuffer(static_cast<float*>(std::calloc(w * h * 4, sizeof(float))), w, h);
}

class Recorder : public QVImageViewDelegate {
public:
    std::vector<qvcanvas::Size> tileSizes;
    std::vector<QVImageViewDelegate::PreviewCompletion> pending;
    int regionReports = 0;

    void imageViewDidUpdateRegion(QVImageView*, qvcanvas::Rect, double) override { ++regionReports; }
    void imageViewGenerateNewPreview(QVImageView*, PreviewCompletion c) override { pending.push_back(std::move(c)); }
    void imageViewDidReceiveRightClick(QVImageView*, QMouseEvent*, bool) override {}
    void imageViewDidDrawAtRelatedPoint(QVImageView*, qvcanvas::Point, double) override {}
    void imageViewDidBeginDrawing(QVImageView*) override {}
    void imageViewDidEndDrawing(QVImageView*) override {}
    void imageViewDidActionClickAtPoint(QVImageView*, qvcanvas::Point, const std::any&) override {}
    void imageViewDidModifyCropDescription(QVImageView*, QVCropDescription::Ref) override {}
    QVImage::Ref imageViewTileForRect(QVImageView*, qvcanvas::Rect, qvcanvas::Size size, bool) override {
        tileSizes.push_back(size);
        return rampImage(64, 32);
    }
    QVImage::Ref originalPreviewImageForImageView(QVImageView*) override { return nullptr; }
    QCursor cursorForDrawingInImageView(QVImageView*) override { return Qt::ArrowCursor; }
    double brushRadiusForDrawingInImageView(QVImageView*) override { return 0; }
    bool canSchedulePreviewRequestForImageView(QVImageView*) override { return true; }
};

class ImageViewAlone : public ::testing::Test {
protected:
    void SetUp() override {
        startPump();
        host_.reset(uitest::darkHost(800, 600));
        view_ = new QVImageView(host_.get(), &mainQueue());
        view_->setGeometry(host_->rect());
        view_->setDelegate(&recorder_);
        host_->show();
    }
    void TearDown() override {
        QVImageView::setFittingSizeCapEnabled(false);
        host_.reset();
    }
    Recorder recorder_;
    std::unique_ptr<QWidget> host_;
    QVImageView* view_ = nullptr;
};

}  // namespace

TEST_F(ImageViewAlone, TheWholeImageIsAskedForAtFullSizeUnlessTheCapIsOn) {
    // The machine's graphics decide the switch; here it is set either way.
    QVImageView::setFittingSizeCapEnabled(false);
    view_->configureForImage(emptyImage(4001, 1000), nullptr, true);
    ASSERT_EQ(recorder_.tileSizes.size(), 1u);
    EXPECT_EQ(recorder_.tileSizes[0], (qvcanvas::Size{4001, 1000}));
    QVImageView::setFittingSizeCapEnabled(true);
    view_->configureForImage(emptyImage(4001, 1000), nullptr, true);
    EXPECT_EQ(recorder_.tileSizes[1], (qvcanvas::Size{4000, 1000}));
    // The minimum zoom for this picture: min(1, 300 / 4001, 300 / 1000).
    EXPECT_DOUBLE_EQ(view_->minScale(), 300.0 / 4001.0);
}

TEST_F(ImageViewAlone, APreviewThatArrivesAfterTheRegionMovedIsDropped) {
    view_->configureForImage(emptyImage(1600, 1200), nullptr, true);
    mainQueue().advance(0.21);
    ASSERT_EQ(recorder_.pending.size(), 1u);
    view_->zoomIn();
    recorder_.pending[0](rampImage(64, 32));
    EXPECT_TRUE(view_->previewLayerHidden());
    EXPECT_FALSE(view_->previewImage());
    mainQueue().advance(0.21);
    ASSERT_EQ(recorder_.pending.size(), 2u);
    const QVImage::Ref fresh = rampImage(64, 32);
    recorder_.pending[1](fresh);
    EXPECT_EQ(view_->previewImage(), fresh);
    EXPECT_FALSE(view_->previewLayerHidden());
    // An unchanged region shows the current preview again without asking.
    const int reports = recorder_.regionReports;
    view_->regionDidChange();
    EXPECT_EQ(recorder_.regionReports, reports);
    EXPECT_FALSE(view_->hasPendingPreviewRequest());
}
