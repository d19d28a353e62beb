// A bracket whose files carry no exposure data, merged through the window: the EV strip under the
// picture shows the exposure values measured from the frames, not frames one EV apart.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ShellTestSupport.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/bars/QVInfoBarTextField.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/shell/QVMainWindowController.h"

using namespace shelltest;

namespace measured_exposure_window {

// The shared OldHouse bracket (no EXIF), halved and written as JPEGs in `folder`, darkest first.
QStringList halvedOldHouse(const Folder& folder) {
    QStringList out;
    for (int k = 1; k <= 3; ++k) {
        const cv::Mat full = cv::imread(std::string(ORVANE_SHARED_DATA) + "/brackets/OldHouse/OldHouse" +
                                        std::to_string(k) + ".jpg", cv::IMREAD_COLOR);
        EXPECT_FALSE(full.empty());
        cv::Mat half;
        cv::resize(full, half, cv::Size(full.cols / 2, full.rows / 2), 0, 0, cv::INTER_AREA);
        const std::string path = folder.file("house" + std::to_string(k) + ".jpg");
        EXPECT_TRUE(cv::imwrite(path, half, {cv::IMWRITE_JPEG_QUALITY, 95}));
        out << QString::fromStdString(path);
    }
    return out;
}

// OldHouse's frames measure about 1.6 EV apart through the assumed camera response, from the
// pixels both expose well: the strip's lowest and highest values lie between 1.25 and 2.5 EV from
// the middle, well clear of frames taken as one EV apart, and its middle is their mean.
TEST(MeasuredExposureWindow, TheEVStripShowsTheMeasuredSteps) {
    Folder folder;
    App app;
    mergeWithOK(app, halvedOldHouse(folder));
    QVMainWindowController& controller = app->mainWindowController();
    ASSERT_TRUE(waitFor(
        [&] {
            QVImageView* view = controller.previewController()->mainImageView();
            return view && view->isVisible() && view->previewImage() != nullptr;
        },
        120));
    settleRenders(controller);
    QVExifInfoBarController& bar = *controller.exifInfoBarController();
    ASSERT_TRUE(waitFor([&] { return !bar.evLabel()->stringValue().trimmed().isEmpty(); }, 30));
    const QString text = bar.evLabel()->stringValue();
    bar.view()->grab().save(uitest::outputDir() + "/measured_ev_strip.png");
    const QRegularExpressionMatch m =
        QRegularExpression(R"(EV\s+([+-]\d+\.\d)\.\.\.\.([+-]\d+\.\d)\.\.\.\.([+-]\d+\.\d))").match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    const double low = m.captured(1).toDouble(), mean = m.captured(2).toDouble(), high = m.captured(3).toDouble();
    EXPECT_LE(low, -1.25) << text.toStdString();
    EXPECT_GE(low, -2.5) << text.toStdString();
    EXPECT_GE(high, 1.25) << text.toStdString();
    EXPECT_LE(high, 2.5) << text.toStdString();
    EXPECT_NEAR(mean, (low + 0.0 + high) / 3.0, 0.1) << text.toStdString();
}

}  // namespace measured_exposure_window
