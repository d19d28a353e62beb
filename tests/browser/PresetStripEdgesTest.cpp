// The arrow keys in the preset strip at the ends of its list: with nothing chosen either key
// takes the first preset; the left arrow on the first and the right arrow on the last change
// nothing; walking to the last brings its cell into view and back to the first brings that one
// back; an empty strip takes the keys and does nothing. Keys are typed on the strip's view.

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "BrowserTestUtil.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetCollectionController.h"

using namespace browsertest;

namespace {

class PresetStripEdges : public SmallDocumentFixture {
protected:
    void SetUp() override {
        SmallDocumentFixture::SetUp();
        // Narrow enough (a cell and a half) that the strip scrolls.
        host = uitest::darkHost(200, 130);
        browser = std::make_unique<QVPresetCollectionController>(main.get(), library.get());
        browser->view()->setParent(host);
        browser->view()->setGeometry(0, 0, 200, 130);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
        browser->setLayerController(controller);
        builtIn = library->presetsForGroupIndex(0);
        ASSERT_GE(builtIn.size(), 3u);
    }
    void TearDown() override {
        browser.reset();
        delete host;
        SmallDocumentFixture::TearDown();
    }
    void key(Qt::Key k) {
        QTest::keyClick(browser->view(), k);
        drain();
    }
    // Whether the cell lies wholly inside the strip's visible part.
    bool shown(std::size_t index) {
        QVPresetCellController* cell = browser->cellAt(index);
        if (!cell) return false;
        QWidget* viewport = browser->scrollArea()->viewport();
        const QRect r(cell->mapTo(viewport, QPoint(0, 0)), cell->size());
        return viewport->rect().contains(r);
    }

    QWidget* host = nullptr;
    std::unique_ptr<QVPresetCollectionController> browser;
    std::vector<QVPreset::Ref> builtIn;
};

TEST_F(PresetStripEdges, WithNothingChosenEitherArrowTakesTheFirst) {
    for (Qt::Key k : {Qt::Key_Left, Qt::Key_Right}) {
        browser->setVisiblePresets({});
        QVLayerCoordinator::activatePreset(nullptr);
        drain();
        browser->setVisiblePresets(builtIn);
        drain();
        ASSERT_FALSE(browser->selectedIndex().has_value());
        key(k);
        EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(0)) << (k == Qt::Key_Left ? "left" : "right");
        EXPECT_EQ(QVLayerCoordinator::activePreset().get(), builtIn[0].get());
    }
}

TEST_F(PresetStripEdges, TheLeftArrowOnTheFirstAndTheRightOnTheLastChangeNothing) {
    browser->setVisiblePresets(builtIn);
    drain();
    const std::size_t last = builtIn.size() - 1;
    key(Qt::Key_Right);
    ASSERT_EQ(browser->selectedIndex(), std::optional<std::size_t>(0));
    const std::uint64_t steps = undo->stateMark();
    key(Qt::Key_Left);
    EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(0));
    EXPECT_EQ(QVLayerCoordinator::activePreset().get(), builtIn[0].get());
    EXPECT_EQ(undo->stateMark(), steps) << "the left arrow on the first applied something";

    // Out to the last, which the strip scrolls into view, and one more.
    for (std::size_t i = 1; i <= last; ++i) key(Qt::Key_Right);
    EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(last));
    EXPECT_TRUE(shown(last));
    EXPECT_FALSE(shown(0)) << "the strip is too wide to show its first and last cells together";
    const std::uint64_t atLast = undo->stateMark();
    key(Qt::Key_Right);
    EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(last));
    EXPECT_EQ(QVLayerCoordinator::activePreset().get(), builtIn[last].get());
    EXPECT_EQ(undo->stateMark(), atLast) << "the right arrow on the last applied something";
    uitest::saveGrab(*host, "strip-at-the-last", "edges");

    // And back to the first, which comes back into view.
    for (std::size_t i = 0; i < last; ++i) key(Qt::Key_Left);
    EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(0));
    EXPECT_EQ(QVLayerCoordinator::activePreset().get(), builtIn[0].get());
    EXPECT_TRUE(shown(0));
    uitest::saveGrab(*host, "strip-at-the-first", "edges");
}

TEST_F(PresetStripEdges, AnEmptyStripTakesTheKeysAndDoesNothing) {
    browser->setVisiblePresets({});
    drain();
    const QVPreset::Ref before = QVLayerCoordinator::activePreset();
    for (Qt::Key k : {Qt::Key_Left, Qt::Key_Right}) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        EXPECT_TRUE(QApplication::sendEvent(browser->view(), &press) && press.isAccepted());
        drain();
        EXPECT_FALSE(browser->selectedIndex().has_value());
        EXPECT_EQ(QVLayerCoordinator::activePreset().get(), before.get());
    }
}

// A tie in following the active preset: two equal presets (one file read twice) in the strip,
// the later of them made active elsewhere; the strip selects the first equal one, and choosing it
// applies that one.
TEST_F(PresetStripEdges, OfTwoEqualPresetsTheStripFollowsTheFirst) {
    const QVPreset::Ref first = QVPreset::withPath(builtIn[1]->path());
    const QVPreset::Ref second = QVPreset::withPath(builtIn[1]->path());
    ASSERT_TRUE(first && second);
    ASSERT_NE(first, second);
    ASSERT_TRUE(first->isEqual(*second));
    browser->setVisiblePresets({builtIn[0], first, second});
    drain();
    ASSERT_FALSE(browser->selectedIndex().has_value());
    QVLayerCoordinator::activatePreset(second);
    drain();
    EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(1));
    EXPECT_EQ(QVLayerCoordinator::activePreset().get(), first.get());
    uitest::saveGrab(*host, "strip-equal-presets", "edges");
}

}  // namespace
