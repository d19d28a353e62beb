// A photographer's session in the real application, one step after the other, with only the
// mouse and the keys a person would use: the start window takes the dropped Flowers bracket, the
// merge dialog merges it aligned and without ghosts, the Midtones slider brightens the picture and
// undo takes it back, a built-in preset is picked, the picture is cropped and straightened, compared with the curtain and
// side by side and shown full screen, the document is saved, closed and reopened from the recent
// list with the same picture, exported through the panel as a JPEG and a 16-bit TIFF that decode
// to the canvas's picture, and quitting asks about unsaved changes only when there are some. Every
// step leaves a numbered grab in test-output/journey, so the session can be paged through.
#include <gtest/gtest.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenu>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "ShellTestSupport.h"
#include "image/ColorSpace.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layercore/QVMask.h"
#include "presets/QVPresetManager.h"
#include "services/QVProgress.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/controls/QVSegmentControl.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVLayerTableRowView.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/panels/QVTableView.h"
#include "ui/shell/QVExportOptionsView.h"
#include "ui/shell/QVMainWindowBehaviour.h"
#include "ui/panels/QVOutlineView.h"
#include "ui/panels/QVSliderCellView.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVMenuValidation.h"
#include "ui/shell/QVOpenWindow.h"
#include "ui/shell/QVProgressSheet.h"

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

// Files dragged from a file manager and let go over `target`.
void dropFiles(QWidget* target, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "the drop area takes the bracket";
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

// The canvas's picture once no render is waiting to be asked for; null while one is.
QVImage::Ref settledPicture(QVMainWindowController& c) {
    QVImageView* view = canvasView(c);
    if (!view || !view->isVisible() || view->hasPendingPreviewRequest()) return nullptr;
    return view->previewImage();
}

// Waits for the canvas to show a picture other than `old` (any picture when `old` is null), then
// for the renders it set off to end, and returns the picture it settled on.
QVImage::Ref nextPicture(QVMainWindowController& c, const QVImage::Ref& old) {
    QVImage::Ref seen;
    if (!waitFor([&] {
            seen = settledPicture(c);
            return seen && seen != old;
        }))
        return nullptr;
    settleRenders(c);
    return settledPicture(c);
}

// Rec. 601 luma averaged over the picture (working images are A, R, G, B floats).
double meanLuma(const QVImage::Ref& image) {
    const std::size_t w = image->imageWidth(), h = image->imageHeight(), stride = image->bytesPerRow() / sizeof(float);
    double sum = 0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const float* p = image->data() + y * stride + 4 * x;
            sum += 0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3];
        }
    return sum / double(w * h);
}

// The largest difference between two pictures' colour samples, in 8-bit steps; a size mismatch is huge.
double largestDifference(const QVImage::Ref& a, const QVImage::Ref& b) {
    if (!a || !b || a->imageWidth() != b->imageWidth() || a->imageHeight() != b->imageHeight()) return 1e9;
    const std::size_t sa = a->bytesPerRow() / sizeof(float), sb = b->bytesPerRow() / sizeof(float);
    double worst = 0;
    for (std::size_t y = 0; y < a->imageHeight(); ++y)
        for (std::size_t i = 0; i < a->imageWidth() * 4; ++i)
            if (i % 4)
                worst = std::max(worst, std::abs(double(a->data()[y * sa + i]) - double(b->data()[y * sb + i])) * 255.0);
    return worst;
}

// The canvas's area in a grab of the whole window.
QRect canvasArea(QVMainWindowController& c) {
    QWidget* canvas = c.previewController()->view();
    return QRect(canvas->mapTo(c.window(), QPoint(0, 0)), canvas->size());
}

void drag(QWidget* widget, QPoint from, QPoint to, int steps = 10) {
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(widget, from + (to - from) * i / steps);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

QPoint centreOf(const QRectF& r) { return QPoint(int(std::lround(r.center().x())), int(std::lround(r.center().y()))); }

// Every layer with its groups and every parameter value, as text two stacks can be compared by.
std::string describeStack(const QVLayerController::Ref& controller) {
    std::ostringstream out;
    for (const auto& layer : controller->layers()) {
        out << "layer enabled=" << layer->enabled() << " blend=" << layer->blendMode() << " opacity=" << layer->opacity()
            << "\n";
        for (const auto& group : layer->groups()) {
            out << "  " << group->identifier() << " enabled=" << group->enabled() << "\n";
            for (const auto& effect : group->effects())
                for (const auto& p : effect->parameters()) out << "    " << p->identifier() << "=" << p->value() << "\n";
        }
    }
    return out.str();
}

// How many of the preset's stored values the layer holds, and how many it stores for the layer's groups.
std::pair<std::size_t, std::size_t> presetValuesHeld(const QVPreset::Ref& preset, const QVLayer::Ref& layer) {
    std::size_t held = 0, stored = 0;
    const auto values = preset->parameters();
    if (!values) return {0, 0};
    for (const auto& [groupId, params] : *values)
        for (const auto& group : layer->groups()) {
            if (group->identifier() != groupId) continue;
            stored += params.size();
            for (const auto& p : group->parameters())
                if (auto it = params.find(p->identifier()); it != params.end() && p->value() == it->second->value()) ++held;
        }
    return {held, stored};
}

// A menu item chosen as a person chooses it: the menu opens (and validates its items), the item is clicked.
void choose(QVMainMenu& menu, QMenu* in, const std::function<bool(QAction*)>& which) {
    ASSERT_TRUE(in);
    menu.validateMenu(in);
    for (QAction* a : in->actions())
        if (!a->isSeparator() && which(a)) {
            ASSERT_TRUE(a->isEnabled()) << a->text().toStdString();
            a->trigger();
            return;
        }
    FAIL() << "no such item in " << in->title().toStdString();
}

QMenu* submenu(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->menu() && a->text() == title) return a->menu();
    return nullptr;
}

// The Source Image item of the frame with the lowest exposure value: the frames are listed with
// their values, "(EV -1.0)".
QAction* darkestFrameItem(QVMainMenu& menu, QMenu* layersMenu) {
    QMenu* sources = submenu(layersMenu, "Source Image");
    if (!sources) return nullptr;
    menu.validateMenu(sources);
    QAction* darkest = nullptr;
    double lowest = 1e9;
    for (QAction* a : sources->actions()) {
        const int at = a->text().indexOf("(EV ");
        if (at < 0) continue;
        const double ev = a->text().mid(at + 4).remove(')').toDouble();
        if (ev < lowest) lowest = ev, darkest = a;
    }
    return darkest;
}

// The committed bytes of a mask, read where the mask lives.
std::vector<std::uint8_t> maskBytes(const QVMask::Ref& mask) {
    std::vector<std::uint8_t> bytes;
    runSynchronouslyOnImageProcessingQueue([&] { bytes.assign(mask->committedData(), mask->committedData() + mask->planeSize()); });
    return bytes;
}

// Dialogs whose save panel stays open, so the options in it can be chosen before it is answered.
struct OpenSavePanel : uitest::ScriptedDialogs {
    QVDialogs::SavePanel panel;
    std::function<void(std::optional<QString>)> pending;
    void showSavePanel(QWidget*, const SavePanel& p, std::function<void(std::optional<QString>)> done) override {
        savePanels.push_back(p);
        panel = p;
        pending = std::move(done);
    }
    QVExportOptionsView* options() const { return qobject_cast<QVExportOptionsView*>(panel.accessoryView); }
};

// An item of a pop-up chosen with the keys.
void pick(QComboBox* popUp, const QString& text) {
    popUp->setFocus();
    QTest::keyClick(popUp, Qt::Key_Home);
    for (int i = 0; i < popUp->count() && popUp->currentText() != text; ++i) QTest::keyClick(popUp, Qt::Key_Down);
    ASSERT_EQ(popUp->currentText(), text);
}

// The canvas's picture as sRGB R, G, B floats, and the mean difference of a decoded file from it
// once the file is brought down to the canvas's size.
double meanDifferenceFromCanvas(const QVImage::Ref& shown, const std::string& path, OIIO::TypeDesc* stored) {
    const int w = int(shown->imageWidth()), h = int(shown->imageHeight());
    std::vector<float> canvas(std::size_t(w) * h * 4);
    if (!qv::convertARGBBuffer(shown->data(), canvas.data(), w, h, *shown->colorSpace(), *qv::sRGBColorSpace())) return 1e9;
    OIIO::ImageBuf file(path);
    if (!file.read(0, 0, true, OIIO::TypeDesc::FLOAT)) return 1e9;
    *stored = file.nativespec().format;
    OIIO::ImageBuf small;
    if (!OIIO::ImageBufAlgo::resize(small, file, "", 0, OIIO::ROI(0, w, 0, h, 0, 1, 0, 3))) return 1e9;
    std::vector<float> decoded(std::size_t(w) * h * 3);
    small.get_pixels(OIIO::ROI(0, w, 0, h, 0, 1, 0, 3), OIIO::TypeDesc::FLOAT, decoded.data());
    double sum = 0;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(double(decoded[3 * i + c]) - double(canvas[4 * i + 1 + c]));
    return sum / (double(w) * h * 3);
}

// The share of the picture's blocks of `side` pixels (each colour on its own) whose mean in a
// decoded file, brought down to the canvas's size, differs from the canvas's by more than `limit`.
// A block's mean evens out the small differences at sharp edges that the two renders' scales
// leave; a part of the picture rendered otherwise (a mask out of place) does not even out.
double shareOfBlocksOff(const QVImage::Ref& shown, const std::string& path, int side, double limit) {
    const int w = int(shown->imageWidth()), h = int(shown->imageHeight());
    std::vector<float> canvas(std::size_t(w) * h * 4);
    if (!qv::convertARGBBuffer(shown->data(), canvas.data(), w, h, *shown->colorSpace(), *qv::sRGBColorSpace())) return 1;
    OIIO::ImageBuf file(path);
    if (!file.read(0, 0, true, OIIO::TypeDesc::FLOAT)) return 1;
    OIIO::ImageBuf small;
    if (!OIIO::ImageBufAlgo::resize(small, file, "", 0, OIIO::ROI(0, w, 0, h, 0, 1, 0, 3))) return 1;
    std::vector<float> decoded(std::size_t(w) * h * 3);
    small.get_pixels(OIIO::ROI(0, w, 0, h, 0, 1, 0, 3), OIIO::TypeDesc::FLOAT, decoded.data());
    int blocks = 0, off = 0;
    for (int by = 0; by + side <= h; by += side)
        for (int bx = 0; bx + side <= w; bx += side)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int y = by; y < by + side; ++y)
                    for (int x = bx; x < bx + side; ++x) {
                        const std::size_t i = std::size_t(y) * w + x;
                        sum += double(decoded[3 * i + c]) - double(canvas[4 * i + 1 + c]);
                    }
                ++blocks;
                if (std::abs(sum) / (side * side) > limit) ++off;
            }
    return blocks ? double(off) / blocks : 1;
}

// A shortcut typed into the main window, as a person presses it.
void press(QVMainWindowController& c, QKeySequence keys) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keySequence(focus && focus->window() == c.window() ? focus : c.window(), keys);
}

}  // namespace

TEST(Journey, APhotographersSession) {
    Folder folder;
    App app;
    int grabs = 0;
    auto grab = [&](QWidget& w, const char* step) {
        return uitest::saveGrab(w, QString("%1_%2").arg(++grabs, 2, 10, QChar('0')).arg(step));
    };

    // 1. The program starts on its start window; the bracket is dropped on it.
    app->launch();
    settle(0.1);
    QVOpenWindow* start = QVOpenWindow::shared();
    ASSERT_TRUE(start && start->isVisible());
    grab(*start, "start_window");
    dropFiles(start->dragView(), flowers());
    settle(0.05);
    EXPECT_FALSE(QVOpenWindow::isShown());

    // 2. The merge dialog with its thumbnails; alignment and ghost removal on, OK.
    QVHDRPreviewController* dialog = app->mergeDialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    ASSERT_TRUE(waitFor([&] { return dialog->imagesPreviewView()->pendingCount() == 0; }));
    EXPECT_TRUE(dialog->imagesPreviewView()->failedPaths().isEmpty());
    for (QVAbstractButton* box : {dialog->alignCheckbox(), dialog->ghostsReductionCheckbox()}) {
        ASSERT_TRUE(box->isVisible());
        EXPECT_FALSE(box->pushed());
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        EXPECT_TRUE(box->pushed());
    }
    grab(*dialog, "merge_dialog");
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton, {}, dialog->okButton()->rect().center());
    settle(0.55);
    ASSERT_TRUE(app->currentDocument());
    EXPECT_TRUE(app->currentDocument()->mergeOptions().align);
    EXPECT_TRUE(app->currentDocument()->mergeOptions().ghostReduction);
    QVMainWindowController& window = app->mainWindowController();
    auto sheet = std::dynamic_pointer_cast<QVProgressSheet>(QVProgress::progressWindowForWindow(window.progressKey()));
    ASSERT_TRUE(sheet && sheet->dialog());
    ASSERT_TRUE(waitFor([&] { return sheet->shownPercent() != "0%"; }));
    grab(*sheet->dialog(), "progress_sheet");
    ASSERT_TRUE(waitForMergedPicture(app));
    const QVImage::Ref merged = nextPicture(window, nullptr);
    ASSERT_TRUE(merged);
    settle(0.25);
    EXPECT_FALSE(QVProgress::isProgressActive(window.progressKey()));
    const QImage first = grab(*window.window(), "picture");
    EXPECT_GT(uitest::greySpread(first, canvasArea(window)), 10) << "the canvas shows a picture, not a blank";
    EXPECT_FALSE(app->currentDocument()->isDocumentEdited());

    // 3. The Tone group's Midtones slider raised: a brighter canvas; undo: the picture as before.
    QVAdjustController* panel = window.adjustController();
    QVParameter::Ref midtones;
    for (const auto& group : panel->groups())
        if (group->name() == "Tone")
            for (const auto& p : group->parameters())
                if (p->name() == "Midtones") midtones = p;
    ASSERT_TRUE(midtones);
    QVOutlineView* outline = panel->outlineView();
    auto* cell = qobject_cast<QVSliderCellView*>(outline->scrollRowToVisible(outline->rowForItem(midtones)));
    ASSERT_TRUE(cell);
    outline->ensureWidgetVisible(cell, 0, 40);
    QCoreApplication::processEvents();
    const float midtonesBefore = midtones->value();
    QVSliderView* track = cell->slider()->sliderView();
    const QPoint thumb = centreOf(track->thumbFrame());
    drag(track, thumb, thumb + QPoint(40, 0));
    EXPECT_GT(midtones->value(), midtonesBefore + 10);
    const QVImage::Ref brighter = nextPicture(window, merged);
    ASSERT_TRUE(brighter);
    EXPECT_GT(meanLuma(brighter), meanLuma(merged) + 0.01);
    EXPECT_TRUE(app->currentDocument()->isDocumentEdited());
    grab(*window.window(), "midtones_raised");
    ASSERT_TRUE(window.window()->undoButton()->buttonEnabled());
    QTest::mouseClick(window.window()->undoButton(), Qt::LeftButton, {}, window.window()->undoButton()->rect().center());
    EXPECT_EQ(midtones->value(), midtonesBefore);
    const QVImage::Ref undone = nextPicture(window, brighter);
    ASSERT_TRUE(undone);
    EXPECT_LE(largestDifference(undone, merged), 1.0) << "undo brings the picture back";
    EXPECT_FALSE(app->currentDocument()->isDocumentEdited());
    grab(*window.window(), "midtones_undone");

    // 4. A built-in preset picked in the browser.
    QVPresetCollectionController* browser = window.presetCollectionController();
    ASSERT_TRUE(browser->view()->isVisible()) << "the browser shows under the canvas";
    ASSERT_TRUE(waitFor([&] { return browser->cells().size() >= 2 && browser->cellAt(1) && browser->cellAt(1)->isVisible(); }));
    QVPresetCellController* presetCell = browser->cellAt(1);
    const QVPreset::Ref chosen = browser->visiblePresets().at(1);
    QTest::mouseMove(presetCell, QVPresetCellController::thumbnailRect().center());
    QTest::mouseClick(presetCell, Qt::LeftButton, {}, QVPresetCellController::thumbnailRect().center());
    EXPECT_EQ(QVLayerCoordinator::activePreset(), chosen);
    const auto [held, stored] = presetValuesHeld(chosen, QVLayerCoordinator::activeLayer());
    EXPECT_GE(stored, 2u);
    EXPECT_EQ(held, stored) << "every value the preset stores is the layer's";
    const QVImage::Ref styled = nextPicture(window, undone);
    ASSERT_TRUE(styled);
    EXPECT_GT(largestDifference(styled, merged), 8) << "the preset changes the picture";
    grab(*window.window(), "preset_picked");
    // The bottom layer is the tone-mapped picture itself: a preset on it has no amount to lower.
    EXPECT_FALSE(presetCell->amountSlider()->isVisible());

    // 6. Crop ("c"): a corner dragged in, the picture straightened by 3 degrees, applied.
    const QVLayerController::Ref layers = app->currentDocument()->layerController();
    const QVImage::Ref uncropped = settledPicture(window);
    QTest::keyClick(window.window(), Qt::Key_C);
    settle(0.3);
    ASSERT_TRUE(window.isCropMode());
    QVImageView* cropView = canvasView(window);
    ASSERT_EQ(cropView->mode(), QVCanvasTool::Crop);
    const qvcanvas::Rect frame = cropView->cropRectInViewCoordinates();
    const QPoint corner = cropView->widgetPointForViewPoint({frame.maxX() - 5, frame.maxY() - 5}).toPoint();
    drag(cropView, corner, corner + QPoint(-80, 50));
    settle(0.1);
    QVCropBarController* cropBar = window.cropBarController();
    ASSERT_TRUE(cropBar->view()->isVisible());
    // The angle slider moved as a person moves it, watching its number, until it reads 3.
    QVSliderView* angleTrack = cropBar->angleSlider()->sliderView();
    const QPoint angleThumb = centreOf(angleTrack->thumbFrame());
    QTest::mousePress(angleTrack, Qt::LeftButton, {}, angleThumb);
    int dx = 0;
    while (cropBar->angleSlider()->value() < 3 - 1e-9 && dx < angleTrack->width()) QTest::mouseMove(angleTrack, angleThumb + QPoint(++dx, 0));
    QTest::mouseRelease(angleTrack, Qt::LeftButton, {}, angleThumb + QPoint(dx, 0));
    const double degrees = cropBar->angleSlider()->value();
    EXPECT_GE(degrees, 3);
    EXPECT_LT(degrees, 4);
    settle(0.3);
    grab(*window.window(), "crop");
    QTest::mouseClick(cropBar->applyButton(), Qt::LeftButton, {}, cropBar->applyButton()->rect().center());
    settle(0.3);
    EXPECT_FALSE(window.isCropMode()) << "applying leaves the crop tool";
    const QVCropDescription::Ref applied = layers->cropDescription();
    ASSERT_TRUE(applied);
    EXPECT_NEAR(applied->rotation() * 180 / M_PI, degrees, 1e-6);
    EXPECT_LT(applied->cropRect().width, 1080);
    EXPECT_LT(applied->cropRect().height, 720);
    const QVImage::Ref cropped = nextPicture(window, uncropped);
    ASSERT_TRUE(cropped);
    // The canvas shows the crop's proportions now.
    EXPECT_NEAR(double(cropped->imageWidth()) / cropped->imageHeight(), applied->cropRect().width / applied->cropRect().height, 0.02);
    grab(*window.window(), "cropped");

    // 7. Compare: the curtain, then side by side; full screen and back.
    QVMainWindow* mainWindow = window.window();
    auto button = [&](const char* name) { return mainWindow->findChild<QVButton*>(name); };
    QVPreviewController* preview = window.previewController();
    QVButton* compare = button("detailedCompareButton");
    ASSERT_TRUE(compare && compare->buttonEnabled());
    QTest::mouseClick(compare, Qt::LeftButton, {}, compare->rect().center());
    settle(0.3);
    EXPECT_NE(int(preview->mode()), 0) << "compare is on";
    // The layouts sit in the bar under the canvas: the curtain, then side by side.
    QVSegmentControl* layouts = window.behaviour()->tools().modeSelectView();
    ASSERT_TRUE(layouts && layouts->isVisible());
    QTest::mouseClick(layouts->cells().at(0), Qt::LeftButton, {}, layouts->cells().at(0)->rect().center());
    settle(0.3);
    EXPECT_EQ(int(preview->mode()), 3) << "the curtain";
    ASSERT_TRUE(waitFor([&] { return preview->compareImageView()->previewImage() != nullptr && settledPicture(window); }));
    settle(0.3);
    grab(*mainWindow, "compare_curtain");
    QTest::mouseClick(layouts->cells().at(1), Qt::LeftButton, {}, layouts->cells().at(1)->rect().center());
    settle(0.3);
    EXPECT_EQ(int(preview->mode()), 1) << "side by side";
    ASSERT_TRUE(waitFor([&] { return preview->compareImageView()->isVisible() && preview->compareImageView()->previewImage() &&
                                     settledPicture(window); }));
    settle(0.3);
    const QImage sides = grab(*mainWindow, "compare_side_by_side");
    for (QVImageView* v : {canvasView(window), preview->compareImageView()}) {
        const QRect r(v->mapTo(mainWindow, QPoint(0, 0)), v->size());
        EXPECT_GT(uitest::greySpread(sides, r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4)), 10)
            << "each side shows a picture";
    }
    QTest::mouseClick(compare, Qt::LeftButton, {}, compare->rect().center());
    settle(0.3);
    EXPECT_EQ(int(preview->mode()), 0);
    EXPECT_FALSE(preview->compareImageView()->isVisible());
    QTest::keyClick(mainWindow, Qt::Key_F);
    settle(0.3);
    ASSERT_TRUE(canvasView(window)->isInFullScreenMode());
    EXPECT_TRUE(canvasView(window)->isWindow());
    // (Without a window manager the full-screen window keeps the canvas's size.)
    ASSERT_TRUE(nextPicture(window, nullptr));
    const QImage full = grab(*canvasView(window), "full_screen");
    const QRect middle(full.width() / 4, full.height() / 4, full.width() / 2, full.height() / 2);
    EXPECT_GT(uitest::greySpread(full, middle), 10) << "the picture fills the screen, not a blank";
    QTest::keyClick(canvasView(window), Qt::Key_Escape);
    settle(0.3);
    EXPECT_FALSE(canvasView(window)->isInFullScreenMode());
    EXPECT_EQ(canvasView(window)->window(), mainWindow) << "back in the window";
    EXPECT_EQ(mainWindow->focusWidget(), canvasView(window)) << "the canvas keeps the keys";
    ASSERT_TRUE(nextPicture(window, nullptr));
    grab(*mainWindow, "full_screen_left");

    // 8. Saved as a document, closed, reopened from the recent list: the same picture.
    const std::string path = folder.file("flowers.qvor");
    app.dialogs.alertAnswers.push_back(0);  // the one-time notice
    app.dialogs.saveAnswers.push_back(QString::fromStdString(folder.file("flowers")));
    press(window, QKeySequence("Ctrl+Shift+S"));
    ASSERT_EQ(app.dialogs.savePanels.size(), 1u);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(app->currentDocument()->isDocumentEdited());
    const QVImage::Ref saved = settledPicture(window);
    const std::string stack = describeStack(app->currentDocument()->layerController());
    ASSERT_TRUE(saved);
    grab(*window.window(), "saved");
    press(window, QKeySequence::Close);
    EXPECT_FALSE(window.window()->isVisible());
    ASSERT_NO_FATAL_FAILURE(openFromRecent(*app, path));
    EXPECT_EQ(app->currentDocument()->documentPath(), path);
    ASSERT_TRUE(waitForMergedPicture(app));
    const QVImage::Ref reopened = nextPicture(window, nullptr);
    ASSERT_TRUE(reopened);
    settle(0.25);
    EXPECT_LE(largestDifference(reopened, saved), 1.0) << "the reopened document shows the same picture";
    // The layers come back with the preset's values (which preset was applied is not kept with a document).
    EXPECT_EQ(describeStack(app->currentDocument()->layerController()), stack);
    const QVCropDescription::Ref reopenedCrop = app->currentDocument()->layerController()->cropDescription();
    ASSERT_TRUE(reopenedCrop);
    const qv::Rect was = applied->cropRect(), now = reopenedCrop->cropRect();
    EXPECT_EQ(std::vector<double>({now.x, now.y, now.width, now.height}), std::vector<double>({was.x, was.y, was.width, was.height}));
    EXPECT_DOUBLE_EQ(reopenedCrop->rotation(), applied->rotation());
    EXPECT_EQ(presetValuesHeld(chosen, app->currentDocument()->layerController()->layers().front()).first, stored);
    grab(*window.window(), "reopened");

    // 9. Exported through the panel as a JPEG and a 16-bit TIFF; each decoded file is the canvas's picture.
    const QVImage::Ref shown = settledPicture(window);
    ASSERT_TRUE(shown);
    struct Export {
        const char* type;
        const char* depth;
        const char* file;
        OIIO::TypeDesc stored;
    };
    for (const Export& e : {Export{"JPEG image", nullptr, "flowers.jpg", OIIO::TypeDesc::UINT8},
                            Export{"TIFF image", "16 bits/channel", "flowers.tiff", OIIO::TypeDesc::UINT16}}) {
        OpenSavePanel panel;
        QVButton* exportButton = button("exportButton");
        ASSERT_TRUE(exportButton);
        QTest::mouseClick(exportButton, Qt::LeftButton, {}, exportButton->rect().center());
        ASSERT_TRUE(panel.options()) << e.type;
        pick(panel.options()->typePopUp(), e.type);
        if (e.depth) pick(panel.options()->depthPopUp(), e.depth);
        const std::string out = folder.file(e.file);
        std::exchange(panel.pending, nullptr)(QString::fromStdString(out));
        ASSERT_TRUE(waitFor([&] { return fs::exists(out) && !QVProgress::isProgressActive(window.progressKey()); }, 120)) << e.type;
        settle(0.3);
        EXPECT_TRUE(panel.alerts.empty()) << panel.alertTexts().join('\n').toStdString();
        OIIO::TypeDesc stored;
        const double difference = meanDifferenceFromCanvas(shown, out, &stored);
        EXPECT_EQ(stored, e.stored) << e.type;
        EXPECT_LT(difference, 0.03) << e.type << " differs from the canvas by " << difference;
    }
    grab(*mainWindow, "exported");

    // 10. Quitting with a change brings the save question (Cancel keeps the session); with the
    // change undone, quitting asks nothing.
    press(window, QKeySequence("Ctrl+]"));
    ASSERT_TRUE(app->currentDocument()->isDocumentEdited());
    app.dialogs.alertAnswers.push_back(2);
    const std::size_t asked = app.dialogs.alerts.size();
    press(window, QKeySequence::Quit);
    settle(0.6);
    ASSERT_EQ(app.dialogs.alerts.size(), asked + 1);
    EXPECT_EQ(app.dialogs.alerts.back().alert.messageText, "Would you like to save changes?");
    EXPECT_EQ(app.terminated, 0);
    EXPECT_TRUE(window.window()->isVisible());
    grab(*window.window(), "quit_cancelled");
    press(window, QKeySequence::Undo);
    EXPECT_FALSE(app->currentDocument()->isDocumentEdited());
    press(window, QKeySequence::Quit);
    settle(0.6);
    EXPECT_EQ(app.dialogs.alerts.size(), asked + 1) << "nothing to save, nothing asked";
    EXPECT_EQ(app.terminated, 1);
}

// The layer work of a session on its own, short of the crop: a layer added in the layers panel
// over the darkest frame, multiplied at 50 %, a brush stroke and a gradient in its mask; saved,
// reopened with the same layers, mask and picture once the layer is chosen again; exported as
// a JPEG that decodes to the canvas's picture.
TEST(Journey, ALayerWithAMaskIsSavedReopenedAndExported) {
    Folder folder;
    App app;
    int grabs = 0;
    auto grab = [&](QWidget& w, const char* step) {
        return uitest::saveGrab(w, QString("layers_%1_%2").arg(++grabs, 2, 10, QChar('0')).arg(step));
    };
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
    QVMainWindowController& window = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    ASSERT_TRUE(nextPicture(window, nullptr));

    // A layer added in the layers panel, its source the darkest frame, multiplied at 50 %; then a
    // mask stroke with the brush and a gradient.
    QVMainMenu& menu = app->mainMenu();
    QMenu* layersMenu = menu.menuWithTag(QVMenuTag::kLayersMenu);
    const QVLayerController::Ref stackController = app->currentDocument()->layerController();
    QVPresetCollectionController* browser = window.presetCollectionController();
    (void)browser;
    const QVImage::Ref beforeLayer = settledPicture(window);
    QVLayersViewController* layersPanel = window.layersViewController();
    ASSERT_TRUE(layersPanel && layersPanel->addLayerButton()->isVisible()) << "the layers panel is in the side panel";
    QTest::mouseClick(layersPanel->addLayerButton(), Qt::LeftButton, {}, layersPanel->addLayerButton()->rect().center());
    settle(0.3);
    ASSERT_EQ(stackController->layers().size(), 2u);
    const QVLayer::Ref upper = QVLayerCoordinator::activeLayer();
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper, stackController->layers().back()) << "the new layer is the active one";
    QAction* darkest = darkestFrameItem(menu, layersMenu);
    ASSERT_TRUE(darkest);
    darkest->trigger();
    EXPECT_EQ(upper->originalSourceIndex(), QVMenuItemTag(darkest));
    std::int64_t multiply = -1;
    choose(menu, QVSubmenuWithTag(layersMenu, QVMenuTag::kBlendItem), [&](QAction* a) {
        if (a->text() != "Multiply") return false;
        multiply = QVMenuItemTag(a);
        return true;
    });
    EXPECT_EQ(upper->blendMode(), multiply);
    const QVImage::Ref multiplied = nextPicture(window, beforeLayer);
    ASSERT_TRUE(multiplied);
    EXPECT_LT(meanLuma(multiplied), meanLuma(beforeLayer) - 0.02) << "the darkest frame multiplied darkens the picture";
    // The opacity from the panel's opacity button: its slider dragged down, watching the number, to 50.
    QTest::mouseClick(layersPanel->layerOpacityButton(), Qt::LeftButton, {}, layersPanel->layerOpacityButton()->rect().center());
    settle(0.3);
    QVSlider* opacity = layersPanel->layerOpacitySlider();
    ASSERT_TRUE(opacity && opacity->isVisible());
    QVSliderView* opacityTrack = opacity->sliderView();
    const QPoint opacityThumb = centreOf(opacityTrack->thumbFrame());
    QTest::mousePress(opacityTrack, Qt::LeftButton, {}, opacityThumb);
    int step = 0;
    while (opacity->value() > 50 && step < opacityTrack->width()) QTest::mouseMove(opacityTrack, opacityThumb - QPoint(++step, 0));
    QTest::mouseRelease(opacityTrack, Qt::LeftButton, {}, opacityThumb - QPoint(step, 0));
    EXPECT_NEAR(upper->opacity(), 50, 1);
    QTest::keyClick(opacityTrack, Qt::Key_Escape);
    settle(0.3);
    const QVImage::Ref halved = nextPicture(window, multiplied);
    ASSERT_TRUE(halved);
    grab(*window.window(), "layer_multiplied_half");

    // A brush stroke across the middle of the picture: the mask takes it there and nowhere else.
    const QVMask::Ref mask = upper->mask();
    ASSERT_TRUE(mask);
    const std::vector<std::uint8_t> unpainted = maskBytes(mask);
    QTest::keyClick(window.window(), Qt::Key_B);
    settle(0.3);
    QVImageView* canvas = canvasView(window);
    const QPoint centre = canvas->rect().center();
    drag(canvas, centre - QPoint(80, 0), centre + QPoint(80, 0), 16);
    settle(0.3);
    runSynchronouslyOnImageProcessingQueue([] {});
    settle(0.1);
    const std::vector<std::uint8_t> painted = maskBytes(mask);
    const std::size_t mw = mask->width(), mh = mask->height();
    const auto at = [&](const std::vector<std::uint8_t>& m, std::size_t x, std::size_t y) { return int(m[y * mw + x]); };
    // A new layer's mask lets all of it through until the first stroke, which starts it from
    // nothing: the layer then applies under the stroke only.
    EXPECT_EQ(at(unpainted, mw / 2, mh / 2), 255);
    EXPECT_GT(at(painted, mw / 2, mh / 2), 0) << "the stroke's middle is painted";
    EXPECT_EQ(at(painted, 2, 2), 0) << "a corner is not";
    EXPECT_EQ(at(painted, mw / 2, mh - 3), 0) << "nor below the stroke";
    const QVImage::Ref stroked = nextPicture(window, halved);
    ASSERT_TRUE(stroked);
    grab(*window.window(), "brush_stroke");

    // A gradient dragged from the top down: the mask runs from one end to the other.
    QTest::keyClick(window.window(), Qt::Key_G);
    settle(0.3);
    drag(canvas, centre - QPoint(0, 120), centre + QPoint(0, 120), 16);
    settle(0.3);
    runSynchronouslyOnImageProcessingQueue([] {});
    settle(0.1);
    grab(*window.window(), "gradient");
    // Applied: the mask keeps it, running from one end of the drag to the other.
    QVButton* applyGradient = window.brushControlController()->applyButton();
    ASSERT_TRUE(applyGradient && applyGradient->isVisible());
    QTest::mouseClick(applyGradient, Qt::LeftButton, {}, applyGradient->rect().center());
    settle(0.3);
    runSynchronouslyOnImageProcessingQueue([] {});
    settle(0.1);
    const std::vector<std::uint8_t> graded = maskBytes(mask);
    EXPECT_NE(at(graded, 2, 2), at(graded, 2, mh - 3)) << "the gradient's ends differ";
    EXPECT_NE(graded, painted) << "the gradient is in the mask";
    QTest::keyClick(window.window(), Qt::Key_H);
    settle(0.3);

    // Saved and reopened: the same stack and mask; with the layer chosen again, as it was when
    // saved, the same picture (a preview shows the layers up to the chosen one).
    const QVImage::Ref saved = settledPicture(window);
    const std::string stack = describeStack(stackController);
    const std::vector<std::uint8_t> savedMask = maskBytes(mask);
    const std::string path = folder.file("layers.qvor");
    app.dialogs.alertAnswers.push_back(0);  // the one-time notice
    app.dialogs.saveAnswers.push_back(QString::fromStdString(path));
    press(window, QKeySequence("Ctrl+Shift+S"));
    ASSERT_TRUE(fs::exists(path));
    press(window, QKeySequence::Close);
    ASSERT_NO_FATAL_FAILURE(openFromRecent(*app, path));
    ASSERT_TRUE(waitForMergedPicture(app));
    ASSERT_TRUE(nextPicture(window, nullptr));
    const QVLayerController::Ref again = app->currentDocument()->layerController();
    EXPECT_EQ(describeStack(again), stack);
    ASSERT_EQ(again->layers().size(), 2u);
    EXPECT_TRUE(maskBytes(again->layers().back()->mask()) == savedMask) << "the mask comes back byte for byte";
    QVLayersViewController* panelAgain = window.layersViewController();
    QWidget* row = panelAgain->tableView()->rowViewAtRow(0);  // the top row is the top layer
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 8));
    EXPECT_EQ(QVLayerCoordinator::activeLayer(), again->layers().back());
    const QVImage::Ref reopened = nextPicture(window, nullptr);
    ASSERT_TRUE(reopened);
    EXPECT_LE(largestDifference(reopened, saved), 1.0) << "the reopened document shows the same picture";
    grab(*window.window(), "reopened");

    OpenSavePanel panel;
    QVButton* exportButton = window.window()->findChild<QVButton*>("exportButton");
    ASSERT_TRUE(exportButton);
    QTest::mouseClick(exportButton, Qt::LeftButton, {}, exportButton->rect().center());
    ASSERT_TRUE(panel.options());
    pick(panel.options()->typePopUp(), "JPEG image");
    const std::string out = folder.file("layers.jpg");
    std::exchange(panel.pending, nullptr)(QString::fromStdString(out));
    ASSERT_TRUE(waitFor([&] { return fs::exists(out) && !QVProgress::isProgressActive(window.progressKey()); }, 120));
    settle(0.3);
    OIIO::TypeDesc stored;
    const double difference = meanDifferenceFromCanvas(reopened, out, &stored);
    EXPECT_LT(difference, 0.03) << "the export differs from the canvas by " << difference;
}

// A layer multiplied over the picture through a painted mask, then the picture cropped and
// straightened by three and a half degrees: the exported file is what the canvas shows.
TEST(Journey, ACropOverAMaskedMultipliedLayerExportsWhatTheCanvasShows) {
    Folder folder;
    App app;
    auto grab = [&](QWidget& w, const char* step) { return uitest::saveGrab(w, QString("crop_layer_%1").arg(step)); };
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
    QVMainWindowController& window = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    const QVImage::Ref merged = nextPicture(window, nullptr);
    ASSERT_TRUE(merged);

    // The layer: added with the panel's + button, over the darkest frame, multiplied.
    QVMainMenu& menu = app->mainMenu();
    QMenu* layersMenu = menu.menuWithTag(QVMenuTag::kLayersMenu);
    QVLayersViewController* layersPanel = window.layersViewController();
    QTest::mouseClick(layersPanel->addLayerButton(), Qt::LeftButton, {}, layersPanel->addLayerButton()->rect().center());
    settle(0.3);
    const QVLayer::Ref upper = QVLayerCoordinator::activeLayer();
    ASSERT_TRUE(upper);
    QAction* darkest = darkestFrameItem(menu, layersMenu);
    ASSERT_TRUE(darkest);
    darkest->trigger();
    choose(menu, QVSubmenuWithTag(layersMenu, QVMenuTag::kBlendItem), [&](QAction* a) { return a->text() == "Multiply"; });
    ASSERT_TRUE(nextPicture(window, merged));

    // A brush stroke across the middle: the layer applies under it only.
    QTest::keyClick(window.window(), Qt::Key_B);
    settle(0.3);
    QVImageView* canvas = canvasView(window);
    const QPoint centre = canvas->rect().center();
    drag(canvas, centre - QPoint(150, 0), centre + QPoint(150, 0), 20);
    settle(0.3);
    runSynchronouslyOnImageProcessingQueue([] {});
    settle(0.1);
    const QVMask::Ref mask = upper->mask();
    ASSERT_TRUE(mask);
    const std::vector<std::uint8_t> painted = maskBytes(mask);
    const std::size_t mw = mask->width(), mh = mask->height();
    EXPECT_GT(int(painted[mh / 2 * mw + mw / 2]), 0) << "the stroke's middle is painted";
    EXPECT_EQ(int(painted[2 * mw + 2]), 0) << "a corner is not";
    QTest::keyClick(window.window(), Qt::Key_H);
    settle(0.3);
    const QVImage::Ref stroked = nextPicture(window, nullptr);
    ASSERT_TRUE(stroked);
    grab(*window.window(), "1_stroke");

    // Cropped: a corner dragged in, straightened by three and a half degrees, applied.
    QTest::keyClick(window.window(), Qt::Key_C);
    settle(0.3);
    ASSERT_TRUE(window.isCropMode());
    const qvcanvas::Rect frame = canvas->cropRectInViewCoordinates();
    const QPoint corner = canvas->widgetPointForViewPoint({frame.maxX() - 5, frame.maxY() - 5}).toPoint();
    drag(canvas, corner, corner + QPoint(-60, 40));
    settle(0.1);
    QVCropBarController* cropBar = window.cropBarController();
    QVSliderView* angleTrack = cropBar->angleSlider()->sliderView();
    const QPoint angleThumb = centreOf(angleTrack->thumbFrame());
    QTest::mousePress(angleTrack, Qt::LeftButton, {}, angleThumb);
    int dx = 0;
    while (cropBar->angleSlider()->value() < 3.5 - 1e-9 && dx < angleTrack->width())
        QTest::mouseMove(angleTrack, angleThumb + QPoint(++dx, 0));
    QTest::mouseRelease(angleTrack, Qt::LeftButton, {}, angleThumb + QPoint(dx, 0));
    EXPECT_GE(cropBar->angleSlider()->value(), 3.5);
    EXPECT_LT(cropBar->angleSlider()->value(), 4);
    settle(0.3);
    QTest::mouseClick(cropBar->applyButton(), Qt::LeftButton, {}, cropBar->applyButton()->rect().center());
    settle(0.3);
    ASSERT_FALSE(window.isCropMode());
    const QVImage::Ref cropped = nextPicture(window, stroked);
    ASSERT_TRUE(cropped);
    const QVCropDescription::Ref applied = app->currentDocument()->layerController()->cropDescription();
    ASSERT_TRUE(applied);
    EXPECT_NEAR(applied->rotation() * 180 / M_PI, cropBar->angleSlider()->value(), 1e-6);
    grab(*window.window(), "2_cropped");

    // Exported as a JPEG: the file brought down to the canvas's size is the canvas's picture.
    OpenSavePanel panel;
    QVButton* exportButton = window.window()->findChild<QVButton*>("exportButton");
    ASSERT_TRUE(exportButton);
    QTest::mouseClick(exportButton, Qt::LeftButton, {}, exportButton->rect().center());
    ASSERT_TRUE(panel.options());
    pick(panel.options()->typePopUp(), "JPEG image");
    const std::string out = folder.file("cropped_layer.jpg");
    std::exchange(panel.pending, nullptr)(QString::fromStdString(out));
    ASSERT_TRUE(waitFor([&] { return fs::exists(out) && !QVProgress::isProgressActive(window.progressKey()); }, 120));
    settle(0.3);
    EXPECT_TRUE(panel.alerts.empty()) << panel.alertTexts().join('\n').toStdString();
    OIIO::TypeDesc stored;
    const double difference = meanDifferenceFromCanvas(cropped, out, &stored);
    EXPECT_LT(difference, 0.03) << "the export differs from the canvas by " << difference;
    // Blocks off by more than five 8-bit steps: a few at the sharpest edges; a mask sampled
    // unturned in the file would put a fifth of them off.
    const double off = shareOfBlocksOff(cropped, out, 16, 5.0 / 255);
    EXPECT_LT(off, 0.03) << "the export's blocks off the canvas's: " << off;
}
