// The export options shown in the save panel, the export through it, the exchange file handed to
// another program, and the programs found among the installed desktop entries.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <OpenImageIO/imageio.h>

#include "ExportTestSupport.h"
#include "ShellTestUtil.h"
#include "UiTestSupport.h"
#include "document/QVDocument.h"
#include "document/QVDocumentController.h"
#include "layers/QVLayerCoordinator.h"
#include "services/QVStatistics.h"
#include "ui/shell/QVExportController.h"
#include "ui/shell/QVExportOptionsView.h"
#include "ui/shell/QVShareManager.h"
#include "ui/shell/QVShareViewController.h"
#include <QPushButton>
#include <QMenu>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <atomic>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileDialog>
#include <QLineEdit>

using shelltest::PanelDialogs;

namespace {

// Picks an item of a pop-up from the keyboard, as a person tabbing through the panel would.
void choose(QComboBox* popUp, int index) {
    popUp->setFocus();
    QTest::keyClick(popUp, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(popUp, Qt::Key_Down);
    ASSERT_EQ(popUp->currentIndex(), index);
}

int indexOfType(const char* type) {
    const auto& types = QVExportOptions::saveTypes();
    return int(std::find(types.begin(), types.end(), type) - types.begin());
}

TEST(ExportOptionsView, StartsWithTheRememberedTypeAndFreshChoices) {
    auto defaults = qv::UserDefaults::inMemory();
    qv::PropDict metadata;
    metadata.set(qv::prop::kLossyCompressionQuality, qv::PlistValue::real(0.3));
    {
        QVExportOptionsView view(metadata, "", 16, {"Light", "Strong"}, 0, *defaults);
        // The first export ever: JPEG, its quality tab at 85 %, whatever the source carried.
        EXPECT_EQ(view.type(), "public.jpeg");
        EXPECT_EQ(view.typePopUp()->currentText(), "JPEG image");
        EXPECT_EQ(view.tabView()->currentIndex(), 1);
        EXPECT_EQ(view.qualitySlider()->value(), 85);
        EXPECT_EQ(view.depth(), 8);  // JPEG is 8 bits even from a 16-bit source
        EXPECT_EQ(view.compressionPopUp()->currentText(), "LZW");
        EXPECT_EQ(view.depthPopUp()->currentIndex(), 1);  // the source's 16 bits
        QStringList denoise;
        for (int i = 0; i < view.denoisePopUp()->count(); ++i) denoise << view.denoisePopUp()->itemText(i);
        EXPECT_EQ(denoise, (QStringList{"None", "Light", "Strong"}));

        choose(view.typePopUp(), indexOfType("public.tiff"));
        EXPECT_EQ(view.type(), "public.tiff");
        EXPECT_EQ(view.tabView()->currentIndex(), 2);
        EXPECT_EQ(view.depth(), 16);
        choose(view.depthPopUp(), 0);
        EXPECT_EQ(view.depth(), 8);
        choose(view.compressionPopUp(), 2);  // ZIP
        const qv::PropDict properties = view.imageProperties();
        EXPECT_EQ(qv::propInteger(*qv::propFind(*qv::propSubDict(properties, qv::prop::kTIFF),
                                                qv::prop::kTIFFCompression)),
                  8);
        EXPECT_EQ(qv::propInteger(*qv::propFind(properties, qv::prop::kDepth)), 8);
        choose(view.colorSpacePopUp(), 2);
        EXPECT_EQ(view.options().colorSpaceType(), 3);  // ProPhoto
        choose(view.denoisePopUp(), 2);
        EXPECT_EQ(view.denoisePresetIndex(), 2);  // the second preset: applied to the export
        EXPECT_EQ(view.options().denoisePresetIndex(), 2);
        uitest::saveGrab(view, "export_options_tiff");
    }
    // The next export starts with TIFF, its depth again from the source.
    QVExportOptionsView next({}, "", 8, {}, 0, *defaults);
    EXPECT_EQ(next.type(), "public.tiff");
    EXPECT_EQ(next.depthPopUp()->currentIndex(), 0);
    choose(next.typePopUp(), indexOfType("public.jpeg-2000"));
    EXPECT_EQ(next.tabView()->currentIndex(), 0);
    EXPECT_EQ(next.depth(), 16);
    // A stored type the writer does not offer falls back to JPEG.
    defaults->setString("com.microsoft.bmp", QVExportOptions::kPreviousExportImageTypeKey);
    EXPECT_EQ(QVExportOptionsView({}, "", 8, {}, 0, *defaults).type(), "public.jpeg");
}

class ExportTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        window.resize(400, 300);
    }
    void TearDown() override {
        QVShareManager::setLauncherForTesting(nullptr);
        DocumentTest::TearDown();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // The export as the Export button starts it; `finished`, `written` and `writtenPath` say how
    // it ended.
    void startExport() {
        QVExportController::exportDocument(
            &window, document, "Harbour_HDR.qvor", *defaults,
            [this](bool w, const QString& p) {
                finished = true;
                written = w;
                writtenPath = p;
            },
            &noPresets);
    }
    // Qt's own save panel of the export, once it shows (the window shown first).
    QFileDialog* qtPanel() {
        QFileDialog* panel = nullptr;
        uitest::waitUntil([&] {
            panel = window.findChild<QFileDialog*>();
            return panel && panel->isVisible();
        });
        return panel && panel->isVisible() ? panel : nullptr;
    }
    void clickSave(QFileDialog* panel) {
        auto* buttons = panel->findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Save));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
    }

    QTemporaryDir dir;
    QWidget window;
    std::unique_ptr<qv::UserDefaults> defaults = qv::UserDefaults::inMemory();
    std::vector<QVPreset::Ref> noPresets;
    bool finished = false, written = false;
    QString writtenPath;
};

TEST_F(ExportTest, WritesTheChosenTypeUnderANameThatSaysIt) {
    PanelDialogs dialogs;
    defaults->setString("/photos/exports", QVDocumentController::kLastSavedFileDirectoryKey);
    startExport();
    ASSERT_TRUE(dialogs.options());
    EXPECT_EQ(dialogs.panel.directory, "/photos/exports");
    EXPECT_EQ(dialogs.panel.fileName, "Harbour_HDR");
    EXPECT_EQ(dialogs.panel.extensions, QStringList{"jpg"});
    choose(dialogs.options()->typePopUp(), indexOfType("public.tiff"));
    choose(dialogs.options()->depthPopUp(), 1);
    // The panel settles the name it answers: a JPEG's name typed for a TIFF becomes a TIFF's.
    ASSERT_TRUE(dialogs.panel.settlePath);
    EXPECT_EQ(dialogs.panel.settlePath(path("Harbour.jpg")).toStdString(), path("Harbour.tiff").toStdString());
    dialogs.answer(path("Harbour.jpg"));  // and so does the export, whatever the panel answers
    ASSERT_TRUE(uitest::waitUntil([&] { return finished; }));
    EXPECT_TRUE(written);
    EXPECT_EQ(writtenPath.toStdString(), path("Harbour.tiff").toStdString());
    EXPECT_TRUE(dialogs.alerts.empty()) << dialogs.alertTexts().join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(path("Harbour.jpg")));
    auto in = OIIO::ImageInput::create("tiff");
    OIIO::ImageSpec spec;
    ASSERT_TRUE(in->open(path("Harbour.tiff").toStdString(), spec));
    EXPECT_EQ(spec.width, 64);
    EXPECT_EQ(spec.height, 48);
    EXPECT_EQ(spec.format, OIIO::TypeDesc::UINT16);
    EXPECT_EQ(defaults->stringForKey(QVDocumentController::kLastSavedFileDirectoryKey, ""),
              QDir(dir.path()).absolutePath().toStdString());
    EXPECT_EQ(defaults->stringForKey(QVExportOptions::kPreviousExportImageTypeKey, ""), "public.tiff");
}

// The Qt save panel itself, worked as a person works it: after a TIFF export, the next one starts
// with TIFF; "name.jpg" typed and Save clicked writes a TIFF named for what it holds.
TEST_F(ExportTest, ANameTypedInThePanelEndsInTheTypeWritten) {
    defaults->setString("public.tiff", QVExportOptions::kPreviousExportImageTypeKey);
    defaults->setString(dir.path().toStdString(), QVDocumentController::kLastSavedFileDirectoryKey);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    startExport();
    QFileDialog* panel = qtPanel();
    ASSERT_TRUE(panel);
    auto* options = panel->findChild<QVExportOptionsView*>();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->typePopUp()->currentText(), "TIFF image");
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "name.jpg");
    uitest::saveGrab(*panel, "export_panel_name_typed");
    clickSave(panel);
    ASSERT_TRUE(uitest::waitUntil([&] { return finished; }));
    EXPECT_TRUE(written);
    EXPECT_EQ(writtenPath.toStdString(), path("name.tiff").toStdString());
    EXPECT_FALSE(QFile::exists(path("name.jpg")));
    auto in = OIIO::ImageInput::create("tiff");
    OIIO::ImageSpec spec;
    ASSERT_TRUE(in->open(path("name.tiff").toStdString(), spec));
    EXPECT_EQ(spec.width, 64);
}

// The bit depth a PNG file states in its header (the IHDR chunk's depth byte), read without
// the image library; 0 when the file is no PNG.
int pngHeaderDepth(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray head = f.read(26);
    if (head.size() < 26 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR") return 0;
    return int(static_cast<unsigned char>(head[24]));
}

// PNG's depth shows where PNG is chosen, on its own page, and a 16-bit choice writes a 16-bit PNG;
// TIFF then shows the depth with its compression again.
TEST_F(ExportTest, PNGShowsItsDepthWhereItIsChosen) {
    defaults->setString(dir.path().toStdString(), QVDocumentController::kLastSavedFileDirectoryKey);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    startExport();
    QFileDialog* panel = qtPanel();
    ASSERT_TRUE(panel);
    auto* options = panel->findChild<QVExportOptionsView*>();
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->depthPopUp()->isVisible());  // JPEG first: 8 bits, no depth to choose

    shelltest::choose(options->typePopUp(), "PNG image");
    EXPECT_EQ(options->type(), "public.png");
    ASSERT_TRUE(options->depthPopUp()->isVisible());
    EXPECT_FALSE(options->compressionPopUp()->isVisible());  // TIFF's own, not PNG's
    choose(options->depthPopUp(), 1);
    EXPECT_EQ(options->depth(), 16);
    uitest::saveGrab(*panel, "export_panel_png_depth", "export");

    shelltest::choose(options->typePopUp(), "TIFF image");
    EXPECT_TRUE(options->depthPopUp()->isVisible());
    EXPECT_TRUE(options->compressionPopUp()->isVisible());
    EXPECT_EQ(options->depthPopUp()->currentIndex(), 1);  // the choice made on PNG's page stays
    uitest::saveGrab(*panel, "export_panel_tiff_depth", "export");
    shelltest::choose(options->typePopUp(), "PNG image");
    ASSERT_TRUE(options->depthPopUp()->isVisible());

    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "deep");
    clickSave(panel);
    ASSERT_TRUE(uitest::waitUntil([&] { return finished; }));
    EXPECT_TRUE(written);
    EXPECT_EQ(writtenPath.toStdString(), path("deep.png").toStdString());
    EXPECT_EQ(pngHeaderDepth(path("deep.png")), 16);
}

// Which files of a folder are opened while a watch on it lasts (the kernel's file events), a
// FIFO among them: a FIFO opened for reading blocks until a writer comes, so the watch also opens
// any FIFO it is told of without blocking, which lets a reader stuck there go on (at the end of
// the file) instead of hanging the test.
class OpenedFiles {
public:
    OpenedFiles(const QString& folder, const QString& fifo) : fifo_(fifo.toStdString()) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.toLocal8Bit().constData(), IN_OPEN);
        unblocker_ = std::thread([this] {
            while (!stop_) {
                const int w = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
                if (w >= 0) ::close(w);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a poll, not a wait for time
            }
        });
    }
    ~OpenedFiles() {
        stop_ = true;
        unblocker_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    // The names of the files (not folders) opened so far.
    QStringList opened() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0 && !(e->mask & IN_ISDIR) && !names_.contains(e->name)) names_ << e->name;
                p += sizeof(inotify_event) + e->len;
            }
        return names_;
    }

private:
    std::string fifo_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread unblocker_;
    QStringList names_;
};

// The panel opens in the folder of the last export. Listing it names each file and its kind
// without opening any: a FIFO there, or a file whose reading blocks, would otherwise stop the
// listing for good, and the window with it.
TEST_F(ExportTest, ThePanelListsItsFolderWithoutOpeningTheFilesInIt) {
    const QString fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const char* name : {"notes", "earlier.tiff"}) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a file whose name does not say what it holds");
    }
    defaults->setString("public.tiff", QVExportOptions::kPreviousExportImageTypeKey);
    defaults->setString(dir.path().toStdString(), QVDocumentController::kLastSavedFileDirectoryKey);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    OpenedFiles watch(dir.path(), fifo);
    ASSERT_TRUE(watch.watching());
    startExport();
    QFileDialog* panel = qtPanel();
    ASSERT_TRUE(panel);
    // Every file listed with its kind, which the listing finds on its own thread.
    auto* model = panel->findChild<QFileSystemModel*>();
    ASSERT_TRUE(model);
    auto kindOf = [&](const char* name) {
        const QModelIndex index = model->index(path(name));
        return index.isValid() ? model->type(index) : QString();
    };
    ASSERT_TRUE(uitest::waitUntil([&] {
        return !kindOf("pipe").isEmpty() && !kindOf("notes").isEmpty() && !kindOf("earlier.tiff").isEmpty();
    })) << "the listing never came";
    uitest::saveGrab(*panel, "export_panel_folder_with_fifo");
    EXPECT_EQ(watch.opened().join(", ").toStdString(), "") << "files the listing opened";
    clickSave(panel);
    ASSERT_TRUE(uitest::waitUntil([&] { return finished; }));
    EXPECT_TRUE(written);
    EXPECT_TRUE(QFile::exists(path("Harbour_HDR.tiff")));
}

TEST_F(ExportTest, CancellingChangesNothing) {
    PanelDialogs dialogs;
    defaults->setString("/photos/exports", QVDocumentController::kLastSavedFileDirectoryKey);
    const auto depth = document->layerController()->image()->exportDepth();
    const auto space = document->layerController()->image()->colorSpaceType();
    bool finished = false, written = true;
    QVExportController::exportDocument(
        &window, document, "", *defaults,
        [&](bool w, const QString&) {
            finished = true;
            written = w;
        },
        &noPresets);
    EXPECT_EQ(dialogs.panel.fileName, "Untitled");
    choose(dialogs.options()->colorSpacePopUp(), 1);
    dialogs.answer(std::nullopt);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(written);
    EXPECT_EQ(defaults->stringForKey(QVDocumentController::kLastSavedFileDirectoryKey, ""), "/photos/exports");
    EXPECT_EQ(document->layerController()->image()->exportDepth(), depth);
    EXPECT_EQ(document->layerController()->image()->colorSpaceType(), space);
}

TEST_F(ExportTest, AFailedWriteIsReportedOnce) {
    PanelDialogs dialogs;
    dialogs.alertAnswers = {0};
    bool finished = false, written = true;
    QVExportController::exportDocument(
        &window, document, "Harbour", *defaults,
        [&](bool w, const QString&) {
            finished = true;
            written = w;
        },
        &noPresets);
    dialogs.answer(path("no such folder/Harbour.jpg"));
    ASSERT_TRUE(uitest::waitUntil([&] { return finished; }));
    EXPECT_FALSE(written);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].alert.messageText, "Image cannot be saved");
    EXPECT_FALSE(dialogs.alerts[0].alert.informativeText.isEmpty());
}

TEST_F(ExportTest, TheExchangeFileGoesToTheProgramOnlyOnceWritten) {
    uitest::ScriptedDialogs dialogs;
    std::vector<QStringList> started;
    QVShareManager::setLauncherForTesting([&](const QString& program, const QStringList& args) {
        started.push_back(QStringList{program} + args);
        return true;
    });
    const QVDesktopProgram viewer{"viewer.desktop", "Viewer", "image-viewer --single %f", {}, {}, {"image/tiff"}};
    bool done = false, ok = false;
    QVExportController::exportToProgram(&window, document, viewer, [&](bool s) {
        done = true;
        ok = s;
    });
    ASSERT_TRUE(uitest::waitUntil([&] { return done; }));
    ASSERT_TRUE(ok);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(started[0].size(), 3);
    EXPECT_EQ(started[0][0], "image-viewer");
    EXPECT_EQ(started[0][1], "--single");
    const QString file = started[0][2];
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith("Harbour_HDR_edit")) << file.toStdString();
    EXPECT_TRUE(file.endsWith(".tiff"));
    auto in = OIIO::ImageInput::create("tiff");
    EXPECT_TRUE(in->valid_file(file.toStdString()));

    // A picture that cannot be made hands nothing over and says why.
    dialogs.alertAnswers = {0};
    done = false;
    QVExportController::exportToProgram(&window, QVDocument::make(), viewer, [&](bool s) {
        done = true;
        ok = s;
    });
    ASSERT_TRUE(uitest::waitUntil([&] { return done; }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(started.size(), 1u);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_FALSE(dialogs.alerts[0].alert.messageText.isEmpty());
}

// The upload service's window gets the rendered picture, the document's name without its
// extension and the account; a render that fails is said in an alert and uploads nothing.
TEST_F(ExportTest, TheUploadWindowGetsTheRenderedPictureOrNothing) {
    uitest::ScriptedDialogs dialogs;
    shelltest::RecordingUploadWindow upload;
    QVStatistics::reset();
    std::string error;
    ASSERT_TRUE(document->saveToPath(path("Harbour v2.qvor").toStdString(), &error)) << error;
    const QVUploadCredentials account{"Zq8xW2vB7nM4kL1pR6tY3uI9oA5sD0fG", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"};
    QVExportController::uploadToService(&window, document, account);
    ASSERT_TRUE(uitest::waitUntil([&] { return !upload.calls.empty(); }));
    ASSERT_EQ(upload.calls.size(), 1u);
    const auto& call = upload.calls[0];
    EXPECT_EQ(call.window, &window);
    EXPECT_EQ(call.name.toStdString(), "Harbour v2");
    EXPECT_EQ(call.key.toStdString(), account.key.toStdString());
    EXPECT_EQ(call.secret.toStdString(), account.secret.toStdString());
    // The ramp of the fixture: red grows to the right, green downwards, at full size.
    ASSERT_EQ(call.image.size(), QSize(kWidth, kHeight));
    EXPECT_GT(qRed(call.image.pixel(60, 24)), qRed(call.image.pixel(4, 24)) + 60);
    EXPECT_GT(qGreen(call.image.pixel(32, 44)), qGreen(call.image.pixel(32, 4)) + 60);
    EXPECT_EQ(QVStatistics::count("shareTo:16"), 1);
    EXPECT_TRUE(dialogs.alerts.empty());

    // A document whose picture cannot be rendered.
    dialogs.alertAnswers = {0};
    QVExportController::uploadToService(&window, QVDocument::make(), account);
    ASSERT_TRUE(uitest::waitUntil([&] { return !dialogs.alerts.empty(); }));
    drain();
    EXPECT_FALSE(dialogs.alerts[0].alert.messageText.isEmpty());
    EXPECT_EQ(upload.calls.size(), 1u);
    EXPECT_EQ(QVStatistics::count("shareTo:16"), 1);
}

// Without the service's own window the picture is not sent anywhere, and the user is told so.
TEST_F(ExportTest, WithoutTheServicesWindowTheUploadSaysItCannotBeMade) {
    uitest::ScriptedDialogs dialogs;
    dialogs.alertAnswers = {0};
    QVExportController::uploadToService(&window, document, {"Zq8xW2vB7nM4kL1pR6tY3uI9oA5sD0fG",
                                                            "0f1e2d3c4b5a69788796a5b4c3d2e1f0"});
    ASSERT_TRUE(uitest::waitUntil([&] { return !dialogs.alerts.empty(); }));
    EXPECT_EQ(dialogs.alertTexts().join("\n").toStdString(),
              "The picture cannot be uploaded to SmugMug from here | Uploading needs the service's own "
              "upload window, which this version does not include.");
}

// ---- desktop entries ----

void writeEntry(const QString& path, const QString& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body.toUtf8());
}

TEST(DesktopPrograms, InstalledEntriesThatOpenImages) {
    QTemporaryDir home, system;
    const QString entry = "[Desktop Entry]\nType=Application\n";
    writeEntry(home.filePath("viewer.desktop"), entry + "Name=Viewer\nExec=viewer %U\nMimeType=image/jpeg;image/tiff;\n");
    writeEntry(system.filePath("viewer.desktop"), entry + "Name=Old Viewer\nExec=old %f\nMimeType=image/tiff;\n");
    writeEntry(system.filePath("kde/paint.desktop"), entry + "Name=Paint\nExec=paint %F\nMimeType=image/tiff\n");
    writeEntry(system.filePath("hidden.desktop"), entry + "Name=Hidden\nExec=h %f\nMimeType=image/tiff;\nNoDisplay=true\n");
    writeEntry(system.filePath("deleted.desktop"), entry + "Name=Gone\nExec=g %f\nMimeType=image/tiff;\nHidden=true\n");
    writeEntry(system.filePath("notes.desktop"), entry + "Name=Notes\nExec=notes %f\nMimeType=text/plain;\n");
    writeEntry(system.filePath("orvane.desktop"),
               entry + "Name=Orvane HDR Pro\nExec=/usr/bin/orvane-hdr-pro %F\nMimeType=image/tiff;\n");
    writeEntry(system.filePath("missing.desktop"),
               entry + "Name=Missing\nExec=m %f\nTryExec=/no/such/program\nMimeType=image/tiff;\n");
    writeEntry(system.filePath("link.desktop"), "[Desktop Entry]\nType=Link\nName=Web\nURL=x\nMimeType=image/tiff;\n");
    const auto programs = QVShareManager::programsOpening("image/tiff", {home.path(), system.path()});
    QStringList names, ids;
    for (const auto& p : programs) {
        names << p.name;
        ids << p.id;
    }
    EXPECT_EQ(names, (QStringList{"Paint", "Viewer"}));
    EXPECT_EQ(ids, (QStringList{"kde-paint.desktop", "viewer.desktop"}));
}

TEST(DesktopPrograms, CommandLinesPassThePathAsOneArgument) {
    const QString file = "/tmp/My \"best\" photo; rm -rf $HOME.tiff";
    struct Row {
        const char* exec;
        std::optional<QStringList> expected;
    };
    const Row rows[] = {
        {"viewer %f", QStringList{"viewer", file}},
        {"viewer --new-window %U", QStringList{"viewer", "--new-window", file}},
        {"viewer %F %f", QStringList{"viewer", file}},
        {"viewer", QStringList{"viewer", file}},  // names no file: the file goes last
        {"\"/opt/My Viewer/bin/view\" -q %f", QStringList{"/opt/My Viewer/bin/view", "-q", file}},
        {"viewer \"a \\\"quoted\\\" \\$word\" %f", QStringList{"viewer", "a \"quoted\" $word", file}},
        {"viewer 100%% %f", QStringList{"viewer", "100%", file}},
        {"viewer %i %c %k %d %f", QStringList{"viewer", "--icon", "viewer-icon", "Viewer", "/apps/viewer.desktop", file}},
        {"viewer \"unterminated %f", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& r : rows) {
        const QVDesktopProgram p{"viewer.desktop", "Viewer", r.exec, "viewer-icon", "/apps/viewer.desktop", {}};
        EXPECT_EQ(QVShareManager::commandForFile(p, file), r.expected) << r.exec;
    }
    // The value's own escapes are undone when the entry is read.
    QTemporaryDir folder;
    writeEntry(folder.filePath("v.desktop"), "[Desktop Entry]\nType=Application\nName=V\nExec=v\\sx %f\n");
    const auto read = QVShareManager::readDesktopEntry(folder.filePath("v.desktop"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->exec, "v x %f");
}

TEST(DesktopPrograms, NoPlatformApplicationIsEverInstalled) {
    EXPECT_FALSE(QVShareManager::isApplicationInstalled("com.adobe.Photoshop"));
    EXPECT_FALSE(QVShareManager::findExistingProgramID({"com.adobe.Lightroom5", "com.adobe.Lightroom4"}));
}

}  // namespace

namespace {

TEST(ShareView, ExportAndTheProgramsUnderTheShareButton) {
    QWidget* window = uitest::darkHost(400, 300);
    auto* button = new QPushButton("Share", window);
    window->show();
    QVShareViewController share;
    const QVDesktopProgram viewer{"viewer.desktop", "Viewer", "viewer %f", {}, {}, {"image/tiff"}};
    const QVDesktopProgram paint{"paint.desktop", "Paint", "paint %f", {}, {}, {"image/tiff"}};
    share.setPrograms({viewer, paint});
    int exported = 0, closed = 0;
    QStringList prepared{"/tmp/Harbour_edit.tiff"};
    std::vector<std::pair<QString, QString>> opened;
    share.setExportToImageCallback([&] { ++exported; });
    share.setCloseHandler([&] { ++closed; });
    share.setPrepareImagesHandler([&](std::function<void(const QStringList&)> done) { done(prepared); });
    share.setOpener([&](const QString& file, const QVDesktopProgram& p) {
        opened.emplace_back(file, p.name);
        return true;
    });
    share.showFromView(button);
    ASSERT_TRUE(share.menu());
    QStringList titles;
    for (QAction* a : share.menu()->actions()) titles << (a->isSeparator() ? "--" + a->text() : a->text());
    EXPECT_EQ(titles, (QStringList{"Export Image...", "--Open In", "Viewer", "Paint"}));
    EXPECT_TRUE(uitest::waitUntil([&] { return share.isShown(); }, 5));
    share.menu()->actions()[0]->trigger();
    EXPECT_EQ(exported, 1);
    share.menu()->actions()[3]->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(QString("/tmp/Harbour_edit.tiff"), QString("Paint")));
    // Nothing made: nothing started.
    prepared.clear();
    share.menu()->actions()[2]->trigger();
    EXPECT_EQ(opened.size(), 1u);
    share.dismiss();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(share.isShown());
    delete window;
}

}  // namespace
