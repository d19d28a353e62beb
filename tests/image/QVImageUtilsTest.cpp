/*
 * Checks digests, bitmap rotation, bitmap allocation and RAW detection against values worked out
 * by hand. The rotation tests build a small bitmap whose pixels carry their own index, so one byte
 * read from the result tells which source pixel landed there. RAW detection runs on files written
 * to temporary paths first, because it takes a path rather than bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>

#include "Fixtures.h"
#include "image/QVImageUtils.h"

namespace {

TEST(MD5Digests, KnownValuesAndFormat) {
    EXPECT_EQ(QVStringMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(QVStringMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(QVDataMD5(std::vector<std::uint8_t>{'a', 'b', 'c'}), "900150983cd24fb0d6963f7d28e17f72");
    // The string digest stops at an embedded NUL.
    EXPECT_EQ(QVStringMD5(std::string("abc\0def", 7)), QVStringMD5("abc"));
    std::string d = QVDataMD5(std::vector<std::uint8_t>{10});
    EXPECT_EQ(d.size(), 32u);
    for (char ch : d) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
}

// Data longer than 4 GiB digests over its whole length (slow: run by hand).
TEST(MD5Digests, DISABLED_DataBeyondFourGiB) {
    // The length is 2^32 + 1, so cutting it to 32 bits would leave 1. The digest would then equal
    // that of a single zero byte, which is what the check below compares against.
    const std::size_t n = (std::size_t(1) << 32) + 1;
    // Anonymous pages read as zeros, and no swap is reserved for them, so the huge range needs no
    // buffer filled by hand.
    void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    std::uint8_t one = 0;
    EXPECT_NE(QVDataMD5(p, n), QVDataMD5(&one, 1));
    munmap(p, n);
}

// Each pixel gets alpha 255 and its row-major index in the next byte. The index wraps at 256, so
// it is unique only in bitmaps of up to 256 pixels; the 30 x 10 one below exceeds that.
qv::BitmapRef numbered(std::size_t w, std::size_t h) {
    auto b = CreateARGBBitmapContext(w, h);
    for (std::size_t i = 0; i < w * h; ++i) {
        b->bytes()[i * 4] = 255;
        b->bytes()[i * 4 + 1] = std::uint8_t(i);
    }
    return b;
}

TEST(Rotation, QuarterTurnsAreExact) {
    auto b = numbered(3, 2);
    EXPECT_EQ(QVImageRotated(b, 0.0f), b);
    EXPECT_EQ(QVImageRotated(b, 360.0f), b);
    auto r90 = QVImageRotated(b, 90.0f);
    // 450 is 360 + 90, so whole turns must drop out and leave the same bytes as 90.
    auto r450 = QVImageRotated(b, 450.0f);
    ASSERT_TRUE(r90 && r450);
    EXPECT_EQ(r90->width, 2u);
    EXPECT_EQ(r90->height, 3u);
    EXPECT_EQ(std::memcmp(r90->bytes(), r450->bytes(), 2 * 3 * 4), 0);
    // Counter-clockwise: the source's top-right pixel (index 2) comes to the top-left.
    EXPECT_EQ(r90->bytes()[1], 2);
    EXPECT_EQ(r90->bytes()[(2 * 2 + 1) * 4 + 1], 3);  // bottom-right is the source's bottom-left
    auto r180 = QVImageRotated(b, -180.0f);
    EXPECT_EQ(r180->width, 3u);
    // A half turn brings the last pixel, index 2 * 3 - 1 = 5, to the front.
    EXPECT_EQ(r180->bytes()[1], 5);
    auto r270 = QVImageRotated(b, -90.0f);
    EXPECT_EQ(r270->width, 2u);
    // Clockwise this time: the source's bottom-left pixel, index 1 * 3 + 0 = 3, comes to the
    // top-left.
    EXPECT_EQ(r270->bytes()[1], 3);
}

TEST(Rotation, OtherAnglesUseASquareCanvas) {
    auto b = numbered(30, 10);
    auto r = QVImageRotated(b, 45.0f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 50u);
    EXPECT_EQ(r->height, 50u);
    EXPECT_EQ(r->bytes()[0], 0);  // corners stay transparent
    // Row 25, column 25 of the 50-wide canvas is its middle, which the source must cover with full
    // alpha.
    EXPECT_EQ(r->bytes()[(25 * 50 + 25) * 4], 255);
}

TEST(BitmapContexts, Layouts) {
    auto skip = CreateARGBBitmapContext(5, 3);
    ASSERT_TRUE(skip);
    // Five pixels of 4 bytes each, with no padding at the row's end.
    EXPECT_EQ(skip->bytesPerRow, 20u);
    EXPECT_EQ(skip->bitmapInfo, 6u);
    auto pre = CreateARGBBitmapContextAlphaSkip(5, 3, false);
    EXPECT_EQ(pre->bitmapInfo, 2u);
    EXPECT_FALSE(CreateARGBBitmapContext(0, 3));
}

TEST(RawTest, JpegAndMissingFilesAreNotRaw) {
    std::string jpg = fixtures::tempPath("notraw.jpg");
    fixtures::writeJPEG(jpg, 4, 4, std::vector<std::uint8_t>(48, 100));
    EXPECT_FALSE(QVImageUtils::isRawImage(jpg));
    EXPECT_FALSE(QVImageUtils::isRawImage(fixtures::tempPath("missing.nef")));
    const float neutral[3] = {0.5f, 1.0f, 0.7f};
    std::string dng = fixtures::tempPath("utils.dng");
    fixtures::writeDNG(dng, 32, 24, neutral);  // LibRaw needs at least 22 pixels a side
    EXPECT_TRUE(QVImageUtils::isRawImage(dng));
}

}  // namespace
