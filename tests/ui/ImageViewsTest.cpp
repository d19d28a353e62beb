// The plain image view, the trash drop target and the image scroller.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <memory>
#include <optional>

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

// Counts the moves it would hand to the window system instead of starting one.
class CountingImageView : public QVUIImageView {
public:
    using QVUIImageView::QVUIImageView;
    int moves = 0;

protected:
    void moveWindow() override { ++moves; }
};

// A widget under the image view that records the presses that reach it.
class PressRecorder : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// A press on the view moves a window that moves by its background (one without a title bar)
// unless the view is told not to; a titled window never moves so; the press never reaches what
// lies under the view.
TEST(UIImageView, APressMovesAFramelessWindowUnlessToldNot) {
    const struct {
        bool frameless;
        std::optional<bool> setting;
        int moves;
    } cases[] = {
        {true, std::nullopt, 1}, {true, true, 1}, {true, false, 0}, {false, std::nullopt, 0}, {false, true, 0},
    };
    for (const auto& c : cases) {
        PressRecorder window;
        if (c.frameless) window.setWindowFlag(Qt::FramelessWindowHint);
        window.resize(80, 60);
        auto* view = new CountingImageView(&window);
        view->setGeometry(10, 10, 40, 30);
        if (c.setting) view->setMouseDownCanMoveWindow(*c.setting);
        window.show();
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 15));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(20, 15));
        EXPECT_EQ(view->moves, c.moves) << c.frameless << " " << c.setting.value_or(-1);
        EXPECT_EQ(view->mouseDownCanMoveWindow(), c.setting.value_or(true));
        QTest::mousePress(view, Qt::RightButton, {}, QPoint(20, 15));
        EXPECT_EQ(view->moves, c.moves) << "only the left button moves";
        EXPECT_EQ(window.presses, 0);
        QTest::mouseRelease(view, Qt::RightButton, {}, QPoint(20, 15));
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(70, 50));  // beside the view
        EXPECT_EQ(window.presses, 1);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(70, 50));
    }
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
