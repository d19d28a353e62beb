// The size of a scaled copy of the whole image (the layer controller's 500 x 500 thumbnail
// source): the scale fits the longer side, never enlarges, and the far edge is rounded up, a
// half as well as a quarter; portrait images get their landscape twins' sizes turned.
#include <gtest/gtest.h>

#include <cstdlib>

#include "image/QVImage.h"

namespace {

QVImage::Ref plain(std::uint64_t w, std::uint64_t h) {
    auto* buffer = static_cast<float*>(std::calloc(std::size_t(w) * h * 4, sizeof(float)));
    return QVImage::withBuffer(buffer, w, h);
}

TEST(CutSizeEdges, AScaledCopyRoundsItsFarEdgeUpInBothOrientations) {
    const struct {
        std::uint64_t w, h;
        std::uint64_t outW, outH;
    } cases[] = {
        // s = 0.5: 600 x 0.5 = 300, 601 x 0.5 = 300.5 up to 301.
        {1000, 600, 500, 300}, {600, 1000, 300, 500}, {1000, 601, 500, 301}, {601, 1000, 301, 500},
        // s = 0.25: 1201 x 0.25 = 300.25 up to 301.
        {2000, 1201, 500, 301}, {1201, 2000, 301, 500},
        // Never enlarged; the whole of an image of exactly the size.
        {400, 300, 400, 300}, {300, 400, 300, 400}, {500, 500, 500, 500},
    };
    for (const auto& c : cases) {
        const QVImage::Ref image = plain(c.w, c.h);
        ASSERT_TRUE(image);
        const QVImage::Ref small = image->QVImageConstrainedToSize({500, 500});
        ASSERT_TRUE(small) << c.w << " x " << c.h;
        EXPECT_EQ(small->imageWidth(), c.outW) << c.w << " x " << c.h;
        EXPECT_EQ(small->imageHeight(), c.outH) << c.w << " x " << c.h;
    }
}

}  // namespace
