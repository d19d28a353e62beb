// A host's edit in the window, as a photographer does it: the host starts the application with
// its picture, the window shows it with Apply and Cancel, a slider is moved, and Apply hands the
// picture back (the file written before the host hears "app_termination_ok"), or Cancel, closing
// the window or quitting leave the host's file alone and tell the host so. The notifications go
// over a private session bus to a listener standing in for the host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "../common/OddFiles.h"
#include "../services/SessionBus.h"
#include "ShellTestSupport.h"
#include "effects/QVParameter.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVPresetManager.h"
#include "services/QVDistributedNotificationCenter.h"
#include "services/QVSPluginModeManager.h"
#include "ui/controls/QVButton.h"
#include "ui/services/QVAbstractButton.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVPluginEditSession.h"
#include "ui/shell/QVShareManager.h"

namespace {

namespace fs = std::filesystem;
using shelltest::settle;
using shelltest::waitFor;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The Midtones value of the Tone group of the stack's bottom layer.
float midtonesOf(const QVLayerController::Ref& stack) {
    if (stack->layers().empty()) return -1000;
    for (const auto& group : stack->layers().front()->groups())
        if (group->name() == "Tone")
            for (const auto& p : group->parameters())
                if (p->name() == "Midtones") return p->value();
    return -1000;
}

void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }

// One notification as the application sent it, and whether the host's file had changed by then.
struct Sent {
    std::string name;
    bool fileChanged;
};

class PluginSession : public ::testing::Test {
public:
    void SetUp() override {
        image = folder.file("QuorVelPlugin-1-2.jpg");
        shelltest::writePicture(image, 240, 160, "public.jpeg");
        original = contents(image);
        ASSERT_FALSE(original.empty());
    }
    void TearDown() override {
        app.reset();
        manager.reset();
    }

    // The application as the host starts it with `arguments` (after the image path), with OK as
    // the answer to the first `alertsAnswered` alerts.
    void start(std::vector<std::string> arguments, std::vector<std::string> images = {}, int alertsAnswered = 0) {
        if (images.empty()) images = {image};
        arguments.insert(arguments.begin(), images.begin(), images.end());
        manager = std::make_unique<QVSPluginModeManager>(arguments);
        app = std::make_unique<shelltest::App>([this](QVApplication::Options& options) {
            options.pluginMode = manager.get();
            options.pluginPoster = [this](const std::string& name, std::string* error) {
                sent.push_back({name, contents(image) != original});
                return QVDistributedNotificationCenter::post(name, error);
            };
        });
        for (int i = 0; i < alertsAnswered; ++i) app->dialogs.alertAnswers.push_back(0);
        (*app)->launch();
    }
    // The host's single picture shown and loaded in the window.
    QVMainWindowController* shown() {
        settle(0.55);
        const ::testing::AssertionResult ready = shelltest::waitForMergedPicture(*app);
        EXPECT_TRUE(ready);
        if (!ready) return nullptr;
        QVMainWindowController& window = (*app)->mainWindowController();
        shelltest::settleRenders(window);
        return &window;
    }
    QAction* item(QVCommand command) { return (*app)->mainMenu().item(command); }

    shelltest::Folder folder;
    std::string image, original;
    std::unique_ptr<QVSPluginModeManager> manager;
    std::unique_ptr<shelltest::App> app;
    std::vector<Sent> sent;
};

TEST_F(PluginSession, ApplyWritesTheEditedPictureAndTheStackThenTellsTheHost) {
    if (!runOnSessionBus()) return;
    std::string error;
    auto host = QVDistributedNotificationCenter::Listener::create(&error);
    ASSERT_TRUE(host) << error;
    const fs::path preset = folder.file("settings.qrp");
    start({"-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", preset.string(), "-QVPluginOriginalImageName",
           "Harbour at Dusk"});
    QVMainWindowController* window = shown();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->window()->isVisible());
    // Titled with the name the host gave its picture, not its exchange file's.
    EXPECT_EQ(window->window()->windowTitle(), "Harbour at Dusk");

    // Apply and Cancel stand where export is; the tools that would change the picture's size go,
    // and nothing of the File menu applies to a host's edit.
    ASSERT_TRUE(window->applyButton() && window->cancelButton());
    EXPECT_TRUE(window->applyButton()->isVisible());
    EXPECT_TRUE(window->cancelButton()->isVisible());
    EXPECT_FALSE(window->window()->exportLoadContainer()->isVisible());
    auto* crop = window->window()->findChild<QVButton*>("cropButton");
    ASSERT_TRUE(crop);
    EXPECT_FALSE(crop->isVisible());
    using C = QVCommand;
    for (C command : {C::OpenDocument, C::NewDocument, C::Save, C::SaveAs, C::Close}) {
        (*app)->mainMenu().validate();
        const std::string name = QVActionOf(command).toStdString();
        ASSERT_TRUE(item(command)) << name;
        EXPECT_FALSE(item(command)->isEnabled()) << name;
    }
    for (C command : {C::InstallPlugins, C::RotateLeft, C::RotateRight}) {
        const std::string name = QVActionOf(command).toStdString();
        ASSERT_TRUE(item(command)) << name;
        EXPECT_FALSE(item(command)->isVisible()) << name;
        EXPECT_FALSE(item(command)->isEnabled()) << name;
    }

    const auto midtones = shelltest::dragAdjustmentSlider(*window, "Tone", "Midtones", 40);
    ASSERT_TRUE(midtones);
    const float moved = midtones->value();
    EXPECT_GT(moved, 10.0f);
    shelltest::settleRenders(*window);
    uitest::saveGrab(*window->window(), "plugin_session_edited");

    click(window->applyButton());
    ASSERT_TRUE(waitFor([&] { return app->terminated == 1; }));
    EXPECT_EQ((*app)->exitStatus(), 0);

    // The host heard only "app_termination_ok", and only once its file held the result.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "app_termination_ok");
    EXPECT_TRUE(sent[0].fileChanged);
    EXPECT_EQ(host->waitFor(1, std::chrono::seconds(20)), (std::vector<std::string>{"app_termination_ok"}));
    EXPECT_EQ(manager->state(), QVSPluginModeManager::State::Applied);
    // The result comes back in the type and size it was handed over.
    auto source = qv::ImageSource::createWithPath(image);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), "public.jpeg");
    EXPECT_EQ(qv::propInteger(*qv::propFind(source->properties(), qv::prop::kPixelWidth)), 240);
    EXPECT_EQ(qv::propInteger(*qv::propFind(source->properties(), qv::prop::kPixelHeight)), 160);
    // The owner keeps the stack with the moved slider, for the next edit.
    const std::string stack = contents(preset);
    ASSERT_FALSE(stack.empty());
    auto kept = QVDocument::make();
    ASSERT_TRUE(kept->setDocumentData(std::span(reinterpret_cast<const std::uint8_t*>(stack.data()), stack.size()), &error))
        << error;
    ASSERT_EQ(kept->layerController()->layers().size(), 1u);
    EXPECT_FLOAT_EQ(midtonesOf(kept->layerController()), moved);
}

// The File menu of a host's edit, opened with clicks as a person does: Export, Open In (its
// upload service too, with the user's account), Show Presets Folder and Revert to Saved stay on,
// everything else is off.
TEST_F(PluginSession, TheFileMenuKeepsExportOpenInPresetsAndRevert) {
    if (!runOnSessionBus()) return;
    start({"-QVPhotoshopPluginOwner", "-QVPluginMode"});
    QVMainWindowController* window = shown();
    ASSERT_TRUE(window);
    app->defaults->setString("Zq8xW2vB7nM4kL1pR6tY3uI9oA5sD0fG", QVShareManager::kUploadServiceKeyKey);
    app->defaults->setString("0f1e2d3c4b5a69788796a5b4c3d2e1f0", QVShareManager::kUploadServiceSecretKey);
    window->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    QMenuBar* bar = window->window()->menuBar();
    QAction* fileTitle = nullptr;
    for (QAction* a : bar->actions())
        if (a->text() == "File") fileTitle = a;
    ASSERT_TRUE(fileTitle && fileTitle->menu());
    QMenu* file = fileTitle->menu();
    QTest::mouseMove(bar, bar->actionGeometry(fileTitle).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(fileTitle).center());
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == file; }, 5));
    uitest::saveGrab(*file, "plugin_session_file_menu");
    // Its disabled items read as disabled: dimmer than the enabled ones, with no light etching.
    shelltest::expectMenuDimsDisabledItems(*file, "plugin_session_file_menu_text");
    QStringList on, off;
    QAction* openIn = nullptr;
    for (QAction* a : file->actions()) {
        if (a->isSeparator()) continue;
        (a->isEnabled() ? on : off) << a->text();
        if (a->menu() && a->text() == "Open In") openIn = a;
    }
    EXPECT_EQ(on.join(", ").toStdString(), "Open Recent, Revert to Saved, Export..., Open In, Show Presets Folder");
    EXPECT_EQ(off.join(", ").toStdString(), "New, Open..., Close, Save, Save As..., Show Current File, Page Setup..., Print...");
    ASSERT_TRUE(openIn);
    const QPoint at = file->actionGeometry(openIn).center();
    QTest::mouseMove(file, at);
    QTest::mouseClick(file, Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == openIn->menu(); }, 5));
    QAction* upload = nullptr;
    for (QAction* a : openIn->menu()->actions())
        if (QVMenuItemAction(a) == "exportToSmugMug:") upload = a;
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->isEnabled());
    uitest::saveGrab(*openIn->menu(), "plugin_session_open_in_menu");
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

// A session that goes while Apply renders the picture (the application torn down in the
// meantime) does nothing once the render ends: the host's file stays as it was, the host hears
// nothing more and nobody is told the exchange ended.
TEST_F(PluginSession, ASessionGoneWhileApplyRendersLeavesTheFileAndTellsNothing) {
    start({"-QVPluginMode"});
    QVMainWindowController* window = shown();
    ASSERT_TRUE(window);
    std::vector<std::string> told;
    auto session = std::make_unique<QVPluginEditSession>(*manager, [&](const std::string& name, std::string*) {
        told.push_back(name);
        return true;
    });
    const std::size_t toldBefore = told.size();
    int finished = 0;
    session->apply(window->document(), window->window(), window->progressKey(), [&](int) { ++finished; });
    ASSERT_TRUE(session->isApplying()) << "the picture renders on";
    session.reset();

    ASSERT_TRUE(waitFor([&] { return window->document()->hasCachedExportImage(); }, 60)) << "the render ends";
    settle(0.5);
    EXPECT_EQ(told.size(), toldBefore);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(contents(image), original);
}

TEST_F(PluginSession, TheHostsEarlierStackComesBackIntoTheWindow) {
    if (!runOnSessionBus()) return;
    // The first edit keeps its stack with the owner; the next start shows it again.
    const fs::path preset = folder.file("settings.qrp");
    start({"-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", preset.string()});
    QVMainWindowController* window = shown();
    ASSERT_TRUE(window);
    const auto midtones = shelltest::dragAdjustmentSlider(*window, "Tone", "Midtones", 40);
    ASSERT_TRUE(midtones);
    const float moved = midtones->value();
    click(window->applyButton());
    ASSERT_TRUE(waitFor([&] { return app->terminated == 1; }));
    app.reset();

    start({"-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", preset.string()});
    window = shown();
    ASSERT_TRUE(window);
    EXPECT_FLOAT_EQ(midtonesOf((*app)->currentDocument()->layerController()), moved);
    uitest::saveGrab(*window->window(), "plugin_session_stack_back");
}

TEST_F(PluginSession, TheHostsChosenLookIsOnThePictureWhenItShows) {
    if (!runOnSessionBus()) return;
    QVPresetManager& library = QVPresetManager::sharedManager();
    QVPreset::Ref painterly;
    for (const auto& p : library.presetsForGroupIndex(library.allPresetsGroupIndex()))
        if (p->name() == "Painterly") painterly = p;
    ASSERT_TRUE(painterly);
    start({"-QVLightroomPluginOwner", "-QVPluginMode", "-QVPresetName", "Painterly", "-QVPresetID",
           painterly->presetID()});
    QVMainWindowController* window = shown();
    ASSERT_TRUE(window);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), painterly);
    uitest::saveGrab(*window->window(), "plugin_session_host_look");
    click(window->cancelButton());
    ASSERT_TRUE(waitFor([&] { return app->terminated == 1; }));
}

// Cancel, closing the window and quitting all end the edit as cancelled.
TEST_F(PluginSession, CancelCloseAndQuitLeaveTheFileAndTellTheHost) {
    if (!runOnSessionBus()) return;
    const struct {
        const char* name;
        std::function<void(PluginSession&, QVMainWindowController&)> end;
    } cases[] = {
        {"Cancel", [](PluginSession&, QVMainWindowController& w) { click(w.cancelButton()); }},
        {"closing the window", [](PluginSession&, QVMainWindowController& w) { w.window()->close(); }},
        {"quitting", [](PluginSession& t, QVMainWindowController&) { t.item(QVCommand::Quit)->trigger(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto host = QVDistributedNotificationCenter::Listener::create(&error);
        ASSERT_TRUE(host) << error;
        sent.clear();
        const fs::path preset = folder.file(std::string("settings-") + c.name + ".qrp");
        start({"-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", preset.string()});
        QVMainWindowController* window = shown();
        ASSERT_TRUE(window);
        ASSERT_TRUE(shelltest::dragAdjustmentSlider(*window, "Tone", "Midtones", 40));
        ASSERT_TRUE((*app)->currentDocument()->isDocumentEdited());
        c.end(*this, *window);
        ASSERT_TRUE(waitFor([&] { return app->terminated == 1; }));
        // No question about the edit: it lives on only through Apply.
        EXPECT_TRUE(app->dialogs.alerts.empty());
        EXPECT_EQ((*app)->exitStatus(), 0);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].name, "app_termination_cancel");
        EXPECT_EQ(sent[1].name, "app_termination_ok");
        EXPECT_FALSE(sent[1].fileChanged);
        EXPECT_EQ(host->waitFor(2, std::chrono::seconds(20)),
                  (std::vector<std::string>{"app_termination_cancel", "app_termination_ok"}));
        EXPECT_EQ(manager->state(), QVSPluginModeManager::State::Cancelled);
        EXPECT_EQ(contents(image), original);
        EXPECT_FALSE(fs::exists(preset));
        app.reset();
    }
}

TEST_F(PluginSession, AFailedWriteSaysWhyLeavesTheFileAndEndsAsCancelled) {
    if (!runOnSessionBus()) return;
    const fs::path missing = fs::path(folder.file("missing")) / "out.jpg";
    start({"-QVAperturePluginOwner", "-QVPluginMode", "-QVSavePath", missing.string()});
    QVMainWindowController* window = shown();
    ASSERT_TRUE(window);
    ASSERT_TRUE(shelltest::dragAdjustmentSlider(*window, "Tone", "Midtones", 40));
    app->dialogs.alertAnswers.push_back(0);
    click(window->applyButton());
    ASSERT_TRUE(waitFor([&] { return app->terminated == 1; }));
    ASSERT_EQ(app->dialogs.alerts.size(), 1u);
    EXPECT_EQ(app->dialogs.alerts[0].alert.messageText, "Image cannot be saved");
    EXPECT_NE((*app)->exitStatus(), 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "app_termination_cancel");
    EXPECT_EQ(sent[1].name, "app_termination_ok");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(contents(image), original);
}

// A preset path that names no file (where Apply would also write the stack) is said in an alert
// before any window opens, and the edit ends as cancelled with the host's picture untouched.
TEST_F(PluginSession, APresetPathThatIsNoFileIsSaidAndEndsAsCancelled) {
    if (!runOnSessionBus()) return;
    const auto odd = oddfiles::make(folder.dir->path(), ".qrp");
    ASSERT_EQ(odd.size(), 5u);
    for (const auto& f : odd) {
        oddfiles::FifoWatch watch(f.fifo);
        sent.clear();
        start({"-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", f.path.string()}, {}, 1);
        ASSERT_TRUE(waitFor([&] { return app->terminated == 1; })) << f.kind;
        ASSERT_EQ(app->dialogs.alerts.size(), 1u) << f.kind;
        const QVAlert& alert = app->dialogs.alerts[0].alert;
        EXPECT_TRUE(alert.messageText.contains(QString::fromStdString(f.path.filename().string())))
            << f.kind << ": " << alert.messageText.toStdString();
        EXPECT_TRUE(alert.informativeText.contains(QString::fromStdString("it is a " + f.says)))
            << f.kind << ": " << alert.informativeText.toStdString();
        EXPECT_NE((*app)->exitStatus(), 0) << f.kind;
        ASSERT_EQ(sent.size(), 2u) << f.kind;
        EXPECT_EQ(sent[0].name, "app_termination_cancel") << f.kind;
        EXPECT_EQ(sent[1].name, "app_termination_ok") << f.kind;
        EXPECT_FALSE(sent[1].fileChanged) << f.kind;
        EXPECT_FALSE((*app)->mainWindowController().isWindowVisible()) << f.kind;
        EXPECT_FALSE(watch.opened()) << f.kind;
        app.reset();
    }
    EXPECT_TRUE(contents(image) == original);
}

TEST_F(PluginSession, ABracketGoesThroughTheMergeDialogWithTheHostsOptions) {
    if (!runOnSessionBus()) return;
    const std::vector<std::string> bracket{
        shelltest::writePicture(folder.file("a.jpg"), 240, 160, "public.jpeg", 8, -2),
        shelltest::writePicture(folder.file("b.jpg"), 240, 160, "public.jpeg", 8, 0),
        shelltest::writePicture(folder.file("c.jpg"), 240, 160, "public.jpeg", 8, 2)};
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool align, ghosts, ca;
    } cases[] = {
        {"align and chromatic aberration", {"-QVAlign", "-QVChromaticAberrationReduction"}, true, false, true},
        {"ghost reduction", {"-QVGhostsReduction"}, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        std::vector<std::string> arguments{"-QVAperturePluginOwner", "-QVPluginMode",
                                           "-QVSavePath", folder.file("result.jpg")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        start(arguments, bracket);
        settle(0.55);
        QVHDRPreviewController* dialog = (*app)->mergeDialog();
        ASSERT_TRUE(dialog && dialog->isVisible());
        EXPECT_EQ(dialog->alignCheckbox()->pushed(), c.align);
        EXPECT_EQ(dialog->ghostsReductionCheckbox()->pushed(), c.ghosts);
        EXPECT_EQ(dialog->chromaticAberrationCorrectionCheckbox()->pushed(), c.ca);
        ASSERT_TRUE(waitFor([&] { return dialog->imagesPreviewView()->pendingCount() == 0; }));
        uitest::saveGrab(*dialog, QString("plugin_merge_dialog_%1").arg(c.align ? "align" : "ghosts"));
        click(dialog->okButton());
        QVMainWindowController* window = shown();
        ASSERT_TRUE(window);
        EXPECT_EQ((*app)->currentDocument()->HDRPaths(), bracket);
        EXPECT_EQ((*app)->currentDocument()->mergeOptions().align, c.align);
        EXPECT_EQ((*app)->currentDocument()->mergeOptions().ghostReduction, c.ghosts);
        EXPECT_EQ((*app)->currentDocument()->mergeOptions().chromaticAberrationCorrection, c.ca);
        click(window->cancelButton());
        ASSERT_TRUE(waitFor([&] { return app->terminated == 1; }));
        app.reset();
    }
    // Cancelled in the merge dialog, the edit ends there, and the host hears so.
    sent.clear();
    start({"-QVAperturePluginOwner", "-QVPluginMode", "-QVSavePath", folder.file("result.jpg")}, bracket);
    settle(0.55);
    QVHDRPreviewController* dialog = (*app)->mergeDialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    click(dialog->cancelButton());
    settle(0.6);
    EXPECT_EQ(app->terminated, 1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "app_termination_cancel");
    EXPECT_FALSE(fs::exists(folder.file("result.jpg")));
}

}  // namespace
