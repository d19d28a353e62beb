// The application as it starts and routes what it is given: the start window and its choices,
// files handed over within half a second, too small images, the menus it adapts, the recent
// documents and remembered folders, and quitting while a modal window is up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "ShellTestSupport.h"
#include "../common/KilledWrites.h"
#include "foundation/NotificationCenter.h"
#include "ui/canvas/QVImageView.h"
#include "ui/controls/QVButton.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVOpenWindow.h"
#include "ui/shell/QVRecentDocuments.h"
#include "ui/shell/QVSampleBracket.h"

using namespace shelltest;

namespace {

QStringList mergePaths(QVApplication& app) {
    return app.mergeDialog() ? app.mergeDialog()->paths() : QStringList();
}

void drop(QWidget* target, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent dropEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropEvent);
}

bool dragAccepted(QWidget* target, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    return enter.isAccepted();
}

}  // namespace

TEST(Startup, WithoutFilesTheStartWindowComesAndTheMenusAreAdapted) {
    App app;
    app->launch();
    settle(0.1);
    QVOpenWindow* start = QVOpenWindow::shared();
    ASSERT_TRUE(start) << "the start window is the first window without a document";
    EXPECT_TRUE(start->isVisible());
    uitest::saveGrab(*start, "start_window");
    EXPECT_TRUE(start->versionLabel()->text().startsWith("Version "));

    QMenu* help = app->mainMenu().helpMenu();
    ASSERT_TRUE(help);
    EXPECT_EQ(QVItemWithTag(help, QVMainMenu::kWelcomeItemTag), nullptr);
    ASSERT_TRUE(QVItemWithTag(help, QVMainMenu::kHelpItemTag));
    EXPECT_EQ(QVItemWithTag(help, QVMainMenu::kHelpItemTag)->text(), "Orvane HDR Pro Help");
    ASSERT_TRUE(app->mainMenu().openRecentMenu());
    // Nothing to save before there is a document.
    app->mainMenu().validate();
    EXPECT_FALSE(app->mainMenu().item(QVCommand::Save)->isEnabled());
    EXPECT_FALSE(app->mainMenu().item(QVCommand::OpenDocument)->isEnabled()) << "not while a modal window is up";
    QVOpenWindow::close();
    app->mainMenu().validate();
    EXPECT_TRUE(app->mainMenu().item(QVCommand::OpenDocument)->isEnabled());
}

TEST(Startup, TheStartWindowsChoicesAreRouted) {
    Folder folder;
    const QStringList three = {QString::fromStdString(writePicture(folder.file("c.jpg"), 90, 60)),
                               QString::fromStdString(writePicture(folder.file("a.jpg"), 90, 60)),
                               QString::fromStdString(writePicture(folder.file("b.jpg"), 90, 60))};
    {
        // Dropped files go to the merge dialog in the order they were dropped.
        App app;
        app->launch();
        settle(0.1);
        ASSERT_TRUE(QVOpenWindow::shared());
        drop(QVOpenWindow::shared()->dragView(), three);
        settle(0.05);
        EXPECT_FALSE(QVOpenWindow::isShown());
        EXPECT_EQ(mergePaths(*app), three);
        ASSERT_TRUE(app->mergeDialog());
        EXPECT_TRUE(app->mergeDialog()->isVisible());
    }
    {
        // Open: the open panel, in the remembered folder; what it gives is handed over.
        App app;
        app->launch();
        settle(0.1);
        app.dialogs.openAnswers.push_back({three[1]});
        QTest::mouseClick(QVOpenWindow::shared()->openButton(), Qt::LeftButton);
        ASSERT_EQ(app.dialogs.openPanels.size(), 1u);
        EXPECT_TRUE(app.dialogs.openPanels[0].allowsMultipleSelection);
        EXPECT_TRUE(app.dialogs.openPanels[0].extensions.contains("qvor"));
        EXPECT_EQ(app->lastOpenedFileDirectory(), folder.dir->path().string());
        EXPECT_EQ(app.defaults->stringForKey("QVLastOpenedFileDirectory", ""), folder.dir->path().string());
        settle(0.55);
        EXPECT_EQ(mergePaths(*app), QStringList{three[1]}) << "a single image goes through the merge dialog too";
    }
    {
        // The sample bracket, drawn into the (private) data folder on first use.
        Folder data;
        const char* previous = std::getenv("XDG_DATA_HOME");
        const std::string kept = previous ? previous : "";
        setenv("XDG_DATA_HOME", data.dir->path().c_str(), 1);
        App app;
        app->launch();
        settle(0.1);
        QTest::mouseClick(QVOpenWindow::shared()->loadSampleImagesButton(), Qt::LeftButton);
        settle(0.05);
        ASSERT_EQ(mergePaths(*app).size(), 3);
        for (const QString& p : mergePaths(*app)) {
            EXPECT_TRUE(p.startsWith(QString::fromStdString(data.dir->path().string()))) << p.toStdString();
            EXPECT_TRUE(p.contains("Zizudo Zeruvud Iza")) << p.toStdString();
        }
        if (previous) setenv("XDG_DATA_HOME", kept.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    {
        // Closing the start window with nothing else on screen ends the application.
        App app;
        app->launch();
        settle(0.1);
        QTest::mouseClick(QVOpenWindow::shared()->closeButton(), Qt::LeftButton);
        EXPECT_FALSE(QVOpenWindow::isShown());
        settle(0.6);
        EXPECT_EQ(app.terminated, 1);
    }
}

// Qt's own open panel, worked as a person works it: three files picked with the mouse (the first
// clicked, the others Control-clicked) and the Open button clicked, not Return pressed. The
// three go to the merge dialog as one bracket.
// Picks the three files in Qt's own open panel as a person does (the first clicked, the others
// Control-clicked) and clicks its Open button, not Return. The panel is asked for by `ask`.
void pickThreeAndClickOpen(App& app, const QStringList& three, const std::function<void()>& ask) {
    QVDialogs::setShared(nullptr);  // the panel is Qt's, not the test's answers
    ask();
    QFileDialog* panel = nullptr;
    const bool shown = uitest::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<QFileDialog*>(w); p && p->isVisible()) panel = p;
        return panel != nullptr;
    });
    QVDialogs::setShared(&app.dialogs);
    ASSERT_TRUE(shown);
    auto* list = panel->findChild<QListView*>("listView");
    ASSERT_TRUE(list);
    ASSERT_TRUE(uitest::waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == int(three.size()); }));
    // The panel active and its list in focus, as after a person's first click in it.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    list->setFocus();
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
        list->scrollTo(index);
        QTest::mouseMove(list->viewport(), list->visualRect(index).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, row == 0 ? Qt::NoModifier : Qt::ControlModifier,
                          list->visualRect(index).center());
    }
    QTest::mouseMove(panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open));
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 3);
    uitest::saveGrab(*panel, "open_panel_three_picked");
    auto* buttons = panel->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Open));
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    const bool closed = uitest::waitUntil([&] { return !panel->isVisible(); }, 5);
    if (!closed) uitest::saveGrab(*panel, "open_panel_after_open_clicked");
    ASSERT_TRUE(closed) << "the panel stayed, its name field: \""
                        << panel->findChild<QLineEdit*>("fileNameEdit")->text().toStdString() << "\"";
}

// Three files picked in the open panel and its Open button clicked open as one bracket: from the
// start window, and from the Open command over the main window.
TEST(Startup, ThreeFilesPickedInTheOpenPanelAndOpenClickedOpenAsOneBracket) {
    Folder folder;
    QStringList three;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        three << QString::fromStdString(writePicture(folder.file(name), 90, 60));
    {
        App app;
        app.defaults->setString(folder.dir->path().string(), "QVLastOpenedFileDirectory");
        app->launch();
        settle(0.1);
        ASSERT_TRUE(QVOpenWindow::shared());
        pickThreeAndClickOpen(app, three, [] { QTest::mouseClick(QVOpenWindow::shared()->openButton(), Qt::LeftButton); });
        settle(0.55);
        QStringList opened = mergePaths(*app);
        opened.sort();
        EXPECT_EQ(opened, three);
    }
    {
        App app;
        Folder elsewhere;
        const std::string shown = writePicture(elsewhere.file("shown.jpg"), 240, 160);
        app->recentDocuments().noteNewRecentDocument(shown);
        app.defaults->setString(folder.dir->path().string(), "QVLastOpenedFileDirectory");
        app->launch();
        settle(0.55);
        ASSERT_TRUE(waitFor([&] { return app->currentDocument() && app->mainWindowController().isWindowVisible(); }));
        // The loading sheet, which holds Open back, stays until the canvas shows the picture.
        ASSERT_TRUE(waitFor([&] { return canvasView(app->mainWindowController())->previewImage() != nullptr; }, 120));
        settleRenders(app->mainWindowController());
        settle(1.0);
        app->mainMenu().validate();
        QAction* open = app->mainMenu().item(QVCommand::OpenDocument);
        ASSERT_TRUE(open && open->isEnabled());
        pickThreeAndClickOpen(app, three, [&] { open->trigger(); });
        settle(0.55);
        QStringList opened = mergePaths(*app);
        opened.sort();
        EXPECT_EQ(opened, three);
    }
}

TEST(Startup, TheDropAreaTakesTheDocumentExtensionsInAnyCase) {
    App app;
    app->launch();
    settle(0.1);
    QWidget* area = QVOpenWindow::shared()->dragView();
    EXPECT_TRUE(dragAccepted(area, {"/x/a.JPG"}));
    EXPECT_TRUE(dragAccepted(area, {"/x/a.txt", "/x/b.qvor"})) << "the last file decides";
    EXPECT_TRUE(dragAccepted(area, {"/x/a.Cr2"}));
    EXPECT_FALSE(dragAccepted(area, {"/x/a.jpg", "/x/notes.txt"}));
    EXPECT_FALSE(dragAccepted(area, {"/x/noextension"}));
}

TEST(Startup, FilesHandedOverWithinHalfASecondOpenAsOneBracket) {
    Folder folder;
    const QString a = QString::fromStdString(writePicture(folder.file("a.jpg"), 90, 60, "public.jpeg", 8, -2));
    const QString b = QString::fromStdString(writePicture(folder.file("b.jpg"), 90, 60, "public.jpeg", 8, 0));
    const QString c = QString::fromStdString(writePicture(folder.file("c.jpg"), 90, 60, "public.jpeg", 8, 2));
    App app;
    app->launch({a});
    settle(0.3);
    EXPECT_FALSE(app->mergeDialog());
    app->openFiles({b});
    settle(0.3);
    app->openFiles({c});
    settle(0.4);
    EXPECT_FALSE(app->mergeDialog()) << "each hand-over waits half a second for the next";
    settle(0.15);
    EXPECT_EQ(mergePaths(*app), (QStringList{a, b, c}));
    EXPECT_FALSE(QVOpenWindow::isShown()) << "no start window while files are being opened";
    uitest::saveGrab(*app->mergeDialog(), "merge_dialog_three");
}

TEST(Startup, AnImageBelowFiftyPixelsIsRefusedThenTheStartWindowComes) {
    Folder folder;
    const QString small = QString::fromStdString(writePicture(folder.file("small.jpg"), 49, 80));
    App app;
    app.dialogs.alertAnswers.push_back(0);
    app->launch({small});
    settle(0.6);
    EXPECT_EQ(app.dialogs.alertTexts(), QStringList{"Incorrect image size | The minimum image size is 50x50 pixels."});
    EXPECT_FALSE(app->mergeDialog());
    settle(0.1);
    EXPECT_TRUE(QVOpenWindow::isShown());
}

TEST(Startup, QuitWithTheStartWindowUpEndsItThenTerminatesHalfASecondLater) {
    App app;
    app->launch();
    settle(0.1);
    ASSERT_TRUE(QVOpenWindow::isShown());
    int posted = 0;
    int terminatedWhenPosted = -1;
    qv::ScopedObserver observer(qv::NotificationCenter::defaultCenter(), kQVApplicationWillTerminateNotification, nullptr,
                                [&](const qv::Notification&) {
                                    ++posted;
                                    terminatedWhenPosted = app.terminated;
                                });
    app->mainMenu().perform(QVCommand::Quit);
    EXPECT_FALSE(QVOpenWindow::isShown()) << "the modal window ends at once";
    settle(0.45);
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(app.terminated, 0);
    settle(0.1);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(terminatedWhenPosted, 0) << "the notification comes before the end";
    EXPECT_EQ(app.terminated, 1);
}

TEST(Startup, QuitWithTheMergeDialogUpCancelsIt) {
    Folder folder;
    const QString a = QString::fromStdString(writePicture(folder.file("a.jpg"), 90, 60));
    App app;
    app->launch({a});
    settle(0.6);
    ASSERT_TRUE(app->mergeDialog());
    app->exitApp();
    EXPECT_FALSE(app->mergeDialog());
    settle(0.6);
    EXPECT_EQ(app.terminated, 1);
    EXPECT_FALSE(QVOpenWindow::isShown()) << "a cancelled dialog does not bring the start window back while quitting";
}

namespace {

// Points the user's data, settings and cache folders somewhere else while it lives.
struct StartupUserFolders {
    StartupUserFolders(const std::filesystem::path& base) {
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const char* old = std::getenv(v);
            kept.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(v, (base / v).c_str(), 1);
        }
    }
    ~StartupUserFolders() {
        for (const auto& [v, old] : kept)
            if (old) setenv(v.c_str(), old->c_str(), 1);
            else unsetenv(v.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
};

}  // namespace

// A killed save of a preset or of the settings leaves a partial file in the program's own
// folders, for no later write of that name may come: the program removes them as it starts,
// except one another running copy is still writing, and keeps a person's files named alike.
TEST(Startup, LeftoversOfKilledWritesInItsOwnFoldersGoAtStart) {
    namespace fs = std::filesystem;
    using namespace killedwrites;
    Folder folder;
    StartupUserFolders userFolders(folder.dir->path());
    const fs::path data = folder.dir->path() / "XDG_DATA_HOME" / "orvane-hdr-pro";
    const fs::path config = folder.dir->path() / "XDG_CONFIG_HOME" / "orvane-hdr-pro";
    const fs::path cache = folder.dir->path() / "XDG_CACHE_HOME" / "orvane-hdr-pro";
    const fs::path presets = data / "QuorVel Software" / "Orvane HDR" / "Presets" / "User Presets";
    for (const fs::path& f : {presets / "Mine", config, cache}) fs::create_directories(f);
    std::vector<fs::path> stale;
    for (const fs::path& of : {presets / "Glow.vxk2", presets / "Mine" / "Soft.vxk2", config / "defaults.plist",
                               cache / "picture"})
        stale.push_back(of.parent_path() / leftoverOf(of));
    const std::vector<std::string> persons = lookAlikeNames(stale[0].filename().string());
    putLookAlikes(presets, persons);
    const std::vector<fs::path> kept = {presets / "Glow.vxk2", config / "defaults.plist", presets / ".qv0000000-abcdef.vxk2"};
    for (const fs::path& f : kept) std::ofstream(f) << "x";
    // One another copy of the program is writing: open and locked.
    const fs::path held = presets / leftoverOf(presets / "Held.vxk2");
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    App app;
    app->launch();
    settle(0.1);
    for (const fs::path& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
    for (const fs::path& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
    expectLookAlikesKept(presets, persons);
    EXPECT_TRUE(fs::exists(held));
    ::close(holder);
}

TEST(Startup, TheRecentListKeepsItsOrderWhenAnEntryLeaves) {
    auto defaults = qv::UserDefaults::inMemory();
    QVRecentDocuments recent(*defaults);
    for (const char* p : {"/a.qvor", "/b.jpg", "/c.qvor", "/b.jpg"}) recent.noteNewRecentDocument(p);
    EXPECT_EQ(recent.paths(), (std::vector<std::string>{"/b.jpg", "/c.qvor", "/a.qvor"}));
    recent.removeRecentDocument("/c.qvor");
    EXPECT_EQ(recent.paths(), (std::vector<std::string>{"/b.jpg", "/a.qvor"}));
    recent.removeLastRecent();
    EXPECT_EQ(recent.paths(), (std::vector<std::string>{"/a.qvor"}));
    for (int i = 0; i < 12; ++i) recent.noteNewRecentDocument("/f" + std::to_string(i) + ".jpg");
    ASSERT_EQ(recent.paths().size(), QVRecentDocuments::kMaximumCount);
    EXPECT_EQ(recent.paths().front(), "/f11.jpg");
}

// A write's partial file opened by its hidden name, or stored in the list by an earlier run, is
// no document to come back to: the menu never shows one.
TEST(Startup, TheOpenRecentMenuNeverListsAPartialFile) {
    App app;
    qv::PlistValue::Array stored;
    for (const char* p : {"/photos/.qv0123abcd-A1b2C3.qvor", "/photos/one.qvor", "/photos/.one.saving-a1B2c3.qvor"})
        stored.push_back(qv::PlistValue::string(p));
    app.defaults->setObject(qv::PlistValue::array(std::move(stored)), QVRecentDocuments::kDefaultsKey);
    app->recentDocuments().noteNewRecentDocument("/photos/.qvffffffff-zzzzzz.jpg");
    app->recentDocuments().noteNewRecentDocument("/photos/two.jpg");
    EXPECT_EQ(app->recentDocuments().paths(), (std::vector<std::string>{"/photos/two.jpg", "/photos/one.qvor"}));
    QStringList titles;
    for (QAction* a : app->mainMenu().openRecentMenu()->actions())
        if (!a->isSeparator()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"two.jpg", "one.qvor", "Clear Menu"}));
}

// The sample bracket the start window offers is the frames in its folder: a write's partial file
// there (one a killed write of the bracket left, under either naming) is none of them.
TEST(Startup, TheSampleBracketNeverListsAPartialFile) {
    namespace fs = std::filesystem;
    Folder folder;
    StartupUserFolders userFolders(folder.dir->path());
    const fs::path sample = folder.dir->path() / "XDG_DATA_HOME" / "orvane-hdr-pro" / QVSampleBracket::kFolderName;
    const std::vector<std::string> frames = QVSampleBracket::writeBracket(sample.string(), 60, 40);
    ASSERT_EQ(frames.size(), 3u);
    for (const char* partial : {".qv0123abcd-A1b2C3.jpg", ".Sample2.saving-a1B2c3.jpg"})
        fs::copy_file(frames[0], sample / partial);
    EXPECT_EQ(QVSampleBracket::paths(), frames);
}

TEST(Startup, TheOpenRecentMenuListsTheRecentFiles) {
    App app;
    app->recentDocuments().noteNewRecentDocument("/photos/one.qvor");
    app->recentDocuments().noteNewRecentDocument("/photos/two.jpg");
    QMenu* recent = app->mainMenu().openRecentMenu();
    QStringList titles;
    for (QAction* a : recent->actions())
        if (!a->isSeparator()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"two.jpg", "one.qvor", "Clear Menu"}));
    app->mainMenu().perform(QVCommand::ClearRecentDocuments);
    EXPECT_TRUE(app->recentDocuments().paths().empty());
}
