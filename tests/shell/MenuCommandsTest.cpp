// Commands of the real main window with the Flowers merge, as a person gives them: the Compare
// button and the backslash key show the unedited picture of the region on screen, Control and
// "+" zooms in, and File > New leads to the start window while a picture is shown.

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
        ASSERT_TRUE(waitFor([&] { return canvasView(*controller)->previewImage() != nullptr; }, 120));
        settleRenders(*controller);
    }

    App app;
    QVMainWindowController* controller = nullptr;
    QVMainWindow* window = nullptr;
};

}  // namespace

TEST_F(MenuCommandsTest, TheCompareButtonAndTheBackslashKeyShowTheUneditedPictureOfTheRegion) {
    const QVLayerController::Ref layers = controller->document()->layerController();
    // A strong edit, so that the edited and the unedited picture cannot be taken for each other.
    for (const auto& group : layers->layers().front()->groups())
        for (const auto& effect : group->effects())
            for (const auto& p : effect->parameters())
                if (p->identifier() == "QVNewHDRCompressionStructureEffect_Structure") p->setUndoableValue(100);
    settleRenders(*controller);
    QVImageView* canvas = canvasView(*controller);
    const QVImage::Ref edited = canvas->previewImage();
    ASSERT_TRUE(edited);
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
        const QImage comparedOnScreen = uitest::saveGrab(*area, way.name);
        EXPECT_GT(uitest::middleMean(comparedOnScreen), 30) << way.name << ": not a black canvas";
        EXPECT_GT(uitest::meanDifference(comparedOnScreen, editedOnScreen), 3) << way.name << ": the screen changed";
        way.off();
        EXPECT_FALSE(compare->pushed()) << way.name;
        EXPECT_EQ(canvas->previewLayer()->image(), edited) << way.name;
    }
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
