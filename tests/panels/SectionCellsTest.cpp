// The drawn cells of panel-only parameters: a divider's two lines (a gap around its title), the
// pictogram title's bottom line, the caps of the grey band; and the outline's keys and focus.

#include <gtest/gtest.h>

#include <optional>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "PanelsTestSupport.h"
#include "effects/QVClassRegistry.h"
#include "ui/panels/QVGroupingCellView.h"
#include "ui/panels/QVOutlineHeaderWithIcon.h"
#include "ui/panels/QVOutlineView.h"
#include "ui/panels/QVPicWithTitleCellView.h"
#include "ui/panels/QVSepparatorCellView.h"

namespace {

// Grabs pictures of small panel cells on a dark host widget and compares single pixels with the
// expected greys, then drives an outline with synthetic key and mouse events. The drawing tests
// mostly go through grabOn, which lends the caller's cell to a temporary host; the shadow test
// builds its own hosts because it varies the background. The outline tests feed the view from
// Rows, a flat list that has to be filled before reloadData reads it.
const QColor kDark(13, 13, 13), kLight(38, 38, 38), kBand(36, 36, 36);

// The caller keeps ownership of the cell: it is a child of the host only while the picture is
// taken. It has to be parented before the host is shown, since a child added to a visible widget
// stays hidden.
QImage grabOn(QWidget* cell, int w, int h, const QString& name) {
    std::unique_ptr<QWidget> host(uitest::darkHost(w, h));
    cell->setParent(host.get());
    cell->setGeometry(0, 0, w, h);
    host->show();
    const QImage image = uitest::saveGrab(*host, name);
    // A Qt parent deletes its children, so without this the host would delete the cell here and
    // the caller's unique_ptr would delete it again.
    cell->setParent(nullptr);
    return image;
}

TEST(SectionCells, AnUntitledDividerDrawsTwoLinesFromTenPointsIn) {
    std::unique_ptr<QVSepparatorCellView> cell(QVSepparatorCellView::cell());
    EXPECT_EQ(cell->height(), 24);
    const QImage image = grabOn(cell.get(), 100, 24, "section_divider");
    // The lines' row counted from the bottom is floor(0 + 12); turned over, rows 12 and 13.
    EXPECT_EQ(cell->darkLineY(), 12);
    // Columns 10 and 99 bound the dark line: 9 is still background, and 99 is the last column of a
    // cell 100 wide, so the line runs to the right edge.
    EXPECT_EQ(image.pixelColor(10, 12), kDark);
    EXPECT_EQ(image.pixelColor(99, 12), kDark);
    EXPECT_EQ(image.pixelColor(10, 13), kLight);
    EXPECT_EQ(image.pixelColor(9, 12), uitest::kHostBackground);
}

TEST(SectionCells, ATitledDividerLeavesAGapAroundItsTitle) {
    std::unique_ptr<QVSepparatorCellView> cell(QVSepparatorCellView::cell());
    cell->setTitle("Section");
    // The title is placed from the cell's size, so the size is set before titleRect is read. It
    // equals the size grabOn gives later, which keeps t valid for the picture. The work rectangle
    // starts at 9 and is 191 wide, putting the centre at 104.5 and the gap at floor(5.73) = 5.
    cell->resize(200, 24);
    const QRectF t = cell->titleRect();
    EXPECT_NEAR(t.center().x(), 9 + 191 / 2.0, 0.5);  // centred in the work rectangle
    EXPECT_EQ(cell->gap(), std::floor(0.03 * 191));
    const QImage image = grabOn(cell.get(), 200, 24, "section_divider_titled");
    // The title's edges are fractional, so the samples stand 2 pixels outside and 1 pixel inside
    // each end of the gap instead of on the boundary itself.
    EXPECT_EQ(image.pixelColor(int(t.left() - cell->gap()) - 2, 12), kDark);
    EXPECT_NE(image.pixelColor(int(t.left() - cell->gap()) + 1, 12), kDark);
    EXPECT_NE(image.pixelColor(int(t.right() + cell->gap()) - 1, 12), kDark);
    EXPECT_EQ(image.pixelColor(int(t.right() + cell->gap()) + 2, 12), kDark);
}

// The title's shadow lies half a point right of and below the title, and is softened: on a
// background of the title's own colour only the shadow shows, its dark sitting right of and below
// the ink, with about the dark of an unsoftened shadow of the same offset. (At one pixel a point,
// the softening, a Gaussian of half a pixel, stays within the pixels the half-point move shares.)
TEST(SectionCells, TheTitlesShadowFallsRightAndDown) {
    const int w = 200, h = 24;
    // Without a blur value the cell keeps its own shadow; with one, only the radius is replaced,
    // so the offset stays the same and the renders can be compared. The cell belongs to the host
    // here and goes with it.
    auto render = [&](QColor background, std::optional<double> blur, const QString& name) {
        std::unique_ptr<QWidget> host(uitest::darkHost(w, h));
        QPalette palette = host->palette();
        palette.setColor(QPalette::Window, background);
        host->setPalette(palette);
        auto* cell = QVSepparatorCellView::cell();
        cell->setParent(host.get());
        cell->setGeometry(0, 0, w, h);
        cell->setTitle("Section");
        if (blur) {
            QVSepparatorCellView::Shadow sharp = cell->fontShadow();
            sharp.blurRadius = *blur;
            cell->setFontShadow(sharp);
        }
        host->show();
        // Four points of margin take in the shadow around the letters but stay inside the 5 point
        // gap of a cell this wide, so the divider's own lines do not enter the sums.
        const QRect area = cell->titleRect().toAlignedRect().adjusted(-4, -4, 4, 4) & QRect(0, 0, w, h);
        return std::make_pair(uitest::saveGrab(*host, name), area);
    };
    const QColor text(194, 194, 194);
    const auto [soft, area] = render(text, std::nullopt, "section_title_shadow");
    const auto sharp = render(text, 0.0, "section_title_shadow_sharp").first;
    // On black the dark shadow cannot show, which leaves the ink alone as the reference position.
    // Title and size are the same in all three renders, so the area of the first one serves for
    // each.
    const auto ink = render(Qt::black, std::nullopt, "section_title_ink").first;
    struct Dark {
        int pixels = 0;
        double amount = 0, x = 0, y = 0;
    };
    // Sums how far each pixel departs from the background and finds the weighted centre. A green
    // value of 150 counts as 150 for ink on black and as 194 - 150 = 44 for shadow on the text
    // colour. Departures of 2 or less are dropped so that rounding does not pull the centre.
    auto darkness = [&](const QImage& image, bool inkOnBlack) {
        Dark d;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const int v = image.pixelColor(x, y).green();
                const double a = inkOnBlack ? v : 194 - v;
                if (a <= 2) continue;
                ++d.pixels;
                d.amount += a;
                d.x += a * x;
                d.y += a * y;
            }
        if (d.amount > 0) d.x /= d.amount, d.y /= d.amount;
        return d;
    };
    const Dark s = darkness(soft, false), c = darkness(sharp, false), i = darkness(ink, true);
    // Guards against empty renders: with nothing drawn, amounts and centres would all be 0 and the
    // comparisons below would say nothing about the shadow.
    ASSERT_GT(i.pixels, 20);
    ASSERT_GT(c.pixels, 20);
    // Blurring spreads the dark without removing much of it, hence the tolerance of a fifth. The
    // centre needs to move only 0.2 of the nominal 0.5, which leaves room for pixel rounding.
    EXPECT_NEAR(s.amount, c.amount, 0.2 * c.amount);
    EXPECT_GT(s.x, i.x + 0.2);
    EXPECT_GT(s.y, i.y + 0.2);
}

TEST(SectionCells, APictogramTitleWithoutItsImageDrawsOnlyItsLine) {
    std::unique_ptr<QVPicWithTitleCellView> cell(QVPicWithTitleCellView::cell());
    cell->setTitle("Highlights");
    EXPECT_TRUE(cell->imageRect().isNull());
    const QImage image = grabOn(cell.get(), 120, 27, "section_pictogram_no_image");
    EXPECT_EQ(image.pixelColor(60, 21), QColor(27, 27, 27));  // 5 above the bottom, turned over
    EXPECT_EQ(image.pixelColor(60, 10), uitest::kHostBackground);
}

TEST(SectionCells, TheBandsCaps) {
    struct Case {
        int type, height;
        std::vector<int> bandRows;  // rows at x 20 in the band's grey
    };
    // The heights add up from caps of 3 rows and a space of 6: type 0 is one cap, type 2 a cap and
    // the space (3 + 6 = 9), type 1 a cap at both ends (3 + 6 + 3 = 12).
    const Case cases[] = {{0, 3, {0, 1, 2}}, {2, 9, {0, 1, 2}}, {1, 12, {0, 1, 2, 9, 10, 11}}};
    for (const Case& c : cases) {
        std::unique_ptr<QVGroupingCellView> cell(QVGroupingCellView::cell());
        cell->setCellType(c.type);
        EXPECT_EQ(QVGroupingCellView::cellHeight(c.type), c.height);
        const QImage image = grabOn(cell.get(), 100, c.height, QString("section_band_%1").arg(c.type));
        for (int y = 0; y < c.height; ++y) {
            const bool band = std::find(c.bandRows.begin(), c.bandRows.end(), y) != c.bandRows.end();
            // Comparing two booleans checks both directions: a band row must be grey, and a row
            // between the caps must not be.
            EXPECT_EQ(image.pixelColor(20, y) == kBand, band) << c.type << " row " << y;
        }
        EXPECT_EQ(image.pixelColor(5, 1), uitest::kHostBackground);  // 6 in from each side
    }
    EXPECT_EQ(QVGroupingCellView::cellHeight(7), 0);
}

TEST(SectionCells, AHeaderWithAnIconNeverShowsTheChangedOrSwitchedOffColours) {
    // This test does not use the PanelTest fixture, whose SetUp registers the group classes, so it
    // does so itself before making a group by class name.
    QVRegisterLayerGroupClasses();
    auto group = QVMakeGroup("QVGlowGroup");
    ASSERT_TRUE(group);
    std::unique_ptr<QVOutlineHeaderWithIcon> header(QVOutlineHeaderWithIcon::cell());
    header->setItem(group);
    header->setIconImage(uitest::solid(16, 16, Qt::red));
    EXPECT_FALSE(header->iconImageView()->pixmap().isNull());
    // The item is already set, so the header is exposed to both changes while it is live. Checked
    // state and title grey must survive them; only the pointer entering turns the title white.
    group->parameters()[1]->setValue(40);
    group->setEnabled(false);
    EXPECT_TRUE(header->checked());
    EXPECT_EQ(header->titleColor(), QColor(194, 194, 194));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(header.get(), &enter);
    EXPECT_EQ(header->titleColor(), QColor(Qt::white));
}

// ---- the outline's keys and focus ----

class Rows : public QVOutlineView::DataSource {
public:
    std::vector<std::shared_ptr<QVObservable>> items;
    // The null item stands for the root and owns all the rows; a row itself has no children, so
    // the list stays flat.
    int numberOfChildrenOfItem(const QVOutlineView::Item& item) override { return item ? 0 : int(items.size()); }
    QVOutlineView::Item childOfItem(int i, const QVOutlineView::Item&) override { return items[std::size_t(i)]; }
    bool isItemExpandable(const QVOutlineView::Item&) override { return false; }
    QWidget* viewForItem(const QVOutlineView::Item&) override { return new QWidget; }
    double heightOfRowByItem(const QVOutlineView::Item&) override { return 40; }
};

// Counts the key presses that reach the watched widget. Returning false lets the event carry on to
// it, so counting does not alter the behaviour under test.
struct Counter : QObject {
    int keys = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) ++keys;
        return false;
    }
};

TEST(OutlineView, TheScrollLockSwallowsPagingKeysEverywhere) {
    std::unique_ptr<QWidget> host(uitest::darkHost(300, 200));
    auto* outline = new QVOutlineView(host.get());
    outline->setGeometry(0, 0, 200, 200);
    Rows rows;
    for (int i = 0; i < 20; ++i) rows.items.push_back(std::make_shared<QVObservable>());
    outline->setDataSource(&rows);
    outline->reloadData();
    auto* text = new QPlainTextEdit(host.get());
    text->setGeometry(200, 0, 100, 200);
    text->setPlainText("one\ntwo\nthree");
    host->show();
    text->setFocus();
    text->moveCursor(QTextCursor::Start);
    QTest::keyClick(text, Qt::Key_Down);
    EXPECT_EQ(text->textCursor().blockNumber(), 1);
    outline->setScrollingEnabled(false);
    QTest::keyClick(text, Qt::Key_Down);  // locked: nothing, anywhere
    QTest::keyClick(text, Qt::Key_PageDown);
    EXPECT_EQ(text->textCursor().blockNumber(), 1);
    QTest::keyClick(text, Qt::Key_Right);  // other keys pass
    EXPECT_EQ(text->textCursor().positionInBlock(), 1);
    outline->setScrollingEnabled(true);
    QTest::keyClick(text, Qt::Key_Down);
    EXPECT_EQ(text->textCursor().blockNumber(), 2);

    // The outline hands every key but the arrows on to its parent; the arrows scroll it.
    Counter counter;
    // Qt passes a key press that a widget ignores to its parent, so the host sees the A. The arrow
    // leaves the count at 1 and scrolls instead; 20 rows of 40 make 800 points in a view of 200,
    // so there is room to move.
    host->installEventFilter(&counter);
    QTest::keyClick(outline, Qt::Key_A);
    EXPECT_EQ(counter.keys, 1);
    const int before = outline->verticalScrollBar()->value();
    QTest::keyClick(outline, Qt::Key_Down);
    EXPECT_EQ(counter.keys, 1);
    EXPECT_GT(outline->verticalScrollBar()->value(), before);
}

TEST(OutlineView, ViewsAreMadeAsTheirRowsComeNear) {
    std::unique_ptr<QWidget> host(uitest::darkHost(200, 200));
    auto* outline = new QVOutlineView(host.get());
    outline->setGeometry(0, 0, 200, 200);
    Rows rows;
    for (int i = 0; i < 100; ++i) rows.items.push_back(std::make_shared<QVObservable>());
    outline->setDataSource(&rows);
    host->show();
    outline->reloadData();
    // The visible rows and a screen below them (rows of 40 in 200 points, down to 400): 0 to 10.
    EXPECT_TRUE(outline->viewAtRow(0));
    // Row 10 starts exactly at 400, the limit, and still counts as near; row 11 starts at 440 and
    // gets no view yet.
    EXPECT_TRUE(outline->viewAtRow(10));
    EXPECT_FALSE(outline->viewAtRow(11));
    EXPECT_FALSE(outline->viewAtRow(99));
    // Scrolling to a row makes its view at once and returns it. Its geometry is in content
    // coordinates, so row 99 lies at 3960 however far the outline is scrolled, and a point at 3963
    // maps back to it.
    QWidget* last = outline->scrollRowToVisible(99);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->geometry(), QRect(0, 99 * 40, outline->viewport()->width(), 40));
    EXPECT_TRUE(outline->viewAtRow(0));  // made views stay with their rows
    EXPECT_EQ(outline->rowAtPoint(QPoint(5, 99 * 40 + 3)), 99);
}

TEST(OutlineView, TheMouseGivesItTheKeysUnlessATextIsBeingTyped) {
    std::unique_ptr<QWidget> host(uitest::darkHost(300, 200));
    auto* outline = new QVOutlineView(host.get());
    outline->setGeometry(0, 0, 200, 200);
    outline->setBecomeFirstResponderOnMouseOver(true);
    auto* field = new QLineEdit(host.get());
    field->setGeometry(200, 0, 100, 20);
    auto* other = new QPlainTextEdit(host.get());
    other->setGeometry(200, 40, 100, 100);
    host->show();
    host->activateWindow();
    auto enter = [&] {
        // The event is sent straight to the outline, so the test does not depend on where the real
        // pointer is.
        QEnterEvent e(QPointF(10, 10), QPointF(10, 10), QPointF(outline->mapToGlobal(QPoint(10, 10))));
        QApplication::sendEvent(outline, &e);
    };
    field->setFocus();
    enter();
    // focusWidget reports the child that last asked for focus in the window, so the check holds
    // even if the platform never activates the window.
    EXPECT_EQ(host->focusWidget(), field);  // a name being typed keeps the keys
    other->setReadOnly(true);
    other->setFocusPolicy(Qt::NoFocus);
    host->setFocus();
    enter();
    EXPECT_EQ(host->focusWidget(), outline);
}

}  // namespace
