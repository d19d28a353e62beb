// The plain image view, the trash drop target and the image scroller.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <memory>

#include "UiTestSupport.h"
#include "ui/controls/QVScroller.h"
#include "ui/controls/QVTrashView.h"
#include "ui/controls/QVUIImageView.h"

namespace {

bool dragEnters(QVTrashView& view, const QMimeData& data) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    return enter.isAccepted();
}

bool drops(QVTrashView& view, const QMimeData& data) {
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    return drop.isAccepted();
}

TEST(TrashView, TheDelegateDecides) {
    QVTrashView view;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/preset.vxk2")});
    EXPECT_FALSE(dragEnters(view, data));  // no delegate: nothing is accepted
    EXPECT_FALSE(drops(view, data));
    int deleted = 0;
    view.setDelegate({[](QVTrashView*, const QMimeData* d) { return d->hasUrls(); },
                      [&](QVTrashView*, const QMimeData*) { return ++deleted > 0; }});
    EXPECT_TRUE(dragEnters(view, data));
    EXPECT_TRUE(drops(view, data));
    EXPECT_EQ(deleted, 1);
    QMimeData text;
    text.setText("not a file");
    EXPECT_FALSE(dragEnters(view, text));
}

TEST(UIImageView, MayMoveItsWindowUnlessToldNot) {
    QVUIImageView view;
    EXPECT_TRUE(view.mouseDownCanMoveWindow());
    view.setMouseDownCanMoveWindow(false);
    EXPECT_FALSE(view.mouseDownCanMoveWindow());
}

TEST(Scroller, WidthsFromTheUprightImagesAndTurnedForHorizontal) {
    double back = 0, thumb = 0;
    QVScroller::getBackWidth(&back, &thumb);
    EXPECT_EQ(back, 12);
    EXPECT_EQ(thumb, 8);
    std::unique_ptr<QWidget> host(uitest::darkHost(140, 140));
    auto* vertical = new QVScroller(Qt::Vertical, host.get());
    vertical->setGeometry(5, 5, 12, 120);
    auto* horizontal = new QVScroller(Qt::Horizontal, host.get());
    horizontal->setGeometry(20, 120, 110, 12);
    EXPECT_TRUE(vertical->isVertical());
    EXPECT_FALSE(horizontal->isVertical());
    EXPECT_EQ(vertical->knobRect().x(), 2);       // (12 - 8) / 2
    EXPECT_EQ(horizontal->knobRect().y(), 2);
    EXPECT_EQ(horizontal->properImageWithName("scroller_top").size(), QSize(4, 8));  // turned a quarter
    host->show();
    const QImage img = uitest::saveGrab(*host, "scrollers");
    EXPECT_EQ(img.pixelColor(5 + 6, 5 + vertical->knobRect().center().y()), QColor(120, 120, 120));
    EXPECT_EQ(img.pixelColor(5 + 0, 5 + vertical->knobRect().center().y()), QColor(30, 30, 30));
}

}  // namespace
