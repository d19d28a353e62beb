// The preset list row: what it shows of a preset, its three states with the mouse and the active
// preset, the arrow that opens the amount slider, the star, and the slider as the active layer's
// opacity.

#include <QCursor>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "BrowserTestUtil.h"
#include "ui/browser/QVPresetCellView.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/panels/QVOutlineDisclosureView.h"

using namespace browsertest;

namespace {

// Counts the presses that reach it: what the row leaves to the list it sits in.
class ListHost : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class PresetRowTest : public SmallDocumentFixture {
protected:
    void SetUp() override {
        SmallDocumentFixture::SetUp();
        host = new ListHost;
        host->resize(QVPresetCellView::kWidth + 20, 3 * QVPresetCellView::kHeight + 20);
        QPalette pal = host->palette();
        pal.setColor(QPalette::Window, QColor(40, 40, 40));
        host->setPalette(pal);
        host->setAutoFillBackground(true);
        // The server's pointer, which the test's moves warp, rests away from the window until a
        // test moves it there.
        host->move(40, 40);
        QCursor::setPos(1900, 1060);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
        builtIn = library->presetsForGroupIndex(0);
        ASSERT_GE(builtIn.size(), 2u);
        for (auto& p : builtIn) p->setAmount(100);
    }
    void TearDown() override {
        delete host;
        SmallDocumentFixture::TearDown();
    }
    QVPresetCellView* row(const QVPreset::Ref& preset, int index = 0) {
        auto* r = QVPresetCellView::cell();
        r->setParent(host);
        r->move(10, 10 + index * QVPresetCellView::kHeight);
        r->setItem(preset);
        r->show();
        QCoreApplication::processEvents();
        return r;
    }
    // The pointer's moves reach the window from the display server: wait until Qt has seen them.
    void moveMouseInto(QWidget* w, QPoint at) {
        QTest::mouseMove(host, w->mapTo(host, at));
        ASSERT_TRUE(uitest::waitUntil([w] { return w->underMouse(); }, 10));
    }
    void moveMouseAwayFrom(QWidget* w) {
        QTest::mouseMove(host, QPoint(host->width() - 2, host->height() - 2));
        ASSERT_TRUE(uitest::waitUntil([w] { return !w->underMouse(); }, 10));
    }
    QPoint centreOf(QWidget* child) const { return child->geometry().center(); }

    ListHost* host = nullptr;
    std::vector<QVPreset::Ref> builtIn;
};

TEST_F(PresetRowTest, ShowsThePresetAsItIsStored) {
    struct Case {
        bool favourite, expanded;
        double amount;
    } cases[] = {{false, false, 100}, {true, false, 35}, {false, true, 70}, {true, true, 0}};
    for (const Case& c : cases) {
        const QVPreset::Ref p = builtIn[0];
        p->setFavorite(c.favourite);
        p->setExpanded(c.expanded);
        p->setAmount(c.amount);
        QVPresetCellView* r = row(p);
        EXPECT_EQ(r->nameField()->text().toStdString(), p->name());
        EXPECT_EQ(r->starButton()->pushed(), c.favourite);
        EXPECT_EQ(r->disclosureView()->isExpanded(), c.expanded);
        EXPECT_DOUBLE_EQ(r->disclosureView()->rotationDegrees(), c.expanded ? 90 : 0) << "not animated";
        EXPECT_DOUBLE_EQ(r->sliderAlpha(), c.expanded ? 1 : 0);
        EXPECT_EQ(r->slider()->isVisible(), c.expanded);
        EXPECT_DOUBLE_EQ(r->slider()->minValue(), 0);
        EXPECT_DOUBLE_EQ(r->slider()->maxValue(), 100);
        EXPECT_DOUBLE_EQ(r->slider()->defaultValue(), 100);
        EXPECT_DOUBLE_EQ(r->slider()->value(), c.amount);
        EXPECT_EQ(r->state(), QVPresetCellView::Normal);
        // A favourite keeps its star in the normal state; others show it only under the mouse.
        EXPECT_EQ(r->starButton()->isVisible(), c.favourite);
        delete r;
    }
    builtIn[0]->setFavorite(false);
}

TEST_F(PresetRowTest, StatesFollowTheMouseAndTheActivePreset) {
    const QVPreset::Ref empty = QVPreset::withName("Nothing stored");
    struct Case {
        const char* what;
        bool active, mouse, emptyPreset;
        std::uint8_t state;
        QColor background;
        bool arrow, star, adjust;
    } cases[] = {
        {"normal", false, false, false, 0, QColor(66, 66, 66, 255), false, false, false},
        {"under the mouse", false, true, false, 1, QColor(96, 96, 96, 102), true, true, false},
        {"active", true, false, false, 2, QColor(96, 96, 96, 255), true, true, true},
        {"active under the mouse", true, true, false, 2, QColor(96, 96, 96, 255), true, true, true},
        {"no values, under the mouse", false, true, true, 1, QColor(96, 96, 96, 102), false, true, false},
    };
    for (const Case& c : cases) {
        const QVPreset::Ref p = c.emptyPreset ? empty : builtIn[1];
        QVLayerCoordinator::activatePreset(c.active ? p : builtIn[0]);
        drain();
        QVPresetCellView* r = row(p);
        if (c.mouse) moveMouseInto(r, QPoint(r->width() / 2, r->height() / 2));
        EXPECT_EQ(r->state(), c.state) << c.what;
        EXPECT_EQ(r->backgroundImageView()->backgroundColor(), c.background) << c.what;
        EXPECT_EQ(r->disclosureView()->isVisible(), c.arrow) << c.what;
        EXPECT_EQ(r->starButton()->isVisible(), c.star) << c.what;
        EXPECT_EQ(r->adjustButton()->isVisible(), c.adjust) << c.what;
        // Only the active preset's row has the selection frame.
        const QImage grab = r->grab().toImage();
        EXPECT_EQ(uitest::near(grab.pixelColor(0, r->height() / 2), QVBackgroundView::selectionFrameColor(), 3), c.state == 2)
            << c.what;
        if (c.mouse) {
            moveMouseAwayFrom(r);
            EXPECT_EQ(r->state(), c.active ? 2 : 0) << c.what << ": the mouse left";
        }
        delete r;
    }
}

TEST_F(PresetRowTest, TheActivePresetChangedElsewhereHighlightsItsRow) {
    QVPresetCellView* first = row(builtIn[0], 0);
    QVPresetCellView* second = row(builtIn[1], 1);
    EXPECT_EQ(first->state(), 0);
    QVLayerCoordinator::activatePreset(builtIn[1]);
    drain();
    EXPECT_EQ(first->state(), 0);
    EXPECT_EQ(second->state(), 2);
    // The active layer's opacity moved elsewhere: the active preset's row and amount follow it.
    builtIn[1]->setExpanded(true);
    second->setItem(builtIn[1]);
    layer->setOpacity(30);
    drain();
    EXPECT_DOUBLE_EQ(second->slider()->value(), 30);
    EXPECT_DOUBLE_EQ(builtIn[1]->amount(), 30);
    EXPECT_DOUBLE_EQ(first->slider()->value(), 100);
    EXPECT_DOUBLE_EQ(builtIn[0]->amount(), 100);
    QVLayerCoordinator::activatePreset(builtIn[0]);
    drain();
    EXPECT_EQ(first->state(), 2);
    EXPECT_EQ(second->state(), 0);
    uitest::saveGrab(*host, "preset-rows");
}

TEST_F(PresetRowTest, TheArrowOpensAndClosesTheAmountSlider) {
    builtIn[0]->setExpanded(false);
    QVPresetCellView* r = row(builtIn[0]);
    int leftActions = 0;
    r->setTarget(host);
    r->setLeftItemAction([&](QVCellView* sender) {
        EXPECT_EQ(sender, r);
        ++leftActions;
    });
    // Under the mouse the arrow shows; a click on it opens the slider and keeps that in the preset.
    moveMouseInto(r, centreOf(r->nameField()));
    ASSERT_TRUE(r->disclosureView()->isVisible());
    QTest::mouseClick(r, Qt::LeftButton, {}, centreOf(r->disclosureView()));
    EXPECT_TRUE(r->disclosureView()->isExpanded());
    EXPECT_TRUE(builtIn[0]->expanded());
    EXPECT_EQ(leftActions, 1);
    EXPECT_DOUBLE_EQ(r->sliderAlpha(), 1);
    EXPECT_TRUE(r->slider()->isVisible());
    EXPECT_TRUE(uitest::waitUntil([&] { return r->slider()->sliderView()->alphaValue() == 1; }, 5));
    uitest::saveGrab(*r, "preset-row-open");
    EXPECT_EQ(host->presses, 0) << "the arrow's click is the row's own";

    // A click on the name is the list's (it selects the row there); the arrow stays.
    QTest::mouseClick(r, Qt::LeftButton, {}, centreOf(r->nameField()));
    EXPECT_TRUE(r->disclosureView()->isExpanded());
    EXPECT_EQ(host->presses, 1);
    EXPECT_EQ(leftActions, 1);

    QTest::mouseClick(r, Qt::LeftButton, {}, centreOf(r->disclosureView()));
    EXPECT_FALSE(r->disclosureView()->isExpanded());
    EXPECT_FALSE(builtIn[0]->expanded());
    EXPECT_EQ(leftActions, 2);
    EXPECT_DOUBLE_EQ(r->sliderAlpha(), 0);
    EXPECT_TRUE(uitest::waitUntil([&] { return !r->slider()->isVisible(); }, 5)) << "a closed slider takes no clicks";
    delete r;

    // A preset without values has no arrow to click.
    const QVPreset::Ref empty = QVPreset::withName("Nothing stored");
    r = row(empty);
    moveMouseInto(r, centreOf(r->nameField()));
    QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(15, 14));
    EXPECT_FALSE(empty->expanded());
    EXPECT_DOUBLE_EQ(r->sliderAlpha(), 0);
    delete r;
}

TEST_F(PresetRowTest, TheStarAndTheAmountSlider) {
    QVPresetCellView* r = row(builtIn[1]);
    moveMouseInto(r, centreOf(r->nameField()));
    ASSERT_TRUE(r->starButton()->isVisible());
    QTest::mouseClick(r->starButton(), Qt::LeftButton);
    EXPECT_TRUE(builtIn[1]->favorite());
    const qv::PlistValue* stored =
        defaults->dictionaryForKey(kQVPresetFavoriteKey, {}).find(QVPreset::favoriteKey(builtIn[1]->hash()));
    ASSERT_TRUE(stored && stored->isBoolean());
    EXPECT_TRUE(stored->boolValue());
    QTest::mouseClick(r->starButton(), Qt::LeftButton);
    EXPECT_FALSE(builtIn[1]->favorite());

    // Dragging the slider of a preset not yet applied applies it, then sets the amount and the
    // active layer's opacity: one undo step for the opacity of the whole drag.
    QTest::mouseClick(r, Qt::LeftButton, {}, centreOf(r->disclosureView()));
    ASSERT_TRUE(r->slider()->isVisible());
    QVSliderView* view = r->slider()->sliderView();
    view->layoutIfNeeded();
    const QPoint thumb = view->thumbFrame().center().toPoint();
    undo->removeAllActions();
    QTest::mousePress(view, Qt::LeftButton, {}, thumb);
    for (int dx : {-10, -25, -45}) QTest::mouseMove(view, thumb + QPoint(dx, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, thumb + QPoint(-45, 0));
    drain();
    EXPECT_EQ(QVLayerCoordinator::activePreset(), builtIn[1]);
    const double amount = r->slider()->value();
    EXPECT_LT(amount, 90);
    EXPECT_GT(amount, 0);
    EXPECT_FLOAT_EQ(layer->opacity(), float(amount));
    EXPECT_DOUBLE_EQ(builtIn[1]->amount(), amount);
    EXPECT_EQ(r->state(), 2);
    undo->undo();
    drain();
    EXPECT_FLOAT_EQ(layer->opacity(), 100);
    EXPECT_DOUBLE_EQ(r->slider()->value(), 100) << "the row follows the layer";
    EXPECT_EQ(QVLayerCoordinator::activePreset(), builtIn[1]);
    // What is left is the preset's application; the opacity takes no further step.
    for (int i = 0; i < 500 && undo->canUndo(); ++i) {
        undo->undo();
        drain();
        EXPECT_FLOAT_EQ(layer->opacity(), 100);
    }
    EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);
    delete r;
}

TEST_F(PresetRowTest, SeparatorsAndTheNameColour) {
    QVPresetCellView* r = row(builtIn[0]);
    EXPECT_EQ(r->height(), QVPresetCellView::cellHeight());
    EXPECT_EQ(r->topSeparator()->geometry(), QRect(9, 0, r->width() - 9, 1));
    EXPECT_EQ(r->bottomSeparator()->geometry(), QRect(9, r->height() - 1, r->width() - 9, 1));
    const QImage grab = uitest::saveGrab(*r, "preset-row");
    EXPECT_TRUE(uitest::near(grab.pixelColor(100, 0), QColor(54, 54, 54)));
    EXPECT_TRUE(uitest::near(grab.pixelColor(100, r->height() - 1), QColor(29, 29, 29)));
    // Left of x = 9 the row's own background shows.
    EXPECT_TRUE(uitest::near(grab.pixelColor(4, 0), QColor(66, 66, 66))) << grab.pixelColor(4, 0).name().toStdString();
    EXPECT_EQ(r->textColor(), QColor(175, 175, 175));
    EXPECT_EQ(r->nameField()->palette().color(QPalette::Text), QColor(175, 175, 175));
    r->setEditing(true);
    EXPECT_EQ(r->textColor(), QColor(Qt::black));
    r->setEditing(false);
    delete r;
}

}  // namespace
