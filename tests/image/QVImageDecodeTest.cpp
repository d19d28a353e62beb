/*
 * Checks that decoding a picture, from a path, from bytes in memory or as a stream of rows, yields
 * four floats a pixel (A, R, G, B) in the working colour space, turned upright and with matching
 * properties. The usual test builds a small picture, writes it to a temporary path with a fixture,
 * OpenImageIO or libtiff, decodes it, and compares the result with values worked out apart from
 * the decoder. lcms2 or the sRGB formula supplies the expected colours. Other tests feed input
 * that must be refused and look at the error text, and a few work on buffer images and property
 * dictionaries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include <OpenImageIO/imageio.h>
#include <lcms2.h>

#include "Fixtures.h"
#include "foundation/Parallel.h"
#include "image/QVImage.h"

namespace {

// Reference conversion of one sRGB-encoded value triple into the working space, exact floats.
void referenceToWorking(const float in[3], float out[3], bool gray = false) {
    // Built on the first call and reused by later ones. Both profiles can be closed straight away
    // because lcms keeps what it needs inside the transform.
    static cmsHTRANSFORM rgb = [] {
        auto w = qv::workingColorSpace();
        cmsHPROFILE s = cmsCreate_sRGBProfile();
        cmsHPROFILE d = cmsOpenProfileFromMem(w->icc().data(), cmsUInt32Number(w->icc().size()));
        cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_FLT, d, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
        cmsCloseProfile(s);
        cmsCloseProfile(d);
        return t;
    }();
    if (gray) {
        // Neutral greys stay neutral: linearise with the sRGB curve, encode with the working curve.
        double v = in[0];
        // The sRGB curve is a straight line up to 0.04045 and a power above it: 0.5 gives (0.555 /
        // 1.055)^2.4, about 0.214, in linear light.
        double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        out[0] = out[1] = out[2] = float(qv::workingCurveFromLinear(lin));
        return;
    }
    cmsDoTransform(rgb, in, out, 1);
}

TEST(QVImageDecode, JpegWithOrientation6OpensRotatedWithItsSummary) {
    const int w = 40, h = 30;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
            // Red on the left and blue on the right makes the direction of the turn visible. A
            // quarter turn the wrong way would have the right size but blue on top.
            bool left = x < w / 2;
            p[0] = left ? 230 : 20;
            p[1] = 40;
            p[2] = left ? 20 : 230;
        }
    fixtures::ExifFields exif;
    exif.orientation = 6;
    exif.exposureTime = 1.0f / 125;
    exif.fNumber = 5.6f;
    exif.iso = 400;
    exif.bias = true;
    exif.exposureBias = -1.0f;
    exif.focalLength = 35.0f;
    std::string path = fixtures::tempPath("orient6.jpg");
    fixtures::writeJPEG(path, w, h, rgb, exif);

    std::string error;
    auto img = QVImage::withPath(path, &error);
    ASSERT_TRUE(img) << error;
    EXPECT_EQ(img->imageWidth(), 30u);
    EXPECT_EQ(img->imageHeight(), 40u);
    EXPECT_EQ(img->bytesPerRow(), 30u * 16);
    EXPECT_EQ(img->type(), "public.jpeg");
    EXPECT_FALSE(img->isRawImage());
    // Rotated clockwise: the source's left half (red) is now the top.
    const float* top = img->data() + (5 * 30 + 15) * 4;
    // Source columns 0 to 19 become rows 0 to 19, so rows 5 and 35 lie well away from the colour
    // edge on either side of it, clear of JPEG blur.
    const float* bottom = img->data() + (35 * 30 + 15) * 4;
    // Index 0 is A, so red is at 1 and blue at 3. JPEG is lossy, so the channels are compared with
    // one another.
    EXPECT_GT(top[1], top[3]);
    EXPECT_LT(bottom[1], bottom[3]);
    EXPECT_EQ(top[0], 1.0f);

    ASSERT_NE(img->imageProperties(), nullptr);
    const qv::PropDict& props = *img->imageProperties();
    // The pixels are already turned, so the tag has to be gone from the top level and from {TIFF}.
    // If either copy stayed, code that honours it would turn the picture a second time.
    EXPECT_EQ(qv::propFind(props, "Orientation"), nullptr);
    const qv::PropDict* tiff = qv::propSubDict(props, "{TIFF}");
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(qv::propFind(*tiff, "Orientation"), nullptr);
    ASSERT_NE(qv::propFind(*tiff, "Software"), nullptr);
    EXPECT_EQ(qv::propFind(*tiff, "Software")->stringValue(), "Orvane HDR Pro 0.1.0");
    EXPECT_EQ(img->orientation(), 0);

    QVExifData e = img->exifData();
    EXPECT_FLOAT_EQ(e.shutter, 1.0f / 125);
    EXPECT_FLOAT_EQ(e.FNumber, 5.6f);
    EXPECT_FLOAT_EQ(e.iso_speed, 400.0f);
    EXPECT_FLOAT_EQ(e.ev, -1.0f);
    EXPECT_FLOAT_EQ(e.focal_len, 35.0f);
    EXPECT_TRUE(QVCamDataIsDefault(img->camData()));
}

// Runs the eight tag values over one tiny picture and compares the result with a table of source
// indices. For orientation 6 the source rows {0 1 2} and {3 4 5} become three rows of two, the
// first being {3 0}: the lower left pixel, then the upper left one.
TEST(QVImageDecode, EveryOrientationMatchesItsDefinition) {
    // A 3x2 image with distinct pixels; after orientation o the pixel at (x, y) is known.
    const int w = 3, h = 2;
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (int i = 0; i < w * h; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = std::uint8_t(i * 40);
    // Expected source index (y * w + x) of each destination pixel, row by row.
    const std::vector<std::vector<int>> expected = {
        {0, 1, 2, 3, 4, 5},  // 1
        {2, 1, 0, 5, 4, 3},  // 2 mirror
        {5, 4, 3, 2, 1, 0},  // 3 rotate 180
        {3, 4, 5, 0, 1, 2},  // 4 flip
        {0, 3, 1, 4, 2, 5},  // 5 transpose
        {3, 0, 4, 1, 5, 2},  // 6 rotate clockwise
        {5, 2, 4, 1, 3, 0},  // 7 transverse
        {2, 5, 1, 4, 0, 3},  // 8 rotate counter-clockwise
    };
    for (int o = 1; o <= 8; ++o) {
        // Lossless container for exact pixels: a TIFF with the orientation tag.
        std::string path = fixtures::tempPath("orient" + std::to_string(o) + ".tif");
        OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("Orientation", o);
        auto out = OIIO::ImageOutput::create(path);
        out->open(path, spec);
        out->write_image(OIIO::TypeDesc::UINT8, rgb.data());
        out->close();
        auto img = QVImage::withPath(path);
        ASSERT_TRUE(img) << o;
        // Orientations 5 to 8 swap the axes, so the 3 x 2 source comes out 2 wide and 3 high. The
        // number of pixels stays 6, which lets one loop serve both shapes.
        int ow = o >= 5 ? h : w;
        ASSERT_EQ(img->imageWidth(), std::uint64_t(ow)) << o;
        for (int i = 0; i < w * h; ++i) {
            float want[3];
            float v = float(expected[o - 1][i] * 40) / 255.0f;
            float in[3] = {v, v, v};
            referenceToWorking(in, want, true);
            EXPECT_NEAR(img->data()[i * 4 + 1], want[0], 2e-4) << "orientation " << o << " pixel " << i;
        }
    }
}

// One row of the layout table: channel count, sample type and file format. The name goes into the
// temporary file name and into the test name, so it has to be unique and made of letters, digits
// or underscores, as GoogleTest demands.
struct Layout {
    const char* name;
    int channels;
    OIIO::TypeDesc type;
    const char* ext;
};

class QVImageLayouts : public ::testing::TestWithParam<Layout> {};

// Grey, grey + alpha, RGB and RGBA at 8, 16 and 32 bits decode every pixel of every row
// (odd widths catch reads past the end of a row) into working-space values.
TEST_P(QVImageLayouts, DecodesEveryPixelIntoTheWorkingSpace) {
    const Layout& L = GetParam();
    const int w = 7, h = 5;
    std::vector<float> px(std::size_t(w) * h * L.channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < L.channels; ++c)
                px[(std::size_t(y) * w + x) * L.channels + c] = float((x * 31 + y * 17 + c * 53) % 256) / 255.0f;
    std::string path = fixtures::tempPath(std::string("layout_") + L.name + "." + L.ext);
    OIIO::ImageSpec spec(w, h, L.channels, L.type);
    if (L.channels == 2 || L.channels == 4) spec.alpha_channel = L.channels - 1;
    // States that the colours have not been multiplied by alpha. Without it OpenImageIO takes them
    // as premultiplied and may divide them by alpha on the way to a file, which would change the
    // values compared below.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out->open(path, spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    out->close();

    std::string error;
    auto img = QVImage::withPath(path, &error);
    ASSERT_TRUE(img) << error;
    ASSERT_EQ(img->imageWidth(), std::uint64_t(w));
    const bool gray = L.channels <= 2;
    const int bits = L.type == OIIO::TypeDesc::UINT8 ? 8 : (L.type == OIIO::TypeDesc::UINT16 ? 16 : 32);
    EXPECT_EQ(img->originalBitsPerComponent(), bits);
    EXPECT_EQ(img->originalAlphaInfo(), (L.channels == 2 || L.channels == 4) ? qv::kAlphaLast : qv::kAlphaNone);
    // A step of 0 means that no rounding is wanted. At 16 bits k / 255 equals 257 k / 65535, a
    // whole code, and floats are stored as they are.
    const float step = bits == 8 ? 1.0f / 255 : 0.0f;
    for (int i = 0; i < w * h; ++i) {
        const float* s = &px[std::size_t(i) * L.channels];
        float in[3] = {s[0], gray ? s[0] : s[1], gray ? s[0] : s[2]};
        for (float& v : in) v = step ? std::round(v / step) * step : v;
        float want[3];
        referenceToWorking(in, want, gray);
        const float* d = img->data() + i * 4;
        // Where the source has alpha it varies from pixel to pixel, yet A must come out as 1. The
        // colour checks that follow use the unweighted source values, so alpha must not have been
        // multiplied in either.
        EXPECT_EQ(d[0], 1.0f);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(d[c + 1], want[c], 3e-4) << L.name << " pixel " << i << " c " << c;
        if (gray) {
            EXPECT_EQ(d[1], d[2]);
            EXPECT_EQ(d[2], d[3]);
        }
    }
}

// The lambda at the end names the tests by Layout::name instead of by index. A new entry needs a
// format that can hold its sample type; the float entries use TIFF, as PNG has no float samples.
INSTANTIATE_TEST_SUITE_P(Layouts, QVImageLayouts,
                         ::testing::Values(Layout{"gray8png", 1, OIIO::TypeDesc::UINT8, "png"},
                                           Layout{"grayalpha8png", 2, OIIO::TypeDesc::UINT8, "png"},
                                           Layout{"grayalpha16tif", 2, OIIO::TypeDesc::UINT16, "tif"},
                                           Layout{"rgb8png", 3, OIIO::TypeDesc::UINT8, "png"},
                                           Layout{"rgba8png", 4, OIIO::TypeDesc::UINT8, "png"},
                                           Layout{"rgb16png", 3, OIIO::TypeDesc::UINT16, "png"},
                                           Layout{"rgba16tif", 4, OIIO::TypeDesc::UINT16, "tif"},
                                           Layout{"rgbfloattif", 3, OIIO::TypeDesc::FLOAT, "tif"},
                                           Layout{"grayfloattif", 1, OIIO::TypeDesc::FLOAT, "tif"},
                                           Layout{"rgbafloattif", 4, OIIO::TypeDesc::FLOAT, "tif"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QVImageDecode, CmykJpegIsRefusedWithAClearError) {
    std::string path = fixtures::tempPath("cmyk.jpg");
    fixtures::writeCMYKJPEG(path, 8, 8);
    std::string error;
    EXPECT_FALSE(QVImage::withPath(path, &error));
    EXPECT_NE(error.find("CMYK"), std::string::npos) << error;
    EXPECT_FALSE(QVImage::withData(fixtures::readFile(path), &error));
    EXPECT_NE(error.find("CMYK"), std::string::npos) << error;
}

TEST(QVImageDecode, MissingAndBrokenFilesFail) {
    std::string error;
    EXPECT_FALSE(QVImage::withPath(fixtures::tempPath("does-not-exist.jpg"), &error));
    EXPECT_FALSE(error.empty());
    std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    EXPECT_FALSE(QVImage::withData(junk));
    EXPECT_FALSE(QVImage::withData({}));
    EXPECT_FALSE(QVImage::canReadImageAtURL(fixtures::tempPath("does-not-exist.jpg")));
    // Nothing here writes whatever.x3f, so this yes rests on the extension and not on the
    // contents. The match minds case, as the X3F line shows.
    EXPECT_TRUE(QVImage::canReadImageAtURL(fixtures::tempPath("whatever.x3f")));
    EXPECT_FALSE(QVImage::canReadImageAtURL(fixtures::tempPath("whatever.X3F")));
}

TEST(QVImageDecode, DataDecodesLikeTheFile) {
    std::vector<std::uint8_t> rgb(16 * 8 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 7);
    std::string path = fixtures::tempPath("data.jpg");
    fixtures::writeJPEG(path, 16, 8, rgb);
    auto a = QVImage::withPath(path);
    auto b = QVImage::withData(fixtures::readFile(path));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::memcmp(a->data(), b->data(), 16 * 8 * 16), 0);
    EXPECT_EQ(b->type(), "public.jpeg");
}

TEST(QVImageDecode, SameResultWithOneAndManyThreads) {
    std::vector<std::uint8_t> rgb(64 * 48 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t((i * 13) ^ (i >> 3));
    std::string path = fixtures::tempPath("threads.jpg");
    fixtures::ExifFields e;
    e.orientation = 8;
    fixtures::writeJPEG(path, 64, 48, rgb, e);
    QVImage::Ref one;
    {
        // The limit lasts until the closing brace. The block has to end before the second decode,
        // or both would run with one thread and the comparison would prove nothing.
        qv::ScopedThreadLimit limit(1);
        one = QVImage::withPath(path);
    }
    auto many = QVImage::withPath(path);
    ASSERT_TRUE(one && many);
    EXPECT_EQ(std::memcmp(one->data(), many->data(), 64 * 48 * 16), 0);
}

TEST(QVImageModel, BufferImageDefaults) {
    auto* buf = static_cast<float*>(qv::allocPixels(4 * 3 * 16));
    auto img = QVImage::withBuffer(buf, 4, 3);
    EXPECT_EQ(img->data(), buf);
    EXPECT_EQ(img->bytesPerRow(), 64u);
    EXPECT_EQ(img->exportDepth(), 16);
    EXPECT_EQ(img->originalBitsPerComponent(), 32);
    EXPECT_EQ(img->originalAlphaInfo(), 0u);
    EXPECT_EQ(img->imageProperties(), nullptr);
    EXPECT_TRUE(img->type().empty());
    EXPECT_EQ(img->description(), "4 x 3, 64 bytes per row, 128 bits per pixel, 32 bits per component");
    // The default camera record, byte for byte.
    QVCamData d = img->camData();
    // The record is built by offset, and bytes not set here must be 0, gaps between fields
    // included. The loop over k * 3 + k hits entries 0, 4 and 8, the diagonal of a 3 x 3 matrix of
    // doubles, so the ones starting at 32 land at offsets 32, 64 and 96. A change in field order,
    // size or padding makes the comparison fail.
    unsigned char expected[320] = {};
    float f;
    f = 6500.0f; std::memcpy(expected + 0, &f, 4);
    f = 1.0f; std::memcpy(expected + 4, &f, 4);
    std::int32_t i32 = 65535; std::memcpy(expected + 8, &i32, 4);
    i32 = 3; std::memcpy(expected + 12, &i32, 4);
    for (int k = 0; k < 4; ++k) std::memcpy(expected + 16 + 4 * k, &(f = 1.0f), 4);
    double one = 1.0;
    for (int k = 0; k < 3; ++k) {
        std::memcpy(expected + 32 + (k * 3 + k) * 8, &one, 8);
        std::memcpy(expected + 128 + (k * 3 + k) * 8, &one, 8);
    }
    EXPECT_EQ(std::memcmp(&d, expected, 320), 0);

    // Depths outside the range are pulled to its ends without an error: 4 becomes 8 and 32 becomes
    // 16.
    img->setExportDepth(4);
    EXPECT_EQ(img->exportDepth(), 8);
    img->setExportDepth(32);
    EXPECT_EQ(img->exportDepth(), 16);
    img->setOrientation(6);
    ASSERT_NE(img->imageProperties(), nullptr);
    EXPECT_EQ(img->imageProperties()->size(), 1u);
    EXPECT_EQ(img->orientation(), 6);
}

TEST(QVImageModel, ShootingSummaryFromProperties) {
    qv::PropDict exif;
    // With no FNumber present the aperture is taken from ApertureValue. 4 gives the same answer
    // read as it stands or as an APEX value, since 2^(4 / 2) = 4.
    exif.set("ApertureValue", qv::PlistValue::real(4.0));
    qv::PropDict props;
    props.set("{Exif}", qv::PlistValue::dictionary(exif));
    EXPECT_FLOAT_EQ(QVExifDataFromProperties(&props).FNumber, 4.0f);
    qv::PropDict none;
    none.set("{Exif}", qv::PlistValue::dictionary());
    EXPECT_EQ(QVExifDataFromProperties(&none).FNumber, 0.0f);
    qv::PropDict isoExif;
    // ISOSpeedRatings can be a list, and 800, the later and larger entry, has to win over 100.
    isoExif.set("ISOSpeedRatings", qv::PlistValue::array({qv::PlistValue::integer(100), qv::PlistValue::integer(800)}));
    qv::PropDict iso;
    iso.set("{Exif}", qv::PlistValue::dictionary(isoExif));
    EXPECT_EQ(QVExifDataFromProperties(&iso).iso_speed, 800.0f);
}

// Works in place on a bare buffer of width * height * 4 floats. A is raised as well, so all 16
// values go from 0.5 to 0.5^2 = 0.25.
TEST(QVImageModel, RaiseToPowerTouchesEveryComponent) {
    float buf[2 * 2 * 4];
    for (int i = 0; i < 16; ++i) buf[i] = 0.5f;
    QVImage::raiseToPower(buf, 2, 2, 2.0f);
    for (float v : buf) EXPECT_FLOAT_EQ(v, 0.25f);
}

}  // namespace

namespace {

TEST(QVImageDecode, PropertiesFromAnotherFileAndFrameExposures) {
    auto jpegWithBias = [](const std::string& name, float bias) {
        fixtures::ExifFields e;
        e.bias = true;
        e.exposureBias = bias;
        e.iso = 100;
        std::string path = fixtures::tempPath(name);
        fixtures::writeJPEG(path, 8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 128), e);
        return path;
    };
    std::string median = jpegWithBias("median.jpg", 0.7f);
    auto img = QVImage::withBuffer(static_cast<float*>(qv::allocPixels(16)), 1, 1);
    img->setImagePropertiesFromImageWithURL(fixtures::tempPath("missing.jpg"));
    EXPECT_EQ(img->imageProperties(), nullptr);
    img->setImagePropertiesFromImageWithURL(median);
    ASSERT_NE(img->imageProperties(), nullptr);
    EXPECT_FLOAT_EQ(img->exifData().ev, 0.7f);
    EXPECT_EQ(qv::propFind(*img->imageProperties(), "Orientation"), nullptr);

    // Frames are handed over as whole encoded files. The exposures are read from each one's own
    // EXIF data and keep the order of the frames, so entry 0 is the -2 file.
    img->setHdrFrames({fixtures::readFile(jpegWithBias("f1.jpg", -2.0f)), fixtures::readFile(median)});
    ASSERT_EQ(img->hdrEVValues().size(), 2u);
    EXPECT_FLOAT_EQ(float(img->hdrEVValues()[0].numberAsDouble()), -2.0f);
    // New frames drop the cached values.
    img->setHdrFrames({fixtures::readFile(median)});
    ASSERT_EQ(img->hdrEVValues().size(), 1u);
    EXPECT_FLOAT_EQ(float(img->hdrEVValues()[0].numberAsDouble()), 0.7f);
}

TEST(QVImageDecode, ProfileOfAnotherColourModelIsRefused) {
    // An RGB file tagged with a Lab profile cannot be converted: a clear error, not garbage.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsUInt32Number n = 0;
    // Called twice, as lcms asks: a null buffer makes the first call report the size in n, and the
    // second fills the vector of that size.
    cmsSaveProfileToMem(lab, nullptr, &n);
    std::vector<std::uint8_t> icc(n);
    cmsSaveProfileToMem(lab, icc.data(), &n);
    cmsCloseProfile(lab);
    std::string path = fixtures::tempPath("labtagged.tif");
    OIIO::ImageSpec spec(4, 4, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())), icc.data());
    auto out = OIIO::ImageOutput::create(path);
    out->open(path, spec);
    std::vector<std::uint8_t> px(4 * 4 * 3, 50);
    out->write_image(OIIO::TypeDesc::UINT8, px.data());
    out->close();
    std::string error;
    EXPECT_FALSE(QVImage::withPath(path, &error));
    EXPECT_NE(error.find("Lab"), std::string::npos) << error;
}

}  // namespace

#include <tiffio.h>

namespace {

// Writes a palette TIFF by way of libtiff itself. The samples are indices into a colour table, so
// reading them as grey levels could give a plausible but wrong picture; a refusal is wanted
// instead.
TEST(QVImageDecode, IndexedImagesAreRefused) {
    std::string path = fixtures::tempPath("palette.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) r[i] = g[i] = b[i] = uint16_t(i * 257);
    // libtiff reads 2^8 = 256 entries from each array, a count it takes from BITSPERSAMPLE, so
    // that field has to be set first.
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    std::uint8_t row[4] = {0, 50, 100, 200};
    TIFFWriteScanline(t, row, 0, 0);
    TIFFWriteScanline(t, row, 1, 0);
    TIFFClose(t);
    std::string error;
    EXPECT_FALSE(QVImage::withPath(path, &error));
    EXPECT_NE(error.find("Indexed"), std::string::npos) << error;
}

}  // namespace

// A streaming decode hands over exactly the pixels a full decode keeps: across several bands,
// with an orientation applied, and at 16 bits; each row arrives once.
TEST(QVImageDecode, RowsStreamTheSamePixelsAsAFullDecode) {
    struct Case {
        const char* name;
        int w, h, orientation;
        bool sixteen;
    };
    const Case cases[] = {{"bands.jpg", 4000, 400, 0, false}, {"rotated.jpg", 40, 24, 6, false}, {"deep.png", 33, 17, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixtures::tempPath(c.name);
        if (c.sixteen) {
            std::vector<std::uint16_t> px(std::size_t(c.w) * c.h * 3);
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint16_t(i * 2654435761u >> 16);
            OIIO::ImageSpec spec(c.w, c.h, 3, OIIO::TypeDesc::UINT16);
            auto out = OIIO::ImageOutput::create(path);
            ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT16, px.data()) && out->close());
        } else {
            std::vector<std::uint8_t> rgb(std::size_t(c.w) * c.h * 3);
            for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t((i * 31) ^ (i >> 5));
            fixtures::ExifFields e;
            e.orientation = c.orientation;
            fixtures::writeJPEG(path, c.w, c.h, rgb, e);
        }
        auto full = QVImage::withPath(path);
        ASSERT_TRUE(full);
        const std::size_t w = full->imageWidth(), h = full->imageHeight();
        std::vector<float> streamed(w * h * 4, -1.0f);
        std::vector<int> delivered(h, 0);
        std::uint64_t begunW = 0, begunH = 0;
        QVImage::RowTarget target;
        target.begin = [&](std::uint64_t bw, std::uint64_t bh) {
            begunW = bw;
            begunH = bh;
            return true;
        };
        // y0 is included and y1 is not, and argb points at row y0, not at the top of the picture.
        // Placing the band by y0 makes the order of the bands irrelevant.
        target.rows = [&](std::uint64_t y0, std::uint64_t y1, const float* argb) {
            std::memcpy(streamed.data() + y0 * w * 4, argb, (y1 - y0) * w * 16);
            for (std::uint64_t y = y0; y < y1; ++y) ++delivered[y];
        };
        auto rows = QVImage::withPathRows(path, target);
        ASSERT_TRUE(rows);
        // The result still knows its size but holds no pixels, because those went to the target.
        EXPECT_EQ(rows->data(), nullptr);
        EXPECT_EQ(begunW, w);
        EXPECT_EQ(begunH, h);
        EXPECT_EQ(rows->imageWidth(), w);
        // Counts the rows delivered exactly once, so a row that is missed and one that comes twice
        // both lower the total.
        EXPECT_EQ(std::count(delivered.begin(), delivered.end(), 1), std::ptrdiff_t(h));
        EXPECT_EQ(std::memcmp(streamed.data(), full->data(), w * h * 16), 0);
    }
    // A target that refuses the size stops the decode.
    QVImage::RowTarget refuse;
    refuse.begin = [](std::uint64_t, std::uint64_t) { return false; };
    refuse.rows = [](std::uint64_t, std::uint64_t, const float*) { FAIL() << "rows after a refusal"; };
    std::string why;
    // Decodes the file the last case above left on disk, so this has to follow the loop.
    EXPECT_FALSE(QVImage::withPathRows(fixtures::tempPath("deep.png"), refuse, &why));
    EXPECT_FALSE(why.empty());
}

// Memory or a thread that runs short part-way through a decode, in the caller's row target (a
// frame being filled) or while the rows are made: the file is named with "not enough memory",
// never with the allocator's own words; any other failure there says the file cannot be decoded,
// and why.
TEST(QVImageDecode, MemoryThatRunsOutPartWayIsSaidAsSuch) {
    const std::string path = fixtures::tempPath("short of memory.jpg");
    std::vector<std::uint8_t> rgb(std::size_t(64) * 48 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 7);
    fixtures::writeJPEG(path, 64, 48, rgb, fixtures::ExifFields{});
    enum class Where { begin, rows };
    // Each case says which callback throws, what it throws and the whole message expected. A
    // system_error with resource_unavailable_try_again is what std::thread raises when no thread
    // can be started, so it counts as a shortage. The runtime_error keeps its own text after the
    // file name.
    const struct {
        Where where;
        std::function<void()> raise;
        const char* says;
    } cases[] = {
        {Where::begin, [] { throw std::bad_alloc(); }, "\"short of memory.jpg\": not enough memory"},
        {Where::rows, [] { throw std::bad_alloc(); }, "\"short of memory.jpg\": not enough memory"},
        {Where::rows, [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         "\"short of memory.jpg\": not enough memory"},
        {Where::rows, [] { throw std::runtime_error("a row went astray"); },
         "\"short of memory.jpg\": cannot be decoded: a row went astray"},
    };
    for (const auto& c : cases) {
        QVImage::RowTarget target;
        target.begin = [&](std::uint64_t, std::uint64_t) {
            if (c.where == Where::begin) c.raise();
            return true;
        };
        // Only the last band: some rows are already in when memory runs out.
        target.rows = [&](std::uint64_t, std::uint64_t y1, const float*) {
            // y1 is exclusive, so 48, the height, marks the band that holds the last row.
            if (c.where == Where::rows && y1 == 48) c.raise();
        };
        std::string why;
        EXPECT_FALSE(QVImage::withPathRows(path, target, &why));
        EXPECT_EQ(why, c.says);
    }
}
