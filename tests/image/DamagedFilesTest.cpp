// Cut-short and corrupted files of every readable kind are errors naming the file, never
// pictures with grey or black where the data was missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "Fixtures.h"
#include "image/QVImage.h"

namespace {

// Noise compresses badly, so the pixel data fills most of each file.
std::vector<std::uint8_t> noise(int w, int h) {
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    std::uint32_t s = 12345;
    for (auto& v : rgb) {
        s = s * 1664525u + 1013904223u;
        v = std::uint8_t(s >> 24);
    }
    return rgb;
}

// `compression` as OpenImageIO names it ("lzw", "zip"...), empty for the writer's default.
void writeNoise(const std::string& path, int w, int h, const char* compression = "") {
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    if (*compression) spec.attribute("compression", compression);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, noise(w, h).data()));
    out->close();
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// In a little-endian TIFF whose first directory holds one strip, points the strip at the
// last 64 bytes, so its reader runs out of data; other files are left alone.
void moveSingleStrip(std::vector<std::uint8_t>& b) {
    auto u16 = [&](std::size_t at) { return std::uint32_t(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (b.size() < 8 || b[0] != 'I' || b[1] != 'I') return;
    const std::size_t ifd = u32(4);
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t entry = ifd + 2 + i * 12;
        if (u16(entry) == 273 && u32(entry + 4) == 1) {
            const std::uint32_t to = std::uint32_t(b.size() - 64);
            for (int k = 0; k < 4; ++k) b[entry + 8 + k] = std::uint8_t(to >> (8 * k));
        }
    }
}

TEST(DamagedFiles, AreErrorsNamingTheFile) {
    const int w = 96, h = 64;
    const float neutral[3] = {0.5f, 1.0f, 0.7f};
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> kinds = {
        {"jpg", [&](const std::string& p) { fixtures::writeJPEG(p, w, h, noise(w, h)); }},
        {"png", [&](const std::string& p) { writeNoise(p, w, h); }},
        {"tif", [&](const std::string& p) { writeNoise(p, w, h, "lzw"); }},
        {"dng", [&](const std::string& p) { fixtures::writeDNG(p, w, h, neutral); }},
    };
    struct Damage {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> apply;
    };
    const std::vector<Damage> damages = {
        {"cut", [](std::vector<std::uint8_t>& b) { b.resize(b.size() * 6 / 10); }},
        {"end", [](std::vector<std::uint8_t>& b) { b.resize(b.size() - 16); }},
        // A run of marker bytes in the middle of the compressed data.
        {"corrupt", [](std::vector<std::uint8_t>& b) {
             for (std::size_t i = b.size() / 2; i < b.size() / 2 + 32; ++i) b[i] = 0xFF;
         }},
        // The first directory's single strip moved to 64 bytes before the end of the file.
        {"offset", [](std::vector<std::uint8_t>& b) { moveSingleStrip(b); }},
    };
    for (const auto& [ext, write] : kinds) {
        const std::string whole = fixtures::tempPath("whole." + ext);
        write(whole);
        std::string error;
        ASSERT_TRUE(QVImage::withPath(whole, &error)) << ext << ": " << error;
        const std::vector<std::uint8_t> bytes = fixtures::readFile(whole);
        for (const Damage& d : damages) {
            std::vector<std::uint8_t> damaged = bytes;
            d.apply(damaged);
            const std::string name = std::string(d.name) + "-damaged." + ext;
            writeBytes(fixtures::tempPath(name), damaged);
            // Marker bytes among plain 16-bit sensor values are valid values, the last bytes of
            // a DNG here are tag values no reader can check, and a directory of several strips
            // is not moved.
            const std::string damage = d.name;
            if (damaged == bytes || (ext == "dng" && (damage == "corrupt" || damage == "end"))) continue;
            error.clear();
            EXPECT_FALSE(QVImage::withPath(fixtures::tempPath(name), &error)) << name;
            EXPECT_NE(error.find(name), std::string::npos) << name << ": " << error;
            // Documents and thumbnails decode bytes in memory.
            EXPECT_FALSE(QVImage::withData(damaged)) << name;
        }
    }
}

}  // namespace
