#pragma once
// Dialogs for the export tests: the save panel waits, so a test can work the export options in it
// as a person would before answering.

#include <QComboBox>
#include <QTest>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/shell/QVExportOptionsView.h"

namespace shelltest {

struct PanelDialogs : uitest::ScriptedDialogs {
    std::function<void(std::optional<QString>)> pending;
    QVDialogs::SavePanel panel;
    void showSavePanel(QWidget*, const SavePanel& p, std::function<void(std::optional<QString>)> done) override {
        savePanels.push_back(p);
        panel = p;
        pending = std::move(done);
    }
    QVExportOptionsView* options() const { return qobject_cast<QVExportOptionsView*>(panel.accessoryView); }
    void answer(std::optional<QString> path) {
        auto done = std::move(pending);
        pending = nullptr;
        done(path);
    }
};

// Picks `text` in a pop-up with the keys.
inline void choose(QComboBox* popUp, const QString& text) {
    popUp->setFocus();
    QTest::keyClick(popUp, Qt::Key_Home);
    for (int i = 0; i < popUp->count() && popUp->currentText() != text; ++i) QTest::keyClick(popUp, Qt::Key_Down);
    ASSERT_EQ(popUp->currentText(), text);
}

}  // namespace shelltest
