/*
 * Converts samples between the host's and the exchange files' ranges, and reads and writes single
 * samples in the packed byte buffer. The conversions share one rounding division. The accessors
 * share one offset formula and check no bounds, so coordinates must lie inside the picture.
 */
#include "QVFilterImage.h"

#include <cstring>

namespace {
// round(value * to / from) for non-negative values.
std::uint32_t scaleRounded(std::uint32_t value, std::uint32_t to, std::uint32_t from) {
    // Adding half the divisor rounds to nearest: host 1 becomes 163838 / 65536 = 2, and 2 goes
    // back as 196607 / 131070 = 1.
    return std::uint32_t((2ull * value * to + from) / (2ull * from));
}
}  // namespace

std::uint16_t QVFilterSamples::toFile16(std::uint16_t hostValue) {
    if (hostValue >= 32768) return 65535;
    return std::uint16_t(scaleRounded(hostValue, 65535, 32768));
}

std::uint16_t QVFilterSamples::toHost16(std::uint16_t fileValue) {
    return std::uint16_t(scaleRounded(fileValue, 32768, 65535));
}

std::uint8_t QVFilterSamples::toHost8(std::uint16_t fileValue) {
    return std::uint8_t(scaleRounded(fileValue, 255, 65535));
}

std::uint16_t QVFilterImage::sample(std::size_t x, std::size_t y, int plane) const {
    const std::size_t at = y * rowBytes() + (x * std::size_t(planes) + std::size_t(plane)) * sampleBytes();
    if (bits == 8) return bytes[at];
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

void QVFilterImage::setSample(std::size_t x, std::size_t y, int plane, std::uint16_t value) {
    const std::size_t at = y * rowBytes() + (x * std::size_t(planes) + std::size_t(plane)) * sampleBytes();
    if (bits == 8) bytes[at] = std::uint8_t(value);
    else std::memcpy(bytes.data() + at, &value, 2);
}
