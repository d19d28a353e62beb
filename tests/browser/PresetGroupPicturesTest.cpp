// The side panel's pictures and drawn pieces: every preset group's own picture in the group
// chooser and, small, in the panel's header (a folder the application does not know keeps the
// placeholder); the grid item of a group picture; the layers separator, the round backing of the
// header picture and the buttons' shadows read from grabs; texture thumbnails at the screen's
// pixel density. Grabs land in test-output/presets.

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BrowserTestUtil.h"
#include "image/ImageIO.h"
#include "presets/QVTexture.h"
#include "ui/browser/QVPresetGroupCellController.h"
#include "ui/browser/QVPresetGroupImages.h"
#include "ui/browser/QVPresetGroupSelectionController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/browser/QVSidePanelDecorations.h"
#include "ui/browser/QVTextureThumbnails.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVColors.h"

using namespace browsertest;

namespace {

const QString kArea = "presets";

// A plain parent of one colour, so a grab shows what a transparent piece leaves uncovered.
QWidget* plainHost(int w, int h, QColor colour) {
    auto* host = new QWidget;
    host->setAutoFillBackground(true);
    QPalette pal = host->palette();
    pal.setColor(QPalette::Window, colour);
    host->setPalette(pal);
    host->resize(w, h);
    return host;
}

class PresetGroupPictures : public BrowserFixture {};

// Each group, chosen by its button in the chooser, shows its picture there and in the header: ten
// different pictures, none the grey placeholder, each with more than one colour in it.
TEST_F(PresetGroupPictures, EveryGroupShowsItsPictureInTheChooserAndTheHeader) {
    QVPresetsAdjustController panel(main.get(), defaults.get(), library.get());
    QWidget* host = uitest::darkHost(260, 760);
    panel.view()->setParent(host);
    panel.view()->resize(260, 760);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    const std::size_t n = library->presetGroupsCount();
    ASSERT_EQ(n, 10u);
    std::vector<QImage> chooserPictures, headerPictures;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = library->nameForPresetGroupIndex(i);
        SCOPED_TRACE(name);
        QTest::mouseClick(panel.groupsButton(), Qt::LeftButton);
        QVPresetGroupSelectionController* chooser = panel.presetGroupSelectionController();
        ASSERT_TRUE(chooser->popover().isShown());
        QVButton* button = chooser->groupButtons()[i];
        if (i == 0) uitest::saveGrab(*chooser->groupsView()->window(), "group-chooser", kArea);
        // The button's picture, inside its one-point frame.
        const QImage shown = button->grab().toImage().copy(1, 1, 100, 120);
        QTest::mouseClick(button, Qt::LeftButton);
        main->advance(1);
        ASSERT_EQ(panel.presetGroupIndex(), std::int64_t(i));

        const QImage placeholder = QVPresetGroupImages::placeholder(QString::fromStdString(name)).toImage();
        EXPECT_GT(uitest::meanDifference(shown.convertToFormat(QImage::Format_RGB32),
                                         placeholder.convertToFormat(QImage::Format_RGB32)), 20)
            << "not the placeholder";
        EXPECT_GT(uitest::greySpread(shown, QRect(0, 0, 100, 90)), 8) << "a picture, not one colour";
        chooserPictures.push_back(shown.convertToFormat(QImage::Format_RGB32));

        const QPixmap header = panel.presetPreview()->pixmap();
        ASSERT_FALSE(header.isNull());
        EXPECT_EQ(header.deviceIndependentSize(), QSizeF(25, 25));
        const QImage headerShown = panel.presetPreview()->grab().toImage();
        EXPECT_GT(uitest::greySpread(headerShown, headerShown.rect()), 4);
        headerPictures.push_back(headerShown.convertToFormat(QImage::Format_RGB32));
        if (i == 2 || i == 7)
            uitest::saveGrab(*panel.createPresetButton()->parentWidget(), QString("side-panel-header-%1").arg(i), kArea);
    }
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            EXPECT_GT(uitest::meanDifference(chooserPictures[a], chooserPictures[b]), 5) << a << " and " << b;
            EXPECT_GT(uitest::meanDifference(headerPictures[a], headerPictures[b]), 5) << a << " and " << b;
        }
    delete host;
}

// A built-in folder the application has no picture for keeps the placeholder and has no small one.
TEST_F(PresetGroupPictures, AnUnknownGroupKeepsThePlaceholder) {
    QVPresetManager::Folders own = folders;
    own.builtIn = root / "builtin";
    fs::create_directories(own.builtIn / "Night Shots");
    fs::copy_file(fs::path(ORVANE_SOURCE_SHARE_DIR) / "Presets" / "Basic" / "Natural.vxk2",
                  own.builtIn / "Night Shots" / "Natural.vxk2");
    QVPresetManager other(own);
    ASSERT_EQ(other.nameForPresetGroupIndex(0), "Night Shots");
    const QImage shown = QVPresetGroupImages::imageForPresetGroupIndex(other, 0).toImage();
    const QImage expected = QVPresetGroupImages::placeholder("Night Shots").toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(QVPresetGroupImages::thimbForPresetGroupIndex(other, 0).isNull());
    // Its favourites, user and all-presets groups keep their own pictures.
    EXPECT_FALSE(QVPresetGroupImages::thimbForPresetGroupIndex(other, other.favoritePresetsGroupIndex()).isNull());
}

// The grid item: the picture inside a one-point frame, orange while selected, clear otherwise.
TEST_F(PresetGroupPictures, TheGridItemShowsThePictureOnOrangeWhileSelected) {
    const QColor under(10, 60, 10);
    QWidget* host = plainHost(110, 130, under);
    auto* item = new QVPresetGroupCellController(host);
    const QPixmap picture = uitest::solid(100, 120, QColor(30, 90, 200));
    item->setRepresentedObject(picture);
    EXPECT_EQ(item->size(), QSize(102, 122));
    host->show();
    for (bool selected : {true, false, true}) {
        item->setSelected(selected);
        const QImage g = uitest::saveGrab(*host, selected ? "group-grid-item-selected" : "group-grid-item", kArea);
        const QColor frame = selected ? QColor(252, 114, 3) : under;
        for (QPoint p : {QPoint(0, 0), QPoint(101, 0), QPoint(0, 121), QPoint(101, 121), QPoint(50, 0), QPoint(0, 60)})
            EXPECT_TRUE(uitest::near(g.pixelColor(p), frame)) << selected << " at " << p.x() << "," << p.y();
        for (QPoint p : {QPoint(1, 1), QPoint(100, 120), QPoint(50, 60)})
            EXPECT_TRUE(uitest::near(g.pixelColor(p), QColor(30, 90, 200))) << p.x() << "," << p.y();
    }
    delete host;
}

// The separator: a black column on the left, and a light bottom row under a dark one from the
// second column on; nothing above them. The round rectangle: black with its corners cut round.
TEST_F(PresetGroupPictures, TheSeparatorAndTheRoundRectangleDrawWhatTheyShould) {
    const QColor under(200, 0, 0);
    QWidget* host = plainHost(80, 40, under);
    auto* separator = new QVLayersSeparatorView(host);
    separator->setGeometry(0, 0, 50, 6);
    auto* round = new QVRoundRectView(host);
    round->setGeometry(0, 20, 20, 10);
    host->show();
    const QImage g = uitest::saveGrab(*host, "separator-and-round-rect", kArea);
    for (int y = 0; y < 6; ++y) EXPECT_TRUE(uitest::near(g.pixelColor(0, y), Qt::black, 0)) << y;
    for (int x : {1, 25, 49}) {
        EXPECT_TRUE(uitest::near(g.pixelColor(x, 5), QColor(97, 97, 97), 0)) << x;
        EXPECT_TRUE(uitest::near(g.pixelColor(x, 4), QColor(29, 29, 29), 0)) << x;
        EXPECT_TRUE(uitest::near(g.pixelColor(x, 3), under, 0)) << x;
    }
    EXPECT_TRUE(uitest::near(g.pixelColor(50, 5), under, 0)) << "nothing beyond the right edge";
    // Corners of radius 2: the corner pixel is mostly uncovered (a quarter circle of radius 2 covers
    // about a quarter of it); beyond two points from a corner the edge is straight and black.
    for (QPoint corner : {QPoint(0, 20), QPoint(19, 20), QPoint(0, 29), QPoint(19, 29)})
        EXPECT_GT(g.pixelColor(corner).red(), 100) << corner.x() << "," << corner.y();
    for (QPoint edge : {QPoint(3, 20), QPoint(0, 23), QPoint(16, 29), QPoint(19, 26), QPoint(10, 25)})
        EXPECT_TRUE(uitest::near(g.pixelColor(edge), Qt::black, 1)) << edge.x() << "," << edge.y();
    delete host;
}

// In the panel: the separator lies on the layers area's lower edge, the header picture sits on its
// round black backing, the groups button casts a shadow of black at 40 % one point down, and the
// create and reset buttons a black one, one point right and down.
TEST_F(PresetGroupPictures, ThePanelsSeparatorBackingAndShadows) {
    QVPresetsAdjustController panel(main.get(), defaults.get(), library.get());
    QWidget* host = uitest::darkHost(260, 760);
    panel.view()->setParent(host);
    panel.view()->resize(260, 760);
    auto* layersPanel = new QWidget;
    panel.setLayersPanelView(layersPanel, [](int) { return 120; });
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    main->advance(1);

    QWidget* layersArea = layersPanel->parentWidget();
    QWidget* separator = panel.layersSeparator();
    ASSERT_TRUE(separator->isVisible());
    EXPECT_EQ(separator->geometry(),
              QRect(0, layersArea->geometry().bottom() - 1, panel.view()->width(), QVPresetsAdjustController::kLayersSeparatorHeight));
    const QImage whole = uitest::saveGrab(*panel.view(), "side-panel-pieces", kArea);
    const int bottom = layersArea->geometry().bottom();
    EXPECT_TRUE(uitest::near(whole.pixelColor(100, bottom), QColor(97, 97, 97), 0));
    EXPECT_TRUE(uitest::near(whole.pixelColor(100, bottom - 1), QColor(29, 29, 29), 0));

    QWidget* styles = panel.createPresetButton()->parentWidget();
    const QImage g = uitest::saveGrab(*styles, "side-panel-header-shadows", kArea);
    const QColor background = g.pixelColor(styles->width() / 2, styles->height() - 2);
    // The backing shows one point around the picture.
    const QRect picture = panel.presetPreview()->geometry();
    EXPECT_EQ(panel.presetPreviewBacking()->geometry(), picture.adjusted(-1, -1, 1, 1));
    EXPECT_TRUE(uitest::near(g.pixelColor(picture.center().x(), picture.top() - 1), Qt::black, 1));
    EXPECT_TRUE(uitest::near(g.pixelColor(picture.left() - 1, picture.center().y()), Qt::black, 1));

    const QRect groups = panel.groupsButton()->geometry();
    const QColor dimmed(int(std::lround(background.red() * 0.6)), int(std::lround(background.green() * 0.6)),
                        int(std::lround(background.blue() * 0.6)));
    EXPECT_TRUE(uitest::near(g.pixelColor(groups.center().x(), groups.bottom() + 1), dimmed, 1))
        << "under the groups button: " << g.pixelColor(groups.center().x(), groups.bottom() + 1).name().toStdString();
    EXPECT_TRUE(uitest::near(g.pixelColor(groups.center().x(), groups.bottom() + 2), background, 1));
    for (QVButton* b : {panel.createPresetButton(), panel.resetPresetButton()}) {
        const QRect r = b->geometry();
        EXPECT_TRUE(uitest::near(g.pixelColor(r.center().x(), r.bottom() + 1), Qt::black, 1)) << "below";
        EXPECT_TRUE(uitest::near(g.pixelColor(r.right() + 1, r.center().y()), Qt::black, 1)) << "right";
        EXPECT_TRUE(uitest::near(g.pixelColor(r.left(), r.bottom() + 1), background, 1)) << "not at the left";
    }
    delete host;
}

// Thumbnails are cached under the test's own data folder.
class TextureThumbnailsAtScreenScale : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }
    void TearDown() override {
        if (oldDataHome_)
            setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        BrowserFixture::TearDown();
    }

private:
    std::optional<std::string> oldDataHome_;
};

// A thumbnail asked for in points has the screen's pixels per point and covers those points; an
// empty texture's blank thumbnail is transparent. The test runs once more with the screen at
// double density (QT_SCALE_FACTOR=2).
TEST_F(TextureThumbnailsAtScreenScale, ThumbnailsHaveTheScreensDensity) {
    const double dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == "2") {
        EXPECT_DOUBLE_EQ(dpr, 2.0);
    }
    QVTexture::setBackingScaleFactor(1.0);
    // 40 x 20 pixels: left half black, right half white.
    const fs::path file = root / "split.png";
    {
        auto bitmap = qv::Bitmap::create(40, 20, 8, 3, qv::kAlphaNone, nullptr);
        for (std::size_t y = 0; y < 20; ++y)
            for (std::size_t x = 0; x < 40; ++x)
                std::memset(bitmap->bytes() + y * bitmap->bytesPerRow + x * 3, x < 20 ? 0 : 255, 3);
        ASSERT_TRUE(qv::writeImageFile(*bitmap, "public.png", nullptr, file.string()));
    }
    auto texture = QVTexture::textureWithPath(file.string());
    const QPixmap thumb = QVTextureThumbnails::thumbnail(texture, QSizeF(20, 10), false);
    ASSERT_FALSE(thumb.isNull());
    EXPECT_DOUBLE_EQ(QVTexture::backingScaleFactor(), dpr);
    EXPECT_EQ(thumb.size(), QSize(int(std::lround(20 * dpr)), int(std::lround(10 * dpr))));
    EXPECT_EQ(thumb.deviceIndependentSize(), QSizeF(20, 10));
    const QImage pixels = thumb.toImage();
    EXPECT_LT(pixels.pixelColor(int(9 * dpr), int(5 * dpr)).red(), 10);
    EXPECT_GT(pixels.pixelColor(int(11 * dpr), int(5 * dpr)).red(), 245);

    // Shown in a label of 20 x 10 points it fills the label and no more.
    QWidget* host = plainHost(40, 20, QColor(200, 0, 0));
    auto* label = new QLabel(host);
    label->setGeometry(5, 5, 20, 10);
    label->setPixmap(thumb);
    host->show();
    // The grab has the screen's pixels; `at` reads it in points.
    const QImage g = uitest::saveGrab(*host, "texture-thumbnail-at-screen-scale", kArea);
    const auto at = [](const QImage& grab, int x, int y) {
        const double s = grab.devicePixelRatio();
        return grab.pixelColor(int(x * s), int(y * s));
    };
    EXPECT_EQ(g.width(), int(std::lround(40 * dpr)));
    EXPECT_LT(at(g, 6, 8).red(), 10);
    EXPECT_GT(at(g, 23, 8).green(), 245);
    EXPECT_TRUE(uitest::near(at(g, 27, 8), QColor(200, 0, 0), 0)) << "nothing beyond 20 points";

    // The blank thumbnail of an empty texture leaves what lies under it to be seen.
    const QPixmap blank = QVTextureThumbnails::thumbnail(QVTexture::emptyTexture(), QSizeF(20, 10), true);
    ASSERT_FALSE(blank.isNull());
    EXPECT_EQ(blank.deviceIndependentSize(), QSizeF(20, 10));
    label->setPixmap(blank);
    const QImage g2 = uitest::saveGrab(*host, "texture-blank-thumbnail", kArea);
    for (QPoint p : {QPoint(5, 5), QPoint(15, 10), QPoint(24, 14)})
        EXPECT_TRUE(uitest::near(at(g2, p.x(), p.y()), QColor(200, 0, 0), 0)) << p.x() << "," << p.y();
    delete host;
    QVTexture::setBackingScaleFactor(1.0);
}

}  // namespace
