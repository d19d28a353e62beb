// Numbers of a file's or a document's image properties as integers: a real far beyond the
// integer range, infinity or NaN must not reach an unchecked cast (undefined behaviour, which
// the sanitizer build of these tests reports), and an int is never a wrapped-round 64-bit value.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "image/Properties.h"
#include "image/QVImage.h"

namespace {

using qv::PlistValue;

TEST(Properties, NumbersBecomeIntegersWithinTheirRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        PlistValue value;
        std::int64_t integer;
        int asInt;
    } cases[] = {
        {PlistValue::integer(6), 6, 6},
        {PlistValue::real(6.9), 6, 6},
        {PlistValue::real(-6.9), -6, -6},
        {PlistValue::real(1.2e222), INT64_MAX, INT_MAX},
        {PlistValue::real(-1.2e222), INT64_MIN, INT_MIN},
        {PlistValue::real(inf), INT64_MAX, INT_MAX},
        {PlistValue::real(std::nan("")), 0, 0},
        {PlistValue::real(9223372036854775808.0), INT64_MAX, INT_MAX},  // 2^63, one past the top
        {PlistValue::integer((std::int64_t(1) << 32) + 6), (std::int64_t(1) << 32) + 6, INT_MAX},  // not 6
        {PlistValue::integer(-(std::int64_t(1) << 40)), -(std::int64_t(1) << 40), INT_MIN},
        {PlistValue::string("6"), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.isString() ? c.value.stringValue() : std::to_string(c.value.numberAsDouble()));
        EXPECT_EQ(qv::propInteger(c.value), c.integer);
        EXPECT_EQ(qv::propInt(c.value), c.asInt);
    }
}

TEST(Properties, AnOrientationBeyondTheIntegerRangeIsNoneOfTheEight) {
    auto* buf = static_cast<float*>(qv::allocPixels(16));
    auto image = QVImage::withBuffer(buf, 1, 1);
    qv::PropDict props;
    props.set(qv::prop::kOrientation, PlistValue::real(1.2e222));
    image->setImageProperties(props);
    EXPECT_EQ(image->orientation(), INT_MAX);
}

// Crops of a picture at geometry no picture has, as arithmetic on a damaged document gives it.
TEST(Properties, CropsAtGeometryBeyondAnyPictureGiveNothing) {
    const std::size_t w = 8, h = 6;
    auto* buf = static_cast<float*>(qv::allocPixels(w * h * 16));
    for (std::size_t i = 0; i < w * h * 4; ++i) buf[i] = 0.5f;
    auto image = QVImage::withBuffer(buf, w, h);
    const double nan = std::nan("");
    const qv::Rect rects[] = {{0, 0, 1.2e222, 4}, {nan, 0, 4, 4}, {0, -1.2e222, 4, 4}, {0, 0, 4, nan}};
    for (const qv::Rect& r : rects) {
        EXPECT_FALSE(image->cropByRect(r, 0.0));
        EXPECT_FALSE(image->QVImageFromRect(r, {4, 4}, true));
    }
    EXPECT_FALSE(image->cropByRect({0, 0, 4, 4}, nan));
    EXPECT_FALSE(image->QVImageFromRect({0, 0, 4, 4}, {1.2e222, 4}, true));
    EXPECT_TRUE(image->cropByRect({1, 1, 4, 4}, 0.1));  // and the ordinary crop still works
}

}  // namespace
