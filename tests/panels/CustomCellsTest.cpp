// The custom cells of the adjustment panel: layer properties, vignette centre, texture overlay and
// the colour toning swatches, each over the real effects and layer stack.

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QMenu>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

#include "PanelsTestSupport.h"
#include "effects/QVClassRegistry.h"
#include "layercore/QVCropDescription.h"
#include "presets/QVTexturesManager.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVPopUpButton.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningPreset.h"
#include "ui/panels/QVCellConfigurator.h"
#include "ui/panels/QVColorFilterPresetsCell.h"
#include "ui/panels/QVDirtAndScratchesCell.h"
#include "ui/panels/QVLayerPropertiesCellView.h"
#include "ui/panels/QVPanelsEnvironment.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/panels/QVSplitToningPresetsCell.h"
#include "ui/panels/QVVignetteControlCell.h"
#include "ui/services/QVSPopUpButton.h"

using namespace panels_test;

namespace {

double alphaOf(QWidget* w) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

QStringList titles(QMenu* menu) {
    QStringList list;
    for (QAction* a : menu->actions()) list << (a->isSeparator() ? QString("-") : a->text());
    return list;
}

QAction* itemTitled(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title) return a;
    return nullptr;
}

int undoSteps(qv::UndoManager& undo) {
    int n = 0;
    while (undo.canUndo() && n < 100) undo.undo(), ++n;
    return n;
}

class CustomCellsTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        host.reset(uitest::darkHost(300, 160));
        host->show();
    }
    void TearDown() override {
        host.reset();
        QVTexturesManager::setOpenPanel(nullptr);
        PanelTest::TearDown();
    }
    template <class T>
    T* place(T* cell) {
        cell->setParent(host.get());
        cell->move(0, 4);
        cell->show();
        return cell;
    }
    std::unique_ptr<QWidget> host;
};

// ---- layer properties ----

TEST_F(CustomCellsTest, ExposureValueTexts) {
    const struct {
        double ev;
        const char* text;
    } cases[] = {{2.0, "EV +2.0"}, {-0.7, "EV -0.7"}, {0.0, "EV +0.0"}, {-1.33, "EV -1.3"}, {1.25, "EV +1.3"}};  // a tie rounds away from zero
    for (const auto& c : cases) EXPECT_EQ(QVExposureValueText(c.ev), c.text) << c.ev;
}

TEST_F(CustomCellsTest, LayerPropertiesOfASingleImage) {
    install();
    auto bottom = controller->layers().front();
    auto upper = controller->addLayerAboveLayer(bottom);
    drain();
    auto* cell = place(QVLayerPropertiesCellView::cell());
    cell->setCurrentLayer(upper);
    EXPECT_EQ(titles(cell->sourceMenu()), QStringList({"Previous Layer", "-", "Custom Texture...", "-", "Dirt", "Grain", "Paper"}));
    EXPECT_EQ(titles(cell->blendModeMenu()), QStringList({"Normal", "Soft Light", "Hard Light", "Overlay", "Multiply",
                                                          "Screen", "Luminosity", "Color"}));
    EXPECT_EQ(titles(cell->textureMappingMenu()), QStringList({"Fill", "Stretch To Fit"}));
    EXPECT_EQ(cell->blendModeButton()->title(), "Normal");
    EXPECT_EQ(cell->useOriginalSourceButton()->title(), "Previous Layer");
    EXPECT_TRUE(cell->blendModeButton()->buttonEnabled());
    EXPECT_EQ(alphaOf(cell->blendModeLabel()), 1.0);
    // Without a texture the mapping is dimmed and off.
    EXPECT_EQ(alphaOf(cell->textureMappingLabel()), 0.4);
    EXPECT_FALSE(cell->textureMappingButton()->buttonEnabled());
    uitest::saveGrab(*host, "layer_properties_upper");

    // A blend mode from the menu: with undo, and the title follows.
    undo().removeAllActions();
    itemTitled(cell->blendModeMenu(), "Soft Light")->trigger();
    EXPECT_EQ(upper->blendMode(), 1);
    EXPECT_EQ(cell->blendModeButton()->title(), "Soft Light");
    EXPECT_EQ(undoSteps(undo()), 1);
    EXPECT_EQ(upper->blendMode(), 0);
    EXPECT_EQ(cell->blendModeButton()->title(), "Normal");

    // The bottom layer edits none of this.
    cell->setCurrentLayer(bottom);
    EXPECT_FALSE(cell->blendModeButton()->buttonEnabled());
    EXPECT_FALSE(cell->useOriginalSourceButton()->buttonEnabled());
    EXPECT_EQ(alphaOf(cell->blendModeLabel()), 0.4);
    EXPECT_EQ(alphaOf(cell->useOriginalSourceLabel()), 0.4);
    uitest::saveGrab(*host, "layer_properties_bottom");
    delete cell;
}

TEST_F(CustomCellsTest, LayerPropertiesOfABracket) {
    QVImage::Ref merged = flowersMerge();
    ASSERT_TRUE(merged);
    install(merged);
    auto upper = controller->addLayerAboveLayer(controller->layers().front());
    drain();
    auto* cell = place(QVLayerPropertiesCellView::cell());
    cell->setCurrentLayer(upper);
    // One item per frame, titled with its exposure value from the image's list.
    QStringList expected({"Previous Layer", "-", "Custom Texture...", "-"});
    const auto& evs = merged->hdrEVValues();
    ASSERT_EQ(evs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const double ev = evs[i].numberAsDouble();
        char text[64];
        std::snprintf(text, sizeof text, "HDR Frame %d (EV %s%.1f)", i, ev < 0 ? "-" : "+", std::fabs(ev));
        expected << text;
    }
    expected << "-" << "Dirt" << "Grain" << "Paper";  // the textures that come with the application
    EXPECT_EQ(titles(cell->sourceMenu()), expected);

    // Another source: one undo step; the title drops "HDR ".
    undo().removeAllActions();
    QAction* frame1 = cell->sourceMenu()->actions()[5];
    frame1->trigger();
    EXPECT_EQ(upper->originalSourceIndex(), 1);
    EXPECT_EQ(cell->useOriginalSourceButton()->title(), QString(expected[5]).remove("HDR "));
    // The checked source again: nothing, and no undo step.
    frame1->trigger();
    EXPECT_EQ(upper->originalSourceIndex(), 1);
    EXPECT_TRUE(frame1->isChecked());
    EXPECT_EQ(undoSteps(undo()), 1);
    EXPECT_EQ(upper->originalSourceIndex(), QVOriginalSourceNone);
    uitest::saveGrab(*host, "layer_properties_bracket");
    delete cell;
}

TEST_F(CustomCellsTest, AFrameOutsideTheExposureListIsTitledAlone) {
    // The second frame cannot be read (no number in the list); frames 5 and 20000000 lie beyond it.
    QVImage::Ref merged = flowersMerge();
    ASSERT_TRUE(merged);
    auto image = rampImage(48, 32);
    image->setHdrFrames({merged->hdrFrames()[0], {1, 2, 3, 4}});
    install(image);
    auto upper = controller->addLayerAboveLayer(controller->layers().front());
    drain();
    auto* cell = place(QVLayerPropertiesCellView::cell());
    cell->setCurrentLayer(upper);
    EXPECT_EQ(cell->titleForSourceWithTag(1), "HDR Frame 1");
    EXPECT_EQ(cell->titleForSourceWithTag(5), "HDR Frame 5");
    EXPECT_EQ(cell->titleForSourceWithTag(20000000), "HDR Frame 20000000");
    EXPECT_TRUE(cell->titleForSourceWithTag(0).startsWith("HDR Frame 0 (EV "));
    upper->setOriginalSourceIndex(5, false);
    EXPECT_EQ(cell->useOriginalSourceButton()->title(), "Frame 5");
    delete cell;
}

TEST_F(CustomCellsTest, ATextureFromTheChooser) {
    install();
    auto upper = controller->addLayerAboveLayer(controller->layers().front());
    drain();
    QVLayerCoordinator::activateLayer(upper);
    auto* cell = place(QVLayerPropertiesCellView::cell());
    cell->setCurrentLayer(upper);
    auto preset = QVPreset::withName("Look");
    QVLayerCoordinator::activatePreset(preset);
    ASSERT_EQ(QVLayerCoordinator::activePreset(), preset);
    undo().removeAllActions();

    // Cancelled: the layer, the preset and the undo history stay.
    QVTexturesManager::setOpenPanel([](const std::vector<std::string>&, auto done) { done(std::nullopt); });
    itemTitled(cell->sourceMenu(), "Custom Texture...")->trigger();
    EXPECT_EQ(upper->texture(), nullptr);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
    EXPECT_FALSE(undo().canUndo());

    // Chosen: the texture over the layers below, the preset dropped, one undo step for the texture.
    QTemporaryDir folder;
    const std::string path = folder.filePath("texture_fixture.png").toStdString();
    ASSERT_TRUE(uitest::solid(32, 32, QColor(120, 90, 60)).save(QString::fromStdString(path)));
    QVTexturesManager::setOpenPanel([path](const std::vector<std::string>&, auto done) { done(path); });
    itemTitled(cell->sourceMenu(), "Custom Texture...")->trigger();
    ASSERT_TRUE(upper->texture());
    EXPECT_EQ(upper->texture()->texturePath(), path);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);
    EXPECT_EQ(cell->useOriginalSourceButton()->title(), "Custom Texture...");
    EXPECT_EQ(alphaOf(cell->textureMappingLabel()), 1.0);
    EXPECT_TRUE(cell->textureMappingButton()->buttonEnabled());
    for (QAction* a : cell->sourceMenu()->actions()) cell->validateMenuItem(a);
    EXPECT_FALSE(cell->sourceMenu()->actions()[0]->isChecked());  // no source item while textured
    EXPECT_TRUE(itemTitled(cell->sourceMenu(), "Custom Texture...")->isChecked());
    uitest::saveGrab(*host, "layer_properties_texture");
    undo().undo();  // the texture goes, in one step
    EXPECT_EQ(upper->texture(), nullptr);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);
    undo().undo();  // then the preset comes back
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
    delete cell;
}

// ---- vignette centre ----

struct PickHost {
    QVPanelsEnvironment environment;
    QVPanelsEnvironment::CenterPick kept;
    int calls = 0;
    bool overlay = false;
    PickHost() {
        environment.pickCenter = [this](QVPanelsEnvironment::CenterPick callback) {
            kept = std::move(callback);
            ++calls;
        };
        environment.isCenterPickUnderWay = [this] { return static_cast<bool>(kept); };
        environment.isOverlayActive = [this] { return overlay; };
    }
    // The canvas's click: the kept callback once, then forgotten.
    void click(double x, double y) {
        auto callback = std::move(kept);
        kept = nullptr;
        if (callback) callback(x, y);
    }
};

std::shared_ptr<QVCustomCellParameter> centreOf(const QVLayer::Ref& layer) {
    for (const auto& g : layer->groups())
        for (const auto& p : g->parameters())
            if (auto c = std::dynamic_pointer_cast<QVCustomCellParameter>(p); c && c->cellClass() == "QVVignetteControlCell")
                return c;
    return nullptr;
}

std::pair<double, double> valuesOf(const std::shared_ptr<QVCustomCellParameter>& p) {
    const auto v = p->values();
    return {v[0].scalar().numberAsDouble(), v[1].scalar().numberAsDouble()};
}

TEST_F(CustomCellsTest, PlacingTheVignetteCentre) {
    install();
    auto layer = controller->layers().front();
    auto centre = centreOf(layer);
    ASSERT_TRUE(centre);
    // The centre counts (and its cell is on) while the vignette's amount is away from 0.
    for (const auto& g : layer->groups())
        for (const auto& p : g->parameters())
            if (p->identifier() == "QVVignetteEffect_Amount") p->setValue(-50);
    ASSERT_TRUE(centre->enabled());
    PickHost pick;
    QVCellConfigurator configurator;
    configurator.setEnvironment(&pick.environment);
    configurator.setCellsEnabled(true);
    auto* cell = place(static_cast<QVVignetteControlCell*>(configurator.makeCellForItem(centre, nullptr)));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->placeCenterButton()->pushed());
    undo().removeAllActions();

    QTest::mouseClick(cell->placeCenterButton(), Qt::LeftButton);
    EXPECT_TRUE(cell->placeCenterButton()->pushed());
    ASSERT_TRUE(pick.kept);
    uitest::saveGrab(*host, "vignette_centre_picking");
    // The point comes in uncropped-image fractions and is stored as it is.
    pick.click(0.3, 0.6);
    EXPECT_EQ(valuesOf(centre), std::make_pair(0.3, 0.6));
    EXPECT_FALSE(cell->placeCenterButton()->pushed());
    EXPECT_EQ(undoSteps(undo()), 1);
    EXPECT_EQ(valuesOf(centre), std::make_pair(0.5, 0.5));

    // A point with a negative coordinate changes nothing but ends the pick.
    QTest::mouseClick(cell->placeCenterButton(), Qt::LeftButton);
    pick.click(-0.1, 0.4);
    EXPECT_EQ(valuesOf(centre), std::make_pair(0.5, 0.5));
    EXPECT_FALSE(cell->placeCenterButton()->pushed());
    // Two clicks: the pick is armed and then ended with no callback.
    QTest::mouseClick(cell->placeCenterButton(), Qt::LeftButton);
    QTest::mouseClick(cell->placeCenterButton(), Qt::LeftButton);
    EXPECT_FALSE(pick.kept);
    EXPECT_EQ(pick.calls, 4);
    // Reset writes the middle with undo even when it is already there.
    undo().removeAllActions();
    QTest::mouseClick(cell->resetButton(), Qt::LeftButton);
    EXPECT_TRUE(undo().canUndo());
    EXPECT_EQ(valuesOf(centre), std::make_pair(0.5, 0.5));

    // The gradient tool on the canvas turns both buttons off until it ends.
    pick.overlay = true;
    qv::NotificationCenter::defaultCenter().post(QVOverlayChangedNotification, &pick);
    EXPECT_FALSE(cell->placeCenterButton()->buttonEnabled());
    EXPECT_FALSE(cell->resetButton()->buttonEnabled());
    pick.overlay = false;
    qv::NotificationCenter::defaultCenter().post(QVOverlayChangedNotification, &pick);
    EXPECT_TRUE(cell->resetButton()->buttonEnabled());
    // A cell made while a pick is under way shows it.
    QTest::mouseClick(cell->placeCenterButton(), Qt::LeftButton);
    std::unique_ptr<QVCellView> second(configurator.makeCellForItem(centre, nullptr));
    EXPECT_TRUE(static_cast<QVVignetteControlCell*>(second.get())->placeCenterButton()->pushed());
    configurator.cleanCellBindings(cell);
    delete cell;
}

TEST_F(CustomCellsTest, AVignetteCentrePickedOnACroppedImageSitsWhereItWasClicked) {
    // A 200 x 100 grey picture cropped to its right half; the user clicks the middle of what the
    // canvas shows, which is (0.75, 0.5) of the uncropped image.
    install(greyImage(200, 100, 0.4f));
    auto crop = QVCropDescription::descriptionForImageSize({200, 100});
    crop->setCropRect({100, 0, 100, 100});
    controller->setCropDescription(crop, true);
    drain();
    controller->setProcessRect({0, 0, 100, 100}, {100, 100});
    drain();
    auto render = [&] {
        QVImage::Ref picture;
        controller->getOutputImages([&](QVImage::Ref image, QVImage::Ref) { picture = image; });
        drain();
        return picture;
    };
    const QVImage::Ref plain = render();
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->imageWidth(), 100u);
    auto layer = controller->layers().front();
    for (const auto& g : layer->groups())
        for (const auto& p : g->parameters())
            if (p->identifier() == "QVVignetteEffect_Amount") p->setValue(-100);
    auto centre = centreOf(layer);
    ASSERT_TRUE(centre->enabled());
    PickHost pick;
    QVCellConfigurator configurator;
    configurator.setEnvironment(&pick.environment);
    configurator.setCellsEnabled(true);
    std::unique_ptr<QVCellView> cell(configurator.makeCellForItem(centre, nullptr));
    auto* vignette = static_cast<QVVignetteControlCell*>(cell.get());
    QTest::mouseClick(vignette->placeCenterButton(), Qt::LeftButton);
    pick.click(0.75, 0.5);
    EXPECT_EQ(valuesOf(centre), std::make_pair(0.75, 0.5));
    const QVImage::Ref darkened = render();
    ASSERT_TRUE(darkened);
    // The darkening is centred on the middle of the cropped picture: the share of the plain
    // picture each pixel keeps has its centre of mass there (within a pixel and a half), and the
    // middle keeps the most.
    auto kept = [&](int x, int y) {
        const std::size_t i = 4 * (std::size_t(y) * 100 + x) + 2;
        return darkened->data()[i] / plain->data()[i];
    };
    double mass = 0, mx = 0, my = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const double w = 1.0 - kept(x, y);  // how much was darkened
            mass += w, mx += w * (x + 0.5), my += w * (y + 0.5);
        }
    ASSERT_GT(mass, 0);
    EXPECT_NEAR(mx / mass, 50, 1.5);
    EXPECT_NEAR(my / mass, 50, 1.5);
    EXPECT_GT(kept(50, 50), kept(5, 50) + 0.05);
    QLabel* shown = new QLabel(host.get());
    shown->setPixmap(QPixmap::fromImage(toQImage(darkened)));
    shown->setGeometry(0, 0, 100, 100);
    shown->show();
    uitest::saveGrab(*host, "vignette_cropped");
    configurator.cleanCellBindings(cell.get());
}

// ---- texture overlay ----

TEST_F(CustomCellsTest, TextureOverlayTitles) {
    QVSetLocalizationProvider([](std::string_view key) -> std::string {
        if (key == "Paper") return "Papier";
        if (key == "Old Paper") return "Altes Papier";
        return {};
    });
    const struct {
        const char* id;
        const char* title;
    } cases[] = {{"Paper", "Papier"}, {"Paper 12", "Papier 12"}, {"Old Paper", "Old Paper"},
                 {"Paper Grain Fine", "Paper Grain Fine"}, {"Dust", "Dust"}};
    for (const auto& c : cases) EXPECT_EQ(QVDirtAndScratchesCell::titleForTextureID(c.id), c.title) << c.id;
    QVSetLocalizationProvider(nullptr);
}

TEST_F(CustomCellsTest, TextureOverlayCell) {
    QVRegisterLayerGroupClasses();
    auto parameter = QVCustomCellParameter::parameterWithCellClass(
        "QVDirtAndScratchesCell", {qv::ArchiveValue::object(QVTexture::emptyTexture())});
    parameter->setEnabled(true);
    uitest::ScriptedDialogs dialogs;
    auto* cell = place(QVDirtAndScratchesCell::cell());
    cell->setItem(parameter);
    EXPECT_FALSE(cell->popupButton()->buttonEnabled());
    EXPECT_FALSE(cell->selectTextureView()->isHidden());
    uitest::saveGrab(*host, "texture_overlay_empty");

    // Cancelled: nothing but the button's release.
    dialogs.openAnswers = {QStringList()};
    QTest::mouseClick(cell->button(), Qt::LeftButton);
    EXPECT_FALSE(cell->button()->pushed());
    ASSERT_TRUE(cell->selectedTexture());
    EXPECT_TRUE(cell->selectedTexture()->isEmpty());
    EXPECT_FALSE(undo().canUndo());

    QTemporaryDir folder;
    const QString path = folder.filePath("Paper Grain.png");
    ASSERT_TRUE(uitest::solid(64, 64, QColor(200, 180, 150)).save(path));
    dialogs.openAnswers = {QStringList({path})};
    QTest::mouseClick(cell->button(), Qt::LeftButton);
    ASSERT_TRUE(cell->selectedTexture());
    EXPECT_EQ(cell->selectedTexture()->texturePath(), path.toStdString());
    EXPECT_EQ(cell->button()->title(), "Paper Grain.png");
    EXPECT_TRUE(cell->popupButton()->buttonEnabled());
    EXPECT_TRUE(cell->selectTextureView()->isHidden());
    auto stored = std::dynamic_pointer_cast<QVTexture>(parameter->values().front().objectValue());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->texturePath(), path.toStdString());
    uitest::saveGrab(*host, "texture_overlay_chosen");

    // A blend mode from the pop-up, then undo: the mode and the texture come back in turn.
    cell->popupButton()->popUpMenu()->actions()[4]->trigger();
    EXPECT_EQ(std::dynamic_pointer_cast<QVTexture>(parameter->values().front().objectValue())->blendMode(), 4u);
    undo().undo();
    EXPECT_EQ(std::dynamic_pointer_cast<QVTexture>(parameter->values().front().objectValue())->blendMode(),
              stored->blendMode());
    EXPECT_EQ(cell->popupButton()->selectedTag(), static_cast<std::int64_t>(stored->blendMode()));
    undo().undo();
    EXPECT_TRUE(cell->selectedTexture()->isEmpty());
    EXPECT_FALSE(cell->selectTextureView()->isHidden());
    delete cell;
}

// In a scrolled panel the button first comes into view with 50 points to spare, over 0.1 s on
// the cell's clock, and only then does the open panel run. A chosen texture shows under a dark
// strip (black at half opacity) that carries the title, and the caption keeps its state's alpha.
TEST_F(CustomCellsTest, TheTextureButtonScrollsIntoViewBeforeThePanelOpens) {
    QVRegisterLayerGroupClasses();
    auto parameter = QVCustomCellParameter::parameterWithCellClass(
        "QVDirtAndScratchesCell", {qv::ArchiveValue::object(QVTexture::emptyTexture())});
    parameter->setEnabled(true);
    uitest::ScriptedDialogs dialogs;
    auto* scroll = new QScrollArea(host.get());
    scroll->setGeometry(0, 0, 300, 200);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->resize(289, 600);
    scroll->setWidget(content);
    auto* cell = QVDirtAndScratchesCell::cell();
    cell->setParent(content);
    cell->move(0, 400);
    cell->setAnimationQueue(&mainQueue());
    cell->setItem(parameter);
    scroll->show();
    QApplication::processEvents();
    QScrollBar* bar = scroll->verticalScrollBar();
    const int visible = scroll->viewport()->height();
    const int buttonTop = 400 + cell->button()->y(), buttonBottom = buttonTop + cell->button()->height();
    const struct {
        int start, target;
    } cases[] = {
        {0, buttonBottom + 50 - visible},    // below the visible part: its bottom edge 50 points up
        {bar->maximum(), buttonTop - 50},    // above it: its top edge 50 points down
    };
    for (const auto& c : cases) {
        bar->setValue(c.start);
        dialogs.openAnswers = {QStringList()};
        const std::size_t asked = dialogs.openPanels.size();
        QTest::mouseClick(cell->button(), Qt::LeftButton);
        EXPECT_EQ(dialogs.openPanels.size(), asked);  // not before the button is in view
        mainQueue().advance(0.055);                   // the step at 0.05 s: half way
        EXPECT_EQ(bar->value(), c.start + static_cast<int>(std::lround((c.target - c.start) * 0.5)));
        EXPECT_EQ(dialogs.openPanels.size(), asked);
        mainQueue().advance(0.1);
        EXPECT_EQ(bar->value(), c.target);
        EXPECT_EQ(dialogs.openPanels.size(), asked + 1);
        EXPECT_FALSE(cell->button()->pushed());
    }
    uitest::saveGrab(*host, "texture_overlay_scrolled_into_view");

    QTemporaryDir folder;
    const QString path = folder.filePath("Paper Grain.png");
    ASSERT_TRUE(uitest::solid(64, 64, QColor(200, 180, 150)).save(path));
    dialogs.openAnswers = {QStringList({path})};
    QTest::mouseClick(cell->button(), Qt::LeftButton);
    mainQueue().advance(0.2);
    ASSERT_EQ(cell->selectedTexture()->texturePath(), path.toStdString());
    const QImage shown = uitest::saveGrab(*cell, "texture_overlay_label_strip");
    const QPoint button = cell->button()->pos();
    const int middle = button.y() + cell->button()->height() / 2;
    const QColor plain = shown.pixelColor(button + QPoint(8, 20)), strip = shown.pixelColor(button.x() + 8, middle - 11);
    EXPECT_TRUE(uitest::near(strip, QColor(plain.red() / 2, plain.green() / 2, plain.blue() / 2), 3))
        << plain.name().toStdString() << " " << strip.name().toStdString();
    EXPECT_TRUE(uitest::near(plain, QColor(200, 180, 150), 12)) << plain.name().toStdString();
    EXPECT_EQ(cell->opaqueBackgroundForLabel().size(), QSize(cell->button()->width(), 25));
    EXPECT_DOUBLE_EQ(cell->captionAlpha(), 1.0);
    parameter->setEnabled(false);
    cell->validateUI();
    EXPECT_DOUBLE_EQ(cell->captionAlpha(), 0.4);
}

TEST_F(CustomCellsTest, ATextureFileThatDoesNotDecodeIsRefusedWithAnAlert) {
    QVRegisterLayerGroupClasses();
    auto parameter = QVCustomCellParameter::parameterWithCellClass(
        "QVDirtAndScratchesCell", {qv::ArchiveValue::object(QVTexture::emptyTexture())});
    parameter->setEnabled(true);
    uitest::ScriptedDialogs dialogs;
    auto* cell = place(QVDirtAndScratchesCell::cell());
    cell->setItem(parameter);
    QTemporaryDir folder;
    const QString good = folder.filePath("Paper Grain.png");
    ASSERT_TRUE(uitest::solid(64, 64, QColor(200, 180, 150)).save(good));
    dialogs.openAnswers = {QStringList({good})};
    QTest::mouseClick(cell->button(), Qt::LeftButton);
    ASSERT_EQ(cell->selectedTexture()->texturePath(), good.toStdString());
    install();
    auto preset = QVPreset::withName("Look");
    QVLayerCoordinator::activatePreset(preset);
    ASSERT_EQ(QVLayerCoordinator::activePreset(), preset);
    undo().removeAllActions();

    // Files with an image's name and no picture inside: refused, each with its name in the alert.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"Broken.png", "not a picture at all"}, {"Empty.jpg", ""}, {"Cut.png", QByteArray("\x89PNG\r\n\x1a\n", 8)}};
    for (const auto& c : cases) {
        const QString path = folder.filePath(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        dialogs.openAnswers = {QStringList({path})};
        dialogs.alertAnswers = {0};
        QTest::mouseClick(cell->button(), Qt::LeftButton);
        EXPECT_FALSE(cell->button()->pushed()) << c.name;
        EXPECT_EQ(cell->selectedTexture()->texturePath(), good.toStdString()) << c.name;
        auto stored = std::dynamic_pointer_cast<QVTexture>(parameter->values().front().objectValue());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->texturePath(), good.toStdString()) << c.name;
        ASSERT_FALSE(dialogs.alertTexts().isEmpty()) << c.name;
        EXPECT_TRUE(dialogs.alertTexts().back().contains(QString("\u201C%1\u201D").arg(c.name))) << c.name;
    }
    EXPECT_EQ(dialogs.alertTexts().size(), 3);
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
    EXPECT_EQ(cell->button()->title(), "Paper Grain.png");
    delete cell;

    // A layer's "Custom Texture..." source from such a file: the layer keeps its source.
    auto upper = controller->addLayerAboveLayer(controller->layers().front());
    drain();
    QVLayerCoordinator::activateLayer(upper);
    QVLayerCoordinator::activatePreset(preset);
    undo().removeAllActions();
    auto* properties = place(QVLayerPropertiesCellView::cell());
    properties->setCurrentLayer(upper);
    const std::string broken = folder.filePath("Broken.png").toStdString();
    QVTexturesManager::setOpenPanel([broken](const std::vector<std::string>&, auto done) { done(broken); });
    dialogs.alertAnswers = {0};
    itemTitled(properties->sourceMenu(), "Custom Texture...")->trigger();
    EXPECT_EQ(upper->texture(), nullptr);
    EXPECT_EQ(upper->originalSourceIndex(), QVOriginalSourceNone);
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
    ASSERT_EQ(dialogs.alertTexts().size(), 4);
    EXPECT_TRUE(dialogs.alertTexts().back().contains("\u201CBroken.png\u201D"));
    delete properties;
}

// ---- colour toning swatches ----

class SwatchTest : public CustomCellsTest {
protected:
    void SetUp() override {
        CustomCellsTest::SetUp();
        QVRegisterLayerGroupClasses();
        group = QVMakeGroup("QVSplitToningGroup");
        ASSERT_TRUE(group);
        effect = group->effects().front();
        swatches = std::dynamic_pointer_cast<QVCustomCellParameter>(effect->parameterWithIdentifier("SplitToningPreset"));
        ASSERT_TRUE(swatches);
        swatches->setEnabled(true);
        cell = place(QVSplitToningPresetsCell::cell());
        cell->setItem(swatches);
    }
    void TearDown() override {
        delete cell;
        CustomCellsTest::TearDown();
    }
    // The pressed states once the main thread's queued turns (the matching, then each button
    // following its preset's flag) have run.
    std::vector<bool> pushed() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        std::vector<bool> states;
        for (const auto& b : cell->buttons()) states.push_back(b->pushed());
        return states;
    }
    QVGroup::Ref group;
    QVEffect::Ref effect;
    std::shared_ptr<QVCustomCellParameter> swatches;
    QVSplitToningPresetsCell* cell = nullptr;
};

TEST_F(SwatchTest, OneButtonPerPreset) {
    ASSERT_EQ(cell->buttons().size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cell->buttons()[i]->geometry(), QRect(35 * i + 4, 0, 34, 24)) << i;
    EXPECT_EQ(pushed(), std::vector<bool>(8, false));
    // The swatch: the pressed state framed in orange, then black, then the two colours.
    const auto presets = cell->presets();
    const QImage normal = cell->imageForPreset(*presets[0], false), pressed = cell->imageForPreset(*presets[0], true);
    EXPECT_EQ(pressed.pixelColor(0, 0), QColor(252, 114, 3));
    EXPECT_EQ(normal.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(normal.pixelColor(2, 2), QColor(Qt::black));
    auto split = std::dynamic_pointer_cast<QVSplitToningPreset>(presets[0]);
    const QVColor left = split->gradientColors().front(), right = split->gradientColors().back();
    EXPECT_TRUE(uitest::near(normal.pixelColor(5, 12), QColor::fromRgbF(left.red, left.green, left.blue), 1));
    EXPECT_TRUE(uitest::near(normal.pixelColor(28, 12), QColor::fromRgbF(right.red, right.green, right.blue), 1));
    // The same item again keeps the buttons; none removes them.
    const QVButton* first = cell->buttons()[0];
    cell->setItem(swatches);
    EXPECT_EQ(cell->buttons()[0], first);
}

TEST_F(SwatchTest, AClickAppliesThePresetAndThePressFollowsTheValues) {
    auto preset = QVPreset::withName("Look");
    QVLayerCoordinator::activateLayer(QVLayer::withGroups({group}));
    QVLayerCoordinator::activatePreset(preset);
    undo().removeAllActions();
    QTest::mouseClick(cell->buttons()[2], Qt::LeftButton);
    for (const auto& [identifier, value] : cell->presets()[2]->parametersWithValues())
        EXPECT_EQ(effect->parameterWithIdentifier(identifier)->value(), static_cast<float>(value)) << identifier;
    std::vector<bool> expected(8, false);
    expected[2] = true;
    EXPECT_EQ(pushed(), expected);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);
    uitest::saveGrab(*host, "swatches_pressed");
    // Moving one of the seven sliders releases it; undoing the move presses it again.
    effect->parameterWithIdentifier("QVSplitToningEffect_Amount")->setUndoableValue(77);
    EXPECT_EQ(pushed(), std::vector<bool>(8, false));
    undo().undo();
    EXPECT_EQ(pushed(), expected);
    // The click itself was one undo step (besides the dropped preset).
    undo().undo();
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
    undo().undo();
    EXPECT_EQ(pushed(), std::vector<bool>(8, false));
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(SwatchTest, ThePresetsSelectedFlagIsObservedByItsButton) {
    auto preset = cell->presets()[5];
    int notices = 0;
    const QVObserverToken token = preset->addObserver("selected", [&](std::string_view) { ++notices; });
    for (const auto& [identifier, value] : preset->parametersWithValues())
        effect->parameterWithIdentifier(identifier)->setValue(static_cast<float>(value));
    pushed();  // the matching runs on the next turn
    EXPECT_TRUE(preset->selected());
    EXPECT_GT(notices, 0);
    // The flag drives the button, whoever sets it.
    preset->setSelected(false);
    EXPECT_FALSE(pushed()[5]);
    preset->setSelected(true);
    EXPECT_TRUE(pushed()[5]);
    preset->removeObserver(token);
}

TEST_F(SwatchTest, EqualPresetsArePressedTogetherAndADisabledRowIgnoresClicks) {
    // Setting the values of preset 4 by hand presses it, as the matching finds it.
    for (const auto& [identifier, value] : cell->presets()[4]->parametersWithValues())
        effect->parameterWithIdentifier(identifier)->setValue(static_cast<float>(value));
    std::vector<bool> expected(8, false);
    expected[4] = true;
    EXPECT_EQ(pushed(), expected);
    swatches->setEnabled(false);
    QCoreApplication::processEvents();
    QTest::mouseClick(cell->buttons()[1], Qt::LeftButton);
    EXPECT_EQ(pushed(), expected);  // no change, and the pressed state stays
    swatches->setEnabled(true);
    QCoreApplication::processEvents();
    cell->setEnabled2(false);
    cell->bindEnabled2(true);
    QTest::mouseClick(cell->buttons()[1], Qt::LeftButton);
    EXPECT_EQ(pushed(), expected);
    cell->setItem(nullptr);
    EXPECT_TRUE(cell->buttons().empty());
}

// A single-colour swatch (the base cell's drawing): the orange frame only when pushed, a black
// frame, the colour, a black line at 36 % along the bottom and a white one at 36 % along the top,
// each three points in from the sides.
TEST_F(CustomCellsTest, ASingleColourSwatch) {
    std::unique_ptr<QVColorFilterPresetsCell> cell(QVColorFilterPresetsCell::cell());
    const QVColor colour{0.2f, 0.6f, 1.0f, 1.0f};
    const auto preset = QVColorFilterPreset::presetWithColor(colour, nullptr, {{"QVChannelsEffect_Red", 30}});
    const QImage normal = cell->imageForPreset(*preset, false), pressed = cell->imageForPreset(*preset, true);
    ASSERT_EQ(normal.size(), QSize(31, 24));
    const int w = 31, h = 24;
    const QColor c = QColor::fromRgbF(0.2f, 0.6f, 1.0f);
    auto over = [](QColor under, int level, double alpha) {
        auto mix = [&](int u) { return static_cast<int>(std::lround(u * (1 - alpha) + level * alpha)); };
        return QColor(mix(under.red()), mix(under.green()), mix(under.blue()));
    };
    const struct {
        int x, y;
        QColor normal, pressed;
    } pixels[] = {
        {0, 0, QColor(0, 0, 0, 0), QColor(252, 114, 3)},
        {w - 1, h - 1, QColor(0, 0, 0, 0), QColor(252, 114, 3)},
        {2, 2, Qt::black, Qt::black},
        {w - 3, h / 2, Qt::black, Qt::black},
        {w / 2, h / 2, c, c},
        {3, h - 4, over(c, 0, 0.36), over(c, 0, 0.36)},          // the bottom line
        {w - 4, h - 4, over(c, 0, 0.36), over(c, 0, 0.36)},
        {w / 2, 3, over(c, 255, 0.36), over(c, 255, 0.36)},      // the top line
        {w / 2, h - 3, Qt::black, Qt::black},
    };
    for (const auto& px : pixels) {
        EXPECT_TRUE(uitest::near(normal.pixelColor(px.x, px.y), px.normal, 2))
            << px.x << "," << px.y << " " << normal.pixelColor(px.x, px.y).name(QColor::HexArgb).toStdString();
        EXPECT_TRUE(uitest::near(pressed.pixelColor(px.x, px.y), px.pressed, 2)) << px.x << "," << px.y;
        if (px.normal.alpha() == 0) {
            EXPECT_EQ(normal.pixelColor(px.x, px.y).alpha(), 0);
        }
    }
    QImage shown(2 * w + 6, h + 4, QImage::Format_ARGB32);
    shown.fill(uitest::kHostBackground);
    QPainter painter(&shown);
    painter.drawImage(2, 2, normal);
    painter.drawImage(w + 4, 2, pressed);
    painter.end();
    shown.save(uitest::outputDir() + "/swatch_single_colour.png");
}

// ---- swatch colours in archives ----

// A swatch preset as files written before colour objects hold it: each colour as four numbers.
class FourNumberSwatch : public qv::Archivable {
public:
    std::string archiveClassName() const override { return QVSplitToningPreset::kClassName; }
    void encode(qv::KeyedArchiver& a) const override {
        auto colour = [](QVColor c) {
            return qv::ArchiveValue::array({qv::ArchiveValue::real(c.red), qv::ArchiveValue::real(c.green),
                                            qv::ArchiveValue::real(c.blue), qv::ArchiveValue::real(c.alpha)});
        };
        a.encodeValue(colour({0, 0, 0, 1}), "_color");
        a.encodeDictionary({{qv::ArchiveValue::string("QVSplitToningEffect_Amount"), qv::ArchiveValue::real(25)}},
                           "_parametersWithValues");
        a.encodeBool(false, "_selected");
        a.encodeArray({colour(left), colour(right)}, "_gradientColors");
    }
    QVColor left{1, 0.8f, 0.2f, 1}, right{0.1f, 0.2f, 1, 0.5f};
};

QVSplitToningPreset::Ref firstSwatchOf(const std::shared_ptr<qv::Archivable>& object) {
    auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(object);
    if (!cell || cell->values().empty()) return nullptr;
    return std::dynamic_pointer_cast<QVSplitToningPreset>(cell->values().front().objectValue());
}

// Swatch colours are written as colour objects: colour space 1 (calibrated RGB) with the
// components as text, alpha only when it is not 1; they read back to the same colours.
TEST_F(CustomCellsTest, SwatchColoursAreArchivedAsColourObjects) {
    QVRegisterLayerGroupClasses();
    const auto preset = QVSplitToningPreset::presetWithGradientColors({{1, 0.8f, 0.2f, 1}, {0.1f, 0.2f, 1, 0.5f}}, nullptr,
                                                                      {{"QVSplitToningEffect_Amount", 25}});
    const auto written = qv::KeyedArchiver::archivedDataWithRootObject(preset, qv::PlistFormat::XML);
    ASSERT_TRUE(written) << written.error;
    const std::string xml(written.bytes.begin(), written.bytes.end());
    EXPECT_NE(xml.find("<string>NSColor</string>"), std::string::npos);
    EXPECT_NE(xml.find("<key>NSColorSpace</key>"), std::string::npos);
    EXPECT_NE(xml.find("MSAwLjggMC4yAA=="), std::string::npos) << xml;      // "1 0.8 0.2" and its zero
    EXPECT_NE(xml.find("MC4xIDAuMiAxIDAuNQA="), std::string::npos) << xml;  // "0.1 0.2 1 0.5" and its zero
    const auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(written.bytes);
    ASSERT_TRUE(back) << back.error;
    const auto read = std::dynamic_pointer_cast<QVSplitToningPreset>(back.object);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->gradientColors(), preset->gradientColors());
    EXPECT_EQ(read->color(), preset->color());
}

// A document's parameter and a preset file written when swatch colours were four numbers still
// open with their colours.
TEST_F(CustomCellsTest, SwatchColoursWrittenAsFourNumbersStillRead) {
    QVRegisterLayerGroupClasses();
    const auto old = std::make_shared<FourNumberSwatch>();
    auto cell = QVCustomCellParameter::parameterWithCellClass("QVSplitToningPresetsCell", {qv::ArchiveValue::object(old)},
                                                              "SplitToningPreset");
    // As a document holds the parameter.
    const auto written = qv::KeyedArchiver::archivedDataWithRootObject(cell);
    ASSERT_TRUE(written) << written.error;
    const auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(written.bytes);
    ASSERT_TRUE(back) << back.error;
    const auto fromDocument = firstSwatchOf(back.object);
    ASSERT_TRUE(fromDocument);
    EXPECT_EQ(fromDocument->gradientColors(), (std::vector<QVColor>{old->left, old->right}));
    EXPECT_EQ(fromDocument->parametersWithValues().at("QVSplitToningEffect_Amount"), 25);

    // As a preset file holds it.
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/Old Swatch.vxk2").toStdString();
    auto preset = QVPreset::withPath(path);
    ASSERT_TRUE(preset);
    QVPresetParameterMap map;
    map["QVSplitToningGroup"][cell->identifier()] = cell;
    preset->setParameters(map);
    ASSERT_TRUE(preset->save());
    auto again = QVPreset::withPath(path);
    ASSERT_TRUE(again);
    const auto parameters = again->parameters();
    ASSERT_TRUE(parameters);
    const auto fromPreset = firstSwatchOf(parameters->at("QVSplitToningGroup").at(cell->identifier()));
    ASSERT_TRUE(fromPreset);
    EXPECT_EQ(fromPreset->gradientColors(), (std::vector<QVColor>{old->left, old->right}));
}

}  // namespace
