// A wander through the main window on a small merged bracket. In each main state (move, brush,
// gradient, crop, the curtain and side-by-side compare, full screen, a second layer active) every
// enabled menu item, top-bar button, bar control and single key of the window is used once; after
// each use the window is looked at as a person looks at it: the program is still there, the canvas
// shows a picture, the menus' enabled and checked items agree with what the window shows, and what
// the use did to the history is undone, after which the canvas holds the same picture, byte for
// byte, as before. Each state leaves a grab in test-output/wander.
//
// Menu items are chosen as a person chooses them: each menu on the way to the item is opened (its
// aboutToShow, which validates and builds it) and the item is triggered (QAction::trigger, which is
// what a click on it does); the bar's popups are not shown on screen, which would only slow the walk.
// Dialogs go through the test's dialogs and are cancelled; overlays and popups are closed as a
// person closes them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QTest>
#include <QTime>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "ShellTestSupport.h"
#include "WanderTestSupport.h"
#include "foundation/UndoManager.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSegmentControl.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/panels/QVLayerTableRowView.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/panels/QVTableView.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowBehaviour.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVMenuValidation.h"
#include "ui/shell/QVOverlayWindows.h"
#include "ui/shell/QVShareViewController.h"
#include "ui/shell/QVSidePanels.h"
#include "ui/controls/QVBackgroundView.h"

using namespace shelltest;

namespace {

enum class State { Move, Brush, Gradient, Crop, Curtain, SideBySide, FullScreen, SecondLayer };

const char* nameOf(State s) {
    switch (s) {
    case State::Move: return "move";
    case State::Brush: return "brush";
    case State::Gradient: return "gradient";
    case State::Crop: return "crop";
    case State::Curtain: return "compare_curtain";
    case State::SideBySide: return "compare_side_by_side";
    case State::FullScreen: return "full_screen";
    case State::SecondLayer: return "second_layer";
    }
    return "?";
}

// How two grabs differ: their sizes, or how many pixels differ and by how much at most.
std::string describeDifference(const QImage& a, const QImage& b) {
    std::ostringstream out;
    out << a.width() << "x" << a.height() << " then " << b.width() << "x" << b.height();
    if (a.size() != b.size()) return out.str();
    int pixels = 0, worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            pixels += d > 0;
            worst = std::max(worst, d);
        }
    out << ", " << pixels << " pixels differ, by up to " << worst;
    return out.str();
}

// A menu as a person opens it: it validates and builds its items.
void open(QMenu* menu) { Q_EMIT menu->aboutToShow(); }

// The items of a menu and its submenus, by their paths ("Layers > Blend > Multiply"), each menu
// opened once on the way.
void collectItems(QMenu* menu, const QString& path, std::map<QString, QAction*>& out) {
    open(menu);
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        const QString title = path + " > " + a->text();
        if (a->menu()) collectItems(a->menu(), title, out);
        else out.emplace(title, a);
    }
}

std::map<QString, QAction*> allItems(QMenuBar* bar) {
    std::map<QString, QAction*> items;
    for (QAction* top : bar->actions())
        if (top->menu()) collectItems(top->menu(), top->text(), items);
    return items;
}

// The item at `path`, each menu on the way opened.
QAction* itemAt(QMenuBar* bar, const QString& path) {
    const QStringList parts = path.split(" > ");
    QList<QAction*> level = bar->actions();
    for (int i = 0; i < parts.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* a : level)
            if (!a->isSeparator() && a->text() == parts[i]) {
                found = a;
                break;
            }
        if (!found) return nullptr;
        if (i == parts.size() - 1) return found;
        if (!found->menu()) return nullptr;
        open(found->menu());
        level = found->menu()->actions();
    }
    return nullptr;
}

// Dialogs that keep a weak hold on the sheets they showed (a sheet may delete itself), and cancel
// every question.
struct WalkDialogs : uitest::ScriptedDialogs {
    WalkDialogs() { failOnUnanswered = false; }
    void showSheet(QWidget* parent, QDialog* sheet, std::function<void(int)> done) override {
        shown.emplace_back(sheet);
        ScriptedDialogs::showSheet(parent, sheet, std::move(done));
    }
    std::vector<QPointer<QDialog>> shown;
};

// What each state's walk used, for the run's summary.
struct Counts {
    int menuItems = 0, disabledItems = 0, buttons = 0, controls = 0, keys = 0, undone = 0;
};

class Wander : public ::testing::TestWithParam<State> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(wandertest::mergeSmallBracket(app, folder));
        // The window at its smallest: the software renderer of the virtual display draws the
        // canvas on every step, and a smaller canvas keeps the walk within a minute.
        window()->resize(window()->minimumSize());
        settleRenders(c());
    }

    QVMainWindowController& c() { return app->mainWindowController(); }
    QVMainWindowBehaviour& b() { return *c().behaviour(); }
    QVMainWindow* window() { return c().window(); }
    QVPreviewController* preview() { return c().previewController(); }
    qv::UndoManager& undo() { return app->currentDocument()->undoManager(); }
    QVButton* topButton(const char* name) { return window()->findChild<QVButton*>(name); }
    bool fullScreen() { return canvasView(c())->isInFullScreenMode(); }

    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

    // ---- the states ----

    bool secondLayerActive() {
        const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
        return layer && !layer->isFirstLayer();
    }

    bool isIn(State s) {
        if (!app->currentDocument() || !c().document()) return false;
        const int mode = int(preview()->mode());
        const std::int8_t action = int(b().tools().actionState());
        if (fullScreen() != (s == State::FullScreen)) return false;
        switch (s) {
        case State::Move: return action == 0 && mode == 0;
        case State::Brush: return action == 1 && mode == 0;
        case State::Gradient: return action == 3 && mode == 0;
        case State::Crop: return action == 4 && mode == 0;
        case State::Curtain: return action == 0 && mode == 3;
        case State::SideBySide: return action == 0 && mode == 1;
        case State::FullScreen: return action == 0;
        case State::SecondLayer: return action == 0 && mode == 0 && secondLayerActive();
        }
        return false;
    }

    // Back to looking at the picture: out of full screen, the special tools left as their bars
    // leave them, compare off, the move tool.
    void leaveToMove() {
        if (fullScreen()) {
            QTest::keyClick(canvasView(c()), Qt::Key_Escape);
            settle(0.3);
        }
        if (c().isCropMode()) {
            click(c().cropBarController()->cancelButton());
            settle(0.3);
        }
        if (c().isGradientMode()) {
            click(c().brushControlController()->cancelButton());
            settle(0.3);
        }
        if (int(preview()->mode()) != 0) {
            click(topButton("detailedCompareButton"));
            settle(0.3);
        }
        if (int(b().tools().actionState()) != 0) {
            click(topButton("moveButton"));
            settle(0.3);
        }
    }

    void enter(State s) {
        leaveToMove();
        switch (s) {
        case State::Move: break;
        case State::Brush: click(topButton("drawButton")); break;
        case State::Gradient: click(topButton("gradientButton")); break;
        case State::Crop: click(topButton("cropButton")); break;
        case State::Curtain:
        case State::SideBySide: {
            click(topButton("detailedCompareButton"));
            settle(0.3);
            QVSegmentControl* layouts = b().tools().modeSelectView();
            if (layouts && layouts->isVisible()) click(layouts->cells().at(s == State::Curtain ? 0 : 1));
            break;
        }
        case State::FullScreen: QTest::keyClick(window(), Qt::Key_F); break;
        case State::SecondLayer: {
            QVLayersViewController* layers = c().layersViewController();
            if (app->currentDocument()->layerController()->layers().size() < 2) {
                click(layers->addLayerButton());
                settle(0.3);
                // The new layer's name is offered for editing; the name it has is taken.
                if (auto* name = qobject_cast<QLineEdit*>(QApplication::focusWidget())) QTest::keyClick(name, Qt::Key_Return);
            } else if (QWidget* row = layers->tableView()->rowViewAtRow(0)) {  // the top row is the top layer
                QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 8));
            }
            break;
        }
        }
        settle(0.3);
    }

    // The window at rest: no container is sliding, and the window's own layout has followed the
    // side panel. A slide runs on the wall clock, not the test's clock, and the canvas takes its
    // new width only when the slide ends; on a loaded machine that end can come steps later, in
    // the middle of another step's before-and-after.
    bool windowAtRest() {
        for (const QPropertyAnimation* slide : window()->findChildren<QPropertyAnimation*>())
            if (slide->state() == QAbstractAnimation::Running) return false;
        return window()->isRightViewVisible() == b().sideViews().rightBarVisible();
    }

    // Into the state again when a step has left it, and the window at rest in it.
    void ensure(State s) {
        for (int i = 0; i < 3 && !isIn(s); ++i) enter(s);
        ASSERT_TRUE(isIn(s)) << "cannot return to " << nameOf(s);
        ASSERT_TRUE(waitFor([&] { return windowAtRest(); }, 20))
            << nameOf(s) << ": the window's containers do not come to rest";
    }

    // ---- after a step ----

    // What the window shows that a step may switch on or off without a step in the history.
    struct Looks {
        bool sidePanel, styles, single, navigator, mask, clipping, quickCompare;
        QColor background;
    };
    Looks looks() {
        QVPresetsAdjustController* panel = c().presetsAdjustController();
        const auto layers = app->currentDocument()->layerController();
        return {b().sideViews().rightBarVisible(), panel->stylesVisible(), panel->singleViewMode(),
                b().tools().isZoomPreviewVisible(), c().brushControlController()->showMaskEnabled(),
                layers->showHighlightsClipping() || layers->showShadowsClipping(), topButton("quickCompareButton")->pushed(),
                window()->backgroundView()->backgroundColor()};
    }
    // Switched back as a person switches them, with their menu items, so that each step starts
    // from the state's own look.
    void restore(const Looks& was) {
        QVMainMenu& menu = app->mainMenu();
        Looks now = looks();
        if (now.quickCompare != was.quickCompare && topButton("quickCompareButton")->buttonEnabled())
            click(topButton("quickCompareButton"));
        if (now.sidePanel != was.sidePanel) menu.perform(QVCommand::SidePanel);
        if (now.styles != was.styles && menu.perform(QVCommand::Styles)) settle(1.0);
        if (now.single != was.single) menu.perform(QVCommand::SingleViewMode);
        if (now.navigator != was.navigator) menu.perform(QVCommand::ShowNavigator);
        if (now.mask != was.mask) menu.perform(QVCommand::ShowMask);
        for (int i = 0; i < 2 && looks().clipping != was.clipping; ++i) menu.perform(QVCommand::ShowClipping);
        if (looks().background != was.background)
            if (QMenu* backgrounds = QVSubmenuWithTag(menu.menuWithTag(QVMenuTag::kViewMenu), QVMenuTag::kBackgroundItem))
                for (QAction* a : backgrounds->actions())
                    if (QVBackgrounds::backgroundColorForBackgroundName(a->data().toString().toStdString()) == was.background)
                        menu.perform(a);
        settle(0.3);
    }

    // What a step left open is closed as a person closes it: popups with Escape, overlays and
    // sheets with their close, the share view by dismissing it.
    void closeWhatIsOpen() {
        for (int i = 0; i < 5; ++i) {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup) break;
            QTest::keyClick(popup, Qt::Key_Escape);
            if (QApplication::activePopupWidget() == popup) popup->close();
        }
        for (const QPointer<QDialog>& sheet : std::vector<QPointer<QDialog>>(dialogs.shown)) {
            if (!sheet || !sheet->isVisible()) continue;
            if (auto* overlay = qobject_cast<QVOverlayWindow*>(sheet.data())) overlay->close();
            else sheet->reject();
        }
        QVShareViewController* shareView = b().documentCommands().shareViewController();
        if (shareView->isShown()) shareView->dismiss();
        settle(0.3);
    }

    // The canvas area as it shows now.
    QWidget* canvasArea() { return fullScreen() ? static_cast<QWidget*>(canvasView(c())) : preview()->view(); }
    QImage canvasGrab() { return canvasArea()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The canvas as a person sees it: each image view that shows holds a picture, not a blank.
    void expectPictureShows(const QString& step) {
        QWidget* area = fullScreen() ? static_cast<QWidget*>(canvasView(c())) : preview()->view();
        const QImage grab = area->grab().toImage();
        lastGrab = grab;
        for (QVImageView* v : {canvasView(c()), preview()->compareImageView()}) {
            if (!v->isVisible() || (v != area && !area->isAncestorOf(v))) continue;
            QRect r(v == area ? QPoint(0, 0) : v->mapTo(area, QPoint(0, 0)), v->size());
            r = r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4).intersected(grab.rect());
            // A blank canvas spreads its greys by about one level; the darkest frame of the bracket
            // alone, by seven.
            const double seen = uitest::greySpread(grab, r);
            EXPECT_GT(seen, 3) << step.toStdString() << ": the canvas shows no picture";
            if (seen <= 3) uitest::saveGrab(*area, QString("blank_%1").arg(++blanks));
        }
    }

    // The menus as a person finds them on opening, against what the window shows.
    void expectMenusAgree(const QString& step) {
        const std::string at = step.toStdString();
        QMenuBar* bar = app->mainMenu().menuBar();
        const std::map<QString, QAction*> items = allItems(bar);
        auto item = [&](const char* path) -> QAction* {
            auto it = items.find(path);
            return it == items.end() ? nullptr : it->second;
        };
        const bool special = c().isCropMode() || c().isGradientMode();
        const bool brushBar = !c().brushControlController()->view()->isHidden();
        QVPresetsAdjustController* panel = c().presetsAdjustController();
        if (QAction* a = item("Edit > Undo")) { EXPECT_EQ(a->isEnabled(), window()->undoButton()->buttonEnabled()) << at; }
        if (QAction* a = item("Edit > Redo")) { EXPECT_EQ(a->isEnabled(), window()->redoButton()->buttonEnabled()) << at; }
        if (QAction* a = item("View > Detailed Compare")) {
            EXPECT_EQ(a->isEnabled(), topButton("detailedCompareButton")->buttonEnabled()) << at;
            // The check mark is the button's: crop keeps the button pushed while it shows one picture.
            const bool pushed = topButton("detailedCompareButton")->pushed();
            EXPECT_EQ(a->isChecked(), pushed) << at << ": Detailed Compare's check mark";
            if (!c().isCropMode()) { EXPECT_EQ(pushed, int(preview()->mode()) != 0) << at << ": the compare button"; }
        }
        if (QAction* a = item("View > Styles")) {
            EXPECT_EQ(a->isEnabled(), !c().isCropMode()) << at;
            EXPECT_EQ(a->isChecked(), panel->stylesVisible()) << at << ": Styles' check mark";
        }
        if (QAction* a = item("View > Single View Mode")) { EXPECT_EQ(a->isChecked(), panel->singleViewMode()) << at; }
        if (QAction* a = item("View > Show Navigator")) { EXPECT_EQ(a->isEnabled(), topButton("zoomPreviewButton")->buttonEnabled()) << at; }
        for (const char* p : {"View > Zoom In", "View > Zoom Out", "View > Actual Size", "View > Fit to Screen", "File > Export...",
                              "File > Save", "File > Save As...", "Image > Rotate Left", "Image > Rotate Right"})
            if (QAction* a = item(p)) { EXPECT_EQ(a->isEnabled(), !special) << at << ": " << p; }
        for (const char* p : {"Layers > Increase Brush Size", "Layers > Decrease Brush Size", "Layers > Increase Brush Softness",
                              "Layers > Decrease Brush Softness"})
            if (QAction* a = item(p)) { EXPECT_EQ(a->isEnabled(), brushBar && !c().isGradientMode()) << at << ": " << p; }
        if (QAction* a = item("Layers > Show Mask")) { EXPECT_EQ(a->isEnabled(), !c().isCropMode()) << at; }
        const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
        const auto stack = app->currentDocument()->layerController();
        if (QAction* a = item("Layers > Duplicate Layer")) {
            EXPECT_EQ(a->isEnabled(), secondLayerActive() && !special && stack->layers().size() < 10) << at;
        }
        // The blend items: usable on an upper layer, the layer's own mode checked.
        int checkedBlends = 0;
        for (const auto& [path, a] : items) {
            if (!path.startsWith("Layers > Blend > ") || !a) continue;
            EXPECT_EQ(a->isEnabled(), secondLayerActive()) << at << ": " << path.toStdString();
            const bool own = layer && QVMenuItemTag(a) == layer->blendMode();
            EXPECT_EQ(a->isChecked(), own) << at << ": " << path.toStdString();
            checkedBlends += a->isChecked();
        }
        EXPECT_LE(checkedBlends, 1) << at;
        int checkedBackgrounds = 0;
        for (const auto& [path, a] : items)
            if (path.startsWith("View > Background > ") && a) checkedBackgrounds += a->isChecked();
        EXPECT_LE(checkedBackgrounds, 1) << at << ": one background at most is checked";
    }

    // One use of the window in state `s`: looked at afterwards, and what it did to the history
    // undone, which brings the same picture back.
    void step(State s, const QString& what, const std::function<void()>& use) {
        ASSERT_NO_FATAL_FAILURE(ensure(s));
        settleRenders(c());
        const QImage before = canvasGrab();
        const std::uint64_t mark = undo().stateMark();
        const Looks was = looks();
        const QString at = QString(nameOf(s)) + ": " + what;
        if (qEnvironmentVariableIsSet("WANDER_TRACE"))
            std::cout << QTime::currentTime().toString("mm:ss.zzz").toStdString() << " " << at.toStdString() << std::endl;
        use();
        settle(0.3);
        closeWhatIsOpen();
        ASSERT_TRUE(app->currentDocument()) << at.toStdString() << ": the document is gone";
        ASSERT_TRUE(window()->isVisible()) << at.toStdString() << ": the window is gone";
        settleRenders(c());
        // The mask overlay covers the picture with the mask, which is what a person then wants to see.
        const bool maskShown = c().brushControlController()->showMaskEnabled();
        if (!maskShown) expectPictureShows(at);
        expectMenusAgree(at);
        restore(was);
        if (undo().stateMark() == mark) return;
        // Undone as a person undoes: with the undo button, from the state the step left; a step
        // that was itself an undo is taken back with the redo button.
        const bool wasUndo = what.endsWith("Undo") || what.endsWith("undoButton");
        QVAbstractButton* back = wasUndo ? window()->redoButton() : window()->undoButton();
        int clicks = 0;
        if (!back->buttonEnabled()) leaveToMove();
        while (undo().stateMark() != mark && back->buttonEnabled() && clicks < 10) {
            click(back);
            ++clicks;
            settle(0.1);
        }
        ++counts.undone;
        EXPECT_EQ(undo().stateMark(), mark) << at.toStdString() << ": the undo button does not take the step back";
        ASSERT_NO_FATAL_FAILURE(ensure(s));
        // The undo's render reaches the canvas a few queue hops after the click, after any number
        // of passes on a loaded machine: the picture from before is waited for, within a time
        // limit, then whatever else is on its way is let in before the picture is compared.
        waitFor([&] { return canvasGrab() == before; }, 20);
        settleRenders(c());
        const QImage after = canvasGrab();
        EXPECT_TRUE(after == before) << at.toStdString() << ": after undo the canvas differs from before: "
                                     << describeDifference(before, after);
        if (after != before) {
            before.save(uitest::outputDir() + QString("/undo_%1_before.png").arg(++undoFaults));
            after.save(uitest::outputDir() + QString("/undo_%1_after.png").arg(undoFaults));
        }
    }

    // ---- the walk ----

    void useMenuItems(State s) {
        QMenuBar* bar = app->mainMenu().menuBar();
        // In the menus' order.
        std::vector<QString> paths;
        std::map<QAction*, QString> pathOf;
        for (const auto& [path, a] : allItems(bar)) pathOf[a] = path;
        std::function<void(QMenu*)> inOrder = [&](QMenu* menu) {
            for (QAction* a : menu->actions())
                if (a->menu()) inOrder(a->menu());
                else if (pathOf.count(a)) paths.push_back(pathOf[a]);
        };
        for (QAction* top : bar->actions())
            if (top->menu()) inOrder(top->menu());
        for (const QString& path : paths) {
            const QString action = [&] {
                QAction* a = itemAt(bar, path);
                return a ? QVMenuItemAction(a) : QString();
            }();
            // Quitting and closing end the walk; they come last, once. Open In hands the picture
            // to another program on this machine.
            if (action == "exitApp:" || action == "performClose:" || action == "openIn:") continue;
            ASSERT_NO_FATAL_FAILURE(ensure(s));
            QAction* a = itemAt(bar, path);
            if (!a || !a->isEnabled()) {
                ++counts.disabledItems;
                continue;
            }
            ++counts.menuItems;
            step(s, path, [&] {
                if (QAction* again = itemAt(bar, path); again && again->isEnabled()) again->trigger();
            });
            if (HasFatalFailure()) return;
        }
    }

    void useTopBarButtons(State s) {
        QStringList names;
        for (QVAbstractButton* button : window()->topBarView()->findChildren<QVAbstractButton*>())
            if (button->isVisible()) names << (button->objectName().isEmpty() ? button->title() : button->objectName());
        for (const QString& name : names) {
            ASSERT_NO_FATAL_FAILURE(ensure(s));
            QVAbstractButton* button = nullptr;
            for (QVAbstractButton* candidate : window()->topBarView()->findChildren<QVAbstractButton*>())
                if (candidate->isVisible() && (candidate->objectName().isEmpty() ? candidate->title() : candidate->objectName()) == name)
                    button = candidate;
            if (!button || !button->buttonEnabled()) continue;
            ++counts.buttons;
            step(s, "top bar " + name, [&] { click(button); });
            if (HasFatalFailure()) return;
        }
    }

    // The controls of the bar under the canvas that shows in this state.
    std::vector<QWidget*> barControls() {
        std::vector<QWidget*> out;
        QWidget* bars = window()->brushViewContainer();
        for (QWidget* w : bars->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            if (auto* button = dynamic_cast<QVAbstractButton*>(w)) {
                if (button->buttonEnabled()) out.push_back(w);
            } else if (qobject_cast<QComboBox*>(w) || dynamic_cast<QVSliderView*>(w) || qobject_cast<QLineEdit*>(w)) {
                if (w->isEnabled()) out.push_back(w);
            }
        }
        return out;
    }

    void useBarControls(State s) {
        ASSERT_NO_FATAL_FAILURE(ensure(s));
        const std::size_t n = barControls().size();
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_NO_FATAL_FAILURE(ensure(s));
            const std::vector<QWidget*> controls = barControls();
            if (i >= controls.size()) break;
            QWidget* w = controls[i];
            QString name = w->objectName();
            if (auto* button = dynamic_cast<QVAbstractButton*>(w); button && name.isEmpty()) name = button->title();
            if (name.isEmpty()) name = w->toolTip();
            name = QString(w->metaObject()->className()) + " " + QString::number(i) + " " + name;
            ++counts.controls;
            step(s, "bar " + name, [&] {
                if (auto* box = qobject_cast<QComboBox*>(w)) {
                    box->setFocus();
                    QTest::keyClick(box, Qt::Key_Down);
                } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
                    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
                    QTest::keyClick(field, Qt::Key_Up);
                    QTest::keyClick(field, Qt::Key_Return);
                } else if (auto* slider = dynamic_cast<QVSliderView*>(w)) {
                    const QPoint thumb = slider->thumbFrame().center().toPoint();
                    QTest::mouseClick(slider, Qt::LeftButton, {}, thumb + QPoint(12, 0));
                } else {
                    click(w);
                }
            });
            if (HasFatalFailure()) return;
        }
    }

    // The keys the window and its canvas answer, each pressed where a person's key goes.
    void useKeys(State s) {
        struct Key {
            const char* name;
            int key;
            bool hold = false;  // pressed, then released as a separate step of the hand
        };
        const Key keys[] = {{"backslash", Qt::Key_Backslash, true}, {"x", Qt::Key_X}, {"c", Qt::Key_C}, {"h", Qt::Key_H},
                            {"e", Qt::Key_E}, {"b", Qt::Key_B}, {"g", Qt::Key_G}, {"f", Qt::Key_F},
                            // The digits set the brush's opacity: ten times the digit, and 100 for 0.
                            {"1", Qt::Key_1}, {"0", Qt::Key_0},
                            {"Tab", Qt::Key_Tab, true}, {"slash", Qt::Key_Slash}, {"semicolon", Qt::Key_Semicolon},
                            {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right}, {"space", Qt::Key_Space, true},
                            {"Option", Qt::Key_Alt, true}};
        for (const Key& k : keys) {
            ++counts.keys;
            step(s, QString("key ") + k.name, [&] {
                // Over the canvas, which takes the keys as the pointer enters it.
                QWidget* canvas = canvasView(c());
                QTest::mouseMove(canvas, canvas->rect().center());
                QWidget* focus = QApplication::focusWidget();
                QWidget* target = focus && (focus->window() == window() || focus->window() == canvas->window()) ? focus
                                  : fullScreen()                                                                  ? canvas
                                                                                                                  : window();
                if (k.hold) {
                    QTest::keyPress(target, Qt::Key(k.key));
                    settle(0.1);
                    QTest::keyRelease(QApplication::focusWidget() ? QApplication::focusWidget() : target, Qt::Key(k.key));
                } else {
                    QTest::keyClick(target, Qt::Key(k.key));
                }
            });
            if (HasFatalFailure()) return;
        }
    }

    Folder folder;
    App app;
    WalkDialogs dialogs;
    Counts counts;
    QImage lastGrab;
    int blanks = 0, undoFaults = 0;
};

TEST_P(Wander, EveryItemButtonControlAndKeyInTheState) {
    const State s = GetParam();
    ASSERT_NO_FATAL_FAILURE(ensure(s));
    settleRenders(c());
    closeWhatIsOpen();
    // The state as it shows before the walk.
    QWidget* shown = fullScreen() ? static_cast<QWidget*>(canvasView(c())) : static_cast<QWidget*>(window());
    uitest::saveGrab(*shown, QString("%1").arg(nameOf(s)));
    ASSERT_NO_FATAL_FAILURE(useMenuItems(s));
    ASSERT_NO_FATAL_FAILURE(useTopBarButtons(s));
    ASSERT_NO_FATAL_FAILURE(useBarControls(s));
    ASSERT_NO_FATAL_FAILURE(useKeys(s));
    ASSERT_NO_FATAL_FAILURE(ensure(s));
    settleRenders(c());
    shown = fullScreen() ? static_cast<QWidget*>(canvasView(c())) : static_cast<QWidget*>(window());
    uitest::saveGrab(*shown, QString("%1_after").arg(nameOf(s)));
    std::cout << "[ wander   ] " << nameOf(s) << ": " << counts.menuItems << " menu items (" << counts.disabledItems
              << " disabled), " << counts.buttons << " top-bar buttons, " << counts.controls << " bar controls, "
              << counts.keys << " keys; " << counts.undone << " steps undone\n";
    // Closing and quitting end the walk, through their menu items; a change question is cancelled,
    // which keeps the document and the program.
    ASSERT_NO_FATAL_FAILURE(leaveToMove());
    QMenuBar* bar = app->mainMenu().menuBar();
    for (const char* path : {"File > Close", "Orvane HDR Pro > Quit Orvane HDR Pro"}) {
        QAction* item = itemAt(bar, path);
        ASSERT_TRUE(item && item->isEnabled()) << path;
        item->trigger();
        settle(0.6);
    }
    EXPECT_EQ(app.terminated == 1, app->currentDocument() == nullptr) << "the program ends once nothing is left to save";
}

INSTANTIATE_TEST_SUITE_P(States, Wander,
                         ::testing::Values(State::Move, State::Brush, State::Gradient, State::Crop, State::Curtain,
                                           State::SideBySide, State::FullScreen, State::SecondLayer),
                         [](const ::testing::TestParamInfo<State>& info) { return std::string(nameOf(info.param)); });

}  // namespace
