#pragma once
// What the wander and the tests of what it found share: the application merged from a small
// bracket (three exposures a stop apart, 240 x 160), so that the merge and every render are quick.

#include <gtest/gtest.h>

#include <string>

#include "ShellTestSupport.h"
#include "ui/canvas/QVImageView.h"
#include "ui/shell/QVMainWindowController.h"

namespace wandertest {

// Merges the bracket with the merge dialog's OK and waits for the canvas's first picture.
inline void mergeSmallBracket(shelltest::App& app, const shelltest::Folder& folder) {
    QStringList paths;
    for (double ev : {-1.0, 0.0, 1.0})
        paths << QString::fromStdString(shelltest::writePicture(
            folder.file("bracket" + std::to_string(int(ev) + 1) + ".jpg"), 240, 160, "public.jpeg", 8, ev));
    ASSERT_NO_FATAL_FAILURE(shelltest::mergeWithOK(app, paths));
    ASSERT_TRUE(app->currentDocument());
    QVMainWindowController& window = app->mainWindowController();
    ASSERT_TRUE(shelltest::waitForMergedPicture(app));
    shelltest::settleRenders(window);
}

}  // namespace wandertest
