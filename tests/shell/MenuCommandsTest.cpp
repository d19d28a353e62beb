// Commands of the real main window with the Flowers merge, as a person gives them: the Compare
// button and the backslash key show the unedited picture of the region on screen (also when the
// region's render lands after the button was pressed), Control and "+" zooms in, and File > New
// leads to the start window while a picture is shown.

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <functional>

#include "ShellTestSupport.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/canvas/QVImageDisplayLayer.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVOpenWindow.h"

using namespace shelltest;

namespace {

class MenuCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
        controller = &app->mainWindowController();
        window = controller->window();
        ASSERT_TRUE(waitForMergedPicture(app));
        settleRenders(*controller);
    }
    // A strong edit, so that the edited and the unedited picture cannot be taken for each other.
    void editStrongly() {
        for (const auto& group : controller->document()->layerController()->layers().front()->groups())
            for (const auto& effect : group->effects())
                for (const auto& p : effect->parameters())
                    if (p->identifier() == "QVNewHDRCompressionStructureEffect_Structure") p->setUndoableValue(100);
        settleRenders(*controller);
    }

    App app;
    QVMainWindowController* controller = nullptr;
    QVMainWindow* window = nullptr;
};

// What a grab of the canvas shows is `picture` once its preview layer is on screen with it and no
// render is on its way that could replace it: none armed for the region, none with the engine,
// none waiting in the layer controller. Until then the screen may show the base picture under a
// hidden preview layer, whatever the layer holds.
bool previewOnScreenIs(QVImageView& canvas, const QVLayerController& layers, const QVImage::Ref& picture) {
    return picture && !canvas.previewLayerHidden() && canvas.previewLayer()->image() == picture &&
           !canvas.hasPendingPreviewRequest() && !canvas.previewSchedule().holdsBackStateRenders() &&
           layers.waitingRequestCount() == 0;
}

}  // namespace

TEST_F(MenuCommandsTest, TheCompareButtonAndTheBackslashKeyShowTheUneditedPictureOfTheRegion) {
    const QVLayerController::Ref layers = controller->document()->layerController();
    editStrongly();
    QVImageView* canvas = canvasView(*controller);
    // The screen is grabbed only once it shows the edited picture (a late change of the region
    // hides the preview until its render comes).
    ASSERT_TRUE(waitFor([&] { return previewOnScreenIs(*canvas, *layers, canvas->previewImage()); }, 30));
    const QVImage::Ref edited = canvas->previewImage();
    // The unedited picture of the region on screen as the layer controller renders it: the source
    // tone-mapped with the default settings, cut to the region and fitted to the size rendered.
    const QVImage::Ref unedited = layers->previewTileForRect(layers->processRect(), layers->fitSize(), false);
    ASSERT_GT(uitest::largestDifference(edited, unedited), 30) << "the edit shows";
    QWidget* area = controller->previewController()->view();
    const QImage editedOnScreen = uitest::saveGrab(*area, "compare_button_off");

    QVButton* compare = window->findChild<QVButton*>("quickCompareButton");
    ASSERT_TRUE(compare && compare->buttonEnabled());
    struct Way {
        const char* name;
        std::function<void()> on, off;
    };
    const auto click = [compare] { QTest::mouseClick(compare, Qt::LeftButton, {}, compare->rect().center()); };
    const Way ways[] = {
        {"compare_button", click, click},
        {"compare_backslash_held", [&] { QTest::keyPress(window, Qt::Key_Backslash, {}, -1); },
         [&] { QTest::keyRelease(window, Qt::Key_Backslash); }},
    };
    for (const Way& way : ways) {
        way.on();
        EXPECT_TRUE(compare->pushed()) << way.name;
        const QVImage::Ref shown = canvas->previewLayer()->image();
        ASSERT_TRUE(shown) << way.name << ": the compare picture is not an empty one";
        EXPECT_LE(uitest::largestDifference(shown, unedited), 1.0) << way.name;
        ASSERT_TRUE(waitFor([&] { return previewOnScreenIs(*canvas, *layers, shown); }, 10))
            << way.name << ": the unedited picture stays on screen";
        const QImage comparedOnScreen = uitest::saveGrab(*area, way.name);
        EXPECT_GT(uitest::middleMean(comparedOnScreen), 30) << way.name << ": not a black canvas";
        EXPECT_GT(uitest::meanDifference(comparedOnScreen, editedOnScreen), 3) << way.name << ": the screen changed";
        way.off();
        EXPECT_FALSE(compare->pushed()) << way.name;
        EXPECT_EQ(canvas->previewLayer()->image(), edited) << way.name;
    }
}

// Compare pressed while the render of a new region is on its way (the user zoomed and compares at
// once): the picture that lands shows as the unedited one of the new region, not the edited one
// under a pushed button.
TEST_F(MenuCommandsTest, ComparingWhileANewRegionRendersShowsTheUneditedPictureOfThatRegion) {
    const QVLayerController::Ref layers = controller->document()->layerController();
    editStrongly();
    QVImageView* canvas = canvasView(*controller);
    const QVImage::Ref before = canvas->previewImage();
    window->activateWindow();
    canvas->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == canvas; }, 5));
    QTest::keyClick(canvas, Qt::Key_Equal, Qt::ControlModifier);
    QVButton* compare = window->findChild<QVButton*>("quickCompareButton");
    ASSERT_TRUE(compare && compare->buttonEnabled());
    QTest::mouseClick(compare, Qt::LeftButton, {}, compare->rect().center());
    ASSERT_TRUE(compare->pushed());
    // The zoomed region's render lands.
    ASSERT_TRUE(waitFor([&] {
        return canvas->previewImage() && canvas->previewImage() != before &&
               previewOnScreenIs(*canvas, *layers, canvas->previewLayer()->image());
    }, 30));
    const QVImage::Ref edited = canvas->previewImage();
    const QVImage::Ref unedited = layers->previewTileForRect(layers->processRect(), layers->fitSize(), false);
    ASSERT_GT(uitest::largestDifference(edited, unedited), 30) << "the edit shows";
    EXPECT_LE(uitest::largestDifference(canvas->previewLayer()->image(), unedited), 1.0)
        << "the unedited picture of the zoomed region is shown";
    QWidget* area = controller->previewController()->view();
    const QImage comparedOnScreen = uitest::saveGrab(*area, "compare_pressed_while_zooming");

    QTest::mouseClick(compare, Qt::LeftButton, {}, compare->rect().center());
    EXPECT_FALSE(compare->pushed());
    ASSERT_TRUE(waitFor([&] { return previewOnScreenIs(*canvas, *layers, edited); }, 10)) << "the edit is back";
    const QImage editedOnScreen = uitest::saveGrab(*area, "compare_released_after_zooming");
    EXPECT_GT(uitest::meanDifference(comparedOnScreen, editedOnScreen), 3) << "the screen changed";
}

TEST_F(MenuCommandsTest, ControlPlusZoomsInAndControlMinusZoomsOut) {
    QVImageView* canvas = canvasView(*controller);
    window->activateWindow();
    canvas->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == canvas; }, 5));
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double factor;  // of the scale
    };
    // "+" is the shifted "=" on most keyboards: Control with either key zooms in.
    const Case cases[] = {
        {"Control and +", Qt::Key_Plus, Qt::ControlModifier, 1 / 0.7},
        {"Control, Shift and +", Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 1 / 0.7},
        {"Control and =", Qt::Key_Equal, Qt::ControlModifier, 1 / 0.7},
        {"Control and -", Qt::Key_Minus, Qt::ControlModifier, 0.7},
    };
    for (const Case& c : cases) {
        const double before = canvas->currentScale();
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        settle(0.5);
        EXPECT_NEAR(canvas->currentScale(), before * c.factor, 1e-6 * before) << c.name;
    }
    settleRenders(*controller);
    // The zoom field says what the canvas shows.
    EXPECT_EQ(controller->exifInfoBarController()->zoom(), std::round(canvas->currentScale() * 100));
    uitest::saveGrab(*window, "zoomed_with_keys");
}

TEST_F(MenuCommandsTest, NewWithAPictureShownOpensTheStartWindowAndKeepsThePictureUntilANewOneIsChosen) {
    const QVDocument::Ref shown = app->currentDocument();
    ASSERT_TRUE(shown);
    QAction* item = app->mainMenu().item(QVCommand::NewDocument);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->shortcut(), QKeySequence(QKeySequence::New));
    item->trigger();
    settle(0.1);
    ASSERT_TRUE(QVOpenWindow::isShown());
    EXPECT_EQ(app->currentDocument(), shown);
    EXPECT_TRUE(window->isVisible());
    uitest::saveGrab(*QVOpenWindow::shared(), "new_start_window");
    // Closing it keeps the picture and the application.
    QVButton* close = QVOpenWindow::shared()->closeButton();
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    settle(0.1);
    EXPECT_FALSE(QVOpenWindow::isShown());
    EXPECT_EQ(app->currentDocument(), shown);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(app.terminated, 0);
    // And the command can be given again.
    QTest::keySequence(window, QKeySequence::New);
    settle(0.1);
    EXPECT_TRUE(QVOpenWindow::isShown());
    QVOpenWindow::close();
    settle(0.1);
}
