#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/ImageIO.h"
#include "image/Orientation.h"

namespace {

// A 3 x 2 picture whose six pixels are told apart by letter:
//   a b c
//   d e f
constexpr std::size_t kW = 3, kH = 2;
constexpr char kStored[kH][kW + 1] = {"abc", "def"};

// The upright picture an orientation gives, row by row, through storedPixel.
std::vector<std::string> upright(qv::Orientation o) {
    const bool swapped = qv::swapsWidthAndHeight(o);
    const std::size_t w = swapped ? kH : kW, h = swapped ? kW : kH;
    std::vector<std::string> rows(h, std::string(w, '?'));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t sx = kW, sy = kH;
            qv::storedPixel(o, x, y, kW, kH, sx, sy);
            if (sx < kW && sy < kH) rows[y][x] = kStored[sy][sx];
        }
    return rows;
}

struct Case {
    int code;
    std::vector<std::string> seen;  // drawn by hand from what the code means
    int viewCounterClockwise;       // the window's turn: rotations only
};

// 1 normal, 2 mirror horizontal, 3 rotate 180, 4 mirror vertical, 5 transpose (mirror about the
// main diagonal), 6 rotate 90 clockwise, 7 transverse (mirror about the other diagonal), 8 rotate
// 270 clockwise.
const Case kCases[] = {
    {1, {"abc", "def"}, 0},      {2, {"cba", "fed"}, 0},      {3, {"fed", "cba"}, 180},
    {4, {"def", "abc"}, 0},      {5, {"ad", "be", "cf"}, 0},  {6, {"da", "eb", "fc"}, 270},
    {7, {"fc", "eb", "da"}, 0},  {8, {"cf", "be", "ad"}, 90},
};

}  // namespace

TEST(Orientation, EveryCodeShowsTheStoredPictureAsItsNameSays) {
    for (const Case& c : kCases) {
        const auto o = qv::orientationFromExif(c.code);
        ASSERT_TRUE(o) << c.code;
        EXPECT_EQ(qv::exifCode(*o), c.code);
        EXPECT_EQ(upright(*o), c.seen) << "orientation " << c.code;
        EXPECT_EQ(qv::swapsWidthAndHeight(*o), c.seen.size() == kW) << c.code;
        EXPECT_EQ(qv::viewCounterClockwiseDegrees(*o), c.viewCounterClockwise) << c.code;
        EXPECT_EQ(qv::viewClockwiseDegrees(*o), (360 - c.viewCounterClockwise) % 360) << c.code;
    }
}

TEST(Orientation, CodesOutsideOneToEightAreNoOrientation) {
    for (std::int64_t code : {0LL, -1LL, 9LL, 2147483647LL}) {
        EXPECT_FALSE(qv::orientationFromExif(code)) << code;
        EXPECT_EQ(qv::orientationOrNormal(code), qv::Orientation::Normal) << code;
    }
}

TEST(Orientation, TheRotateCommandsWalkOneSixThreeEight) {
    struct Row {
        int from, step, to;
    };
    // A code outside the cycle (mirrored, or none) counts as 1.
    for (const Row& r : {Row{1, 1, 6}, Row{6, 1, 3}, Row{3, 1, 8}, Row{8, 1, 1}, Row{1, -1, 8}, Row{8, -1, 3},
                         Row{6, -1, 1}, Row{3, -1, 6}, Row{2, 1, 6}, Row{7, -1, 8}})
        EXPECT_EQ(qv::exifCode(qv::rotatedOrientation(qv::orientationOrNormal(r.from), r.step)), r.to)
            << r.from << " " << r.step;
}

TEST(Orientation, PropertiesStateItAtTheTopOrUnderTIFFWhichWins) {
    qv::PropDict props;
    EXPECT_FALSE(qv::orientationInProperties(props));
    props.set(qv::prop::kOrientation, qv::PropValue::integer(6));
    EXPECT_EQ(qv::orientationInProperties(props), qv::Orientation::Rotate90CW);
    qv::PropDict tiff;
    tiff.set(qv::prop::kOrientation, qv::PropValue::integer(3));
    props.set(qv::prop::kTIFF, qv::PropValue::dictionary(std::move(tiff)));
    EXPECT_EQ(qv::orientationInProperties(props), qv::Orientation::Rotate180);
    props.set(qv::prop::kOrientation, qv::PropValue::integer(12));
    qv::PropDict bad;
    bad.set(qv::prop::kOrientation, qv::PropValue::integer(12));
    props.set(qv::prop::kTIFF, qv::PropValue::dictionary(std::move(bad)));
    EXPECT_FALSE(qv::orientationInProperties(props));
}

// A bitmap turned for a file that keeps no orientation: every code gives the picture drawn by hand
// above, each pixel moved whole (four 16-bit samples, alpha last), the layout kept.
TEST(Orientation, ABitmapIsTurnedAsEveryCodeSays) {
    auto stored = qv::Bitmap::create(kW, kH, 16, 4, qv::kAlphaLast, qv::sRGBColorSpace(), false);
    ASSERT_TRUE(stored);
    auto sample = [](char letter, std::size_t channel) { return std::uint16_t((letter << 8) | (0x10 + channel)); };
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x)
            for (std::size_t c = 0; c < 4; ++c) {
                const std::uint16_t v = sample(kStored[y][x], c);
                std::memcpy(stored->bytes() + y * stored->bytesPerRow + (x * 4 + c) * 2, &v, 2);
            }
    for (const Case& c : kCases) {
        SCOPED_TRACE("orientation " + std::to_string(c.code));
        const qv::BitmapRef turned = qv::orientedBitmap(*stored, *qv::orientationFromExif(c.code));
        ASSERT_TRUE(turned);
        ASSERT_EQ(turned->height, c.seen.size());
        ASSERT_EQ(turned->width, c.seen.front().size());
        EXPECT_EQ(turned->bitsPerComponent, 16u);
        EXPECT_EQ(turned->components(), 4u);
        EXPECT_EQ(turned->bitmapInfo, stored->bitmapInfo);
        EXPECT_EQ(turned->colorSpace, stored->colorSpace);
        for (std::size_t y = 0; y < turned->height; ++y)
            for (std::size_t x = 0; x < turned->width; ++x)
                for (std::size_t k = 0; k < 4; ++k) {
                    std::uint16_t v;
                    std::memcpy(&v, turned->bytes() + y * turned->bytesPerRow + (x * 4 + k) * 2, 2);
                    EXPECT_EQ(v, sample(c.seen[y][x], k)) << x << "," << y << " channel " << k;
                }
    }
}

// Rows written band by band cannot be turned: a type without an orientation is refused one
// rather than written unturned; JPEG keeps it as its tag.
TEST(Orientation, BandsOfATypeWithoutOrientationRefuseATurn) {
    auto layout = qv::Bitmap::create(8, 4, 8, 3, qv::kAlphaNone, qv::sRGBColorSpace());
    ASSERT_TRUE(layout);
    const qv::BandFiller grey = [](std::size_t y0, std::size_t y1, std::uint8_t* rows) {
        std::memset(rows, 128, (y1 - y0) * 8 * 3);
        return true;
    };
    qv::PropDict turned;
    turned.set(qv::prop::kOrientation, qv::PropValue::integer(6));
    std::vector<std::uint8_t> out;
    std::string error;
    EXPECT_FALSE(qv::encodeImageDataInBands(*layout, 2, grey, "public.png", &turned, out, &error));
    EXPECT_NE(error.find("cannot be turned"), std::string::npos) << error;
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(qv::encodeImageDataInBands(*layout, 2, grey, "public.jpeg", &turned, out, &error)) << error;
    auto back = qv::ImageSource::createWithData(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(qv::orientationInProperties(back->properties()), qv::Orientation::Rotate90CW);
}
