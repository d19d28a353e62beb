// What the wander found in the window, each shown on its own: the Styles item's rule followed by
// the Tab key while cropping, the Single View Mode item's check mark, and the top bar's buttons
// clear of each other in the narrowest window.

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "WanderTestSupport.h"
#include "foundation/UndoManager.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMenu.h"
#include "ui/services/QVAbstractButton.h"

using namespace shelltest;

namespace {

// A key pressed and let go over the window, as a person types it.
void type(QWidget* window, Qt::Key key) {
    QTest::keyPress(window, key);
    settle(0.05);
    QTest::keyRelease(window, key);
    settle(1.0);  // the styles' slide
}

TEST(WanderFinds, TheStylesStayAwayWhileCroppingWhateverTheKeys) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(wandertest::mergeSmallBracket(app, folder));
    QVMainWindowController& window = app->mainWindowController();
    QVPresetsAdjustController* panel = window.presetsAdjustController();
    ASSERT_TRUE(panel->stylesVisible()) << "the styles show at first";
    QTest::keyClick(window.window(), Qt::Key_C);
    settle(1.0);
    ASSERT_TRUE(window.isCropMode());
    ASSERT_FALSE(panel->stylesVisible()) << "cropping puts the styles away";
    const std::uint64_t history = app->currentDocument()->undoManager().stateMark();
    type(window.window(), Qt::Key_Tab);
    EXPECT_FALSE(panel->stylesVisible()) << "Tab leaves them away, as the disabled Styles item does";
    EXPECT_FALSE(window.window()->isBottomViewVisible());
    type(window.window(), Qt::Key_Right);
    EXPECT_EQ(app->currentDocument()->undoManager().stateMark(), history) << "no preset is picked behind the crop";
    // Back from the crop, the styles come back and Tab hides them as usual.
    QTest::keyClick(window.window(), Qt::Key_C);
    settle(1.0);
    ASSERT_FALSE(window.isCropMode());
    EXPECT_TRUE(panel->stylesVisible());
    type(window.window(), Qt::Key_Tab);
    EXPECT_FALSE(panel->stylesVisible());
}

TEST(WanderFinds, SingleViewModeCarriesItsCheckMark) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(wandertest::mergeSmallBracket(app, folder));
    QVPresetsAdjustController* panel = app->mainWindowController().presetsAdjustController();
    QVMainMenu& menu = app->mainMenu();
    QMenu* view = menu.menuWithTag(QVMainMenu::kViewMenuTag);
    ASSERT_TRUE(view);
    QAction* item = menu.item(QVCommand::SingleViewMode);
    ASSERT_TRUE(item);
    for (bool expected : {true, false}) {
        item->trigger();
        settle(0.3);
        ASSERT_EQ(panel->singleViewMode(), expected);
        Q_EMIT view->aboutToShow();  // the menu opened again, as a person looks at it
        EXPECT_TRUE(item->isCheckable());
        EXPECT_EQ(item->isChecked(), expected) << "the check mark follows the mode";
    }
}

TEST(WanderFinds, TheTopBarsButtonsStayClearOfEachOtherInTheNarrowestWindow) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(wandertest::mergeSmallBracket(app, folder));
    QVMainWindow* window = app->mainWindowController().window();
    for (const QSize size : {window->minimumSize(), QSize(1280, 800)}) {
        window->resize(size);
        settle(0.3);
        ASSERT_EQ(window->width(), size.width());
        QWidget* bar = window->topBarView();
        std::vector<std::pair<QString, QRect>> shown;
        for (QVAbstractButton* b : bar->findChildren<QVAbstractButton*>())
            if (b->isVisible()) shown.emplace_back(b->objectName(), QRect(b->mapTo(bar, QPoint(0, 0)), b->size()));
        ASSERT_GE(shown.size(), 9u);
        uitest::saveGrab(*window, QString("window_%1_wide").arg(size.width()));
        for (std::size_t i = 0; i < shown.size(); ++i)
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i].second.intersects(shown[j].second))
                    << size.width() << " wide: " << shown[i].first.toStdString() << " overlaps " << shown[j].first.toStdString();
    }
}

}  // namespace
