// The layers panel over a real layer stack: rows and heights, selection, the context menu's
// titles, order and enabling, the opacity popover, renaming, the mask's Shift-click, the EV
// label, and moving layers by dragging rows (only this table's drags, only layers 1 .. n - 1),
// with undo and redo restoring the exact order.

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>

#include "PanelsTestSupport.h"
#include "layercore/QVMask.h"
#include "presets/QVTexture.h"
#include "presets/QVTexturesManager.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVPopUpButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/panels/QVLayerTableCellView.h"
#include "ui/panels/QVLayerTableRowView.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/panels/QVOutlineDisclosureView.h"
#include "ui/panels/QVPanelsSupport.h"

using namespace panels_test;

namespace {

class LayersPanelTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // The menu as it would show: validated as it is about to, then read by the test.
        QVLayerTableRowView::menuPresenter() = [this](QMenu* menu, QPoint) {
            emit menu->aboutToShow();
            presented = menu;
        };
    }
    void TearDown() override {
        panel.reset();
        window.reset();
        QVLayerTableRowView::menuPresenter() = [](QMenu* menu, QPoint at) { menu->popup(at); };
        PanelTest::TearDown();
    }
    void open(const QVImage::Ref& image = nullptr) {
        install(image ? image : rampImage(48, 32));
        window.reset(uitest::darkHost(QVLayersViewController::kPanelWidth, 400));
        panel = std::make_unique<QVLayersViewController>(&mainQueue());
        panel->view()->setParent(window.get());
        panel->setHeightChangeCallback([this](bool) { panel->view()->resize(panel->view()->width(), std::max(1, int(panel->requiredHeight()))); });
        panel->setLayerController(controller);
        panel->view()->resize(QVLayersViewController::kPanelWidth, std::max(1, int(panel->requiredHeight())));
        window->show();
        drain();
    }
    // The stack by names, bottom first.
    std::vector<std::string> stack() {
        std::vector<std::string> names;
        for (const auto& l : controller->layers()) names.push_back(l->name().value_or("?"));
        return names;
    }
    // The rows by names, top first.
    std::vector<std::string> rows() {
        std::vector<std::string> names;
        for (int r = 0; r < panel->tableView()->numberOfRows(); ++r) {
            auto* cell = qobject_cast<QVLayerTableCellView*>(panel->tableView()->viewAtRow(r));
            names.push_back(cell ? cell->textField()->text().toStdString() : "-");
        }
        return names;
    }
    QVLayer::Ref add() {
        QTest::mouseClick(panel->addLayerButton(), Qt::LeftButton);
        drain();
        return QVLayerCoordinator::activeLayer();
    }
    // Presses the row, drags it past the boundary above `targetRow`, releases.
    void dragRow(int row, int targetRow) {
        QVTableView* table = panel->tableView();
        QWidget* content = table->contentView();
        const int h = table->rowHeight();
        const QPoint start(120, row * h + h / 2 - 8);
        const QPoint end(120, targetRow * h + 2);
        QWidget* pressed = content->childAt(start);
        ASSERT_TRUE(pressed);
        const QPoint local = pressed->mapFrom(content, start);
        QTest::mousePress(pressed, Qt::LeftButton, {}, local);
        for (int i = 1; i <= 6; ++i) {
            const QPoint p = start + (end - start) * i / 6;
            QMouseEvent move(QEvent::MouseMove, QPointF(pressed->mapFrom(content, p)), QPointF(content->mapToGlobal(p)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pressed, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pressed->mapFrom(content, end)),
                            QPointF(content->mapToGlobal(end)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(pressed, &release);
        drain();
    }
    QAction* item(QMenu* menu, const QString& title) {
        for (QAction* a : menu->actions())
            if (a->text() == title) return a;
        return nullptr;
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<QVLayersViewController> panel;
    QPointer<QMenu> presented;
};

TEST_F(LayersPanelTest, HeightsFollowTheStack) {
    open();
    const double row = QVLayerTableCellView::kRowHeight, header = QVLayersViewController::kHeaderHeight;
    struct Case {
        int layers;
        double required;
    };
    const Case cases[] = {{1, row + header - 2 + header}, {3, 3 * row + header - 2 + header},
                          {5, 5 * row + header - 2 + header}, {7, 5 * row + header - 2 + header}};
    for (const Case& c : cases) {
        while (int(controller->layers().size()) < c.layers) add();
        EXPECT_EQ(panel->requiredHeight(), c.required) << c.layers;
        EXPECT_EQ(panel->tableView()->numberOfRows(), c.layers);
    }
    // Fitting into less room gives up whole rows, down to one row and the strips.
    const double full = panel->requiredHeight();
    EXPECT_EQ(panel->requiredHeightFittingToHeight(full + 10), full);
    EXPECT_EQ(panel->requiredHeightFittingToHeight(full - 1), full - row);
    // Whole rows go while the height is above the room and the smallest panel (header, strip,
    // one row and 2): 278 -> 234 -> 190 -> 146 -> 102.
    ASSERT_EQ(full, 5 * row + 28 + 30);
    EXPECT_EQ(panel->requiredHeightFittingToHeight(10), full - 4 * row);
    // Collapsed: the header alone (the -1 of the empty container).
    panel->setControlsExpanded(false, false);
    EXPECT_EQ(panel->requiredHeight(), header - 1);
    panel->setControlsExpanded(true, false);
    uitest::saveGrab(*panel->view(), "layers_seven");
}

TEST_F(LayersPanelTest, AnotherDocumentsStackReplacesTheRows) {
    open();
    add();
    add();
    ASSERT_EQ(panel->tableView()->numberOfRows(), 3);
    // No document: no rows, and the buttons change nothing.
    panel->setLayerController(nullptr);
    drain();
    EXPECT_EQ(panel->tableView()->numberOfRows(), 0);
    QTest::mouseClick(panel->addLayerButton(), Qt::LeftButton);
    QTest::mouseClick(panel->layerContextMenuButton(), Qt::LeftButton);
    drain();
    EXPECT_EQ(panel->tableView()->numberOfRows(), 0);
    EXPECT_EQ(controller->layers().size(), 3u);

    // Another document: its stack, its base layer active; the first one's changes are not shown.
    auto other = QVLayerController::make();
    other->setImage(rampImage(40, 30));
    drain();
    panel->setLayerController(other);
    drain();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Original Image"}));
    EXPECT_EQ(QVLayerCoordinator::activeLayer(), other->layers().front());
    controller->addLayerAboveLayer(controller->layers().back());
    drain();
    EXPECT_EQ(panel->tableView()->numberOfRows(), 1);
    add();
    EXPECT_EQ(other->layers().size(), 2u);
    EXPECT_EQ(panel->tableView()->numberOfRows(), 2);
    QVLayerCoordinator::sharedCoordinator().reset();
    panel->setLayerController(nullptr);
}

TEST_F(LayersPanelTest, SelectionAndTheBaseLayer) {
    open();
    // One layer: no row can be selected; the base layer's controls are off.
    QTest::mouseClick(panel->tableView()->viewAtRow(0), Qt::LeftButton, {}, QPoint(150, 8));
    EXPECT_EQ(panel->tableView()->selectedRow(), -1);
    EXPECT_FALSE(panel->removeLayerButton()->buttonEnabled());
    EXPECT_FALSE(panel->layerOpacityButton()->buttonEnabled());
    EXPECT_FALSE(panel->blendModeButton()->buttonEnabled());
    auto* base = qobject_cast<QVLayerTableCellView*>(panel->tableView()->viewAtRow(0));
    EXPECT_TRUE(base->checkBox()->isHidden());  // no check box and no slider on the base row
    EXPECT_TRUE(base->slider()->isHidden());
    uitest::saveGrab(*panel->view(), "layers_one");

    auto upper = add();
    ASSERT_EQ(controller->layers().size(), 2u);
    EXPECT_EQ(QVLayerCoordinator::activeLayer(), upper);
    EXPECT_EQ(panel->tableView()->selectedRow(), 0);
    EXPECT_TRUE(panel->removeLayerButton()->buttonEnabled());
    // A click on the base row selects it and makes it active; the upper row goes inactive.
    QTest::mouseClick(panel->tableView()->viewAtRow(1), Qt::LeftButton, {}, QPoint(150, 8));
    EXPECT_EQ(QVLayerCoordinator::activeLayer(), controller->layers().front());
    auto* top = qobject_cast<QVLayerTableCellView*>(panel->tableView()->viewAtRow(0));
    EXPECT_FALSE(top->active());
    EXPECT_EQ(top->nameColor(), QColor::fromRgbF(0.6, 0.6, 0.6));
    // Its controls take no clicks; the row is still selected by them (a click on the window
    // reaches the widget under the pointer, as a person's does).
    const bool visible = upper->enabled();
    const QPoint box = top->checkBox()->mapTo(window.get(), top->checkBox()->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, box);
    EXPECT_EQ(upper->enabled(), visible);
    EXPECT_EQ(QVLayerCoordinator::activeLayer(), upper);
    uitest::saveGrab(*panel->view(), "layers_two");
}

TEST_F(LayersPanelTest, TheContextMenuTitlesOrderAndEnabling) {
    open();
    auto upper = add();
    QTest::mouseClick(panel->layerContextMenuButton(), Qt::LeftButton);
    ASSERT_TRUE(presented);
    QStringList titles;
    for (QAction* a : presented->actions()) titles << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(titles, QStringList({"Blend", "Source Image", "Texture Mapping", "-", "Show Mask", "Invert Mask", "Clear Mask",
                                   "Fill Mask", "Create Luminosity Mask", "-", "Copy Mask", "Paste Mask", "-",
                                   "Copy Settings", "Paste Settings", "-", "Duplicate Layer"}));
    QStringList sources;
    for (QAction* a : item(presented, "Source Image")->menu()->actions()) sources << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(sources, QStringList({"Previous Layer", "-", "Custom Texture...", "-", "Dirt", "Grain", "Paper"}));
    EXPECT_EQ(item(presented, "Blend")->menu()->actions().size(), 8);
    // Upper layer, no texture, nothing copied.
    struct Expect {
        const char* title;
        bool enabled;
    };
    const Expect upperStates[] = {{"Blend", true}, {"Source Image", true}, {"Texture Mapping", false}, {"Paste Mask", false},
                                  {"Paste Settings", false}, {"Duplicate Layer", true}, {"Invert Mask", true}};
    for (const Expect& e : upperStates) EXPECT_EQ(item(presented, e.title)->isEnabled(), e.enabled) << e.title;

    // While cropping the mask edits are off; in the gradient tool only copying and pasting masks.
    bool crop = true, gradient = false;
    QVPanelsEnvironment environment;
    environment.isCropMode = [&] { return crop; };
    environment.isGradientMode = [&] { return gradient; };
    panel->setEnvironment(environment);
    ASSERT_TRUE(upper->mask());
    QVLayerCoordinator::sharedCoordinator().copyLayerMaskFromLayer(upper);
    ASSERT_TRUE(QVLayerCoordinator::sharedCoordinator().canPasteMask());
    QTest::mouseClick(panel->layerContextMenuButton(), Qt::LeftButton);
    for (const char* t : {"Invert Mask", "Clear Mask", "Fill Mask", "Copy Mask", "Paste Mask"})
        EXPECT_FALSE(item(presented, t)->isEnabled()) << t;
    crop = false, gradient = true;
    QTest::mouseClick(panel->layerContextMenuButton(), Qt::LeftButton);
    for (const char* t : {"Invert Mask", "Clear Mask", "Fill Mask"}) EXPECT_TRUE(item(presented, t)->isEnabled()) << t;
    for (const char* t : {"Copy Mask", "Paste Mask"}) EXPECT_FALSE(item(presented, t)->isEnabled()) << t;
    gradient = false;

    // The base layer's menu (from its row's right click): blend, source, mapping, duplicate off.
    QVLayerCoordinator::activateLayer(controller->layers().front());
    auto* baseRow = panel->tableView()->rowViewAtRow(1);
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(100, 10), baseRow->mapToGlobal(QPoint(100, 10)));
    QApplication::sendEvent(baseRow, &right);
    ASSERT_TRUE(presented);
    for (const char* t : {"Blend", "Source Image", "Texture Mapping", "Duplicate Layer"})
        EXPECT_FALSE(item(presented, t)->isEnabled()) << t;
    EXPECT_TRUE(item(presented, "Paste Mask")->isEnabled());
}

TEST_F(LayersPanelTest, TheSourceSubmenuOfABracket) {
    QVImage::Ref merged = flowersMerge();
    ASSERT_TRUE(merged);
    open(merged);
    auto layer = add();
    auto sourceMenu = [&] {
        QTest::mouseClick(panel->layerContextMenuButton(), Qt::LeftButton);
        return presented ? item(presented, "Source Image")->menu() : nullptr;
    };
    QMenu* menu = sourceMenu();
    ASSERT_TRUE(menu);
    QStringList expected({"Previous Layer", "-", "Custom Texture...", "-"});
    const auto& evs = merged->hdrEVValues();
    ASSERT_EQ(evs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const double ev = evs[std::size_t(i)].numberAsDouble();
        char text[64];
        std::snprintf(text, sizeof text, "HDR Frame %d (EV %s%.1f)", i, ev < 0 ? "-" : "+", std::fabs(ev));
        expected << text;
    }
    QStringList titles;
    for (QAction* a : menu->actions()) titles << (a->isSeparator() ? "-" : a->text());
    expected << "-" << "Dirt" << "Grain" << "Paper";  // the textures that come with the application
    EXPECT_EQ(titles, expected);
    EXPECT_TRUE(menu->actions()[0]->isChecked());  // a new layer shows the layers below it

    // Another frame: one undo step; the checked frame again: nothing, and no second step.
    undo().removeAllActions();
    menu->actions()[6]->trigger();
    EXPECT_EQ(layer->originalSourceIndex(), 2);
    menu = sourceMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->actions()[6]->isChecked());
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    menu->actions()[6]->trigger();
    EXPECT_EQ(layer->originalSourceIndex(), 2);
    EXPECT_TRUE(menu->actions()[6]->isChecked());
    ASSERT_TRUE(undo().undo());
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(layer->originalSourceIndex(), QVOriginalSourceNone);
}

TEST_F(LayersPanelTest, ACustomTextureThatDoesNotDecodeLeavesTheLayerAsItWas) {
    open();
    auto layer = add();
    QTest::keyClick(panel->cellOfLayer(layer)->editTextField(), Qt::Key_Escape);
    undo().removeAllActions();
    QTemporaryDir folder;
    const std::string broken = folder.filePath("Scan.jpg").toStdString();
    {
        QFile file(QString::fromStdString(broken));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\xff\xd8\xff\xe0 and nothing more", 22));
    }
    QVTexturesManager::setOpenPanel([broken](const std::vector<std::string>&, auto done) { done(broken); });
    uitest::ScriptedDialogs dialogs;
    dialogs.alertAnswers = {0};
    QTest::mouseClick(panel->layerContextMenuButton(), Qt::LeftButton);
    ASSERT_TRUE(presented);
    item(item(presented, "Source Image")->menu(), "Custom Texture...")->trigger();
    QVTexturesManager::setOpenPanel(nullptr);
    EXPECT_EQ(layer->texture(), nullptr);
    EXPECT_EQ(layer->originalSourceIndex(), QVOriginalSourceNone);
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(dialogs.alertTexts(), QStringList({"The file \u201CScan.jpg\u201D could not be opened. | It may be damaged or use "
                                                 "a file format that Orvane HDR Pro doesn\u2019t recognize."}));
    EXPECT_EQ(panel->cellOfLayer(layer)->tabView()->currentIndex(), 0);
}

// A layer made active elsewhere (by undo, by a menu): the panel's selection, title, blend mode and
// opacity follow it, and nothing of either layer changes, nor the undo history.
TEST_F(LayersPanelTest, ASelectionThePanelOnlyFollowsChangesNothingOfTheLayers) {
    open();
    auto lower = add();
    auto upper = add();
    for (const auto& l : {lower, upper})
        if (auto* c = panel->cellOfLayer(l); c && c->isEditing()) QTest::keyClick(c->editTextField(), Qt::Key_Escape);
    lower->setOpacity(35, false);
    lower->setBlendMode(4, false);
    upper->setOpacity(80, false);
    drain();
    QTest::mouseClick(panel->layerOpacityButton(), Qt::LeftButton);  // the opacity popover open meanwhile
    ASSERT_TRUE(panel->isOpacityPopoverShown());
    undo().removeAllActions();
    struct Snapshot {
        float opacity;
        int blend;
        bool enabled;
        std::string name;
        bool operator==(const Snapshot&) const = default;
    };
    auto snap = [](const QVLayer::Ref& l) { return Snapshot{l->opacity(), l->blendMode(), l->enabled(), l->name().value_or("")}; };
    const Snapshot lowerBefore = snap(lower), upperBefore = snap(upper);
    for (const QVLayer::Ref& followed : {lower, upper}) {
        SCOPED_TRACE(followed == lower ? "lower" : "upper");
        QVLayerCoordinator::activateLayer(followed);
        drain();
        EXPECT_EQ(panel->tableView()->selectedRow(), panel->rowOfLayer(followed));
        EXPECT_EQ(panel->layerOpacityButton()->title(), QString("%1%").arg(std::lround(followed->opacity())));
        EXPECT_EQ(panel->blendModeButton()->title(), followed == lower ? "Multiply" : "Normal");
        EXPECT_EQ(panel->layerOpacitySlider()->value(), followed->opacity());
        EXPECT_EQ(snap(lower), lowerBefore);
        EXPECT_EQ(snap(upper), upperBefore);
        EXPECT_FALSE(undo().canUndo());
    }
    uitest::saveGrab(*window, "layers_following_the_active_layer");
}

TEST_F(LayersPanelTest, AddRenameBlendOpacityDragUndoRedo) {
    open();
    // Add: the new layer sits above the active one and its name is being edited.
    auto first = add();
    auto second = add();
    EXPECT_EQ(stack(), (std::vector<std::string>{"Original Image", "Layer 1", "Layer 2"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Layer 2", "Layer 1", "Original Image"}));
    auto* cell = panel->cellOfLayer(second);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isEditing());
    EXPECT_TRUE(cell->editTextField()->selectedText() == "Layer 2");
    uitest::saveGrab(*window, "layers_renaming");

    // Rename: typed and confirmed with Return; one undo step.
    undo().removeAllActions();
    QLineEdit* editor = cell->editTextField();
    QTest::keyClicks(editor, "Sky");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(cell->isEditing());
    EXPECT_EQ(second->name(), "Sky");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Sky", "Layer 1", "Original Image"}));

    // Blend mode from the row's menu.
    auto* row = panel->tableView()->rowViewAtRow(panel->rowOfLayer(second));
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(150, 10), row->mapToGlobal(QPoint(150, 10)));
    QApplication::sendEvent(row, &right);
    ASSERT_TRUE(presented);
    item(item(presented, "Blend")->menu(), "Multiply")->trigger();
    EXPECT_EQ(second->blendMode(), 4);
    EXPECT_EQ(panel->blendModeButton()->title(), "Multiply");

    // Opacity from the popover: one drag, one undo step.
    QTest::mouseClick(panel->layerOpacityButton(), Qt::LeftButton);
    ASSERT_TRUE(panel->isOpacityPopoverShown());
    EXPECT_EQ(panel->layerOpacityButton()->title(), "100%");
    QVSliderView* slider = panel->layerOpacitySlider()->sliderView();
    const QPoint thumb = slider->thumbFrame().center().toPoint();
    QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
    for (int dx = -10; dx >= -60; dx -= 10) QTest::mouseMove(slider, thumb + QPoint(dx, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb + QPoint(-60, 0));
    drain();  // the layer tells of its new opacity once it has been rendered
    const float opacity = second->opacity();
    EXPECT_LT(opacity, 100);
    EXPECT_EQ(panel->layerOpacityButton()->title(), QString("%1%").arg(std::lround(opacity)));
    uitest::saveGrab(*window, "layers_opacity_popover");
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, 380));  // a press elsewhere closes it
    EXPECT_FALSE(panel->isOpacityPopoverShown());
    EXPECT_EQ(stack(), (std::vector<std::string>{"Original Image", "Layer 1", "Sky"}));

    // Drag the top row (Sky) below Layer 1: directly above the base layer.
    dragRow(0, 2);
    EXPECT_EQ(stack(), (std::vector<std::string>{"Original Image", "Sky", "Layer 1"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Layer 1", "Sky", "Original Image"}));
    uitest::saveGrab(*window, "layers_after_drag");

    // Undo the move, the opacity, the blend mode and the name, in turn; then redo them all.
    const std::vector<std::vector<std::string>> undone = {{"Original Image", "Layer 1", "Sky"}};
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(stack(), (std::vector<std::string>{"Original Image", "Layer 1", "Sky"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Sky", "Layer 1", "Original Image"}));
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(second->opacity(), 100);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(second->blendMode(), 0);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(second->name(), "Layer 2");
    EXPECT_FALSE(undo().canUndo());
    while (undo().canRedo()) undo().redo();
    EXPECT_EQ(second->name(), "Sky");
    EXPECT_EQ(second->blendMode(), 4);
    EXPECT_EQ(second->opacity(), opacity);
    EXPECT_EQ(stack(), (std::vector<std::string>{"Original Image", "Sky", "Layer 1"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Layer 1", "Sky", "Original Image"}));
    EXPECT_EQ(first->name(), "Layer 1");
}

TEST_F(LayersPanelTest, MovesAndTheirUndoRestoreTheExactOrder) {
    open();
    for (int i = 0; i < 4; ++i) add();
    const std::vector<std::string> start = stack();
    struct Move {
        std::int64_t from, above;
    };
    const Move moves[] = {{4, 0}, {1, 3}, {2, 4}, {3, 1}, {4, 2}};
    std::vector<std::vector<std::string>> after;
    for (const Move& m : moves) {
        panel->moveLayerFromIndex(m.from, m.above);
        after.push_back(stack());
        // The moved layer ends at the index or one above it, as it came from below or above.
        const std::size_t expected = std::size_t(m.above > m.from ? m.above : m.above + 1);
        EXPECT_EQ(stack()[expected], (after.size() > 1 ? after[after.size() - 2] : start)[std::size_t(m.from)]);
        std::vector<std::string> shown = rows();
        std::reverse(shown.begin(), shown.end());
        EXPECT_EQ(shown, stack());
    }
    for (int i = int(after.size()) - 1; i >= 0; --i) {
        EXPECT_EQ(stack(), after[std::size_t(i)]);
        ASSERT_TRUE(undo().undo());
    }
    EXPECT_EQ(stack(), start);
    for (const auto& expected : after) {
        ASSERT_TRUE(undo().redo());
        EXPECT_EQ(stack(), expected);
    }
}

TEST_F(LayersPanelTest, OnlyThisTablesDragsOfMovableLayersAreAccepted) {
    open();
    // Two layers: no drag at all (fewer than three).
    add();
    EXPECT_FALSE(panel->writeRowToPasteboard(0));
    add();
    add();  // four layers: rows 0..3 show layers 3..0
    EXPECT_EQ(panel->writeRowToPasteboard(0), QString("_com.layer.index:3"));
    EXPECT_FALSE(panel->writeRowToPasteboard(3));  // the base layer's row
    QVTableView* table = panel->tableView();
    auto drop = [&](const QString& text, const QObject* source, int row) {
        QMimeData data;
        data.setText(text);
        return panel->validateDrop(data, source, row, QVTableView::DropAbove);
    };
    QObject stranger;
    struct Case {
        const char* name;
        QString text;
        const QObject* source;
        int row;
        bool accepted;
    };
    const Case cases[] = {
        {"own drag to the top", "_com.layer.index:1", table, 0, true},
        {"another widget's drag", "_com.layer.index:1", &stranger, 0, false},
        {"a drag from outside the application", "_com.layer.index:1", nullptr, 0, false},
        {"the base layer", "_com.layer.index:0", table, 0, false},
        {"an index past the stack", "_com.layer.index:4", table, 0, false},
        {"a huge index", "_com.layer.index:18446744073709551615", table, 1, false},
        {"a negative index", "_com.layer.index:-1", table, 0, false},
        {"trailing text", "_com.layer.index:1x", table, 0, false},
        {"no marker", "1", table, 0, false},
        {"just above itself", "_com.layer.index:2", table, 1, false},
        {"just below itself", "_com.layer.index:2", table, 2, false},
        {"below the base layer", "_com.layer.index:2", table, 4, false},
        {"above the base layer", "_com.layer.index:2", table, 3, true},
    };
    for (const Case& c : cases) EXPECT_EQ(drop(c.text, c.source, c.row), c.accepted) << c.name;
    QMimeData onto;
    onto.setText("_com.layer.index:1");
    EXPECT_FALSE(panel->validateDrop(onto, table, 0, QVTableView::DropOn));

    // A real drop event from elsewhere leaves the stack alone.
    const auto before = stack();
    QMimeData data;
    data.setText("_com.layer.index:1");
    QDropEvent event(QPointF(100, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table, &event);
    EXPECT_FALSE(event.isAccepted());
    EXPECT_EQ(stack(), before);
    // Dragging the base row does nothing either.
    dragRow(3, 0);
    EXPECT_EQ(stack(), before);
}

TEST_F(LayersPanelTest, RenamingIsCancelledByEscapeAndRefusesAnEmptyName) {
    open();
    auto layer = add();
    auto* cell = panel->cellOfLayer(layer);
    ASSERT_TRUE(cell->isEditing());
    QTest::keyClicks(cell->editTextField(), "Clouds");
    QTest::keyClick(cell->editTextField(), Qt::Key_Escape);
    EXPECT_FALSE(cell->isEditing());
    EXPECT_EQ(layer->name(), "Layer 1");
    EXPECT_EQ(cell->textField()->text(), "Layer 1");
    // A double click on the name edits it again; an empty name keeps the editor open.
    const QPoint name = cell->textField()->geometry().center();
    QTest::mouseDClick(cell, Qt::LeftButton, {}, name);
    ASSERT_TRUE(cell->isEditing());
    cell->editTextField()->clear();
    QTest::keyClick(cell->editTextField(), Qt::Key_Return);
    EXPECT_TRUE(cell->isEditing());
    EXPECT_EQ(layer->name(), "Layer 1");
    // A click elsewhere ends editing without renaming.
    QTest::keyClicks(cell->editTextField(), "Sea");
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, 390));
    EXPECT_FALSE(cell->isEditing());
    EXPECT_EQ(layer->name(), "Layer 1");
}

TEST_F(LayersPanelTest, TheRowsVisibilityBoxOpacitySliderAndControlClick) {
    open();
    auto layer = add();
    auto* cell = panel->cellOfLayer(layer);
    ASSERT_TRUE(cell);
    QTest::keyClick(cell->editTextField(), Qt::Key_Escape);
    ASSERT_FALSE(cell->isEditing());
    undo().removeAllActions();

    // The check box hides the layer and switches its finishing group off; undo shows it again.
    ASSERT_TRUE(layer->enabled() && layer->groups().back()->enabled());
    QTest::mouseClick(cell->checkBox(), Qt::LeftButton, {}, cell->checkBox()->rect().center());
    EXPECT_FALSE(layer->enabled());
    EXPECT_FALSE(layer->groups().back()->enabled());
    EXPECT_FALSE(cell->checkBox()->pushed());
    ASSERT_TRUE(undo().undo());
    EXPECT_FALSE(undo().canUndo());
    drain();
    EXPECT_TRUE(layer->groups().back()->enabled());
    EXPECT_TRUE(layer->enabled());
    EXPECT_TRUE(cell->checkBox()->pushed());
    undo().removeAllActions();

    // The row's slider: a drag is the layer's opacity, one undo step.
    QVSliderView* slider = cell->slider()->sliderView();
    const QPoint thumb = slider->thumbFrame().center().toPoint();
    QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
    for (int dx = -8; dx >= -40; dx -= 8) QTest::mouseMove(slider, thumb + QPoint(dx, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb + QPoint(-40, 0));
    drain();
    EXPECT_LT(layer->opacity(), 100);
    EXPECT_NEAR(layer->opacity(), cell->slider()->value(), 1e-4);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(layer->opacity(), 100);
    EXPECT_FALSE(undo().canUndo());

    // A click with Control held opens the row's menu, as a right click does.
    presented = nullptr;
    auto* row = panel->tableView()->rowViewAtRow(panel->rowOfLayer(layer));
    QTest::mouseClick(row, Qt::LeftButton, Qt::ControlModifier, QPoint(row->width() - 4, row->height() - 4));
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->actions().front()->text(), "Blend");
}

// Presses inside the opacity popover (on its body or its slider) leave it open; a press on the
// opacity button closes it through the button's own action; a press anywhere else closes it.
TEST_F(LayersPanelTest, APressInsideTheOpacityPopoverKeepsItOpen) {
    open();
    add();
    auto press = [&](QWidget* target, QPoint at) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, target->mapTo(window.get(), at));
        QApplication::processEvents();
    };
    QWidget* body = panel->layerOpacityBackView();
    press(panel->layerOpacityButton(), panel->layerOpacityButton()->rect().center());
    ASSERT_TRUE(panel->isOpacityPopoverShown());
    press(body, QPoint(3, 3));
    EXPECT_TRUE(panel->isOpacityPopoverShown()) << "a press on the popover's body";
    press(body, QPoint(body->width() - 4, body->height() - 4));
    EXPECT_TRUE(panel->isOpacityPopoverShown()) << "a press in its far corner";
    QVSliderView* slider = panel->layerOpacitySlider()->sliderView();
    press(slider, slider->rect().center());
    EXPECT_TRUE(panel->isOpacityPopoverShown()) << "a press on its slider";
    uitest::saveGrab(*window, "layers_opacity_popover_pressed_inside");
    press(panel->layerOpacityButton(), panel->layerOpacityButton()->rect().center());
    EXPECT_FALSE(panel->isOpacityPopoverShown()) << "the button toggles it";
    press(panel->layerOpacityButton(), panel->layerOpacityButton()->rect().center());
    ASSERT_TRUE(panel->isOpacityPopoverShown());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(5, window->height() - 5));
    EXPECT_FALSE(panel->isOpacityPopoverShown()) << "a press elsewhere";
}

// The eye of a row above the active layer shows closed though its layer is shown, and opens
// again when the row becomes active; clicking it then hides the layer.
TEST_F(LayersPanelTest, AnInactiveRowsEyeShowsClosed) {
    open();
    auto upper = add();
    ASSERT_TRUE(upper->enabled());
    auto* top = qobject_cast<QVLayerTableCellView*>(panel->tableView()->viewAtRow(0));
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->checkBox()->pushed());
    const QPoint base = panel->tableView()->viewAtRow(1)->mapTo(window.get(), QPoint(150, 8));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, base);
    ASSERT_FALSE(top->active());
    EXPECT_FALSE(top->checkBox()->pushed());
    EXPECT_TRUE(upper->enabled());  // only the eye shows closed
    uitest::saveGrab(*panel->view(), "layers_inactive_eye");
    // The eye's click selects the row; a second click then hides the layer.
    const QPoint eye = top->checkBox()->mapTo(window.get(), top->checkBox()->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, eye);
    drain();
    EXPECT_TRUE(top->active());
    EXPECT_TRUE(top->checkBox()->pushed());
    EXPECT_TRUE(upper->enabled());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, eye);
    drain();
    EXPECT_FALSE(upper->enabled());
    EXPECT_FALSE(top->checkBox()->pushed());
}

TEST(LayerRowView, BackgroundSelectionAndSeparator) {
    struct Case {
        bool selected, separator;
        int grey;  // the row's fill, 27/255 or 42/255
    };
    const Case cases[] = {{false, false, 27}, {true, false, 42}, {false, true, 27}};
    for (const Case& c : cases) {
        QVLayerTableRowView row;
        row.resize(200, 44);
        row.setSelected(c.selected);
        row.setDrawsSeparator(c.separator);
        const QImage shot = row.grab().toImage();
        EXPECT_TRUE(uitest::near(shot.pixelColor(100, 10), QColor(c.grey, c.grey, c.grey), 1)) << c.selected << c.separator;
        // The separator along the bottom edge only where asked for.
        EXPECT_EQ(uitest::near(shot.pixelColor(100, 43), QColor(c.grey, c.grey, c.grey), 1), !c.separator)
            << c.selected << c.separator;
    }
}

TEST_F(LayersPanelTest, ShiftClickOnTheMaskTurnsItOnAndOff) {
    open();
    auto layer = add();
    auto* cell = panel->cellOfLayer(layer);
    ASSERT_TRUE(layer->mask());
    const bool on = layer->mask()->enabled();
    undo().removeAllActions();
    const QPoint thumb = cell->imageView()->geometry().center();
    QTest::mouseClick(cell, Qt::LeftButton, Qt::ShiftModifier, thumb);
    EXPECT_NE(layer->mask()->enabled(), on);
    QTest::mouseClick(cell, Qt::LeftButton, Qt::ShiftModifier, thumb);
    EXPECT_EQ(layer->mask()->enabled(), on);
    // Each click one undo step.
    ASSERT_TRUE(undo().undo());
    EXPECT_NE(layer->mask()->enabled(), on);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(layer->mask()->enabled(), on);
    EXPECT_FALSE(undo().canUndo());
}

// The row's picture of the mask is made on the image-processing queue. While a long render holds
// that queue (here a job the test holds on a latch), the notice of a new crop returns at once; the
// picture comes once the queue is free, and shows the mask: its left half painted, its right not.
TEST_F(LayersPanelTest, TheMaskPictureDoesNotHoldTheMainThreadWhileTheQueueIsBusy) {
    open();  // 48 x 32
    auto layer = add();
    auto* cell = panel->cellOfLayer(layer);
    ASSERT_TRUE(cell && layer->mask());
    QVMask::Ref mask = layer->mask();
    std::vector<std::uint8_t> plane(48 * 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 24; ++x) plane[std::size_t(y * 48 + x)] = 200;
    mask->runNoUndoBlock([&] { mask->setUndoData(plane, {0, 0, 48, 32}); });
    drain();
    cell->imageView()->clear();

    std::promise<void> latch;
    std::shared_future<void> opened = latch.get_future().share();
    auto jobEnded = std::make_shared<std::atomic<bool>>(false);
    // The wait has a bound only so that a main thread that does wait shows as a failure, not a hang.
    QVImageProcessingQueue().async([opened, jobEnded] {
        opened.wait_for(std::chrono::seconds(20));
        *jobEnded = true;
    });
    qv::NotificationCenter::defaultCenter().post(QVLayerControllerNewCroppedImageIsSetNotification, controller.get(), {});
    const bool returnedWhileHeld = !*jobEnded;
    EXPECT_TRUE(returnedWhileHeld) << "the main thread waited for the image-processing queue";
    EXPECT_TRUE(cell->imageView()->pixmap().isNull());  // nothing made while the queue is held
    latch.set_value();
    drain();
    const QImage picture = cell->imageView()->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    const int w = picture.width(), h = picture.height();
    EXPECT_EQ(qRed(picture.pixel(w / 4, h / 2)), 200);
    EXPECT_EQ(qRed(picture.pixel(3 * w / 4, h / 2)), 0);
}

TEST_F(LayersPanelTest, TheEVLabelOfABracketFrame) {
    QVImage::Ref merged = flowersMerge();
    ASSERT_TRUE(merged);
    open(merged);
    auto layer = add();
    const auto& evs = merged->hdrEVValues();
    for (std::int64_t frame : {0, 2}) {
        layer->setOriginalSourceIndex(frame, true);
        auto* cell = panel->cellOfLayer(layer);
        EXPECT_EQ(cell->tabView()->currentIndex(), 1);
        const double ev = evs[std::size_t(frame)].numberAsDouble();
        char text[32];
        std::snprintf(text, sizeof text, "EV %s%.1f", ev < 0 ? "-" : "+", std::fabs(ev));
        EXPECT_EQ(cell->evLabel()->text(), text) << frame;
    }
    // A frame the list does not reach keeps the label as it was.
    const QString shown = panel->cellOfLayer(layer)->evLabel()->text();
    layer->setOriginalSourceIndex(7, false);
    EXPECT_EQ(panel->cellOfLayer(layer)->evLabel()->text(), shown);
    uitest::saveGrab(*window, "layers_bracket_frames");
}

}  // namespace

// The panel's pop-up buttons are found by their type: every widget that the lookup by
// QVPopUpButton returns is one (not a plain button of the panel), and the blend mode button is
// among them.
TEST_F(LayersPanelTest, ItsPopUpButtonsAreFoundByTheirType) {
    open();
    const QList<QVPopUpButton*> popUps = panel->view()->findChildren<QVPopUpButton*>();
    for (QVPopUpButton* b : popUps)
        EXPECT_TRUE(dynamic_cast<QVPopUpButton*>(static_cast<QObject*>(b))) << static_cast<QObject*>(b)->metaObject()->className();
    EXPECT_TRUE(popUps.contains(panel->blendModeButton()));
    const QList<QVButton*> buttons = panel->view()->findChildren<QVButton*>();
    EXPECT_TRUE(buttons.contains(panel->addLayerButton()));
    EXPECT_GT(buttons.size(), popUps.size()) << "plain buttons are buttons too";
}

// The base layer's thumbnail stands as the canvas shows the picture after each quarter turn (and
// its undo), as the mask thumbnail beside it does. The ramp's red grows to the right and its green
// downwards; a turn carries those directions with it, so a mirror image fails as well as a wrong
// turn.
TEST_F(LayersPanelTest, TheBaseLayersThumbnailTurnsWithThePicture) {
    open(rampImage(48, 32));
    const QVLayer::Ref base = controller->layers().front();
    using uitest::Side;
    struct Step {
        int orientation;
        Side red, green;  // where each grows
    };
    const Step steps[] = {{1, Side::Right, Side::Bottom}, {6, Side::Bottom, Side::Left}, {3, Side::Left, Side::Top},
                          {8, Side::Top, Side::Right},    {1, Side::Right, Side::Bottom}};
    int index = 0;
    for (const Step& s : steps) {
        controller->setOrientation(s.orientation);
        drain();
        auto* cell = panel->cellOfLayer(base);
        ASSERT_TRUE(cell);
        QImage picture = cell->textureImageView()->pixmap().toImage();
        ASSERT_FALSE(picture.isNull()) << s.orientation;
        // The border is drawn over the picture's edge: only its inside is read.
        const int inset = int(std::ceil(QVTexture::borderWidth())) + 1;
        picture = picture.copy(picture.rect().adjusted(inset, inset, -inset, -inset));
        EXPECT_EQ(uitest::growingSide(picture, qRed), s.red) << "red, orientation " << s.orientation;
        EXPECT_EQ(uitest::growingSide(picture, qGreen), s.green) << "green, orientation " << s.orientation;
        uitest::saveGrab(*window, QString("base_thumbnail_%1_%2").arg(index++).arg(s.orientation), "panels");
    }
}
