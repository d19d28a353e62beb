// The main window of the real application with the Flowers merge: the action states walked with
// the keys (the bars, buttons and panels each shows, grabbed as app_state*), the menus the window
// builds and validates, and the picture exported through the Export button as JPEG, 16-bit TIFF
// and PNG, each file decoded and compared with the canvas's picture at the canvas's size.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <algorithm>
#include <cmath>
#include <fstream>

#include "ExportTestSupport.h"
#include "ShellTestSupport.h"
#include "foundation/UndoManager.h"
#include "image/ColorSpace.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layercore/QVMask.h"
#include "services/QVProgress.h"
#include "services/QVStatistics.h"
#include "ui/shell/QVOverlayWindows.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/bars/QVHistogramViewController.h"
#include "ui/bars/QVInfoBarZoomControlView.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/shell/QVExportOptionsView.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowBehaviour.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVMenuValidation.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVSPluginsInstallWindow.h"

using namespace shelltest;

namespace {

// Whether a widget, as drawn, has pixels of the bars' gold accent (226, 183, 95) in it.
bool showsAccent(QWidget& w) {
    // The grab renders the widget itself, so the result does not depend on what covers the window
    // on the display. RGB32 gives one known pixel layout to read.
    const QImage image = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The limits leave room for antialiased text. The full accent gives red 226, red minus
            // blue 131 and green minus blue 88; the same colour at 70% over black, about (158,
            // 128, 66), still passes. A grey or white pixel has equal channels, so both
            // differences are 0 and it fails.
            if (c.red() > 150 && c.red() - c.blue() > 60 && c.green() - c.blue() > 40) return true;
        }
    return false;
}

// Separators become "--", so an expected list of titles also pins where the separators stand.
QStringList titles(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("--") : a->text());
    return out;
}

// Starts a new application with the merge already done for each test, so no test sees the layers,
// undo steps or tool state another one left behind.
class AppWindowTest : public ::testing::Test {
protected:
    // The order matters: the merge opens the window, the window must be visible before its picture
    // is awaited, and the behaviour is read once things have settled. A fatal failure here makes
    // GoogleTest skip the test body, so the bodies use the pointers below without checking them
    // again.
    void SetUp() override {
        app = std::make_unique<App>();
        // A fatal assertion inside a helper only leaves the helper; this wrapper makes it end
        // SetUp as well.
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(*app, flowers()));
        controller = &(*app)->mainWindowController();
        window = controller->window();
        ASSERT_TRUE(window->isVisible());
        ASSERT_TRUE(waitForMergedPicture(*app));
        settle(0.3);
        behaviour = controller->behaviour();
        ASSERT_TRUE(behaviour);
    }
    // Destroys the application while the fixture still exists. The raw pointers below are not
    // valid after this.
    void TearDown() override { app.reset(); }

    // The picture the canvas shows now, or null when there is no main image view or it is hidden.
    // One ASSERT_TRUE on the result therefore covers both cases.
    QVImage::Ref picture() {
        QVImageView* view = controller->previewController()->mainImageView();
        return view && view->isVisible() ? view->previewImage() : nullptr;
    }
    // Looks a button up by its Qt object name among the window's descendants; null if none has
    // that name and this type.
    QVButton* button(const char* name) { return window->findChild<QVButton*>(name); }

    // The owner of the application. The three raw pointers after it are borrowed from it and are
    // set in SetUp.
    std::unique_ptr<App> app;
    QVMainWindowController* controller = nullptr;
    QVMainWindow* window = nullptr;
    QVMainWindowBehaviour* behaviour = nullptr;
};

// Presses one key per table row and compares the window with the row's expectations, then repeats
// some of the switches with mouse clicks on the tool buttons.
TEST_F(AppWindowTest, TheKeysWalkTheStatesOfTheRealWindow) {
    QWidget* exif = controller->exifInfoBarController()->view();
    QWidget* brush = controller->brushControlController()->view();
    QWidget* crop = controller->cropBarController()->view();
    for (const char* name : {"moveButton", "drawButton", "gradientButton", "cropButton", "quickCompareButton",
                             "detailedCompareButton", "zoomPreviewButton", "exportButton", "shareButton"})
        ASSERT_TRUE(button(name)) << name;
    // What one key press must lead to: the action state, which of the three bars are shown, and
    // whether the compare buttons work. When undoRedoOffForTools is false the row says nothing
    // about undo and redo, because the loop then skips that check.
    struct Step {
        Qt::Key key;
        const char* grab;
        std::int8_t state;
        bool exif, brush, crop, compareEnabled, undoRedoOffForTools;
    };
    // The rows depend on their order, since each key is pressed in the state the row before it
    // left. The last row shows this: C pressed in state 4 leaves the crop tool and gives state 0,
    // whereas the same key one row earlier opened it from state 3.
    const Step steps[] = {
        {Qt::Key_H, "app_state0_navigate", 0, true, false, false, true, false},
        {Qt::Key_B, "app_state1_brush", 1, false, true, false, true, false},
        {Qt::Key_X, "app_state2_erase", 2, false, true, false, true, false},
        {Qt::Key_G, "app_state3_gradient", 3, false, true, false, false, true},
        {Qt::Key_C, "app_state4_crop", 4, false, false, true, false, true},
        {Qt::Key_C, "app_state0_after_crop", 0, true, false, false, true, false},
    };
    for (const Step& s : steps) {
        QTest::keyClick(window, s.key);
        settle(0.3);
        // Cast to int so that a failure prints a number; GoogleTest prints an 8-bit integer as a
        // character.
        EXPECT_EQ(int(behaviour->tools().actionState()), s.state) << s.grab;
        // isHidden() reports the bar's own hidden flag, whatever its ancestors' visibility.
        EXPECT_EQ(!exif->isHidden(), s.exif) << s.grab;
        EXPECT_EQ(!brush->isHidden(), s.brush) << s.grab;
        EXPECT_EQ(!crop->isHidden(), s.crop) << s.grab;
        EXPECT_EQ(button("moveButton")->pushed(), s.state == 0) << s.grab;
        // Brush and eraser share one button, so it must look pressed in state 1 and in state 2.
        EXPECT_EQ(button("drawButton")->pushed(), s.state == 1 || s.state == 2) << s.grab;
        EXPECT_EQ(button("gradientButton")->pushed(), s.state == 3) << s.grab;
        EXPECT_EQ(button("cropButton")->pushed(), s.state == 4) << s.grab;
        EXPECT_EQ(button("quickCompareButton")->buttonEnabled(), s.compareEnabled) << s.grab;
        EXPECT_EQ(button("detailedCompareButton")->buttonEnabled(), s.compareEnabled) << s.grab;
        if (s.undoRedoOffForTools) {
            EXPECT_FALSE(window->undoButton()->buttonEnabled()) << s.grab;
            EXPECT_FALSE(window->redoButton()->buttonEnabled()) << s.grab;
        }
        // The active tool is told apart on screen: its title is drawn in the accent colour.
        for (const char* name : {"moveButton", "drawButton", "gradientButton", "cropButton"})
            EXPECT_EQ(showsAccent(*button(name)), button(name)->pushed()) << s.grab << " " << name;
        // The controller's own mode queries must agree with the action state kept by the
        // behaviour's tools.
        EXPECT_EQ(controller->isCropMode(), s.state == 4);
        EXPECT_EQ(controller->isGradientMode(), s.state == 3);
        uitest::saveGrab(*window, s.grab);
    }
    // The tool buttons switch too, as a person clicks them.
    QTest::mouseClick(button("cropButton"), Qt::LeftButton);
    EXPECT_EQ(int(behaviour->tools().actionState()), 4);
    // The crop button toggles: the loop ended in state 0, the first click gave 4, and this second
    // one goes back to 0. The draw button below does not toggle.
    QTest::mouseClick(button("cropButton"), Qt::LeftButton);
    EXPECT_EQ(int(behaviour->tools().actionState()), 0);
    QTest::mouseClick(button("drawButton"), Qt::LeftButton);
    EXPECT_EQ(int(behaviour->tools().actionState()), 1);
    QTest::mouseClick(button("drawButton"), Qt::LeftButton);  // the active tool stays
    EXPECT_EQ(int(behaviour->tools().actionState()), 1);
    EXPECT_TRUE(button("drawButton")->pushed());
}

// Reads the menus as the window built them and triggers their actions directly, without opening a
// menu on screen.
TEST_F(AppWindowTest, TheWindowBuildsAndValidatesItsMenus) {
    QVMainMenu& menu = (*app)->mainMenu();
    // The background submenu: four greys, the stored one (Dark at first) checked.
    QMenu* view = menu.menuWithTag(QVMenuTag::kViewMenu);
    QMenu* backgrounds = QVSubmenuWithTag(view, QVMenuTag::kBackgroundItem);
    ASSERT_TRUE(backgrounds);
    EXPECT_EQ(titles(backgrounds), (QStringList{"Dark", "Dark Gray", "Gray", "Light Gray"}));
    // Index 3 is "Light Gray", the last of the four titles just checked. Its colour must arrive at
    // the window's background view.
    backgrounds->actions()[3]->trigger();
    EXPECT_EQ(window->backgroundView()->backgroundColor(), QColor(97, 97, 97));
    EXPECT_FALSE(behaviour->menuState().cropping);
    // The Layers menu: Blend first, then the source image with the three frames and their EV.
    QMenu* layers = menu.menuWithTag(QVMenuTag::kLayersMenu);
    ASSERT_TRUE(layers);
    QMenu* blend = QVSubmenuWithTag(layers, QVMenuTag::kBlendItem);
    ASSERT_TRUE(blend);
    EXPECT_EQ(layers->actions().first()->menu(), blend);
    EXPECT_EQ(blend->actions().size(), 8);
    // Found by its title among the entries that have a submenu; it stays null, and the assertion
    // below stops the test, if there is none.
    QMenu* source = nullptr;
    for (QAction* a : layers->actions())
        if (a->menu() && a->text() == "Source Image") source = a->menu();
    ASSERT_TRUE(source);
    // Taken once, and its size is asserted before any indexing: entries 0 to 6, then the four
    // checked through mid(7), make 11.
    const QStringList sourceTitles = titles(source);
    // Then the textures that come with the application, by category.
    ASSERT_EQ(sourceTitles.size(), 11) << sourceTitles.join(" | ").toStdString();
    EXPECT_EQ(sourceTitles[0], "Previous Layer");
    // Entries 4, 5 and 6 are the three frames. Entries 1 to 3 are not checked by title here.
    for (int i = 4; i < 7; ++i) EXPECT_TRUE(sourceTitles[i].contains("(EV ")) << sourceTitles[i].toStdString();
    EXPECT_EQ(sourceTitles.mid(7), QStringList({"--", "Dirt", "Grain", "Paper"}));
    // On the first layer, blending is not offered; zooming is, until the crop tool is on.
    menu.validate();
    EXPECT_FALSE(blend->actions()[0]->isEnabled());
    QAction* zoomIn = menu.item(QVCommand::ZoomIn);
    QAction* exportItem = menu.item(QVCommand::Export);
    // Both are dereferenced from here on, so a missing item must stop the test.
    ASSERT_TRUE(zoomIn && exportItem);
    EXPECT_TRUE(zoomIn->isEnabled());
    EXPECT_TRUE(exportItem->isEnabled());
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    // The enabled flags are read after a new validate(), which brings the items in line with the
    // tool chosen since the last one.
    menu.validate();
    EXPECT_FALSE(zoomIn->isEnabled());
    EXPECT_FALSE(exportItem->isEnabled());
    // A second C leaves the crop tool, and zooming must be offered again after the next
    // validation.
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    menu.validate();
    EXPECT_TRUE(zoomIn->isEnabled());
}

// Takes the canvas's picture once as the reference, then runs the export panel once per file type
// and compares the decoded file with that reference.
TEST_F(AppWindowTest, ExportsThroughThePanelMatchTheCanvasPicture) {
    const QVImage::Ref shown = picture();
    ASSERT_TRUE(shown);
    const int w = int(shown->imageWidth()), h = int(shown->imageHeight());
    // Four floats per pixel. Casting the width first makes the whole product std::size_t, so it is
    // not computed in int; 1080 x 720 pixels need 3,110,400 floats.
    std::vector<float> canvas(std::size_t(w) * h * 4);
    // Converts from the picture's own colour space to sRGB once, before the loop, so the three
    // files are measured against the same numbers.
    ASSERT_TRUE(qv::convertARGBBuffer(shown->data(), canvas.data(), w, h, *shown->colorSpace(), *qv::sRGBColorSpace()));
    Folder folder;
    // One export: the titles to choose in the type and depth pop-ups, the file name, and the
    // sample type the file must hold. A null depthItem leaves the depth pop-up as the panel set
    // it.
    struct Row {
        const char* type;
        const char* depthItem;
        const char* file;
        OIIO::TypeDesc stored;
    };
    const Row rows[] = {
        {"JPEG image", nullptr, "flowers.jpg", OIIO::TypeDesc::UINT8},
        {"TIFF image", "16 bits/channel", "flowers.tiff", OIIO::TypeDesc::UINT16},
        // The merge's depth starts the depth choice at 16 bits, which PNG keeps too.
        {"PNG image", nullptr, "flowers.png", OIIO::TypeDesc::UINT16},
    };
    for (const Row& r : rows) {
        // Made before the click, because the panel's options are read from it right afterwards,
        // and made anew per row so that the alerts checked below belong to this export.
        PanelDialogs dialogs;
        QTest::mouseClick(button("exportButton"), Qt::LeftButton);
        ASSERT_TRUE(dialogs.options()) << r.type;
        // The panel must suggest the document's display name before the test answers with its own
        // path.
        EXPECT_EQ(dialogs.panel.fileName, QString::fromStdString((*app)->currentDocument()->displayName()));
        choose(dialogs.options()->typePopUp(), r.type);
        if (r.depthItem) choose(dialogs.options()->depthPopUp(), r.depthItem);
        const std::string path = folder.file(r.file);
        dialogs.answer(QString::fromStdString(path));
        // A file can exist before its writer is done with it, so a short settle follows before the
        // file is decoded.
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path); }, 120)) << r.type;
        settle(0.3);
        EXPECT_TRUE(dialogs.alerts.empty()) << dialogs.alertTexts().join('\n').toStdString();

        OIIO::ImageBuf file(path);
        // Reads the first subimage at full resolution, at once, with the samples converted to
        // float; 8-bit and 16-bit files then share the range 0 to 1.
        ASSERT_TRUE(file.read(0, 0, true, OIIO::TypeDesc::FLOAT)) << r.type;
        // The native spec keeps the type stored in the file. The ordinary spec would report the
        // float type asked for in the read above.
        EXPECT_EQ(file.nativespec().format, r.stored) << r.type;
        EXPECT_EQ(file.spec().width, 1080);
        EXPECT_EQ(file.spec().height, 720);
        const double mean = shelltest::meanDifferenceFromCanvas(file, canvas, w, h);
        // A negative mean must stop the test here, because it would pass the upper limit on the
        // next line.
        ASSERT_GE(mean, 0) << r.type;
        // On the 0 to 1 scale, 0.03 is about 7.6 of 255 levels.
        EXPECT_LT(mean, 0.03) << r.type << ": the export differs from the canvas by " << mean;
        std::printf("window export %s: mean difference from the canvas %.4f over %d x %d\n", r.type, mean, w, h);
    }
}

// The export's format list, opened in Qt's own save panel over the window and its OpenGL canvas,
// paints on the display like the list itself: at the first export and at the second (which once
// showed an unpainted black box).
TEST_F(AppWindowTest, TheExportPanelsFormatListPaintsAtEveryExport) {
    Folder folder;
    // The names typed later, export1 and export2, carry no directory, so the last-saved directory
    // is pointed at the test's own folder before the first panel opens.
    app->defaults->setString(folder.dir->path().string(), "QVLastSavedFileDirectory");
    QVDialogs::setShared(nullptr);  // the panel is Qt's, not the test's answers
    for (int round = 1; round <= 2; ++round) {
        QTest::mouseClick(button("exportButton"), Qt::LeftButton);
        // The panel appears some time after the click, so the search runs again at each poll, and
        // a panel that is found but not yet shown does not count.
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(waitFor([&] {
            panel = window->findChild<QFileDialog*>();
            return panel && panel->isVisible();
        }, 10)) << round;
        // Visible only means that Qt was asked to show the window. Exposure means the window
        // system has it on screen, which the screen capture below needs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        auto* options = panel->findChild<QVExportOptionsView*>();
        ASSERT_TRUE(options) << round;
        QComboBox* formats = options->typePopUp();
        QTest::mouseClick(formats, Qt::LeftButton);
        // A combo box shows its list in a separate top-level window; that window, not the view
        // inside it, is what gets captured.
        QWidget* list = formats->view()->window();
        ASSERT_TRUE(waitFor([&] { return list->isVisible(); }, 5)) << round;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
        settle(0.3);
        const QRect r = list->frameGeometry();
        // Two pictures of the same list: this one is read from the display and holds whatever is
        // really there, while the next is rendered by the widget alone. A list that never reached
        // the display makes them differ.
        const QImage screen =
            list->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage own = list->grab().toImage().convertToFormat(QImage::Format_RGB32);
        screen.save(uitest::outputDir() + QString("/app_export_format_list_on_screen_%1.png").arg(round));
        uitest::saveGrab(*list, QString("app_export_format_list_%1").arg(round));
        // The loop reads both images at the same coordinates, so their sizes must agree first.
        ASSERT_EQ(screen.size(), own.size());
        double sum = 0;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x) {
                const QRgb a = screen.pixel(x, y), b = own.pixel(x, y);
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        // The mean difference per channel in levels from 0 to 255, the 3.0 standing for red, green
        // and blue. A black box where the list averages level 200 would give 200, far above the
        // limit of 10.
        const double mean = sum / (3.0 * own.width() * own.height());
        EXPECT_LT(mean, 10.0) << "export " << round << ": the display shows something else than the list";
        // The list closed with Escape, a name typed, the panel saved.
        QTest::keyClick(list->focusWidget() ? list->focusWidget() : list, Qt::Key_Escape);
        // The pop-up must be gone before the panel is used, since an open pop-up takes the mouse
        // and keyboard input.
        ASSERT_TRUE(waitFor([&] { return !list->isVisible(); }, 5));
        // "fileNameEdit" and "buttonBox" are object names inside Qt's own file dialog, so this
        // part works only with that dialog and not with a native one.
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        name->setFocus();
        // Selecting the suggested name makes the typed text replace it instead of being added to
        // it.
        name->selectAll();
        QTest::keyClicks(name, QString("export%1").arg(round));
        auto* buttons = panel->findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Save));
        // The panel may be deleted on closing. QPointer then turns null, so the wait accepts a
        // deleted panel as well as a hidden one and never touches a dangling pointer.
        QPointer<QFileDialog> closing(panel);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return closing.isNull() || !closing->isVisible(); }, 10)) << round;
        // The export must have ended before the next round clicks the Export button again.
        ASSERT_TRUE(waitFor([&] { return !QVProgress::isProgressActive(window); }, 120));
        settle(0.3);
    }
    // Puts the test's scripted dialogs back in place of the null set at the start.
    QVDialogs::setShared(&app->dialogs);
}

// Checks which parts the side panel contains and which layers they work on, then compares the
// window's geometry with the styles row shown and hidden.
TEST_F(AppWindowTest, TheSidePanelHoldsItsPartsInAColumnBesideThePresetsStrip) {
    QVPresetsAdjustController* side = controller->presetsAdjustController();
    QWidget* content = window->centralWidget();
    QWidget* right = window->rightViewContainer();
    QWidget* bottom = window->bottomViewContainer();
    // The histogram, the layers panel and the adjustment panel are in it, on the document.
    for (QWidget* part : {controller->histogramViewController()->view(), controller->layersViewController()->view(),
                          controller->adjustController()->view()}) {
        EXPECT_TRUE(side->view()->isAncestorOf(part)) << part->metaObject()->className();
        EXPECT_TRUE(part->isVisible()) << part->metaObject()->className() << " " << part->objectName().toStdString();
        EXPECT_GT(part->height(), 0) << part->metaObject()->className();
    }
    // The side panel and the layers panel must both point at the current document's own layer
    // controller, not at two different ones.
    EXPECT_EQ(side->layerController(), (*app)->currentDocument()->layerController());
    EXPECT_EQ(controller->layersViewController()->layerController(), (*app)->currentDocument()->layerController());

    // Styles shown, then hidden with Tab, then shown again: the column always runs from the top
    // bar to the window's bottom edge, the strip sits under the canvas beside it (or below the
    // window), and the styles row is whole at the panel's bottom edge.
    const int H = content->height();
    // Measured once before any toggling, so a column that moves when the styles are hidden is
    // noticed.
    const int columnTop = right->y();
    for (bool styles : {true, false, true}) {
        // Tab is a toggle, so it is pressed only when the current state is not the wanted one. The
        // sequence true, false, true then covers both directions, whichever state the window
        // starts in.
        if (side->stylesVisible() != styles) {
            QTest::keyClick(window, Qt::Key_Tab);
            settle(0.6);
        }
        ASSERT_EQ(side->stylesVisible(), styles);
        EXPECT_EQ(right->y(), columnTop) << styles;
        EXPECT_EQ(right->y() + right->height(), H) << styles;
        EXPECT_EQ(side->view()->height(), right->height()) << styles;
        EXPECT_EQ(bottom->x() + bottom->width(), right->x()) << styles;
        // Shown, the strip ends at the content's bottom edge; hidden, it starts there and so lies
        // outside the visible area. With a content height of 800 and a strip of 120, y is 680 when
        // shown and 800 when hidden.
        EXPECT_EQ(bottom->y(), styles ? H - bottom->height() : H) << styles;
        const QRect row = side->stylesView()->geometry();
        // QRect::bottom() is y + height - 1, hence the + 1 to get the edge itself.
        EXPECT_EQ(row.bottom() + 1, side->view()->height()) << styles;
        EXPECT_EQ(row.height(), styles ? QVPresetsAdjustController::kStylesVisibleHeight
                                       : QVPresetsAdjustController::kStylesHiddenHeight);
        // Only direct children, because their geometry() is relative to the row. The rectangle
        // they must fit in is therefore the row's size placed at the origin.
        for (QWidget* button : side->stylesView()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(QRect(QPoint(), row.size()).contains(button->geometry())) << styles;
        uitest::saveGrab(*window, styles ? "app_side_panel_styles_shown" : "app_side_panel_styles_hidden");
    }
}

// Triggers the menu command, takes the sheet it opened from the test dialogs' record, and closes
// it with its Done button.
TEST_F(AppWindowTest, ThePluginsCommandShowsTheInstallWindow) {
    QAction* item = (*app)->mainMenu().item(QVCommand::InstallPlugins);
    ASSERT_TRUE(item);
    // The count is taken before the command, so the check proves that this command opened exactly
    // one sheet and that back() is that sheet.
    const std::size_t before = app->dialogs.sheets.size();
    item->trigger();
    ASSERT_EQ(app->dialogs.sheets.size(), before + 1);
    // A QPointer, because the last check is that closing the sheet destroys it.
    QPointer<QDialog> sheet = app->dialogs.sheets.back();
    // The cast gives null for any other kind of dialog, which the next line turns into a failure.
    auto* install = dynamic_cast<QVSPluginsInstallWindow*>(sheet.data());
    ASSERT_TRUE(install);
    EXPECT_EQ(install->parentWidget(), window);
    // The state text may arrive after the window has opened, so it is polled for up to 20 seconds.
    ASSERT_TRUE(waitFor([&] {
        return install->stateForHost(QVPluginsInstaller::Photoshop)->text() == "Not found";
    }, 20));
    uitest::saveGrab(*install, "app_plugins_install_window");
    QTest::mouseClick(install->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return sheet.isNull(); }, 5));
}

// The sum of a mask's samples once the strokes queued on it have been applied.
double maskSum(const QVMask::Ref& mask) {
    // An empty job run to its end on the queue acts as a barrier: when it returns, the strokes
    // queued before it are in the mask.
    runSynchronouslyOnImageProcessingQueue([] {});
    // The samples are whole numbers and their sum stays far below 2^53; a million samples of 255
    // give 255,000,000. The double is therefore exact, and callers may compare two sums with
    // EXPECT_EQ.
    double sum = 0;
    const std::uint8_t* d = mask->data();
    for (std::size_t i = 0; i < mask->width() * mask->height(); ++i) sum += d[i];
    return sum;
}

// Compares the mask's sum before and after two strokes on the same path, one painting and one
// erasing, and then after each of two undos.
TEST_F(AppWindowTest, ABrushStrokeOnTheCanvasIsOneUndoStepAndOptionErases) {
    qv::UndoManager& undo = (*app)->currentDocument()->undoManager();
    QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    ASSERT_TRUE(layer && layer->mask());
    QVImageView* view = controller->previewController()->mainImageView();
    // Presses at the centre of the layer's visible frame, drags in six moves and releases. The
    // last move is at 6 x (15, 4) = (90, 24), the same point as the release.
    auto stroke = [&](Qt::KeyboardModifiers modifiers) {
        // The frame is in the view's own coordinates, while mouse events need widget coordinates.
        const QPointF start = view->widgetPointForViewPoint(view->croppedLayerFrame().center());
        QTest::mousePress(view, Qt::LeftButton, modifiers, start.toPoint());
        for (int i = 1; i <= 6; ++i) {
            const QPointF p = start + QPointF(15 * i, 4 * i);
            // Built by hand because QTest::mouseMove takes no modifiers, and the erasing stroke
            // needs Option on its moves too. A move has no button of its own, so the left button
            // appears only in the set of held buttons.
            QMouseEvent move(QEvent::MouseMove, p, view->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, modifiers);
            QApplication::sendEvent(view, &move);
        }
        QTest::mouseRelease(view, Qt::LeftButton, modifiers, (start + QPointF(90, 24)).toPoint());
        settle(0.3);
    };
    // The brush paints the active layer's mask, as one step that one undo takes back whole.
    QTest::keyClick(window, Qt::Key_B);
    settle(0.3);
    ASSERT_EQ(int(behaviour->tools().actionState()), 1);
    const double before = maskSum(layer->mask());
    // Nothing has been done on the document yet, so there is nothing to undo; the stroke must be
    // what enables the button.
    EXPECT_FALSE(window->undoButton()->buttonEnabled());
    stroke(Qt::NoModifier);
    const double painted = maskSum(layer->mask());
    EXPECT_GT(painted, 0);
    EXPECT_NE(painted, before);
    EXPECT_TRUE(window->undoButton()->buttonEnabled());
    // A group left open after the release would show as a level above 0, and later edits would
    // fall into the same undo step.
    EXPECT_EQ(undo.groupingLevel(), 0);
    uitest::saveGrab(*window, "app_brush_stroke");
    // With Option held the brush erases what it painted.
    QTest::keyPress(window, Qt::Key_Alt, Qt::AltModifier);
    ASSERT_TRUE(behaviour->optionKeyPressed());
    // Option is given twice, as the key press the window has already seen and as the modifier on
    // the mouse events.
    stroke(Qt::AltModifier);
    QTest::keyRelease(window, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_FALSE(behaviour->optionKeyPressed());
    const double erased = maskSum(layer->mask());
    EXPECT_GT(erased, 0);
    // The sum must fall below the painted one yet stay above 0: the eraser takes away from the
    // mask without emptying it.
    EXPECT_LT(erased, painted);
    // Undo runs backwards: the first call removes only the erasing and gives the painted sum, the
    // second removes the painting. Exact equality shows that each stroke was one step and that
    // pressing Option added none.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(maskSum(layer->mask()), painted);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(maskSum(layer->mask()), before);
}

// Each tool's Cancel gives back exactly what was applied before the tool opened: the crop (in the
// canvas and in the document) and the mask, with the tool the user came from chosen again. Two
// rounds each: an edit after a Cancel must not reach what the first Cancel gave back.
TEST_F(AppWindowTest, CancelOfEachToolGivesBackWhatWasAppliedBeforeItOpened) {
    const QVLayerController::Ref stack = (*app)->currentDocument()->layerController();
    QVPreviewController* preview = controller->previewController();
    QVImageView* view = preview->mainImageView();
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    ASSERT_TRUE(layer && layer->mask());
    // Applied before either tool opens: a crop, and a brush stroke in the mask.
    ASSERT_NO_FATAL_FAILURE(cropByDraggingTheCorner(*controller, QPoint(-120, 70)));
    QTest::keyClick(window, Qt::Key_B);
    settle(0.3);
    const QPointF centre = view->widgetPointForViewPoint(view->croppedLayerFrame().center());
    QTest::mousePress(view, Qt::LeftButton, {}, centre.toPoint());
    // The moves end at 6 x (12, 5) = (72, 30), where the button is released.
    for (int i = 1; i <= 6; ++i) QTest::mouseMove(view, (centre + QPointF(12 * i, 5 * i)).toPoint());
    QTest::mouseRelease(view, Qt::LeftButton, {}, (centre + QPointF(72, 30)).toPoint());
    settle(0.3);
    // The mask must hold something before the gradient tool opens, or there would be no applied
    // stroke for its Cancel to give back.
    ASSERT_GT(maskSum(layer->mask()), 0);
    QTest::keyClick(window, Qt::Key_H);
    settle(0.3);
    // The tool that each Cancel must return to, read after H has been pressed.
    const std::int8_t from = int(behaviour->tools().actionState());

    // Flattens a crop into five numbers, so that two crops can be compared with == on vectors.
    auto crop = [](const QVCropDescription::Ref& d) {
        const qv::Rect r = d->cropRect();
        return std::vector<double>{r.x, r.y, r.width, r.height, d->rotation()};
    };
    // Drags in eight equal parts, so the tool sees a movement and not a jump; for a distance of
    // (-60, 40) the fourth move is at (-30, 20).
    auto drag = [&](QPoint start, QPoint by) {
        QTest::mousePress(view, Qt::LeftButton, {}, start);
        for (int i = 1; i <= 8; ++i) QTest::mouseMove(view, start + by * i / 8);
        QTest::mouseRelease(view, Qt::LeftButton, {}, start + by);
        settle(0.2);
    };
    // One tool under test: the key that opens it, an edit made with it, its Cancel button, and a
    // function that reads everything Cancel has to give back as one list of numbers.
    struct Case {
        const char* name;
        Qt::Key key;
        std::function<void()> edit;
        QVButton* cancel;
        std::function<std::vector<double>()> state;
    };
    const Case cases[] = {
        {"crop", Qt::Key_C,
         [&] {
             // The press lands 5 units inside the frame's corner. The frame is read when the edit
             // runs, after the tool has opened, not when the table is built.
             const qvcanvas::Rect frame = view->cropRectInViewCoordinates();
             drag(view->widgetPointForViewPoint({frame.maxX() - 5, frame.maxY() - 5}).toPoint(), QPoint(-60, 40));
         },
         controller->cropBarController()->cancelButton(),
         [&] {
             // Fourteen numbers: five for the crop in the canvas, five for the one in the document
             // and four for the frame as displayed. A Cancel that restores one place but not
             // another is caught.
             std::vector<double> all = crop(preview->cropDescription());
             for (double v : crop(stack->cropDescription())) all.push_back(v);
             const qvcanvas::Rect shown = view->cropRectInViewCoordinates();
             for (double v : {shown.x, shown.y, shown.width, shown.height}) all.push_back(v);
             return all;
         }},
        {"gradient", Qt::Key_G,
         [&] { drag(view->widgetPointForViewPoint(view->croppedLayerFrame().center()).toPoint(), QPoint(10, 90)); },
         controller->brushControlController()->cancelButton(),
         [&] {
             // Drawing the gradient may still be queued; the empty job makes the samples read next
             // complete.
             runSynchronouslyOnImageProcessingQueue([] {});
             const QVMask::Ref m = layer->mask();
             // Copies the samples one by one instead of summing them, so a mask with the same
             // total but another shape does not pass. The gradient mode and the tilt are added, as
             // they must come back too.
             std::vector<double> all(m->data(), m->data() + m->width() * m->height());
             all.push_back(m->gradientMode());
             all.push_back(controller->brushControlController()->tiltInRadians());
             return all;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read once, before both rounds. The second round is thus compared with the original state
        // and not with what the first Cancel left.
        const std::vector<double> applied = c.state();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            QTest::keyClick(window, c.key);
            settle(0.3);
            ASSERT_NE(int(behaviour->tools().actionState()), from);
            c.edit();
            // Without a real change, the comparison after Cancel would pass whatever Cancel did.
            ASSERT_NE(c.state(), applied) << "the edit did not take";
            if (round == 0) uitest::saveGrab(*window, QString("app_cancel_%1_edited").arg(c.name));
            QTest::mouseClick(c.cancel, Qt::LeftButton, {}, c.cancel->rect().center());
            settle(0.3);
            EXPECT_EQ(c.state(), applied);
            EXPECT_EQ(int(behaviour->tools().actionState()), from);
        }
        uitest::saveGrab(*window, QString("app_cancel_%1").arg(c.name));
    }
}

// Collects the rectangles of the controls each bar shows, then checks that they lie inside the bar
// and that no two overlap.
TEST_F(AppWindowTest, TheToolBarsControlsEachHaveTheirOwnPlace) {
    for (Qt::Key key : {Qt::Key_B, Qt::Key_G}) {
        SCOPED_TRACE(key == Qt::Key_B ? "brush" : "gradient");
        QTest::keyClick(window, key);
        settle(0.3);
        QVBrushControlController* bar = controller->brushControlController();
        QWidget* view = bar->view();
        ASSERT_TRUE(view->isVisible());
        // Every control the bar shows, in the bar's coordinates.
        std::vector<std::pair<QWidget*, QRect>> shown;
        // The search covers nested children, so the positions are mapped to the bar with mapTo()
        // before they are compared.
        for (QWidget* w : view->findChildren<QWidget*>()) {
            if (!w->isVisible() || w->parentWidget() == nullptr) continue;
            // These three are matched by pointer, next to anything that is a QVAbstractButton.
            // Other children, such as plain containers, are left out of the comparison.
            const std::vector<QWidget*> valueControls{bar->zoomControl(), bar->angleControlView(),
                                                      bar->gradientOpacityControlView()};
            const bool control = dynamic_cast<QVAbstractButton*>(w) ||
                                 std::find(valueControls.begin(), valueControls.end(), w) != valueControls.end();
            if (control) shown.emplace_back(w, QRect(w->mapTo(view, QPoint(0, 0)), w->size()));
        }
        // A minimum, so that the loops below cannot pass merely because few controls were found.
        ASSERT_GE(shown.size(), 10u);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_TRUE(view->rect().contains(shown[i].second))
                << shown[i].second.x() << "," << shown[i].second.y() << " " << shown[i].second.width() << "x"
                << shown[i].second.height() << " in " << view->width() << "x" << view->height();
            // Starting at i + 1 compares each pair once; ten controls make 45 pairs.
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
                // A control placed inside another one overlaps it by design.
                if (shown[i].first->isAncestorOf(shown[j].first) || shown[j].first->isAncestorOf(shown[i].first)) continue;
                EXPECT_FALSE(shown[i].second.intersects(shown[j].second))
                    << shown[i].first->metaObject()->className() << " at " << shown[i].second.x() << " and "
                    << shown[j].first->metaObject()->className() << " at " << shown[j].second.x();
            }
        }
        uitest::saveGrab(*view, key == Qt::Key_B ? "app_brush_bar" : "app_brush_bar_gradient");
    }
    // The crop bar's fields, labels and buttons, side by side.
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    QWidget* crop = controller->cropBarController()->view();
    ASSERT_TRUE(crop->isVisible());
    // Only direct children are taken here, and their geometry() is already in the crop bar's
    // coordinates, so no mapping is needed. Children with an empty rectangle take no place and are
    // skipped.
    std::vector<QWidget*> parts;
    for (QWidget* w : crop->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isVisible() && !w->geometry().isEmpty()) parts.push_back(w);
    ASSERT_GE(parts.size(), 6u);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(crop->rect().contains(parts[i]->geometry())) << parts[i]->metaObject()->className();
        for (std::size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
                << parts[i]->metaObject()->className() << " at " << parts[i]->x() << " and "
                << parts[j]->metaObject()->className() << " at " << parts[j]->x();
    }
    uitest::saveGrab(*crop, "app_crop_bar");
}

// Runs the commands one after another on a second layer, in a single session. Many steps start
// from the state the previous ones left, so moving a block can change what it proves.
TEST_F(AppWindowTest, TheLayerMaskAndHelpCommandsOfTheMenusDoWhatTheySay) {
    QVMainMenu& menu = (*app)->mainMenu();
    const QVLayerController::Ref stack = (*app)->currentDocument()->layerController();
    // A second layer, made with the layers panel's + button: the first layer has no mask or
    // source commands.
    QTest::mouseClick(controller->layersViewController()->addLayerButton(), Qt::LeftButton);
    settle(0.3);
    ASSERT_EQ(stack->layers().size(), 2u);
    const QVLayer::Ref first = stack->layers()[0];
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    // Adding a layer must also make it the active one, since the commands below act on the active
    // layer.
    ASSERT_TRUE(layer && layer != first);
    // Validates before triggering, so the item's enabled state fits the present situation. A
    // missing or disabled item is reported as a failure, but the test goes on.
    auto run = [&](QVCommand command) {
        menu.validate();
        QAction* item = menu.item(command);
        EXPECT_TRUE(item && item->isEnabled()) << QVActionOf(command).toStdString();
        if (item) item->trigger();
        settle(0.1);
    };
    // Waits for the queue, then returns a copy of the samples, so a result kept for later does not
    // change with the mask.
    auto samples = [](const QVLayer::Ref& l) {
        runSynchronouslyOnImageProcessingQueue([] {});
        const QVMask::Ref m = l->mask();
        return std::vector<std::uint8_t>(m->data(), m->data() + m->width() * m->height());
    };
    // Whether the samples all have one value; also true for an empty list.
    auto constant = [](const std::vector<std::uint8_t>& v, int value) {
        return std::all_of(v.begin(), v.end(), [value](std::uint8_t x) { return x == value; });
    };

    // The mask commands of the brush bar: clear (nothing shows), fill (all shows), invert.
    run(QVCommand::ClearMask);
    EXPECT_TRUE(constant(samples(layer), 0));
    run(QVCommand::InvertMask);
    EXPECT_TRUE(constant(samples(layer), 255));
    // The mask is already at 255 after the inversion (255 - 0), so it is cleared first to give the
    // fill something to do.
    run(QVCommand::ClearMask);
    run(QVCommand::FillMask);
    EXPECT_TRUE(constant(samples(layer), 255));
    // The luminosity mask follows the picture: neither all black nor all white.
    run(QVCommand::LuminosityMask);
    // The mask is made on a worker, and the sheet may not be up yet: wait for the mask to change.
    waitFor([&] { return !QVProgress::isProgressActive(window) && !constant(samples(layer), 255); }, 30);
    // Kept as the reference for the paste below. The wait started from a mask filled with 255, so
    // any other sample was the sign that the new mask had arrived.
    const auto luminosity = samples(layer);
    EXPECT_FALSE(constant(luminosity, 0));
    EXPECT_FALSE(constant(luminosity, 255));
    // Copy the mask, clear it, paste it back.
    run(QVCommand::CopyMask);
    // The clearing between copy and paste makes the comparison meaningful: without it, the mask
    // would match even if the paste did nothing.
    run(QVCommand::ClearMask);
    run(QVCommand::PasteMask);
    EXPECT_EQ(samples(layer), luminosity);

    // The brush's size and softness, as the brush bar shows them: only while it is shown.
    QVBrushControlController* bar = controller->brushControlController();
    // The starting values. One step away and one step back must return to exactly these numbers.
    const int size = bar->brushSize(), softness = bar->softness();
    menu.validate();
    // No bar with a brush is open yet, so the command must be disabled; pressing B below makes it
    // available.
    EXPECT_FALSE(menu.item(QVCommand::IncreaseBrushSize)->isEnabled());
    QTest::keyClick(window, Qt::Key_B);
    settle(0.3);
    run(QVCommand::IncreaseBrushSize);
    EXPECT_GT(bar->brushSize(), size);
    run(QVCommand::DecreaseBrushSize);
    EXPECT_EQ(bar->brushSize(), size);
    run(QVCommand::DecreaseBrushSoftness);
    EXPECT_LT(bar->softness(), softness);
    run(QVCommand::IncreaseBrushSoftness);
    EXPECT_EQ(bar->softness(), softness);
    QTest::keyClick(window, Qt::Key_H);
    settle(0.3);

    // The layer's source: the merged image, then back to the layers below.
    run(QVCommand::UseOriginalSource);
    EXPECT_EQ(layer->originalSourceIndex(), QVOriginalSourceOriginalImage);
    // The check mark is read after a validation, like the enabled state.
    menu.validate();
    EXPECT_TRUE(menu.item(QVCommand::UseOriginalSource)->isChecked());
    // The same command again takes the setting back, so it works as a toggle.
    run(QVCommand::UseOriginalSource);
    EXPECT_EQ(layer->originalSourceIndex(), QVOriginalSourceNone);

    // A texture from a file the photographer picks; one that only has a picture's name is refused
    // with an alert naming it, and the layer keeps its source.
    Folder folder;
    const std::string fake = folder.file("fake.jpg");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the command opens it.
    std::ofstream(fake) << "no picture here";
    // The answers are queued before the command runs, because the open panel and the alert take
    // them while it is running.
    app->dialogs.openAnswers.push_back({QString::fromStdString(fake)});
    app->dialogs.alertAnswers.push_back(0);
    run(QVCommand::SelectTexture);
    EXPECT_FALSE(layer->texture());
    // Must hold before back() is called on the list.
    ASSERT_FALSE(app->dialogs.alerts.empty());
    EXPECT_TRUE(app->dialogs.alerts.back().alert.messageText.contains("fake.jpg"));
    const std::string paper = writePicture(folder.file("paper.jpg"), 64, 48);
    app->dialogs.openAnswers.push_back({QString::fromStdString(paper)});
    // The count is compared with its value before the command, so earlier uses, if any, do not
    // matter.
    const int textures = QVStatistics::count("usingTexture");
    run(QVCommand::SelectTexture);
    ASSERT_TRUE(layer->texture());
    EXPECT_EQ(layer->texture()->texturePath(), paper);
    EXPECT_EQ(QVStatistics::count("usingTexture"), textures + 1);

    // Settings copied from the first layer reach the second one.
    QVLayerCoordinator::activateLayer(first);
    // Copies from the active layer, which is why the first layer is activated before this and the
    // second one after it.
    run(QVCommand::CopySettings);
    QVLayerCoordinator::activateLayer(layer);
    menu.validate();
    // The check is that pasting is offered on the second layer; the paste itself is not triggered
    // here.
    EXPECT_TRUE(menu.item(QVCommand::PasteSettings)->isEnabled());

    // Single view mode, and the acknowledgements over the dimmed window.
    const bool single = controller->adjustController()->singleViewMode();
    run(QVCommand::SingleViewMode);
    // Compared with the mode found at the start, so the test does not depend on which mode is the
    // default; the second run must bring it back.
    EXPECT_NE(controller->adjustController()->singleViewMode(), single);
    run(QVCommand::SingleViewMode);
    EXPECT_EQ(controller->adjustController()->singleViewMode(), single);
    run(QVCommand::Acknowledgements);
    // The window may be destroyed when it closes, and the wait below accepts that as well as a
    // hidden window.
    QPointer<QVAcknowledgementWindow> thanks = window->findChild<QVAcknowledgementWindow*>();
    ASSERT_TRUE(thanks);
    EXPECT_TRUE(thanks->isVisible());
    thanks->close();
    EXPECT_TRUE(waitFor([&] { return thanks.isNull() || !thanks->isVisible(); }, 5));
}


// The layers panel's own Source Image menu, opened from its menu button as a person opens it:
// its "Custom Texture..." item asks for a file with the application's open panel and lays the
// chosen picture over the layer; a cancelled panel leaves the layer as it was. (The item did
// nothing in the application, whose textures catalogue had no panel to ask.)
TEST_F(AppWindowTest, TheLayersPanelsCustomTextureItemAsksForAFileAndUsesIt) {
    QVLayersViewController* layers = controller->layersViewController();
    QTest::mouseClick(layers->addLayerButton(), Qt::LeftButton, {}, layers->addLayerButton()->rect().center());
    settle(0.3);
    const QVLayer::Ref upper = QVLayerCoordinator::activeLayer();
    ASSERT_TRUE(upper);
    // The new layer is the last in the stack's list and is the active one, so the menu opened
    // below is about this layer.
    ASSERT_EQ((*app)->currentDocument()->layerController()->layers().back(), upper);
    Folder folder;
    const std::string picture = folder.file("linen.png");
    // A small real picture, 40 x 30 in one colour, written before any panel answer names it.
    ASSERT_TRUE(uitest::solid(40, 30, QColor(150, 120, 90)).save(QString::fromStdString(picture)));

    // The item chosen in the real pop-up menus: a click on "Source Image", then on the item.
    auto chooseCustomTexture = [&] {
        QTest::mouseClick(layers->layerContextMenuButton(), Qt::LeftButton, {},
                          layers->layerContextMenuButton()->rect().center());
        QMenu* menu = nullptr;
        // The pop-up may open after the click, so the condition stores the pointer while it waits.
        // The assertions in this lambda leave only the lambda; a failure here also shows in the
        // count of open panels after the call.
        ASSERT_TRUE(waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 5));
        QAction* source = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "Source Image") source = a;
        ASSERT_TRUE(source && source->menu());
        // Moving over the entry first makes it the menu's current one, as with a real pointer,
        // before the click opens its submenu.
        QTest::mouseMove(menu, menu->actionGeometry(source).center());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(source).center());
        // The submenu must have become the active pop-up before its entries are clicked.
        ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == source->menu(); }, 5));
        QMenu* sources = source->menu();
        QAction* texture = nullptr;
        for (QAction* a : sources->actions())
            if (a->text() == "Custom Texture...") texture = a;
        ASSERT_TRUE(texture && texture->isEnabled());
        QTest::mouseMove(sources, sources->actionGeometry(texture).center());
        QTest::mouseClick(sources, Qt::LeftButton, {}, sources->actionGeometry(texture).center());
        settle(0.3);
    };

    // One answer of the open panel, an empty list meaning it was cancelled, and whether the layer
    // must have a texture afterwards.
    struct Case {
        const char* what;
        QStringList answer;
        bool textured;
    };
    // The cancelled case comes first: it expects no texture, which would no longer hold after the
    // case that sets one.
    for (const Case& c : {Case{"cancelled", {}, false}, Case{"chosen", {QString::fromStdString(picture)}, true}}) {
        SCOPED_TRACE(c.what);
        const std::size_t asked = app->dialogs.openPanels.size();
        app->dialogs.openAnswers.push_back(c.answer);
        chooseCustomTexture();
        // One more recorded panel proves that the click reached the application's open panel. It
        // also makes back() below refer to this request and not to an earlier one.
        ASSERT_EQ(app->dialogs.openPanels.size(), asked + 1) << "the panel is asked";
        const QVDialogs::OpenPanel& panel = app->dialogs.openPanels.back();
        EXPECT_EQ(panel.title, "Choose Texture");
        EXPECT_FALSE(panel.allowsMultipleSelection);
        for (const char* type : {"png", "jpg", "tiff"}) EXPECT_TRUE(panel.extensions.contains(type)) << type;
        EXPECT_TRUE(app->dialogs.alerts.empty());
        if (c.textured) {
            // Asserted before the texture's path is read through it.
            ASSERT_TRUE(upper->texture());
            EXPECT_EQ(upper->texture()->texturePath(), picture);
            // Laying a texture over the layer counts as a change to the document.
            EXPECT_TRUE((*app)->currentDocument()->isDocumentEdited());
        } else {
            EXPECT_FALSE(upper->texture());
        }
    }
    uitest::saveGrab(*window, "app_layer_custom_texture");
}

}  // namespace
