// The merge dialog's frame thumbnails stand each frame upright by its EXIF orientation.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "image/ImageIO.h"
#include "image/Properties.h"
#include "ui/shell/QVImagesPreviewView.h"

namespace {

// A 3 x 2 TIFF whose pixels are told apart by their red value, stored with `orientation`:
//   a b c
//   d e f
std::string writeLettered(int orientation) {
    const char letters[] = "abcdef";
    auto bitmap = qv::Bitmap::create(3, 2, 8, 3, qv::kAlphaNone, nullptr);
    for (std::size_t y = 0; y < 2; ++y)
        for (std::size_t x = 0; x < 3; ++x) {
            std::uint8_t* p = bitmap->bytes() + y * bitmap->bytesPerRow + x * 3;
            p[0] = std::uint8_t(letters[y * 3 + x]);
            p[1] = p[2] = 0;
        }
    qv::PropDict props;
    props.set(qv::prop::kOrientation, qv::PropValue::integer(orientation));
    const auto path = (std::filesystem::temp_directory_path() /
                       ("qv-frame-orientation-" + std::to_string(orientation) + ".tif"))
                          .string();
    std::string error;
    EXPECT_TRUE(qv::writeImageFile(*bitmap, "public.tiff", &props, path, &error)) << error;
    return path;
}

std::vector<std::string> letters(const QImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) row += char(qRed(image.pixel(x, y)));
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST(FrameThumbnail, EveryOrientationStandsTheFrameUpright) {
    // Drawn by hand from what each code means.
    const std::vector<std::vector<std::string>> seen = {
        {"abc", "def"},        // 1 normal
        {"cba", "fed"},        // 2 mirror horizontal
        {"fed", "cba"},        // 3 rotate 180
        {"def", "abc"},        // 4 mirror vertical
        {"ad", "be", "cf"},    // 5 transpose
        {"da", "eb", "fc"},    // 6 rotate 90 clockwise
        {"fc", "eb", "da"},    // 7 transverse
        {"cf", "be", "ad"},    // 8 rotate 270 clockwise
    };
    for (int o = 1; o <= 8; ++o) {
        const std::string path = writeLettered(o);
        QString error;
        const QImage thumb = QVImagesPreviewView::makeThumbnail(QString::fromStdString(path), 2, &error);
        ASSERT_FALSE(thumb.isNull()) << o << " " << error.toStdString();
        EXPECT_EQ(letters(thumb), seen[std::size_t(o - 1)]) << "orientation " << o;
        std::filesystem::remove(path);
    }
}
