// Overlays over a dimmed main window: placement, dimming, the About, acknowledgements and tips
// windows.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "UiTestSupport.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVPageControl.h"
#include "ui/shell/QVOverlayWindows.h"
#include "ui/shell/QVScriptSupport.h"
#include "ui/shell/QVTipsWindow.h"

namespace {

// Counts by object name through the whole widget tree, hidden views included, so zero means the
// view was destroyed and not merely hidden.
int dimViews(QWidget& window) { return int(window.findChildren<QVBackgroundView*>("QVDimmView").size()); }

// The first case has an odd width difference: 100 + (1001 - 600) / 2 is 300.5, which must come out
// as 301, while the height gives 50 + (800 - 400) / 2 = 250 exactly.
TEST(Overlays, CentredOnTheParentWithHalvesRounded) {
    EXPECT_EQ(QVOverlayWindow::overlayOrigin(QRect(100, 50, 1001, 800), QSize(600, 400)), QPoint(301, 250));
    EXPECT_EQ(QVOverlayWindow::overlayOrigin(QRect(0, 0, 800, 600), QSize(600, 400)), QPoint(100, 100));
    // An overlay larger than its parent is still centred and not clamped to the parent's corner:
    // 10 + (300 - 400) / 2 = -40 across, and 10 + (200 - 300) / 2 = -40 down.
    EXPECT_EQ(QVOverlayWindow::overlayOrigin(QRect(10, 10, 300, 200), QSize(400, 300)), QPoint(-40, -40));
}

TEST(Overlays, DimmingCoversTheWindowOnceAndDarkensItsPattern) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    // Asking again for the same window gives the same dimmer, which is how the overlay test below
    // can look up the state that showing an overlay left behind.
    QVDimmWindow* dimmer = QVDimmWindow::forWindow(&window);
    EXPECT_EQ(QVDimmWindow::forWindow(&window), dimmer);
    // An alpha of 153 out of 255 is 60 %, which gives the 80, 40, 20 expected further down from
    // 200, 100, 50.
    EXPECT_EQ(dimmer->dimmColor(), QColor(0, 0, 0, 153));
    QPixmap pattern(4, 4);
    pattern.fill(QColor(200, 100, 50));
    dimmer->setPatternImage(pattern);
    EXPECT_EQ(window.palette().brush(QPalette::Window).texture().toImage().pixelColor(1, 1), QColor(200, 100, 50));

    dimmer->setDimmed(true);
    ASSERT_TRUE(dimmer->dimmView());
    EXPECT_EQ(dimmer->dimmView()->geometry(), window.rect());
    dimmer->setDimmed(true);  // no second view
    EXPECT_EQ(dimViews(window), 1);
    // Black at 60 % over the pattern keeps 40 % of it.
    EXPECT_TRUE(uitest::near(window.palette().brush(QPalette::Window).texture().toImage().pixelColor(1, 1),
                             QColor(80, 40, 20)));
    // The view has to follow a resize made while dimmed, without another setDimmed call. It is
    // compared with rect() because a child's geometry is relative to its window.
    window.resize(500, 400);
    EXPECT_EQ(dimmer->dimmView()->geometry(), window.rect());

    // Undimming removes the view before the call returns, so no wait is needed here, and the
    // window gets back the exact undimmed colours.
    dimmer->setDimmed(false);
    EXPECT_FALSE(dimmer->dimmView());
    EXPECT_EQ(dimViews(window), 0);
    EXPECT_EQ(window.palette().brush(QPalette::Window).texture().toImage().pixelColor(1, 1), QColor(200, 100, 50));
}

TEST(Overlays, AnOverlayDimsItsParentUntilClosed) {
    // Has to exist before the overlay opens, since the overlay is then recorded in its sheets.
    uitest::ScriptedDialogs dialogs;
    QWidget* window = uitest::darkHost(900, 600);
    window->move(40, 30);
    window->show();
    int completed = 0;
    // The QPointer becomes null once the overlay is destroyed; the wait near the end of the test
    // relies on that, as the test never deletes the overlay itself.
    QPointer<QVAcknowledgementWindow> overlay =
        QVOverlayWindow::showInWindow<QVAcknowledgementWindow>(window, [&] { ++completed; });
    ASSERT_EQ(dialogs.sheets.size(), 1u);
    EXPECT_EQ(dialogs.sheets[0], overlay.data());
    EXPECT_TRUE(QVDimmWindow::forWindow(window)->dimmed());
    EXPECT_EQ(overlay->pos(), QVOverlayWindow::overlayOrigin(window->geometry(), overlay->size()));
    EXPECT_TRUE(overlay->findChild<QLabel*>()->text().size() > 0);
    uitest::saveGrab(*overlay, "acknowledgements");
    auto* ok = overlay->findChild<QPushButton*>();
    ASSERT_TRUE(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    // The completion callback and the undimming are both done when the click returns; only the
    // destruction of the overlay and of the dim view may need further turns of the event loop.
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(QVDimmWindow::forWindow(window)->dimmed());
    EXPECT_TRUE(uitest::waitUntil([&] { return !overlay && dimViews(*window) == 0; }, 5));
    delete window;
}

TEST(Overlays, AboutWindow) {
    EXPECT_EQ(QVAboutWindow::versionText("2.1.0"), "Version 2.1.0");
    EXPECT_EQ(QVAboutWindow::buildText("4711"), "(Build 4711)");
    // The names are sorted without regard to case. A plain character sort would put OpenCV before
    // libtiff, as capitals come first there.
    EXPECT_EQ(QVAboutWindow::namesText({"zlib", "Boost", "libtiff", "OpenCV"}), "Boost, libtiff, OpenCV, zlib");
    QCoreApplication::instance()->setProperty("build", "4711");
    QVAboutWindow about;
    about.show();
    EXPECT_EQ(about.buildNumberLabel()->text(), "(Build 4711)");
    // The property belongs to the application object, which outlives this test, so it is removed
    // again by setting an invalid QVariant.
    QCoreApplication::instance()->setProperty("build", QVariant());
    // The build text starts exactly where the version label ends, so a change to either label's
    // width or position has to keep them adjoining.
    EXPECT_EQ(about.buildNumberLabel()->x(), about.versionLabel()->x() + about.versionLabel()->width());
    EXPECT_TRUE(about.namesTextView()->toPlainText().contains("OpenImageIO"));
    uitest::saveGrab(about, "about");
}

TEST(Overlays, UnsupportedRawWindowTakesThreeStringsOnly) {
    QVUnsupportedRawWindow w;
    EXPECT_EQ(w.headline()->text(), "Oops, the file .dng can't be opened");
    w.setFileExtention("cr3");
    EXPECT_EQ(w.headline()->text(), "Oops, the file .cr3 can't be opened");
    const QString message = w.message()->text();
    // A list of two strings leaves the message alone; with three, they fill the headline, the
    // message and the link in that order.
    w.setStrings({"A", "B"});
    EXPECT_EQ(w.message()->text(), message);
    w.setStrings({"A", "B", "See Orvane HDR Pro"});
    EXPECT_EQ(w.headline()->text(), "A");
    EXPECT_EQ(w.message()->text(), "B");
    EXPECT_TRUE(w.link()->text().contains("#4a9a5a"));
}

TEST(Tips, EachOpeningStartsAtTheNextTip) {
    auto defaults = qv::UserDefaults::inMemory();
    std::vector<std::int64_t> first;
    // Constructing the window is enough to advance the stored index; it is never shown here. The
    // fifth opening selects tip 4 and stores 5, and the sixth wraps that 5 round to tip 0 yet
    // stores 6, so the stored number runs on past the number of tips.
    for (int opening = 0; opening < 6; ++opening) {
        QVTipsWindow tips(nullptr, defaults.get());
        first.push_back(tips.selectedIndex());
        EXPECT_EQ(defaults->integerForKey(QVTipsWindow::kTipIndexKey, 0), opening + 1);
    }
    EXPECT_EQ(first, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 0}));
}

TEST(Tips, PagingWrapsAndTheShownDotChangesNothing) {
    auto defaults = qv::UserDefaults::inMemory();
    QVTipsWindow tips(nullptr, defaults.get());
    tips.resize(tips.sizeHint());
    tips.show();
    const QStringList texts = QVTipsWindow::tipsDescriptionTexts();
    QTest::mouseClick(tips.prevButton(), Qt::LeftButton);
    EXPECT_EQ(tips.selectedIndex(), 4);
    // The label holds the tip as HTML, so the plain text must be escaped before the two can be
    // compared.
    EXPECT_TRUE(tips.tipsDescription()->text().contains(texts[4].toHtmlEscaped()));
    QTest::mouseClick(tips.nextButton(), Qt::LeftButton);
    EXPECT_EQ(tips.selectedIndex(), 0);
    EXPECT_EQ(tips.pageControl()->selectedIndex(), 0);
    QLabel* shown = tips.tipImageView();
    QTest::mouseClick(tips.pageControl(), Qt::LeftButton, {}, tips.pageControl()->rectForItemIndex(0).center());
    EXPECT_EQ(tips.tipImageView(), shown);  // the dot of the tip shown: no new picture
    // The old picture label lives on during the cross-fade and is then destroyed, which the
    // QPointer makes visible. The selected index changes at once, without waiting for the fade.
    QPointer<QLabel> before = tips.tipImageView();
    QTest::mouseClick(tips.pageControl(), Qt::LeftButton, {}, tips.pageControl()->rectForItemIndex(3).center());
    EXPECT_EQ(tips.selectedIndex(), 3);
    EXPECT_TRUE(uitest::waitUntil([&] { return !before; }, 5));  // the cross-fade has ended
    EXPECT_FALSE(tips.tipImageView()->pixmap().isNull());
    // The compare tip names the key that compares.
    EXPECT_TRUE(texts[3].contains("\"\\\" key")) << texts[3].toStdString();
    EXPECT_FALSE(texts[3].contains("\".\""));
    uitest::saveGrab(tips, "tips");
}

TEST(Tips, TheStartupBoxShowsWhatWasStored) {
    auto defaults = qv::UserDefaults::inMemory();
    {
        // This window is gone before the next one is built, so the tick seen there can only come
        // from the defaults. The click stores the choice immediately, not when the window closes.
        QVTipsWindow tips(nullptr, defaults.get());
        EXPECT_FALSE(tips.showAtStartupCheckbox()->isChecked());
        tips.show();
        QTest::mouseClick(tips.showAtStartupCheckbox(), Qt::LeftButton);
        EXPECT_TRUE(defaults->boolForKey(QVTipsWindow::kShowTipsKey, false));
    }
    QVTipsWindow again(nullptr, defaults.get());
    EXPECT_TRUE(again.showAtStartupCheckbox()->isChecked());
    EXPECT_TRUE(QVTipsWindow::wantsShowAtStartup(*defaults));
}

TEST(Tips, NewsletterSignUp) {
    auto defaults = qv::UserDefaults::inMemory();
    {
        QVTipsWindow none(nullptr, defaults.get());
        // isHidden is used because the window was never shown: isVisible would be false whether or
        // not the button had been hidden on purpose.
        EXPECT_TRUE(none.subscribeButton()->isHidden());  // no newsletter service here
    }
    // Keeps the service's callback so that the test decides when the reply arrives and can look at
    // the controls while it is pending.
    std::function<void(bool)> answer;
    QString asked;
    QVTipsWindow::setNewsletterService([&](const QString& email, std::function<void(bool)> done) {
        asked = email;
        answer = std::move(done);
    });
    uitest::ScriptedDialogs dialogs;
    // One answer for each expected alert: the blank address, the malformed address and the refused
    // sign-up.
    dialogs.alertAnswers = {0, 0, 0};
    QVTipsWindow tips(nullptr, defaults.get());
    tips.show();
    EXPECT_FALSE(tips.subscribeButton()->isHidden());
    // Spaces alone count as an empty address, and a domain without a dot as a wrong format.
    // Neither reaches the service, so answer stays unset.
    QTest::keyClicks(tips.emailTextField(), "   ");
    QTest::mouseClick(tips.subscribeButton(), Qt::LeftButton);
    tips.emailTextField()->clear();
    QTest::keyClicks(tips.emailTextField(), "someone@nowhere");
    QTest::mouseClick(tips.subscribeButton(), Qt::LeftButton);
    EXPECT_EQ(dialogs.alertTexts(), (QStringList{"Error | E-mail Address field cannot be empty",
                                                 "Incorrect E-mail format | "}));
    EXPECT_FALSE(answer);

    tips.emailTextField()->clear();
    // Return submits just as the button does, and the surrounding spaces are trimmed before the
    // service gets the address.
    QTest::keyClicks(tips.emailTextField(), " ansel@example.org ");
    QTest::keyClick(tips.emailTextField(), Qt::Key_Return);
    ASSERT_TRUE(answer);
    EXPECT_EQ(asked, "ansel@example.org");
    EXPECT_FALSE(tips.subscribeButton()->isEnabled());
    EXPECT_FALSE(tips.emailTextField()->isEnabled());
    answer(false);
    ASSERT_TRUE(uitest::waitUntil([&] { return tips.subscribeButton()->isEnabled(); }, 5));
    EXPECT_EQ(dialogs.alerts.size(), 3u);
    EXPECT_TRUE(tips.emailTextField()->isEnabled());
    // Cleared so that the next check proves a second request was made. The address is not typed
    // again: after a refusal the field still holds it.
    answer = nullptr;
    QTest::mouseClick(tips.subscribeButton(), Qt::LeftButton);
    ASSERT_TRUE(answer);
    answer(true);
    ASSERT_TRUE(uitest::waitUntil([&] { return tips.subscribeButton()->isHidden(); }, 5));
    EXPECT_EQ(tips.emailTextField()->text(), "Thank you!");
    EXPECT_FALSE(tips.emailTextField()->isEnabled());
    // The service is shared by all tips windows and its lambda refers to locals of this test, so
    // it must be removed before they go out of scope.
    QVTipsWindow::setNewsletterService(nullptr);
}

}  // namespace

namespace {

TEST(ScriptSupport, NoScriptRunsHere) {
    AppleScriptHandler handler("file:///Library/Scripts/Import.scpt");
    EXPECT_FALSE(handler.hasScript());
    std::string error;
    EXPECT_FALSE(handler.callHandler("ImportFile", {std::string("/tmp/a.tiff"), 1LL}, &error));
    EXPECT_FALSE(error.empty());
    QVHDRWindowController controller;
    // Starts at -1 so that the expected 0, the value of QDialog::Rejected, can only have come from
    // the signal. open() returns at once, unlike exec(), which lets close() follow directly.
    int finished = -1;
    QObject::connect(&controller, &QDialog::finished, [&](int r) { finished = r; });
    controller.open();
    controller.close();
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(controller.isVisible());
}

}  // namespace
