// The crop bar and its ratio and guides popovers: the item lists, the grid, the drawn icons, the
// marks that follow a crop, and the bar's fields, angle slider, choices and event codes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <any>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BarsMouse.h"
#include "UiTestSupport.h"
#include "layercore/KTRect.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVCropRatioViewController.h"
#include "ui/bars/QVSizeTextLabel.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"

namespace {

// Original carries this constant as both width and height, so tests that mean the image's own
// ratio compare with it and not with a quotient such as 5 : 3.
const double kOwn = QVCropDescription::kImageAspectRatio;

// The cast copies the shared item out of the button. It throws std::bad_any_cast if the button
// holds anything else, so a button without its item ends the test at once.
QVCropRatioItem::Ref itemOf(QVButton* b) { return std::any_cast<QVCropRatioItem::Ref>(b->representedObject()); }

// One flag per button, in the order of buttons(). Comparing the result with a literal vector
// therefore checks the number of buttons as well as which one is marked.
std::vector<bool> pushedMarks(QVCropRatioViewController& c) {
    std::vector<bool> out;
    for (QVButton* b : c.buttons()) out.push_back(b->pushed());
    return out;
}

}  // namespace

// The order checked here matters to the tests below, which pick buttons by index: 1 is 3 : 2, 2 is
// 4 : 3, 4 is Free.
TEST(CropRatioPopover, ItemListsTitlesAndValues) {
    struct Expected {
        const char* title;
        double w, h;
    };
    // Free is stored as 0 by 0, and a width of 0 is what the bar's tests later read as "no locked
    // ratio".
    const Expected ratios[] = {{"1 : 1", 1, 1}, {"3 : 2", 3, 2}, {"4 : 3", 4, 3}, {"16 : 9", 16, 9},
                               {"Free", 0, 0},   {"Original", kOwn, kOwn}};
    const auto items = QVCropRatioViewController::itemsForRatioPopover();
    // This has to stop the test and not merely report, because the loop indexes the six expected
    // rows by the number of items and would read past them if there were more.
    ASSERT_EQ(items.size(), 6u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->title(), ratios[i].title);
        EXPECT_EQ(items[i]->cropRatioType(), QVCropRatioItem::Ratio);
        EXPECT_EQ(items[i]->cropDescription()->aspectRatio().width, ratios[i].w);
        EXPECT_EQ(items[i]->cropDescription()->aspectRatio().height, ratios[i].h);
    }
    // The list order is not the order of the type numbers: Golden Ratio comes first with type 1,
    // Rule of Thirds second with type 0.
    const auto guides = QVCropRatioViewController::itemsForGuidesPopover();
    ASSERT_EQ(guides.size(), 2u);
    EXPECT_EQ(guides[0]->title(), "Golden Ratio");
    EXPECT_EQ(guides[0]->cropDescription()->guidesType(), 1);
    EXPECT_EQ(guides[1]->title(), "Rule of Thirds");
    EXPECT_EQ(guides[1]->cropDescription()->guidesType(), 0);
    for (const auto& g : guides) EXPECT_EQ(g->cropRatioType(), QVCropRatioItem::Guides);
    // A new list on every call.
    EXPECT_NE(QVCropRatioViewController::itemsForRatioPopover()[0], items[0]);
}

TEST(CropRatioPopover, GridOfButtonsAndTheSizeAroundIt) {
    // Each case owns its popover, which keeps the raw button pointers used in the loop valid. w
    // and h are the size of one button.
    struct Case {
        std::unique_ptr<QVCropRatioViewController> controller;
        int columns, w, h, rows;
    };
    // An empty handler is enough here, as no button is pressed.
    Case cases[] = {{QVCropRatioViewController::cropViewControllerForRatioWithHandler({}), 3, 67, 65, 2},
                    {QVCropRatioViewController::cropViewControllerForGuidesWithHandler({}), 2, 100, 85, 1}};
    for (Case& c : cases) {
        QVCropRatioViewController& p = *c.controller;
        EXPECT_EQ(p.maxColumnCount(), c.columns);
        const auto buttons = p.buttons();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            // Buttons fill row by row. In the ratio popover index 4 falls in column 4 % 3 = 1 and
            // row 4 / 3 = 1, so its corner is at (72, 70).
            const int column = int(i) % c.columns, row = int(i) / c.columns;
            EXPECT_EQ(buttons[i]->geometry(), QRect((c.w + 5) * column, (c.h + 5) * row, c.w, c.h)) << i;
            EXPECT_EQ(buttons[i]->title(), itemOf(buttons[i])->title());
        }
        // The margin is read from the view instead of being fixed here; the test only asks that it
        // is the same on all four sides.
        const int inset = p.buttonsView()->x();
        EXPECT_EQ(p.buttonsView()->y(), inset);
        // Gaps lie only between buttons, hence the count less one. The guides grid is 2 x 100 + 5
        // = 205 wide and, with a single row, 85 high.
        const int gridW = c.columns * c.w + (c.columns - 1) * 5, gridH = c.rows * c.h + (c.rows - 1) * 5;
        EXPECT_EQ(p.view()->size(), QSize(gridW + 2 * inset, gridH + 2 * inset));
    }
    // 3 x 67 + 2 x 5 and 2 x 65 + 5.
    EXPECT_EQ(cases[0].controller->buttonsView()->size(), QSize(211, 135));
}

// All ratio cases run on one popover, so each also proves that the mark of the case before is
// taken away. The last, 5 : 4, matches no button and must clear the mark left on Original.
TEST(CropRatioPopover, MarksFollowTheCropsRatioOrGuides) {
    auto ratio = QVCropRatioViewController::cropViewControllerForRatioWithHandler({});
    struct Case {
        qv::Size ratio;
        std::vector<bool> pushed;
        const char* selected;
    } cases[] = {
        {{2, 3}, {false, true, false, false, false, false}, "3 : 2"},  // either orientation
        {{1.5, 1}, {false, true, false, false, false, false}, "3 : 2"},
        {{0, 0}, {false, false, false, false, true, false}, "Free"},
        {{kOwn, kOwn}, {false, false, false, false, false, true}, "Original"},
        {{5, 4}, {false, false, false, false, false, false}, nullptr},
    };
    for (const Case& c : cases) {
        auto d = QVCropDescription::make();
        d->setAspectRatio(c.ratio);
        ratio->selectItemAccordingToCropDescription(d);
        EXPECT_EQ(pushedMarks(*ratio), c.pushed) << c.ratio.width << ":" << c.ratio.height;
        const auto item = ratio->selectedItem();
        // The item must exist before its title is read, so a missing one ends the test here.
        if (c.selected) {
            ASSERT_TRUE(item);
            EXPECT_EQ(item->title(), c.selected);
        } else {
            // With no match there is no selected item at all, not the one chosen last.
            EXPECT_FALSE(item);
        }
    }
    auto guides = QVCropRatioViewController::cropViewControllerForGuidesWithHandler({});
    auto d = QVCropDescription::make();
    d->setGuidesType(1);
    guides->selectItemAccordingToCropDescription(d);
    // Type 1 marks the first button, since Golden Ratio leads the list.
    EXPECT_EQ(pushedMarks(*guides), (std::vector<bool>{true, false}));
    d->setGuidesType(0);
    guides->selectItemAccordingToCropDescription(d);
    EXPECT_EQ(guides->selectedItem()->title(), "Rule of Thirds");
}

TEST(CropRatioPopover, APressMarksTheChoiceAndHandsItOver) {
    std::vector<QString> chosen;
    // The handler writes to the vector by reference; the vector is declared before the popover and
    // so outlives it.
    auto ratio = QVCropRatioViewController::cropViewControllerForRatioWithHandler(
        [&](const QVCropRatioItem::Ref& item) { chosen.push_back(item->title()); });
    QVButton* fourThree = ratio->buttons()[2];
    QTest::mouseClick(fourThree, Qt::LeftButton, {}, QPoint(30, 30));
    // Comparing the whole vector also shows that one click hands the item over once, not once for
    // the press and again for the release.
    EXPECT_EQ(chosen, std::vector<QString>{"4 : 3"});
    EXPECT_EQ(pushedMarks(*ratio), (std::vector<bool>{false, false, true, false, false, false}));
}

// The icons: a frame of white 0.4157 (106) around white 0.1922 (49), four guide lines, centred in
// a clear square. Expected pixels come from the line formulas, turned to rows from the top.
TEST(CropRatioPopover, IconsFollowTheirGuideGeometry) {
    // The drawing is w by h inside a square whose side is the longer of the two. c places the
    // horizontal lines and d the vertical ones; each has a mirrored partner at h - c or w - d.
    struct Case {
        const char* name;
        QImage image;
        int w, h;            // the drawing
        double c, d;         // line offsets, bottom-up strokes at x.5
    };
    // Takes width then height, but returns the offset along the height first. For 32 x 18 that is
    // round(12) - 0.5 = 11.5 and round(21.33) - 0.5 = 20.5.
    auto thirds = [](int a, int b) { return std::pair{std::round(2.0 * b / 3) - 0.5, std::round(2.0 * a / 3) - 0.5}; };
    const auto ratios = QVCropRatioViewController::itemsForRatioPopover();
    const auto guides = QVCropRatioViewController::itemsForGuidesPopover();
    const auto [t169c, t169d] = thirds(32, 18);
    const auto [t32c, t32d] = thirds(32, 21);
    const auto [t50c, t50d] = thirds(50, 50);
    const Case cases[] = {
        {"16:9", ratios[3]->image(), 32, 18, t169c, t169d},
        {"3:2", ratios[1]->image(), 32, 21, t32c, t32d},  // 32 x 2 / 3 = 21.33 rounds to 21
        {"thirds", guides[1]->image(), 50, 50, t50c, t50d},
        {"golden", guides[0]->image(), 50, 50, std::round(25.0) + 5.5, std::round(25.0) - 5.5},
    };
    const QColor frame(106, 106, 106), field(49, 49, 49);
    for (const Case& c : cases) {
        const int side = std::max(c.w, c.h);
        ASSERT_EQ(c.image.size(), QSize(side, side)) << c.name;
        const int x0 = int(std::round((side - c.w) / 2.0));
        // The margin is rounded from the bottom and the rest is left on top. For a height of 21 in
        // 32 the 11 spare rows split into round(5.5) = 6 below and 5 above; rounding from the top
        // would shift the expected drawing by a row.
        const int y0 = side - c.h - int(std::round((side - c.h) / 2.0));
        // Turns offsets from the bottom into rows from the top. For 32 x 18 with c = 11.5 the rows
        // are 17 - 11 = 6 and 17 - 6 = 11, which mirror each other about the middle.
        const int rows[2] = {c.h - 1 - int(std::floor(c.c)), c.h - 1 - int(std::floor(c.h - c.c))};
        // Columns need no turning: for the same icon d = 20.5 gives 20 and 32 - 20.5 = 11.5 gives
        // 11.
        const int cols[2] = {int(std::floor(c.d)), int(std::floor(c.w - c.d))};
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QColor got = c.image.pixelColor(x, y);
                const int dx = x - x0, dy = y - y0;
                // Outside the drawing only the alpha counts, as a fully clear pixel shows no
                // colour.
                if (dx < 0 || dy < 0 || dx >= c.w || dy >= c.h) {
                    ASSERT_EQ(got.alpha(), 0) << c.name << " " << x << "," << y;
                    continue;
                }
                // The frame is the outermost single pixel on each side. Frame and guide lines
                // share one colour, so a pixel where they cross needs no case of its own.
                const bool onFrame = dx == 0 || dy == 0 || dx == c.w - 1 || dy == c.h - 1;
                const bool onLine = dy == rows[0] || dy == rows[1] || dx == cols[0] || dx == cols[1];
                ASSERT_TRUE(uitest::near(got, onFrame || onLine ? frame : field, 1)) << c.name << " " << x << "," << y;
            }
        }
    }
    // The golden lines are 11 apart about the middle: rows and columns 19 and 30 at 50 x 50.
    const QImage golden = guides[0]->image();
    // These positions are written out as plain numbers, so they would still catch a mistake made
    // in the formulas above.
    EXPECT_TRUE(uitest::near(golden.pixelColor(25, 19), frame, 1));
    EXPECT_TRUE(uitest::near(golden.pixelColor(25, 30), frame, 1));
    EXPECT_TRUE(uitest::near(golden.pixelColor(19, 25), frame, 1));
    // The centre lies between the two pairs of lines and keeps the field colour.
    EXPECT_TRUE(uitest::near(golden.pixelColor(25, 25), field, 1));
    // Free and Original have no icon.
    EXPECT_TRUE(ratios[4]->image().isNull());
    EXPECT_TRUE(ratios[5]->image().isNull());
}

// Asserts nothing; it saves pictures to look at. One description with ratio 3 : 2 and guides type
// 1 gives each popover a marked button.
TEST(CropRatioPopover, Grabs) {
    auto ratio = QVCropRatioViewController::cropViewControllerForRatioWithHandler({});
    auto guides = QVCropRatioViewController::cropViewControllerForGuidesWithHandler({});
    auto d = QVCropDescription::make();
    d->setAspectRatio({3, 2});
    d->setGuidesType(1);
    ratio->selectItemAccordingToCropDescription(d);
    guides->selectItemAccordingToCropDescription(d);
    uitest::saveGrab(*ratio->view(), "crop_ratio_popover");
    uitest::saveGrab(*guides->view(), "crop_guides_popover");
}

// ---- the bar ----

class CropBarTest : public ::testing::Test {
public:
    // The bar and the fixture share one description, so tests can change it directly and read the
    // bar's edits back from it. The window has to be active before any typing, because the fields
    // need keyboard focus.
    void SetUp() override {
        host.reset(uitest::darkHost(1000, 40));
        bar = std::make_unique<QVCropBarController>();
        bar->view()->setParent(host.get());
        bar->view()->resize(1000, 40);
        description = QVCropDescription::descriptionForImageSize({1000, 600});
        // Within the 1000 x 600 image this corner leaves room for a width of 900 and a height of
        // 500, the limits the typing tests expect.
        description->setCropRect({100, 100, 400, 300});
        bar->setCropDescription(description);
        // The lambda reads the fixture's member at each call, so a test could change the minimum
        // after set-up.
        bar->setMinimumCropSizeCallback([this] { return minimum; });
        // Event codes are strung together as digits, so one string compares both kind and order.
        // In the tests 1 begins a change, 0 is a change and 2 ends it; 3 is apply and 4 is cancel.
        bar->setCallback([this](QVCropBarController::Event event, QVCropBarController* b) {
            EXPECT_EQ(b, bar.get());
            events += std::to_string(int(event));
        });
        host->show();
        host->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(host.get()));
    }
    // The bar goes first, while the host that its view was parented to still exists.
    void TearDown() override {
        bar.reset();
        host.reset();
    }
    // Types into a field as a person would and presses Return.
    void type(QVSizeTextLabel* field, const QString& text) {
        // The click gives the field focus, which Tab would not, and selecting everything makes the
        // typed text replace the shown number instead of being inserted into it.
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(10, 10));
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<QVCropBarController> bar;
    QVCropDescription::Ref description;
    qv::Size minimum{50, 40};
    std::string events;
};

TEST_F(CropBarTest, ShowsTheDescription) {
    EXPECT_EQ(bar->widthTextField()->text(), "400");
    EXPECT_EQ(bar->heightTextField()->text(), "300");
    EXPECT_EQ(bar->ratioButton()->title(), "Free");
    EXPECT_EQ(bar->guidesButton()->title(), "Rule of Thirds");
    EXPECT_EQ(bar->angleSlider()->minValue(), -45);
    EXPECT_EQ(bar->angleSlider()->maxValue(), 45);

    // Whole turns are taken off first, then the rest is held to the slider's range of -45 to 45.
    // So 370 shows as 10.
    struct Case {
        double degrees, shown;
    } cases[] = {{370, 10}, {-370, -10}, {12.5, 12.5}, {-30, -30}, {190, -45}};  // 190 -> -170, held at -45
    for (const Case& c : cases) {
        // Works on a copy, so the fixture's description keeps its rotation and rectangle.
        auto d = description->copy();
        d->setRotation(c.degrees * M_PI / 180);
        // Fractions on either side of a half: the fields show whole numbers rounded to the
        // nearest, 399.6 as 400 and 300.4 as 300.
        d->setCropRect({0, 0, 399.6, 300.4});
        bar->setCropDescription(d);
        EXPECT_NEAR(bar->angleSlider()->value(), c.shown, 1e-9) << c.degrees;
        EXPECT_EQ(bar->widthTextField()->text(), "400");
        EXPECT_EQ(bar->heightTextField()->text(), "300");
    }
    EXPECT_EQ(events, "");  // showing reports nothing
}

TEST_F(CropBarTest, TypedSizesAreRaisedToTheMinimumAndCutToTheImage) {
    struct Case {
        bool width;
        const char* text;
        double expected;
    } cases[] = {
        {true, "20", 50},     // below the minimum: exactly the minimum
        {true, "abc", 50},    // no number reads as 0
        {true, "250", 250},   // as typed
        {true, "5000", 900},  // beyond the image: the widest that fits from the left edge at x 100
        {false, "10", 40},
        {false, "320.4", 320.4},
        {false, "9000", 500},  // from the bottom edge at y 100
    };
    // The same description is edited in every round, so rectangle, rotation and ratio are put back
    // each time. The 3 : 2 ratio is set on purpose, to show that typing releases it.
    for (const Case& c : cases) {
        events.clear();
        description->setRotation(0);
        description->setCropRect({100, 100, 400, 300});
        description->setAspectRatio({3, 2});
        type(c.width ? bar->widthTextField() : bar->heightTextField(), c.text);
        // The rectangle is read, not the field's text: 320.4 must survive in full although the
        // fields display whole numbers.
        const qv::Rect r = description->cropRect();
        EXPECT_NEAR(c.width ? r.width : r.height, c.expected, 1e-9) << c.text;
        EXPECT_NEAR(c.width ? r.height : r.width, c.width ? 300 : 400, 1e-9) << c.text;  // the other side stays
        // One entry is one begin, change and end, also when the typed value had to be raised or
        // cut.
        EXPECT_EQ(events, "102") << c.text;
        EXPECT_EQ(description->aspectRatio().width, 0);  // a typed size frees the ratio
        EXPECT_EQ(bar->ratioButton()->title(), "Free");
    }
    // The height changes from the middle of the bottom edge: the bottom edge stays.
    description->setCropRect({100, 100, 400, 300});
    type(bar->heightTextField(), "200");
    // The rectangle's y is its bottom edge, measured upwards, so an unchanged y with a new height
    // means that the top edge moved.
    EXPECT_NEAR(description->cropRect().y, 100, 1e-9);
    EXPECT_NEAR(description->cropRect().x, 100, 1e-9);
}

// A turned crop takes up more room than its own width. At 10 degrees and a height of 200 it spans
// w x cos 10 + 200 x sin 10, so in an image 1000 wide w ends near 980, not at 1000.
TEST_F(CropBarTest, TypedWidthOnARotatedCropFitsInsideTheImage) {
    description->setRotation(10 * M_PI / 180);
    description->setCropRect({300, 200, 300, 200});
    type(bar->widthTextField(), "5000");
    const qv::Rect r = description->cropRect();
    EXPECT_GT(r.width, 300);
    EXPECT_LT(r.width, 1000);
    // Rebuilds the turned crop to get its four corners; the smallest and largest coordinates among
    // them are its true extent in the image.
    KTRect k(r, {0, 0});
    k.setRotation(description->rotation());
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (QVPoint p : {k.a(), k.b(), k.c(), k.d()}) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // The small allowance absorbs floating-point error from turning the corners, since the widest
    // crop is expected to lie right on a bound.
    EXPECT_GE(minX, -1e-6);
    EXPECT_LE(maxX, 1000 + 1e-6);
    EXPECT_GE(minY, -1e-6);
    EXPECT_LE(maxY, 600 + 1e-6);
    // Widest: it touches the image's bounds.
    EXPECT_TRUE(std::abs(minX) < 1e-6 || std::abs(maxX - 1000) < 1e-6 || std::abs(minY) < 1e-6 ||
                std::abs(maxY - 600) < 1e-6);
}

TEST_F(CropBarTest, RatioAndGuidesChoices) {
    // 3 : 2 resets the rectangle to the whole image and locks the ratio.
    bar->ratioButton()->sendAction();
    QVButton* threeTwo = bar->crRatioController()->buttons()[1];
    QTest::mouseClick(threeTwo, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(events, "102");
    EXPECT_EQ(description->aspectRatio().width, 3);
    EXPECT_EQ(description->aspectRatio().height, 2);
    // The choice puts back the full 1000 x 600 rectangle, itself 5 : 3; the locked ratio is kept
    // separately in the description.
    const qv::Rect whole = description->cropRect();
    EXPECT_EQ(whole.x, 0);
    EXPECT_EQ(whole.y, 0);
    EXPECT_EQ(whole.width, 1000);
    EXPECT_EQ(whole.height, 600);
    EXPECT_EQ(bar->ratioButton()->title(), "3 : 2");
    EXPECT_FALSE(bar->ratioButton()->pushed());  // the popover closed

    // "Free" keeps the rectangle.
    events.clear();
    description->setCropRect({10, 20, 300, 200});
    // The click is sent straight to the button, so the popover need not be opened again first.
    QTest::mouseClick(bar->crRatioController()->buttons()[4], Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(events, "102");
    EXPECT_EQ(description->cropRect().width, 300);
    EXPECT_EQ(description->aspectRatio().width, 0);
    EXPECT_EQ(bar->ratioButton()->title(), "Free");

    // A guides choice is one continuing change.
    events.clear();
    QTest::mouseClick(bar->crGuidesController()->buttons()[0], Qt::LeftButton, {}, QPoint(30, 30));
    // Unlike a ratio choice, no begin or end surrounds the change.
    EXPECT_EQ(events, "0");
    EXPECT_EQ(description->guidesType(), 1);
    EXPECT_EQ(bar->guidesButton()->title(), "Golden Ratio");
}

TEST_F(CropBarTest, AngleGesturesReportBeginChangesAndEnd) {
    QVSliderView* view = bar->angleSlider()->sliderView();
    // The thumb's frame is only current after layout, and the press has to land on the thumb for
    // the drag to take hold.
    view->layoutIfNeeded();
    const QRectF f = view->thumbFrame();
    const QPoint thumb(int(f.x() + f.width() / 2), int(f.y() + f.height() / 2));

    // A press without movement sends nothing.
    QTest::mouseClick(view, Qt::LeftButton, {}, thumb);
    EXPECT_EQ(events, "");
    EXPECT_FALSE(description->isAdjustingRotation());

    // Noted inside the callback because the flag is already off again once the release has been
    // handled.
    bool adjustingWhileDragging = false;
    bar->setCallback([&](QVCropBarController::Event event, QVCropBarController*) {
        events += std::to_string(int(event));
        if (event == QVCropBarController::Event::Changed) adjustingWhileDragging = description->isAdjustingRotation();
    });
    QTest::mousePress(view, Qt::LeftButton, {}, thumb);
    for (int dx : {6, 12, 18}) barstest::mouseDrag(view, thumb + QPoint(dx, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, thumb + QPoint(18, 0));
    // Three moves give one begin and two changes. A press alone sends nothing, so the begin cannot
    // come before the first move.
    EXPECT_EQ(events, "1002");
    EXPECT_TRUE(adjustingWhileDragging);
    EXPECT_FALSE(description->isAdjustingRotation());
    EXPECT_GT(bar->angleSlider()->value(), 0);
    // The slider counts in degrees and the description in radians.
    EXPECT_NEAR(description->rotation(), bar->angleSlider()->value() * M_PI / 180, 1e-12);
}

// The angle follows the thumb at no more than half a degree per pixel in a bar as wide as the
// window usually gives it (it turned 0.775 degrees a pixel), and at a quarter degree (the value's
// own step) where the bar has room.
TEST_F(CropBarTest, DraggingTheAngleThumbTurnsByAQuarterOrHalfDegreeAPixel) {
    struct Case {
        int barWidth;
        double degreesPerPixel, tolerance;
    };
    // The second case accepts the whole range from 0.25 to 0.5 degrees a pixel, written as its
    // middle and half its width; the first allows little more than rounding.
    for (const Case& c : {Case{1600, 0.25, 0.01}, Case{1000, 0.375, 0.125}}) {
        host->resize(c.barWidth, 40);
        bar->view()->resize(c.barWidth, 40);
        // A fresh copy at rotation 0, handed to the bar, brings the thumb back to the middle. The
        // fixture's pointer moves to the copy too, so the rotation read at the end is that of the
        // description the bar edits.
        description = description->copy();
        description->setRotation(0);
        bar->setCropDescription(description);
        QVSliderView* view = bar->angleSlider()->sliderView();
        view->layoutIfNeeded();
        ASSERT_EQ(bar->angleSlider()->value(), 0);
        const QRectF f = view->thumbFrame();
        const QPoint thumb(int(f.x() + f.width() / 2), int(f.y() + f.height() / 2));
        QTest::mousePress(view, Qt::LeftButton, {}, thumb);
        // 40 pixels turn by 10 degrees at a quarter and 20 at a half, well short of the stop at
        // 45, which would otherwise flatten the measured rate.
        for (int dx : {10, 20, 30, 40}) barstest::mouseDrag(view, thumb + QPoint(dx, 0));
        QTest::mouseRelease(view, Qt::LeftButton, {}, thumb + QPoint(40, 0));
        EXPECT_NEAR(bar->angleSlider()->value() / 40, c.degreesPerPixel, c.tolerance) << c.barWidth;
        EXPECT_NEAR(description->rotation(), bar->angleSlider()->value() * M_PI / 180, 1e-12);
        uitest::saveGrab(*bar->view(), QString("crop_bar_angle_dragged_%1").arg(c.barWidth));
    }
}

TEST_F(CropBarTest, ApplyAndCancelNeedACallback) {
    // The counts are shared by the whole process, so they are cleared before this test relies on
    // an exact number.
    QVStatistics::reset();
    QTest::mouseClick(bar->applyButton(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(bar->cancelButton(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(events, "34");
    // Two clicks but a count of one: applying is counted, cancelling is not.
    EXPECT_EQ(QVStatistics::count("usingCrop"), 1);

    bar->setCallback({});
    QTest::mouseClick(bar->applyButton(), Qt::LeftButton, {}, QPoint(10, 10));
    // The count stays at 1: without a callback the apply click is not counted as a use of the
    // crop.
    EXPECT_EQ(QVStatistics::count("usingCrop"), 1);
    // Without a callback the bar still edits its description.
    type(bar->widthTextField(), "222");
    // 222 lies between the minimum of 50 and the 900 that fit, so it is taken as typed.
    EXPECT_EQ(description->cropRect().width, 222);
    EXPECT_EQ(events, "34");
}

TEST_F(CropBarTest, FieldsStayOutOfTheTabOrder) {
    // Click focus means that Tab passes the field by while a mouse click still lets the user type.
    EXPECT_EQ(bar->widthTextField()->focusPolicy(), Qt::ClickFocus);
    EXPECT_FALSE(bar->widthTextField()->colorWasSet());
    QTest::mouseClick(bar->widthTextField(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(bar->widthTextField()->colorWasSet());
    // The field: a 50/255 border around 28/255.
    const QImage field = bar->widthTextField()->grab().toImage();
    EXPECT_TRUE(uitest::near(field.pixelColor(0, 5), QColor(50, 50, 50), 1));
    EXPECT_TRUE(uitest::near(field.pixelColor(3, 3), QColor(28, 28, 28), 1));
    uitest::saveGrab(*host, "crop_bar");
}

// The bar's buttons are found by their type, as tests and casting code look them up: every widget
// that the lookup by QVButton returns is one, and the bar's own buttons are among them; the text
// fields are not taken for buttons.
TEST_F(CropBarTest, ItsButtonsAreFoundByTheirType) {
    const QList<QVButton*> found = bar->view()->findChildren<QVButton*>();
    // findChildren goes by Qt's meta-object and dynamic_cast by the C++ type. A class that lacks
    // its own meta-object is matched through its base's, so the lookup could return widgets that
    // are not buttons; the two checks must agree.
    for (QVButton* b : found)
        EXPECT_TRUE(dynamic_cast<QVButton*>(static_cast<QObject*>(b))) << static_cast<QObject*>(b)->metaObject()->className();
    for (QVButton* own : {bar->ratioButton(), bar->guidesButton(), bar->applyButton(), bar->cancelButton()})
        EXPECT_TRUE(found.contains(own)) << own->title().toStdString();
    // Going through QObject makes the cast decide at run time from the meta-object, not from the
    // static type known to the compiler.
    EXPECT_EQ(qobject_cast<QVButton*>(static_cast<QObject*>(bar->widthTextField())), nullptr);
    EXPECT_EQ(qobject_cast<QVAbstractButton*>(static_cast<QObject*>(bar->widthTextField())), nullptr);
    EXPECT_EQ(qobject_cast<QVAbstractButton*>(static_cast<QObject*>(bar->applyButton())), bar->applyButton());
    // The name comes from the class's own meta-object; without one, the base class's name would
    // appear here.
    EXPECT_STREQ(bar->applyButton()->metaObject()->className(), "QVButton");
}
