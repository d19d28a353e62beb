// A document the user opens that is no file at all (a named pipe, a folder, a device, a socket, a
// link to a pipe): the window says which it is and goes on, instead of waiting for a pipe forever.
#include <gtest/gtest.h>

#include <QAction>

#include "../common/OddFiles.h"
#include "ShellTestSupport.h"
#include "ui/shell/QVOpenWindow.h"
#include "ui/shell/QVRecentDocuments.h"

using namespace shelltest;

namespace {

TEST(OddDocument, WhatIsNoFileIsRefusedWithAnAlertThatSaysWhatItIs) {
    Folder folder;
    const auto odd = oddfiles::make(folder.dir->path(), ".qvor");
    ASSERT_EQ(odd.size(), 5u);
    for (const auto& f : odd) {
        for (const bool fromRecent : {false, true}) {
            const std::string how = f.kind + (fromRecent ? ", from Open Recent" : ", handed over");
            oddfiles::FifoWatch watch(f.fifo);
            App app;
            app.dialogs.alertAnswers.push_back(0);
            if (fromRecent) {
                app->recentDocuments().noteNewRecentDocument(f.path.string());
                app->launch();  // a document as the most recent file: the start window comes
                settle(0.05);
                ASSERT_TRUE(QVOpenWindow::isShown()) << how;
                QAction* item = recentItem(*app, f.path.string());
                ASSERT_TRUE(item) << how;
                item->trigger();
            } else {
                app->launch({QString::fromStdString(f.path.string())});
            }
            ASSERT_TRUE(waitFor([&] { return !app.dialogs.alerts.empty(); }, 60)) << how;
            settle(0.05);
            const QVAlert& alert = app.dialogs.alerts[0].alert;
            EXPECT_EQ(alert.messageText, QString("The file \u201C%1\u201D could not be opened.")
                                             .arg(QString::fromStdString(f.path.filename().string())))
                << how;
            EXPECT_TRUE(alert.informativeText.contains(QString::fromStdString("it is a " + f.says)))
                << how << ": " << alert.informativeText.toStdString();
            EXPECT_FALSE(watch.opened()) << how;
            EXPECT_FALSE(app->currentDocument()) << how;
            EXPECT_TRUE(app->recentDocuments().paths().empty()) << how;
            EXPECT_TRUE(QVOpenWindow::isShown()) << how << ": the start window comes back";
            if (f.kind == "named pipe" && !fromRecent) uitest::saveGrab(*QVOpenWindow::shared(), "odd_document_refused");
            QVOpenWindow::close();
        }
    }
}

}  // namespace
