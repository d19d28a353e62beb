// The byte kernels written once for every vector width, on each instruction set compiled in that
// this processor has: the running window sums of the byte box filter against each window summed
// out, and the canvas's texture bytes against the one-value form, over rows of every width that
// leaves a different tail short of a vector, and rows of several vectors.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "EveryTargetPlanes.h"
#include "kernels/TextureBytes.h"
#include "kernels/byte_box_interior.h"

namespace {
// Its own names: the file shares a unity unit with the other every-target tests.
namespace bytes_every_target {

const std::size_t kWidths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 61, 261};

// Column sums, mostly of real windows' size, some near 2^32 so that the sums wrap.
std::vector<std::uint32_t> columns(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint32_t> v(count);
    std::uint32_t h = seed * 2654435761u + 1;
    for (auto& c : v) {
        h = h * 1664525u + 1013904223u;
        c = (h >> 28) == 0 ? 0xFFFFFFFFu - (h >> 20) : (h >> 12) % 65026u;
    }
    return v;
}

TEST(ByteWindowSumsEveryTarget, EveryRowOnEveryTargetGivesEachWindowSummedOut) {
    rowplanes::onEveryTarget([](int64_t target) {
        for (std::size_t side : {1u, 2u, 3u, 5u, 13u, 64u})
            for (std::size_t n : kWidths)
                // The first sum taken as it is (the window's own) and shifted, as the filters' bands
                // start from sums of their own.
                for (std::uint32_t offset : {0u, 7u, 0x80000000u}) {
                    SCOPED_TRACE(std::string(hwy::TargetName(target)) + ": side " + std::to_string(side) + " width " +
                                 std::to_string(n) + " offset " + std::to_string(offset));
                    // Exactly the values read: a read past them shows under the address sanitizer.
                    const std::vector<std::uint32_t> col = columns(n + side - 1, static_cast<std::uint32_t>(n * 31 + side));
                    std::vector<std::uint32_t> want(n + 1, 0xA5A5A5A5u), got = want, plain = want;
                    for (std::size_t x = 0; x < n; ++x) {
                        std::uint32_t sum = offset;
                        for (std::size_t k = 0; k < side; ++k) sum += col[x + k];
                        want[x] = sum;
                    }
                    qv::kern::byteWindowSums(got.data(), col.data(), n, side, want[0]);
                    qv::kern::byteWindowSumsPlain(plain.data(), col.data(), n, side, want[0]);
                    ASSERT_EQ(plain, want) << "the plain form";
                    ASSERT_EQ(got, want);
                }
    });
}

// Not numbers (some with low bits set), infinities, denormals, signed zeros, values whose scaled value lies on a tie, just
// either side of one or beyond 0..255, and a spread of ordinary values.
std::vector<float> textureValues() {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = INFINITY, den = FLT_MIN / 4.0f;
    std::vector<float> v = {nan,  0.5f,  -nan, inf,  -inf,  den,   -den,  0.0f,  -0.0f,  1.0f,  FLT_MAX, -FLT_MAX,
                            1e-7f, 2.5f / 255.0f, 3.5f / 255.0f, 254.5f / 255.0f, std::nextafter(1.0f, 0.0f),
                            std::nextafter(1.0f, 2.0f), 1.2f, -0.1f, 0.5f / 255.0f, 1.5f / 255.0f, FLT_MIN,
                            std::numeric_limits<float>::signaling_NaN(),
                            // NaNs whose low bits would read as a byte, were one let through
                            std::bit_cast<float>(0x7FC00081u), std::bit_cast<float>(0xFFC0007Fu)};
    for (int k = 0; k < 300; ++k) v.push_back(std::fmod(0.0137f * static_cast<float>(k), 1.1f) - 0.02f);
    for (int k = 0; k < 256; ++k) v.push_back((static_cast<float>(k) + 0.5f) / 255.0f);
    return v;
}

TEST(TextureBytesEveryTarget, EveryRowOnEveryTargetGivesTheOneValueBytes) {
    const std::vector<float> values = textureValues();
    rowplanes::onEveryTarget([&](int64_t target) {
        for (std::size_t n : kWidths)
            for (std::size_t start = 0; start < values.size(); start += n) {
                std::vector<float> in(n);
                for (std::size_t i = 0; i < n; ++i) in[i] = values[(start + i) % values.size()];
                // Bytes either side of the row must stay as they were.
                std::vector<std::uint8_t> got(n + 2, 77);
                qv::kern::textureBytes(in.data(), got.data() + 1, n);
                ASSERT_EQ(got[0], 77);
                ASSERT_EQ(got[n + 1], 77) << hwy::TargetName(target) << ", width " << n;
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(got[i + 1], qv::kern::textureByte(in[i]))
                        << hwy::TargetName(target) << ", width " << n << ", value " << in[i];
            }
    });
}

// A few bytes worked out by hand, on every target: NaN and below zero give 0, 1 and beyond 255,
// and x 255 rounds half to even (127.5 to 128, 2.5 to 2, 3.5 to 4, 0.5 to 0).
TEST(TextureBytesEveryTarget, BytesWorkedOutByHand) {
    const float in[] = {std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0x7FC00081u), -1.0f, -0.0f, 1.0f,
                        INFINITY, 0.5f, 2.5f / 255.0f, 3.5f / 255.0f, 0.5f / 255.0f, 1.0f / 255.0f, 200.0f / 255.0f};
    const std::vector<std::uint8_t> want = {0, 0, 0, 0, 255, 255, 128, 2, 4, 0, 1, 200};
    rowplanes::onEveryTarget([&](int64_t target) {
        std::vector<std::uint8_t> got(std::size(in));
        qv::kern::textureBytes(in, got.data(), got.size());
        EXPECT_EQ(got, want) << hwy::TargetName(target);
    });
}

}  // namespace bytes_every_target
}  // namespace
