// The main window of the real application with the Flowers merge: the action states walked with
// the keys (the bars, buttons and panels each shows, grabbed as app_state*), the menus the window
// builds and validates, and the picture exported through the Export button as JPEG, 16-bit TIFF
// and PNG, each file decoded and compared with the canvas's picture at the canvas's size.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <cmath>

#include "ShellTestSupport.h"
#include "image/ColorSpace.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/shell/QVExportOptionsView.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowBehaviour.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVMenuValidation.h"
#include "ui/shell/QVImagesPreviewView.h"

using namespace shelltest;

namespace {

// Dialogs whose save panel waits, so the test can work the options in it before answering.
struct PanelDialogs : uitest::ScriptedDialogs {
    std::function<void(std::optional<QString>)> pending;
    QVDialogs::SavePanel panel;
    void showSavePanel(QWidget*, const SavePanel& p, std::function<void(std::optional<QString>)> done) override {
        savePanels.push_back(p);
        panel = p;
        pending = std::move(done);
    }
    QVExportOptionsView* options() const { return qobject_cast<QVExportOptionsView*>(panel.accessoryView); }
    void answer(std::optional<QString> path) {
        auto done = std::move(pending);
        pending = nullptr;
        done(path);
    }
};

void choose(QComboBox* popUp, const QString& text) {
    popUp->setFocus();
    QTest::keyClick(popUp, Qt::Key_Home);
    for (int i = 0; i < popUp->count() && popUp->currentText() != text; ++i) QTest::keyClick(popUp, Qt::Key_Down);
    ASSERT_EQ(popUp->currentText(), text);
}

QStringList titles(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("--") : a->text());
    return out;
}

class AppWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<App>();
        (*app)->launch(flowers());
        settle(0.55);
        QVHDRPreviewController* dialog = (*app)->mergeDialog();
        ASSERT_TRUE(dialog && dialog->isVisible());
        ASSERT_TRUE(waitFor([&] { return dialog->imagesPreviewView()->pendingCount() == 0; }));
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        settle(0.55);
        controller = &(*app)->mainWindowController();
        window = controller->window();
        ASSERT_TRUE(window->isVisible());
        ASSERT_TRUE(waitFor([&] { return picture() != nullptr; }, 120));
        settle(0.3);
        behaviour = controller->behaviour();
        ASSERT_TRUE(behaviour);
    }
    void TearDown() override { app.reset(); }

    QVImage::Ref picture() {
        QVImageView* view = controller->previewController()->mainImageView();
        return view && view->isVisible() ? view->previewImage() : nullptr;
    }
    QVButton* button(const char* name) { return window->findChild<QVButton*>(name); }

    std::unique_ptr<App> app;
    QVMainWindowController* controller = nullptr;
    QVMainWindow* window = nullptr;
    QVMainWindowBehaviour* behaviour = nullptr;
};

TEST_F(AppWindowTest, TheKeysWalkTheStatesOfTheRealWindow) {
    QWidget* exif = controller->exifInfoBarController()->view();
    QWidget* brush = controller->brushControlController()->view();
    QWidget* crop = controller->cropBarController()->view();
    for (const char* name : {"moveButton", "drawButton", "gradientButton", "cropButton", "quickCompareButton",
                             "detailedCompareButton", "zoomPreviewButton", "exportButton", "shareButton"})
        ASSERT_TRUE(button(name)) << name;
    struct Step {
        Qt::Key key;
        const char* grab;
        std::int8_t state;
        bool exif, brush, crop, compareEnabled, undoRedoOffForTools;
    };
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
        EXPECT_EQ(behaviour->actionState(), s.state) << s.grab;
        EXPECT_EQ(!exif->isHidden(), s.exif) << s.grab;
        EXPECT_EQ(!brush->isHidden(), s.brush) << s.grab;
        EXPECT_EQ(!crop->isHidden(), s.crop) << s.grab;
        EXPECT_EQ(button("moveButton")->pushed(), s.state == 0) << s.grab;
        EXPECT_EQ(button("drawButton")->pushed(), s.state == 1 || s.state == 2) << s.grab;
        EXPECT_EQ(button("gradientButton")->pushed(), s.state == 3) << s.grab;
        EXPECT_EQ(button("cropButton")->pushed(), s.state == 4) << s.grab;
        EXPECT_EQ(button("quickCompareButton")->buttonEnabled(), s.compareEnabled) << s.grab;
        EXPECT_EQ(button("detailedCompareButton")->buttonEnabled(), s.compareEnabled) << s.grab;
        if (s.undoRedoOffForTools) {
            EXPECT_FALSE(window->undoButton()->buttonEnabled()) << s.grab;
            EXPECT_FALSE(window->redoButton()->buttonEnabled()) << s.grab;
        }
        EXPECT_EQ(controller->isCropMode(), s.state == 4);
        EXPECT_EQ(controller->isGradientMode(), s.state == 3);
        uitest::saveGrab(*window, s.grab);
    }
    // The tool buttons switch too, as a person clicks them.
    QTest::mouseClick(button("cropButton"), Qt::LeftButton);
    EXPECT_EQ(behaviour->actionState(), 4);
    QTest::mouseClick(button("cropButton"), Qt::LeftButton);
    EXPECT_EQ(behaviour->actionState(), 0);
    QTest::mouseClick(button("drawButton"), Qt::LeftButton);
    EXPECT_EQ(behaviour->actionState(), 1);
    QTest::mouseClick(button("drawButton"), Qt::LeftButton);  // the active tool stays
    EXPECT_EQ(behaviour->actionState(), 1);
    EXPECT_TRUE(button("drawButton")->pushed());
}

TEST_F(AppWindowTest, TheWindowBuildsAndValidatesItsMenus) {
    QVMainMenu& menu = (*app)->mainMenu();
    // The background submenu: four greys, the stored one (Dark at first) checked.
    QMenu* view = menu.menuWithTag(QVMenuTag::kViewMenu);
    QMenu* backgrounds = QVSubmenuWithTag(view, QVMenuTag::kBackgroundItem);
    ASSERT_TRUE(backgrounds);
    EXPECT_EQ(titles(backgrounds), (QStringList{"Dark", "Dark Gray", "Gray", "Light Gray"}));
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
    QMenu* source = nullptr;
    for (QAction* a : layers->actions())
        if (a->menu() && a->text() == "Source Image") source = a->menu();
    ASSERT_TRUE(source);
    const QStringList sourceTitles = titles(source);
    ASSERT_EQ(sourceTitles.size(), 7) << sourceTitles.join(" | ").toStdString();
    EXPECT_EQ(sourceTitles[0], "Previous Layer");
    for (int i = 4; i < 7; ++i) EXPECT_TRUE(sourceTitles[i].contains("(EV ")) << sourceTitles[i].toStdString();
    // On the first layer, blending is not offered; zooming is, until the crop tool is on.
    menu.validate();
    EXPECT_FALSE(blend->actions()[0]->isEnabled());
    QAction* zoomIn = menu.itemWithAction("zoomIn:");
    QAction* exportItem = menu.itemWithAction("export:");
    ASSERT_TRUE(zoomIn && exportItem);
    EXPECT_TRUE(zoomIn->isEnabled());
    EXPECT_TRUE(exportItem->isEnabled());
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    menu.validate();
    EXPECT_FALSE(zoomIn->isEnabled());
    EXPECT_FALSE(exportItem->isEnabled());
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    menu.validate();
    EXPECT_TRUE(zoomIn->isEnabled());
}

TEST_F(AppWindowTest, ExportsThroughThePanelMatchTheCanvasPicture) {
    const QVImage::Ref shown = picture();
    ASSERT_TRUE(shown);
    const int w = int(shown->imageWidth()), h = int(shown->imageHeight());
    std::vector<float> canvas(std::size_t(w) * h * 4);
    ASSERT_TRUE(qv::convertARGBBuffer(shown->data(), canvas.data(), w, h, *shown->colorSpace(), *qv::sRGBColorSpace()));
    Folder folder;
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
        PanelDialogs dialogs;
        QTest::mouseClick(button("exportButton"), Qt::LeftButton);
        ASSERT_TRUE(dialogs.options()) << r.type;
        EXPECT_EQ(dialogs.panel.fileName, QString::fromStdString((*app)->currentDocument()->displayName()));
        choose(dialogs.options()->typePopUp(), r.type);
        if (r.depthItem) choose(dialogs.options()->depthPopUp(), r.depthItem);
        const std::string path = folder.file(r.file);
        dialogs.answer(QString::fromStdString(path));
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path); }, 120)) << r.type;
        settle(0.3);
        EXPECT_TRUE(dialogs.alerts.empty()) << dialogs.alertTexts().join('\n').toStdString();

        OIIO::ImageBuf file(path);
        ASSERT_TRUE(file.read(0, 0, true, OIIO::TypeDesc::FLOAT)) << r.type;
        EXPECT_EQ(file.nativespec().format, r.stored) << r.type;
        EXPECT_EQ(file.spec().width, 1080);
        EXPECT_EQ(file.spec().height, 720);
        OIIO::ImageBuf small;
        ASSERT_TRUE(OIIO::ImageBufAlgo::resize(small, file, "", 0, OIIO::ROI(0, w, 0, h, 0, 1, 0, 3)));
        std::vector<float> exported(std::size_t(w) * h * 3);
        small.get_pixels(OIIO::ROI(0, w, 0, h, 0, 1, 0, 3), OIIO::TypeDesc::FLOAT, exported.data());
        double sum = 0;
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
            for (int c = 0; c < 3; ++c) sum += std::abs(double(exported[3 * i + c]) - double(canvas[4 * i + 1 + c]));
        const double mean = sum / (double(w) * h * 3);
        EXPECT_LT(mean, 0.03) << r.type << ": the export differs from the canvas by " << mean;
        std::printf("window export %s: mean difference from the canvas %.4f over %d x %d\n", r.type, mean, w, h);
    }
}

}  // namespace
