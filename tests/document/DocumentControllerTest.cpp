#include "document/QVDocumentController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../layers/ControllerTestUtil.h"
#include "document/QVImageExporter.h"
#include "foundation/TemporaryDirectory.h"
#include "image/ColorSpace.h"

namespace fs = std::filesystem;

namespace {

using Answer = QVDocumentController::SaveAnswer;

struct FakeHost : QVDocumentController::Host {
    bool busy = false, unsaved = false;
    int asked = 0, sizeAlerts = 0, mixAlerts = 0, openPanels = 0;
    std::function<void(Answer)> answer;
    std::function<void(bool)> saved;
    std::vector<std::string> native;
    std::vector<std::pair<std::vector<std::string>, bool>> merges;

    bool isBusyWithModalWindow() override { return busy; }
    bool currentDocumentHasUnsavedChanges() override { return unsaved; }
    void askToSaveChanges(std::function<void(Answer)> a) override {
        ++asked;
        answer = std::move(a);
    }
    void saveCurrentDocument(std::function<void(bool)> s) override { saved = std::move(s); }
    void showIncorrectImageSizeAlert() override { ++sizeAlerts; }
    void showDocumentWithImagesAlert() override { ++mixAlerts; }
    void openDocumentWithoutSender() override { ++openPanels; }
    void openNativeDocument(const std::string& path) override { native.push_back(path); }
    void showMergeDialog(const std::vector<std::string>& paths, bool show) override { merges.push_back({paths, show}); }
    std::vector<QVDocument::Ref> shown;
    int terminated = 0;
    void showDocument(const QVDocument::Ref& d) override { shown.push_back(d); }
    void terminate() override { ++terminated; }
    bool nothingOpened() const {
        return native.empty() && merges.empty() && sizeAlerts == 0 && mixAlerts == 0 && openPanels == 0;
    }
};

void writeImage(const fs::path& path, std::size_t w, std::size_t h) {
    auto image = rampImage(w, h);
    image->setColorSpaceType(qv::kColorSpaceSRGB);
    image->setExportDepth(8);
    auto bitmap = image->newCGImageForExport();
    ASSERT_TRUE(QVImageExporter::saveImage(bitmap.get(), path, "public.png", nullptr));
}

class DocumentControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("doc-controller");
        ASSERT_TRUE(dir);
        main.useManualClock(true);
        defaults = qv::UserDefaults::inMemory();
        controller = std::make_unique<QVDocumentController>(host, main, *defaults);
        a = (dir->path() / "a.png").string();
        b = (dir->path() / "b.png").string();
        c = (dir->path() / "c.png").string();
        small = (dir->path() / "small.png").string();
        for (const auto& p : {a, b, c}) writeImage(p, 64, 50);
        writeImage(small, 64, 49);
        narrow = (dir->path() / "narrow.png").string();
        writeImage(narrow, 49, 64);
        junk = (dir->path() / "junk.png").string();
        std::ofstream(junk) << "not a picture";
    }
    // A merge begun here must not run on into the next test, nor read the folder as it goes.
    void TearDown() override {
        controller.reset();
        QVDocument::waitForBackgroundLoads();
        QVDocument::setLoadProgressHookForTests(nullptr);
    }
    qv::MainQueue main{"test-main"};
    FakeHost host;
    std::unique_ptr<qv::UserDefaults> defaults;
    std::unique_ptr<QVDocumentController> controller;
    std::optional<qv::TemporaryDirectory> dir;
    std::string a, b, c, small, narrow, junk;
};

TEST_F(DocumentControllerTest, FilesHandedOverWithinHalfASecondOpenAsOneBracket) {
    controller->openFiles({a});
    main.advance(0.3);
    controller->openFiles({b});
    main.advance(0.3);
    controller->openFiles({c});
    main.advance(0.49);  // 0.5 s after the last hand-over has not passed yet
    EXPECT_TRUE(host.merges.empty());
    ASSERT_TRUE(controller->filesToOpen());
    main.advance(0.02);
    ASSERT_EQ(host.merges.size(), 1u);
    EXPECT_EQ(host.merges[0].first, (std::vector<std::string>{a, b, c}));
    EXPECT_TRUE(host.merges[0].second);
    EXPECT_FALSE(controller->filesToOpen());
    main.advance(5);
    EXPECT_EQ(host.merges.size(), 1u);

    // A host's bracket replaces what was handed over; a hidden dialog is asked for hidden.
    controller->setHideMergeDialog(true);
    controller->openFiles({junk}, {b, c});
    main.advance(0.5);
    ASSERT_EQ(host.merges.size(), 2u);
    EXPECT_EQ(host.merges[1].first, (std::vector<std::string>{b, c}));
    EXPECT_FALSE(host.merges[1].second);
}

TEST_F(DocumentControllerTest, RoutesNativeDocumentsImagesAndTooSmallImages) {
    const std::string doc = (dir->path() / "edit.qvor").string();
    const std::string upper = (dir->path() / "EDIT.QVOR").string();
    const std::string other = (dir->path() / "other.qvor").string();
    const struct {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> native;
        std::vector<std::string> merged;
        int sizeAlerts, mixAlerts;
    } cases[] = {
        {"native alone", {doc}, {doc}, {}, 0, 0},
        {"two native documents", {doc, other}, {doc}, {}, 0, 0},
        {"native first, then an image", {doc, a}, {}, {}, 0, 1},
        {"native after images", {a, b, doc}, {}, {}, 0, 1},
        {"native in capitals with an image", {a, upper}, {}, {}, 0, 1},
        {"one image", {a}, {}, {a}, 0, 0},
        {"extension in capitals", {upper}, {}, {upper}, 0, 0},
        {"49 pixels high", {small, a}, {}, {}, 1, 0},
        {"49 pixels wide", {narrow, a}, {}, {}, 1, 0},
        {"small one not first", {a, small}, {}, {a, small}, 0, 0},
        {"unreadable", {junk}, {}, {junk}, 0, 0},
    };
    for (const auto& t : cases) {
        host = FakeHost{};
        controller->openFiles(t.paths);
        main.advance(0.5);
        EXPECT_EQ(host.native, t.native) << t.name;
        if (t.merged.empty()) {
            EXPECT_TRUE(host.merges.empty()) << t.name;
        } else {
            ASSERT_EQ(host.merges.size(), 1u) << t.name;
            EXPECT_EQ(host.merges[0].first, t.merged) << t.name;
        }
        EXPECT_EQ(host.sizeAlerts, t.sizeAlerts) << t.name;
        EXPECT_EQ(host.mixAlerts, t.mixAlerts) << t.name;
        // A refused hand-over falls back to opening.
        EXPECT_EQ(host.openPanels, t.sizeAlerts + t.mixAlerts) << t.name;
    }
    EXPECT_EQ(QVDocumentController::sizeForImagePath(small), (std::pair<std::uint64_t, std::uint64_t>{64, 49}));
    EXPECT_EQ(QVDocumentController::sizeForImagePath(junk), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

// A document among images is refused before the save question: answering it would replace the
// document on screen for a hand-over that opens nothing.
TEST_F(DocumentControllerTest, ADocumentAmongImagesIsRefusedBeforeTheSaveQuestion) {
    host.unsaved = true;
    const std::string doc = (dir->path() / "edit.qvor").string();
    controller->openFiles({a, doc});
    main.advance(0.5);
    EXPECT_EQ(host.mixAlerts, 1);
    EXPECT_EQ(host.asked, 0);
    main.advance(5);
    EXPECT_TRUE(host.merges.empty());
    EXPECT_TRUE(host.native.empty());
}

TEST_F(DocumentControllerTest, UnsavedChangesAreAskedAboutFirst) {
    host.unsaved = true;
    const struct {
        const char* name;
        Answer answer;
        std::optional<bool> saveSucceeds;  // asked only after "Yes"
        bool opens;
    } cases[] = {
        {"cancel", Answer::Cancel, std::nullopt, false},
        {"do not save", Answer::No, std::nullopt, true},
        {"save, saved", Answer::Yes, true, true},
        {"save, failed", Answer::Yes, false, false},
    };
    for (const auto& t : cases) {
        host.merges.clear();
        host.asked = 0;
        host.saved = nullptr;
        controller->openFiles({a});
        main.advance(0.5);
        ASSERT_EQ(host.asked, 1) << t.name;
        EXPECT_TRUE(host.merges.empty()) << t.name;
        host.answer(t.answer);
        main.pump();
        if (t.saveSucceeds) {
            ASSERT_TRUE(host.saved) << t.name;
            host.saved(*t.saveSucceeds);
        } else {
            EXPECT_FALSE(host.saved) << t.name;
        }
        main.advance(0.19);
        EXPECT_TRUE(host.merges.empty()) << t.name << ": the continuation waits 0.2 s";
        main.advance(0.02);
        EXPECT_EQ(host.merges.size(), t.opens ? 1u : 0u) << t.name;
    }

    // A hand-over while a modal window is up is dropped without a question.
    host = FakeHost{};
    host.busy = true;
    host.unsaved = true;
    controller->openFiles({a});
    main.advance(1);
    EXPECT_EQ(host.asked, 0);
    EXPECT_TRUE(host.nothingOpened());
    EXPECT_FALSE(controller->filesToOpen());
}

// Each scenario leaves the controller waiting for a callback (a queued block, the answer to a
// sheet, the end of a save); the controller goes first, and the callback then does nothing.
TEST_F(DocumentControllerTest, ACallbackThatComesAfterTheControllerIsGoneDoesNothing) {
    const auto askAboutUnsavedChanges = [&] {
        host.unsaved = true;
        controller->openFiles({a});
        main.advance(0.5);
    };
    const struct {
        const char* name;
        std::function<void()> leaveWaiting;  // on the controller
        std::function<void()> answer;        // after it is gone
    } cases[] = {
        {"hand-over collecting", [&] { controller->openFiles({a}); }, [] {}},
        {"question about unsaved changes", askAboutUnsavedChanges, [&] { host.answer(Answer::No); }},
        {"save before opening",
         [&] {
             askAboutUnsavedChanges();
             host.answer(Answer::Yes);
         },
         [&] { host.saved(true); }},
        {"continuation after the answer",
         [&] {
             askAboutUnsavedChanges();
             host.answer(Answer::No);
         },
         [] {}},
        {"document to show", [&] { controller->mergeDialogDidClose(true, {a, b}, QVMergeOptions{}); }, [] {}},
    };
    for (const auto& t : cases) {
        host = FakeHost{};
        controller = std::make_unique<QVDocumentController>(host, main, *defaults);
        t.leaveWaiting();
        ASSERT_TRUE(host.nothingOpened() && host.shown.empty()) << t.name;
        controller.reset();
        t.answer();
        main.advance(5);
        EXPECT_TRUE(host.nothingOpened()) << t.name;
        EXPECT_TRUE(host.shown.empty()) << t.name;
    }
}

TEST_F(DocumentControllerTest, AMergedBracketBecomesOneDocumentShownHalfASecondLater) {
    QVMergeOptions options;
    options.align = options.ghostReduction = true;
    options.weight = 2;
    options.response = 3;
    controller->mergeDialogDidClose(true, {a, b}, options);
    main.advance(0.3);
    controller->mergeDialogDidClose(true, {b, c}, options);  // replaces the one still waiting
    main.advance(0.49);
    EXPECT_TRUE(host.shown.empty());
    main.advance(0.02);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0], controller->lastShowedDocument());
    EXPECT_EQ(host.shown[0]->HDRPaths(), (std::vector<std::string>{b, c}));
    EXPECT_TRUE(host.shown[0]->mergeOptions().align);
    EXPECT_TRUE(host.shown[0]->mergeOptions().ghostReduction);
    EXPECT_FALSE(host.shown[0]->mergeOptions().chromaticAberrationCorrection);
    EXPECT_EQ(host.shown[0]->mergeOptions().weight, 2);
    EXPECT_EQ(host.shown[0]->mergeOptions().response, 3);
    main.advance(5);
    EXPECT_EQ(host.shown.size(), 1u);

    // Cancelled: the first-window logic, or the end of a host's session.
    controller->mergeDialogDidClose(false, {a}, options);
    EXPECT_EQ(host.openPanels, 1);
    EXPECT_EQ(host.terminated, 0);
    controller->mergeDialogDidClose(false, {a}, options, /*pluginMode*/ true);
    EXPECT_EQ(host.openPanels, 1);
    EXPECT_EQ(host.terminated, 1);
    main.advance(1);
    EXPECT_EQ(host.shown.size(), 1u);
}

// The bracket is merged (and its first picture prepared) during the half second before the
// document is shown, not after it.
TEST_F(DocumentControllerTest, AHandedOverBracketStartsMergingBeforeItIsShown) {
    const std::uint64_t before = QVLayerController::wholeSourceToneMapCount();
    controller->mergeDialogDidClose(true, {a, b, c}, QVMergeOptions{});
    // The clock stands still; the bound only turns a merge that never starts into a failure.
    for (int i = 0; i < 4000 && QVLayerController::wholeSourceToneMapCount() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(QVLayerController::wholeSourceToneMapCount() - before, 1u);
    EXPECT_TRUE(host.shown.empty());
    main.advance(0.51);
    ASSERT_EQ(host.shown.size(), 1u);
}

// Holds the merge of the first document that reports progress until that document is cancelled;
// every other load runs freely. The hold ends for good a few seconds after it began, cancelled or
// not (`timedOut`, which fails the test): a merge that no longer stops when its document closes
// then runs on through its later reports at once, instead of being held again at each of them.
struct HoldFirstMergeUntilCancelled {
    using Clock = std::chrono::steady_clock;
    // Far more than the few statements between reaching the hold and cancelling the document.
    static constexpr std::chrono::seconds kLongestHold{5};
    std::atomic<const QVDocument*> held{nullptr};
    std::atomic<bool> reached{false}, timedOut{false};
    // Set by the report that takes the hold; a report of the same merge on another thread that
    // comes first waits for it.
    std::atomic<Clock::rep> deadline{Clock::time_point::max().time_since_epoch().count()};
    void operator()(const QVDocument& document) {
        const QVDocument* none = nullptr;
        if (held.compare_exchange_strong(none, &document)) {
            deadline = (Clock::now() + kLongestHold).time_since_epoch().count();
            reached = true;
        }
        if (held != &document) return;
        while (!document.isLoadingCancelled() && !timedOut) {
            if (Clock::now().time_since_epoch().count() >= deadline) timedOut = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 60000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// A bracket replaced by another while it merges is closed: its merge finishes into nothing (no
// first picture is prepared for it, nothing holds the document afterwards) while the newer one
// is merged and shown.
TEST_F(DocumentControllerTest, ABracketReplacedWhileItMergesFinishesIntoNothing) {
    auto hold = std::make_shared<HoldFirstMergeUntilCancelled>();
    QVDocument::setLoadProgressHookForTests([hold](const QVDocument& d) { (*hold)(d); });
    const std::uint64_t before = QVLayerController::wholeSourceToneMapCount();
    controller->mergeDialogDidClose(true, {a, b}, QVMergeOptions{});
    std::weak_ptr<QVDocument> first = controller->lastShowedDocument();
    ASSERT_TRUE(waitUntil([&] { return hold->reached.load(); }));
    controller->mergeDialogDidClose(true, {b, c}, QVMergeOptions{});
    EXPECT_TRUE(first.lock()->isLoadingCancelled());
    EXPECT_FALSE(controller->lastShowedDocument()->isLoadingCancelled());
    QVDocument::waitForBackgroundLoads();
    EXPECT_FALSE(hold->timedOut);
    EXPECT_EQ(QVLayerController::wholeSourceToneMapCount() - before, 1u);
    main.advance(QVDocumentController::kShowDocumentSeconds + 0.01);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0]->HDRPaths(), (std::vector<std::string>{b, c}));
    EXPECT_TRUE(first.expired());
}

// Quitting while a bracket merges: the controller goes, the document waiting to be shown is
// closed, and the wait at the end returns once its merge has finished into nothing and let the
// document go, so nothing reads the bracket or the process's state afterwards.
TEST_F(DocumentControllerTest, QuittingWhileABracketMergesWaitsForTheMergeToFinishIntoNothing) {
    auto hold = std::make_shared<HoldFirstMergeUntilCancelled>();
    QVDocument::setLoadProgressHookForTests([hold](const QVDocument& d) { (*hold)(d); });
    const std::uint64_t before = QVLayerController::wholeSourceToneMapCount();
    controller->mergeDialogDidClose(true, {a, b, c}, QVMergeOptions{});
    std::weak_ptr<QVDocument> merging = controller->lastShowedDocument();
    ASSERT_TRUE(waitUntil([&] { return hold->reached.load(); }));
    controller.reset();
    main.advance(1);  // the guarded showing goes, and with it its hold on the document
    QVDocument::waitForBackgroundLoads();
    EXPECT_TRUE(merging.expired());
    EXPECT_FALSE(hold->timedOut);
    EXPECT_EQ(QVLayerController::wholeSourceToneMapCount(), before);
    EXPECT_TRUE(host.shown.empty());
}

TEST_F(DocumentControllerTest, TheFirstWindowReopensTheRecentImageOrAsksForTheStartWindow) {
    using File = std::optional<std::string>;
    const File none, image{"/p/recent.jpg"}, native{"/p/edit.QVOR"}, host{"/h/host.tif"};
    const struct {
        const char* name;
        bool pluginMode, customDialog;
        File hostImage, recent, expected;
    } cases[] = {
        {"recent image", false, false, none, image, image},
        {"nothing recent", false, false, none, none, none},
        {"recent native document", false, false, none, native, none},
        {"start window asked for", false, true, none, image, none},
        {"host image", true, false, host, image, host},
        {"an image path outside plug-in mode", false, false, host, image, image},
        {"host image, start window asked for", true, true, host, image, host},
        {"plug-in mode without an image", true, true, none, image, image},
        {"plug-in mode, recent native document", true, false, none, native, none},
    };
    for (const auto& t : cases) {
        defaults->setBool(t.customDialog, "kShouldOpenCustomOpenDialog");
        EXPECT_EQ(controller->untitledDocumentFile(t.pluginMode, t.hostImage, t.recent), t.expected) << t.name;
    }
}

TEST_F(DocumentControllerTest, RemembersFoldersUnderTheirKeys) {
    EXPECT_EQ(controller->lastSavedFileDirectory(), "");
    controller->setLastSavedFileDirectory("/photos/out");
    controller->setLastOpenedFileDirectory("/photos/in");
    EXPECT_EQ(defaults->stringForKey("QVLastSavedFileDirectory", ""), "/photos/out");
    EXPECT_EQ(defaults->stringForKey("QVLastOpenedFileDirectory", ""), "/photos/in");
    EXPECT_EQ(controller->lastOpenedFileDirectory(), "/photos/in");
    controller->setLastSavedFileDirectory("");
    EXPECT_FALSE(defaults->hasKey("QVLastSavedFileDirectory"));
    EXPECT_EQ(controller->lastSavedFileDirectory(), "");
    EXPECT_EQ(controller->lastOpenedFileDirectory(), "/photos/in");
}

}  // namespace
