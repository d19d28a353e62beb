// The shared services' window pieces and the shell's own small parts: overlays centred on their
// parent, controls that send only to live targets while enabled, localising text fields, the about
// window's names, the merge dialog's scroller, the progress sheets' texts and the main menu's
// handlers and validators.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "ShellTestSupport.h"
#include "services/QVProgress.h"
#include "services/QVSLocalization.h"
#include "ui/services/QVAbstractOverlayWindow.h"
#include "ui/services/QVControl.h"
#include "ui/services/QVLocalizedTextField.h"
#include "ui/services/QVSAboutWindow.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVProgressSheet.h"

using namespace shelltest;

TEST(SharedWindows, AnOverlayIsCentredOnItsParentWithHalvesRounded) {
    // Half of the spare room goes on each side: 100 + (1001 - 600) / 2 is 300.5 and rounds to 301,
    // while 50 + (800 - 400) / 2 is 250.
    EXPECT_EQ(QVAbstractOverlayWindow::centredOrigin(QRect(100, 50, 1001, 800), QSize(600, 400)), QPoint(301, 250));
    EXPECT_EQ(QVAbstractOverlayWindow::centredOrigin(QRect(0, 0, 600, 400), QSize(600, 400)), QPoint(0, 0));
    // An overlay wider than its parent sticks out evenly on both sides, since 10 + (100 - 200) / 2
    // is -40; the origin is not pushed back inside the parent.
    EXPECT_EQ(QVAbstractOverlayWindow::centredOrigin(QRect(10, 10, 100, 100), QSize(200, 50)), QPoint(-40, 35));
}

TEST(SharedWindows, AControlSendsOnlyWhileEnabledAndToALiveTarget) {
    QVControl control;
    int sent = 0;
    auto* target = new QObject;
    control.setTarget(target, [&](QVControl*) { ++sent; });
    EXPECT_TRUE(control.sendAction());
    control.setEnabled(false);
    EXPECT_FALSE(control.sendAction());
    control.setEnabled(true);
    // The control is enabled again before its target goes, so the refusal below can come from the
    // lost target alone.
    delete target;
    EXPECT_FALSE(control.sendAction()) << "the target is gone";
    EXPECT_EQ(sent, 1);
}

TEST(SharedWindows, ALocalizedTextFieldShowsTheTextOfItsKey) {
    // The lookup serves the whole process, not one field. It answers an unknown key with an empty
    // string, which the field takes as no translation.
    QVSLocalization::setLookup([](std::string_view key) { return key == "Preview is not available" ? std::string("Keine Vorschau") : std::string(); });
    QVLocalizedTextField field("Preview is not available");
    EXPECT_EQ(field.text(), "Keine Vorschau");
    EXPECT_EQ(field.key(), "Preview is not available");
    field.setText("Unknown key");
    EXPECT_EQ(field.text(), "Unknown key") << "a key without a translation shows itself";
    // Without this, fields made by later tests in the same process would still go through the
    // lambda above.
    QVSLocalization::setLookup({});
}

TEST(SharedWindows, TheAboutWindowSortsItsNamesWithoutRegardToCase) {
    QVSAboutWindow about;
    about.addNames({"libtiff", "LibRaw", "Little CMS", "OpenCV", "oneTBB"});
    // Without case, "libr" comes before "libt", "lib" before "lit" and "on" before "op". A plain
    // byte order would put the three capitalised names first.
    EXPECT_EQ(about.namesText(), "LibRaw, libtiff, Little CMS, oneTBB, OpenCV");
    about.setFernwickLogoHidden(true);
    EXPECT_TRUE(about.fernwickLogoHidden());
    about.show();
    QCoreApplication::processEvents();
    uitest::saveGrab(about, "about_window");
}

TEST(SharedWindows, TheMergeDialogsScrollerIsTenPointsOfHalfBlack) {
    QVHDRPreviewScroller scroller;
    EXPECT_EQ(scroller.scrollerWidth(), 10);
    EXPECT_EQ(scroller.backColor(), QColor(0, 0, 0, 128));
    EXPECT_EQ(scroller.sizeHint().width(), 10);
}

TEST(SharedWindows, EscapeClosesABorderlessWindowAndTheSessionEndsOnce) {
    uitest::ScriptedDialogs dialogs;
    auto* window = new QVTopBarLessWindow;
    window->resize(300, 200);
    int ended = 0, code = -5;
    window->runModal(nullptr, [&](int c) {
        ++ended;
        code = c;
    });
    ASSERT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isRunning());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(window->isVisible());
    // A second end finds no running session, so the callback stays at one call. Escape hides the
    // window but leaves the object alive, which is why the test can still call it and deletes it
    // itself.
    window->endModal(3);
    EXPECT_EQ(ended, 1);
    delete window;
}

TEST(SharedWindows, TheProgressSheetShowsItsTitleAndWholePercents) {
    // Progress is static state shared by the whole process, so the test empties it before it
    // starts and again at its end.
    QVProgress::resetForTesting();
    QVProgressSheet::install();
    uitest::ScriptedDialogs dialogs;
    QWidget window;
    window.resize(800, 500);
    window.show();
    const void* key = QVProgressSheet::keyForWindow(&window);
    QVProgress::beginProgressWithPercentsForWindow(key, "Loading...");
    auto sheet = std::dynamic_pointer_cast<QVProgressSheet>(QVProgress::progressWindowForWindow(key));
    ASSERT_TRUE(sheet && sheet->dialog());
    EXPECT_EQ(sheet->shownTitle(), "Loading...");
    EXPECT_EQ(sheet->shownPercent(), "0%");
    // 0.456 is 45.6 percent and is shown rounded as 46%; cutting off the fraction would give 45%.
    QVProgress::setProgressForWindow(0.456, key);
    QVProgress::setTitleForWindow("Merging", key);
    EXPECT_EQ(sheet->shownPercent(), "46%");
    EXPECT_EQ(sheet->shownTitle(), "Merging");
    uitest::saveGrab(*sheet->dialog(), "progress_sheet_percents");
    QVProgress::setPercentsHiddenForWindow(true, key);
    EXPECT_FALSE(sheet->percentShown());
    QPointer<QDialog> dialog = sheet->dialog();
    QVProgress::endProgressForWindow(key);
    EXPECT_FALSE(QVProgress::isProgressActive(key));
    // An ordinary turn of events would leave deferred deletions waiting here, so they are sent by
    // hand. The QPointer turns null if the dialog was deleted; one that is merely hidden passes
    // too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    QVProgress::resetForTesting();
}

TEST(SharedWindows, TheMainMenuSendsEachActionToItsHandlerAndAsksItsValidators) {
    QVMainMenu menu;
    QAction* save = menu.item(QVCommand::Save);
    ASSERT_TRUE(save);
    EXPECT_EQ(QVMenuItemTag(QVItemWithTag(menu.menuBar(), QVMainMenu::kFileMenuTag)), QVMainMenu::kFileMenuTag);
    EXPECT_TRUE(QVItemWithTag(menu.fileMenu(), QVMainMenu::kOpenRecentItemTag));
    EXPECT_FALSE(save->isEnabled()) << "no handler: disabled";
    int saves = 0;
    menu.setHandler(QVCommand::Save, [&](QAction*) { ++saves; });
    EXPECT_TRUE(save->isEnabled());
    bool allowed = false;
    menu.addValidator([&](QAction* item) -> std::optional<QVItemValidation> {
        // nullopt means no opinion on this item. For Save the pair gives enabled first and checked
        // second, and `allowed` is captured by reference, so changing it changes the next answer.
        if (QVMenuItemAction(item) != "saveDocument:") return std::nullopt;
        return QVItemValidation{allowed, true};
    });
    EXPECT_FALSE(menu.perform(QVCommand::Save));
    EXPECT_EQ(saves, 0);
    allowed = true;
    EXPECT_TRUE(menu.perform(QVCommand::Save));
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(save->isChecked());
    save->trigger();
    EXPECT_EQ(saves, 2) << "the item's own trigger goes the same way";
}
