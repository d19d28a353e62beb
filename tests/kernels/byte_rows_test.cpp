#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/byte_rows.h"

namespace {

// The quotients of the byte filters against integer division, over sums at and beside every
// multiple of the divisor up to past saturation, the largest sums, and noise, for divisors from
// one to the largest whose 255-fold still fits 31 bits, with and without a saturation point.
TEST(ByteRows, DivideBytesIsTheIntegerQuotientCappedAt255) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::int32_t divisors[] = {1, 2, 3, 7, 9, 49, 625, 3481, 78961, 1117249, kMax / 255};
    std::mt19937 rng(11);
    for (const std::int32_t d : divisors) {
        std::vector<std::int32_t> sums = {0, 1, kMax - 1, kMax};
        for (std::int64_t k = 0; k <= 258; ++k)
            for (std::int64_t delta : {-1, 0, 1})
                if (const std::int64_t s = k * d + delta; s >= 0 && s <= kMax) sums.push_back(static_cast<std::int32_t>(s));
        std::uniform_int_distribution<std::int32_t> below(0, static_cast<std::int32_t>(std::min<std::int64_t>(kMax, 300LL * d)));
        for (int i = 0; i < 400; ++i) sums.push_back(below(rng));
        for (const std::int32_t saturated : {kMax, static_cast<std::int32_t>(255 * d), static_cast<std::int32_t>(40 * d + 3)}) {
            std::vector<unsigned char> out(sums.size(), 7);
            qv::kern::divideBytes(out.data(), sums.data(), sums.size(), d, saturated);
            for (std::size_t i = 0; i < sums.size(); ++i) {
                const std::int64_t plain = sums[i] >= saturated ? 255 : std::min<std::int64_t>(sums[i] / d, 255);
                ASSERT_EQ(plain, out[i]) << sums[i] << " / " << d << " saturated at " << saturated;
            }
        }
    }
}

}  // namespace
