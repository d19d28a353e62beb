/*
 * Checks TIFF writing and reading through real files in a temporary directory. One test writes a
 * picture with the project's writer and examines it three ways: raw header bytes, the project's
 * reader, and libtiff's strip data. The others build their input byte by byte or with libtiff, to
 * give the reader a strip past the end of the file, float samples, 16-bit grey, CMYK and thousands
 * of samples per pixel. A refused file shows as a pfs::Exception from HDRTiffReader but as a null
 * frame from openTiffFrame.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "HdrTestUtil.h"
#include "hdr/core/Frame.h"
#include "hdr/core/FrameLoading.h"
#include "hdr/fileformats/hdrtiffio.h"

namespace {

// Asks f for each value by column, row and channel 0 to 2. The file name is fixed, so a second
// call with the same directory overwrites the first picture.
std::string writeOurs(const hdrtest::TempDir& dir, int w, int h, std::function<float(int, int, int)> f) {
    pfs::Array2DImpl R(w, h), G(w, h), B(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) R(x, y) = f(x, y, 0), G(x, y) = f(x, y, 1), B(x, y) = f(x, y, 2);
    const std::string path = dir.file("ours.tif");
    FILE* file = std::fopen(path.c_str(), "wb");
    HDRTiffWriter(file).writeImage(&R, &G, &B);
    std::fclose(file);
    return path;
}

TEST(HDRTiff, WriterLayoutAndReadBack) {
    hdrtest::TempDir dir;
    const std::string path =
        writeOurs(dir, 640, 480, [](int x, int y, int c) { return c == 0 ? x / 639.0f : c == 1 ? y / 479.0f : -1.0f; });
    FILE* f = std::fopen(path.c_str(), "rb");
    unsigned char head[8];
    ASSERT_EQ(std::fread(head, 1, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(head[0], 'I');
    EXPECT_EQ(head[2], 42);
    // Bytes 4 to 7 give the offset of the first directory, low byte first. The pixels take 640 x
    // 480 x 3 = 921600 bytes, so 922947 leaves room for them between the header and the directory.
    EXPECT_EQ(head[4] | head[5] << 8 | head[6] << 16 | head[7] << 24, 922947);

    HDRTiffReader reader(path);
    EXPECT_EQ(reader.formatDescription(), "linear 8bit RGB");
    EXPECT_FALSE(reader.isRelative());
    pfs::Array2DImpl X(640, 480), Y(640, 480), Z(640, 480);
    reader.readImage(&X, &Y, &Z);
    EXPECT_FLOAT_EQ(X(639, 0), 1.0f);
    EXPECT_FLOAT_EQ(X(0, 7), 0.0f);
    // 240 / 479 is 127.77 steps of 1 / 255, which no byte holds exactly; a tolerance of one step
    // accepts it rounded either way.
    EXPECT_NEAR(Y(5, 240), 240 / 479.0f, 1.0f / 255);
    EXPECT_EQ(Z(3, 3), 0.0f);  // negative values are stored as 0

    uint32_t strips = 0;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    strips = TIFFNumberOfStrips(tif);
    // 480 rows in 160 strips makes 3 rows per strip, and 3 x 640 pixels x 3 bytes gives the 5760
    // checked next.
    EXPECT_EQ(strips, 160u);
    EXPECT_EQ(TIFFRawStripSize(tif, 0), 5760);
    TIFFClose(tif);
}

// A 2x2 8-bit RGB file whose only strip lies beyond the end of the file.
TEST(HDRTiff, MissingRowDataIsAnErrorNotBlackRows) {
    hdrtest::TempDir dir;
    const std::string path = dir.file("damaged.tif");
    std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](unsigned v) { b.push_back(v & 0xff); b.push_back(v >> 8); };
    auto u32 = [&](unsigned v) { u16(v & 0xffff); u16(v >> 16); };
    // Header 8, entry count 2, ten entries of 12 bytes and the 4-byte link to a next directory:
    // 134, where the three bit depths are appended. They take 6 bytes, too many for the 4-byte
    // value field of an entry.
    const unsigned bitsOffset = 8 + 2 + 10 * 12 + 4;
    auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
        u16(tag), u16(type), u32(count);
        if (type == 3 && count == 1) u16(value), u16(0);
        else u32(value);
    };
    // Must match the number of entry calls below and the 10 in bitsOffset. The tags ascend, as
    // TIFF requires.
    u16(10);
    entry(256, 3, 1, 2);           // width
    entry(257, 3, 1, 2);           // height
    entry(258, 3, 3, bitsOffset);  // 8, 8, 8
    entry(259, 3, 1, 1);           // no compression
    entry(262, 3, 1, 2);           // RGB
    entry(273, 4, 1, 100000);      // strip offset, past the end
    entry(277, 3, 1, 3);
    entry(278, 3, 1, 2);
    entry(279, 4, 1, 12);
    entry(284, 3, 1, 1);
    u32(0);
    u16(8), u16(8), u16(8);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    std::fclose(f);

    // Opening stays outside the EXPECT_THROW: the directory itself is readable, so the error has
    // to come from fetching the pixels.
    HDRTiffReader reader(path);
    pfs::Array2DImpl X(2, 2), Y(2, 2), Z(2, 2);
    EXPECT_THROW(reader.readImage(&X, &Y, &Z), pfs::Exception);
}

TEST(HDRTiff, FloatAndGreyFilesAndErrors) {
    hdrtest::TempDir dir;
    const std::string floats = dir.file("f.tif");
    {
        TIFF* t = TIFFOpen(floats.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        float row[6] = {0.5f, 2.0f, 100.0f, 0.0f, 1e-3f, 7.0f};
        TIFFWriteScanline(t, row, 0);
        TIFFClose(t);
    }
    pfs::Frame* frame = openTiffFrame(floats, false, false);
    ASSERT_NE(frame, nullptr);
    EXPECT_STREQ(frame->getTags()->getString("LUMINANCE"), "RELATIVE");
    const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(frame));
    // Float samples come back unscaled, even above 1. The row is interleaved, so 100 is the blue
    // of the first pixel and 0.001 the green of the second.
    EXPECT_EQ(p.b[0], 100.0f);
    EXPECT_EQ(p.g[1], 1e-3f);
    PfsFrameClean(frame);

    const std::string grey = dir.file("g.tif");
    {
        TIFF* t = TIFFOpen(grey.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // The upper 4 bits act as a power of two on the lower 12: 3 * 4096 + 5 reads as 5 * 2^3 =
        // 40, while 100 has exponent 0 and stays 100.
        uint16_t a = 3 * 4096 + 5, b = 100;
        TIFFWriteScanline(t, &a, 0);
        TIFFWriteScanline(t, &b, 1);
        TIFFClose(t);
    }
    frame = openTiffFrame(grey, false, true);
    ASSERT_NE(frame, nullptr);
    const ConstRGBPlanes g = PfsGetRGB(static_cast<const pfs::Frame*>(frame));
    EXPECT_EQ(g.r[1], 40.0f);  // 5 * 2^3, turned upside down
    EXPECT_EQ(g.b[0], 100.0f);
    PfsFrameClean(frame);

    const std::string cmyk = dir.file("c.tif");
    {
        TIFF* t = TIFFOpen(cmyk.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        unsigned char px[4] = {1, 2, 3, 4};
        TIFFWriteScanline(t, px, 0);
        TIFFClose(t);
    }
    // Stays empty if the constructor does not throw, and the comparison below then fails.
    std::string message;
    try {
        HDRTiffReader r(cmyk);
    } catch (pfs::Exception& e) {
        message = e.getMessage();
    }
    EXPECT_EQ(message, "TIFF: unsupported photometric type");
    EXPECT_EQ(openTiffFrame(cmyk, false, false), nullptr);

    // RGB with thousands of extra samples: a row of a wide picture would need gigabytes (here two
    // pixels wide, as the refusal comes before any row is read).
    const std::string many = dir.file("many.tif");
    {
        TIFF* t = TIFFOpen(many.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3 + 4000);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        std::vector<uint16_t> types(4000, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(types.size()), types.data());
        std::vector<uint16_t> row(2 * (3 + 4000), 7);
        TIFFWriteScanline(t, row.data(), 0);
        TIFFClose(t);
    }
    message.clear();
    try {
        HDRTiffReader r(many);
    } catch (pfs::Exception& e) {
        message = e.getMessage();
    }
    EXPECT_EQ(message, "TIFF: unsupported samples per pixel");
    EXPECT_EQ(openTiffFrame(dir.file("missing.tif"), false, false), nullptr);
}

}  // namespace
