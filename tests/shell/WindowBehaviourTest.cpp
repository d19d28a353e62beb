// The window's behaviour over the real canvas, bars, side panel and browser with the Flowers
// merge: the action states walked with the keys (what each shows, grabbed), and the picture
// exported through the export panel as JPEG, 16-bit TIFF and PNG, each file decoded and compared
// with the canvas's picture at the canvas's size.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <cmath>
#include <filesystem>

#include "ExportTestSupport.h"
#include "UiTestSupport.h"
#include "document/QVDocument.h"
#include "foundation/UndoManager.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerCoordinator.h"
#include "layers/QVLayersSupport.h"
#include "layercore/QVImageProcessingQueue.h"
#include "presets/QVPreset.h"
#include "presets/QVPresetManager.h"
#include "ui/bars/QVBrushContextController.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/services/QVMainQueuePump.h"
#include "ui/shell/QVDocumentBinding.h"
#include "ui/shell/QVExportOptionsView.h"
#include "ui/shell/QVMainWindowBehaviour.h"

using shelltest::PanelDialogs;
using shelltest::choose;

// A named namespace: this file shares a unit with other tests in the unity build.
namespace window_behaviour {

namespace {

namespace fs = std::filesystem;

// The merge runs once per process, because the static local is initialised on the first call and
// later calls return the same image. A failed merge is kept too: the null reference stays, so a
// later test stops at its own ASSERT_TRUE(flowers()) instead of merging again. The fixture and the
// CanvasFit test share this one image.
QVImage::Ref flowers() {
    static QVImage::Ref merged = [] {
        const std::string dir = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/";
        std::string error;
        QVImage::Ref m = QVHDRProcessor::makeHDRImageFromPaths(
            {dir + "Flowers1.jpg", dir + "Flowers2.jpg", dir + "Flowers3.jpg"},
            QVHDRProcessor::defaultQVHDRProcessorSettings(), [](const std::string&, double) {}, &error);
        // ADD_FAILURE and not ASSERT, since a fatal assertion returns void and this lambda must
        // return an image. The callers' check for null is what stops the test.
        if (!m) ADD_FAILURE() << "the Flowers merge failed: " << error;
        return m;
    }();
    return merged;
}

qv::MainQueue& mainQueue() { return qv::MainQueue::shared(); }


// The window; the behaviour hears the keys its views pass along through the window itself.
using Window = QVBackgroundView;

// The parent owns the button. At y 8 and 28 high it ends at 36, inside the 44-pixel row above the
// strip. Callers place neighbours 75 apart, which leaves 5 pixels between 70-pixel buttons.
QVButton* toolButton(QWidget* parent, const QString& title, int x) {
    auto* b = new QVButton(parent);
    b->setTitle(title);
    b->setGeometry(x, 8, 70, 28);
    return b;
}

// Builds a window by hand from real controllers and plain containers. GoogleTest makes a new
// fixture object for each test, so the undo stack, the in-memory defaults and the scratch folder
// start fresh. The main queue, the layer coordinator, the undo provider and the preset defaults
// are shared by the process, so TearDown has to put those back.
class WindowTest : public ::testing::Test {
protected:
    // With these sizes the top bar is 1100 x 84 (44 of buttons, 40 of strip), the canvas area 1100
    // x 666 (900 - 44 - 40 - 150), the right panel 300 x 816 and the browser strip 1100 x 150 from
    // y 750.
    static constexpr int W = 1400, H = 900, kTop = 44, kBars = 40, kRight = 300, kBottom = 150;

    void SetUp() override {
        // The event loop drives the main queue, whose clock the test moves. The pump is the
        // test's own: the application in other tests of this program drives the same queue with a
        // pump of its own, and takes the queue's driver away when it goes.
        mainQueue().useManualClock(true);
        pump = std::make_unique<QVMainQueuePump>(&mainQueue());
        // A fatal failure here ends SetUp and skips the test body, but GoogleTest still runs
        // TearDown. That works on a half-built fixture because resetting an empty unique_ptr and
        // deleting a null window do nothing.
        ASSERT_TRUE(flowers());
        ASSERT_TRUE(scratch.isValid());
        QVRegisterLayerGroupClasses();
        QVLayerController::registerArchiveClasses();
        // The provider captures this fixture, so it must be cleared in TearDown before the fixture
        // goes.
        QVSetCurrentUndoManagerProvider([this] { return &undo; });
        QVConnectLayersUndo();
        // A raw pointer to the fixture's own defaults is handed to a process-wide setting;
        // TearDown sets it back to null before they are destroyed.
        QVPreset::setUserDefaults(defaults.get());
        QVPresetManager::Folders folders;
        folders.builtIn = fs::path(ORVANE_SOURCE_SHARE_DIR) / "Presets";
        // The user folder lies in the temporary directory, which QTemporaryDir removes with the
        // fixture. The built-in and denoise folders point into the source tree.
        folders.user = fs::path(scratch.path().toStdString()) / "user";
        folders.denoise = fs::path(ORVANE_SOURCE_SHARE_DIR) / "Denoise Presets";
        library = std::make_unique<QVPresetManager>(folders);

        window = new Window;
        window->setBackgroundColor(QColor(30, 30, 30));
        window->resize(W, H);
        window->setWindowTitle("Flowers_HDR");
        // The top bar: the tool buttons, and under them the strip where the EXIF bar, the brush
        // bar and the crop bar take turns.
        topBar = new QVBackgroundView(window);
        topBar->setBackgroundColor(QColor(45, 45, 45));
        topBar->setGeometry(0, 0, W - kRight, kTop + kBars);
        views.window = window;
        // The window serves as its own content view here; there is no separate content widget.
        views.content = window;
        views.topBar = topBar;
        views.moveButton = toolButton(topBar, "Move", 10);
        views.drawButton = toolButton(topBar, "Brush", 85);
        views.gradientButton = toolButton(topBar, "Gradient", 160);
        views.cropButton = toolButton(topBar, "Crop", 235);
        views.quickCompareButton = toolButton(topBar, "Compare", 330);
        views.detailedCompareButton = toolButton(topBar, "Split", 405);
        views.zoomPreviewButton = toolButton(topBar, "Navigator", 480);
        views.layersButton = toolButton(topBar, "Layers", 575);
        views.histogramButton = toolButton(topBar, "Histogram", 650);
        views.shareButton = toolButton(topBar, "Share", 745);
        views.undoButton = toolButton(topBar, "Undo", 840);
        views.redoButton = toolButton(topBar, "Redo", 915);
        auto* brushViewContainer = new QVBackgroundView(topBar);
        brushViewContainer->setBackgroundColor(QColor(38, 38, 38));
        // These are the top bar's coordinates: the strip begins under the 44-pixel button row.
        brushViewContainer->setGeometry(0, kTop, W - kRight, kBars);
        views.brushViewContainer = brushViewContainer;
        auto* image = new QVBackgroundView(window);
        image->setGeometry(0, kTop + kBars, W - kRight, H - kTop - kBars - kBottom);
        views.imageContainer = image;
        // One widget plays both roles, the image container and the background behind the canvas.
        views.backgroundView = image;
        views.leftContainer = new QWidget(window);
        // This lies over the left 200 pixels of the image area and, as a sibling created later,
        // stacks above it. No controller's view is placed in it here.
        views.leftContainer->setGeometry(0, kTop + kBars, 200, H - kTop - kBars - kBottom);
        views.rightContainer = new QWidget(window);
        views.rightContainer->setGeometry(W - kRight, kTop + kBars, kRight, H - kTop - kBars);
        views.bottomContainer = new QWidget(window);
        views.bottomContainer->setGeometry(0, H - kBottom, W - kRight, kBottom);

        preview = std::make_unique<QVPreviewController>(&mainQueue(), defaults.get());
        cropBar = std::make_unique<QVCropBarController>();
        brushBar = std::make_unique<QVBrushControlController>(nullptr, &mainQueue());
        // The context controller is given a raw pointer to the brush bar, so the bar is made first
        // and TearDown resets the context controller before the bar. For the same reason the
        // library is made before the side panel and the browser and outlives both.
        brushContext = std::make_unique<QVBrushContextController>(brushBar.get());
        exifBar = std::make_unique<QVExifInfoBarController>();
        sidePanel = std::make_unique<QVPresetsAdjustController>(&mainQueue(), defaults.get(), library.get());
        browser = std::make_unique<QVPresetCollectionController>(&mainQueue(), library.get());
        place(preview->view(), image);
        // The three bars fill the same strip, and place() shows them all. Which one stays visible
        // is left to the behaviour, and the key walk checks it.
        for (QWidget* bar : {exifBar->view(), brushBar->view(), cropBar->view()}) place(bar, brushViewContainer);
        place(sidePanel->view(), views.rightContainer);
        place(browser->view(), views.bottomContainer);

        // The behaviour receives raw pointers to the views and controllers, so it is created after
        // them and is the first to go in TearDown.
        behaviour = std::make_unique<QVMainWindowBehaviour>(
            views,
            QVMainWindowBehaviour::Children{preview.get(), cropBar.get(), brushBar.get(), brushContext.get(),
                                            exifBar.get(), sidePanel.get(), browser.get()},
            *defaults);
        behaviour->setUp();
        window->show();
        ASSERT_TRUE(uitest::waitUntil([&] { return window->isVisible(); }, 5));

        // As a loaded document arrives: bound first, then its picture reaches the controller.
        document = QVDocument::make();
        // Bare names without a folder. The picture itself is handed over below with
        // setImage(flowers()).
        document->setHDRPaths({"Flowers1.jpg", "Flowers2.jpg", "Flowers3.jpg"});
        binding = std::make_unique<QVDocumentBinding>(
            QVWindowChildren{preview.get(), cropBar.get(), brushBar.get(), brushContext.get(), exifBar.get(), sidePanel.get(),
                             browser.get()},
            *library, [this] { behaviour->tools().validateUndoRedo(); });
        binding->bind(document);
        // The same undo manager that the provider returns is passed here, so the window's undo and
        // the layers' undo work on one stack.
        behaviour->setDocument(document, &undo);
        document->layerController()->setImage(flowers());
        // The active layer is held by the process-wide coordinator, which is why TearDown resets
        // the coordinator before it lets the document go.
        QVLayerCoordinator::activateLayer(document->layerController()->layers().front());
        // Tests therefore start with a rendered picture on the canvas, not with one still being
        // prepared.
        ASSERT_TRUE(waitForPreview());
    }

    void TearDown() override {
        // The controllers go before the window that holds their views, as the main window's do.
        behaviour.reset();
        binding.reset();
        browser.reset();
        sidePanel.reset();
        exifBar.reset();
        brushContext.reset();
        brushBar.reset();
        cropBar.reset();
        preview.reset();
        delete window;
        // Work queued up to this point, including by the destructors above, runs while the
        // document, the library and the pump still exist.
        settle();
        QVLayerCoordinator::sharedCoordinator().reset();
        document.reset();
        library.reset();
        QVPreset::setUserDefaults(nullptr);
        QVSetCurrentUndoManagerProvider(nullptr);
        pump.reset();
        // The queue outlives the fixture, so blocks still waiting are dropped here instead of
        // running in a later test.
        mainQueue().discardPending();
    }

    // QWidget::setParent hides the widget, so show() is needed after it. The geometry is copied
    // once and no layout is installed, so a container resized later does not take its view along
    // through this call.
    static void place(QWidget* view, QWidget* container) {
        view->setParent(container);
        view->setGeometry(container->rect());
        view->show();
    }
    // Work can bounce between the image processing queue, Qt's events and the main queue, so each
    // round gives all three a turn. It stops once a pump returns 0 with nothing pending. The limit
    // of 50 rounds keeps work that keeps reposting itself from hanging the test; reaching it is
    // not reported. The manual clock is not moved here.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            runSynchronouslyOnImageProcessingQueue([] {});
            QCoreApplication::processEvents();
            if (mainQueue().pump() == 0 && !mainQueue().hasPending()) break;
        }
    }
    // The clock is manual, so the delayed preview request comes due only if the test moves time
    // past its delay; the extra 0.01 s puts it clearly beyond. The wait then needs a visible
    // preview layer, an image, no discarded state and no request outstanding together, since an
    // image alone could be one about to be replaced. Returns false after 60 seconds.
    bool waitForPreview() {
        mainQueue().advance(QVImageView::kPreviewRequestDelay + 0.01);
        return uitest::waitUntil(
            [&] {
                QVImageView* v = preview->mainImageView();
                return !v->previewLayerHidden() && v->previewImage() && !preview->discardStatePreview() &&
                       !v->hasPendingPreviewRequest();
            },
            60);
    }
    void key(Qt::Key k, const QString& text) {
        QTest::keyClick(window, k, Qt::NoModifier);
        (void)text;
        settle();
    }

    std::unique_ptr<QVMainQueuePump> pump;
    QTemporaryDir scratch;
    std::unique_ptr<qv::UserDefaults> defaults = qv::UserDefaults::inMemory();
    qv::UndoManager undo;
    std::unique_ptr<QVPresetManager> library;
    // Owned by the fixture and deleted by hand in TearDown, because its place in the order of
    // destruction matters.
    Window* window = nullptr;
    QVBackgroundView* topBar = nullptr;
    // Plain pointers; the widgets belong to the window through their Qt parents.
    QVMainWindowBehaviour::Views views;
    std::unique_ptr<QVPreviewController> preview;
    std::unique_ptr<QVCropBarController> cropBar;
    std::unique_ptr<QVBrushControlController> brushBar;
    std::unique_ptr<QVBrushContextController> brushContext;
    std::unique_ptr<QVExifInfoBarController> exifBar;
    std::unique_ptr<QVPresetsAdjustController> sidePanel;
    std::unique_ptr<QVPresetCollectionController> browser;
    std::unique_ptr<QVMainWindowBehaviour> behaviour;
    std::unique_ptr<QVDocumentBinding> binding;
    QVDocument::Ref document;
};

// The rows form one walk, not separate cases: each key acts on the state the row before left.
// Brush and erase leave the layers panel and the navigator open, gradient folds both, crop also
// disables the adjusters, and the second C leaves crop for navigate, where both must come back
// although two states in a row had them folded.
TEST_F(WindowTest, TheKeysWalkTheStatesAndEachShowsItsBars) {
    struct Step {
        Qt::Key key;
        const char* name;
        std::int8_t state;
        bool exif, brush, crop, layersExpanded, navigator, adjusters;
    };
    // The layers panel and the navigator are shown in navigate, to see them fold away and return.
    views.layersButton->setPushed(true);
    views.zoomPreviewButton->setPushed(true);
    behaviour->tools().toggleZoomPreview();
    const Step steps[] = {
        {Qt::Key_H, "state0_navigate", 0, true, false, false, true, true, true},
        {Qt::Key_B, "state1_brush", 1, false, true, false, true, true, true},
        {Qt::Key_X, "state2_erase", 2, false, true, false, true, true, true},
        {Qt::Key_G, "state3_gradient", 3, false, true, false, false, false, true},
        {Qt::Key_C, "state4_crop", 4, false, false, true, false, false, false},
        {Qt::Key_C, "state0_after_crop", 0, true, false, false, true, true, true},
    };
    for (const Step& s : steps) {
        QTest::keyClick(window, s.key);
        settle();
        EXPECT_EQ(int(behaviour->tools().actionState()), s.state) << s.name;
        // isHidden() reads the bar's own flag, so the answer does not depend on whether its
        // ancestors are visible.
        EXPECT_EQ(!exifBar->view()->isHidden(), s.exif) << s.name;
        EXPECT_EQ(!brushBar->view()->isHidden(), s.brush) << s.name;
        EXPECT_EQ(!cropBar->view()->isHidden(), s.crop) << s.name;
        EXPECT_EQ(views.layersButton->pushed(), s.layersExpanded) << s.name;
        EXPECT_EQ(preview->zoomPreviewVisible(), s.navigator) << s.name;
        EXPECT_EQ(sidePanel->adjustersEnabled(), s.adjusters) << s.name;
        // From here the expectation follows from the state number. In state 3, for example, the
        // gradient button and gradient mode must be on while the crop button and erasing are off,
        // so a flag left over from the previous state is caught.
        EXPECT_EQ(views.cropButton->pushed(), s.state == 4) << s.name;
        EXPECT_EQ(views.gradientButton->pushed(), s.state == 3) << s.name;
        EXPECT_EQ(brushBar->eraseMaskEnabled(), s.state == 2) << s.name;
        EXPECT_EQ(brushBar->gradientModeActive(), s.state == 3) << s.name;
        // The canvas controller reports an action state of its own, which must agree with the
        // tools'.
        EXPECT_EQ(int(preview->actionState()), s.state) << s.name;
        uitest::saveGrab(*window, s.name);
    }
    // A digit sets the brush's opacity in the brush states only.
    QTest::keyClick(window, Qt::Key_B);
    QTest::keyClick(window, Qt::Key_3);
    // The digit 3 gives an opacity of 30.
    EXPECT_EQ(brushBar->opacity(), 30);
    QTest::keyClick(window, Qt::Key_H);
    QTest::keyClick(window, Qt::Key_7);
    // Still 30: the 7 was typed in navigate, where it must not turn into 70.
    EXPECT_EQ(brushBar->opacity(), 30);
}

TEST_F(WindowTest, HoldingTheCompareKeyShowsTheOriginalUntilReleased) {
    QTest::keyPress(window, Qt::Key_Backslash);
    EXPECT_TRUE(views.quickCompareButton->pushed());
    QTest::keyRelease(window, Qt::Key_Backslash);
    EXPECT_FALSE(views.quickCompareButton->pushed());
    // Tab toggles the styles browser on its release (once the panel's earlier slide is over).
    mainQueue().advance(QVPresetsAdjustController::kAnimationFlagSeconds);
    ASSERT_FALSE(sidePanel->isAnimationInProgress());
    // The starting state is read, not assumed, so the test holds whether the browser begins shown
    // or hidden.
    const bool styles = sidePanel->stylesVisible();
    QTest::keyPress(window, Qt::Key_Tab);
    // The press alone must change nothing; the toggle belongs to the release below.
    EXPECT_EQ(sidePanel->stylesVisible(), styles);
    QTest::keyRelease(window, Qt::Key_Tab);
    EXPECT_NE(sidePanel->stylesVisible(), styles);
    // The browser slid with it: shown at the window's bottom edge, or just below it.
    EXPECT_TRUE(uitest::waitUntil(
        [&] { return views.bottomContainer->y() == (sidePanel->stylesVisible() ? H - kBottom : H); }, 5));
}

TEST_F(WindowTest, ExportsMatchTheCanvasPicture) {
    // The canvas's picture, at its own size, in sRGB.
    QVImage::Ref shown = preview->mainImageView()->previewImage();
    ASSERT_TRUE(shown);
    const int w = int(shown->imageWidth()), h = int(shown->imageHeight());
    // Four floats per pixel, rows packed without padding. Converting w to size_t first makes the
    // whole product use the wider type.
    std::vector<float> canvas(std::size_t(w) * h * 4);
    // The canvas image is in its own colour space; converting it to sRGB gives the exported files
    // one common reference.
    ASSERT_TRUE(qv::convertARGBBuffer(shown->data(), canvas.data(), w, h, *shown->colorSpace(), *qv::sRGBColorSpace()));

    struct Row {
        const char* type;
        const char* depthItem;  // nullptr: the type has no depth choice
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
        // Made anew for each row, so the alerts checked below belong to this export alone.
        PanelDialogs dialogs;
        behaviour->documentCommands().exportImage();
        ASSERT_TRUE(dialogs.options()) << r.type;
        EXPECT_EQ(dialogs.panel.fileName, "Flowers_HDR");
        // The type comes before the depth, because whether there is a depth to choose depends on
        // the type.
        choose(dialogs.options()->typePopUp(), r.type);
        if (r.depthItem) choose(dialogs.options()->depthPopUp(), r.depthItem);
        const QString path = scratch.filePath(r.file);
        dialogs.answer(path);
        // The file is written after the panel is answered, so its arrival is polled for up to 60
        // seconds.
        ASSERT_TRUE(uitest::waitUntil([&] { return QFileInfo::exists(path); }, 60)) << r.type;
        // Lets an alert posted at the end of the export arrive before the check that there are
        // none.
        settle();
        EXPECT_TRUE(dialogs.alerts.empty()) << dialogs.alertTexts().join('\n').toStdString();

        OIIO::ImageBuf file(path.toStdString());
        // Reading as float puts 8-bit and 16-bit files on the same 0 to 1 scale for the
        // comparison.
        ASSERT_TRUE(file.read(0, 0, true, OIIO::TypeDesc::FLOAT)) << r.type;
        // The export has the merge's full size, which need not be the w x h of the canvas picture.
        EXPECT_EQ(file.spec().width, int(flowers()->imageWidth()));
        EXPECT_EQ(file.spec().height, int(flowers()->imageHeight()));
        // spec() describes the float buffer after the read; nativespec() still tells the format
        // stored in the file.
        EXPECT_EQ(file.nativespec().format, r.stored) << r.type;
        const double mean = shelltest::meanDifferenceFromCanvas(file, canvas, w, h);
        // A negative mean would slip through the upper limit below, so it is ruled out first.
        ASSERT_GE(mean, 0) << r.type;
        // On the 0 to 1 scale, 0.03 is about 7.7 of 255 levels, averaged over the picture.
        EXPECT_LT(mean, 0.03) << r.type << ": the export differs from the canvas by " << mean;
        std::printf("%s: mean difference from the canvas %.4f over %d x %d\n", r.type, mean, w, h);
    }
}

// A canvas given its document before its window has a size (as when a picture opens at launch)
// fits the picture to the room it gets once the window is laid out.
TEST(CanvasFit, APictureGivenBeforeTheWindowIsSizedFitsTheRoomItGetsLater) {
    mainQueue().useManualClock(true);
    // Declared before the other local objects, so it is destroyed after them.
    QVMainQueuePump pump(&mainQueue());
    ASSERT_TRUE(flowers());
    QVRegisterLayerGroupClasses();
    QVLayerController::registerArchiveClasses();
    qv::UndoManager undo;
    // The lambda refers to the local undo manager, so the provider is cleared again before this
    // function returns.
    QVSetCurrentUndoManagerProvider([&] { return &undo; });
    QVConnectLayersUndo();
    auto defaults = qv::UserDefaults::inMemory();
    auto host = std::make_unique<QVBackgroundView>();
    host->setBackgroundColor(QColor(30, 30, 30));
    auto preview = std::make_unique<QVPreviewController>(&mainQueue(), defaults.get());
    preview->view()->setParent(host.get());  // Qt's small default size, not yet shown
    QVDocument::Ref document = QVDocument::make();
    preview->setLayerController(document->layerController());
    document->layerController()->setImage(flowers());
    QVLayerCoordinator::activateLayer(document->layerController()->layers().front());
    // Ten steps of 0.05 s let half a second of queue time pass while the view still has its small
    // default size, so work started by the early picture can come due before the resize.
    for (int i = 0; i < 10; ++i) {
        mainQueue().advance(0.05);
        QApplication::processEvents();
    }
    host->resize(800, 500);
    // No layout ties the view to the host, so it is given the new size by hand.
    preview->view()->setGeometry(host->rect());
    host->show();
    QVImageView* view = preview->mainImageView();
    ASSERT_TRUE(uitest::waitUntil(
        [&] {
            // The clock moves on each poll, because work delayed by the resize would otherwise
            // never come due under the manual clock.
            mainQueue().advance(0.05);
            return view->isVisible() && view->previewImage() != nullptr;
        },
        60));
    const qvcanvas::Rect room = view->workingBounds(), frame = view->croppedLayerFrame();
    // The whole picture in the room, nearly touching it on one side, in its own proportions.
    EXPECT_GE(frame.x, room.x - 0.5);
    EXPECT_GE(frame.y, room.y - 0.5);
    EXPECT_LE(frame.maxX(), room.maxX() + 0.5);
    EXPECT_LE(frame.maxY(), room.maxY() + 0.5);
    // The larger ratio belongs to the side that limits the fit. In a room of 800 x 500, a 3:2
    // picture could be 750 x 500: the ratios are 0.94 and 1.0, and the height decides. A picture
    // left at the size of the small early view would fall short of 0.9.
    EXPECT_GT(std::max(frame.width / room.width, frame.height / room.height), 0.9)
        << frame.width << " x " << frame.height << " in " << room.width << " x " << room.height;
    // The merge is 1080 x 720, a ratio of 1.5. A frame of 750 x 500 passes, while 750 x 504 (about
    // 1.488) already fails.
    EXPECT_NEAR(frame.width / frame.height, 1080.0 / 720.0, 0.01);
    uitest::saveGrab(*host, "canvas_fit_after_late_size");

    // The canvas lets go of the layers first, then the controller goes while the host that parents
    // its view still exists, then the host. The coordinator is reset before the document, as in
    // the fixture's TearDown.
    preview->setLayerController(nullptr);
    preview.reset();
    host.reset();
    QApplication::processEvents();
    QVLayerCoordinator::sharedCoordinator().reset();
    document.reset();
    QVSetCurrentUndoManagerProvider(nullptr);
    mainQueue().discardPending();
}

}  // namespace

}  // namespace window_behaviour
