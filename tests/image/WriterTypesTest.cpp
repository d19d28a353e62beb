// The writer writes the type it is asked for, whatever the file's name ends with, at the depth
// each format keeps, and OpenEXR files hold linear light.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include "image/ImageIO.h"

namespace {

namespace fs = std::filesystem;

// A 16-bit sRGB picture: a ramp in red, 50 % grey in green, 20 % in blue.
qv::BitmapRef picture16(std::size_t w = 64, std::size_t h = 40) {
    auto b = qv::Bitmap::create(w, h, 16, 3, qv::kByteOrder16Little, qv::sRGBColorSpace());
    for (std::size_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(b->bytes() + y * b->bytesPerRow);
        for (std::size_t x = 0; x < w; ++x) {
            row[3 * x] = std::uint16_t(65535 * x / (w - 1));
            row[3 * x + 1] = 32768;
            row[3 * x + 2] = 13107;
        }
    }
    return b;
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("writer-types-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(WriterTypes, TheTypeAskedForWhateverTheName) {
    struct Row {
        const char* type;
        const char* format;  // the image library's name of what is in the file
        const char* ext;     // the format's own extension
        int bits;            // bits per channel kept from a 16-bit picture
        bool linear;         // whether the file holds linear light
        double tolerance;    // how near the samples read back are to the picture's
    };
    const Row rows[] = {
        {"public.jpeg", "jpeg", "jpg", 8, false, 0.02},
        {"public.png", "png", "png", 16, false, 1e-4},
        {"public.tiff", "tiff", "tif", 16, false, 1e-4},
        {"public.jpeg-2000", "jpeg2000", "jp2", 16, false, 1e-3},
        {"com.ilm.openexr-image", "openexr", "exr", 16, true, 3e-3},
        {"org.webmproject.webp", "webp", "webp", 8, false, 0.03},
        {"org.smpte.dpx", "dpx", "dpx", 16, false, 1e-4},
        {"gov.nasa.fits", "fits", "fits", 16, false, 1e-4},
        {"com.compuserve.gif", "gif", "gif", 8, false, 0.03},
        {"public.heic", "heif", "heic", 8, false, 0.03},
        {"public.radiance", "hdr", "hdr", 32, true, 0.01},
        {"com.autodesk.maya-iff", "iff", "iff", 16, false, 1e-4},
        {"com.wavefront.rla", "rla", "rla", 16, false, 1e-4},
    };
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    Folder folder;
    const auto bitmap = picture16();
    for (const Row& r : rows) {
        ASSERT_TRUE(qv::canWriteType(r.type)) << r.type;
        // Every name ends in ".jpg" (the JPEG one aside, "no.png"): only the type decides.
        const fs::path file = folder.path / (std::string(r.format) + (std::string(r.ext) == "jpg" ? ".png" : ".jpg"));
        std::string error;
        ASSERT_TRUE(qv::writeImageFile(*bitmap, r.type, nullptr, file.string(), &error)) << r.type << ": " << error;
        auto in = OIIO::ImageInput::create(r.format);
        ASSERT_TRUE(in && in->valid_file(file.string())) << r.type;
        OIIO::ImageSpec spec;
        ASSERT_TRUE(in->open(file.string(), spec)) << r.type << " " << in->geterror();
        EXPECT_EQ(spec.width, 64);
        EXPECT_EQ(spec.height, 40);
        EXPECT_EQ(int(spec.format.size() * 8), r.bits) << r.type;
        // The samples of one row: the red ramp, green at 50 %, blue at 20 % (as light where the
        // format keeps light).
        std::vector<float> pixels(std::size_t(spec.width) * std::size_t(spec.height) * std::size_t(spec.nchannels));
        ASSERT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data())) << r.type;
        const int n = spec.nchannels;
        const float* row = pixels.data() + std::size_t(20 * spec.width * n);
        auto want = [&](double v) { return r.linear ? linear(v) : v; };
        for (int x : {0, 21, 63}) EXPECT_NEAR(row[std::size_t(x * n)], want(x / 63.0), r.tolerance) << r.type << " " << x;
        EXPECT_NEAR(row[std::size_t(21 * n + 1)], want(32768 / 65535.0), r.tolerance) << r.type;
        EXPECT_NEAR(row[std::size_t(21 * n + 2)], want(13107 / 65535.0), r.tolerance) << r.type;
        in->close();
        // Under its own extension our reader names the type it was asked for.
        const fs::path named = folder.path / (std::string(r.format) + "." + r.ext);
        fs::rename(file, named);
        auto source = qv::ImageSource::createWithPath(named.string());
        ASSERT_TRUE(source) << r.type;
        EXPECT_EQ(source->type(), r.type);
    }
    // A picture too small for JPEG 2000's resolution levels is an error, not an empty success.
    std::string error;
    EXPECT_FALSE(qv::writeImageFile(*picture16(16, 16), "public.jpeg-2000", nullptr,
                                    (folder.path / "tiny.jp2").string(), &error));
    EXPECT_NE(error.find("write failed"), std::string::npos) << error;
    // Writers that make no picture file are not among the types, nor is a type no writer has.
    for (const char* none : {"org.openimageio.term", "org.openimageio.null", "org.openimageio.zfile", "com.adobe.pdf"})
        EXPECT_FALSE(qv::canWriteType(none)) << none;
}

TEST(WriterTypes, OpenEXRHoldsLinearLightAndItsPrimaries) {
    Folder folder;
    const fs::path file = folder.path / "linear.exr";
    std::string error;
    ASSERT_TRUE(qv::writeImageFile(*picture16(), "com.ilm.openexr-image", nullptr, file.string(), &error)) << error;
    auto in = OIIO::ImageInput::open(file.string());
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().format, OIIO::TypeDesc::HALF);
    std::vector<float> pixels(64 * 40 * 3);
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, pixels.data()));
    // The sRGB curve undone by hand: 50 % grey is 21.4 % of the light, 20 % is 3.3 %.
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    EXPECT_NEAR(pixels[1], linear(32768 / 65535.0), 2e-3);
    EXPECT_NEAR(pixels[2], linear(13107 / 65535.0), 1e-3);
    for (int x : {0, 21, 63}) EXPECT_NEAR(pixels[3 * x], linear(x / 63.0), 3e-3) << x;
    // sRGB's primaries as the profile states them (adapted to D50): red near (0.648, 0.331).
    const OIIO::ParamValue* chroma = in->spec().find_attribute("chromaticities");
    ASSERT_TRUE(chroma);
    const auto* c = static_cast<const float*>(chroma->data());
    EXPECT_NEAR(c[0], 0.648, 0.002);
    EXPECT_NEAR(c[1], 0.331, 0.002);
    EXPECT_NEAR(c[6], 0.3457, 0.001);  // the D50 white
    EXPECT_NEAR(c[7], 0.3585, 0.001);
}

}  // namespace
