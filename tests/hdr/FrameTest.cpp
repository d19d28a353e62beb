/*
 * Checks the helpers around pfs::Frame: scaling a list of frames to a range, converting to ARGB
 * buffers and OpenCV matrices and back, opening image files, making thumbnails and writing a
 * matrix out as a diagnostic PNG. Small synthetic pictures are used so that the expected pixels
 * can be worked out by hand. Frames are released with PfsFrameClean and ARGB buffers with free.
 * The openers differ in how they report failure, by a null result, an empty one or a frame of size
 * 0 x 0, and the tests pin down which does what.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "HdrTestUtil.h"
#include "foundation/TemporaryDirectory.h"
#include "hdr/core/Frame.h"

using hdrtest::makeFrame;

namespace {

TEST(FrameNormalisation, MapsCommonRangeOntoUnit) {
    // Pixel 0 holds 0.02, 0.12, 0.22 and pixel 1 holds 3.5, 2.5, 1.5. The minimum and maximum both
    // lie in red, so red must land on exactly 0 and 1.
    pfs::Frame* f = makeFrame(2, 1, [](int x, int, int c) { return x == 0 ? 0.02f + 0.1f * c : 3.5f - c; });
    std::vector<pfs::Frame*> list{f};
    ASSERT_TRUE(normalize_hdr(list, 0.0f, 1.0f));
    const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(f));
    EXPECT_FLOAT_EQ(p.r[0], 0.0f);
    EXPECT_FLOAT_EQ(p.r[1], 1.0f);
    EXPECT_TRUE(checkFrame(f));
    PfsFrameClean(list);
}

TEST(FrameNormalisation, ClampedRangeAndFlatFrame) {
    struct Case {
        float in, out;
    };
    // The limits 0.25 and 0.75 set the scale here: 0.5 becomes (0.5 - 0.25) / 0.5 = 0.5, while 0.1
    // and 0.9 lie outside and are clamped.
    const std::vector<Case> cases = {{0.1f, 0.0f}, {0.5f, 0.5f}, {0.9f, 1.0f}};
    for (const Case& c : cases) {
        std::vector<pfs::Frame*> list{hdrtest::constantFrame(1, 1, c.in)};
        ASSERT_TRUE(normalize_hdr(list, 0.25f, 0.75f));
        EXPECT_FLOAT_EQ(PfsGetRGB(list[0]).g[0], c.out);
        PfsFrameClean(list);
    }
    std::vector<pfs::Frame*> flat{hdrtest::constantFrame(3, 3, 0.4f)};
    // With limits 0 and 1 the scale comes from the frame's own minimum and maximum; a flat frame
    // has no spread to divide by, so the call returns false.
    EXPECT_FALSE(normalize_hdr(flat, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(PfsGetRGB(flat[0]).r[4], 0.4f);  // left untouched
    PfsFrameClean(flat);
    std::vector<pfs::Frame*> black{hdrtest::constantFrame(3, 3, 0.0f)};
    EXPECT_FALSE(normalize_hdr(black, 0.0f, 1.0f));
    PfsFrameClean(black);

    // With no frames the minimum exceeds the maximum. FLT_MIN is the smallest positive normal
    // float, not a negative number.
    const auto empty = min_max_frame({});
    EXPECT_EQ(empty.first, FLT_MAX);
    EXPECT_EQ(empty.second, FLT_MIN);
}

TEST(FrameConversions, ArgbAndOpenCVRoundTrip) {
    pfs::Frame* f = makeFrame(2, 1, [](int x, int, int c) { return 0.1f * (x * 3 + c + 1); });
    float* argb = GetARGBDataFromPfsFrame(f, 1.0f);
    // Alpha comes first in each pixel and is 1; the colours count up from 0.1 to 0.6 across the
    // two pixels.
    const float expected[8] = {1, 0.1f, 0.2f, 0.3f, 1, 0.4f, 0.5f, 0.6f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(argb[i], expected[i]);
    std::free(argb);

    pfs::Frame* g = makeFrame(7, 5, [](int x, int y, int c) { return x * 0.01f + y * 0.1f + c; });
    cv::Mat m = cvMatFromPfsFrame(g);
    EXPECT_EQ(m.type(), CV_32FC3);
    // at() takes row before column, so this is x = 3, y = 2; element 0 is blue, channel 2 of the
    // frame, hence the + 2.
    EXPECT_FLOAT_EQ(m.at<cv::Vec3f>(2, 3)[0], 0.03f + 0.2f + 2.0f);  // blue first
    pfs::Frame* back = pfsFrameFromCVMat(m);
    ASSERT_NE(back, nullptr);
    for (int c = 0; c < 3; ++c) {
        const ConstRGBPlanes a = PfsGetRGB(static_cast<const pfs::Frame*>(g));
        const ConstRGBPlanes b = PfsGetRGB(static_cast<const pfs::Frame*>(back));
        for (int i = 0; i < 35; ++i) {
            EXPECT_EQ(a.r[i], b.r[i]);
            EXPECT_EQ(a.b[i], b.b[i]);
        }
    }
    // Only float input is shown to convert; an 8-bit matrix is refused with null, not scaled.
    EXPECT_EQ(pfsFrameFromCVMat(cv::Mat(3, 3, CV_8UC3)), nullptr);
    // OpenCV packs a type as depth + (channels - 1) x 8, so 21 is 5 (32F) + 2 x 8.
    EXPECT_EQ(matTypeToStr(21), "32FC3");
    PfsFrameClean(f);
    PfsFrameClean(g);
    PfsFrameClean(back);
}

TEST(FrameConversions, CreateRefusesImpossibleSizes) {
    EXPECT_EQ(PfsCreateFrame(0, 10), nullptr);
    EXPECT_EQ(PfsCreateFrame(-1, 10), nullptr);
    // 10^10 pixels do not fit an int, so the size is refused like zero and negative ones.
    EXPECT_EQ(PfsCreateFrame(100000, 100000), nullptr);
}

}  // namespace

#include <fstream>

#include <OpenImageIO/imageio.h>
#include <opencv2/imgcodecs.hpp>

#include "hdr/core/FrameLoading.h"

namespace {

TEST(FrameOpeners, OpenCVAndUniversalOpeners) {
    hdrtest::TempDir dir;
    cv::Mat m(6, 9, CV_8UC3);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(20 + x, 40 + y * 10, 200);
    const std::string png = dir.file("g.png");
    ASSERT_TRUE(cv::imwrite(png, m));

    pfs::Frame* f = openFrameFromImageFileWithOpenCV(png);
    ASSERT_NE(f, nullptr);
    const auto [mn, mx] = min_max_frame({f});
    // This opener stretches the values: the smallest sample, 20 in blue, becomes 0 and the
    // largest, 200 in red, becomes 1.
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 1.0f);
    EXPECT_STREQ(f->getTags()->getString("FILE_NAME"), png.c_str());
    PfsFrameClean(f);

    // The file's own values, no colour management: R of the PNG is the B of OpenCV's order.
    pfs::Frame* u = openFrameFromFileUniversal(png, 32, nullptr, 0, 0);
    ASSERT_NE(u, nullptr);
    EXPECT_FLOAT_EQ(PfsGetRGB(u).r[0], 200.0f / 255.0f);
    // Index 8 is the last pixel of the top row, where blue is 20 + 8.
    EXPECT_FLOAT_EQ(PfsGetRGB(u).b[8], 28.0f / 255.0f);
    PfsFrameClean(u);

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // openers run.
    std::ofstream(dir.file("t.png")) << "text";
    pfs::Frame* none = openFrameFromFileUniversal(dir.file("t.png"), 32, nullptr, 0, 0);
    // The universal opener answers a file it can't decode with a 0 x 0 frame, which still has to
    // be released; callers must test the size, not the pointer.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getWidth(), 0);
    EXPECT_EQ(none->getHeight(), 0);
    PfsFrameClean(none);
    EXPECT_EQ(CreateCGImageRefFromFile(dir.file("t.png"), 0.0, false), nullptr);
    EXPECT_TRUE(thumbnailJPEGDataFromImageAtPath(dir.file("t.png"), 0.0).empty());
    EXPECT_EQ(openFrameFromImageFileWithOpenCV(dir.file("t.png")), nullptr);
    EXPECT_EQ(openFrameFromFile(dir.file("t.png").c_str(), nullptr, nullptr), nullptr);

    // A JPEG whose compressed data was changed in the middle: OpenCV would draw it with stripes.
    cv::Mat noisy(48, 64, CV_8UC3);
    // Noise compresses badly, so the coded pixel data makes up much of the file and its middle
    // falls in there, away from the headers.
    cv::randu(noisy, cv::Scalar::all(0), cv::Scalar::all(255));
    const std::string jpg = dir.file("damaged.jpg");
    ASSERT_TRUE(cv::imwrite(jpg, noisy));
    std::vector<char> bytes;
    {
        std::ifstream in(jpg, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // XOR with a nonzero value changes each of the 32 bytes.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 32; ++i) bytes[i] ^= 0x55;
    std::ofstream(jpg, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    // Sets the premise: imread still returns a picture, so the refusals below can't be put down to
    // it failing.
    ASSERT_FALSE(cv::imread(jpg).empty());
    std::string why;
    EXPECT_FALSE(imageFileDecodesWhole(jpg, &why));
    EXPECT_NE(why.find("\"damaged.jpg\" is damaged or incomplete: Corrupt JPEG data"), std::string::npos) << why;
    EXPECT_EQ(openFrameFromImageFileWithOpenCV(jpg), nullptr);
    EXPECT_EQ(CreateCGImageRefFromFile(jpg, 0.0, false), nullptr);
    EXPECT_TRUE(thumbnailJPEGDataFromImageAtPath(jpg, 0.0).empty());
}

}  // namespace

namespace {

TEST(FrameOpeners, ThumbnailIsJpegCompressedTiffOfTheFullImage) {
    hdrtest::TempDir dir;
    // A 16-bit file: the decoded bitmap keeps its depth, the thumbnail is 8-bit.
    cv::Mat m(20, 30, CV_16UC3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) m.at<cv::Vec3w>(y, x) = cv::Vec3w(1000 * x, 3000 * y, 40000);
    const std::string png = dir.file("w.png");
    ASSERT_TRUE(cv::imwrite(png, m));
    qv::BitmapRef bitmap = CreateCGImageRefFromFile(png, 0.0, false);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->bitsPerComponent, 16u);
    EXPECT_EQ(bitmap->width, 30u);

    const std::vector<std::uint8_t> tiff = thumbnailJPEGDataFromImageAtPath(png, 1.0);
    ASSERT_GT(tiff.size(), 8u);
    // A TIFF opens with "II" for little-endian or "MM" for big-endian.
    EXPECT_EQ(tiff[0], 'I');  // little-endian TIFF
    const std::string copy = dir.file("thumb.tif");
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(tiff.data()), std::streamsize(tiff.size()));
    auto in = OIIO::ImageInput::open(copy);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().width, 30);
    EXPECT_EQ(in->spec().height, 20);
    EXPECT_EQ(in->spec().get_string_attribute("compression"), "jpeg");
    std::vector<std::uint8_t> px(30 * 20 * 3);
    // Reads channels 0 up to, not including, 3 as interleaved bytes, which fits the 30 x 20 x 3
    // buffer.
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeUInt8, px.data()));
    // Pixel (x 10, y 5): R = 40000, G = 15000, B = 10000 of 65535 (OpenCV stores B, G, R).
    const std::size_t i = (5 * 30 + 10) * 3;
    // The expected bytes are about 155.6, 58.4 and 38.9; the margin of 4 allows for JPEG loss.
    EXPECT_NEAR(px[i], 40000.0 * 255.0 / 65535.0, 4.0);
    EXPECT_NEAR(px[i + 1], 15000.0 * 255.0 / 65535.0, 4.0);
    EXPECT_NEAR(px[i + 2], 10000.0 * 255.0 / 65535.0, 4.0);
}

}  // namespace

namespace {

TEST(FrameDiagnostics, ShowWindowWritesAPngInsteadOfBlocking) {
    cv::Mat m(2, 3, CV_32FC3, cv::Scalar(0.0, 0.5, 1.0));
    const std::string path = showWindow(m, "ghost mask/1", true);  // returns although wait is set
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), qv::TemporaryDirectory::shared()->path());
    EXPECT_EQ(std::filesystem::path(path).extension(), ".png");
    // Space and slash both turn into underscores, so the title can't name a subfolder. rfind with
    // position 0 tests for a prefix.
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("ghost_mask_1-", 0), 0u);
    const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC3);
    // 0.5 x 255 = 127.5 is rounded to 128.
    EXPECT_EQ(back.at<cv::Vec3b>(1, 2), cv::Vec3b(0, 128, 255));
    // The PNG lies in the shared temporary directory, not in a TempDir of this test, so it is
    // removed by hand.
    std::filesystem::remove(path);
    EXPECT_TRUE(showWindow(cv::Mat(), "empty", false).empty());
}

}  // namespace
