/*
 * Runs pixel operations once on a single thread and once without that limit, and demands identical
 * bytes, since splitting the work must not change rounding or leave seams. Each operation receives
 * its own freshly built image and returns its pixels as a vector, so it may work in place or
 * produce an image of another size. A separate test covers a file whose extension and content
 * disagree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "Fixtures.h"
#include "foundation/Parallel.h"
#include "image/QVEVWBFilter.h"
#include "image/QVImage.h"

namespace {

QVImage::Ref pattern(std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(qv::allocPixels(w * h * 16));
    for (std::size_t i = 0; i < w * h; ++i) {
        buf[i * 4] = 1.0f;
        // Gives repeatable values from 0 to 1 that differ between neighbours and channels: pixel 0
        // has 101 / 996 in red and 202 / 996 in green. A flat image could hide pixels taken from
        // the wrong place.
        for (int c = 1; c < 4; ++c) buf[i * 4 + c] = float((i * 37 + std::size_t(c) * 101) % 997) / 996.0f;
    }
    return QVImage::withBuffer(buf, w, h);
}

// Runs `op` on a fresh copy of the pattern with one thread and with many; same bytes expected.
void expectSameBytes(const char* what, const std::function<std::vector<float>(QVImage&)>& op) {
    std::vector<float> one, many;
    {
        // The limit lasts until the closing brace, so the second run below is free of it.
        qv::ScopedThreadLimit limit(1);
        auto img = pattern(123, 77);
        one = op(*img);
    }
    auto img = pattern(123, 77);
    many = op(*img);
    // Sizes must agree before memcmp, which reads the first result's length from both vectors.
    ASSERT_EQ(one.size(), many.size()) << what;
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0) << what;
}

// Copies the floats out, so the result outlives images created inside an operation.
std::vector<float> pixels(const QVImage& img) {
    return std::vector<float>(img.data(), img.data() + img.imageWidth() * img.imageHeight() * 4);
}

TEST(ThreadInvariance, PixelOperations) {
    QVCamData cam = QVDefaultCamData();
    // Unequal multipliers, off-diagonal matrix terms and a lower maximum keep the raw arithmetic
    // from collapsing into a plain copy.
    cam.pre_mul[0] = 2.1f;
    cam.pre_mul[2] = 1.4f;
    cam.rgb_cam[0][1] = -0.2;
    cam.rgb_cam[1][0] = 0.3;
    cam.rgbMax = 60000;
    expectSameBytes("raw white balance", [&](QVImage& img) {
        auto raw = fixtures::withRecord(img.copy(), cam);
        QVEVWBFilter f;
        f.calculateRAWScale();
        // Input and output are the same image here, so the in-place case is covered; the
        // temperature case below uses two.
        f.filterRawImage(raw.get(), raw.get(), 4300.0f, 1.1f, 1.0f);
        return pixels(*raw);
    });
    expectSameBytes("temperature", [](QVImage& img) {
        auto out = img.copy();
        QVEVWBFilter().filterNormalImage(&img, out.get(), 3100.0f, 0.9f, 1.0f);
        return pixels(*out);
    });
    expectSameBytes("cut-out", [](QVImage& img) {
        // 100 x 60 shrinks to 37 x 41, ratios of about 2.70 and 1.46, so output pixels don't line
        // up with whole source pixels.
        auto small = img.QVImageFromRect({3, 5, 100, 60}, {37, 41}, true);
        return pixels(*small);
    });
    expectSameBytes("rotated crop", [](QVImage& img) { return pixels(*img.cropByRect({10, 7, 90, 50}, 0.3)); });
    expectSameBytes("sRGB to working", [](QVImage& img) {
        img.adjustColorSpace();
        return pixels(img);
    });
    expectSameBytes("power", [](QVImage& img) {
        QVImage::raiseToPower(img.data(), img.imageWidth(), img.imageHeight(), 2.2f);
        return pixels(img);
    });
}

TEST(ExceptionalTypes, X3fIsTriedAsRawThenDecodedNormally) {
    std::string path = fixtures::tempPath("photo.x3f");
    // JPEG bytes under an x3f name: the type comes from the content, while the raw flag stays set.
    fixtures::writeJPEG(path, 8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 77));
    std::string error;
    auto img = QVImage::withPath(path, &error);
    ASSERT_TRUE(img) << error;
    EXPECT_TRUE(img->isRawImage());
    EXPECT_EQ(img->type(), "public.jpeg");
    // A set raw flag therefore doesn't imply camera data; the record can still be the default one.
    EXPECT_TRUE(QVCamDataIsDefault(img->camData()));
}

}  // namespace
