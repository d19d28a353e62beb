// Rows read through the row reader, in parts, against the library's own read of the whole
// picture: every stored layout, whether its rows come straight from the decoder, through a
// conversion, or from tiles.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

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
    const int w = 37, h = 29;
    for (const StoredLayout& L : layouts) {
        SCOPED_TRACE(L.name);
        const std::string path = fixtures::tempPath(std::string("rows_") + L.name);
        std::vector<float> px(std::size_t(w) * h * L.channels);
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
        std::vector<std::uint8_t> parts(rowBytes * h, 0xAB);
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
        ASSERT_TRUE(in->read_image(0, 0, 0, channels, type, whole.data()));
        EXPECT_EQ(whole, parts);
    }
}
