// Files that are not what an image reader hopes for: headers claiming pictures their files
// cannot hold or beyond the pixel budget, and names that are no regular file. Each is refused
// by the image opener, before any pixel is allocated and without blocking, with the file named
// and the reason said.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <tiffio.h>

#include "Fixtures.h"
#include "HostileImages.h"
#include "image/ImageBudget.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"
#include "image/RawLoader.h"

namespace fs = std::filesystem;

namespace hostile_inputs {

using Bytes = std::vector<std::uint8_t>;

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first `keep` bytes of a 1500 x 1000 PNG of noise, which compresses to about its raw size:
// the header is whole and the data of all but the first rows is missing.
Bytes truncatedNoisePNG(std::size_t keep) {
    const std::string path = fixtures::tempPath("noise-whole.png");
    const int w = 1500, h = 1000;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    std::uint32_t s = 99;
    for (auto& v : rgb) v = std::uint8_t((s = s * 1664525u + 1013904223u) >> 24);
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    auto out = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, rgb.data()) && out->close());
    Bytes b = fixtures::readFile(path);
    b.resize(std::min(b.size(), keep));
    return b;
}

// A DNG whose first directory claims `w` x `h` (as SHORT values) over its 64 x 64 mosaic.
Bytes dngClaiming(std::uint16_t w, std::uint16_t h) {
    const std::string path = fixtures::tempPath("claiming.dng");
    const float neutral[3] = {0.5f, 1.0f, 0.7f};
    fixtures::writeDNG(path, 64, 64, neutral);
    Bytes b = fixtures::readFile(path);
    auto u16 = [&](std::size_t at) { return std::uint32_t(b[at] | (b[at + 1] << 8)); };
    const std::size_t ifd = u16(4) | (u16(6) << 16);
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        const std::uint32_t tag = u16(e);
        if ((tag == 256 || tag == 257) && u16(e + 2) == 3) {
            const std::uint16_t v = tag == 256 ? w : h;
            b[e + 8] = std::uint8_t(v);
            b[e + 9] = std::uint8_t(v >> 8);
        }
    }
    return b;
}

struct SizeCase {
    const char* name;
    const char* extension;  // the general reader picks its reader by it first
    std::function<Bytes()> bytes;
    const char* says;
    bool fromMemory = true;  // the bytes carry a signature the in-memory reader knows them by
};

// 60000 x 60000 is 3600 megapixels, over the budget of 1000; 20000 x 20000 (400 megapixels) of
// 8-bit RGB is 1.2 GB of rows, which 1032:1 deflate cannot make of a file of a few hundred bytes;
// 30000 x 30000 grey sequential JPEG needs at least 2 bits for each of its 3750 x 3750 blocks,
// 3.5 MB of Huffman-coded data.
// 30000 x 30000 (900 megapixels, within the budget) needs at least: as Radiance RGBE, 30000
// scanlines of 4 + 8 x ceil(30000 / 127) = 1900 bytes, 57 MB; as 24-bit BMP, PPM or Targa 2.7 GB;
// as PFM 10.8 GB; as run-length Targa 900M / 128 x 4 = 28 MB; as run-length BMP 30000 rows of
// 2 x 118 + 2 bytes, 7 MB. 20000 x 20000 grey in Zstandard needs 400M / 32768 = 12207 bytes. An
// OpenEXR of 30000 ZIP scanlines lists 1875 chunks, a 15000-byte offset table after its header.
// A 16-bit DNG of 30000 x 30000 stored samples needs 1.8 GB of sensor data.
const std::vector<SizeCase>& sizeCases() {
    static const std::vector<SizeCase> cases = {
        {"png beyond the budget", "png", [] { return hostile::pngClaiming(60000, 60000); }, "3600 megapixels"},
        {"png its bytes cannot hold", "png", [] { return hostile::pngClaiming(20000, 20000); }, "bytes can hold"},
        {"jpeg beyond the budget", "jpg", [] { return hostile::jpegClaiming(65000, 65000); }, "4225 megapixels"},
        {"jpeg its bytes cannot hold", "jpg", [] { return hostile::jpegClaiming(30000, 30000); }, "bytes can hold"},
        // The reader skips bytes that are no marker (with a warning), and so does the bound. (Its
        // signature is broken: in memory, nothing takes it for a JPEG.)
        {"jpeg with a stray byte before a marker", "jpg",
         [] {
             Bytes b = hostile::jpegClaiming(30000, 30000);
             b.insert(b.begin() + 2, 0x00);
             return b;
         },
         "bytes can hold", false},
        {"tiff beyond the budget", "tif", [] { return hostile::tiffClaiming(100000, 50000); }, "5000 megapixels"},
        {"uncompressed tiff strips", "tif", [] { return hostile::tiffClaiming(20000, 20000, 1); }, "bytes can hold"},
        {"deflate tiff", "tif", [] { return hostile::tiffClaiming(20000, 20000, 8); }, "bytes can hold"},
        {"lzw tiff", "tif", [] { return hostile::tiffClaiming(20000, 20000, 5); }, "bytes can hold"},
        {"packbits tiff", "tif", [] { return hostile::tiffClaiming(20000, 20000, 32773); }, "bytes can hold"},
        {"zstd tiff", "tif", [] { return hostile::tiffClaiming(20000, 20000, 50000); }, "bytes can hold"},
        {"truncated png", "png", [] { return truncatedNoisePNG(2048); }, "bytes can hold"},
        {"dng beyond the budget", "dng", [] { return dngClaiming(40000, 30000); }, "1200 megapixels"},
        {"dng its bytes cannot hold", "dng", [] { return dngClaiming(30000, 30000); }, "30000 x 30000 sensor pixels, more than its"},
        {"rgbe its bytes cannot hold", "hdr", [] { return hostile::rgbeClaiming(30000, 30000); }, "bytes can hold"},
        {"rgbe beyond the budget", "hdr", [] { return hostile::rgbeClaiming(40000, 30000); }, "1200 megapixels"},
        {"bmp its bytes cannot hold", "bmp", [] { return hostile::bmpClaiming(30000, 30000); }, "bytes can hold"},
        {"run-length bmp its bytes cannot hold", "bmp", [] { return hostile::rle8BmpClaiming(30000, 30000); }, "bytes can hold"},
        // Its reader would decode all 2500 megapixels as it opens the file.
        {"run-length bmp beyond the budget", "bmp", [] { return hostile::rle8BmpClaiming(50000, 50000); }, "2500 megapixels"},
        {"ppm its bytes cannot hold", "ppm", [] { return hostile::ppmClaiming(30000, 30000); }, "bytes can hold", false},
        // Comments may run on for as long as they like before the size.
        {"ppm with long comments its bytes cannot hold", "ppm",
         [] {
             Bytes b;
             hostile::append(b, "P6\n");
             for (int i = 0; i < 1000; ++i) hostile::append(b, "# a remark of the camera's, line " + std::to_string(i) + "\n");
             hostile::append(b, "30000 30000\n255\n");
             b.insert(b.end(), 64, 0);
             return b;
         },
         "bytes can hold", false},
        {"pfm its bytes cannot hold", "pfm", [] { return hostile::pfmClaiming(30000, 30000); }, "bytes can hold", false},
        {"tga its bytes cannot hold", "tga", [] { return hostile::tgaClaiming(30000, 30000); }, "bytes can hold", false},
        {"run-length tga its bytes cannot hold", "tga", [] { return hostile::tgaClaiming(30000, 30000, true); }, "bytes can hold", false},
        {"exr without its offset table", "exr", [] { return hostile::exrClaiming(30000, 30000); },
         "is damaged or incomplete: its chunk offset table runs past the end of the file"},
        {"exr beyond the budget", "exr", [] { return hostile::exrClaiming(40000, 30000); }, "1200 megapixels"},
        // Its reader allocates an attribute's value at its declared size as it opens the file
        // (the opening fuzzer's find).
        {"exr attribute beyond the file", "exr", [] { return hostile::exrClaiming(16, 16, 3, 0x7FFFFFF0); },
         "is damaged or incomplete: the value of its header's attribute \"comments\" runs past the end of the file"},
        // The GIF reader clears its whole screen, 4 bytes a pixel, as it opens the file: 16000 x
        // 16000 would be 1 GB, from LZW codes of at most 12 bits for 4094 pixels each, so at
        // least 256M x 1.5 / 4094 = 93,796 bytes; 17230 x 55365 (the opening fuzzer's find) would
        // overflow the reader's own count of those bytes.
        {"gif its bytes cannot hold", "gif", [] { return hostile::gifClaiming(16000, 16000); }, "bytes can hold"},
        {"gif beyond its reader", "gif", [] { return hostile::gifClaiming(17230, 55365); },
         "is damaged or incomplete: its screen of 17230 x 55365 pixels is more than a GIF can have here"},
    };
    return cases;
}

TEST(HostileInputs, DeclaredSizesTheFileCannotHoldOrBeyondTheBudgetAreRefusedBeforeDecoding) {
    for (const SizeCase& c : sizeCases()) {
        const Bytes bytes = c.bytes();
        const std::string path =
            fixtures::tempPath(std::string("claim-") + std::to_string(&c - sizeCases().data()) + "." + c.extension);
        writeBytes(path, bytes);
        std::string error;
        // The opener refuses it from the header (asserted first: a reader that took the claim
        // would allocate it).
        ASSERT_FALSE(qv::ImageSource::createWithPath(path, &error)) << c.name;
        EXPECT_TRUE(contains(error, "\"" + path + "\"")) << c.name << ": " << error;
        EXPECT_TRUE(contains(error, c.says)) << c.name << ": " << error;
        // The same bytes in memory (a document's frames), and the decoder every window and merge
        // path reads through.
        std::string fromData;
        ASSERT_FALSE(qv::ImageSource::createWithData(bytes, &fromData)) << c.name;
        if (c.fromMemory) {
            EXPECT_TRUE(contains(fromData, "The image data") && contains(fromData, c.says)) << c.name << ": " << fromData;
        }
        std::string decoded;
        EXPECT_FALSE(QVImage::withPath(path, &decoded)) << c.name;
        EXPECT_EQ(decoded, error) << c.name;
    }
}

TEST(HostileInputs, RawSizesBeyondTheBudgetAreRefusedBeforeUnpacking) {
    const std::string path = fixtures::tempPath("claiming-raw.dng");
    writeBytes(path, dngClaiming(40000, 30000));
    std::string why;
    EXPECT_EQ(RawLoader::loadDataFromPath(path, &why), nullptr);
    EXPECT_TRUE(contains(why, "\"" + path + "\"") && contains(why, "1200 megapixels")) << why;
    // Within the budget, the same mosaic opens.
    writeBytes(path, dngClaiming(64, 64));
    libraw_data_t* opened = RawLoader::loadDataFromPath(path, &why);
    EXPECT_NE(opened, nullptr);
    if (opened) libraw_close(opened);
}

// The picture LibRaw makes of the sensor's samples can be larger than the samples (a Fujifilm
// sensor turned by 45 degrees, pixels stretched square): it is held to the budget too, from the
// sizes LibRaw reads before anything is unpacked.
TEST(HostileInputs, ARawPictureLargerThanItsSensorDataIsHeldToTheBudget) {
    libraw_data_t opened{};
    opened.sizes.raw_width = 1000;
    opened.sizes.raw_height = 1000;
    opened.sizes.width = 40000;
    opened.sizes.height = 30000;
    const std::string why = qv::rawBudgetProblem("\"turned.raf\"", opened, 1u << 20);
    EXPECT_TRUE(contains(why, "\"turned.raf\" is 40000 x 30000 pixels (1200 megapixels)")) << why;
}

// Files compressed as far as their formats go are what the bounds were derived for: a flat
// picture at the strongest setting of every coding the table bounds by a ratio still opens
// (and decodes, where it is small enough to decode here quickly).
TEST(HostileInputs, FlatPicturesAtTheirFormatsStrongestCompressionStillOpen) {
    const struct {
        const char* name;
        int w, h;
        const char* attribute;  // nullptr: none
        const char* value;
        int tile;
    } forms[] = {
        {"flat.png", 4000, 3000, "png:compressionLevel", "9", 0},
        {"flat.jpg", 4000, 3000, "Compression", "jpeg:10", 0},
        {"flat-zip.tif", 4000, 3000, "Compression", "zip", 0},
        {"flat-lzw.tif", 4000, 3000, "Compression", "lzw", 0},
        {"flat-packbits.tif", 1024, 512, "Compression", "packbits", 0},
        {"flat-tiles-zip.tif", 1024, 512, "Compression", "zip", 256},
        {"flat.hdr", 1024, 512, nullptr, nullptr, 0},
        {"flat-rle.tga", 1024, 512, "Compression", "rle", 0},
        {"flat.bmp", 1024, 512, nullptr, nullptr, 0},
        {"flat.ppm", 1024, 512, nullptr, nullptr, 0},
        {"flat.gif", 1024, 512, nullptr, nullptr, 0},
        {"flat-none.exr", 1024, 512, "Compression", "none", 0},
        {"flat-rle.exr", 1024, 512, "Compression", "rle", 0},
        {"flat-zips.exr", 1024, 512, "Compression", "zips", 0},
        {"flat-zip.exr", 1024, 512, "Compression", "zip", 0},
        {"flat-piz.exr", 1024, 512, "Compression", "piz", 0},
        {"flat-pxr24.exr", 1024, 512, "Compression", "pxr24", 0},
        {"flat-b44.exr", 1024, 512, "Compression", "b44", 0},
        {"flat-b44a.exr", 1024, 512, "Compression", "b44a", 0},
        {"flat-dwaa.exr", 1024, 512, "Compression", "dwaa", 0},
        {"flat-dwab.exr", 1024, 512, "Compression", "dwab", 0},
        {"flat-tiles-zip.exr", 1024, 512, "Compression", "zip", 64},
    };
    for (const auto& f : forms) {
        const std::vector<std::uint8_t> flat(std::size_t(f.w) * std::size_t(f.h) * 3, 128);
        const std::string path = fixtures::tempPath(f.name);
        OIIO::ImageSpec spec(f.w, f.h, 3, OIIO::TypeDesc::UINT8);
        if (std::string(f.name).find(".exr") != std::string::npos) spec.set_format(OIIO::TypeDesc::HALF);
        if (f.attribute && std::string(f.attribute) == "png:compressionLevel") spec.attribute(f.attribute, 9);
        else if (f.attribute) spec.attribute(f.attribute, f.value);
        if (f.tile) spec.tile_width = spec.tile_height = f.tile;
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, flat.data()) && out->close())
            << f.name;
        std::string error;
        auto source = qv::ImageSource::createWithPath(path, &error);
        ASSERT_TRUE(source) << f.name << " (" << fs::file_size(path) << " bytes): " << error;
        EXPECT_EQ(qv::propInteger(*qv::propFind(source->properties(), qv::prop::kPixelWidth)), f.w) << f.name;
        // (GIF pictures are opened, not decoded: their colour model is indexed.)
        if (f.w <= 1024 && std::string(f.name) != "flat.gif") {
            EXPECT_TRUE(source->createImage(&error)) << f.name << ": " << error;
        }
    }
    // Codings the general writer does not write, in one strip: Zstandard (flat rows become its
    // run-length blocks at every level, so the fastest makes the smallest file too) and SGILOG
    // (runs of up to 129 pixels).
    const struct {
        const char* name;
        int compression, photometric, bits, format;
        bool floats;
    } coded[] = {
        {"flat-zstd.tif", COMPRESSION_ZSTD, PHOTOMETRIC_MINISBLACK, 8, SAMPLEFORMAT_UINT, false},
        {"flat-logl.tif", COMPRESSION_SGILOG, PHOTOMETRIC_LOGL, 32, SAMPLEFORMAT_IEEEFP, true},
    };
    for (const auto& c : coded) {
        if (!TIFFIsCODECConfigured(std::uint16_t(c.compression))) continue;
        const std::string path = fixtures::tempPath(c.name);
        const int w = 4000, h = 3000;
        std::vector<std::uint8_t> row(std::size_t(w) * std::size_t(c.bits / 8), 128);
        if (c.floats)
            for (int x = 0; x < w; ++x) {
                const float v = 0.5f;
                std::memcpy(row.data() + 4 * std::size_t(x), &v, 4);
            }
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.format);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
        if (c.compression == COMPRESSION_ZSTD) TIFFSetField(t, TIFFTAG_ZSTD_LEVEL, 1);
        if (c.compression == COMPRESSION_SGILOG) TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        for (int y = 0; y < h; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0), 1) << c.name;
        TIFFClose(t);
        std::string error;
        EXPECT_TRUE(qv::ImageSource::createWithPath(path, &error)) << c.name << " (" << fs::file_size(path) << " bytes): " << error;
    }
}

// Each entry's bound is the tightest its format allows: a file that holds its picture with the
// fewest bytes its coding can (computed by hand below, from the formats' own rules) is read, and
// the same file a byte short, or claiming a little more, is refused before it is decoded.
struct TightCase {
    std::string name;
    const char* extension;
    Bytes inside, past;
    const char* says;  // of `past`
    // Whether `inside` is decoded here; GIF pictures (indexed colours) are not, but their reader
    // decodes the first as it opens the file.
    bool decoded = true;
};

// A grey (or, with 3 `samples`, RGB) 8-bit TIFF of w x h in one strip holding `data`, with the
// Compression tag `compression`.
Bytes tiffStrip(std::uint32_t w, std::uint32_t h, std::uint16_t compression, const Bytes& data, std::uint16_t samples = 1) {
    Bytes b = hostile::tiffClaiming(w, h, compression, samples);
    b.resize(b.size() - 16);
    // StripByteCounts is the last entry before the next-directory offset.
    const std::size_t counts = b.size() - 4 - 4;
    for (int k = 0; k < 4; ++k) b[counts + std::size_t(k)] = std::uint8_t(data.size() >> (8 * k));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes cutLast(Bytes b) {
    b.pop_back();
    return b;
}

Bytes floats(std::size_t n, float v) {
    Bytes b(n * 4);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(b.data() + 4 * i, &v, 4);
    return b;
}

// A small OpenEXR of 2 x 2 half RGB pixels with `compression`, as the general writer writes it.
Bytes smallExr(const char* compression) {
    const std::string path = fixtures::tempPath(std::string("small-") + compression + ".exr");
    const std::vector<float> px(12, 0.5f);
    OIIO::ImageSpec spec(2, 2, 3, OIIO::TypeDesc::HALF);
    spec.attribute("compression", compression);
    auto out = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) && out->close());
    return fixtures::readFile(path);
}

// A DNG of a 2 x 2 colour filter mosaic whose first directory declares `w` x `h` 16-bit stored
// samples and whose one strip, the last thing in the file, holds `rows` rows of them.
Bytes dngStoredLast(std::uint32_t w, std::uint32_t h, std::uint32_t rows) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        Bytes value;
    };
    auto shorts = [](std::initializer_list<std::uint32_t> v) {
        Bytes b;
        for (std::uint32_t x : v) hostile::le16(b, x);
        return b;
    };
    auto longs = [](std::initializer_list<std::uint32_t> v) {
        Bytes b;
        for (std::uint32_t x : v) hostile::le32(b, x);
        return b;
    };
    auto text = [](const std::string& t) { return Bytes(t.c_str(), t.c_str() + t.size() + 1); };
    // XYZ (D65) to camera as the sRGB matrix, as SRATIONALs; an as-shot neutral of 0.5, 1, 0.7.
    Bytes matrix, neutral;
    for (double v : {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434, -0.2040259, 1.0572252}) {
        hostile::le32(matrix, std::uint32_t(std::int32_t(std::lround(v * 10000))));
        hostile::le32(matrix, 10000);
    }
    for (std::uint32_t v : {5000u, 10000u, 7000u}) {
        hostile::le32(neutral, v);
        hostile::le32(neutral, 10000);
    }
    std::vector<Entry> entries = {
        {254, 4, 1, longs({0})},          {256, 4, 1, longs({w})},       {257, 4, 1, longs({h})},
        {258, 3, 1, shorts({16, 0})},     {259, 3, 1, shorts({1, 0})},   {262, 3, 1, shorts({32803, 0})},
        {271, 2, 7, text("Orvane")},      {272, 2, 12, text("Test Camera")}, {273, 4, 1, longs({0})},
        {277, 3, 1, shorts({1, 0})},      {278, 4, 1, longs({h})},       {279, 4, 1, longs({rows * w * 2})},
        {284, 3, 1, shorts({1, 0})},      {33421, 3, 2, shorts({2, 2})}, {33422, 1, 4, {0, 1, 1, 2}},
        {50706, 1, 4, {1, 4, 0, 0}},      {50707, 1, 4, {1, 4, 0, 0}},   {50708, 2, 19, text("Orvane Test Camera")},
        {50717, 4, 1, longs({65535})},    {50721, 10, 9, matrix},        {50728, 5, 3, neutral},
        {50778, 3, 1, shorts({21, 0})},
    };
    const std::uint32_t valuesAt = 8 + 2 + std::uint32_t(entries.size()) * 12 + 4;
    std::uint32_t dataAt = valuesAt;
    for (const Entry& e : entries)
        if (e.value.size() > 4) dataAt += std::uint32_t(e.value.size());
    Bytes b = {'I', 'I', 42, 0};
    hostile::le32(b, 8);
    hostile::le16(b, std::uint32_t(entries.size()));
    Bytes values;
    for (Entry& e : entries) {
        if (e.tag == 273) e.value = longs({dataAt});
        hostile::le16(b, e.tag);
        hostile::le16(b, e.type);
        hostile::le32(b, e.count);
        if (e.value.size() > 4) {
            hostile::le32(b, valuesAt + std::uint32_t(values.size()));
            values.insert(values.end(), e.value.begin(), e.value.end());
        } else {
            Bytes v = e.value;
            v.resize(4, 0);
            b.insert(b.end(), v.begin(), v.end());
        }
    }
    hostile::le32(b, 0);
    b.insert(b.end(), values.begin(), values.end());
    for (std::uint32_t i = 0; i < rows * w; ++i) hostile::le16(b, 20000);
    return b;
}

// Codes packed into bytes as LZW writers pack them: TIFF's most significant bit first, GIF's
// least significant first.
class CodePacker {
public:
    explicit CodePacker(bool mostSignificantFirst) : msb_(mostSignificantFirst) {}
    void put(std::uint32_t code, int bits) {
        if (msb_) {
            pending_ = (pending_ << bits) | code;
            count_ += bits;
            for (; count_ >= 8; count_ -= 8) bytes_.push_back(std::uint8_t(pending_ >> (count_ - 8)));
        } else {
            pending_ |= std::uint64_t(code) << count_;
            count_ += bits;
            for (; count_ >= 8; count_ -= 8, pending_ >>= 8) bytes_.push_back(std::uint8_t(pending_));
        }
    }
    Bytes finish() {
        if (count_ > 0) bytes_.push_back(std::uint8_t(msb_ ? pending_ << (8 - count_) : pending_));
        count_ = 0;
        return bytes_;
    }

private:
    bool msb_;
    std::uint64_t pending_ = 0;
    int count_ = 0;
    Bytes bytes_;
};

// `n` bytes of `value` in LZW codes as libtiff decodes them, each code naming the longest string
// there is: a clear, the value, then codes 258, 259, ... each naming one byte more than the one
// before (9 bits until the code that adds entry 510, then 10, 11 and 12 bits), up to 4095 (3839
// bytes), which is named again while libtiff takes new entries (up to 5118), then a clear (12
// bits) and the same again. No end code: the strip ends once its bytes are there.
Bytes tiffLZWRun(std::uint64_t n, std::uint8_t value) {
    CodePacker out(true);
    out.put(256, 9);
    std::uint64_t written = 0;
    while (written < n) {
        int width = 9;
        std::uint32_t maxEntry = 510, nextEntry = 258;
        std::uint64_t length = 1;
        out.put(value, width);
        written += 1;
        while (written < n) {
            if (nextEntry > 5118) {
                out.put(256, width);
                break;
            }
            if (nextEntry <= 4095) ++length;
            out.put(std::min<std::uint32_t>(nextEntry, 4095), width);
            written += length;
            if (++nextEntry > maxEntry && width < 12) maxEntry = (1u << ++width) - 2;
        }
    }
    return out.finish();
}

// `n` pixels of colour 0 in LZW codes as giflib decodes them with `codeSize`: no clear, the
// colour, then each code naming one pixel more than the one before, the codes widening by a bit
// as giflib's count of codes read passes each power of two, until the table's last entry
// (4095), which is then named again.
Bytes gifLZWRun(std::uint64_t n, int codeSize) {
    CodePacker out(false);
    const std::uint32_t clear = 1u << codeSize;
    std::uint32_t running = clear + 2, width = std::uint32_t(codeSize) + 1, widerAt = 2 * clear;
    std::uint64_t written = 0;
    for (std::uint32_t k = 0; written < n; ++k) {
        const std::uint32_t entry = clear + 1 + k;
        out.put(k == 0 ? 0 : std::min<std::uint32_t>(entry, 4095), int(width));
        written += k == 0 ? 1 : entry <= 4095 ? k + 1 : 4095 - clear;
        if (running < 4097 && ++running > widerAt && width < 12) {
            widerAt <<= 1;
            ++width;
        }
    }
    return out.finish();
}

// A GIF89a whose one picture covers its screen of w x h, with a global table of 2^codeSize
// greys, and `data` in blocks of 255 bytes (each led by its length) ended by an empty block. No
// trailer: the reader reads no further than the first picture.
Bytes gifWith(std::uint32_t w, std::uint32_t h, int codeSize, const Bytes& data) {
    Bytes b;
    hostile::append(b, "GIF89a");
    hostile::le16(b, w);
    hostile::le16(b, h);
    b.insert(b.end(), {std::uint8_t(0x80 | (codeSize - 1)), 0, 0});
    for (int i = 0; i < (1 << codeSize); ++i) b.insert(b.end(), 3, std::uint8_t(i * 255 / ((1 << codeSize) - 1)));
    b.push_back(0x2C);
    for (std::uint32_t v : {0u, 0u, w, h}) hostile::le16(b, v);
    b.insert(b.end(), {0, std::uint8_t(codeSize)});
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        b.push_back(std::uint8_t(n));
        b.insert(b.end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + n));
    }
    b.push_back(0);
    return b;
}

// A Huffman-coded JPEG of w x h whose frame (`sof` 0xC0 sequential, 0xC2 progressive) has
// components of the sampling factors `sampling` (h << 4 | v each) and whose one scan codes only
// component `scanned`, every block in the shortest codes there are: the DC table's one code of
// one bit (no change) and, in a sequential scan, the AC table's one code of one bit (the end of
// the block). The scan holds `dataBytes` bytes (its bits, padded with ones), then the end marker.
Bytes jpegScanning(std::uint8_t sof, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& sampling,
                   std::size_t scanned, std::uint64_t bits, std::int64_t dataBytes) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    b.insert(b.end(), 64, 1);
    b.insert(b.end(), {0xFF, sof});
    hostile::be16(b, 8 + 3 * std::uint32_t(sampling.size()));
    b.push_back(8);
    hostile::be16(b, h);
    hostile::be16(b, w);
    b.push_back(std::uint8_t(sampling.size()));
    for (std::size_t i = 0; i < sampling.size(); ++i) b.insert(b.end(), {std::uint8_t(i + 1), sampling[i], 0});
    for (std::uint8_t table : {std::uint8_t(0x00), std::uint8_t(0x10)}) {
        b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, table, 1});
        b.insert(b.end(), 15, 0);
        b.push_back(0);
    }
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 1, std::uint8_t(scanned + 1), 0x00, 0, std::uint8_t(sof == 0xC2 ? 0 : 63), 0});
    const std::size_t data = b.size();
    b.insert(b.end(), std::size_t(dataBytes), 0);
    if (bits % 8 && std::uint64_t(dataBytes) * 8 >= bits) b[data + bits / 8] = std::uint8_t(0xFF >> (bits % 8));
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// `n` bytes of `value` as a Zstandard frame of the fewest bytes: its magic number, a descriptor
// saying nothing more than a window of 128 KiB, then run-length blocks of 128 KiB (the largest
// a block may stand for), each a 3-byte header and the value.
Bytes zstdRun(std::uint64_t n, std::uint8_t value) {
    Bytes b = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x38};
    for (std::uint64_t left = n; left > 0;) {
        const auto size = std::uint32_t(std::min<std::uint64_t>(left, 131072));
        left -= size;
        const std::uint32_t header = size << 3 | 1u << 1 | (left == 0 ? 1u : 0u);  // run-length; the last
        b.insert(b.end(), {std::uint8_t(header), std::uint8_t(header >> 8), std::uint8_t(header >> 16), value});
    }
    return b;
}

// The one strip libtiff writes for a grey picture of w x h pixels of one value with
// `compression` at its strongest setting.
Bytes libtiffStrip(std::uint32_t w, std::uint32_t h, std::uint16_t compression) {
    const std::string path = fixtures::tempPath("one-strip.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_TRUE(t);
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(t, TIFFTAG_ZIPQUALITY, 9);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    const Bytes row(w, 77);
    for (std::uint32_t y = 0; y < h; ++y) EXPECT_EQ(TIFFWriteScanline(t, const_cast<std::uint8_t*>(row.data()), y, 0), 1);
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    EXPECT_TRUE(t);
    if (!t) return {};
    Bytes strip(std::size_t(TIFFRawStripSize(t, 0)));
    EXPECT_EQ(TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(strip.size())), tmsize_t(strip.size()));
    TIFFClose(t);
    return strip;
}

Bytes cutTo(Bytes b, std::size_t size) {
    b.resize(std::min(b.size(), size));
    return b;
}

// An OpenEXR of w x h half RGB pixels of one value, as the general writer writes it with
// `compression`.
Bytes flatExr(const char* compression, int w, int h) {
    const std::string path = fixtures::tempPath(std::string("flat-") + compression + ".exr");
    const std::vector<float> px(std::size_t(w) * std::size_t(h) * 3, 0.5f);
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::HALF);
    spec.attribute("compression", compression);
    auto out = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) && out->close());
    return fixtures::readFile(path);
}

// Where an OpenEXR's first chunk begins (its header and offset table end), read from the file:
// the attributes (name, type, size, value) up to the empty name, then the table's first offset.
std::uint64_t exrFirstChunkAt(const Bytes& exr) {
    std::size_t at = 8;
    auto skipText = [&] {
        while (at < exr.size() && exr[at] != 0) ++at;
        return ++at;
    };
    while (at < exr.size() && exr[at] != 0) {
        skipText();
        skipText();
        at += 4 + (exr[at] | exr[at + 1] << 8 | exr[at + 2] << 16 | std::size_t(exr[at + 3]) << 24);
    }
    ++at;
    std::uint64_t first = 0;
    for (int i = 7; i >= 0; --i) first = first << 8 | exr[at + std::size_t(i)];
    return first;
}

std::vector<TightCase> tightCases() {
    // 1941 x 1941 RGB is 11,302,443 bytes. libtiff's LZW codes at most 11,298,177 of them between
    // two clears (codes naming 1 to 3839 bytes, then 1023 more of 3839 bytes, the last adding entry
    // 5118) in 254 x 9 + 512 x 10 + 1024 x 11 + 3072 x 12 = 55,534 bits; with the opening clear,
    // the clear after them and 92 codes of 9 bits for the last 4,266 bytes (92 x 93 / 2 = 4,278):
    // 56,383 bits, 7,048 bytes.
    const Bytes lzw = tiffLZWRun(std::uint64_t(1941) * 1941 * 3, 77);
    // 1024 x 1024 bytes of one value: 1,048,576 / 1032 + 2 = 1018.06 bytes at least for deflate
    // (zlib's strongest setting codes them in 1,040: its block's code tables take some); 6 + 8
    // run-length blocks of 4 bytes = 38 for Zstandard.
    const Bytes deflate = libtiffStrip(1024, 1024, COMPRESSION_ADOBE_DEFLATE), zstd = zstdRun(1024 * 1024, 77);
    // 4096 x 2100 pixels in GIF codes of size 2: 4091 codes naming 1 to 4091 pixels (8,370,186),
    // 3 of them of 3 bits, then 8 of 4, 16 of 5 ... 1024 of 11 and 2048 of 12 bits (45,049 bits),
    // then 57 more of 12 bits naming the last entry (4091 pixels) for the other 231,414 pixels:
    // 45,733 bits, 5,717 bytes in 23 blocks, each with its length, and the empty block: 5,741
    // bytes after the 36 of the header, colour table and descriptor.
    const Bytes gif = gifLZWRun(4096 * 2100, 2);
    // OpenEXR chunks: each has an 8-byte header (its first line and its size), then at least:
    // RLE (a line a chunk) 2 bytes for each 128 of its 8192 x 6 bytes, 768; ZIPS (a line) 2 +
    // 16384 x 6 / 1032 = 97.3; ZIP and PXR24 (16 lines; PXR24 keeps half samples whole) 2 +
    // 4096 x 16 x 6 / 1032 = 383.0; B44 (32 lines) 14 bytes for each 4 x 4 block of each of the 3
    // channels, 256 x 8 x 3 x 14 = 86,016, and B44A 3 bytes for each flat block, 18,432. The
    // general writer's file of one chunk is read (its B44 chunks are those sizes, its others up to
    // 138 bytes more: a literal where the predicted bytes change, zlib's code tables and check);
    // the same file cut to a byte less than its header and that chunk need is refused.
    struct ExrCase {
        const char* coding;
        int w, h;
        double chunk;
    };
    const ExrCase exrCases[] = {{"rle", 8192, 1, 768},         {"zips", 16384, 1, 2 + 16384 * 6 / 1032.0},
                                {"zip", 4096, 16, 2 + 4096 * 16 * 6 / 1032.0}, {"pxr24", 4096, 16, 2 + 4096 * 16 * 6 / 1032.0},
                                {"b44", 1024, 32, 86016},      {"b44a", 1024, 32, 18432}};
    std::vector<TightCase> exr;
    for (const ExrCase& e : exrCases) {
        const Bytes whole = flatExr(e.coding, e.w, e.h);
        const double bound = double(exrFirstChunkAt(whole)) + 8 + e.chunk;
        exr.push_back({std::string("openexr ") + e.coding, "exr", whole, cutTo(whole, std::size_t(std::ceil(bound)) - 1),
                       "bytes can hold"});
    }
    std::vector<TightCase> cases = {
        // RGBE: a run-length scanline of 128 pixels is a 4-byte mark and, for each of 4
        // components, a run of 127 and a run of 1, 2 bytes each: 20 bytes; 2 scanlines 40 bytes
        // after the header.
        {"rgbe runs", "hdr", hostile::rgbeWith(128, 2, hostile::rgbeRunRows(128, 2)),
         cutLast(hostile::rgbeWith(128, 2, hostile::rgbeRunRows(128, 2))), "bytes can hold"},
        // Scanlines under 8 pixels are flat: 4 x 4 bytes each.
        {"rgbe flat", "hdr", hostile::rgbeWith(4, 2, Bytes(32, 128)), hostile::rgbeWith(4, 2, Bytes(31, 128)),
         "bytes can hold"},
        // Targa: a run packet (a count byte and a 3-byte pixel) makes at most 128 pixels, and
        // packets run on across rows: 129 x 1 pixels take 2 packets, 8 bytes.
        {"run-length tga", "tga", hostile::tgaWith(129, 1, 10, 24, {0xFF, 1, 2, 3, 0x80, 1, 2, 3}),
         hostile::tgaWith(129, 1, 10, 24, {0xFF, 1, 2, 3, 0x80, 1, 2}), "bytes can hold"},
        // 1-byte grey pixels: 2 bytes a packet; 129 x 2 pixels need ceil(258 / 128) = 3 packets.
        {"run-length grey tga", "tga", hostile::tgaWith(129, 2, 11, 8, {0xFF, 7, 0xFF, 7, 0x81, 7}),
         hostile::tgaWith(129, 2, 11, 8, {0xFF, 7, 0xFF, 7, 0x81}), "bytes can hold"},
        {"stored tga", "tga", hostile::tgaWith(2, 2, 2, 24, Bytes(12, 9)), hostile::tgaWith(2, 2, 2, 24, Bytes(11, 9)),
         "bytes can hold"},
        // BMP: 2 pixels of 3 bytes make 6, padded to 8 a row.
        {"bmp", "bmp", hostile::bmpWith(2, 2, 24, 0, Bytes(16, 9)), hostile::bmpWith(2, 2, 24, 0, Bytes(15, 9)),
         "bytes can hold"},
        // RLE8: a run makes at most 255 pixels, so a row of 256 takes 2 runs and an end of line,
        // 6 bytes; the last row ends with the end of the bitmap instead.
        {"run-length bmp", "bmp", hostile::bmpWith(256, 2, 8, 1, {255, 9, 1, 9, 0, 0, 255, 9, 1, 9, 0, 1}),
         hostile::bmpWith(256, 2, 8, 1, {255, 9, 1, 9, 0, 0, 255, 9, 1, 9, 0}), "bytes can hold"},
        // PNM: a byte a sample (two above a maximum of 255), P4 a bit a pixel in whole bytes a row.
        {"ppm", "ppm", hostile::pnmWith("P6", 2, 2, "255", Bytes(12, 9)), hostile::pnmWith("P6", 2, 2, "255", Bytes(11, 9)),
         "bytes can hold"},
        {"16-bit ppm", "ppm", hostile::pnmWith("P6", 2, 2, "65535", Bytes(24, 9)),
         hostile::pnmWith("P6", 2, 2, "65535", Bytes(23, 9)), "bytes can hold"},
        {"pgm", "pgm", hostile::pnmWith("P5", 3, 2, "255", Bytes(6, 9)), hostile::pnmWith("P5", 3, 2, "255", Bytes(5, 9)),
         "bytes can hold"},
        {"pbm", "pbm", hostile::pnmWith("P4", 9, 2, "", Bytes(4, 0x55)), hostile::pnmWith("P4", 9, 2, "", Bytes(3, 0x55)),
         "bytes can hold"},
        // PFM: 4 bytes a sample.
        {"pfm", "pfm", hostile::pnmWith("PF", 2, 2, "-1.0", floats(12, 0.5f)),
         hostile::pnmWith("PF", 2, 2, "-1.0", cutLast(floats(12, 0.5f))), "bytes can hold"},
        {"grey pfm", "pfm", hostile::pnmWith("Pf", 2, 2, "-1.0", floats(4, 0.5f)),
         hostile::pnmWith("Pf", 2, 2, "-1.0", cutLast(floats(4, 0.5f))), "bytes can hold"},
        // TIFF: an uncompressed strip holds its 2 x 2 bytes; a PackBits run (a count byte and a
        // value) makes at most 128 bytes, so a 128-pixel row fits in 2 bytes and 129 do not.
        {"uncompressed tiff", "tif", tiffStrip(2, 2, 1, Bytes(4, 9)), tiffStrip(2, 2, 1, Bytes(3, 9)),
         "strip 0 of the picture has 3 bytes, too few for its 4 bytes of pixels"},
        {"packbits tiff", "tif", tiffStrip(128, 1, 32773, {0x81, 9}), tiffStrip(129, 1, 32773, {0x81, 9}),
         "strip 0 of the picture has 2 bytes, too few for its 129 bytes of pixels"},
        // OpenEXR without compression: the header, 2 offsets and 2 chunks of an 8-byte header
        // and 2 x 3 half samples.
        {"exr", "exr", smallExr("none"), cutLast(smallExr("none")), "bytes can hold"},
        // DNG: 64 x 64 16-bit stored samples are 8192 bytes from where they start to the end of
        // the file; 64 x 65 need 128 more.
        {"dng", "dng", dngStoredLast(64, 64, 64), dngStoredLast(64, 65, 64), "64 x 65 sensor pixels, more than its"},
        // JPEG: a grey sequential 256 x 200 has 32 x 25 blocks, 2 bits each: 200 bytes of scan.
        {"sequential grey jpeg", "jpg", jpegScanning(0xC0, 256, 200, {0x11}, 0, 1600, 200),
         jpegScanning(0xC0, 256, 200, {0x11}, 0, 1600, 199), "bytes can hold"},
        // Colour 256 x 200 with the first component sampled 4 times each way: each of the others
        // has 8 x 7 blocks (of 32 x 32 pixels), and one scan of one of them is all the decoder
        // needs: 56 bits progressive (DC alone), 7 bytes; 112 sequential, 14 bytes.
        {"progressive jpeg", "jpg", jpegScanning(0xC2, 256, 200, {0x44, 0x11, 0x11}, 1, 56, 7),
         jpegScanning(0xC2, 256, 200, {0x44, 0x11, 0x11}, 1, 56, 6), "bytes can hold"},
        {"sequential jpeg", "jpg", jpegScanning(0xC0, 256, 200, {0x44, 0x11, 0x11}, 2, 112, 14),
         jpegScanning(0xC0, 256, 200, {0x44, 0x11, 0x11}, 2, 112, 13), "bytes can hold"},
        {"lzw tiff", "tif", tiffStrip(1941, 1941, 5, lzw, 3), tiffStrip(1941, 1941, 5, cutLast(lzw), 3),
         "strip 0 of the picture has 7047 bytes, too few for its 11302443 bytes of pixels"},
        {"deflate tiff", "tif", tiffStrip(1024, 1024, 8, deflate), tiffStrip(1024, 1024, 8, cutTo(deflate, 1018)),
         "strip 0 of the picture has 1018 bytes, too few for its 1048576 bytes of pixels"},
        {"zstd tiff", "tif", tiffStrip(1024, 1024, 50000, zstd), tiffStrip(1024, 1024, 50000, cutLast(zstd)),
         "strip 0 of the picture has 37 bytes, too few for its 1048576 bytes of pixels"},
        {"gif", "gif", gifWith(4096, 2100, 2, gif), gifWith(4096, 2100, 2, cutLast(gif)), "bytes can hold", false},
    };
    cases.insert(cases.end(), exr.begin(), exr.end());
    return cases;
}

TEST(HostileInputs, EachBoundIsTheTightestItsFormatAllows) {
    for (const TightCase& c : tightCases()) {
        SCOPED_TRACE(c.name);
        const std::string inside = fixtures::tempPath(std::string("inside.") + c.extension);
        const std::string past = fixtures::tempPath(std::string("past.") + c.extension);
        writeBytes(inside, c.inside);
        writeBytes(past, c.past);
        std::string error;
        if (c.decoded) {
            EXPECT_TRUE(QVImage::withPath(inside, &error)) << error;
        } else {
            EXPECT_TRUE(qv::ImageSource::createWithPath(inside, &error)) << error;
        }
        error.clear();
        EXPECT_FALSE(qv::ImageSource::createWithPath(past, &error));
        EXPECT_TRUE(contains(error, "\"" + past + "\"") && contains(error, c.says)) << error;
    }
}

// Where a decode cannot hold the picture (its target refuses it, as the merge's frame does when
// memory runs short), a damaged file is still reported as damaged, and a whole one as stopped.
TEST(HostileInputs, ADecodeThatCannotHoldThePictureStillSaysTheFileIsDamaged) {
    const std::string whole = fixtures::tempPath("held.png"), cut = fixtures::tempPath("cut-held.png");
    writeBytes(whole, truncatedNoisePNG(std::size_t(1) << 30));
    Bytes damaged = fixtures::readFile(whole);
    // The last IDAT chunk's checksum broken: the file's size still holds the picture.
    damaged[damaged.size() - 12 - 1] ^= 0xFF;
    writeBytes(cut, damaged);
    QVImage::RowTarget refusing;
    refusing.begin = [](std::uint64_t, std::uint64_t) { return false; };
    refusing.rows = [](std::uint64_t, std::uint64_t, const float*) {};
    std::string error;
    EXPECT_FALSE(QVImage::withPathRows(whole, refusing, &error));
    EXPECT_EQ(error, QVImage::kDecodingStopped);
    error.clear();
    EXPECT_FALSE(QVImage::withPathRows(cut, refusing, &error));
    EXPECT_TRUE(contains(error, "\"cut-held.png\" is damaged or incomplete")) << error;
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
std::uint64_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
    return 0;
}

// A decoded picture is mapped a band at a time, just before its rows are decoded: a file whose
// data runs out in its first band stops with that band in memory, not the whole picture its
// header claims. LZMA has no ratio that bounds the picture by its file, so the 20000 x 20000
// grey picture (400 MB) of a file of 16 bytes of data is allocated and read.
TEST(HostileInputs, ADecodeThatRunsOutOfDataMapsOnlyTheBandsItReached) {
    ASSERT_TRUE(TIFFIsCODECConfigured(COMPRESSION_LZMA));
    const std::string path = fixtures::tempPath("runs-out.tif");
    writeBytes(path, hostile::tiffClaiming(20000, 20000, COMPRESSION_LZMA));
    std::string error;
    const auto source = qv::ImageSource::createWithPath(path, &error);
    ASSERT_TRUE(source) << error;
    // The peak from here on ("5" resets the high-water mark to what is resident now).
    ASSERT_TRUE(static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"));
    const std::uint64_t before = statusKiB("VmRSS:");
    EXPECT_FALSE(source->createImage(&error));
    EXPECT_TRUE(contains(error, "is damaged or incomplete")) << error;
    // A band is 16 MB; the whole picture would be 400 MB.
    EXPECT_LT(statusKiB("VmHWM:") - before, 100u * 1024u);
}

// The GIF reader allocates and clears its whole screen, then decodes the first picture into it,
// as it opens the file. A file that holds enough bytes for its screen but not its first picture
// is refused before that, saying what is missing: 8192 x 8192 pixels would be a screen of 256 MB,
// which the file's 30,000 bytes could hold (at least 24,701), its picture's coded data not.
TEST(HostileInputs, AGIFWhoseFirstPictureIsNotThereIsRefusedBeforeItsScreenIsAllocated) {
    static constexpr std::uint32_t kSide = 8192;
    static constexpr std::size_t kSize = 30000;
    // The header and a screen without a colour table, then `rest`, padded with zeros.
    auto gifScreen = [](Bytes rest) {
        Bytes b;
        hostile::append(b, "GIF89a");
        hostile::le16(b, kSide);
        hostile::le16(b, kSide);
        b.insert(b.end(), {0, 0, 0});
        b.insert(b.end(), rest.begin(), rest.end());
        b.resize(std::max(b.size(), kSize), 0);
        return b;
    };
    // A picture of the whole screen with code size 8 and `blocks` blocks of 255 bytes.
    auto picture = [](int blocks, int codeSize = 8) {
        Bytes b = {0x2C};
        for (std::uint32_t v : {0u, 0u, kSide, kSide}) hostile::le16(b, v);
        b.insert(b.end(), {0, std::uint8_t(codeSize)});
        for (int i = 0; i < blocks; ++i) {
            b.push_back(255);
            b.insert(b.end(), 255, 0);
        }
        return b;
    };
    // A comment of `bytes` bytes in whole blocks, ended.
    auto comment = [](std::size_t bytes, bool ended = true) {
        Bytes b = {0x21, 0xFE};
        for (std::size_t i = 0; i + 255 <= bytes; i += 255) {
            b.push_back(255);
            b.insert(b.end(), 255, 'x');
        }
        if (ended) b.push_back(0);
        return b;
    };
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        Bytes bytes;
        std::string says;
    } cases[] = {
        {"nothing where the picture begins", gifScreen({}),
         "where its first picture or a block before it should begin, at byte 13, is 0x00, which begins no block of a GIF"},
        {"a comment, then the end", gifScreen(comment(kSize + 255)), "it ends before its first picture"},
        {"a comment that runs past the end", cutTo(gifScreen(comment(2 * kSize, false)), kSize),
         "an extension block before its first picture runs past the end of the file"},
        {"the trailer first", gifScreen({0x3B}), "it ends (its trailer comes) before its first picture"},
        {"data that runs past the end", cutTo(gifScreen(picture(200)), kSize), "the data of its first picture runs past the end of the file"},
        {"too few codes", gifScreen(join(join(picture(1), {0}), comment(kSize))),
         "its first picture has 255 bytes of coded data, too few for its 8192 x 8192 pixels"},
        {"a code size of 9", gifScreen(join(picture(100, 9), {0})), "its first picture's code size is 9, more than the 8 a GIF can have"},
    };
    ASSERT_TRUE(static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"));
    const std::uint64_t before = statusKiB("VmRSS:");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.bytes.size(), kSize);
        const std::string path = fixtures::tempPath("no-picture.gif");
        writeBytes(path, c.bytes);
        std::string error;
        EXPECT_FALSE(qv::ImageSource::createWithPath(path, &error));
        EXPECT_EQ(error, "\"" + path + "\" is damaged or incomplete: " + c.says);
    }
    // The screen would be 256 MB.
    EXPECT_LT(statusKiB("VmHWM:") - before, 64u * 1024u);
}

// While it lives, the process may map `room` bytes more than it has now (as under `ulimit -v`).
class AddressSpaceRoom {
public:
    explicit AddressSpaceRoom(rlim_t room) {
        ::getrlimit(RLIMIT_AS, &original_);
        const rlimit tight{rlim_t(statusKiB("VmSize:")) * 1024 + room, original_.rlim_max};
        set_ = ::setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~AddressSpaceRoom() { ::setrlimit(RLIMIT_AS, &original_); }
    bool set() const { return set_; }

private:
    rlimit original_{};
    bool set_ = false;
};

// A black 8-bit RGB PNG of w x h, written a row at a time.
void writeBlackPNG(const std::string& path, int w, int h) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::UINT8)));
    const std::vector<std::uint8_t> row(std::size_t(w) * 3, 0);
    for (int y = 0; y < h; ++y) ASSERT_TRUE(out->write_scanline(y, 0, OIIO::TypeDesc::UINT8, row.data()));
    ASSERT_TRUE(out->close());
}

// An OpenEXR of w x h half RGB in PIZ chunks (a coding with no ratio that bounds the picture by
// its file), every chunk the table lists inside the file but holding 4 bytes that are no PIZ data.
Bytes exrOfBrokenChunks(std::uint32_t w, std::uint32_t h) {
    Bytes b = hostile::exrClaiming(w, h, 4);
    b.resize(b.size() - 64);
    const std::uint32_t chunks = (h + 31) / 32, tableEnd = std::uint32_t(b.size()) + 8 * chunks;
    for (std::uint32_t i = 0; i < chunks; ++i) {
        hostile::le32(b, tableEnd + 12 * i);
        hostile::le32(b, 0);
    }
    for (std::uint32_t i = 0; i < chunks; ++i) {
        hostile::le32(b, 32 * i);  // its first scanline
        hostile::le32(b, 4);
        b.insert(b.end(), 4, 0xFF);
    }
    return b;
}

// A decode whose picture needs more memory than the process may take is refused before anything
// is decoded, saying both sizes; one whose file turns out damaged when read through says so
// instead, however much memory the picture would have needed. With 512 MB of room: 8000 x 8000
// pixels decode to 16 bytes each (4 floats), 1.024 GB; 20000 x 20000 to 6.4 GB.
TEST(HostileInputs, ADecodeThatNeedsMoreMemoryThanThereIsIsRefusedAtOnceOrSaidToBeDamaged) {
    const std::string whole = fixtures::tempPath("black.png"), tiff = fixtures::tempPath("broken-lzma.tif"),
                      exr = fixtures::tempPath("broken-piz.exr");
    writeBlackPNG(whole, 8000, 8000);
    writeBytes(tiff, hostile::tiffClaiming(20000, 20000, COMPRESSION_LZMA));
    writeBytes(exr, exrOfBrokenChunks(20000, 20000));
    const struct {
        std::string path, says;
    } cases[] = {
        {whole, "There is not enough memory to open \"black.png\": it needs about 1.0 GB and "},
        {tiff, "\"broken-lzma.tif\" is damaged or incomplete: "},
        {exr, "\"broken-piz.exr\" is damaged or incomplete: "},
    };
    for (const auto& c : cases) {
        std::string error;
        {
            const AddressSpaceRoom room(rlim_t(512) << 20);
            ASSERT_TRUE(room.set());
            EXPECT_FALSE(QVImage::withPath(c.path, &error)) << c.path;
        }
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        if (c.path == whole) {
            EXPECT_TRUE(error.ends_with(" MB is available")) << error;
        }
    }
}

struct KindCase {
    const char* name;
    std::function<std::string()> make;  // the path
    const char* says;
};

// Runs `open` on a thread and waits for it to answer; a reader blocked on a FIFO is let go by
// a writer that opens and closes the other end, and the case fails.
template <typename F>
std::string answerWithoutBlocking(const std::string& path, F open) {
    auto answer = std::async(std::launch::async, open);
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << path << " blocked its reader";
        // Each open the reader makes waits for a writer of its own.
        while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    return answer.get();
}

TEST(HostileInputs, NamesThatAreNoReadableFileSayWhy) {
    const fs::path dir = fixtures::tempDir();
    const std::vector<KindCase> cases = {
        {"missing", [&] { return (dir / "missing.jpg").string(); }, "does not exist"},
        {"folder",
         [&] {
             fs::create_directories(dir / "folder.jpg");
             return (dir / "folder.jpg").string();
         },
         "is a folder"},
        {"fifo",
         [&] {
             const fs::path p = dir / "pipe.jpg";
             fs::remove(p);
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0) << std::strerror(errno);
             return p.string();
         },
         "is not a regular file (it is a named pipe)"},
        {"device", [] { return std::string("/dev/null"); }, "is not a regular file (it is a device)"},
        {"symlink loop",
         [&] {
             fs::remove(dir / "loop-a.jpg");
             fs::remove(dir / "loop-b.jpg");
             fs::create_symlink(dir / "loop-b.jpg", dir / "loop-a.jpg");
             fs::create_symlink(dir / "loop-a.jpg", dir / "loop-b.jpg");
             return (dir / "loop-a.jpg").string();
         },
         "cannot be opened: too many levels of symbolic links"},
        {"dangling symlink",
         [&] {
             fs::remove(dir / "dangling.jpg");
             fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
             return (dir / "dangling.jpg").string();
         },
         "does not exist"},
        {"in a file, not a folder",
         [&] {
             std::ofstream(dir / "plain.txt") << "x";
             return (dir / "plain.txt" / "frame.jpg").string();
         },
         "does not exist (a part of its path is not a folder)"},
        {"empty",
         [&] {
             std::ofstream(dir / "empty.jpg").flush();
             return (dir / "empty.jpg").string();
         },
         "is empty"},
    };
    for (const KindCase& c : cases) {
        const std::string path = c.make();
        const std::string expected = "\"" + path + "\" " + c.says;
        EXPECT_EQ(answerWithoutBlocking(path,
                                        [path] {
                                            std::string error;
                                            EXPECT_FALSE(qv::ImageSource::createWithPath(path, &error));
                                            return error;
                                        }),
                  expected)
            << c.name;
        EXPECT_EQ(answerWithoutBlocking(path,
                                        [path] {
                                            std::string error;
                                            EXPECT_FALSE(QVImage::withPath(path, &error));
                                            return error;
                                        }),
                  expected)
            << c.name;
        EXPECT_EQ(qv::imageFileProblem(path), c.says) << c.name;
    }
}

// Permission bits do not stop a process of the super-user, as the tests may be: the words for
// each reason an open fails are checked here, the cases above show they reach the message.
TEST(HostileInputs, EveryReasonAnOpenFailsHasItsWords) {
    EXPECT_EQ(qv::openFailureReason(EACCES), "cannot be read: permission denied");
    EXPECT_EQ(qv::openFailureReason(EPERM), "cannot be read: permission denied");
    EXPECT_EQ(qv::openFailureReason(ENOENT), "does not exist");
    EXPECT_EQ(qv::openFailureReason(ELOOP), "cannot be opened: too many levels of symbolic links");
    EXPECT_EQ(qv::openFailureReason(EISDIR), "is a folder");
    EXPECT_EQ(qv::openFailureReason(EIO), "cannot be opened: Input/output error");
    // A file its owner cannot read says so when permission bits apply to this process.
    const std::string path = fixtures::tempPath("unreadable.png");
    writeBytes(path, hostile::pngClaiming(16, 16));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const bool bitsApply = ::access(path.c_str(), R_OK) != 0;
    const std::string problem = qv::imageFileProblem(path);
    EXPECT_EQ(problem, bitsApply ? qv::openFailureReason(EACCES) : std::string()) << problem;
    ::chmod(path.c_str(), 0600);
}

TEST(HostileInputs, TheBudgetIsAGigapixel) {
    EXPECT_EQ(qv::kMaxImagePixels, 1000000000u);
    EXPECT_EQ(qv::imageSizeProblem("x", 40000, 25000), "");
    EXPECT_EQ(qv::imageSizeProblem("x", 40000, 25001), "x is 40000 x 25001 pixels (1001 megapixels), more than the 1000 megapixels an image may have here");
    EXPECT_NE(qv::imageSizeProblem("x", 4294967295u, 4294967295u), "");
}

}  // namespace hostile_inputs
