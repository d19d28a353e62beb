// Texts that must show whole at any size the window allows: the bar under the canvas (its facts
// and its zoom control), the side panel's group label, the Open panel's columns and an alert's
// message. At the smallest window and at a usual one, no two of them overlap, none is narrower
// than its text (nothing elided or cut), and each lies inside what holds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>
#include <QStyle>
#include <QTest>
#include <QTreeView>
#include <fstream>

#include "ShellTestSupport.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "image/Properties.h"
#include "presets/QVPresetManager.h"
#include "services/QVProgress.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/bars/QVInfoBarTextField.h"
#include "ui/bars/QVInfoBarZoomControlView.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/controls/QVButton.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/panels/QVTableView.h"
#include "ui/services/QVDialogs.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"

using namespace shelltest;

namespace layoutatanysize {

struct WindowSize {
    const char* name;
    QSize size;
};
const WindowSize kSizes[] = {{"smallest", QSize(900, 600)}, {"usual", QSize(1400, 900)}};

// A widget's frame in `in`'s coordinates.
QRect frameIn(const QWidget* w, const QWidget* in) { return QRect(w->mapTo(in, QPoint(0, 0)), w->size()); }

struct Shown {
    QString what;
    QRect frame;
};

// No two overlap, and each lies inside `bounds`.
void expectApartAndInside(const std::vector<Shown>& shown, const QRect& bounds) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(bounds.contains(shown[i].frame)) << shown[i].what.toStdString() << " leaves its bar";
        for (std::size_t k = i + 1; k < shown.size(); ++k)
            EXPECT_FALSE(shown[i].frame.intersects(shown[k].frame))
                << shown[i].what.toStdString() << " and " << shown[k].what.toStdString() << " overlap";
    }
}


// Three frames 2 EV apart, as a camera writes them: ISO 100, a 24 mm lens at f/5.6, 1/250 s for the
// middle frame. The picture is a soft gradient.
QStringList bracketWithEveryFact(const Folder& folder) {
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        const double ev = -2.0 + 2.0 * i;
        const std::size_t w = 360, h = 240;
        auto bitmap = qv::Bitmap::create(w, h, 8, 3, qv::kAlphaNone, qv::sRGBColorSpace(), false);
        for (std::size_t y = 0; y < h; ++y) {
            std::uint8_t* row = bitmap->bytes() + y * bitmap->bytesPerRow;
            for (std::size_t x = 0; x < w; ++x) {
                const double v = std::clamp((0.1 + 0.5 * double(x) / double(w)) * std::pow(2.0, ev), 0.0, 1.0);
                row[3 * x] = row[3 * x + 1] = std::uint8_t(std::lround(std::pow(v, 1 / 2.2) * 255));
                row[3 * x + 2] = std::uint8_t(std::lround(std::pow(v, 1 / 2.2) * 200 * double(y) / double(h)));
            }
        }
        qv::PropDict exif;
        exif.set("ExposureBiasValue", qv::PlistValue::real(ev));
        exif.set("ExposureTime", qv::PlistValue::real(std::pow(2.0, ev) / 250.0));
        exif.set("FNumber", qv::PlistValue::real(5.6));
        exif.set("FocalLength", qv::PlistValue::real(24));
        exif.set("ISOSpeedRatings", qv::PlistValue::array({qv::PlistValue::integer(100)}));
        qv::PropDict properties;
        properties.set(qv::prop::kExif, qv::PlistValue::dictionary(std::move(exif)));
        const std::string path = folder.file("frame" + std::to_string(i) + ".jpg");
        std::string error;
        EXPECT_TRUE(qv::writeImageFile(*bitmap, "public.jpeg", &properties, path, &error)) << error;
        paths << QString::fromStdString(path);
    }
    return paths;
}

// A bracket with every fact in the bar under the canvas, with the zoom control asked for: every
// fact whole, nothing over another.
TEST(LayoutAtAnySize, TheBarUnderTheCanvasShowsEveryFactWhole) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, bracketWithEveryFact(folder)));
    QVMainWindowController& controller = app->mainWindowController();
    // Loaded, and the loading sheet gone: the window keeps its size while the sheet is up.
    ASSERT_TRUE(waitForMergedPicture(app));
    ASSERT_TRUE(controller.exifInfoBarController()->showZoom());
    QVExifInfoBarController* bar = controller.exifInfoBarController();
    ASSERT_EQ(controller.window()->minimumSize(), kSizes[0].size) << "the smallest size is the window's least";
    for (const WindowSize& s : kSizes) {
        SCOPED_TRACE(s.name);
        QWidget* window = controller.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->setGeometry(QRect(QPoint(0, 0), s.size));
        ASSERT_TRUE(waitFor([&] { return window->size() == s.size; }, 10));
        settle(0.3);
        QWidget* view = bar->view();
        std::vector<Shown> shown;
        for (QVInfoBarTextField* f : {bar->evLabel(), bar->imgCntLabel(), bar->isoLabel(), bar->FLLabel(), bar->AVLabel(),
                                      bar->TVLabel(), bar->resolutionLabel(), bar->bitLabel()}) {
            if (f->stringValue().isEmpty()) continue;
            EXPECT_TRUE(f->isVisible()) << f->stringValue().toStdString();
            EXPECT_GE(f->width(), QFontMetrics(f->font()).horizontalAdvance(f->stringValue())) << f->stringValue().toStdString();
            if (f->isVisible()) shown.push_back({f->stringValue(), frameIn(f, view)});
        }
        for (const char* fact : {"ISO 100", "24mm", "f/5.6", "1/250 sec"})
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const Shown& x) { return x.what.contains(fact); })) << fact;
        // The zoom control shows wherever the room between the facts takes it (at the usual size),
        // and gives way where it does not (at the smallest: the facts take 450 of the bar's 600
        // points on the left and 118 on the right).
        QVInfoBarZoomControlView* zoom = bar->zoomView();
        EXPECT_EQ(zoom->isVisible(), std::string(s.name) == "usual");
        QLabel* title = zoom->titleLabel();
        EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()));
        if (zoom->isVisible()) shown.push_back({"the zoom control", frameIn(zoom, view)});
        expectApartAndInside(shown, view->rect());
        uitest::saveGrab(*view, QString("bar_under_canvas_") + s.name);
        uitest::saveGrab(*controller.window(), QString("window_") + s.name);

        // The group label under the presets: every group's name whole, in the groups button, clear
        // of the buttons beside it.
        QVPresetsAdjustController& side = *controller.presetsAdjustController();
        const std::int64_t group = side.presetGroupIndex();
        QLabel* label = side.presetLabel();
        for (std::size_t i = 0; i < QVPresetManager::sharedManager().presetGroupsCount(); ++i) {
            side.setPresetGroupIndex(std::int64_t(i));
            settle(0.05);
            if (label->text().isEmpty()) continue;
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_GE(label->contentsRect().width(), QFontMetrics(label->font()).horizontalAdvance(label->text()));
            EXPECT_TRUE(side.groupsButton()->rect().contains(label->geometry()));
            QWidget* row = side.groupsButton()->parentWidget();
            expectApartAndInside({{"the groups button", side.groupsButton()->geometry()},
                                  {"+", side.createPresetButton()->geometry()},
                                  {"Reset", side.resetPresetButton()->geometry()},
                                  {"Presets", side.togglePresetsButton()->geometry()}},
                                 row->rect());
            if (i == 0 || label->text().size() > 11) uitest::saveGrab(*row, QString("group_label_%1_%2").arg(s.name).arg(i));
        }
        side.setPresetGroupIndex(group);
    }
}

// Three layers in the layers list at the smallest window and at a usual one: the list's +, -
// and menu buttons stay in view whatever room the list gets, and rows that do not fit scroll
// with the wheel over the list.
TEST(LayoutAtAnySize, TheLayersListKeepsItsButtonsAndScrolls) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, bracketWithEveryFact(folder)));
    QVMainWindowController& controller = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    QVLayersViewController& layers = *controller.layersViewController();
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(layers.addLayerButton(), Qt::LeftButton, {}, layers.addLayerButton()->rect().center());
        settle(0.3);
    }
    ASSERT_EQ(layers.tableView()->numberOfRows(), 3);
    QWidget* window = controller.window();
    for (const WindowSize& s : kSizes) {
        SCOPED_TRACE(s.name);
        window->setGeometry(QRect(QPoint(0, 0), s.size));
        ASSERT_TRUE(waitFor([&] { return window->size() == s.size; }, 10));
        settle(0.5);
        uitest::saveGrab(*layers.view(), QString("layers_list_") + s.name);
        uitest::saveGrab(*window, QString("layers_list_window_") + s.name);
        // Each button, and the list's own view of its rows, is shown whole: inside every widget
        // that holds it, up to the window.
        QVTableView* table = layers.tableView();
        for (QWidget* part : {static_cast<QWidget*>(layers.addLayerButton()), static_cast<QWidget*>(layers.removeLayerButton()),
                              static_cast<QWidget*>(layers.layerContextMenuButton()), table->viewport()}) {
            ASSERT_TRUE(part->isVisible());
            for (QWidget* holder = part->parentWidget(); holder; holder = holder->parentWidget()) {
                EXPECT_TRUE(holder->rect().contains(frameIn(part, holder)))
                    << holder->metaObject()->className() << " " << holder->objectName().toStdString() << " cuts off "
                    << part->metaObject()->className();
                if (holder == window) break;
            }
        }
        // The list shows whole rows or scrolls to the others: the rows it cannot show are reached
        // with the wheel.
        QScrollBar* scroll = table->verticalScrollBar();
        const int rowsShown = table->viewport()->height() / table->rowHeight();
        ASSERT_GE(rowsShown, 1);
        if (rowsShown >= 3) {
            EXPECT_EQ(scroll->maximum(), 0);
            continue;
        }
        scroll->setValue(0);
        // The wheel turned over a row's thumbnail goes where a person's goes: to the widget under
        // the pointer, then up its parents while each ignores it.
        const QPoint over(table->viewport()->width() / 6, table->viewport()->height() / 2);
        QWidget* under = table->viewport()->childAt(over);
        if (!under) under = table->viewport();
        for (QWidget* w = under; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
            const QPoint at = w->mapFrom(table->viewport(), over);
            QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            wheel.ignore();
            QApplication::sendEvent(w, &wheel);
            if (wheel.isAccepted()) break;
        }
        settle(0.1);
        EXPECT_GT(scroll->value(), 0) << "the wheel over " << under->metaObject()->className() << " does not scroll the list";
        uitest::saveGrab(*layers.view(), QString("layers_list_scrolled_") + s.name);
        // Scrolled to the end, the bottom row (the base layer) is in view.
        scroll->setValue(scroll->maximum());
        settle(0.1);
        const QRect last = table->rectOfRow(2).translated(0, -scroll->value());
        EXPECT_TRUE(table->viewport()->rect().contains(last)) << "the last row is out of reach";
    }
}

// An alert whose message names a file with a long name, in Qt's own message box over the window:
// its message and its informative text whole.
TEST(LayoutAtAnySize, AnAlertShowsItsMessageWhole) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, bracketWithEveryFact(folder)));
    QVMainWindowController& controller = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    QWidget* window = controller.window();
    for (const WindowSize& s : kSizes) {
        SCOPED_TRACE(s.name);
        window->setGeometry(QRect(QPoint(0, 0), s.size));
        ASSERT_TRUE(waitFor([&] { return window->size() == s.size; }, 10));
        settle(0.3);
        QVAlert alert;
        // A file name has no place to break a line.
        alert.messageText = QString("The file \u201C%1\u201D could not be opened.")
                                .arg("IMG_20261217_101543_bracket_of_five_exposures_merged_HDR_final_version_2.qvor");
        alert.informativeText = "Open the .qvor document on its own, or choose only the photos of the bracket.";
        int answered = -1;
        QVDialogs::setShared(nullptr);  // Qt's own message box
        QVDialogs::shared().showAlert(window, alert, [&](int button, bool) { answered = button; });
        QVDialogs::setShared(&app.dialogs);
        QMessageBox* box = nullptr;
        ASSERT_TRUE(uitest::waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
            return box != nullptr;
        }));
        settle(0.2);
        for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
            auto* text = box->findChild<QLabel*>(name);
            ASSERT_TRUE(text) << name;
            SCOPED_TRACE(name);
            EXPECT_TRUE(box->rect().contains(frameIn(text, box)));
            // Each line of the text (as the label wraps it) fits the label.
            const QFontMetrics metrics(text->font());
            const QRect needed = metrics.boundingRect(QRect(0, 0, text->contentsRect().width(), 10000),
                                                      int(text->alignment()) | (text->wordWrap() ? Qt::TextWordWrap : 0),
                                                      text->text());
            EXPECT_LE(needed.width(), text->contentsRect().width());
            EXPECT_LE(needed.height(), text->contentsRect().height());
        }
        uitest::saveGrab(*box, QString("alert_") + s.name);
        QTest::keyClick(box, Qt::Key_Return);
        ASSERT_TRUE(uitest::waitUntil([&] { return answered == 0; }, 5));
    }
}

// The alert for a bracket of mixed types, in Qt's own message box over the merge dialog: its
// message is short, yet the box is as wide as its window's title needs ("Orvane HDR Pro" whole in
// the title bar, beside the frame's icon and buttons).
TEST(LayoutAtAnySize, TheMixedTypesAlertIsWideEnoughForItsTitle) {
    Folder folder;
    const QStringList mixed{QString::fromStdString(writePicture(folder.file("dark.jpg"), 360, 240, "public.jpeg")),
                            QString::fromStdString(writePicture(folder.file("bright.tif"), 360, 240, "public.tiff"))};
    App app;
    QVDialogs::setShared(nullptr);  // Qt's own message box
    app->launch(mixed);
    QMessageBox* box = nullptr;
    const bool shown = waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        return box != nullptr;
    }, 20);
    QVDialogs::setShared(&app.dialogs);
    ASSERT_TRUE(shown);
    settle(0.2);
    EXPECT_EQ(box->informativeText(), "All images should have the same file extension.");
    // The title the window manager is given: the box's own, else the process's name.
    const QString title = box->windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : box->windowTitle();
    EXPECT_EQ(title, "Orvane HDR Pro");
    // What a title bar gives its title: the box's width less room for the frame's icon and three
    // buttons (a title-bar height each, at most 32 points) and a margin at each end; the title is
    // set in the bold window font.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title);
    EXPECT_GE(box->width(), titleWidth + 4 * 32 + 2 * 16) << "a title of " << titleWidth << " points";
    uitest::saveGrab(*box, "alert_mixed_types");
    QTest::keyClick(box, Qt::Key_Return);
    settle(0.2);
}

// Qt's own Open panel over the window: the Size, Type and Date columns as wide as what they
// show, for a file with a long name, a large size and a long type.
TEST(LayoutAtAnySize, TheOpenPanelsColumnsFitTheirContents) {
    Folder folder;
    writePicture(folder.file("a bracket frame with a rather long name, the brightest.jpg"), 2400, 1600);
    std::ofstream(folder.file("notes.txt")) << std::string(123456, 'x');
    App app;
    app->launch();
    settle(0.1);
    for (const WindowSize& s : kSizes) {
        SCOPED_TRACE(s.name);
        QVDialogs::OpenPanel panel;
        panel.directory = QString::fromStdString(folder.dir->path().string());
        panel.extensions = {"jpg", "txt"};
        panel.offersAllFiles = true;
        QStringList chosen{"not answered"};
        QVDialogs::setShared(nullptr);  // Qt's own panel
        QVDialogs::shared().showOpenPanel(nullptr, panel, [&](QStringList paths) { chosen = paths; });
        QVDialogs::setShared(&app.dialogs);
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(uitest::waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
            return dialog != nullptr;
        }));
        dialog->resize(s.size * 2 / 3);
        dialog->setViewMode(QFileDialog::Detail);
        auto* tree = dialog->findChild<QTreeView*>("treeView");
        ASSERT_TRUE(tree);
        ASSERT_TRUE(uitest::waitUntil([&] { return tree->model()->rowCount(tree->rootIndex()) == 2; }));
        settle(0.3);
        // What an item view gives a cell's text: its width and the focus frame's margin and a point
        // on each side.
        const QFontMetrics metrics(tree->font());
        const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
        for (int column = 1; column <= 3; ++column) {
            for (int row = 0; row < 2; ++row) {
                const QString text = tree->model()->index(row, column, tree->rootIndex()).data().toString();
                SCOPED_TRACE(text.toStdString());
                EXPECT_GE(tree->header()->sectionSize(column), metrics.horizontalAdvance(text) + margins);
            }
            EXPECT_GE(tree->header()->sectionSize(column), tree->header()->sectionSizeHint(column));
        }
        uitest::saveGrab(*dialog, QString("open_panel_columns_") + s.name);
        dialog->reject();
        ASSERT_TRUE(uitest::waitUntil([&] { return chosen.isEmpty(); }, 5));
    }
}

}  // namespace layoutatanysize
