// Disabled items read as disabled: in the application's menus, buttons and fields a disabled
// item's text is dimmer than an enabled one's beside it (closer to the background) and has no
// light etched copy. Each case is grabbed as shown and its text pixels measured: the pixels of a
// row that differ from the row's background.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "ShellTestSupport.h"
#include "layers/QVLayerController.h"
#include "ui/controls/QVButton.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"

namespace {

using shelltest::settle;
using shelltest::waitFor;

class DisabledText : public ::testing::Test {
protected:
    void SetUp() override {
        picture = shelltest::writePicture(folder.file("Quay.jpg"), 360, 240, "public.jpeg");
        shelltest::mergeWithOK(app, {QString::fromStdString(picture)});
        window = &app->mainWindowController();
        ASSERT_TRUE(shelltest::waitForMergedPicture(app));
        shelltest::settleRenders(*window);
        window->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    }
    void TearDown() override {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        settle(0.05);
    }

    shelltest::Folder folder;
    std::string picture;
    shelltest::App app;
    QVMainWindowController* window = nullptr;
};

// The layers panel's menu on the base layer, the only layer: most of its items are disabled.
TEST_F(DisabledText, TheLayerMenuOnTheBaseLayerDimsItsDisabledItems) {
    QVLayersViewController* layers = window->layersViewController();
    ASSERT_EQ(app->currentDocument()->layerController()->layers().size(), 1u);
    QVButton* button = layers->layerContextMenuButton();
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5));
    shelltest::expectMenuDimsDisabledItems(*menu, "disabled_items_layer_menu");
}

// Buttons, check boxes, fields and labels in the application's style, each enabled above its
// disabled twin.
TEST_F(DisabledText, ButtonsAndFieldsDimTheirDisabledText) {
    QWidget sheet;
    auto* column = new QVBoxLayout(&sheet);
    std::vector<std::pair<std::string, std::pair<QWidget*, QWidget*>>> pairs;
    auto twin = [&](const std::string& what, auto make) {
        QWidget* on = make();
        QWidget* off = make();
        off->setEnabled(false);
        column->addWidget(on);
        column->addWidget(off);
        pairs.push_back({what, {on, off}});
    };
    twin("push button", [] { return new QPushButton("Export Image"); });
    twin("check box", [] { return new QCheckBox("Align source images"); });
    twin("field", [] {
        auto* field = new QLineEdit("Harbour at Dusk");
        return field;
    });
    twin("label", [] { return new QLabel("Remove ghosts"); });
    sheet.resize(260, 260);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QImage grab = uitest::saveGrab(sheet, "disabled_items_buttons_and_fields", "shell").convertToFormat(QImage::Format_RGB32);
    const double ratio = grab.devicePixelRatio();
    auto areaOf = [&](QWidget* w) {
        // The inside of the control, away from its frame.
        const QRect g = w->geometry().adjusted(4, 3, -4, -3);
        return QRect(int(g.x() * ratio), int(g.y() * ratio), int(g.width() * ratio), int(g.height() * ratio));
    };
    for (const auto& [what, widgets] : pairs)
        shelltest::expectDimmerText(shelltest::textInk(grab, areaOf(widgets.first)), shelltest::textInk(grab, areaOf(widgets.second)), what);
}

}  // namespace
