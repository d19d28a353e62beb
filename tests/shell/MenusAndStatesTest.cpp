// The commands of the main menu and the states around the canvas, given as a person gives them on
// the real window with the Flowers merge: items chosen by clicking through the menu bar, buttons
// clicked, keys pressed, the application left for another program. What the desktop is asked to
// open (files, folders, pages, mail) goes to a workspace that records it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <filesystem>

#include "ExportTestSupport.h"
#include "ShellTestSupport.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVMask.h"
#include "presets/QVPresetManager.h"
#include "services/QVProgress.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/bars/QVHistogramViewController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVImageDisplayLayer.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/canvas/QVZoomViewController.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/panels/QVOutlineHeaderView.h"
#include "ui/panels/QVOutlineView.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowBehaviour.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVShareManager.h"
#include "ui/shell/QVSidePanels.h"
#include "ui/controls/QVSegmentControl.h"
#include "ui/shell/QVWindowTools.h"
#include "ui/shell/QVWorkspace.h"

using namespace shelltest;

namespace {

struct RecordingWorkspace : QVWorkspace {
    void selectFiles(const QStringList& paths) override { selected << paths; }
    void openFolder(const QString& path) override { folders << path; }
    bool openURL(const QUrl& url) override {
        urls << url;
        return true;
    }
    QList<QStringList> selected;
    QStringList folders;
    QList<QUrl> urls;
};

QAction* topMenu(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions())
        if (a->text() == title) return a;
    return nullptr;
}

// Opens the menu `title` of the bar with a click, as a person does; the open menu, or null.
QMenu* openMenu(QMenuBar* bar, const QString& title) {
    QAction* top = topMenu(bar, title);
    if (!top || !top->menu()) return nullptr;
    QTest::mouseMove(bar, bar->actionGeometry(top).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
    if (!waitFor([&] { return QApplication::activePopupWidget() == top->menu(); }, 5)) return nullptr;
    return top->menu();
}

QAction* itemOf(QMenu* menu, const QString& action) {
    for (QAction* a : menu->actions())
        if (QVMenuItemAction(a) == action) return a;
    return nullptr;
}

void closeMenus() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    settle(0.05);
}

// Clicks the item with `action` in the menu `title`; `grab` names a grab of the open menu.
void chooseFromMenuBar(QMenuBar* bar, const QString& title, const QString& action, const QString& grab = {}) {
    QMenu* menu = openMenu(bar, title);
    ASSERT_TRUE(menu) << title.toStdString();
    QAction* item = itemOf(menu, action);
    ASSERT_TRUE(item) << action.toStdString();
    ASSERT_TRUE(item->isEnabled()) << action.toStdString();
    const QRect at = menu->actionGeometry(item);
    QTest::mouseMove(menu, at.center());
    if (!grab.isEmpty()) uitest::saveGrab(*menu, grab);
    QTest::mouseClick(menu, Qt::LeftButton, {}, at.center());
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }, 5));
    settle(0.3);
}

// Opens the submenu `title` of the menu `top` with clicks, as a person does; the open submenu, or
// null.
QMenu* openSubmenu(QMenuBar* bar, const QString& top, const QString& title) {
    QMenu* menu = openMenu(bar, top);
    if (!menu) return nullptr;
    for (QAction* a : menu->actions())
        if (a->menu() && a->text() == title) {
            const QPoint at = menu->actionGeometry(a).center();
            QTest::mouseMove(menu, at);
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
            if (!waitFor([&] { return QApplication::activePopupWidget() == a->menu(); }, 5)) return nullptr;
            return a->menu();
        }
    return nullptr;
}

// What the open menu shows for the item: enabled, checked (checkable or not).
struct Shown {
    bool enabled = false, checked = false;
    QString text;
};
Shown shownIn(QMenuBar* bar, const QString& title, const QString& action, const QString& grab = {}) {
    Shown s;
    QMenu* menu = openMenu(bar, title);
    EXPECT_TRUE(menu) << title.toStdString();
    if (!menu) return s;
    if (QAction* item = itemOf(menu, action)) {
        s.enabled = item->isEnabled();
        s.checked = item->isCheckable() && item->isChecked();
        s.text = item->text();
    } else {
        ADD_FAILURE() << "no item " << action.toStdString();
    }
    if (!grab.isEmpty()) uitest::saveGrab(*menu, grab);
    closeMenus();
    return s;
}

class MenusAndStatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QVWorkspace::setShared(&workspace);
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
        controller = &app->mainWindowController();
        window = controller->window();
        bar = window->menuBar();
        ASSERT_TRUE(bar);
        ASSERT_TRUE(waitForMergedPicture(app));
        settleRenders(*controller);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void TearDown() override { QVWorkspace::setShared(nullptr); }

    RecordingWorkspace workspace;
    App app;
    QVMainWindowController* controller = nullptr;
    QVMainWindow* window = nullptr;
    QMenuBar* bar = nullptr;
};

// Another program takes the keyboard: a window of another X client is mapped and given the focus,
// as a window manager does when the user clicks into it.
class OtherProgram {
public:
    OtherProgram() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 150, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
    }
    ~OtherProgram() {
        if (window_) xcb_destroy_window(c_, window_);
        xcb_disconnect(c_);
    }
    // The user comes back: the keyboard goes to `window` again.
    void giveFocusTo(QWidget* window) {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
        xcb_flush(c_);
    }
    bool takeFocus() {
        if (!window_) return false;
        // Mapping is asynchronous: the focus is set once the server has the window viewable.
        for (int i = 0; i < 100; ++i) {
            auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window_), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (viewable) break;
            QTest::qWait(10);
        }
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        return true;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
};

}  // namespace

// "\" held down shows the picture before the edits; the key is released in another program, so
// the window never hears of it. Leaving the application ends the compare all the same, and the
// key works again on coming back.
TEST_F(MenusAndStatesTest, CompareHeldWhenTheApplicationIsLeftEnds) {
    QVImageView* canvas = canvasView(*controller);
    const QVImage::Ref edited = canvas->previewLayer()->image();
    ASSERT_TRUE(edited);
    QVButton* compare = window->findChild<QVButton*>("quickCompareButton");
    ASSERT_TRUE(compare);
    QTest::keyPress(window, Qt::Key_Backslash, {}, -1);
    ASSERT_TRUE(compare->pushed());
    ASSERT_NE(canvas->previewLayer()->image(), edited) << "the picture before the edits shows";
    uitest::saveGrab(*window, "compare_held");

    OtherProgram other;
    ASSERT_TRUE(other.takeFocus());
    ASSERT_TRUE(waitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 10));
    settle(0.1);
    EXPECT_FALSE(compare->pushed());
    EXPECT_EQ(canvas->previewLayer()->image(), edited);
    uitest::saveGrab(*window, "compare_after_leaving");

    other.giveFocusTo(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyPress(window, Qt::Key_Backslash, {}, -1);
    EXPECT_TRUE(compare->pushed());
    EXPECT_NE(canvas->previewLayer()->image(), edited);
    QTest::keyRelease(window, Qt::Key_Backslash);
    EXPECT_FALSE(compare->pushed());
    EXPECT_EQ(canvas->previewLayer()->image(), edited);
}

// Crop from the Image menu disables the histogram's controls with the other controls of the side
// panel; leaving it gives them back. Full Screen Preview and Switch Compare do what they say.
TEST_F(MenusAndStatesTest, CropFullScreenAndSwitchCompareFromTheMenus) {
    QVHistogramViewController* histogram = controller->histogramViewController();
    QVButton* shadows = histogram->shadowsClipButton();
    ASSERT_TRUE(shadows->buttonEnabled());
    const QVLayerController::Ref layers = controller->document()->layerController();
    ASSERT_FALSE(layers->showShadowsClipping());

    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Image", "onCropButton:", "image_menu"));
    EXPECT_TRUE(controller->isCropMode());
    EXPECT_TRUE(controller->cropBarController()->view()->isVisible());
    EXPECT_FALSE(shadows->buttonEnabled());
    EXPECT_FALSE(histogram->histogramEnabled());
    // A click on the disabled clipping button changes nothing.
    QTest::mouseClick(shadows, Qt::LeftButton, {}, shadows->rect().center());
    settle(0.1);
    EXPECT_FALSE(layers->showShadowsClipping());
    uitest::saveGrab(*window, "crop_from_menu");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Image", "onCropButton:"));
    EXPECT_FALSE(controller->isCropMode());
    EXPECT_TRUE(shadows->buttonEnabled());
    QTest::mouseClick(shadows, Qt::LeftButton, {}, shadows->rect().center());
    settle(0.1);
    EXPECT_TRUE(layers->showShadowsClipping());
    QTest::mouseClick(shadows, Qt::LeftButton, {}, shadows->rect().center());
    settle(0.1);

    QVImageView* canvas = controller->previewController()->mainImageView();
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "fullScreenPreviewButtonClick:"));
    ASSERT_TRUE(canvas->isInFullScreenMode());
    ASSERT_TRUE(waitFor([&] { return canvas->isVisible() && canvas->isWindow(); }, 5));
    uitest::saveGrab(*canvas, "full_screen_from_menu");
    // Any key but "\" leaves, as in full screen from the "f" key.
    QTest::keyClick(canvas, Qt::Key_Escape);
    settle(0.2);
    EXPECT_FALSE(canvas->isInFullScreenMode());
    EXPECT_EQ(canvas->window(), window);

    QVPreviewController* preview = controller->previewController();
    ASSERT_EQ(int(preview->mode()), 0);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleDetailedCompare:"));
    const std::int8_t first = int(preview->mode());
    ASSERT_TRUE(first == 1 || first == 3) << int(first);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "switchCompare:", "view_menu_compare"));
    EXPECT_EQ(int(preview->mode()), first == 1 ? 3 : 1);
    settleRenders(*controller);
    uitest::saveGrab(*window, "switch_compare_from_menu");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "switchCompare:"));
    EXPECT_EQ(int(preview->mode()), first);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleDetailedCompare:"));
    EXPECT_EQ(int(preview->mode()), 0);
}

// Crop is one fact: however it is entered or left (the Image menu, the crop button, the "c" key,
// the crop bar's Cancel), the crop button and the crop bar show it, and the EXIF bar makes way.
TEST_F(MenusAndStatesTest, CropShowsTheSameOnTheButtonTheMenuAndTheBar) {
    QVButton* cropButton = window->findChild<QVButton*>("cropButton");
    ASSERT_TRUE(cropButton);
    QWidget* cropBar = controller->cropBarController()->view();
    QWidget* exifBar = controller->exifInfoBarController()->view();
    const QVWindowTools& tools = controller->behaviour()->tools();
    struct Shows {
        bool cropping;
        const char* grab;
    };
    auto expectShows = [&](const Shows& s) {
        EXPECT_EQ(tools.isCropMode(), s.cropping) << s.grab;
        EXPECT_EQ(cropButton->pushed(), s.cropping) << s.grab;
        EXPECT_EQ(cropBar->isVisible(), s.cropping) << s.grab;
        EXPECT_EQ(exifBar->isVisible(), !s.cropping) << s.grab;
        uitest::saveGrab(*window, s.grab);
        // The menu's Crop is a plain command: no check mark in either state.
        EXPECT_FALSE(shownIn(bar, "Image", "onCropButton:", QString(s.grab) + "_menu").checked) << s.grab;
    };

    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Image", "onCropButton:"));
    expectShows({true, "shared_crop_from_menu"});
    QTest::mouseClick(cropButton, Qt::LeftButton, {}, cropButton->rect().center());
    settle(0.3);
    expectShows({false, "shared_crop_left_by_button"});
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    expectShows({true, "shared_crop_from_key"});
    QVButton* cancel = controller->cropBarController()->cancelButton();
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    settle(0.3);
    expectShows({false, "shared_crop_cancelled"});
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Image", "onCropButton:"));
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Image", "onCropButton:"));
    expectShows({false, "shared_crop_menu_twice"});
}

// Detailed compare and its layout are one fact too: the button, the View item's check mark, the
// layout selector and the canvas agree whichever of them was used, and crop keeps the wish while
// the canvas shows the single view.
TEST_F(MenusAndStatesTest, CompareShowsTheSameOnTheButtonTheMenuAndTheSelector) {
    QVButton* compareButton = window->findChild<QVButton*>("detailedCompareButton");
    ASSERT_TRUE(compareButton);
    QVPreviewController* preview = controller->previewController();
    const QVWindowTools& tools = controller->behaviour()->tools();
    QVSegmentControl* selector = tools.modeSelectView();
    ASSERT_TRUE(selector);
    // Segment 0 is the curtain, segment 1 side by side.
    struct Shows {
        bool wished;
        QVCompareLayout layout;
        const char* grab;
    };
    auto expectShows = [&](const Shows& s) {
        EXPECT_EQ(compareButton->pushed(), s.wished) << s.grab;
        EXPECT_EQ(preview->mode(), s.layout) << s.grab;
        const bool compared = s.layout != QVCompareLayout::Single;
        EXPECT_EQ(selector->isVisible(), compared) << s.grab;
        if (compared) {
            EXPECT_EQ(selector->selectedSegmentIndex(), s.layout == QVCompareLayout::Curtain ? 0 : 1) << s.grab;
        }
        settleRenders(*controller);
        uitest::saveGrab(*window, s.grab);
        EXPECT_EQ(shownIn(bar, "View", "toggleDetailedCompare:").checked, s.wished) << s.grab;
    };

    QTest::mouseClick(compareButton, Qt::LeftButton, {}, compareButton->rect().center());
    settle(0.3);
    expectShows({true, QVCompareLayout::Curtain, "shared_compare_from_button"});
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "switchCompare:"));
    expectShows({true, QVCompareLayout::SideBySide, "shared_compare_switched_from_menu"});
    QVButton* curtain = selector->cells().at(0);
    QTest::mouseClick(curtain, Qt::LeftButton, {}, curtain->rect().center());
    settle(0.3);
    expectShows({true, QVCompareLayout::Curtain, "shared_compare_curtain_from_selector"});
    // Crop shows the single view and keeps the wish; leaving it brings the layout back.
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    expectShows({true, QVCompareLayout::Single, "shared_compare_kept_through_crop"});
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    expectShows({true, QVCompareLayout::Curtain, "shared_compare_back_after_crop"});
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleDetailedCompare:"));
    expectShows({false, QVCompareLayout::Single, "shared_compare_off_from_menu"});
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleDetailedCompare:"));
    expectShows({true, QVCompareLayout::Curtain, "shared_compare_on_from_menu"});
}

// Full screen is left by a key in the full-screen window itself; the window's state hears of it,
// so the View item's check mark is gone once the window is back.
TEST_F(MenusAndStatesTest, FullScreenLeftByItsOwnKeyIsNoLongerShown) {
    QVImageView* canvas = controller->previewController()->mainImageView();
    const QVWindowTools& tools = controller->behaviour()->tools();
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "fullScreenPreviewButtonClick:"));
    ASSERT_TRUE(waitFor([&] { return canvas->isVisible() && canvas->isWindow(); }, 5));
    EXPECT_TRUE(tools.state().fullScreen());
    QTest::keyClick(canvas, Qt::Key_Escape);
    settle(0.3);
    ASSERT_FALSE(canvas->isInFullScreenMode());
    EXPECT_FALSE(tools.state().fullScreen());
    EXPECT_FALSE(shownIn(bar, "View", "fullScreenPreviewButtonClick:", "shared_full_screen_left_menu").checked);
}

// The navigator is one fact: its button, the View menu's Show Navigator and the panel over the
// canvas agree whichever was used (the button, the item, the panel's own close box), and the crop
// tool, entered and left by its key, takes it away and gives it back with the button and the item.
TEST_F(MenusAndStatesTest, TheNavigatorShowsTheSameOnTheButtonTheMenuAndTheCanvas) {
    QVButton* button = window->findChild<QVButton*>("zoomPreviewButton");
    ASSERT_TRUE(button);
    QVZoomViewController* navigator = controller->previewController()->zoomViewController();
    struct Shows {
        bool shown, available;
        const char* grab;
    };
    auto expectShows = [&](const Shows& s) {
        EXPECT_EQ(button->pushed(), s.shown) << s.grab;
        EXPECT_EQ(button->buttonEnabled(), s.available) << s.grab;
        EXPECT_EQ(navigator->view()->isVisible(), s.shown) << s.grab;
        settleRenders(*controller);
        uitest::saveGrab(*window, s.grab);
        const Shown item = shownIn(bar, "View", "showNavigator:", QString(s.grab) + "_menu");
        EXPECT_EQ(item.enabled, s.available) << s.grab;
        EXPECT_FALSE(item.checked) << s.grab << ": a plain command in the menu";
    };
    auto click = [](QWidget* w) {
        QTest::mouseMove(w, w->rect().center());
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle(0.3);
    };

    expectShows({false, true, "shared_navigator_at_start"});
    click(button);
    expectShows({true, true, "shared_navigator_from_button"});
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    expectShows({false, false, "shared_navigator_away_while_cropping"});
    click(button);  // disabled: nothing
    expectShows({false, false, "shared_navigator_button_refused_while_cropping"});
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    expectShows({true, true, "shared_navigator_back_after_crop"});
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "showNavigator:"));
    expectShows({false, true, "shared_navigator_hidden_from_menu"});
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "showNavigator:"));
    expectShows({true, true, "shared_navigator_shown_from_menu"});
    QWidget* close = navigator->closeButton();
    ASSERT_TRUE(close && close->isVisible());
    click(close);
    expectShows({false, true, "shared_navigator_closed_on_the_canvas"});
    // Closed before the crop tool, it stays closed after it.
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    expectShows({false, true, "shared_navigator_still_closed_after_crop"});
}

// Single-view mode is one fact: the View menu's check mark and the adjustment panel (one group
// open at most) agree whether it was switched from the menu or by an Option-click on a group's
// header.
TEST_F(MenusAndStatesTest, SingleViewModeShowsTheSameInTheMenuAndThePanel) {
    QVAdjustController* adjustments = controller->adjustController();
    QVOutlineView* outline = adjustments->outlineView();
    ASSERT_TRUE(outline);
    if (adjustments->singleViewMode()) {
        ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleSingleViewMode:"));
    }
    ASSERT_FALSE(adjustments->singleViewMode());
    settle(0.4);
    auto open = [&] {
        int n = 0;
        for (const auto& g : adjustments->groups()) n += outline->isItemExpanded(g) ? 1 : 0;
        return n;
    };
    struct Shows {
        bool single;
        const char* grab;
    };
    auto expectShows = [&](const Shows& s) {
        EXPECT_EQ(adjustments->singleViewMode(), s.single) << s.grab;
        EXPECT_EQ(app.defaults->boolForKey(QVAdjustController::kSingleViewModeKey, false), s.single) << s.grab;
        if (s.single) {
            EXPECT_LE(open(), 1) << s.grab;
        }
        uitest::saveGrab(*window, s.grab);
        EXPECT_EQ(shownIn(bar, "View", "toggleSingleViewMode:", QString(s.grab) + "_menu").checked, s.single) << s.grab;
    };
    auto optionClick = [&](std::size_t index) {
        ASSERT_LT(index, adjustments->groups().size());
        auto* header = qobject_cast<QVOutlineHeaderView*>(
            outline->scrollRowToVisible(outline->rowForItem(adjustments->groups()[index])));
        ASSERT_TRUE(header);
        const QPoint at = header->titleField()->geometry().center();
        QTest::mouseMove(header, at);
        QTest::mouseClick(header, Qt::LeftButton, Qt::AltModifier, at);
        settle(0.4);
    };

    ASSERT_GE(adjustments->groups().size(), 2u);
    for (const auto& g : adjustments->groups()) adjustments->setItemExpanded(g, true);
    ASSERT_GE(open(), 2);
    expectShows({false, "shared_single_view_off"});
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleSingleViewMode:"));
    expectShows({true, "shared_single_view_from_menu"});
    ASSERT_NO_FATAL_FAILURE(optionClick(0));
    expectShows({false, "shared_single_view_off_by_option_click"});
    ASSERT_NO_FATAL_FAILURE(optionClick(1));
    expectShows({true, "shared_single_view_on_by_option_click"});
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleSingleViewMode:"));
    expectShows({false, "shared_single_view_off_from_menu"});
}

// The background chosen in the View menu is checked there and in the canvas's context menu,
// stored, and shown by the next window the application makes.
TEST(MenusAndStates, TheChosenBackgroundIsCheckedStoredAndShownByTheNextWindow) {
    auto shared = qv::UserDefaults::inMemory();
    shared->setBool(true, "ApplicationIsNotFirstTimeRunning");
    const auto withShared = [&](QVApplication::Options& o) { o.defaults = shared.get(); };
    auto checkedIn = [](QMenu* menu) {
        QStringList checked;
        for (QAction* a : menu->actions())
            if (a->isCheckable() && a->isChecked()) checked << a->text();
        return checked;
    };
    auto viewMenuChecks = [&](QMenuBar* bar, const QString& grab) {
        QMenu* backgrounds = openSubmenu(bar, "View", "Background");
        EXPECT_TRUE(backgrounds);
        if (!backgrounds) return QStringList();
        uitest::saveGrab(*backgrounds, grab);
        const QStringList checked = checkedIn(backgrounds);
        closeMenus();
        return checked;
    };
    {
        App first(withShared);
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(first, flowers()));
        QVMainWindowController& controller = first->mainWindowController();
        QVMainWindow* window = controller.window();
        QMenuBar* bar = window->menuBar();
        ASSERT_TRUE(waitForMergedPicture(first));
        settleRenders(controller);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        EXPECT_EQ(viewMenuChecks(bar, "background_first_start"), QStringList{"Dark"});
        EXPECT_EQ(window->backgroundView()->backgroundColor(), QColor(15, 15, 15));

        QMenu* backgrounds = openSubmenu(bar, "View", "Background");
        ASSERT_TRUE(backgrounds);
        QAction* lightGray = nullptr;
        for (QAction* a : backgrounds->actions())
            if (a->text() == "Light Gray") lightGray = a;
        ASSERT_TRUE(lightGray);
        const QPoint at = backgrounds->actionGeometry(lightGray).center();
        QTest::mouseMove(backgrounds, at);
        QTest::mouseClick(backgrounds, Qt::LeftButton, {}, at);
        ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }, 5));
        settle(0.2);
        EXPECT_EQ(shared->stringForKey(QVBackgrounds::kBackgroundNameKey, ""), "back_light_grey");
        EXPECT_EQ(window->backgroundView()->backgroundColor(), QColor(97, 97, 97));
        EXPECT_EQ(viewMenuChecks(bar, "background_light_gray_chosen"), QStringList{"Light Gray"});
        settleRenders(controller);
        uitest::saveGrab(*window, "background_light_gray_window");
        // The canvas's context menu marks it too.
        std::unique_ptr<QMenu> context(controller.behaviour()->sideViews().makeBackgroundSelectionMenu());
        EXPECT_EQ(checkedIn(context.get()), QStringList{"Light Gray"});
    }
    {
        App second(withShared);
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(second, flowers()));
        QVMainWindowController& controller = second->mainWindowController();
        QVMainWindow* window = controller.window();
        ASSERT_TRUE(waitForMergedPicture(second));
        settleRenders(controller);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        EXPECT_EQ(window->backgroundView()->backgroundColor(), QColor(97, 97, 97));
        uitest::saveGrab(*window, "background_kept_by_the_next_window");
        EXPECT_EQ(viewMenuChecks(window->menuBar(), "background_next_window_menu"), QStringList{"Light Gray"});
    }
}

// The View menu shows what the side panel shows: Single View Mode and Styles carry their check
// marks, the Styles item names its Tab key (which stays the window's: one press and release
// toggles the styles once), the side panel comes and goes with its toggle button and its item,
// and the colour-temperature item says what it will do.
TEST_F(MenusAndStatesTest, TheViewMenuFollowsTheSidePanel) {
    QVPresetsAdjustController* side = controller->presetsAdjustController();
    const bool single = side->singleViewMode();
    EXPECT_EQ(shownIn(bar, "View", "toggleSingleViewMode:").checked, single);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleSingleViewMode:"));
    ASSERT_NE(side->singleViewMode(), single);
    EXPECT_EQ(shownIn(bar, "View", "toggleSingleViewMode:", "view_menu_single_view").checked, !single);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleSingleViewMode:"));
    EXPECT_EQ(shownIn(bar, "View", "toggleSingleViewMode:").checked, single);

    const Shown styles = shownIn(bar, "View", "toggleStyles:");
    EXPECT_EQ(styles.text, "Styles\tTab");
    EXPECT_EQ(styles.checked, side->stylesVisible());
    QAction* stylesItem = itemOf(topMenu(bar, "View")->menu(), "toggleStyles:");
    ASSERT_TRUE(stylesItem);
    EXPECT_TRUE(stylesItem->shortcuts().isEmpty()) << "the Tab key is not taken from the window";
    const bool stylesVisible = side->stylesVisible();
    QTest::keyPress(window, Qt::Key_Tab);
    QTest::keyRelease(window, Qt::Key_Tab);
    ASSERT_TRUE(waitFor([&] { return !side->isAnimationInProgress(); }, 5));
    settle(0.5);
    EXPECT_NE(side->stylesVisible(), stylesVisible);
    EXPECT_EQ(shownIn(bar, "View", "toggleStyles:").checked, !stylesVisible);
    QTest::keyPress(window, Qt::Key_Tab);
    QTest::keyRelease(window, Qt::Key_Tab);
    ASSERT_TRUE(waitFor([&] { return !side->isAnimationInProgress(); }, 5));
    settle(0.5);
    EXPECT_EQ(side->stylesVisible(), stylesVisible);

    // The side panel: its toggle button at the top bar's right end, then the View item.
    QWidget* right = window->rightViewContainer();
    QWidget* image = window->imageAreaView();
    const int content = window->centralWidget()->width();
    ASSERT_TRUE(controller->behaviour()->sideViews().rightBarVisible());
    EXPECT_TRUE(shownIn(bar, "View", "toggleRightView:").checked);
    QVButton* toggle = window->rightPanelToggleButton();
    ASSERT_TRUE(toggle && toggle->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    ASSERT_TRUE(waitFor([&] { return right->x() >= content; }, 5)) << right->x();
    settle(0.3);
    EXPECT_FALSE(controller->behaviour()->sideViews().rightBarVisible());
    EXPECT_EQ(image->geometry().right() + 1, content) << "the canvas reaches the right edge";
    EXPECT_FALSE(shownIn(bar, "View", "toggleRightView:").checked);
    settleRenders(*controller);
    uitest::saveGrab(*window, "side_panel_hidden");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "toggleRightView:"));
    ASSERT_TRUE(waitFor([&] { return right->geometry().right() + 1 == content; }, 5)) << right->x();
    settle(0.3);
    EXPECT_TRUE(controller->behaviour()->sideViews().rightBarVisible());
    EXPECT_EQ(image->geometry().right() + 1, right->x());
    settleRenders(*controller);
    uitest::saveGrab(*window, "side_panel_shown_again");

    // The colour-temperature group: the item hides it, then offers to show it again.
    ASSERT_FALSE(side->isColorTemperatureHidden());
    EXPECT_EQ(shownIn(bar, "View", "onShowColorTemperature:").text, "Hide Color Temperature");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "onShowColorTemperature:"));
    EXPECT_TRUE(side->isColorTemperatureHidden());
    EXPECT_TRUE(controller->adjustController()->hiddenGroups().contains("Color Temperature"));
    EXPECT_EQ(shownIn(bar, "View", "onShowColorTemperature:", "view_menu_color_temperature").text,
              "Show Color Temperature");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "View", "onShowColorTemperature:"));
    EXPECT_FALSE(side->isColorTemperatureHidden());
    EXPECT_EQ(shownIn(bar, "View", "onShowColorTemperature:").text, "Hide Color Temperature");
    // Cropping leaves it alone.
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    ASSERT_TRUE(controller->isCropMode());
    EXPECT_FALSE(shownIn(bar, "View", "onShowColorTemperature:").enabled);
    QTest::keyClick(window, Qt::Key_Escape);
    settle(0.3);
}

// The smart-erase switch of the Layers menu sets every layer's mask, and its check mark shows it.
TEST_F(MenusAndStatesTest, SmartEraseSwitchesEveryLayersMask) {
    const QVLayerController::Ref layers = controller->document()->layerController();
    QTest::mouseClick(controller->layersViewController()->addLayerButton(), Qt::LeftButton);
    settle(0.3);
    ASSERT_EQ(layers->layers().size(), 2u);
    auto smart = [&](bool on) {
        for (const auto& layer : layers->layers())
            if (!layer->mask() || layer->mask()->smartMode() != on) return false;
        return true;
    };
    ASSERT_TRUE(smart(false));
    EXPECT_FALSE(shownIn(bar, "Layers", "smartEraseSwitch:").checked);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Layers", "smartEraseSwitch:"));
    EXPECT_TRUE(smart(true));
    EXPECT_TRUE(shownIn(bar, "Layers", "smartEraseSwitch:", "layers_menu_smart_erase").checked);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Layers", "smartEraseSwitch:"));
    EXPECT_TRUE(smart(false));
    EXPECT_FALSE(shownIn(bar, "Layers", "smartEraseSwitch:").checked);
}

// Show Current File selects the bracket's frames in the file manager, Show Presets Folder opens the
// user's presets folder, Help opens the help page (a setting may name another) and Support a new
// e-mail to the support address.
TEST_F(MenusAndStatesTest, FileAndHelpItemsAskTheDesktop) {
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "File", "showCurrentFile:", "file_menu"));
    ASSERT_EQ(workspace.selected.size(), 1);
    QStringList selected = workspace.selected[0], frames = flowers();
    selected.sort();
    frames.sort();
    EXPECT_EQ(selected, frames);

    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "File", "showPresetsFolder:"));
    const QString presets = QString::fromStdString(QVPresetManager::sharedManager().presetsPath().string());
    EXPECT_EQ(workspace.folders, QStringList{presets});
    EXPECT_TRUE(std::filesystem::is_directory(presets.toStdString()));

    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Help", "showAppHelp:", "help_menu"));
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Help", "support:"));
    app.defaults->setString("https://docs.example.org/hdr", "QVHelpPageURL");
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Help", "showAppHelp:"));
    EXPECT_EQ(workspace.urls, (QList<QUrl>{QUrl("https://help.orvane.example/hdr-pro/"),
                                           QUrl("mailto:support@orvane.example"), QUrl("https://docs.example.org/hdr")}));
}

// Help with the desktop's launcher: when no browser takes the page, an alert on the window says
// so and where the help is; when one does, nothing is asked.
TEST_F(MenusAndStatesTest, HelpWithoutABrowserSaysSo) {
    const QUrl page("https://help.orvane.example/hdr-pro/");
    for (const bool browser : {false, true}) {
        QList<QUrl> tried;
        QVDesktopWorkspace desktop([&](const QUrl& url) {
            tried << url;
            return browser;
        });
        QVWorkspace::setShared(&desktop);
        app.dialogs.alerts.clear();
        if (!browser) app.dialogs.alertAnswers.push_back(0);
        ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(bar, "Help", "showAppHelp:"));
        settle(0.2);
        QVWorkspace::setShared(&workspace);
        EXPECT_EQ(tried, QList<QUrl>{page}) << browser;
        if (browser) {
            EXPECT_TRUE(app.dialogs.alerts.empty());
            continue;
        }
        ASSERT_EQ(app.dialogs.alerts.size(), 1u);
        EXPECT_EQ(app.dialogs.alerts[0].parent, window);
        EXPECT_EQ(app.dialogs.alertTexts(),
                  QStringList{"No web browser was found to show the help. | The help is at "
                              "https://help.orvane.example/hdr-pro/."});
    }
}

// File > Open In ends with the upload service, enabled only while the settings hold the user's own
// key (32 letters and digits) and secret (32 lower-case hexadecimal digits); choosing it renders the
// picture and opens the service's window on the main window with the document's name and the account.
TEST_F(MenusAndStatesTest, TheUploadServiceNeedsTheUsersOwnAccount) {
    const std::string key = "Zq8xW2vB7nM4kL1pR6tY3uI9oA5sD0fG", secret = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    struct Row {
        std::optional<std::string> key, secret;
        bool enabled;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, false},
        {key, std::nullopt, false},
        {std::nullopt, secret, false},
        {key, secret, true},
        {"01234567890123456789012345678901", "ffffffffffffffffffffffffffffffff", true},
        {key.substr(1), secret, false},                           // 31 characters
        {key + "a", secret, false},                               // 33
        {key.substr(0, 31) + "-", secret, false},                 // not a letter or digit
        {" " + key.substr(1), secret, false},                     // a blank counts
        {"Zq8xW2vB7nM4kL1pR6tY3uI9oA5sD0f\u00e9", secret, false},  // no accented letters
        {key, "0F1E2D3C4B5A69788796A5B4C3D2E1F0", false},         // upper case
        {key, secret.substr(0, 31) + "g", false},                 // not hexadecimal
        {key, secret.substr(1), false},
        {key, "", false},
    };
    int row = 0;
    for (const Row& r : rows) {
        for (const auto& [value, name] : {std::pair{r.key, QVShareManager::kUploadServiceKeyKey},
                                          std::pair{r.secret, QVShareManager::kUploadServiceSecretKey}}) {
            if (value) app.defaults->setString(*value, name);
            else app.defaults->removeObjectForKey(name);
        }
        QMenu* openIn = openSubmenu(bar, "File", "Open In");
        ASSERT_TRUE(openIn);
        QAction* item = itemOf(openIn, "exportToSmugMug:");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->text().toStdString(), "SmugMug");
        EXPECT_EQ(item->isEnabled(), r.enabled) << "row " << row;
        if (row == 0 || row == 3) uitest::saveGrab(*openIn, row == 0 ? "upload_disabled" : "upload_enabled");
        closeMenus();
        ++row;
    }

    // Chosen with the account of row 3.
    app.defaults->setString(key, QVShareManager::kUploadServiceKeyKey);
    app.defaults->setString(secret, QVShareManager::kUploadServiceSecretKey);
    RecordingUploadWindow upload;
    QVStatistics::reset();
    QMenu* openIn = openSubmenu(bar, "File", "Open In");
    ASSERT_TRUE(openIn);
    QAction* item = itemOf(openIn, "exportToSmugMug:");
    ASSERT_TRUE(item && item->isEnabled());
    const QPoint at = openIn->actionGeometry(item).center();
    QTest::mouseMove(openIn, at);
    QTest::mouseClick(openIn, Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitFor([&] { return !upload.calls.empty(); }, 120));
    settle(0.3);
    ASSERT_EQ(upload.calls.size(), 1u);
    const auto& call = upload.calls[0];
    EXPECT_EQ(call.window, window);
    // The bracket's frames carry no exposure bias: the last of them names the merge.
    EXPECT_EQ(call.name.toStdString(), "Flowers3_HDR");
    EXPECT_EQ(call.key.toStdString(), key);
    EXPECT_EQ(call.secret.toStdString(), secret);
    EXPECT_EQ(call.image.size(), QSize(1080, 720));
    EXPECT_EQ(QVStatistics::count("shareTo:16"), 1);
    EXPECT_TRUE(app.dialogs.alerts.empty());
}

// The window comes back where and as large as it was left; a frame off every screen is not used.
TEST(MenusAndStates, TheWindowsFrameIsRememberedBetweenLaunches) {
    Folder folder;
    const QStringList bracket = {QString::fromStdString(writePicture(folder.file("a.jpg"), 300, 200, "public.jpeg", 8, -1)),
                                 QString::fromStdString(writePicture(folder.file("b.jpg"), 300, 200, "public.jpeg", 8, 1))};
    auto shared = qv::UserDefaults::inMemory();
    shared->setBool(true, "ApplicationIsNotFirstTimeRunning");
    const auto withShared = [&](QVApplication::Options& o) { o.defaults = shared.get(); };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect chosen(screen.x() + 130, screen.y() + 90, 1010, 690);
    {
        App first(withShared);
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(first, bracket));
        QVMainWindow* window = first->mainWindowController().window();
        ASSERT_TRUE(window->isVisible());
        // The window keeps its size while the loading sheet is up.
        ASSERT_TRUE(waitForMergedPicture(first));
        ASSERT_NE(window->geometry(), chosen);
        window->setGeometry(chosen);
        ASSERT_TRUE(waitFor([&] { return window->geometry() == chosen; }, 5));
        settle(0.1);
    }
    EXPECT_EQ(shared->stringForKey(QVMainWindowController::kWindowFrameKey, ""),
              QString("%1 %2 1010 690").arg(chosen.x()).arg(chosen.y()).toStdString());
    {
        App second(withShared);
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(second, bracket));
        QVMainWindow* window = second->mainWindowController().window();
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }, 5));
        settle(0.1);
        EXPECT_EQ(window->geometry(), chosen);
        uitest::saveGrab(*window, "frame_remembered");
    }
    // A frame on a screen that is no longer there, or one too small for the window, is not used.
    for (const char* stored : {"6000 4000 1010 690", "100 100 300 200", "garbage"}) {
        SCOPED_TRACE(stored);
        shared->setString(stored, QVMainWindowController::kWindowFrameKey);
        App third(withShared);
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(third, bracket));
        QVMainWindow* window = third->mainWindowController().window();
        EXPECT_EQ(window->size(), QSize(1280, 800));
        EXPECT_TRUE(screen.contains(window->geometry().topLeft()));
    }
}

namespace {

// 150 x 100 pixels as stored: red in the top-left quarter, blue elsewhere; `orientation` is its EXIF
// orientation.
QString writeMarkedFrame(const std::string& path, int orientation, double ev) {
    auto bitmap = qv::Bitmap::create(150, 100, 8, 3, qv::kAlphaNone, qv::sRGBColorSpace(), false);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 150; ++x) {
            std::uint8_t* px = bitmap->bytes() + std::size_t(y) * bitmap->bytesPerRow + std::size_t(x) * 3;
            const bool red = x < 75 && y < 50;
            px[0] = red ? 220 : 30;
            px[1] = red ? 30 : 60;
            px[2] = red ? 30 : 220;
        }
    qv::PropDict exif;
    exif.set("ExposureBiasValue", qv::PlistValue::real(ev));
    qv::PropDict props;
    props.set(qv::prop::kExif, qv::PlistValue::dictionary(std::move(exif)));
    props.set(qv::prop::kOrientation, qv::PlistValue::integer(orientation));
    std::string error;
    EXPECT_TRUE(qv::writeImageFile(*bitmap, "public.jpeg", &props, path, &error)) << error;
    return QString::fromStdString(path);
}

// The box of the picture's coloured pixels in a grab, and whether its top-left or top-right
// quarter is the red one.
struct Drawn {
    QRect box;
    bool redTopLeft = false, redTopRight = false;
};
Drawn drawnPicture(const QImage& grab) {
    Drawn d;
    const QImage image = grab.convertToFormat(QImage::Format_RGB32);
    auto coloured = [](QColor c) {
        return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80;
    };
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (coloured(image.pixelColor(x, y))) d.box |= QRect(x, y, 1, 1);
    if (d.box.isEmpty()) return d;
    const auto redAt = [&](double fx, double fy) {
        const QColor c = image.pixelColor(d.box.x() + int(fx * d.box.width()), d.box.y() + int(fy * d.box.height()));
        return c.red() > 150 && c.blue() < 100;
    };
    d.redTopLeft = redAt(0.25, 0.25);
    d.redTopRight = redAt(0.75, 0.25);
    return d;
}

}  // namespace

// A frame tagged to be seen turned a quarter (EXIF orientation 6) shows upright in the merge
// dialog, 2:3 in its 3:2 cell, not squeezed to the cell's shape; the others show 3:2 as stored.
TEST(MenusAndStates, MergeDialogThumbnailsKeepEachFramesProportionsAndOrientation) {
    Folder folder;
    const QStringList bracket = {writeMarkedFrame(folder.file("a.jpg"), 1, -1),
                                 writeMarkedFrame(folder.file("b.jpg"), 6, 0),
                                 writeMarkedFrame(folder.file("c.jpg"), 1, 1)};
    App app;
    app->launch(bracket);
    settle(0.55);
    QVHDRPreviewController* dialog = app->mergeDialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    QVImagesPreviewView* grid = dialog->imagesPreviewView();
    ASSERT_TRUE(waitFor([&] { return grid->pendingCount() == 0; }));
    settle(0.1);
    uitest::saveGrab(*dialog, "merge_dialog_portrait_frame");
    ASSERT_EQ(grid->cellCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QWidget* cell = grid->cellAt(i);
        const QSize cellSize = cell->size();
        const Drawn d = drawnPicture(cell->grab().toImage());
        ASSERT_FALSE(d.box.isEmpty());
        const bool portrait = i == 1;
        // Stored 150 x 100: seen 100 x 150 when turned. The picture fills the cell's height (the
        // cells are 3:2, as the first frame is) and keeps its own proportions.
        const double aspect = portrait ? 100.0 / 150.0 : 150.0 / 100.0;
        EXPECT_NEAR(double(d.box.width()) / d.box.height(), aspect, 0.06) << d.box.width() << "x" << d.box.height();
        EXPECT_NEAR(d.box.height(), cellSize.height(), 2);
        if (portrait) {
            EXPECT_NEAR(d.box.center().x(), cellSize.width() / 2.0, 2) << "centred in its cell";
        }
        // Turned a quarter clockwise, the stored top-left quarter is seen at the top right.
        EXPECT_EQ(d.redTopRight, portrait);
        EXPECT_EQ(d.redTopLeft, !portrait);
    }
}
