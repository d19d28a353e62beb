// Background views, the drop panel and the stretch image view, checked at computed pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <QApplication>
#include <QPainter>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>

#include "UiTestSupport.h"
#include "ui/controls/QVBackgroundGradientView.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVDropView.h"
#include "ui/controls/QVStretchImageView.h"

namespace {

using uitest::solid;

TEST(BackgroundView, ColourWinsOverPatternAndNothingIsTransparent) {
    std::unique_ptr<QWidget> host(uitest::darkHost(120, 60));
    auto* view = new QVBackgroundView(host.get());
    view->setGeometry(10, 10, 40, 40);
    auto* frameOnly = new QVBackgroundView(host.get());
    frameOnly->setGeometry(60, 10, 40, 40);
    frameOnly->setDrawsSelectionFrame(true);
    view->setPatternImageName("slider_thumb");
    view->setBackgroundColor(QColor(20, 120, 200));
    host->show();
    const QImage img = uitest::saveGrab(*host, "background_colour_and_frame");
    EXPECT_EQ(img.pixelColor(30, 30), QColor(20, 120, 200));
    EXPECT_EQ(img.pixelColor(11, 11), QColor(20, 120, 200));  // no pattern under or over the colour
    EXPECT_EQ(img.pixelColor(60, 30), QColor(201, 174, 110));  // the frame, 1 point just inside
    EXPECT_EQ(img.pixelColor(80, 10), QColor(201, 174, 110));
    EXPECT_EQ(img.pixelColor(80, 30), uitest::kHostBackground);  // nothing else drawn
}

TEST(BackgroundView, ContentModesPlaceTheImage) {
    QVBackgroundView view;
    view.resize(100, 99);
    view.setBackgroundImage(solid(40, 20, Qt::red));
    struct Case {
        int mode;
        QRectF expected;
    };
    // Scale 2.5 to fit (min of 100/40 and 99/20), 4.95 to fill; centring offsets rounded.
    const Case cases[] = {{0, QRectF(0, 0, 100, 99)}, {1, QRectF(0, 25, 100, 50)}, {2, QRectF(-49, 0, 198, 99)}};
    for (const Case& c : cases) {
        view.setContentMode(c.mode);
        EXPECT_EQ(view.imageRect(), c.expected) << c.mode;
    }
}

// Counts the paints a widget gets between two reads.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
    int take() {
        QApplication::processEvents();
        const int n = paints;
        paints = 0;
        return n;
    }
};

// A shown 40 by 40 background view whose first paints are over.
QVBackgroundView* settledView(QWidget& host) {
    auto* view = new QVBackgroundView(&host);
    view->setGeometry(0, 0, 40, 40);
    host.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    return view;
}

TEST(BackgroundView, ContentModeIsObservableByItsKey) {
    std::unique_ptr<QWidget> host(uitest::darkHost(60, 60));
    QVBackgroundView* view = settledView(*host);
    const QMetaObject* meta = view->metaObject();
    const int index = meta->indexOfProperty("contentMode");
    ASSERT_GE(index, 0);
    const QMetaProperty property = meta->property(index);
    ASSERT_TRUE(property.hasNotifySignal());
    QSignalSpy spy(view, property.notifySignal());
    PaintCounter counter;
    view->installEventFilter(&counter);
    counter.take();

    struct Step {
        int mode;
        bool withImage;
        int notices;  // change notices this step adds
        bool redraws;
    };
    // Without an image a new mode is announced but changes nothing on screen.
    const Step steps[] = {{0, false, 0, false}, {1, false, 1, false}, {1, false, 0, false},
                          {2, true, 1, true},   {2, true, 0, false},  {0, true, 1, true}};
    int notices = 0;
    for (const Step& step : steps) {
        if (step.withImage && view->backgroundImage().isNull()) {
            view->setBackgroundImage(solid(10, 20, Qt::red));
            counter.take();
        }
        view->setContentMode(step.mode);
        notices += step.notices;
        ASSERT_EQ(spy.count(), notices) << step.mode;
        if (step.notices) {
            EXPECT_EQ(spy.last().at(0).toInt(), step.mode);
        }
        EXPECT_EQ(property.read(view).toInt(), step.mode);
        EXPECT_EQ(counter.take() > 0, step.redraws) << step.mode << " " << step.withImage;
    }
    view->removeEventFilter(&counter);
}

TEST(BackgroundView, RedrawsOnlyForAnotherImage) {
    std::unique_ptr<QWidget> host(uitest::darkHost(60, 60));
    QVBackgroundView* view = settledView(*host);
    PaintCounter counter;
    view->installEventFilter(&counter);
    counter.take();
    const QPixmap red = solid(10, 10, Qt::red);
    const QPixmap alsoRed = solid(10, 10, Qt::red);  // same look, another image
    view->setBackgroundImage(red);
    EXPECT_GT(counter.take(), 0);
    const QPixmap copy = red;  // the same image handed over again
    view->setBackgroundImage(copy);
    EXPECT_EQ(counter.take(), 0);
    view->setBackgroundImage(alsoRed);
    EXPECT_GT(counter.take(), 0);
    view->setBackgroundImage(QPixmap());
    EXPECT_GT(counter.take(), 0);
    EXPECT_TRUE(view->backgroundImage().isNull());
    view->setBackgroundImage(QPixmap());
    EXPECT_EQ(counter.take(), 0);
    view->removeEventFilter(&counter);
}

TEST(BackgroundView, GradientOnlyOverAnImage) {
    std::unique_ptr<QWidget> host(uitest::darkHost(120, 60));
    auto* plain = new QVBackgroundView(host.get());
    plain->setGeometry(0, 0, 50, 60);
    plain->setApplyGradient(true);
    auto* imaged = new QVBackgroundView(host.get());
    imaged->setGeometry(60, 0, 50, 60);
    imaged->setBackgroundImage(solid(50, 60, QColor(200, 200, 200)));
    imaged->setApplyGradient(true);
    host->show();
    const QImage img = uitest::saveGrab(*host, "background_gradient");
    EXPECT_EQ(img.pixelColor(25, 59), uitest::kHostBackground);
    // Darkest (alpha 0.65 of black) at the bottom, untouched at the top.
    EXPECT_TRUE(uitest::near(img.pixelColor(85, 59), QColor(200 * 0.35 + 1, 200 * 0.35 + 1, 200 * 0.35 + 1), 4));
    EXPECT_TRUE(uitest::near(img.pixelColor(85, 0), QColor(200, 200, 200), 4));
}

TEST(BackgroundView, ControlClickIsARightClick) {
    QVBackgroundView view;
    view.resize(40, 40);
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    int menus = 0;
    QObject::connect(&view, &QWidget::customContextMenuRequested, [&](const QPoint&) { ++menus; });
    view.show();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 5));
    EXPECT_EQ(menus, 1);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(menus, 1);
    view.setCanMoveWindow(true);
    EXPECT_TRUE(view.mouseDownCanMoveWindow());
}

TEST(BackgroundGradientView, EdgesDarkerThanTheCentre) {
    std::unique_ptr<QWidget> host(uitest::darkHost(100, 100));
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, Qt::white);
    host->setPalette(palette);
    auto* view = new QVBackgroundGradientView(host.get());
    view->setGeometry(0, 0, 100, 100);
    host->show();
    const QImage img = uitest::saveGrab(*host, "background_vignette");
    // Each darkening runs to 20 % past the centre, so at the centre each is 1 - 50/70 of its
    // alpha 0.25 (64/255): white times (1 - a)^4.
    const double a = 64.0 / 255 * (1 - 50.0 / 70);
    const int centre = static_cast<int>(std::lround(255 * std::pow(1 - a, 4)));
    EXPECT_TRUE(uitest::near(img.pixelColor(50, 50), QColor(centre, centre, centre), 2));
    EXPECT_LT(img.pixelColor(0, 50).red(), 200);
    EXPECT_LT(img.pixelColor(0, 0).red(), img.pixelColor(0, 50).red());  // corners darkest
}

// White under the vignette of a w by h view at pixel (px, py): each darkening's alpha falls
// linearly from 64/255 at its edge to 0 at 20 % past the centre (70 % of the way across).
int vignetteOnWhite(double w, double h, int px, int py) {
    const double x = px + 0.5, y = py + 0.5;
    auto alpha = [](double t) { return 64.0 / 255 * std::clamp(1 - t, 0.0, 1.0); };
    const double clear = (1 - alpha(x / (0.7 * w))) * (1 - alpha((w - x) / (0.7 * w))) *
                         (1 - alpha(y / (0.7 * h))) * (1 - alpha((h - y) / (0.7 * h)));
    return static_cast<int>(std::lround(255 * clear));
}

TEST(BackgroundGradientView, KeepsItsDrawingThroughALiveResizeAndRedrawsAtItsEnd) {
    std::unique_ptr<QWidget> host(uitest::darkHost(100, 100));
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, Qt::white);
    host->setPalette(palette);
    auto* view = new QVBackgroundGradientView(host.get());
    view->setGeometry(0, 0, 4, 4);
    host->show();
    uitest::saveGrab(*host, "vignette_before_resize");
    view->viewWillStartLiveResize();
    view->resize(100, 100);
    // The 4-point drawing stretched: pixel 24 still shows the first column of the small one.
    QImage img = uitest::saveGrab(*host, "vignette_during_resize");
    const int kept = vignetteOnWhite(4, 4, 0, 2), fresh = vignetteOnWhite(100, 100, 24, 50);
    ASSERT_GT(std::abs(kept - fresh), 6);
    EXPECT_TRUE(uitest::near(img.pixelColor(24, 50), QColor(kept, kept, kept), 2)) << img.pixelColor(24, 50).red();

    int paints = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*n;
            return false;
        }
    } counter(&paints);
    QApplication::processEvents();
    view->installEventFilter(&counter);
    view->viewDidEndLiveResize();
    QApplication::processEvents();
    EXPECT_GE(paints, 1);
    // The plain background view redraws at the end of a live resize too.
    auto* plain = new QVBackgroundView(host.get());
    plain->setGeometry(0, 0, 10, 10);
    plain->show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    int plainPaints = 0;
    Counter plainCounter(&plainPaints);
    plain->installEventFilter(&plainCounter);
    QApplication::processEvents();
    ASSERT_EQ(plainPaints, 0);
    plain->viewDidEndLiveResize();
    QApplication::processEvents();
    EXPECT_GE(plainPaints, 1);
    plain->hide();
    img = uitest::saveGrab(*host, "vignette_after_resize");
    EXPECT_TRUE(uitest::near(img.pixelColor(24, 50), QColor(fresh, fresh, fresh), 2)) << img.pixelColor(24, 50).red();
}

// ---- drop view ----

TEST(DropView, TonguesFollowTheFlag) {
    QVDropView view;
    EXPECT_EQ(view.backgroundImageName(), "drop_1_back");
    // cw 8, tw 16: middle columns (300 - 48 - 16) / 2 = 118 wide; tongue tips 8 into their columns.
    const int leftTip = 8 + 8, middleTip = 8 + 16 + 118 + 8, rightTip = 8 + 2 * 16 + 2 * 118 + 8;
    struct Case {
        std::uint64_t flag;
        bool left, middle, right, bottomMiddle;
    };
    const Case cases[] = {{0, false, false, false, false}, {5, true, true, false, false}, {8, false, false, true, false},
                          {2, false, false, false, true}};
    for (const Case& c : cases) {
        view.setTonguePositionFlag(c.flag);
        const QImage img = view.compose(QSize(300, 120));
        EXPECT_EQ(img.pixelColor(leftTip, 1).alpha() > 0, c.left) << c.flag;
        EXPECT_EQ(img.pixelColor(middleTip, 1).alpha() > 0, c.middle) << c.flag;
        EXPECT_EQ(img.pixelColor(rightTip, 1).alpha() > 0, c.right) << c.flag;
        EXPECT_EQ(img.pixelColor(middleTip, 118).alpha() > 0, c.bottomMiddle) << c.flag;
        EXPECT_EQ(img.pixelColor(150, 60).alpha(), 255) << c.flag;  // the panel itself
    }
}

TEST(DropView, RightTongueIsATopTongueTurnedClockwise) {
    std::unique_ptr<QWidget> host(uitest::darkHost(320, 220));
    auto* view = new QVDropView(host.get());
    view->setGeometry(10, 10, 300, 200);
    view->setTonguePositionFlag(64);
    host->show();
    const QImage img = uitest::saveGrab(*host, "drop_view_right_tongue");
    // Composed 200 wide and 300 high: the middle tongue's tip at x 8 + 16 + 68 + 8 = 100, y 0,
    // which the clockwise turn takes to the right edge at y 100.
    EXPECT_NE(img.pixelColor(10 + 298, 10 + 100), uitest::kHostBackground);
    EXPECT_EQ(img.pixelColor(10 + 298, 10 + 30), uitest::kHostBackground);
}

TEST(DropView, SwallowsClicks) {
    struct Host : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } host;
    host.resize(100, 100);
    auto* view = new QVDropView(&host);
    view->setGeometry(10, 10, 50, 50);
    host.show();
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(80, 80));
    EXPECT_EQ(host.presses, 1);  // only the click beside the panel
}

// ---- stretch image view ----

TEST(StretchImageView, CapsKeepTheirSize) {
    // A 30 x 30 image: 5-point bands, green top, yellow bottom, red left, blue right, white centre.
    QPixmap image(30, 30);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.fillRect(0, 0, 30, 5, Qt::green);
        p.fillRect(0, 25, 30, 5, Qt::yellow);
        p.fillRect(0, 5, 5, 20, Qt::red);
        p.fillRect(25, 5, 5, 20, Qt::blue);
    }
    std::unique_ptr<QWidget> host(uitest::darkHost(120, 80));
    auto* view = new QVStretchImageView(image, host.get());
    EXPECT_EQ(view->size(), QSize(30, 30));
    view->setGeometry(10, 10, 100, 60);
    view->setCapInsets(5, 5, 5, 5);
    host->show();
    const QImage img = uitest::saveGrab(*host, "stretch_image_caps");
    EXPECT_EQ(img.pixelColor(10 + 50, 10 + 2), QColor(Qt::green));
    EXPECT_EQ(img.pixelColor(10 + 50, 10 + 57), QColor(Qt::yellow));
    EXPECT_EQ(img.pixelColor(10 + 2, 10 + 30), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(10 + 97, 10 + 30), QColor(Qt::blue));
    EXPECT_EQ(img.pixelColor(10 + 50, 10 + 30), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(10 + 6, 10 + 30), QColor(Qt::white));  // the band stays 5 wide

    view->setCapInsets(0, 0, 0, 0);  // the whole image stretched: its red band becomes 16.7 wide
    view->update();
    const QImage whole = uitest::saveGrab(*host, "stretch_image_whole");
    EXPECT_EQ(whole.pixelColor(10 + 12, 10 + 30), QColor(Qt::red));
}

}  // namespace
