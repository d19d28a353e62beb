#pragma once
// The picture the filter hands to the application and the one it takes back, and the sample
// conversions between the host's document and the exchange files.
//
// The host's 16-bit samples run from 0 to 32768; the exchange files use the full 0 ... 65535.
// Both ways round to the nearest value, so a sample goes and comes back unchanged and white
// stays white. 8-bit samples are copied.

#include <cstdint>
#include <string>
#include <vector>

struct QVFilterImage {
    std::size_t width = 0, height = 0;
    int planes = 0;  // samples a pixel, as the document has them
    int bits = 8;    // 8 or 16 (16-bit samples in the file's range, 0 ... 65535)
    std::vector<std::uint8_t> bytes;  // rows packed, samples interleaved, 16-bit in host order
    std::vector<std::uint8_t> icc;    // the document's profile; empty: device RGB
    float dpiX = 72, dpiY = 72;

    std::size_t sampleBytes() const { return std::size_t(bits / 8); }
    std::size_t rowBytes() const { return width * std::size_t(planes) * sampleBytes(); }
    std::uint16_t sample(std::size_t x, std::size_t y, int plane) const;
    void setSample(std::size_t x, std::size_t y, int plane, std::uint16_t value);
};

// The picture the application handed back: RGB, 16 bits a sample (8-bit files widened
// exactly, v * 257), with the profile it carried.
struct QVFilterResult {
    std::size_t width = 0, height = 0;
    std::vector<std::uint16_t> rgb;  // 3 samples a pixel
    std::vector<std::uint8_t> icc;
};

namespace QVFilterSamples {
// Host 16-bit (0 ... 32768) to the file's range and back, rounded; out-of-range host values are
// taken as white.
std::uint16_t toFile16(std::uint16_t hostValue);
std::uint16_t toHost16(std::uint16_t fileValue);
// A result sample (0 ... 65535) for an 8-bit document, rounded.
std::uint8_t toHost8(std::uint16_t fileValue);
}  // namespace QVFilterSamples
