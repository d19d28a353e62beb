// The merge dialog: its checks in their order with their alerts, the options it reports, the
// single-image layout and the tips, the grid of thumbnails (one column with several images
// included) and a frame that cannot be read whole, which shows "Preview is not available" and is
// refused when OK is pressed.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <fstream>
#include <QTest>

#include "ShellTestSupport.h"
#include "ui/controls/QVButton.h"
#include "ui/shell/QVBracketChecks.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"

using namespace shelltest;

namespace {

// Flattens each alert to "message | informative", so a single EXPECT_EQ against a list checks the
// texts, their number and their order together. A run that passes gives an empty list.
std::vector<std::string> texts(const QVBracketChecks::Result& r) {
    std::vector<std::string> all;
    for (const auto& a : r.alerts) all.push_back(a.message + " | " + a.informative);
    return all;
}

// Filled by the close callback that dialogFor installs. Counting the calls, rather than keeping a
// flag, lets a test tell one report from two.
struct Report {
    int calls = 0;
    bool ok = false;
    QVMergeOptions options;
};

// The callback holds `report` by reference, so the Report has to outlive the dialog. The dialog
// has no parent, and the tests delete it themselves once they have read its state.
QVHDRPreviewController* dialogFor(const QStringList& paths, Report& report) {
    auto* dialog = new QVHDRPreviewController;
    dialog->setPaths(paths);
    dialog->setCloseCallback([&report](bool ok, const QVMergeOptions& options) {
        ++report.calls;
        report.ok = ok;
        report.options = options;
    });
    return dialog;
}

}  // namespace

TEST(MergeChecks, RunInOrderAndStopAtTheFirstThatFails) {
    Folder f;
    const std::string a = writePicture(f.file("a.jpg"), 80, 60), b = writePicture(f.file("b.jpg"), 80, 60);
    // Same size as a.jpg but TIFF data, so paired with it only the type differs and the size check
    // cannot be what fails.
    const std::string tiff = writePicture(f.file("t.jpg.tif"), 80, 60, "public.tiff");
    // The sides are swapped, so the pixel count equals that of the others (4800). Only comparing
    // width and height separately finds the mismatch.
    const std::string turned = writePicture(f.file("turned.jpg"), 60, 80);
    // Both are TIFFs of 80x60, so this pair gets through the type and size checks and differs in
    // depth alone.
    const std::string t8 = writePicture(f.file("t8.tif"), 80, 60, "public.tiff", 8);
    const std::string t16 = writePicture(f.file("t16.tif"), 80, 60, "public.tiff", 16);
    const std::string junk = f.file("junk.jpg");
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // check reads the file.
    std::ofstream(junk) << "this is not a picture";
    const std::string missing = f.file("missing.jpg");
    struct Case {
        const char* title;
        std::vector<std::string> paths;
        QVBracketChecks::Check failed;
        std::vector<std::string> alerts;
    };
    const std::string error = "Error | ";
    // Each row gives one check something to refuse. {tiff, a, junk} breaks two rules, an
    // unreadable file and mixed types, and expects only the first alert, which pins the order and
    // the early stop. Images are counted from 1 in the alert: `turned` has index 2 and is named as
    // #3.
    const std::vector<Case> cases = {
        {"three alike", {a, b, a}, QVBracketChecks::Check::None, {}},
        {"a single path", {a}, QVBracketChecks::Check::None, {}},
        {"an unreadable file", {a, junk, b}, QVBracketChecks::Check::Sources, {error + "Could not load file: junk.jpg"}},
        {"a missing file", {missing}, QVBracketChecks::Check::Sources, {error + "Could not load file: missing.jpg"}},
        {"unreadable before mixed types", {tiff, a, junk}, QVBracketChecks::Check::Sources,
         {error + "Could not load file: junk.jpg"}},
        {"a JPEG and a TIFF, whatever their names", {a, tiff}, QVBracketChecks::Check::Formats,
         {error + "All images should have the same file extension."}},
        {"mismatched sizes", {a, b, turned}, QVBracketChecks::Check::Sizes,
         {"Images do not have the same width and height. | First image is 80x60 but image #3 is 60x80."}},
        {"mismatched depths", {t8, t16}, QVBracketChecks::Check::BitsPerComponent,
         {error + "Images do not have the same number of bits per channel."}},
    };
    for (const Case& c : cases) {
        const auto r = QVBracketChecks::run(c.paths);
        EXPECT_EQ(r.failed, c.failed) << c.title;
        EXPECT_EQ(texts(r), c.alerts) << c.title;
    }
    // The depth alert has the default single button; the others say "OK".
    EXPECT_TRUE(QVBracketChecks::run({t8, t16}).alerts.at(0).buttons.empty());
    EXPECT_EQ(QVBracketChecks::run({a, tiff}).alerts.at(0).buttons, std::vector<std::string>{"OK"});
}

TEST(MergeChecks, EveryDNGNeedingANewerVersionHasItsAlert) {
    Folder f;
    // The two numbers become the first two parts of the DNG backward version, as the expectation
    // on new1 shows: 1, 4 reads back as {1, 4, 0, 0}. Version 1.3 still passes and 1.4 is the
    // lowest refused here.
    const std::string old1 = writeDNG(f.file("old1.dng"), 1, 3), old2 = writeDNG(f.file("old2.dng"), 1, 3);
    const std::string new1 = writeDNG(f.file("new1.dng"), 1, 4), new2 = writeDNG(f.file("new2.dng"), 1, 6);
    // Version 2.0 has a minor number below 4, so a check that compared the minor part alone would
    // let it through.
    const std::string major2 = writeDNG(f.file("major2.dng"), 2, 0);
    // Read back first, because a DNG that did not open would be refused as an unreadable source
    // and the version check would never be reached.
    const QVBracketFrame frame = QVBracketFrame::describe(new1);
    ASSERT_TRUE(frame.readable) << "the DNG written by the test must open";
    EXPECT_EQ(frame.dngBackwardVersion, (std::vector<std::int64_t>{1, 4, 0, 0}));

    EXPECT_TRUE(QVBracketChecks::run({old1, old2}).passed());
    // The acceptable old1 stands between offending files, so the check has to go on past it: four
    // files, three alerts.
    const auto r = QVBracketChecks::run({new1, old1, new2, major2});
    EXPECT_EQ(r.failed, QVBracketChecks::Check::DNGVersion);
    ASSERT_EQ(r.alerts.size(), 3u) << "one alert for each offending file, not only the first";
    EXPECT_EQ(r.alerts[0].informative,
              "We will add more DNG formats in the future, but in the meantime, you can export to multiple JPGs or TIFFs "
              "and import those into Orvane HDR Pro.");
}

TEST(MergeDialog, ASingleImageHasNoAlignOrGhostOptionsAndReportsWhatWasChosen) {
    Folder f;
    App app;
    Report report;
    auto* dialog = dialogFor({QString::fromStdString(writePicture(f.file("one.jpg"), 120, 80))}, report);
    dialog->validateAndShow(true);
    // Waits for the thumbnail as well as the window, so the grab and the geometry below are taken
    // from a finished layout.
    ASSERT_TRUE(waitFor([&] { return dialog->imagesPreviewView()->pendingCount() == 0 && dialog->isVisible(); }));
    EXPECT_TRUE(dialog->singleImageLayout());
    EXPECT_FALSE(dialog->alignCheckbox()->isVisible());
    EXPECT_FALSE(dialog->ghostsReductionCheckbox()->isVisible());
    EXPECT_FALSE(dialog->tipsView()->isVisible());
    EXPECT_EQ(dialog->height(), 636);
    uitest::saveGrab(*dialog, "merge_dialog_single");
    // The single image sits in the middle of the visible area, as large as fits.
    QWidget* cell = dialog->imagesPreviewView()->cellAt(0);
    const QRect area = dialog->scrollView()->viewport()->rect();
    // One pixel of tolerance, since QRect centres are whole numbers and halves get rounded.
    EXPECT_NEAR(cell->geometry().center().x(), area.center().x(), 1);
    EXPECT_NEAR(cell->geometry().center().y(), area.center().y(), 1);
    // The 14 is an inset of 7 on either side. The proportions are kept, so only the tighter side
    // has to reach its limit, hence the "or".
    EXPECT_TRUE(cell->width() == area.width() - 14 || cell->height() == area.height() - 14);

    // The only option this test changes; the other values in the report are what the dialog gives
    // when left alone. Auto-crop is reported as on although align is off.
    QTest::mouseClick(dialog->chromaticAberrationCorrectionCheckbox(), Qt::LeftButton);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    EXPECT_EQ(report.calls, 1);
    EXPECT_TRUE(report.ok);
    EXPECT_FALSE(report.options.align);
    EXPECT_FALSE(report.options.ghostReduction);
    EXPECT_TRUE(report.options.chromaticAberrationCorrection);
    EXPECT_TRUE(report.options.alignAutoCrop);
    EXPECT_EQ(report.options.weight, 1);
    EXPECT_EQ(report.options.fusion, 0);
    EXPECT_EQ(report.options.response, 1);
    // Closing only hides the dialog. It is still alive here and is deleted by the test.
    EXPECT_FALSE(dialog->isVisible());
    delete dialog;
}

TEST(MergeDialog, AutoCropFollowsAlignAndTheTipsFollowTheOptions) {
    Folder f;
    App app;
    Report report;
    const QString a = QString::fromStdString(writePicture(f.file("a.jpg"), 90, 60)),
                  b = QString::fromStdString(writePicture(f.file("b.jpg"), 90, 60));
    auto* dialog = dialogFor({a, b}, report);
    dialog->validateAndShow(true);
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
    EXPECT_FALSE(dialog->alignAutoCropCheckbox()->buttonEnabled());
    // One click and the state expected right after it. The clicks toggle, so each step builds on
    // those before it and the rows cannot be reordered.
    struct Step {
        QVAbstractButton* box;
        bool autoCropEnabled;
        int page;
    };
    // Page 0 while align or chromatic aberration is on; page 1 for ghosts alone.
    const std::vector<Step> steps = {{dialog->ghostsReductionCheckbox(), false, 1},
                                     {dialog->alignCheckbox(), true, 0},
                                     {dialog->alignCheckbox(), false, 1},
                                     {dialog->chromaticAberrationCorrectionCheckbox(), false, 0},
                                     {dialog->ghostsReductionCheckbox(), false, 0},
                                     {dialog->chromaticAberrationCorrectionCheckbox(), false, 0}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        QTest::mouseClick(steps[i].box, Qt::LeftButton);
        EXPECT_EQ(dialog->alignAutoCropCheckbox()->buttonEnabled(), steps[i].autoCropEnabled) << "step " << i;
        EXPECT_EQ(dialog->tipsPage(), steps[i].page) << "step " << i;
    }
    // The steps left every option off, so this click turns align on. That enables the auto-crop
    // box, which the next click needs.
    QTest::mouseClick(dialog->alignCheckbox(), Qt::LeftButton);
    QTest::mouseClick(dialog->alignAutoCropCheckbox(), Qt::LeftButton);  // off, but the report says on
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    // Earlier the test waited only for the window, so previews may still be loading when OK is
    // pressed, and the report can come later than the click.
    ASSERT_TRUE(waitFor([&] { return report.calls == 1; }));
    EXPECT_TRUE(report.options.align);
    EXPECT_TRUE(report.options.alignAutoCrop);
    EXPECT_FALSE(report.options.ghostReduction);
    delete dialog;
}

TEST(MergeDialog, AFailedCheckShowsItsAlertsThenReportsNoWithoutShowing) {
    Folder f;
    App app;
    Report report;
    auto* dialog = dialogFor({QString::fromStdString(writeDNG(f.file("n1.dng"), 1, 4)),
                              QString::fromStdString(writeDNG(f.file("n2.dng"), 1, 5))},
                             report);
    // One answer for each of the two offending DNGs, queued beforehand because the alerts are
    // asked inside validateAndShow. The expectations after it need no wait.
    app.dialogs.alertAnswers = {0, 0};
    dialog->validateAndShow(true);
    EXPECT_EQ(app.dialogs.alerts.size(), 2u);
    EXPECT_EQ(report.calls, 1);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(dialog->isVisible());
    delete dialog;
}

TEST(MergeDialog, AFrameThatCannotBeReadWholeIsShownAsSuchAndRefused) {
    Folder f;
    App app;
    Report report;
    // The last argument is the exposure, -2 here and 2 for the other good frame, with the cut file
    // between them.
    const QString good1 = QString::fromStdString(writePicture(f.file("g1.jpg"), 300, 200, "public.jpeg", 8, -2));
    const QString cut = QString::fromStdString(writeTruncatedJPEG(f.file("cut.jpg"), 300, 200));
    const QString good2 = QString::fromStdString(writePicture(f.file("g2.jpg"), 300, 200, "public.jpeg", 8, 2));
    // Makes sure the opening checks let the cut file through; otherwise the dialog would never
    // show and the preview path would go untested.
    ASSERT_TRUE(QVBracketChecks::run({good1.toStdString(), cut.toStdString(), good2.toStdString()}).passed())
        << "its header reads: only decoding finds the fault";
    auto* dialog = dialogFor({good1, cut, good2}, report);
    dialog->validateAndShow(true);
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible() && dialog->imagesPreviewView()->pendingCount() == 0; }));
    QVImagesPreviewView* grid = dialog->imagesPreviewView();
    EXPECT_FALSE(grid->cellShowsUnavailable(0));
    EXPECT_TRUE(grid->cellShowsUnavailable(1));
    // A failed decode has to stop the spinner too, not only a successful one.
    EXPECT_FALSE(grid->cellSpinning(1));
    EXPECT_FALSE(grid->cellShowsUnavailable(2));
    // The grid keeps the full path, while the alert after OK names just the file.
    EXPECT_EQ(grid->failedPaths(), QStringList{cut});
    uitest::saveGrab(*dialog, "merge_dialog_preview_not_available");

    app.dialogs.alertAnswers = {0};
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    EXPECT_EQ(app.dialogs.alertTexts(), QStringList{"Error | Could not load file: cut.jpg"});
    EXPECT_EQ(report.calls, 1);
    EXPECT_FALSE(report.ok) << "a frame that cannot be read is never merged";
    delete dialog;
}

TEST(MergeDialog, OkPressedBeforeThePreviewsArriveWaitsForThem) {
    Folder f;
    App app;
    Report report;
    const QString cut = QString::fromStdString(writeTruncatedJPEG(f.file("cut.jpg"), 600, 400));
    const QString good = QString::fromStdString(writePicture(f.file("good.jpg"), 600, 400));
    auto* dialog = dialogFor({good, cut}, report);
    dialog->validateAndShow(true);
    QCoreApplication::processEvents();
    app.dialogs.alertAnswers = {0};
    // Calls the handler directly, with no wait for the previews first.
    dialog->okButtonPressed();
    ASSERT_TRUE(waitFor([&] { return report.calls == 1; }));
    // The opening checks accept a cut JPEG, so a refusal here shows that OK held its answer until
    // cut.jpg had been decoded.
    EXPECT_FALSE(report.ok);
    delete dialog;
}

TEST(ImagesPreviewView, ASingleColumnOfSeveralImagesAndAWideRow) {
    Folder f;
    App app;
    const QString a = QString::fromStdString(writePicture(f.file("a.jpg"), 150, 100)),
                  b = QString::fromStdString(writePicture(f.file("b.jpg"), 150, 100)),
                  c = QString::fromStdString(writePicture(f.file("c.jpg"), 150, 100));
    QWidget host;
    host.resize(214, 700);  // 200 wide inside the insets: the 3:2 frames stack in one column
    auto* grid = new QVImagesPreviewView(&host);
    // No layout manages the grid, so it is sized by hand, and before the paths are set, because
    // the cells are computed from its size.
    grid->resize(host.size());
    grid->setImagesPaths({a, b, c});
    ASSERT_EQ(grid->grid().cellsInARow, 1u);
    ASSERT_EQ(grid->grid().numberOfRows, 3u);
    // scale = 200 / 150: cells 200 x 133.33; the rows share the height left over, the column has
    // no gap to share (and no division by zero).
    const double cellH = 100.0 * 200.0 / 150.0;
    // 686 is 700 less the two insets of 7. Three rows take 400, and the remaining 286 is split
    // into four gaps, above, between and below the rows: 71.5 each.
    const double vSpacing = (686.0 - 3 * cellH) / 4;
    EXPECT_DOUBLE_EQ(grid->grid().cellWidth, 200.0);
    EXPECT_DOUBLE_EQ(grid->grid().horizontalSpacing, 0.0);
    EXPECT_DOUBLE_EQ(grid->grid().verticalSpacing, vSpacing);
    for (int i = 0; i < 3; ++i) {
        const QRect g = grid->cellAt(std::size_t(i))->geometry();
        EXPECT_EQ(g.x(), 7);
        // Tops fall at about 78.5, 283.3 and 488.2. The last cell ends at 621.5, and one more gap
        // reaches 693, the lower inset. The tolerance covers rounding to whole pixels.
        EXPECT_NEAR(g.y(), (vSpacing + cellH) * i + 7 + vSpacing, 1.0) << i;
    }
    ASSERT_TRUE(waitFor([&] { return grid->pendingCount() == 0; }));
    host.resize(700, 214);
    grid->resize(host.size());
    // Lays the cells out again for the new size. Inside 686 x 200 a single row allows cells about
    // 228 wide, while two rows would limit them to 100 high and so 150 wide.
    grid->setupCells();
    EXPECT_EQ(grid->grid().cellsInARow, 3u);
    EXPECT_EQ(grid->grid().numberOfRows, 1u);
    // Lets the previews finish before `host` goes out of scope and destroys the grid, its child.
    ASSERT_TRUE(waitFor([&] { return grid->pendingCount() == 0; }));
}
