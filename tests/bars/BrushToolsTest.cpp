// The mask tool bar and the brush popover: ranges, defaults, steps and clamps, the values written
// into the active mask, the tilt and angle conversions, the callback codes, the mask actions menu
// and its validation, the brush picture and cursors, the fifteen presets and their selection
// rules, and where the popover opens and how it closes.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BarsTestUtil.h"
#include "BarsMouse.h"
#include "UiTestSupport.h"
#include "foundation/NotificationCenter.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVBrushContextController.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVInfoBarControlView.h"
#include "ui/bars/QVInfoBarSizeControlView.h"
#include "ui/bars/QVInfoBarZoomControlView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVDropView.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"

namespace {

// The fixture puts a real mask bar into a shown host widget, over a document with one active
// layer. Each callback of the bar lands in codes and each cursor notice in cursorChanges, so a
// test acts on the bar or its buttons and then compares these records with the active mask.
class BrushToolsTest : public barstest::DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        // The mask tests build their expected planes with 64 * 48 bytes, so this size and theirs
        // must change together.
        install(64, 48);
        // Positions expected further down, such as the centred middle view and the popover flush
        // with the right and bottom edges, are worked out from 1440 and 560.
        host.reset(uitest::darkHost(1440, 560));
        // The bar gets the fixture's own queue, so a report it defers waits there until a test
        // pumps it.
        bar = std::make_unique<QVBrushControlController>(nullptr, &mainQueue);
        bar->setLayerController(controller);
        bar->view()->setParent(host.get());
        bar->setCallback([this](int code, double value) { codes.push_back({code, value}); });
        cursorObserver = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVCursorDidChangeNotification,
                                            nullptr, [this](const qv::Notification&) { ++cursorChanges; });
        host->show();
    }
    // The order matters. The popover controller was built on a plain pointer to the bar, so it
    // goes first. The bar's view is a child of host, and a Qt parent deletes its children, so the
    // bar goes before host. The document goes last, since the bar works on its layers.
    void TearDown() override {
        cursorObserver.reset();
        context.reset();
        bar.reset();
        host.reset();
        QApplication::processEvents();
        DocumentFixture::TearDown();
    }
    // Looked up afresh on each call, so it follows a change of active layer. It needs an active
    // layer, so it can't be used after the coordinator is reset.
    QVMask::Ref mask() { return QVLayerCoordinator::activeLayer()->mask(); }
    // One call of the bar's callback, kept in the order of arrival.
    struct Code {
        int code;
        double value;
    };

    // Members are destroyed in reverse order, so even without TearDown the observer would go
    // first, then context, bar and host.
    std::unique_ptr<QWidget> host;
    std::unique_ptr<QVBrushControlController> bar;
    std::unique_ptr<QVBrushContextController> context;
    std::vector<Code> codes;
    int cursorChanges = 0;
    qv::ScopedObserver cursorObserver;
};

}  // namespace

// Start and default differ in one row only: the gradient's opacity starts at 100, while its
// default is 50.
TEST_F(BrushToolsTest, ControlsRangesAndDefaults) {
    struct Case {
        QVInfoBarControlView* control;
        const char* title;
        double min, max, def, start;
        const char* symbol;
    } cases[] = {
        {bar->sizeControl(), "Size", 10, 400, 250, 250, ""},
        {bar->opacityControl(), "Opacity", 1, 100, 50, 50, ""},
        {bar->softnessControl(), "Softness", 0, 100, 100, 100, ""},
        {bar->angleControlView(), "Angle", 0, 360, 180, 180, "°"},
        {bar->gradientOpacityControlView(), "Opacity", 0, 100, 50, 100, ""},
        {bar->zoomControl(), "Zoom:", 25, 300, 100, 100, "%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.control->titleLabel()->text(), c.title);
        EXPECT_EQ(c.control->minValue(), c.min) << c.title;
        EXPECT_EQ(c.control->maxValue(), c.max) << c.title;
        EXPECT_EQ(c.control->defaultValue(), c.def) << c.title;
        EXPECT_EQ(c.control->value(), c.start) << c.title;
        // The degree sign takes more than one byte in UTF-8, so the text is decoded before it is
        // compared.
        EXPECT_EQ(c.control->specialSymbol(), QString::fromUtf8(c.symbol)) << c.title;
    }
    // The control counts in percent and this getter in fractions, so the starting 100 reads as
    // 1.0.
    EXPECT_EQ(bar->gradientOpacity(), 1.0);
    // The brush values are held, not shown in the bar.
    EXPECT_FALSE(bar->sizeControl()->isVisibleTo(bar->view()));
}

TEST_F(BrushToolsTest, StepsAndClamps) {
    // The third and last rows show a plain step, 100 to 112 for size and 50 to 40 for softness.
    // The other rows start 5 away from a limit, less than a step, and must stop exactly on it: 395
    // gives 400, not 407.
    struct Case {
        int start;
        void (QVBrushControlController::*step)();
        bool size;
        int expected;
    } cases[] = {
        {395, &QVBrushControlController::increaseRadius, true, 400},
        {15, &QVBrushControlController::decreaseRadius, true, 10},
        {100, &QVBrushControlController::increaseRadius, true, 112},
        {95, &QVBrushControlController::increaseSoftness, false, 100},
        {5, &QVBrushControlController::decreaseSoftness, false, 0},
        {50, &QVBrushControlController::decreaseSoftness, false, 40},
    };
    for (const Case& c : cases) {
        // Each row sets its own start, so no row depends on where the one before it ended.
        c.size ? bar->setBrushSize(c.start) : bar->setSoftness(c.start);
        (bar.get()->*c.step)();
        EXPECT_EQ(c.size ? bar->brushSize() : bar->softness(), c.expected) << c.start;
    }
}

// The bar holds a diameter and percentages, the mask a radius and fractions: size 120 becomes
// radius 60, opacity 30 becomes 0.3 and softness 40 becomes 0.4.
TEST_F(BrushToolsTest, ValuesGoIntoTheActiveMaskAndTheCursorFollows) {
    // Notices posted while the fixture was being set up must not count.
    cursorChanges = 0;
    bar->setBrushSize(120);
    bar->setOpacity(30);
    bar->setSoftness(40);
    bar->setPenAdjustOpacity(true);
    bar->setPenAdjustRadius(true);
    EXPECT_EQ(mask()->brushRadius(), 60);
    EXPECT_DOUBLE_EQ(mask()->opacity(), 0.3);
    EXPECT_DOUBLE_EQ(mask()->softness(), 0.4);
    EXPECT_TRUE(mask()->penAdjustOpacity());
    EXPECT_TRUE(mask()->penAdjustRadius());
    // Five setters ran above, the two pen switches among them, and five notices are expected.
    EXPECT_EQ(cursorChanges, 5);
    // The brush cursor: twice the radius across; none without a radius or an active layer.
    auto cursor = bar->currentBrushCursorInAdjustMode(false);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->pixmap().size(), QSize(120, 120));
    // Size and softness change how the brush looks, so their controls show a drawn cursor while
    // sliding. Opacity keeps the plain horizontal one.
    EXPECT_EQ(bar->sizeControl()->slidingCursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(bar->softnessControl()->slidingCursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(bar->opacityControl()->slidingCursor().shape(), Qt::SizeHorCursor);
    // Zero is written to the mask itself, as the bar's size range begins at 10. The missing cursor
    // shows that the mask's radius decides, not the size held by the bar.
    mask()->setBrushRadius(0);
    EXPECT_FALSE(bar->currentBrushCursorInAdjustMode(false));
    QVLayerCoordinator::sharedCoordinator().reset();
    EXPECT_FALSE(bar->currentBrushCursorInAdjustMode(false));
}

// The flag given to the callback is the state in effect when the user asks, not the one wanted:
// Draw clicked while erasing reports true. The callback here only records, so the bar goes on
// erasing until setEraseMaskEnabled is called again.
TEST_F(BrushToolsTest, DrawEraseAndOption) {
    std::vector<bool> asked;
    bar->setSwitchDrawEraseCallback([&](bool erasing) { asked.push_back(erasing); });
    cursorChanges = 0;
    bar->setEraseMaskEnabled(true);
    EXPECT_TRUE(mask()->eraseMode());
    // The state shows on two pairs of buttons, Draw and Erase and the two outlets, and both pairs
    // must agree.
    EXPECT_TRUE(bar->eraseButton()->pushed());
    EXPECT_TRUE(bar->eraseButtonOutlet()->pushed());
    EXPECT_FALSE(bar->drawButton()->pushed());
    EXPECT_FALSE(bar->brushButtonOutlet()->pushed());
    EXPECT_EQ(cursorChanges, 1);
    bar->setOptionKeyPressed(true);
    bar->setOptionKeyPressed(true);  // no change, no notice
    EXPECT_EQ(cursorChanges, 2);
    // The effective state: erasing, inverted while Option is held.
    bar->toggleDrawErase();
    bar->setOptionKeyPressed(false);
    bar->toggleDrawErase();
    // Erase mode is on throughout. With Option held the effective state is drawing, so the first
    // toggle reports false; after its release the second reports true.
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    // The buttons ask for the other tool only.
    asked.clear();
    QTest::mouseClick(bar->eraseButton(), Qt::LeftButton, {}, QPoint(5, 5));  // already erasing
    QTest::mouseClick(bar->drawButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(asked, std::vector<bool>{true});
    // The erase cursor shows a minus sign: no black vertical bar above the centre.
    const QImage paint = bar->currentBrushCursorInAdjustMode(false)->pixmap().toImage();
    bar->setEraseMaskEnabled(false);
    const QImage draw = bar->currentBrushCursorInAdjustMode(false)->pixmap().toImage();
    const int c = paint.width() / 2;
    // Rows of an image count downwards, so c - 3 lies three pixels above the centre, where the two
    // signs differ.
    EXPECT_NE(paint.pixelColor(c, c - 3), draw.pixelColor(c, c - 3));
}

// Angle value v: tilt (v - 180) / 180 pi - correction; a tilt shows (correction + tilt) in
// degrees + 180, brought once into 0..360.
TEST_F(BrushToolsTest, TiltAndAngleConversions) {
    // Worked through: 3 pi / 2 is 270 degrees, plus 180 is 450, less 360 shows 90. With a
    // correction, 0.25 + 0.1 = 0.35 radians is about 20.05 degrees and shows as 200.
    struct FromTilt {
        double tilt, correction, shown;
    } fromTilt[] = {
        {M_PI / 2, 0, 270}, {-M_PI, 0, 0}, {3 * M_PI / 2, 0, 90}, {0.25, 0.1, (0.35) * 180 / M_PI + 180},
        {-3 * M_PI / 2, 0, 270},  // -270 + 180 = -90, plus 360
    };
    for (const FromTilt& c : fromTilt) {
        // Set before the tilt, because the angle shown is the sum of both.
        bar->setAngleCorrection(c.correction);
        bar->setTiltInRadians(c.tilt + 1e-7);  // a different value first: equal ones are ignored
        bar->setTiltInRadians(c.tilt);
        // The tilt is not folded into half a turn either way: fmod keeps the sign, so -3 pi / 2
        // must come back as itself and not as pi / 2.
        EXPECT_NEAR(bar->tiltInRadians(), std::fmod(c.tilt, 2 * M_PI), 1e-12);
        // The control holds whole degrees with the fraction cut off, so 200.05 is expected as 200.
        EXPECT_EQ(bar->angleControlView()->value(), std::trunc(c.shown + 1e-9)) << c.tilt;
    }
    // The way back. For 90 with a correction of 0.2: (90 - 180) / 180 pi is -pi / 2, and taking
    // off the correction leaves -pi / 2 - 0.2.
    struct FromAngle {
        int value;
        double correction, tilt;
    } fromAngle[] = {{270, 0, M_PI / 2}, {180, 0, 0}, {0, 0, -M_PI}, {180, 0.1, -0.1}, {90, 0.2, -M_PI / 2 - 0.2}};
    for (const FromAngle& c : fromAngle) {
        bar->setAngleCorrection(c.correction);
        bar->angleControlView()->setValue(c.value);
        // Cleared after the value is set, so that the single report counted below can come only
        // from angleChanged.
        codes.clear();
        bar->angleChanged(bar->angleControlView());
        EXPECT_NEAR(bar->tiltInRadians(), c.tilt, 1e-12) << c.value;
        EXPECT_TRUE(codes.empty());  // reported on the next turn of the main queue
        mainQueue.pump();
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0].code, QVBrushControlController::GradientAngle);
        EXPECT_NEAR(codes[0].value, c.tilt, 1e-12);
    }
}

TEST_F(BrushToolsTest, GradientCodesAndOpacity) {
    // Apply and Cancel belong to the gradient part, which is shown only in this mode.
    bar->setGradientModeActive(true);
    QTest::mouseClick(bar->applyButton(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(bar->cancelButton(), Qt::LeftButton, {}, QPoint(5, 5));
    bar->setGradientModeActive(false);
    QTest::mouseClick(bar->gradientButton(), Qt::LeftButton, {}, QPoint(5, 5));
    bar->gradientOpacityControlView()->setValue(40);
    bar->valueChanged(bar->gradientOpacityControlView());
    bar->setGradientOpacity(0.4);  // the same: nothing
    bar->setGradientOpacity(0.7);
    std::vector<int> got;
    for (const Code& c : codes) got.push_back(c.code);
    // In the order of the actions: Apply gives 1, Cancel 0, the gradient button 4, and each real
    // change of opacity 3. Unlike the angle's report, these arrive without pumping the queue.
    EXPECT_EQ(got, (std::vector<int>{1, 0, 4, 3, 3}));
    // The first opacity report: 40 percent on the control goes out as the fraction 0.4. The
    // repeated 0.4 that follows adds no entry, so the next one already holds 0.7.
    EXPECT_DOUBLE_EQ(codes[3].value, 0.4);
    EXPECT_DOUBLE_EQ(codes[4].value, 0.7);
    EXPECT_DOUBLE_EQ(bar->gradientOpacity(), 0.7);
}

TEST_F(BrushToolsTest, GradientModeSwapsThePartsAndDisablesMaskActions) {
    // The false row comes second on purpose: it checks that leaving the mode brings back
    // everything that entering it hid or disabled.
    struct Case {
        bool active;
    } cases[] = {{true}, {false}};
    for (const Case& c : cases) {
        bar->setGradientModeActive(c.active);
        EXPECT_EQ(bar->gradientModeActive(), c.active);
        EXPECT_EQ(bar->gradientView()->isVisible(), c.active);
        EXPECT_EQ(bar->brushViewPRO()->isVisible(), !c.active);
        EXPECT_EQ(bar->zoomControl()->isVisible(), !c.active);
        // Every button that would edit the mask must be off while a gradient is being set, and on
        // again afterwards.
        for (QVButton* b : {bar->maskActionsDropdown(), bar->clearButton(), bar->invertButton(), bar->fillButton(),
                            bar->fillLuminanceButton()})
            EXPECT_EQ(b->buttonEnabled(), !c.active);
    }
}

TEST_F(BrushToolsTest, MaskActionsMenuAndItsValidation) {
    QMenu* menu = bar->maskActionsMenu();
    QStringList titles;
    for (QAction* a : menu->actions()) titles << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(titles, (QStringList{"Invert", "Fill", "Create Luminosity Mask", "-", "Copy Mask", "Paste Mask"}));
    bool crop = false, gradient = false;
    // Both queries read local flags by reference, so changing a flag in the loop is seen at the
    // next validation without setting the query again.
    bar->setCropModeQuery([&] { return crop; });
    bar->setGradientModeQuery([&] { return gradient; });
    // Finds an entry by its exact text and gives null when there is none, so a renamed entry has
    // to be renamed in the calls below too.
    auto item = [&](const char* title) {
        for (QAction* a : menu->actions())
            if (a->text() == title) return a;
        return static_cast<QAction*>(nullptr);
    };
    // Read by columns: Invert and Fill are off only while cropping, the luminosity mask is on in
    // each row, Copy needs neither tool active, and Paste needs that and a copied mask as well.
    struct Case {
        bool crop, gradient, copied;
        bool invert, fill, luminosity, copy, paste;
    } cases[] = {
        {false, false, false, true, true, true, true, false},
        {false, false, true, true, true, true, true, true},
        {false, true, true, true, true, true, false, false},   // the gradient tool
        {true, false, true, false, false, true, false, false},  // cropping
    };
    for (const Case& c : cases) {
        crop = c.crop;
        gradient = c.gradient;
        // Nothing here takes a copy back, so the row without one has to come first.
        if (c.copied) QVLayerCoordinator::sharedCoordinator().copyLayerMaskFromLayer(nullptr);
        EXPECT_EQ(bar->validateMenuItem(item("Invert")), c.invert);
        EXPECT_EQ(bar->validateMenuItem(item("Fill")), c.fill);
        EXPECT_EQ(bar->validateMenuItem(item("Create Luminosity Mask")), c.luminosity);
        EXPECT_EQ(bar->validateMenuItem(item("Copy Mask")), c.copy);
        EXPECT_EQ(bar->validateMenuItem(item("Paste Mask")), c.paste);
    }
    // The last row left cropping on, which would keep Paste Mask disabled when the menu opens.
    crop = false;
    gradient = false;
    bar->toggleMaskActionsMenu();
    // The menu need not be up when the call returns, hence the wait. It is an ASSERT because the
    // checks that follow need an open menu.
    ASSERT_TRUE(uitest::waitUntil([&] { return menu->isVisible(); }, 5));
    EXPECT_TRUE(item("Paste Mask")->isEnabled());  // validated as it opens
    uitest::saveGrab(*menu, "mask_actions_menu");
    menu->hide();
}

TEST_F(BrushToolsTest, MaskActionsEditTheActiveMask) {
    // The count below must come from this test's click alone.
    QVStatistics::reset();
    bar->fillMask();
    EXPECT_TRUE(mask()->firstLayerMode());
    bar->clearMask();
    EXPECT_EQ(plane(*mask()), std::vector<std::uint8_t>(64 * 48, 0));
    // Inverting the cleared mask leaves it full, 255 everywhere. The luminosity mask is built from
    // there, so any value below 255 must have been written by it.
    bar->invertMask();
    EXPECT_EQ(plane(*mask()), std::vector<std::uint8_t>(64 * 48, 255));
    QTest::mouseClick(bar->fillLuminanceButton(), Qt::LeftButton, {}, QPoint(5, 5));
    // The mask is read only after the pending work has run.
    drain();
    EXPECT_EQ(QVStatistics::count("luminosityMask"), 1);
    const auto lum = plane(*mask());
    EXPECT_LT(lum[0], 255);  // the picture's brightness, no longer full
    EXPECT_GT(lum[0], 0);
    // The overlay switch.
    bar->toggleShowMask();
    EXPECT_TRUE(bar->showMaskEnabled());
    EXPECT_TRUE(controller->showMask());
    QTest::mouseClick(bar->showMaskButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(controller->showMask());
}

// Settings flow in two directions. Changing layers within a document writes the bar's values into
// the newly active mask, size 80 arriving as radius 40. The first activation after a reset goes
// the other way, and the bar reads the mask.
TEST_F(BrushToolsTest, BrushSettingsTravelFromLayerToLayer) {
    bar->setBrushSize(80);
    bar->setSoftness(20);
    bar->setOpacity(70);
    bar->setEraseMaskEnabled(true);
    QVLayer::Ref upper = controller->addLayerAboveLayer(controller->layers().front());
    QVLayerCoordinator::activateLayer(upper);
    drain();
    EXPECT_EQ(upper->mask()->brushRadius(), 40);
    EXPECT_DOUBLE_EQ(upper->mask()->softness(), 0.2);
    EXPECT_DOUBLE_EQ(upper->mask()->opacity(), 0.7);
    EXPECT_TRUE(upper->mask()->eraseMode());
    // A new document's first activation: the bar takes the mask's values.
    QVLayerCoordinator::sharedCoordinator().reset();
    auto other = QVLayerController::make();
    other->setImage(barstest::makeImage(20, 10, [](std::size_t, std::size_t) {
        return std::array<float, 4>{1, .5f, .5f, .5f};
    }));
    // An empty job, run only for the wait, since the new document's layer is read right after it.
    runSynchronouslyOnImageProcessingQueue([] {});
    QVMask::Ref fresh = other->layers().front()->mask();
    // Values unlike the bar's 80, 20 and 70, so that the checks below can tell which side won:
    // radius 33 must show as size 66.
    fresh->setBrushRadius(33);
    fresh->setSoftness(0.6);
    fresh->setOpacity(0.9);
    QVLayerCoordinator::activateLayer(other->layers().front());
    EXPECT_EQ(bar->brushSize(), 66);
    EXPECT_EQ(bar->softness(), 60);
    EXPECT_EQ(bar->opacity(), 90);
    // The active layer belongs to the local document, so it is let go before that document leaves
    // scope.
    QVLayerCoordinator::sharedCoordinator().reset();
    drain();
}

TEST_F(BrushToolsTest, ANewImageShowsTheMasksValuesAndResetsTheGradientControls) {
    // The values go straight into the mask and the controls, which leaves the bar out of step
    // until the notice arrives.
    mask()->setBrushRadius(45);
    mask()->setSoftness(0.3);
    mask()->setOpacity(0.8);
    bar->angleControlView()->setValue(90);
    bar->gradientOpacityControlView()->setValue(20);
    qv::NotificationCenter::defaultCenter().post(QVLayerControllerNewImageIsSetNotification, controller.get());
    EXPECT_EQ(bar->brushSize(), 90);
    EXPECT_EQ(bar->softness(), 30);
    EXPECT_EQ(bar->opacity(), 80);
    EXPECT_EQ(bar->angleControlView()->value(), 180);
    // The gradient's opacity goes back to its starting 100, not to the control's default of 50.
    EXPECT_EQ(bar->gradientOpacityControlView()->value(), 100);
}

// outer = size / 400, inner = (outer - 0.0001)(100 - softness) / 100, alpha = opacity / 100.
TEST_F(BrushToolsTest, BrushPicture) {
    const int H = bar->dropdownButton()->height();
    // The largest size gives an outer radius of 400 / 400 = 1, and softness 100 gives an inner
    // radius of 0, so the whole disc is a fade.
    bar->setBrushSize(400);
    bar->setOpacity(100);
    bar->setSoftness(100);
    const QImage fade = bar->drawBrushImage();
    ASSERT_EQ(fade.size(), QSize(2 * H, 2 * H - 10));
    const int cx = fade.width() / 2, cy = fade.height() / 2;
    // The picture is 10 pixels lower than it is wide, so the height limits the radius. Samples are
    // taken along the horizontal through the centre, at fractions of R.
    const double R = std::min(fade.width(), fade.height()) / 2.0;
    // Pure fade: full at the centre, falling along the radius.
    EXPECT_GE(fade.pixelColor(cx, cy).alpha(), 245);
    const int a1 = fade.pixelColor(cx + int(R * 0.3), cy).alpha(), a2 = fade.pixelColor(cx + int(R * 0.7), cy).alpha();
    EXPECT_LT(a1, 250);
    EXPECT_LT(a2, a1);
    // Softness 0 puts the inner radius at 0.9999, so samples up to 0.9 of the radius all lie in
    // the solid part.
    bar->setSoftness(0);
    const QImage disc = bar->drawBrushImage();
    // Solid up to almost the outer radius.
    for (double f : {0.0, 0.5, 0.9}) EXPECT_GE(disc.pixelColor(cx + int(R * f), cy).alpha(), 250) << f;
    // At half opacity the disc lies over the gradient's own flat part: 1 - (1 - 0.5)^2.
    bar->setOpacity(50);
    const QImage half = bar->drawBrushImage();
    // Two layers of 0.5 leave 0.5 * 0.5 = 0.25 uncovered, so alpha is 0.75 * 255, about 191; the 2
    // allows for rounding.
    for (double f : {0.0, 0.5, 0.9}) EXPECT_NEAR(half.pixelColor(cx + int(R * f), cy).alpha(), 0.75 * 255, 2) << f;
    bar->setBrushSize(200);  // outer 0.5: nothing beyond half the radius
    EXPECT_EQ(bar->drawBrushImage().pixelColor(cx + int(R * 0.75), cy).alpha(), 0);
    // The drop-down button shows it at its height.
    EXPECT_FALSE(bar->dropdownButton()->pushedStateImage().isNull());

    // The picture is fitted into the square with its proportions kept: 100 x 50 into 40 scales by
    // 0.4 to 40 x 20. For 3 x 1000 into 10 the factor is 0.01, the width falls to 0.03, and the
    // result is an empty image, as it is for an empty source.
    struct Scale {
        QSize source;
        int side;
        QSize expected;
    } scales[] = {{{100, 50}, 40, {40, 20}}, {{30, 90}, 45, {15, 45}}, {{0, 10}, 20, {0, 0}}, {{3, 1000}, 10, {0, 0}}};
    for (const Scale& s : scales) {
        QImage source(s.source, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it is filled first; the 0 x 10 one is null and has
        // none to fill.
        if (!source.isNull()) source.fill(Qt::white);
        const QImage out = QVBrushControlController::scaleImage(source, QSize(s.side, s.side));
        EXPECT_EQ(out.size(), s.expected) << s.source.width() << "x" << s.source.height();
    }
}

TEST_F(BrushToolsTest, ZoomAndTheMiddleView) {
    std::vector<std::int64_t> zooms;
    bar->setZoomSwitchCallback([&](std::int64_t z) { zooms.push_back(z); });
    // The range is widened first; the value set next is then rounded to a whole percent, 149.5 to
    // 150.
    bar->setMinZoom(10, 800);
    bar->setZoom(149.5);
    EXPECT_EQ(bar->zoom(), 150);
    // Choosing a menu entry goes out through the switch callback; the second entry stands for 50.
    bar->zoomControl()->zoomMenu()->actions()[1]->trigger();
    EXPECT_EQ(zooms, std::vector<std::int64_t>{50});

    auto* middle = new QWidget;
    middle->resize(200, 20);
    bar->setMiddleView(middle);
    EXPECT_EQ(middle->parentWidget(), bar->view());
    // Centred both ways: (1440 - 200) / 2 = 620 across, and 10 down for a view 20 high in a bar of
    // 40.
    EXPECT_EQ(middle->x(), (1440 - 200) / 2);
    EXPECT_EQ(middle->y(), 10);
    // A narrow bar: the middle view gives way to the brush part.
    host->resize(500, 560);
    bar->view()->resize(500, 40);
    EXPECT_LE(middle->x() + middle->width(), bar->brushViewPRO()->x());
    // Passing null gives the widget back without a parent. Host would no longer delete it, so the
    // test does.
    bar->setMiddleView(nullptr);
    EXPECT_EQ(middle->parentWidget(), nullptr);
    delete middle;
}

// Makes no check of its own; it saves pictures of both modes to be looked at.
TEST_F(BrushToolsTest, Grabs) {
    bar->setBrushSize(180);
    bar->setSoftness(60);
    bar->updateBrushImage();
    bar->setZoom(100);
    uitest::saveGrab(*bar->view(), "mask_tool_bar");
    bar->setGradientModeActive(true);
    bar->setTiltInRadians(-0.35);
    uitest::saveGrab(*bar->view(), "mask_tool_bar_gradient");
}

// The controls a person sees in the bar, in the bar's coordinates: its own buttons and the shown
// part's controls (the parts themselves are only holders).
std::vector<std::pair<QString, QRect>> shownControls(QVBrushControlController& bar) {
    std::vector<std::pair<QString, QRect>> shown;
    QWidget* view = bar.view();
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isHidden()) continue;
        if (child == bar.brushViewPRO() || child == bar.gradientView()) {
            // These positions are relative to the part, so they are shifted by its place in the
            // bar. A hidden part has already been skipped, and its controls with it.
            for (QWidget* inner : child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!inner->isHidden())
                    shown.push_back({inner->objectName() + "/" + inner->metaObject()->className(),
                                     inner->geometry().translated(child->pos())});
            continue;
        }
        QString name = child->metaObject()->className();
        if (auto* b = qobject_cast<QVButton*>(child)) name += " " + b->title();
        shown.push_back({name, child->geometry()});
    }
    return shown;
}

// The window's narrowest widths leave the bar the window's width less the side panel's 300
// points: no control may lie over another or past the bar's edge, in brush mode or in gradient
// mode, and the brush tools, Draw, Erase, the gradient's Angle, Opacity, Cancel and Apply stay.
TEST_F(BrushToolsTest, AtTheWindowsNarrowestWidthsNoControlCoversAnother) {
    const int sidePanel = 300;
    // These leave bars 600, 650, 700 and 1440 wide. The widest must stay last, because the checks
    // after the loop rely on the width it leaves behind.
    for (int window : {900, 950, 1000, 1740}) {
        const int width = window - sidePanel;
        for (bool gradient : {false, true}) {
            bar->setGradientModeActive(gradient);
            host->resize(width, 560);
            bar->view()->resize(width, 40);
            // Lets pending layout and show events run before the geometry is read.
            QApplication::processEvents();
            const auto shown = shownControls(*bar);
            for (std::size_t i = 0; i < shown.size(); ++i) {
                const QRect& a = shown[i].second;
                EXPECT_TRUE(QRect(0, 0, width, 40).contains(a))
                    << window << (gradient ? " gradient " : " brush ") << shown[i].first.toStdString();
                // Starting at i + 1 compares each pair once and no control with itself. Rectangles
                // that merely touch do not intersect, so neighbours may stand edge to edge.
                for (std::size_t j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE(a.intersects(shown[j].second))
                        << window << (gradient ? " gradient: " : " brush: ") << shown[i].first.toStdString()
                        << " over " << shown[j].first.toStdString();
            }
            // These two choose the tool, so they must stay in both modes and at each width.
            for (QWidget* kept : {static_cast<QWidget*>(bar->brushButtonOutlet()),
                                  static_cast<QWidget*>(bar->gradientButton())})
                EXPECT_TRUE(kept->isVisible()) << window;
            if (gradient) {
                for (QWidget* kept : {static_cast<QWidget*>(bar->angleControlView()),
                                      static_cast<QWidget*>(bar->gradientOpacityControlView()),
                                      static_cast<QWidget*>(bar->applyButton())})
                    EXPECT_TRUE(kept->isVisible()) << window;
            } else {
                for (QWidget* kept : {bar->drawButton(), bar->eraseButton(), bar->dropdownButton()})
                    EXPECT_TRUE(kept->isVisible()) << window;
            }
            uitest::saveGrab(*bar->view(), QString("mask_tool_bar_%1_%2").arg(window).arg(gradient ? "gradient" : "brush"));
        }
        // Brush mode is restored for the next width, and after the last one for the wide-bar
        // checks below.
        bar->setGradientModeActive(false);
    }
    // A wide bar shows every button, the mask actions where they always stood, and the zoom.
    EXPECT_TRUE(bar->zoomControl()->isVisible());
    for (QVButton* b : {bar->invertButton(), bar->clearButton(), bar->fillButton(), bar->fillLuminanceButton(),
                        bar->maskActionsDropdown(), bar->showMaskButton()})
        EXPECT_TRUE(b->isVisible()) << b->title().toStdString();
    // Fixed places, so a change to the narrow layout cannot shift the wide one unnoticed.
    EXPECT_EQ(bar->maskActionsDropdown()->x(), 538);
    EXPECT_EQ(bar->fillLuminanceButton()->x(), 458);
}

// ---- the brush popover ----

class BrushPopoverTest : public BrushToolsTest {
protected:
    void SetUp() override {
        BrushToolsTest::SetUp();
        canvas = new QWidget(host.get());
        canvas->setGeometry(0, 0, 1440, 560);
        // The canvas covers the whole host and was created after the bar, so it would lie on top
        // and take the bar's clicks if it were not lowered.
        canvas->lower();
        // A child made after its parent is on screen stays hidden until it is shown.
        canvas->show();
        context = std::make_unique<QVBrushContextController>(bar.get());
        bar->setDropdownAction([this](QVAbstractButton* b) {
            b->setPushed(true);
            // The 40 is the height taken by the bars at the top; the popover may reach 5 above
            // that line and no further.
            context->showFromButton(canvas, 40, b);
        });
    }
    // Buttons are stored row by row, five to a row, with row 0 the lowest on screen: row 1, column
    // 2 is index 7.
    QVButton* preset(int row, int column) { return context->buttons()[std::size_t(row * 5 + column)]; }
    // Owned by host, its parent, and deleted with it.
    QWidget* canvas = nullptr;
};

TEST_F(BrushPopoverTest, SlidersShowTheBarsValues) {
    struct Case {
        QVSlider* slider;
        double min, max;
    } cases[] = {
        {context->sizeSlider(), 10, 400}, {context->opacitySlider(), 1, 100}, {context->softnessSlider(), 0, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.slider->minValue(), c.min);
        EXPECT_EQ(c.slider->maxValue(), c.max);
        // Unlike the bar's own controls, the popover's sliders have a default of 0.
        EXPECT_EQ(c.slider->defaultValue(), 0);
    }
    EXPECT_EQ(context->sizeSlider()->value(), 250);
    EXPECT_EQ(context->opacitySlider()->value(), 50);
    EXPECT_EQ(context->softnessSlider()->value(), 100);
    bar->setBrushSize(120);
    // Reads the bar's values into the sliders again after the bar was changed from elsewhere.
    context->validateSliderValues();
    EXPECT_EQ(context->sizeSlider()->value(), 120);
}

TEST_F(BrushPopoverTest, PresetsSetSizeSoftnessAndOpacity) {
    // Rows by creation (row 0 the lowest on screen, size 270), columns left to right.
    struct Case {
        int row, column;
        int size, softness, opacity;
        const char* pictogram;
    } cases[] = {
        {1, 2, 150, 75, 100, "br_8"}, {1, 4, 150, 75, 50, "br_10"}, {0, 0, 270, 0, 100, "br_11"},
        {2, 1, 75, 25, 100, "br_2"},  {2, 3, 75, 0, 50, "br_4"},    {0, 4, 270, 75, 50, "br_15"},
    };
    for (const Case& c : cases) {
        QVButton* b = preset(c.row, c.column);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_TRUE(b->pushed());
        EXPECT_EQ(bar->brushSize(), c.size) << c.pictogram;
        EXPECT_EQ(bar->softness(), c.softness) << c.pictogram;
        EXPECT_EQ(bar->opacity(), c.opacity) << c.pictogram;
        EXPECT_EQ(context->sizeSlider()->value(), c.size);
        // The radius is not rounded: size 75 must give 37.5, hence the division by 2.0.
        EXPECT_EQ(mask()->brushRadius(), c.size / 2.0);
        int pushed = 0;
        for (QVButton* other : context->buttons()) pushed += other->pushed();
        // Choosing a preset must release the one chosen in the previous row.
        EXPECT_EQ(pushed, 1);
    }
    // Row 0 is the lowest row on screen, row 2 the highest.
    EXPECT_GT(preset(0, 0)->y(), preset(1, 0)->y());
    EXPECT_GT(preset(1, 0)->y(), preset(2, 0)->y());
    EXPECT_EQ(preset(0, 1)->x() - preset(0, 0)->x(), preset(0, 0)->width() - 1);  // shared borders
}

TEST_F(BrushPopoverTest, SelectionRules) {
    QVButton* b = preset(1, 2);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10));  // a chosen preset stays chosen
    EXPECT_TRUE(b->pushed());
    // Dragging opacity keeps the preset; size releases it.
    struct Case {
        QVSlider* slider;
        bool kept;
    } cases[] = {{context->opacitySlider(), true}, {context->sizeSlider(), false}};
    for (const Case& c : cases) {
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10));
        // The preset may be released or still chosen from the pass before, so a second click is
        // made only if the first did not leave it pushed.
        if (!b->pushed()) QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10));
        ASSERT_TRUE(b->pushed());
        QVSliderView* view = c.slider->sliderView();
        // The thumb's frame is read next, and it is right only after the slider has been laid out.
        view->layoutIfNeeded();
        const QRectF f = view->thumbFrame();
        const QPoint thumb(int(f.center().x()), int(f.center().y()));
        QTest::mousePress(view, Qt::LeftButton, {}, thumb);
        barstest::mouseDrag(view, thumb - QPoint(15, 0));
        // Checked between press and release, as the adjusting state belongs to a drag in progress.
        EXPECT_TRUE(context->isAdjusting());
        QTest::mouseRelease(view, Qt::LeftButton, {}, thumb - QPoint(15, 0));
        EXPECT_EQ(b->pushed(), c.kept);
    }
    EXPECT_EQ(context->opacitySlider()->slidingCursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(context->sizeSlider()->slidingCursor().shape(), Qt::BitmapCursor);
    // The slider can stop between whole numbers, while the bar keeps the whole part.
    EXPECT_EQ(bar->brushSize(), int(context->sizeSlider()->value()));
    // A new image releases every preset.
    QTest::mouseClick(preset(0, 3), Qt::LeftButton, {}, QPoint(10, 10));
    qv::NotificationCenter::defaultCenter().post(QVLayerControllerNewImageIsSetNotification, controller.get());
    for (QVButton* other : context->buttons()) EXPECT_FALSE(other->pushed());
}

TEST_F(BrushPopoverTest, OpensInsideTheCanvasArea) {
    const QSize F = context->view()->size();
    // Each origin is the click less (5, 20), then held inside the area. A click at (2, 300) would
    // give x = -3 and is moved to 0; one at (400, 50) would give y = 30 and is stopped at 35, 5
    // above the line at 40.
    struct Case {
        QPoint click;  // in the window
        QPoint origin;
        const char* name;
    } cases[] = {
        {{400, 300}, {395, 280}, "middle: 5 left of the point, the point 20 below the top"},
        {{1430, 300}, {1440 - F.width(), 280}, "right edge: flush with it"},
        {{2, 300}, {0, 280}, "left edge"},
        {{400, 50}, {395, 40 - 5}, "top: 5 over the bars"},
        {{400, 550}, {395, 560 - F.height()}, "bottom edge"},
    };
    for (const Case& c : cases) {
        context->showAtPoint(canvas, 40, c.click, nullptr);
        EXPECT_TRUE(context->isShown()) << c.name;
        EXPECT_EQ(context->view()->pos(), c.origin) << c.name;
        // Opened at a point there is no button to point to, so no tongue is shown; opened from the
        // button the flag is 1.
        EXPECT_EQ(context->dropView()->tonguePositionFlag(), 0u);
        context->hide();
        EXPECT_FALSE(context->isShown());
    }
}

TEST_F(BrushPopoverTest, ClosesOnAPressOutsideItsBody) {
    context->showAtPoint(canvas, 40, QPoint(400, 300), nullptr);
    const QRect f = context->view()->geometry();
    // Inside the body: stays.
    QTest::mouseClick(context->view(), Qt::LeftButton, {}, QPoint(f.width() / 2, 30));
    EXPECT_TRUE(context->isShown());
    // On the 20-point top margin: closes, and the press goes on.
    QTest::mouseClick(context->view(), Qt::LeftButton, {}, QPoint(f.width() / 2, 10));
    EXPECT_FALSE(context->isShown());
    // Outside, with the right button.
    context->showAtPoint(canvas, 40, QPoint(400, 300), nullptr);
    int pressesBelow = 0;
    // Counts presses sent to the canvas and returns false, so they are passed on as usual.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) ++*n;
            return false;
        }
    } counter(&pressesBelow);
    canvas->installEventFilter(&counter);
    QTest::mouseClick(canvas, Qt::RightButton, {}, QPoint(900, 500));
    EXPECT_FALSE(context->isShown());
    EXPECT_EQ(pressesBelow, 1);  // it reached the view below
    canvas->removeEventFilter(&counter);
}

TEST_F(BrushPopoverTest, TheDropDownButtonOpensAndOnlyClosesIt) {
    QVButton* dropdown = bar->dropdownButton();
    QTest::mouseClick(dropdown, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(context->isShown());
    EXPECT_EQ(context->dropView()->tonguePositionFlag(), 1u);
    EXPECT_TRUE(dropdown->pushed());
    // Under the button: 104 to the left of its corner (less 5), its top 5 over the canvas area.
    const QPoint corner = dropdown->mapTo(host.get(), QPoint(0, dropdown->height()));
    EXPECT_EQ(context->view()->x(), corner.x() - 104 - 5);
    EXPECT_EQ(context->view()->y(), 40 - 5);
    uitest::saveGrab(*host, "brush_popover");
    // A press on the button closes the popover and is swallowed: it does not open again.
    QTest::mouseClick(dropdown, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(context->isShown());
    EXPECT_FALSE(dropdown->pushed());
    // Hiding (a tool switch) leaves the button as it is.
    QTest::mouseClick(dropdown, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(context->isShown());
    // Only a press that closes the popover releases the button. Whoever calls hide has to see to
    // the button's state separately.
    context->hide();
    EXPECT_TRUE(dropdown->pushed());
}

// Each switch is a toggle that reaches the bar and, through it, the active mask; the third click
// turns pen opacity off again.
TEST_F(BrushPopoverTest, PenSwitches) {
    QTest::mouseClick(context->penOpacityButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(bar->penAdjustOpacity());
    EXPECT_TRUE(mask()->penAdjustOpacity());
    QTest::mouseClick(context->penRadiusButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(mask()->penAdjustRadius());
    QTest::mouseClick(context->penOpacityButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(mask()->penAdjustOpacity());
}
