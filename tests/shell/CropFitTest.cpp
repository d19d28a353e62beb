// The canvas at the fit of a crop shows the picture the export writes, brought to the fit scale:
// on whole pixels, each the average of the exported pixels it covers, and no more than the export
// has. Driven through the real window: the crop tool, a corner dragged in, applied.
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>

#include "ShellTestSupport.h"
#include "layers/QVLayerController.h"
#include "layercore/QVImageProcessingQueue.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"

using namespace shelltest;

namespace {


// The mean of `image`'s samples over the rectangle [x0, x1) x [y0, y1) of its pixels (y from the
// bottom), each pixel weighted by the part of it inside: a box filter written out plainly.
void boxAverage(const QVImage& image, double x0, double x1, double y0, double y1, double out[4]) {
    const long W = long(image.imageWidth()), H = long(image.imageHeight());
    const std::size_t stride = image.bytesPerRow() / sizeof(float);
    double sum[4] = {0, 0, 0, 0}, total = 0;
    for (long y = long(std::floor(y0)); y < H && double(y) < y1; ++y)
        for (long x = long(std::floor(x0)); x < W && double(x) < x1; ++x) {
            const double w = (std::min(x1, double(x + 1)) - std::max(x0, double(x))) *
                             (std::min(y1, double(y + 1)) - std::max(y0, double(y)));
            if (w <= 0) continue;
            const float* p = image.data() + std::size_t(H - 1 - y) * stride + std::size_t(x) * 4;
            for (int k = 0; k < 4; ++k) sum[k] += w * p[k];
            total += w;
        }
    for (int k = 0; k < 4; ++k) out[k] = total > 0 ? sum[k] / total : 0;
}

}  // namespace

TEST(CropFit, TheCanvasShowsTheCropTheExportWritesAtTheFitScale) {
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
    QVMainWindowController& window = app->mainWindowController();
    QVImageView* canvas = canvasView(window);
    ASSERT_TRUE(waitForMergedPicture(app));
    const QVLayerController::Ref layers = app->currentDocument()->layerController();
    settleRenders(window);

    ASSERT_NO_FATAL_FAILURE(cropByDraggingTheCorner(window, QPoint(-120, 70)));
    settleRenders(window);

    // The exported picture is rendered from the cropped source, pixel for pixel; the canvas from
    // its cut at the fit scale.
    const QVImage::Ref source = layers->sourceProcessedImage();
    const QVImage::Ref cut = layers->cutImage();
    const QVImage::Ref shown = canvas->previewImage();
    ASSERT_TRUE(source && cut && shown);
    ASSERT_TRUE(canvas->isFit());
    const double s = canvas->currentScale() * canvas->contentsScale();
    const double W = double(source->imageWidth()) * s, H = double(source->imageHeight()) * s;
    // The case in question: the crop's width at the fit scale is no whole number of pixels.
    ASSERT_GT(std::abs(W - std::round(W)), 0.1) << W;
    EXPECT_EQ(shown->imageWidth(), cut->imageWidth());
    EXPECT_EQ(shown->imageHeight(), cut->imageHeight());
    // On whole pixels, never more than the export holds at this scale, nor a whole pixel less.
    EXPECT_LE(double(cut->imageWidth()), W + 1e-6);
    EXPECT_GT(double(cut->imageWidth()), W - 1);
    EXPECT_LE(double(cut->imageHeight()), H + 1e-6);
    EXPECT_GT(double(cut->imageHeight()), H - 1);
    // Each pixel the average of the exported pixels it covers, from the picture's lower left
    // corner at the fit scale: the first and last columns and rows, and every seventh between.
    const std::size_t cw = cut->imageWidth(), ch = cut->imageHeight(), stride = cut->bytesPerRow() / sizeof(float);
    double worst = 0;
    for (std::size_t j = 0; j < ch; ++j) {
        if (j % 7 && j + 1 != ch) continue;
        for (std::size_t i = 0; i < cw; ++i) {
            if (i % 7 && i + 1 != cw && j % 7) continue;
            double expected[4];
            boxAverage(*source, double(i) / s, double(i + 1) / s, double(j) / s, double(j + 1) / s, expected);
            const float* p = cut->data() + (ch - 1 - j) * stride + i * 4;
            for (int k = 1; k < 4; ++k) worst = std::max(worst, std::abs(double(p[k]) - std::clamp(expected[k], 0.0, 1.0)));
        }
    }
    EXPECT_LT(worst, 1e-4) << "the canvas's pixels are not the export's at the fit scale";
    uitest::saveGrab(*window.window(), "crop_fit");
}
