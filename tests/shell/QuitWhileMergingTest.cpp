// Quitting while a bracket merges: the application ends only once the merge has finished into
// nothing, so no worker reads the bracket or the process's state while the process is taken down.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ShellTestSupport.h"
#include "document/QVDocument.h"
#include "layers/QVLayerController.h"
#include "services/QVProgress.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVProgressSheet.h"

using namespace shelltest;

namespace {

// Holds a merge at its first progress report until its document is cancelled, then lets it go on
// only after a moment: an application that ended without waiting for the merge would have ended
// while the merge still ran. Never holds longer than a few seconds, and lets go at once when the
// test abandons it.
struct MergeHeldUntilQuit {
    std::atomic<bool> reached{false}, cancelled{false}, returned{false}, abandoned{false};

    void operator()(const QVDocument& document) {
        if (reached.exchange(true)) return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!document.isLoadingCancelled() && !abandoned && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancelled = document.isLoadingCancelled();
        if (cancelled && !abandoned) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        returned = true;
    }
};

// Whatever the test's outcome, the held merge is let go and has ended before the next test.
struct ReleaseHeldMerge {
    std::shared_ptr<MergeHeldUntilQuit> hold;
    ~ReleaseHeldMerge() {
        hold->abandoned = true;
        QVDocument::waitForBackgroundLoads();
        QVDocument::setLoadProgressHookForTests(nullptr);
    }
};

}  // namespace

TEST(QuitWhileMerging, TheApplicationEndsOnlyOnceTheMergeHasFinishedIntoNothing) {
    Folder folder;
    QStringList bracket;
    for (int ev : {-2, 0, 2})
        bracket << QString::fromStdString(writePicture(folder.file("frame" + std::to_string(ev + 2) + ".jpg"), 120,
                                                       80, "public.jpeg", 8, ev));
    auto hold = std::make_shared<MergeHeldUntilQuit>();
    ReleaseHeldMerge release{hold};
    QVDocument::setLoadProgressHookForTests([hold](const QVDocument& d) { (*hold)(d); });
    const std::uint64_t toneMapsBefore = QVLayerController::wholeSourceToneMapCount();
    {
        App app;
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, bracket));
        ASSERT_TRUE(waitFor([&] { return hold->reached.load(); }, 10));
        // The merge runs under its sheet.
        QWidget* window = app->mainWindowController().window();
        ASSERT_TRUE(QVProgress::isProgressActive(window));
        auto* sheet = dynamic_cast<QVProgressSheet*>(QVProgress::progressWindowForWindow(window).get());
        ASSERT_TRUE(sheet && sheet->dialog());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet->dialog()));
        uitest::saveGrab(*window, "quit_while_merging_window");
        uitest::saveGrab(*sheet->dialog(), "quit_while_merging_sheet");

        // Quit, as from the menu: the event loop is told to end half a second later.
        app->mainMenu().item(QVCommand::Quit)->trigger();
        settle(0.6);
        ASSERT_EQ(app.terminated, 1);
        EXPECT_FALSE(hold->returned) << "the merge is let go only as the application ends";

        // The event loop has returned: the application ends as the program's main ends it.
        app.app.reset();
        EXPECT_TRUE(hold->cancelled) << "the merging document is closed as the application ends";
        EXPECT_TRUE(hold->returned) << "the application ended while the merge still ran";
    }
    // Into nothing: no first picture was prepared for the closed document.
    EXPECT_EQ(QVLayerController::wholeSourceToneMapCount(), toneMapsBefore);
}
