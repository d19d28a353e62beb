// The curtain divider's grip at its edges: the divider's four pixels and five more either side
// take a press that drags it; the pixel beyond on either side is left to the picture beneath.
// Presses go to the widget the window finds under the point, as a person's do.

#include <QTest>

#include "CanvasTestSupport.h"
#include "ui/canvas/QVSplitCompareView.h"

using namespace canvastest;

// A named namespace: this file shares a unit with other tests in the unity build.
namespace divider_grip {

namespace {

// The widget that a press at `p` of `top` reaches, and the point there.
QWidget* under(QWidget* top, QPoint p, QPoint* local) {
    QWidget* w = top->childAt(p);
    if (!w) w = top;
    *local = w->mapFrom(top, p);
    return w;
}

void dragWith(QWidget* top, QPoint from, QPoint to) {
    QPoint local;
    QWidget* w = under(top, from, &local);
    QTest::mousePress(w, Qt::LeftButton, {}, local);
    for (int i = 1; i <= 4; ++i) {
        const QPointF p = QPointF(local) + QPointF(to - from) * (i / 4.0);
        QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, w->mapFrom(top, to));
}

TEST(DividerGripEdges, FivePixelsEitherSideOfTheDividerAndNotOneMore) {
    startPump();
    qv::MainQueue queue("divider-edges");
    queue.useManualClock(true);
    std::unique_ptr<QWidget> host(uitest::darkHost(1000, 600));
    auto* curtain = new QVSplitCompareView(host.get(), &queue);
    curtain->setGeometry(host->rect());
    host->show();
    curtain->setBoundingRect(QRectF(100, 0, 800, 600));
    // Half of 800 from 100: the divider covers pixels 498 to 501, its grip 493 to 506.
    ASSERT_EQ(curtain->separatorView()->geometry(), QRect(498, 0, 4, 600));
    const struct {
        int x;
        bool grips;
    } cases[] = {{493, true}, {506, true}, {492, false}, {507, false}};
    for (const auto& c : cases) {
        curtain->setSplitFactor(0.5);
        QPoint local;
        QWidget* w = under(host.get(), QPoint(c.x, 300), &local);
        EXPECT_EQ(dynamic_cast<QVSplitDragView*>(w) != nullptr, c.grips) << c.x;
        // Dragged to a quarter of the picture (x 300) from there.
        dragWith(host.get(), QPoint(c.x, 300), QPoint(300, 300));
        EXPECT_DOUBLE_EQ(curtain->splitFactor(), c.grips ? 0.25 : 0.5) << c.x;
    }
    curtain->setSplitFactor(0.5);
    uitest::saveGrab(*host, "divider-grip", "edges");
}

}  // namespace

}  // namespace divider_grip
