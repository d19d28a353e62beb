// A bracket shot with the camera on its side: JPEG frames whose EXIF orientation says they are
// seen turned a quarter clockwise (6, as cameras write it; tagged here by exiv2, a peer of our own
// writer). The merge dialog's strip shows all three frames upright as soon as their thumbnails are
// made, each in a cell of its upright shape, whatever characters the folder's and files' names
// hold; the same frames untagged show as stored.
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollArea>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "ShellTestSupport.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "image/Orientation.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"

using namespace shelltest;

namespace {

constexpr int kStoredWidth = 180, kStoredHeight = 120;

// The stored picture: three columns by two rows of blocks, each its own colour, so that every turn
// and mirror of it looks different.
QImage storedPicture() {
    const QColor blocks[2][3] = {{QColor(220, 40, 40), QColor(40, 200, 40), QColor(40, 60, 220)},
                                 {QColor(230, 210, 40), QColor(200, 40, 200), QColor(40, 200, 210)}};
    QImage image(kStoredWidth, kStoredHeight, QImage::Format_RGB888);
    for (int y = 0; y < kStoredHeight; ++y)
        for (int x = 0; x < kStoredWidth; ++x) image.setPixelColor(x, y, blocks[y * 2 / kStoredHeight][x * 3 / kStoredWidth]);
    return image;
}

// The stored picture as a person sees it when the camera was turned a quarter clockwise: the
// stored top-left corner at the top right, the stored bottom-left at the top left.
QImage turnedAQuarterClockwise(const QImage& stored) {
    QImage upright(stored.height(), stored.width(), QImage::Format_RGB888);
    for (int y = 0; y < stored.height(); ++y)
        for (int x = 0; x < stored.width(); ++x) upright.setPixelColor(stored.height() - 1 - y, x, stored.pixelColor(x, y));
    return upright;
}

// Writes the stored picture as an untagged JPEG exposed at `ev`, then, when `tagged`, has exiv2 tag
// it with orientation 6 as a camera does.
QString writeFrame(const std::string& path, double ev, bool tagged) {
    const QImage picture = storedPicture();
    auto bitmap = qv::Bitmap::create(kStoredWidth, kStoredHeight, 8, 3, qv::kAlphaNone, qv::sRGBColorSpace(), false);
    for (int y = 0; y < kStoredHeight; ++y)
        std::memcpy(bitmap->bytes() + std::size_t(y) * bitmap->bytesPerRow, picture.constScanLine(y), kStoredWidth * 3);
    qv::PropDict exif;
    exif.set("ExposureBiasValue", qv::PlistValue::real(ev));
    qv::PropDict props;
    props.set(qv::prop::kExif, qv::PlistValue::dictionary(std::move(exif)));
    std::string error;
    EXPECT_TRUE(qv::writeImageFile(*bitmap, "public.jpeg", &props, path, &error)) << error;
    if (tagged) {
        const std::string command = "exiv2 -q -M'set Exif.Image.Orientation Short 6' '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << "exiv2 is needed (scripts/install-deps.sh installs it)";
    }
    return QString::fromStdString(path);
}

// The box of the coloured pixels of a cell's grab: the picture drawn in it.
QRect pictureBox(const QImage& grab) {
    QRect box;
    for (int y = 0; y < grab.height(); ++y)
        for (int x = 0; x < grab.width(); ++x) {
            const QColor c = grab.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

}  // namespace

TEST(PortraitBracket, TheMergeDialogShowsEveryFrameUprightAtOnce) {
    struct Case {
        const char* name;     // of the grab
        const char* folder;   // the bracket's folder inside the test's own
        const char* file;     // the frames' names before their number
        bool tagged;
    };
    const Case cases[] = {
        {"merge_dialog_portrait_bracket", "bracket", "frame", true},
        {"merge_dialog_portrait_bracket_accented", "Été à Noël", "crépuscule-", true},
        {"merge_dialog_untagged_bracket", "bracket", "frame", false},
        {"merge_dialog_untagged_bracket_accented", "Été à Noël", "crépuscule-", false},
    };
    const QImage stored = storedPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const std::string dir = folder.file(c.folder);
        std::filesystem::create_directories(dir);
        QStringList bracket;
        for (int i = 0; i < 3; ++i)
            bracket << writeFrame(dir + "/" + c.file + std::to_string(i + 1) + ".jpg", double(2 * i - 2), c.tagged);
        const auto source = qv::ImageSource::createWithPath(bracket.first().toStdString());
        ASSERT_TRUE(source);
        ASSERT_EQ(qv::orientationInProperties(source->properties()),
                  c.tagged ? std::optional(qv::Orientation::Rotate90CW) : std::nullopt);
        const QImage seen = c.tagged ? turnedAQuarterClockwise(stored) : stored;

        App app;
        QVHDRPreviewController* dialog = openMergeDialog(app, bracket);
        ASSERT_TRUE(dialog);
        settle(0.1);
        QVImagesPreviewView* grid = dialog->imagesPreviewView();
        uitest::saveGrab(*dialog, c.name);
        EXPECT_TRUE(grid->failedPaths().isEmpty());

        ASSERT_EQ(grid->cellCount(), 3u);
        const QRect visible = dialog->scrollView()->viewport()->rect();
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            QWidget* cell = grid->cellAt(i);
            ASSERT_TRUE(cell->isVisible());
            const QRect inView(cell->mapTo(dialog->scrollView()->viewport(), QPoint(0, 0)), cell->size());
            ASSERT_GE(cell->width(), 60) << "a cell too small to show its frame";
            EXPECT_TRUE(visible.contains(inView)) << "the cell lies outside the strip";
            // The cell has the frame's upright shape and the picture fills it.
            EXPECT_NEAR(double(cell->width()) / cell->height(), double(seen.width()) / seen.height(), 0.03);
            const QImage drawn = cell->grab().toImage().convertToFormat(QImage::Format_RGB888);
            const QRect box = pictureBox(drawn);
            ASSERT_FALSE(box.isEmpty()) << "the cell shows no picture";
            EXPECT_NEAR(box.width(), cell->width(), 2);
            EXPECT_NEAR(box.height(), cell->height(), 2);
            // What it shows is the frame as a person sees it: the stored picture turned by hand.
            const QImage expected = seen.scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            EXPECT_LT(uitest::meanDifference(drawn.copy(box), expected), 12.0);
        }
    }
}
