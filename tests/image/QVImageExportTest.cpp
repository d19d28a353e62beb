/*
 * Checks the way out of an image: float pixels become bitmaps of 8, 16 or 32 bits in a chosen
 * colour space, bitmaps become files, and cuts, scalings and rotated crops become new images. Most
 * tests start from makeImage or constantImage, which fill a buffer of A, R, G, B floats and hand
 * it to QVImage, then export and compare bytes, files read back or pixels with numbers worked out
 * here. Colour conversions are held against lcms2 run in floats. Buffers store rows from the top,
 * while rectangles count them from the bottom, so many expected values include that flip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include <OpenImageIO/imageio.h>
#include <lcms2.h>

#include "Fixtures.h"
#include "foundation/Parallel.h"
#include "image/QVImage.h"

namespace {

// Calls fill row by row from the top with a pointer to one pixel's four floats. fill has to write
// all four, A included, because nothing here clears the buffer first. The image then works on this
// same buffer, which the helper does not free.
QVImage::Ref makeImage(std::size_t w, std::size_t h, const std::function<void(std::size_t, std::size_t, float*)>& fill) {
    auto* buf = static_cast<float*>(qv::allocPixels(w * h * 16));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) fill(x, y, buf + (y * w + x) * 4);
    return QVImage::withBuffer(buf, w, h);
}

QVImage::Ref constantImage(std::size_t w, std::size_t h, float r, float g, float b) {
    return makeImage(w, h, [&](std::size_t, std::size_t, float* p) {
        p[0] = 1.0f;
        p[1] = r;
        p[2] = g;
        p[3] = b;
    });
}

// Exact float conversion of one working-space colour into a target profile.
void referenceFromWorking(const qv::ColorProfile& target, const float* in, float* out, std::size_t n = 1,
                          std::size_t inStep = 3) {
    auto w = qv::workingColorSpace();
    cmsHPROFILE s = cmsOpenProfileFromMem(w->icc().data(), cmsUInt32Number(w->icc().size()));
    cmsHPROFILE d = cmsOpenProfileFromMem(target.icc().data(), cmsUInt32Number(target.icc().size()));
    // Both sides are floats, so out-of-gamut colours can come out below 0 or above 1; the callers
    // clamp them before comparing.
    cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_FLT, d, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
    // inStep is the distance in floats between input colours: 3 for packed RGB, 4 to walk an A, R,
    // G, B buffer from its first red value. The output is packed.
    for (std::size_t i = 0; i < n; ++i) cmsDoTransform(t, in + i * inStep, out + i * 3, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(s);
    cmsCloseProfile(d);
}

// An unreadable file and a file without a profile both give an empty vector. The attribute is a
// byte array, so the size of its type is the profile's length.
std::vector<std::uint8_t> iccOf(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) return {};
    const OIIO::ParamValue* p = in->spec().find_attribute("ICCProfile");
    if (!p) return {};
    auto* b = static_cast<const std::uint8_t*>(p->data());
    return std::vector<std::uint8_t>(b, b + p->type().size());
}

TEST(QVImageExport, WorkingSpaceDepthsTruncate) {
    auto img = constantImage(3, 2, 1.0f, 0.5f, 0.25f);
    auto b8 = CreateCGImageFromDataF(img->data(), 3, 2, 8, img->colorSpace());
    ASSERT_TRUE(b8);
    EXPECT_EQ(b8->bytesPerRow, 9u);
    EXPECT_EQ(b8->bytes()[0], 255);
    EXPECT_EQ(b8->bytes()[1], 127);
    EXPECT_EQ(b8->bytes()[2], 63);
    auto b16 = CreateCGImageFromDataF(img->data(), 3, 2, 16, img->colorSpace());
    auto* p16 = reinterpret_cast<const std::uint16_t*>(b16->bytes());
    EXPECT_EQ(b16->bitmapInfo, 0x1000u);
    EXPECT_EQ(p16[0], 65535);
    EXPECT_EQ(p16[1], 32767);
    auto b32 = CreateCGImageFromDataF(img->data(), 3, 2, 32, img->colorSpace());
    EXPECT_EQ(b32->bitmapInfo, 0x2100u);
    EXPECT_EQ(reinterpret_cast<const float*>(b32->bytes())[2], 0.25f);
    EXPECT_FALSE(CreateCGImageFromDataF(img->data(), 3, 2, 12, img->colorSpace()));
}

TEST(QVImageExport, OutOfRangeValuesClampInsteadOfWrapping) {
    auto img = makeImage(4, 1, [](std::size_t x, std::size_t, float* p) {
        const float v[4] = {-0.5f, 1.5f, 300.0f, std::nanf("")};
        p[0] = 1.0f;
        p[1] = p[2] = p[3] = v[x];
    });
    auto b8 = CreateCGImageFromDataF(img->data(), 4, 1, 8, img->colorSpace());
    // Bytes 0, 3 and 6 are the red values of pixels 0, 1 and 2. Without a clamp, 1.5 * 255 = 382
    // cut to eight bits would leave 126, and a bright spot would turn dark.
    EXPECT_EQ(b8->bytes()[0], 0);
    EXPECT_EQ(b8->bytes()[3], 255);
    EXPECT_EQ(b8->bytes()[6], 255);
    auto b16 = CreateCGImageFromDataF(img->data(), 4, 1, 16, img->colorSpace());
    auto* p16 = reinterpret_cast<const std::uint16_t*>(b16->bytes());
    EXPECT_EQ(p16[0], 0);
    EXPECT_EQ(p16[3], 65535);
    EXPECT_EQ(p16[6], 65535);
}

TEST(QVImageExport, AlphaLayoutsAreRestored) {
    auto img = constantImage(2, 2, 1.0f, 0.5f, 0.25f);
    img->setRestoreAlpha(true);
    // A buffer image has 32-bit source depth: the working-space export with restored alpha
    // keeps floats.
    auto f = img->newCGImageForExport();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bitsPerComponent, 32u);
    EXPECT_EQ(f->components(), 3u);

    auto first = CreateCGImageFromDataFAlpha(img->data(), 2, 2, 8, qv::kAlphaFirst, img->colorSpace());
    ASSERT_TRUE(first);
    // A takes the first of four components here, so bytes 0 to 2 are A, R and G. With kAlphaLast
    // below, index 3 holds it instead.
    EXPECT_EQ(first->components(), 4u);
    EXPECT_EQ(first->bytes()[0], 255);
    EXPECT_EQ(first->bytes()[1], 255);
    EXPECT_EQ(first->bytes()[2], 127);
    auto last = CreateCGImageFromDataFAlpha(img->data(), 2, 2, 16, qv::kAlphaLast, img->colorSpace());
    auto* p = reinterpret_cast<const std::uint16_t*>(last->bytes());
    EXPECT_EQ(p[0], 65535);
    EXPECT_EQ(p[1], 32767);
    EXPECT_EQ(p[3], 65535);
    // Two pixels of four 2-byte components make 16 bytes; width * depth / 2 is short for width * 4
    // * depth / 8.
    EXPECT_EQ(last->bytesPerRow, 2u * 16 / 2);  // width x depth / 2
}

TEST(QVImageExport, FilesCarryTheirProfileAndValues) {
    auto img = constantImage(8, 4, 1.0f, 0.5f, 0.25f);

    // Working space, 8 bits: exact truncation.
    img->setExportDepth(8);
    auto working = img->newCGImageForExport();
    ASSERT_TRUE(working);
    std::string wpath = fixtures::tempPath("working.tif");
    ASSERT_TRUE(qv::writeImageFile(*working, "public.tiff", nullptr, wpath));
    EXPECT_EQ(iccOf(wpath), qv::workingColorSpace()->icc());
    {
        auto in = OIIO::ImageInput::open(wpath);
        std::vector<std::uint8_t> px(8 * 3);
        in->read_scanline(0, 0, OIIO::TypeDesc::UINT8, px.data());
        EXPECT_EQ(px[0], 255);
        EXPECT_EQ(px[1], 127);
        EXPECT_EQ(px[2], 63);
    }

    // 8-bit sRGB JPEG.
    img->setColorSpaceType(qv::kColorSpaceSRGB);
    auto srgb = img->newCGImageForExport();
    ASSERT_TRUE(srgb);
    EXPECT_EQ(srgb->bitsPerComponent, 8u);
    std::string jpath = fixtures::tempPath("srgb.jpg");
    ASSERT_TRUE(qv::writeImageFile(*srgb, "public.jpeg", nullptr, jpath));
    EXPECT_EQ(iccOf(jpath), qv::sRGBColorSpace()->icc());
    float in[3] = {1.0f, 0.5f, 0.25f}, want[3];
    referenceFromWorking(*qv::sRGBColorSpace(), in, want);
    for (int c = 0; c < 3; ++c) {
        int expected = int(std::clamp(want[c], 0.0f, 1.0f) * 255.0f);
        EXPECT_NEAR(srgb->bytes()[c], expected, 1) << c;
    }

    // 16-bit ProPhoto TIFF, read back within one step of the exact conversion.
    img->setColorSpaceType(qv::kColorSpaceProPhoto);
    img->setExportDepth(16);
    auto pro = img->newCGImageForExport();
    ASSERT_TRUE(pro);
    std::string ppath = fixtures::tempPath("prophoto.tif");
    ASSERT_TRUE(qv::writeImageFile(*pro, "public.tiff", nullptr, ppath));
    EXPECT_EQ(iccOf(ppath), qv::proPhotoColorSpace()->icc());
    referenceFromWorking(*qv::proPhotoColorSpace(), in, want);
    {
        auto rin = OIIO::ImageInput::open(ppath);
        ASSERT_EQ(rin->spec().format, OIIO::TypeDesc::UINT16);
        std::vector<std::uint16_t> px(8 * 3);
        rin->read_scanline(2, 0, OIIO::TypeDesc::UINT16, px.data());
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], std::clamp(want[c], 0.0f, 1.0f) * 65535.0f, 1.0) << c;
    }
    // Decoding it again lands close to the working-space values.
    auto back = QVImage::withPath(ppath);
    ASSERT_TRUE(back);
    // 2e-4 is about 13 steps of 1 / 65535, room for two conversions and the 16-bit storage between
    // them.
    EXPECT_NEAR(back->data()[1], 1.0f, 2e-4);
    EXPECT_NEAR(back->data()[2], 0.5f, 2e-4);
    EXPECT_NEAR(back->data()[3], 0.25f, 2e-4);

    // 32-bit float TIFF in the working space.
    auto floats = CreateCGImageFromDataF(img->data(), 8, 4, 32, img->colorSpace());
    std::string fpath = fixtures::tempPath("float.tif");
    ASSERT_TRUE(qv::writeImageFile(*floats, "public.tiff", nullptr, fpath));
    EXPECT_EQ(iccOf(fpath), qv::workingColorSpace()->icc());
    {
        auto rin = OIIO::ImageInput::open(fpath);
        ASSERT_EQ(rin->spec().format, OIIO::TypeDesc::FLOAT);
        std::vector<float> px(8 * 3);
        rin->read_scanline(0, 0, OIIO::TypeDesc::FLOAT, px.data());
        EXPECT_EQ(px[0], 1.0f);
        EXPECT_EQ(px[1], 0.5f);
        EXPECT_EQ(px[2], 0.25f);
    }
}

TEST(QVImageExport, EveryTargetMatchesAnExactConversion) {
    // Red rises with x, green with y and blue along the diagonal, in steps of 1 / 15 from 0 to 1,
    // so the grid covers saturated corners as well as mixtures.
    auto img = makeImage(16, 16, [](std::size_t x, std::size_t y, float* p) {
        p[0] = 1.0f;
        p[1] = float(x) / 15.0f;
        p[2] = float(y) / 15.0f;
        p[3] = float((x + y) % 16) / 15.0f;
    });
    img->setExportDepth(16);
    for (int type : {1, 2, 3}) {
        img->setColorSpaceType(type);
        auto b = img->newCGImageForExport();
        ASSERT_TRUE(b) << type;
        auto target = qv::colorSpaceForType(type);
        EXPECT_EQ(b->colorSpace, target);
        auto* px = reinterpret_cast<const std::uint16_t*>(b->bytes());
        std::vector<float> want(256 * 3);
        referenceFromWorking(*target, img->data() + 1, want.data(), 256, 4);
        // Cutting off a fraction alone can cost almost one step, so the tolerance of 1.5 leaves
        // about half a step for float error in the conversion. ASSERT stops at the first bad value
        // instead of listing hundreds.
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(px[i * 3 + c], std::clamp(want[i * 3 + c], 0.0f, 1.0f) * 65535.0f, 1.5) << type << " " << i;
    }
}

TEST(QVImageExport, SameBytesWithOneAndManyThreads) {
    auto img = makeImage(300, 97, [](std::size_t x, std::size_t y, float* p) {
        p[0] = 1.0f;
        p[1] = float((x * 7 + y) % 300) / 299.0f;
        p[2] = float((x + y * 3) % 97) / 96.0f;
        p[3] = 0.3f;
    });
    img->setColorSpaceType(qv::kColorSpaceAdobeRGB);
    qv::BitmapRef one;
    {
        qv::ScopedThreadLimit limit(1);
        one = img->newCGImageForExport();
    }
    auto many = img->newCGImageForExport();
    ASSERT_TRUE(one && many);
    EXPECT_EQ(std::memcmp(one->bytes(), many->bytes(), one->bytesPerRow * one->height), 0);
}

TEST(QVImageExport, EncodedJpegKeepsProperties) {
    auto img = constantImage(16, 8, 0.2f, 0.4f, 0.6f);
    qv::PropDict exif;
    exif.set("ExposureBiasValue", qv::PlistValue::real(-2.0));
    exif.set("ExposureTime", qv::PlistValue::real(0.01));
    qv::PropDict props;
    props.set("{Exif}", qv::PlistValue::dictionary(exif));
    props.set("Orientation", qv::PlistValue::integer(3));
    std::vector<std::uint8_t> jpeg;
    auto bmp = img->CGImage();
    ASSERT_TRUE(qv::encodeImageData(*bmp, "public.jpeg", &props, jpeg));
    auto src = qv::ImageSource::createWithData(jpeg);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->type(), "public.jpeg");
    const qv::PropDict* e = qv::propSubDict(src->properties(), "{Exif}");
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(float(qv::propFind(*e, "ExposureBiasValue")->numberAsDouble()), -2.0f);
    EXPECT_EQ(qv::propInteger(*qv::propFind(src->properties(), "Orientation")), 3);
    // Frames made this way report their exposure bias.
    img->setHdrFrames({jpeg, {1, 2, 3}});
    const qv::PropArray& ev = img->hdrEVValues();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_FLOAT_EQ(float(ev[0].numberAsDouble()), -2.0f);
    EXPECT_TRUE(ev[1].isNull());
}

TEST(QVImageExport, CutOutsCountRowsFromTheBottom) {
    // Pixel value encodes its position: R = x, G = y (top-down).
    auto img = makeImage(20, 10, [](std::size_t x, std::size_t y, float* p) {
        p[0] = 1.0f;
        p[1] = float(x);
        p[2] = float(y);
        p[3] = 0.0f;
    });
    // Receives the size really cut, which can be smaller than the rectangle asked for. The
    // buffer's rows follow this width, so indexing has to use it.
    qv::Size got;
    // Rectangle at x 2, y 3 from the bottom, 5 x 4.
    float* cut = img->newDataFromRect({2, 3, 5, 4}, {100, 100}, &got, true);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(got.width, 5);
    EXPECT_EQ(got.height, 4);
    EXPECT_EQ(cut[1], 2.0f);
    EXPECT_EQ(cut[2], 3.0f);  // top row of the cut-out: 10 - 3 - 4 = 3
    EXPECT_EQ(cut[(3 * 5 + 4) * 4 + 2], 6.0f);
    // The buffer belongs to the caller and has to be released with free, not delete.
    std::free(cut);
    // Overhanging the right edge by 10 pixels cuts 10 pixels narrower.
    cut = img->newDataFromRect({15, 0, 15, 10}, {100, 100}, &got, true);
    EXPECT_EQ(got.width, 5);
    std::free(cut);
    // A negative origin is clipped, never read before the buffer.
    cut = img->newDataFromRect({-4, -2, 8, 6}, {100, 100}, &got, false);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(got.width, 4);
    EXPECT_EQ(got.height, 4);
    // Columns -4 to 3 leave 0 to 3 and rows -2 to 3 from the bottom leave 0 to 3, so the cut
    // starts at column 0 and at row 10 - 0 - 4 = 6 from the top.
    EXPECT_EQ(cut[1], 0.0f);
    EXPECT_EQ(cut[2], 6.0f);
    std::free(cut);
    // Nothing of the rectangle overlaps the picture, so there is no buffer at all, and nothing to
    // free.
    EXPECT_EQ(img->newDataFromRect({30, 0, 5, 5}, {10, 10}, &got, true), nullptr);
}

// A cut at the source's own scale is its rows copied, counted from the bottom, the same with one
// thread as with many (tall enough to be copied in several bands).
TEST(QVImageExport, AnUnscaledCutIsTheSourceRows) {
    const std::size_t W = 150, H = 300;
    auto img = makeImage(W, H, [](std::size_t x, std::size_t y, float* p) {
        p[0] = 1.0f;
        p[1] = float(x);
        p[2] = float(y);
        p[3] = float(x * y % 7);
    });
    // The top row of the cut is source row 300 - 11 - 250 = 39, and the cut size equals the
    // rectangle, which keeps the scale at 1.
    const std::size_t x0 = 7, fromBottom = 11, w = 120, h = 250;
    QVImage::Ref one;
    {
        qv::ScopedThreadLimit limit(1);
        one = img->QVImageFromRect({double(x0), double(fromBottom), double(w), double(h)}, {double(w), double(h)}, true);
    }
    auto many = img->QVImageFromRect({double(x0), double(fromBottom), double(w), double(h)}, {double(w), double(h)}, true);
    ASSERT_TRUE(one && many);
    ASSERT_EQ(many->imageWidth(), w);
    ASSERT_EQ(many->imageHeight(), h);
    EXPECT_EQ(std::memcmp(one->data(), many->data(), w * h * 16), 0);
    std::size_t wrong = 0;
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < w; ++c) {
            const float* p = many->data() + (r * w + c) * 4;
            const std::size_t sx = x0 + c, sy = H - fromBottom - h + r;  // the source's row, top-down
            if (p[0] != 1.0f || p[1] != float(sx) || p[2] != float(sy) || p[3] != float(sx * sy % 7)) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
}

// A scaled cut gives each pixel the mean of the source under it, each source pixel weighted by the
// part of it covered: 3 x 3 into 2 x 2, each output pixel covering one and a half source pixels
// each way (a whole one, then half of the middle one). With R = (x + 3 y) / 10 (y from the top)
// the mean is that of the covered x and y: 1/3 on the near side, 5/3 on the far one.
TEST(QVImageExport, AScaledCutIsTheMeanOfTheSourceUnderEachPixel) {
    auto img = makeImage(3, 3, [](std::size_t x, std::size_t y, float* p) {
        p[0] = 1.0f;
        p[1] = float(x + 3 * y) / 10.0f;
        p[2] = y == 2 ? 0.9f : 0.0f;  // the bottom row
        p[3] = 0.5f;
    });
    for (bool oneThread : {true, false}) {
        // An optional lets the limit exist for the first pass and not for the second, while still
        // lasting to the end of the loop body.
        std::optional<qv::ScopedThreadLimit> limit;
        if (oneThread) limit.emplace(1);
        auto cut = img->QVImageFromRect({0, 0, 3, 3}, {2, 2}, true);
        ASSERT_TRUE(cut);
        ASSERT_EQ(cut->imageWidth(), 2u);
        ASSERT_EQ(cut->imageHeight(), 2u);
        // near is (0 * 1 + 1 * 0.5) / 1.5 and far is (1 * 0.5 + 2 * 1) / 1.5.
        const double near = 1.0 / 3.0, far = 5.0 / 3.0;
        struct Case {
            int column, row;
            // bottomShare is the part of an output pixel lying on the source's bottom row: 0 for
            // the upper row of the result, and 1 of 1.5 rows for the lower one, giving 0.9 / 1.5 =
            // 0.6 in green.
            double meanX, meanY, bottomShare;
        };
        for (const Case& c : {Case{0, 0, near, near, 0}, Case{1, 0, far, near, 0}, Case{0, 1, near, far, 1 / 1.5},
                              Case{1, 1, far, far, 1 / 1.5}}) {
            const float* p = cut->data() + (c.row * 2 + c.column) * 4;
            EXPECT_NEAR(p[1], (c.meanX + 3 * c.meanY) / 10, 1e-6) << c.column << "," << c.row;
            EXPECT_NEAR(p[2], 0.9 * c.bottomShare, 1e-6) << c.column << "," << c.row;
            EXPECT_FLOAT_EQ(p[0], 1.0f);
            EXPECT_FLOAT_EQ(p[3], 0.5f);
        }
    }
}

TEST(QVImageExport, HalfSizeCopyIsHalfAndMarked) {
    auto img = constantImage(20, 10, 0.5f, 0.25f, 0.75f);
    img->setHdrFrames({{1, 2, 3}});
    auto half = img->QVImageFromRect({0, 0, 20, 10}, {10, 5}, true);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->imageWidth(), 10u);
    EXPECT_EQ(half->imageHeight(), 5u);
    EXPECT_EQ(half->bytesPerRow(), 160u);
    // This scaled copy is marked with mode 1 and drops the frames set on the original, while the
    // colour of a flat picture passes through the averaging unchanged.
    EXPECT_EQ(half->mode(), 1);
    EXPECT_TRUE(half->hdrFrames().empty());
    EXPECT_NEAR(half->data()[1], 0.5f, 1e-6);
    EXPECT_NEAR(half->data()[3], 0.75f, 1e-6);
    auto small = img->QVImageConstrainedToSize({5, 5});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->imageWidth(), 5u);
}

TEST(QVImageExport, RotatedCrop) {
    auto img = makeImage(12, 8, [](std::size_t x, std::size_t y, float* p) {
        p[0] = 1.0f;
        p[1] = float(x) / 11.0f;
        p[2] = float(y) / 7.0f;
        p[3] = 0.5f;
    });
    // The full rectangle with no rotation has to hand back the picture's colours, which rules out
    // a half-pixel shift in the sampling.
    auto same = img->cropByRect({0, 0, 12, 8}, 0.0);
    ASSERT_TRUE(same);
    for (int i = 0; i < 12 * 8; ++i)
        for (int c = 1; c < 4; ++c) ASSERT_FLOAT_EQ(same->data()[i * 4 + c], img->data()[i * 4 + c]);
    // Half a turn about the centre mirrors both ways.
    auto turned = img->cropByRect({0, 0, 12, 8}, M_PI);
    ASSERT_TRUE(turned);
    // The output's first pixel comes from the source's last one, column 11 of row 7. The small
    // tolerance allows for sin(M_PI), which is not quite 0 in floating point.
    EXPECT_NEAR(turned->data()[1], img->data()[(7 * 12 + 11) * 4 + 1], 1e-5);
    EXPECT_NEAR(turned->data()[2], img->data()[(7 * 12 + 11) * 4 + 2], 1e-5);
    // Outside the source stays black.
    auto shifted = img->cropByRect({10, 0, 4, 2}, 0.0);
    ASSERT_TRUE(shifted);
    // Unlike newDataFromRect, a crop keeps the size asked for when it overhangs. Columns 12 and 13
    // do not exist in the source, so pixels 2 and 3 of the row are filled in.
    EXPECT_EQ(shifted->imageWidth(), 4u);
    EXPECT_EQ(shifted->data()[3 * 4 + 1], 0.0f);
    EXPECT_FALSE(img->cropByRect({0, 0, 0, 5}, 0.0));
}

// A merged image keeps a limit of its own in each pixel's A; a crop carries it like the colours,
// and what it takes from outside the source is opaque black.
TEST(QVImageExport, CropCarriesEachPixelsA) {
    auto img = makeImage(12, 8, [](std::size_t x, std::size_t y, float* p) {
        p[0] = 0.1f + 0.05f * float(x) + 0.01f * float(y);
        p[1] = 0.5f;
        p[2] = 0.25f;
        p[3] = 0.75f;
    });
    auto a = [&](std::size_t x, std::size_t y) { return 0.1f + 0.05f * float(x) + 0.01f * float(y); };
    // {2, 1, 6, 4} keeps columns 2..7 and, counted from the bottom, rows 1..4: from the top 3..6.
    auto kept = img->cropByRect({2, 1, 6, 4}, 0.0);
    ASSERT_TRUE(kept);
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 6; ++x) ASSERT_FLOAT_EQ(kept->data()[(y * 6 + x) * 4], a(x + 2, y + 3)) << x << "," << y;
    auto turned = img->cropByRect({0, 0, 12, 8}, M_PI);
    ASSERT_TRUE(turned);
    EXPECT_NEAR(turned->data()[0], a(11, 7), 1e-5);
    auto shifted = img->cropByRect({10, 0, 4, 2}, 0.0);
    ASSERT_TRUE(shifted);
    // Column 10 is inside, and the top row is 8 - 0 - 2 = 6, so A is 0.1 + 0.5 + 0.06 = 0.66.
    // Pixel 3 would be column 13, outside, and gets 1.
    EXPECT_FLOAT_EQ(shifted->data()[0], a(10, 6));
    EXPECT_FLOAT_EQ(shifted->data()[3 * 4], 1.0f);
}

TEST(QVImageExport, AdjustColorSpaceConvertsFromSRGB) {
    auto img = constantImage(4, 4, 1.0f, 1.0f, 1.0f);
    // Treats the pixels as sRGB values and rewrites them in the working space within the same
    // image. White is 1 in both and stays put.
    ASSERT_TRUE(img->adjustColorSpace());
    EXPECT_NEAR(img->data()[1], 1.0f, 1e-4);
    auto mid = constantImage(1, 1, 0.5f, 0.5f, 0.5f);
    ASSERT_TRUE(mid->adjustColorSpace());
    // Undoes the sRGB curve: 0.5 is about 0.214 in linear light, which the working curve then
    // encodes. Neutral grey needs no change of primaries, so the curves are enough.
    double lin = std::pow((0.5 + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(mid->data()[2], qv::workingCurveFromLinear(lin), 2e-4);
}

}  // namespace

// Rows handed over band by band make the same file as the whole bitmap, whatever the band
// size (one row, a band that does not divide the height, more rows than the picture has).
TEST(QVImageExport, BandEncodingMatchesWholeEncoding) {
    struct Case {
        const char* type;
        std::size_t bitsPerComponent, components, bandRows;
    };
    const Case cases[] = {{"public.jpeg", 8, 3, 1},  {"public.jpeg", 8, 3, 7},  {"public.jpeg", 8, 3, 64},
                          {"public.jpeg", 8, 1, 5},  {"public.png", 16, 3, 3},  {"public.tiff", 8, 3, 4}};
    const std::size_t w = 37, h = 23;
    qv::PropDict exif;
    exif.set("ExposureBiasValue", qv::PlistValue::real(1.0));
    // A TIFF writer stamps the time of writing unless the file names one: the two encodings can
    // fall in different seconds.
    qv::PropDict tiff;
    tiff.set("DateTime", qv::PlistValue::string("2026:01:02 03:04:05"));
    qv::PropDict props;
    props.set("{Exif}", qv::PlistValue::dictionary(exif));
    props.set("{TIFF}", qv::PlistValue::dictionary(tiff));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.components) + "x" +
                     std::to_string(c.bitsPerComponent) + " bands of " + std::to_string(c.bandRows));
        auto bmp = qv::Bitmap::create(w, h, c.bitsPerComponent, c.components, qv::kAlphaNone,
                                      c.components == 3 ? qv::sRGBColorSpace() : qv::graySRGBColorSpace());
        ASSERT_TRUE(bmp);
        // A pattern with edges and gradients, so that every band's rows differ.
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w * c.components; ++x) {
                const unsigned v = unsigned((x * 7 + y * 13 + (x * y) % 11) * 97);
                if (c.bitsPerComponent == 8)
                    bmp->bytes()[y * bmp->bytesPerRow + x] = std::uint8_t(v);
                else
                    reinterpret_cast<std::uint16_t*>(bmp->bytes() + y * bmp->bytesPerRow)[x] = std::uint16_t(v * 61);
            }
        std::vector<std::uint8_t> whole, banded;
        ASSERT_TRUE(qv::encodeImageData(*bmp, c.type, &props, whole));
        std::vector<std::size_t> firstRows;
        // Describes the bitmap without its pixels, which are not among the fields copied, so the
        // band encoder has to get them from fill.
        qv::Bitmap layout;
        layout.width = bmp->width;
        layout.height = bmp->height;
        layout.bitsPerComponent = bmp->bitsPerComponent;
        layout.bitsPerPixel = bmp->bitsPerPixel;
        layout.bytesPerRow = bmp->bytesPerRow;
        layout.bitmapInfo = bmp->bitmapInfo;
        layout.colorSpace = bmp->colorSpace;
        // Writes rows y0 up to but not including y1 to the start of the buffer it is given,
        // bytesPerRow apart. The encoder decides when to ask for them, and a false return would
        // stop it.
        const auto fill = [&](std::size_t y0, std::size_t y1, std::uint8_t* rows) {
            firstRows.push_back(y0);
            std::memcpy(rows, bmp->bytes() + y0 * bmp->bytesPerRow, (y1 - y0) * bmp->bytesPerRow);
            return true;
        };
        ASSERT_TRUE(qv::encodeImageDataInBands(layout, c.bandRows, fill, c.type, &props, banded));
        EXPECT_EQ(banded, whole);
        ASSERT_FALSE(firstRows.empty());
        EXPECT_EQ(firstRows.front(), 0u);
        // Division rounded up: (23 + 7 - 1) / 7 = 4 bands, the last with 2 rows. It also shows
        // that fill is not called twice for a band.
        EXPECT_EQ(firstRows.size(), (h + c.bandRows - 1) / c.bandRows);
    }
}

TEST(QVImageExport, BandEncodingStopsWhenTheRowsFail) {
    qv::Bitmap layout;
    layout.width = 8;
    layout.height = 8;
    layout.bitsPerComponent = 8;
    layout.bitsPerPixel = 24;
    layout.bytesPerRow = 24;
    layout.colorSpace = qv::sRGBColorSpace();
    int calls = 0;
    const auto failing = [&](std::size_t y0, std::size_t, std::uint8_t* rows) {
        ++calls;
        // Bands are 2 rows of 24 bytes, matching the 2 passed to the encoder below; a larger band
        // there would need a larger fill here.
        std::memset(rows, 0, 2 * 24);
        return y0 == 0;
    };
    std::vector<std::uint8_t> out;
    std::string why;
    EXPECT_FALSE(qv::encodeImageDataInBands(layout, 2, failing, "public.jpeg", nullptr, out, &why));
    // The call for row 0 succeeds and the one for row 2 fails, and the bands at 4 and 6 are not
    // asked for. The output stays empty, with no partial file in it.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(why.empty());
    // Layouts with alpha are not taken.
    layout.bitsPerPixel = 32;
    // A fourth component brings the row to 8 * 4 = 32 bytes, so the sizes agree and alpha is what
    // gets the layout refused.
    layout.bytesPerRow = 32;
    layout.bitmapInfo = qv::kAlphaLast;
    EXPECT_FALSE(qv::encodeImageDataInBands(layout, 2, failing, "public.jpeg", nullptr, out, &why));
}

