// Wheel and pinch zoom on the canvas, driven by the events the window system hands over: a
// wheel notch zooms by 1.2 or 0.8 about the pointer, Alt with a precise scroll zooms by
// delta / 20 + 1, a scroll inside a trackpad gesture pans, and a pinch zooms by 1 + its
// magnification. The X window system hands a wheel turned with Alt held over as a sideways turn;
// it still zooms the way the wheel turned.

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

#include "CanvasTestSupport.h"

using namespace canvastest;
using qvcanvas::Point;

namespace {

void wheel(QWidget* w, QPointF pos, QPoint pixels, QPoint angle, Qt::KeyboardModifiers mods,
           Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    QWheelEvent e(pos, w->mapToGlobal(pos), pixels, angle, Qt::NoButton, mods, phase, false);
    QApplication::sendEvent(w, &e);
}

void gesture(QWidget* w, Qt::NativeGestureType type, QPointF pos, double value) {
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, pos, pos, w->mapToGlobal(pos), value,
                          QPointF(), 1);
    QApplication::sendEvent(w, &e);
}

// The picture's point (in its own pixels) under a widget point.
Point picturePointAt(QVImageView* v, QPointF widgetPoint) {
    return v->croppedLayer().fromParent(v->viewPointForWidgetPoint(widgetPoint));
}

}  // namespace

TEST_F(CanvasTest, AWheelNotchZoomsAboutThePointerAndAltWithTheWheelZoomsTheWayItTurned) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    const QPointF pointer(600, 300);
    const struct {
        const char* name;
        QPoint pixels, angle;
        Qt::KeyboardModifiers mods;
        double factor;  // single-precision constants of the wheel rule
    } cases[] = {
        {"notch away", {0, 0}, {0, 120}, Qt::NoModifier, double(1.2f)},
        {"notch towards", {0, 0}, {0, -120}, Qt::NoModifier, double(0.8f)},
        // As X11 hands them over: the vertical turn arrives as a sideways one.
        {"Alt notch away", {0, 0}, {120, 0}, Qt::AltModifier, double(1.2f)},
        {"Alt notch towards", {0, 0}, {-120, 0}, Qt::AltModifier, double(0.8f)},
        {"Alt precise scroll of 10", {10, 0}, {120, 0}, Qt::AltModifier, double(10.0f / 20 + 1)},
    };
    for (const auto& c : cases) {
        v->setScale(1);
        const Point before = picturePointAt(v, pointer);
        wheel(v, pointer, c.pixels, c.angle, c.mods);
        EXPECT_NEAR(v->currentScale(), c.factor, 1e-9) << c.name;
        EXPECT_FALSE(v->isFit()) << c.name;
        if (c.factor > 1) {
            const Point after = picturePointAt(v, pointer);
            EXPECT_NEAR(after.x, before.x, 1e-6) << c.name << ": the picture's point under the pointer stays";
            EXPECT_NEAR(after.y, before.y, 1e-6) << c.name;
        }
    }
    uitest::saveGrab(*host_, "wheel_alt_precise_zoom");
}

TEST_F(CanvasTest, AScrollInsideATrackpadGesturePansAndAPinchZoomsBetweenTheFingers) {
    load(flowers());
    ASSERT_TRUE(waitForPreview());
    QVImageView* v = mainView();
    v->setScale(1.2);
    const double scale = v->currentScale();
    const Point p0 = v->croppedLayer().position;
    wheel(v, {500, 350}, {15, 5}, {30, 10}, Qt::NoModifier, Qt::ScrollBegin);
    wheel(v, {500, 350}, {15, 5}, {30, 10}, Qt::NoModifier, Qt::ScrollUpdate);
    EXPECT_DOUBLE_EQ(v->currentScale(), scale) << "a gesture's scroll does not zoom";
    // Two steps of (15, 5): right and, with the view's y upwards, down.
    EXPECT_NEAR(v->croppedLayer().position.x - p0.x, 30, 1e-9);
    EXPECT_NEAR(v->croppedLayer().position.y - p0.y, -10, 1e-9);
    wheel(v, {500, 350}, {0, 0}, {0, 0}, Qt::NoModifier, Qt::ScrollEnd);

    // A pinch of 0.25 zooms by 1.25 about the point between the fingers; one of 0.005 is noise.
    const QPointF fingers(300, 250);
    const Point under = picturePointAt(v, fingers);
    gesture(v, Qt::ZoomNativeGesture, fingers, 0.25);
    EXPECT_NEAR(v->currentScale(), scale * double(1.25f), 1e-9);
    const Point after = picturePointAt(v, fingers);
    EXPECT_NEAR(after.x, under.x, 1e-6);
    EXPECT_NEAR(after.y, under.y, 1e-6);
    const double pinched = v->currentScale();
    gesture(v, Qt::ZoomNativeGesture, fingers, 0.005);
    EXPECT_DOUBLE_EQ(v->currentScale(), pinched);

    // While a pinch lasts, a plain precise scroll outside a gesture pans; once the pinch ended,
    // the same scroll is read as a wheel and zooms by 4 / 20 + 1.
    wheel(v, fingers, {0, 4}, {0, 8}, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(v->currentScale(), pinched);
    gesture(v, Qt::ZoomNativeGesture, fingers, 0.25);
    const double again = v->currentScale();
    EXPECT_NEAR(again, pinched * double(1.25f), 1e-9);
    gesture(v, Qt::EndNativeGesture, fingers, 0);
    wheel(v, fingers, {0, 4}, {0, 8}, Qt::NoModifier);
    EXPECT_NEAR(v->currentScale(), again * double(4.0f / 20 + 1), 1e-9);
    uitest::saveGrab(*host_, "pinch_zoom");
}
