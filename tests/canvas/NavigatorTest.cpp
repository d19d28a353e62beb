// The navigator's panel sits in the canvas, which may go first (the window closing with the
// navigator shown): its controller then keeps nothing of the panel and builds a new one when asked.

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "ui/canvas/QVZoomViewController.h"
#include "ui/controls/QVSlider.h"

TEST(Navigator, APanelThatGoesWithItsCanvasIsNotKept) {
    auto controller = std::make_unique<QVZoomViewController>();
    auto* canvas = new QWidget;
    controller->view()->setParent(canvas);
    ASSERT_TRUE(controller->isViewLoaded());
    delete canvas;
    EXPECT_FALSE(controller->isViewLoaded()) << "the panel went with the canvas";
    EXPECT_FALSE(controller->isDragging());
    controller->setScale(150);  // reaches no part of the old panel
    QVDragView* fresh = controller->view();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(controller->isViewLoaded());
    EXPECT_EQ(controller->scaleSlider()->parentWidget(), fresh);
    controller.reset();  // and ends without touching the old one
}
