// What the Open panel offers and what a selection of files becomes: the panel lists every picture
// type the merge reads (BMP included) and, second, every file; a saved document handed over with
// images is refused at once, before the save question, by the Open panel, the start window's drop
// area and the command line alike, and the document itself still opens alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "ShellTestSupport.h"
#include "ui/controls/QVButton.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVOpenWindow.h"

using namespace shelltest;
namespace fs = std::filesystem;

namespace openselection {

const std::string kMixAlert = "A document cannot be merged with images";
const std::string kSaveQuestion = "Would you like to save changes?";

// The messages of the alerts asked so far, one after the other.
std::string messages(const uitest::ScriptedDialogs& dialogs) {
    QStringList texts;
    for (const auto& a : dialogs.alerts) texts << a.alert.messageText;
    return texts.join(" / ").toStdString();
}

// Drops the files on `target` as a person drags them from a file manager.
void drop(QWidget* target, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropEvent);
}

// A BMP file, written by Qt's own writer (not ours).
std::string writeBMP(const std::string& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 255 / width, 120, y * 255 / height));
    EXPECT_TRUE(image.save(QString::fromStdString(path), "BMP"));
    return path;
}

QFileDialog* shownFileDialog() {
    QFileDialog* panel = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<QFileDialog*>(w); p && p->isVisible()) panel = p;
    return panel;
}


// Qt's own Open panel, from the start window's Open button: its first filter names every picture
// type the image reader reads here (the spellings its format list gives: BMP as "bmp" and "dib",
// OpenEXR, WebP, GIF, TIFF, JPEG, camera RAW) and the document; its second shows every file. A BMP
// listed by the first is picked with the mouse and opened: it reaches the merge dialog.
TEST(OpenSelection, TheOpenPanelOffersEveryTypeTheMergeReadsAndAllFiles) {
    Folder folder;
    const std::string bmp = writeBMP(folder.file("a.bmp"), 120, 80);
    writePicture(folder.file("b.jpg"), 120, 80);
    std::ofstream(folder.file("c.qvor")) << "x";
    std::ofstream(folder.file("notes.txt")) << "not a picture";

    App app;
    app->launch();
    settle(0.1);
    ASSERT_TRUE(QVOpenWindow::shared());
    QVDialogs::setShared(nullptr);  // Qt's panel, not the test's answers
    QTest::mouseClick(QVOpenWindow::shared()->openButton(), Qt::LeftButton);
    QFileDialog* panel = nullptr;
    const bool shown = uitest::waitUntil([&] { return (panel = shownFileDialog()) != nullptr; });
    QVDialogs::setShared(&app.dialogs);
    ASSERT_TRUE(shown);

    const QStringList filters = panel->nameFilters();
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_EQ(filters.size(), 2) << filters.join(" ;; ").toStdString();
    for (const char* ext : {"bmp", "dib", "exr", "webp", "gif", "tif", "tiff", "jpg", "jpeg", "png", "dng", "cr2", "qvor"})
        EXPECT_TRUE(filters[0].contains(QString(" *.%1 ").arg(ext)) || filters[0].contains(QString("(*.%1 ").arg(ext)))
            << ext;
    EXPECT_FALSE(filters[0].contains("*.txt"));
    EXPECT_EQ(filters.value(1), "All files (*)");

    panel->setDirectory(QString::fromStdString(folder.dir->path().string()));
    auto* list = panel->findChild<QListView*>("listView");
    ASSERT_TRUE(list);
    const auto rows = [&] { return list->model()->rowCount(list->rootIndex()); };
    ASSERT_TRUE(uitest::waitUntil([&] { return rows() == 3; })) << rows() << " files listed, not the picture, the photo and the document";
    uitest::saveGrab(*panel, "open_panel_filters");

    // "All files", chosen from the type box with the keyboard, lists the text file too.
    auto* types = panel->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_TRUE(types);
    types->setFocus();
    QTest::keyClick(types, Qt::Key_Down);
    EXPECT_EQ(types->currentText(), "All files (*)");
    EXPECT_TRUE(uitest::waitUntil([&] { return rows() == 4; })) << rows();

    // The BMP, picked with the mouse, opened with the Open button.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QModelIndex picked;
    for (int row = 0; row < rows(); ++row) {
        const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
        if (index.data().toString() == "a.bmp") picked = index;
    }
    ASSERT_TRUE(picked.isValid());
    list->scrollTo(picked);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(picked).center());
    QTest::mouseClick(panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open), Qt::LeftButton);
    ASSERT_TRUE(uitest::waitUntil([&] { return !panel->isVisible(); }, 5));
    settle(0.55);
    ASSERT_TRUE(app->mergeDialog());
    EXPECT_EQ(app->mergeDialog()->paths(), QStringList{QString::fromStdString(bmp)});
    EXPECT_TRUE(app.dialogs.alerts.empty()) << app.dialogs.alertTexts().join("\n").toStdString();
}

// A saved document and a photo chosen together in the Open panel over an edited document: the
// refusal comes at once, nothing asks to save, and the edited document stays with its changes.
// The document chosen alone opens (after the save question).
TEST(OpenSelection, ADocumentChosenWithImagesIsRefusedBeforeTheSaveQuestion) {
    Folder folder;
    QStringList three;
    for (const auto& [name, ev] : {std::pair{"a.jpg", -2.0}, {"b.jpg", 0.0}, {"c.jpg", 2.0}})
        three << QString::fromStdString(writePicture(folder.file(name), 240, 160, "public.jpeg", 8, ev));
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, three));
    QVMainWindowController& controller = app->mainWindowController();
    QVMainWindow* window = controller.window();
    ASSERT_TRUE(waitForMergedPicture(app));
    const std::string document = folder.file("saved.qvor");
    app.dialogs.alertAnswers.push_back(0);  // the one-time notice
    app.dialogs.saveAnswers.push_back(QString::fromStdString(document));
    QTest::keySequence(window, QKeySequence("Ctrl+Shift+S"));
    ASSERT_TRUE(fs::exists(document));
    QTest::keySequence(window, QKeySequence("Ctrl+]"));
    settle(0.1);
    const QVDocument::Ref edited = app->currentDocument();
    ASSERT_TRUE(edited && edited->isDocumentEdited());

    for (const QStringList& chosen : {QStringList{three[0], QString::fromStdString(document)},
                                      QStringList{QString::fromStdString(document), three[1], three[2]}}) {
        SCOPED_TRACE(chosen.join(", ").toStdString());
        app.dialogs.alerts.clear();
        app.dialogs.openAnswers.push_back(chosen);
        app.dialogs.alertAnswers.push_back(0);
        ASSERT_TRUE(app->mainMenu().perform(QVCommand::OpenDocument));
        settle(0.8);
        EXPECT_EQ(messages(app.dialogs), kMixAlert);
        EXPECT_FALSE(app->mergeDialog());
        EXPECT_EQ(app->currentDocument(), edited);
        EXPECT_TRUE(edited->isDocumentEdited());
        EXPECT_TRUE(window->isVisible());
    }
    uitest::saveGrab(*window, "open_document_with_images_refused");

    // Alone, the same document opens.
    app.dialogs.alerts.clear();
    app.dialogs.openAnswers.push_back({QString::fromStdString(document)});
    app.dialogs.alertAnswers.push_back(1);  // "No": the changes go
    ASSERT_TRUE(app->mainMenu().perform(QVCommand::OpenDocument));
    settle(0.8);
    EXPECT_EQ(messages(app.dialogs), kSaveQuestion);
    ASSERT_TRUE(waitFor([&] { return app->currentDocument() && app->currentDocument() != edited; }, 60));
    EXPECT_EQ(app->currentDocument()->documentPath(), document);
}

// The start window's drop area and the command line take the same route: the refusal, then the
// start window again (there is no document to go back to).
TEST(OpenSelection, ADocumentDroppedOrGivenWithImagesIsRefused) {
    Folder folder;
    const QString photo = QString::fromStdString(writePicture(folder.file("a.jpg"), 120, 80));
    const QString document = QString::fromStdString(folder.file("saved.qvor"));
    std::ofstream(document.toStdString()) << "x";
    const struct {
        const char* route;
        QStringList files;
    } cases[] = {
        {"dropped, document last", {photo, document}},
        {"dropped, document first", {document, photo}},
        {"command line", {document, photo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        App app;
        app.dialogs.alertAnswers.push_back(0);
        if (std::string(c.route) == "command line") {
            app->launch(c.files);
        } else {
            app->launch();
            settle(0.1);
            ASSERT_TRUE(QVOpenWindow::shared());
            ASSERT_NO_FATAL_FAILURE(drop(QVOpenWindow::shared()->dragView(), c.files));
        }
        settle(0.8);
        EXPECT_EQ(messages(app.dialogs), kMixAlert);
        EXPECT_FALSE(app->mergeDialog());
        EXPECT_FALSE(app->currentDocument());
        EXPECT_TRUE(waitFor([] { return QVOpenWindow::isShown(); }, 5)) << "the start window comes back";
        if (QVOpenWindow::shared()) uitest::saveGrab(*QVOpenWindow::shared(), "start_window_after_refusal");
        QVOpenWindow::close();
        settle(0.7);
    }
}

}  // namespace openselection
