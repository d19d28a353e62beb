// The sliding containers' frames and the canvas backgrounds.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include "UiTestSupport.h"
#include "ui/shell/QVSidePanels.h"

namespace {

// A 1000 by 700 window: a 40-high top bar, a 200-wide side panel on the right from the top bar
// down to the bottom edge, a 120-wide left container out of sight, a 150-high browser at the
// bottom under the canvas.
const QRect kContent(0, 0, 1000, 700);
const int kTopBarBottom = 40;
const QVSideFrames kShown{QRect(0, 40, 800, 510), QRect(-120, 40, 120, 510), QRect(800, 40, 200, 660),
                          QRect(0, 550, 800, 150)};

TEST(SidePanelFrames, BottomContainer) {
    const QVSideFrames hidden = QVFramesForBottomVisible(false, kContent, kTopBarBottom, kShown);
    EXPECT_EQ(hidden.bottom, QRect(0, 700, 800, 150));  // just below the window
    EXPECT_EQ(hidden.image, QRect(0, 40, 800, 660));    // down to the window's bottom edge
    EXPECT_EQ(hidden.left, QRect(-120, 40, 120, 660));
    EXPECT_EQ(hidden.right, QRect(800, 40, 200, 660));  // the side panel's column, as before
    EXPECT_EQ(QVFramesForBottomVisible(true, kContent, kTopBarBottom, hidden), kShown);
}

TEST(SidePanelFrames, RightAndLeftContainers) {
    const QVSideFrames noRight = QVFramesForRightVisible(false, kContent, kShown);
    EXPECT_EQ(noRight.right, QRect(1000, 40, 200, 660));
    EXPECT_EQ(noRight.image, QRect(0, 40, 1000, 510));
    EXPECT_EQ(noRight.bottom, QRect(0, 550, 1000, 150));  // the browser takes the width too
    EXPECT_EQ(QVFramesForRightVisible(true, kContent, noRight), kShown);

    const QVSideFrames left = QVFramesForLeftVisible(true, kContent, kShown);
    EXPECT_EQ(left.left, QRect(0, 40, 120, 510));
    EXPECT_EQ(left.image, QRect(120, 40, 680, 510));  // the right edge stays
    EXPECT_EQ(QVFramesForLeftVisible(false, kContent, left), kShown);
    // With the left container in, hiding the right one widens the canvas from where it starts.
    EXPECT_EQ(QVFramesForRightVisible(false, kContent, left).image, QRect(120, 40, 880, 510));
}

struct Window {
    QWidget content;
    QWidget *topBar, *image, *left, *right, *bottom;
    Window() {
        content.resize(kContent.size());
        topBar = new QWidget(&content);
        topBar->setGeometry(0, 0, 1000, 40);
        image = new QWidget(&content);
        left = new QWidget(&content);
        right = new QWidget(&content);
        bottom = new QWidget(&content);
        image->setGeometry(kShown.image);
        left->setGeometry(kShown.left);
        right->setGeometry(kShown.right);
        bottom->setGeometry(kShown.bottom);
    }
    QVSidePanels panels() { return QVSidePanels({&content, topBar, image, left, right, bottom}); }
};

TEST(SidePanels, SlideTheWidgetsAndRefreshTheBrowserOnceShown) {
    Window w;
    QVSidePanels panels = w.panels();
    int refreshed = 0;
    panels.setBottomViewVisible(false, false, [&] { ++refreshed; });
    EXPECT_EQ(w.bottom->geometry(), QRect(0, 700, 800, 150));
    EXPECT_EQ(w.image->geometry(), QRect(0, 40, 800, 660));
    QApplication::processEvents();
    EXPECT_EQ(refreshed, 0);  // only a shown browser refreshes
    panels.setBottomViewVisible(true, false, [&] { ++refreshed; });
    EXPECT_EQ(w.bottom->geometry(), kShown.bottom);
    EXPECT_EQ(refreshed, 0);  // on the next turn
    EXPECT_TRUE(uitest::waitUntil([&] { return refreshed == 1; }, 5));

    panels.setRightViewVisible(false, false);
    EXPECT_FALSE(panels.rightBarVisible());
    EXPECT_EQ(w.image->geometry(), QRect(0, 40, 1000, 510));
    EXPECT_EQ(QVSidePanels::rightPanelToggleImageName(panels.rightBarVisible()), "panel_filters_off");
    panels.setRightViewVisible(true, true);  // animated: the canvas gets there at the end
    EXPECT_TRUE(uitest::waitUntil([&] { return w.image->geometry() == kShown.image; }, 5));
    EXPECT_EQ(w.right->geometry(), kShown.right);
    EXPECT_EQ(QVSidePanels::rightPanelToggleImageName(panels.rightBarVisible()), "panel_filters");
}

TEST(Backgrounds, FourGreysByName) {
    const std::vector<std::string> names{"back_dark_grey", "back_grey", "back_medium_grey", "back_light_grey"};
    const int greys[] = {15, 37, 67, 97};
    EXPECT_EQ(QVBackgrounds::backgroundNames(), names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QColor c = QVBackgrounds::backgroundColorForBackgroundName(names[i]);
        EXPECT_EQ(c, QColor(greys[i], greys[i], greys[i])) << names[i];
        EXPECT_EQ(QVBackgrounds::backgroundColors()[i], c);
    }
    EXPECT_EQ(QVBackgrounds::localizedTitle("back_light_grey"), "Light Gray");
    EXPECT_EQ(QVBackgrounds::backgroundColorForBackgroundName("back_purple"), QColor(15, 15, 15));
}

TEST(Backgrounds, StoredChoiceWithFallback) {
    auto defaults = qv::UserDefaults::inMemory();
    // A first start shows Dark and stores it.
    EXPECT_EQ(QVBackgrounds::selectBackground(std::nullopt, *defaults), "back_dark_grey");
    EXPECT_EQ(defaults->stringForKey(QVBackgrounds::kBackgroundNameKey, ""), "back_dark_grey");
    EXPECT_EQ(QVBackgrounds::selectBackground(std::string("back_grey"), *defaults), "back_grey");
    EXPECT_EQ(QVBackgrounds::selectBackground(std::nullopt, *defaults), "back_grey");
    // A damaged default reads as Dark and is replaced by it.
    defaults->setString("back_purple", QVBackgrounds::kBackgroundNameKey);
    EXPECT_EQ(QVBackgrounds::storedBackgroundName(*defaults), "back_dark_grey");
    EXPECT_EQ(QVBackgrounds::selectBackground(std::nullopt, *defaults), "back_dark_grey");
    EXPECT_EQ(defaults->stringForKey(QVBackgrounds::kBackgroundNameKey, ""), "back_dark_grey");
}

TEST(Backgrounds, ContextMenuChoosesAndMarks) {
    auto defaults = qv::UserDefaults::inMemory();
    std::string chosen;
    std::unique_ptr<QMenu> menu(QVBackgrounds::makeBackgroundSelectionMenu(
        QColor(37, 37, 37), [&](const std::string& name) { chosen = QVBackgrounds::selectBackground(name, *defaults); }));
    const auto items = menu->actions();
    ASSERT_EQ(items.size(), 4);
    QStringList titles;
    for (QAction* a : items) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"Dark", "Dark Gray", "Gray", "Light Gray"}));
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[1]->isChecked());  // the colour shown now
    EXPECT_EQ(items[3]->icon().pixmap(20, 20).toImage().pixelColor(10, 10), QColor(97, 97, 97));
    items[3]->trigger();
    EXPECT_EQ(chosen, "back_light_grey");
    EXPECT_EQ(defaults->stringForKey(QVBackgrounds::kBackgroundNameKey, ""), "back_light_grey");

    // The View menu's Background submenu marks the chosen item only.
    std::unique_ptr<QMenu> view(QVBackgrounds::makeBackgroundSelectionMenu(QColor(15, 15, 15), {}));
    QVBackgrounds::markBackgroundInMenu(view.get(), chosen);
    for (QAction* a : view->actions()) EXPECT_EQ(a->isChecked(), a->text() == "Light Gray") << a->text().toStdString();
    QVBackgrounds::markBackgroundInMenu(view.get(), "");
    for (QAction* a : view->actions()) EXPECT_FALSE(a->isChecked());
}

}  // namespace
