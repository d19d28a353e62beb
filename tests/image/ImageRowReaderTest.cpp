// Rows read through the row reader, in parts, against the library's own read of the whole
// picture: every stored layout, whether its rows come straight from the decoder, through a
// conversion, or from tiles.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <png.h>

#include "Fixtures.h"
#include "image/ImageIO.h"

namespace {

struct StoredLayout {
    const char* name;
    int channels;
    OIIO::TypeDesc type;
    int tile;  // 0: scanlines
};

}  // namespace

TEST(ImageRowReader, RowsReadInPartsAreThoseOfAWholeRead) {
    const StoredLayout layouts[] = {{"rgb8.jpg", 3, OIIO::TypeDesc::UINT8, 0},
                                    {"grey8.png", 1, OIIO::TypeDesc::UINT8, 0},
                                    {"rgba16.png", 4, OIIO::TypeDesc::UINT16, 0},
                                    {"rgba8.png", 4, OIIO::TypeDesc::UINT8, 0},
                                    {"rgb16.png", 3, OIIO::TypeDesc::UINT16, 0},
                                    {"ga8.png", 2, OIIO::TypeDesc::UINT8, 0},
                                    {"rgba16.tif", 4, OIIO::TypeDesc::UINT16, 0},
                                    {"rgb16.tif", 3, OIIO::TypeDesc::UINT16, 0},
                                    {"rgbfloat.tif", 3, OIIO::TypeDesc::FLOAT, 0},
                                    {"rgbhalf.exr", 3, OIIO::TypeDesc::HALF, 0},
                                    {"signed8.tif", 3, OIIO::TypeDesc::INT8, 0},
                                    {"five16.tif", 5, OIIO::TypeDesc::UINT16, 0},
                                    {"tiled16.tif", 3, OIIO::TypeDesc::UINT16, 16}};
    // Neither side is a multiple of the 16-pixel tile: 37 is two tiles and 5 pixels, 29 is one
    // tile and 13 rows. The tiled case therefore has cut-off tiles at the right and bottom edges.
    const int w = 37, h = 29;
    for (const StoredLayout& L : layouts) {
        SCOPED_TRACE(L.name);
        const std::string path = fixtures::tempPath(std::string("rows_") + L.name);
        std::vector<float> px(std::size_t(w) * h * L.channels);
        // Scattered but repeatable values from 0 to 1, so that a shifted row or a swapped channel
        // shows. For i = 1, 2654435761 >> 20 is 2531, 2531 % 251 is 21, and the sample is 0.084.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = float((i * 2654435761u >> 20) % 251) / 250.0f;
        OIIO::ImageSpec spec(w, h, L.channels, L.type);
        if (L.tile) spec.tile_width = spec.tile_height = L.tile;
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) && out->close());

        auto source = qv::ImageSource::createWithPath(path);
        ASSERT_TRUE(source);
        std::string why;
        auto reader = source->openRows(&why);
        ASSERT_TRUE(reader) << why;
        const qv::Bitmap& layout = reader->layout();
        const std::size_t rowBytes = layout.bytesPerRow;
        // Filled with a value that is unlikely to make up a whole row of the picture, so rows the
        // reader leaves unwritten differ from the library's.
        std::vector<std::uint8_t> parts(rowBytes * h, 0xAB);
        // The parts are rows 0, 1 to 11 and 12 to 28, in order and without a gap. With 16-row
        // tiles the second part stops inside the first row of tiles and the third starts there and
        // runs on into the next, so one row of tiles has to serve more than one request.
        for (std::size_t y0 : {0, 1, 12}) {
            const std::size_t y1 = y0 == 0 ? 1 : (y0 == 1 ? 12 : h);
            ASSERT_TRUE(reader->read(y0, y1 - y0, parts.data() + y0 * rowBytes, &why)) << why;
        }

        // The library reads the whole picture, in the reader's component type and channel count.
        const OIIO::TypeDesc type = layout.bitsPerComponent == 8 ? OIIO::TypeDesc::UINT8
                                    : layout.bitsPerComponent == 16 ? OIIO::TypeDesc::UINT16
                                                                    : OIIO::TypeDesc::FLOAT;
        const int channels = int(layout.bitsPerPixel / layout.bitsPerComponent);
        // Opened as the reader opens files: alpha as stored.
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(path, &config);
        ASSERT_TRUE(in);
        std::vector<std::uint8_t> whole(rowBytes * h);
        // Channels 0 up to but not including the count are read, with rows packed end to end. The
        // comparison below thus also needs a reader layout with no padding after a row.
        ASSERT_TRUE(in->read_image(0, 0, 0, channels, type, whole.data()));
        EXPECT_EQ(whole, parts);
    }
}

namespace {

// Stored forms the library's writer does not make: fewer than 8 bits, transparency
// chunks, interlacing; written through libpng.
struct PNGForm {
    const char* name;
    int colorType, depth;
    bool trns, interlaced;
};

void writePNG(const std::string& path, const PNGForm& f, int w, int h) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), f.depth, f.colorType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (f.trns) {
        png_color_16 key{};
        // One key serves both kinds of picture: libpng takes the grey value for grey files and the
        // other three for RGB. In the 4-bit grey case, samples equal to 1 become transparent.
        key.gray = 1;
        key.red = 3;
        key.green = 5;
        key.blue = 7;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first; with this, libpng takes the buffer as low byte
    // first. It has to come after the header is written and before the rows.
    if (f.depth == 16) png_set_swap(png);
    // Samples below 8 bits are packed: 41 of 1 bit take 6 bytes, and 41 of 4 bits take 21.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> rows(rowBytes * std::size_t(h));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = png_byte((i * 2654435761u >> 13) & 0xff);
    // The braces still mean a count and a value here, since a size does not convert to a pointer:
    // h null pointers, filled in next.
    std::vector<png_bytep> pointers{std::size_t(h), nullptr};
    for (int y = 0; y < h; ++y) pointers[std::size_t(y)] = rows.data() + std::size_t(y) * rowBytes;
    // Makes all the passes of an interlaced file itself, which is why it needs pointers to every
    // row at once.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void writeJPEGForm(const std::string& path, int w, int h, bool grey, bool progressive, int restartRows) {
    fixtures::JPEGStream form;
    form.components = grey ? 1 : 3;
    form.progressive = progressive;
    form.restartRows = restartRows;
    std::vector<std::uint8_t> pixels(std::size_t(w) * std::size_t(h) * std::size_t(form.components));
    const std::size_t rowSize = std::size_t(w) * std::size_t(form.components);
    // A ramp along the row and down the rows, wrapping at 256. In a 41-pixel RGB row of 123 bytes,
    // i = 125 is byte 2 of row 1 and gives 2 * 7 + 13 = 27.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(((i % rowSize) * 7 + (i / rowSize) * 13) & 0xff);
    fixtures::writeJPEGStream(path, w, h, pixels, form);
}

// Rows read in parts, and once more from an earlier row, against the library's whole read.
void expectRowsOfTheLibrary(const std::string& path) {
    auto source = qv::ImageSource::createWithPath(path);
    ASSERT_TRUE(source);
    std::string why;
    auto reader = source->openRows(&why);
    ASSERT_TRUE(reader) << why;
    const qv::Bitmap& layout = reader->layout();
    const std::size_t rowBytes = layout.bytesPerRow, h = layout.height;
    std::vector<std::uint8_t> parts(rowBytes * h, 0xAB);
    // The end comes first, then the top three rows, so the second request lies behind the point
    // already reached and the reader has to go back. The picture must have at least 3 rows, or h -
    // 3 wraps round.
    ASSERT_TRUE(reader->read(3, h - 3, parts.data() + 3 * rowBytes, &why)) << why;
    ASSERT_TRUE(reader->read(0, 3, parts.data(), &why)) << why;
    const OIIO::TypeDesc type = layout.bitsPerComponent == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    ASSERT_TRUE(in);
    std::vector<std::uint8_t> whole(rowBytes * h);
    ASSERT_TRUE(in->read_image(0, 0, 0, int(layout.components()), type, whole.data()));
    EXPECT_EQ(whole, parts);
}

}  // namespace

TEST(ImageRowReader, OurDecodersReadTheLibrarysRowsOfEveryStoredForm) {
    // Neither side is a multiple of 8, so 1-bit rows end inside a byte and the JPEG blocks at the
    // right and bottom edges are only partly filled.
    const int w = 41, h = 23;
    // (Palettes are refused: an indexed colour model is not decoded.)
    const PNGForm pngs[] = {{"grey1.png", PNG_COLOR_TYPE_GRAY, 1, false, false},
                            {"grey4-trns.png", PNG_COLOR_TYPE_GRAY, 4, true, false},
                            {"rgb8-trns.png", PNG_COLOR_TYPE_RGB, 8, true, false},
                            {"rgb8-interlaced.png", PNG_COLOR_TYPE_RGB, 8, false, true},
                            {"rgba16-interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true},
                            {"ga16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false}};
    for (const PNGForm& f : pngs) {
        SCOPED_TRACE(f.name);
        const std::string path = fixtures::tempPath(std::string("form_") + f.name);
        writePNG(path, f, w, h);
        expectRowsOfTheLibrary(path);
    }
    struct JPEGForm {
        const char* name;
        bool grey, progressive;
        int restartRows;
    };
    for (const JPEGForm& f : {JPEGForm{"grey.jpg", true, false, 0}, JPEGForm{"progressive.jpg", false, true, 0},
                              JPEGForm{"restarts.jpg", false, false, 1}}) {
        SCOPED_TRACE(f.name);
        const std::string path = fixtures::tempPath(std::string("form_") + f.name);
        writeJPEGForm(path, w, h, f.grey, f.progressive, f.restartRows);
        expectRowsOfTheLibrary(path);
    }
}
