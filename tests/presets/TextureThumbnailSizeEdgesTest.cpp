// A texture thumbnail's pixel size on a screen of one and a half pixels to the point: points
// times the density, a half rounded up, for wide and tall thumbnails alike.

#include <gtest/gtest.h>

#include "PresetsTestUtil.h"
#include "presets/QVTexture.h"

using namespace presets_test;

namespace {

class TextureThumbnailSizeEdges : public ScratchFixture {};

TEST_F(TextureThumbnailSizeEdges, AHalfPixelRoundsUpEitherWayRound) {
    const fs::path file = root / "grey.png";
    writeImage(file, 90, 60, [](std::size_t, std::size_t) { return std::array<std::uint8_t, 3>{128, 128, 128}; });
    QVTexture::setBackingScaleFactor(1.5);
    const auto texture = QVTexture::textureWithPath(file.string());
    ASSERT_TRUE(texture);
    const struct {
        double w, h;
        std::size_t pw, ph;
    } cases[] = {
        // 45 x 1.5 = 67.5 up to 68; 15 x 1.5 = 22.5 up to 23; 20 x 1.5 = 30.
        {45, 15, 68, 23}, {15, 45, 23, 68}, {20, 45, 30, 68}, {45, 20, 68, 30},
    };
    for (const auto& c : cases) {
        const auto thumb = texture->thumbnailWithSize({c.w, c.h}, false);
        ASSERT_TRUE(thumb) << c.w << " x " << c.h;
        EXPECT_EQ(thumb->width, c.pw) << c.w << " x " << c.h;
        EXPECT_EQ(thumb->height, c.ph) << c.w << " x " << c.h;
    }
}

}  // namespace
