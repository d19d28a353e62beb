// Damaged files of every readable kind, made here from whole ones, are errors naming the file
// and the decoder's own complaint, never pictures with stripes, grey or black where the data
// was bad: a cut-short file, and every warning a decoder gives about the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <zlib.h>

#include "Fixtures.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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
// With `oneStrip`, TIFF rows are stored as one strip.
void writeNoise(const std::string& path, int w, int h, const char* compression = "", bool oneStrip = false) {
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    if (*compression) spec.attribute("compression", compression);
    if (oneStrip) spec.attribute("tiff:RowsPerStrip", h);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, noise(w, h).data()));
    out->close();
}

// Noise through libjpeg at quality 95: restart markers every `restartRows` rows of blocks, or
// progressive scans.
void writeJPEGStream(const std::string& path, int w, int h, int restartRows, bool progressive) {
    fixtures::JPEGStream form;
    form.quality = 95;
    form.restartRows = restartRows;
    form.progressive = progressive;
    fixtures::writeJPEGStream(path, w, h, noise(w, h), form);
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- damage, made from the bytes of a whole file ------------------------------------------

void cut(Bytes& b) { b.resize(b.size() * 6 / 10); }
void dropEnd(Bytes& b) { b.resize(b.size() - 16); }
// As a bad card sector leaves them: bits changed in the middle of the file.
void flipMiddle(Bytes& b) {
    for (std::size_t i = b.size() / 2; i < b.size() / 2 + 32; ++i) b[i] ^= 0x55;
}
// A run of marker bytes in the middle of the compressed data.
void markerRun(Bytes& b) {
    for (std::size_t i = b.size() / 2; i < b.size() / 2 + 32; ++i) b[i] = 0xFF;
}
void dropMiddle(Bytes& b) { b.erase(b.begin() + std::ptrdiff_t(b.size() / 2), b.begin() + std::ptrdiff_t(b.size() / 2 + 500)); }
void insertMiddle(Bytes& b) {
    const Bytes extra = {1, 2, 3, 4, 5, 6, 7};
    b.insert(b.begin() + std::ptrdiff_t(b.size() / 2), extra.begin(), extra.end());
}
// JPEG: the end-of-image marker missing; bytes before the first restart marker of the second half.
void dropEOI(Bytes& b) { b.resize(b.size() - 2); }
void bytesBeforeRestart(Bytes& b) {
    for (std::size_t i = b.size() / 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7) {
            const Bytes extra = {9, 8, 7, 6, 5};
            b.insert(b.begin() + std::ptrdiff_t(i), extra.begin(), extra.end());
            return;
        }
}

// PNG chunks: length, type, data, CRC.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
void putBE32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + std::size_t(k)] = std::uint8_t(v >> (24 - 8 * k));
}
// Offset of the first (or last) chunk of a type.
std::size_t pngChunk(const Bytes& b, const char* type, bool last = false) {
    std::size_t found = 0;
    for (std::size_t at = 8; at + 12 <= b.size(); at += 12 + be32(b, at))
        if (std::equal(type, type + 4, b.begin() + std::ptrdiff_t(at + 4))) {
            found = at;
            if (!last) break;
        }
    return found;
}
void mendCRC(Bytes& b, std::size_t at) {
    const std::uint32_t len = be32(b, at);
    putBE32(b, at + 8 + len, std::uint32_t(crc32(0, b.data() + at + 4, len + 4)));
}
// Compressed data changed under a checksum that still matches: zlib finds the fault.
void pngRewrittenData(Bytes& b) {
    const std::size_t at = pngChunk(b, "IDAT");
    for (std::size_t i = at + 8 + be32(b, at) / 2, n = 0; n < 16; ++i, ++n) b[i] ^= 0x55;
    mendCRC(b, at);
}
// The last byte of the zlib stream's own checksum.
void pngStreamChecksum(Bytes& b) {
    const std::size_t at = pngChunk(b, "IDAT", true);
    b[at + 8 + be32(b, at) - 1] ^= 1;
    mendCRC(b, at);
}
void pngEndChecksum(Bytes& b) { b.back() ^= 1; }
void pngNoEnd(Bytes& b) { b.resize(b.size() - 12); }
// The header made to say half the rows the image data holds, under a checksum that matches: the
// data runs on past the picture.
void pngDataPastThePicture(Bytes& b) {
    const std::size_t header = pngChunk(b, "IHDR");
    putBE32(b, header + 12, be32(b, header + 12) / 2);  // the height, after the width
    mendCRC(b, header);
}
// A text chunk before the image data whose checksum does not match.
void pngTextChecksum(Bytes& b) {
    Bytes text = {0, 0, 0, 8, 't', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0, 0, 0, 0};
    putBE32(text, 16, std::uint32_t(crc32(0, text.data() + 4, 12)) ^ 1u);
    b.insert(b.begin() + 33, text.begin(), text.end());  // after the header chunk
}

// TIFF: the entries of the first directory of a little-endian file, each given its offset.
void eachFirstEntry(Bytes& b, const std::function<void(std::size_t entry, std::uint32_t tag, std::uint32_t count)>& f) {
    auto u16 = [&](std::size_t at) { return std::uint32_t(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    const std::size_t ifd = u32(4);
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t entry = ifd + 2 + i * 12;
        f(entry, u16(entry), u32(entry + 4));
    }
}
void putLE32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
}
// In a file whose first directory holds one strip, the strip pointed at the last 64 bytes, so
// its reader runs out of data.
void moveSingleStrip(Bytes& b) {
    eachFirstEntry(b, [&](std::size_t entry, std::uint32_t tag, std::uint32_t count) {
        if (tag == 273 && count == 1) putLE32(b, entry + 8, std::uint32_t(b.size() - 64));
    });
}
// The strips' offsets and sizes given as none at all.
void noStrips(Bytes& b) {
    eachFirstEntry(b, [&](std::size_t entry, std::uint32_t tag, std::uint32_t) {
        if (tag == 273 || tag == 279) putLE32(b, entry + 4, 0);
    });
}

TEST(DamagedFiles, AreErrorsNamingTheFileAndTheFault) {
    const int w = 96, h = 64;
    const float neutral[3] = {0.5f, 1.0f, 0.7f};
    const std::map<std::string, std::function<void(const std::string&)>> writers = {
        {"jpg", [&](const std::string& p) { fixtures::writeJPEG(p, w, h, noise(w, h)); }},
        {"restarts.jpg", [&](const std::string& p) { writeJPEGStream(p, w, h, 1, false); }},
        {"progressive.jpg", [&](const std::string& p) { writeJPEGStream(p, w, h, 0, true); }},
        {"png", [&](const std::string& p) { writeNoise(p, w, h); }},
        {"lzw.tif", [&](const std::string& p) { writeNoise(p, w, h, "lzw"); }},
        {"zip.tif", [&](const std::string& p) { writeNoise(p, w, h, "zip"); }},
        {"jpeg.tif", [&](const std::string& p) { writeNoise(p, w, h, "jpeg"); }},
        {"packbits.tif", [&](const std::string& p) { writeNoise(p, w, h, "packbits"); }},
        {"strip.tif", [&](const std::string& p) { writeNoise(p, w, h, "none", true); }},
        {"dng", [&](const std::string& p) { fixtures::writeDNG(p, w, h, neutral); }},
    };
    struct Case {
        const char* kind;
        const char* damage;
        void (*apply)(Bytes&);
        const char* says;  // in the error of a file opened by path
    };
    const Case cases[] = {
        // Entropy-coded data damaged without a restart marker to resynchronise at: libjpeg
        // decodes to the end and only then warns of the bytes it did not use.
        {"jpg", "flipped", flipMiddle, "Corrupt JPEG data: 1006 extraneous bytes before marker 0xd9"},
        {"jpg", "gap", dropMiddle, "extraneous bytes before marker 0xd9"},
        {"jpg", "inserted", insertMiddle, "extraneous bytes before marker 0xd9"},
        {"jpg", "markers", markerRun, "Corrupt JPEG data: premature end of data segment"},
        {"jpg", "cut", cut, "Premature end of JPEG file"},
        {"jpg", "end", dropEnd, "Premature end of JPEG file"},
        {"jpg", "no-eoi", dropEOI, "Premature end of JPEG file"},
        {"restarts.jpg", "flipped", flipMiddle, "extraneous bytes before marker 0xd"},
        {"restarts.jpg", "before-restart", bytesBeforeRestart, "Corrupt JPEG data: 5 extraneous bytes before marker 0xd"},
        {"progressive.jpg", "flipped", flipMiddle, "Corrupt JPEG data: 24 extraneous bytes before marker 0xc4"},
        {"progressive.jpg", "cut", cut, "Premature end of JPEG file"},
        {"png", "cut", cut, "Read Error"},
        {"png", "end", dropEnd, "Read Error"},
        {"png", "markers", markerRun, "bad adaptive filter value"},
        {"png", "rewritten", pngRewrittenData, "IDAT: incorrect data check"},
        {"png", "stream-checksum", pngStreamChecksum, "IDAT: incorrect data check"},
        {"png", "end-checksum", pngEndChecksum, "IEND: CRC error"},
        {"png", "no-end", pngNoEnd, "Read Error"},
        {"png", "text-checksum", pngTextChecksum, "tEXt: CRC error"},
        {"png", "past-the-picture", pngDataPastThePicture, "IDAT: Too much image data"},
        {"lzw.tif", "cut", cut, "image data lies beyond the end of the file"},
        {"lzw.tif", "end", dropEnd, "image data lies beyond the end of the file"},
        {"lzw.tif", "markers", markerRun, "code not yet in table"},
        {"strip.tif", "offset", moveSingleStrip, "image data lies beyond the end of the file"},
        {"strip.tif", "no-strips", noStrips, "Invalid strip byte count 0"},
        {"zip.tif", "flipped", flipMiddle, "incorrect data check"},
        // libtiff's JPEG and PackBits decoders only warn, and decode on through the damage.
        {"jpeg.tif", "flipped", flipMiddle, "JPEGLib: Corrupt JPEG data"},
        {"packbits.tif", "inserted", insertMiddle, "PackBitsDecode: Discarding"},
        {"dng", "cut", cut, "not a readable image"},
        {"dng", "end", dropEnd, "lies beyond the end of the file"},
        {"dng", "offset", moveSingleStrip, "image data lies beyond the end of the file"},
    };
    std::map<std::string, Bytes> whole;
    for (const auto& [kind, write] : writers) {
        const std::string path = fixtures::tempPath("whole." + kind);
        write(path);
        std::string error;
        ASSERT_TRUE(QVImage::withPath(path, &error)) << kind << ": " << error;
        whole[kind] = fixtures::readFile(path);
    }
    for (const Case& c : cases) {
        const std::string name = std::string(c.damage) + "-damaged." + c.kind;
        SCOPED_TRACE(name);
        Bytes damaged = whole.at(c.kind);
        c.apply(damaged);
        ASSERT_NE(damaged, whole.at(c.kind));
        const std::string path = fixtures::tempPath(name);
        writeBytes(path, damaged);
        std::string error;
        EXPECT_FALSE(QVImage::withPath(path, &error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Documents, layers and thumbnails decode bytes in memory or through the source alone.
        EXPECT_FALSE(QVImage::withData(damaged));
        if (auto source = qv::ImageSource::createWithPath(path)) {
            error.clear();
            EXPECT_FALSE(source->createImage(&error));
            EXPECT_NE(error.find(name), std::string::npos) << error;
        }
    }
}

// The other kinds the general reader opens: a file cut short is an error naming the file, never
// a picture with its last rows made up.
TEST(DamagedFiles, EveryOtherReaderRefusesAFileCutShort) {
    const int w = 96, h = 64;
    for (const char* kind : {"webp", "exr", "hdr", "jp2", "bmp"}) {
        SCOPED_TRACE(kind);
        const std::string whole = fixtures::tempPath(std::string("whole-other.") + kind);
        writeNoise(whole, w, h);
        std::string error;
        ASSERT_TRUE(QVImage::withPath(whole, &error)) << error;
        Bytes damaged = fixtures::readFile(whole);
        cut(damaged);
        const std::string name = std::string("cut-other.") + kind;
        const std::string path = fixtures::tempPath(name);
        writeBytes(path, damaged);
        EXPECT_FALSE(QVImage::withPath(path, &error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_FALSE(QVImage::withData(damaged));
    }
}

// What a whole file may carry is no damage: data after the end of a JPEG (cameras append
// previews and motion clips there) and a second text chunk after the image data.
TEST(DamagedFiles, WholeFilesWithExtrasAreNotDamaged) {
    const int w = 48, h = 32;
    const std::string jpg = fixtures::tempPath("appended.jpg");
    writeJPEGStream(jpg, w, h, 0, false);
    Bytes bytes = fixtures::readFile(jpg);
    bytes.insert(bytes.end(), 4000, 0x5A);
    writeBytes(jpg, bytes);
    std::string error;
    EXPECT_TRUE(QVImage::withPath(jpg, &error)) << error;
    EXPECT_TRUE(QVImage::withData(bytes, &error)) << error;

    const std::string png = fixtures::tempPath("text-after.png");
    writeNoise(png, w, h);
    bytes = fixtures::readFile(png);
    Bytes text = {0, 0, 0, 8, 't', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0, 0, 0, 0};
    putBE32(text, 16, std::uint32_t(crc32(0, text.data() + 4, 12)));
    bytes.insert(bytes.end() - 12, text.begin(), text.end());  // before the end chunk
    writeBytes(png, bytes);
    EXPECT_TRUE(QVImage::withPath(png, &error)) << error;
    EXPECT_TRUE(QVImage::withData(bytes, &error)) << error;
}

// A colour profile whose tag table or text records point outside it, as a damaged or hostile
// file carries it: the general reader decodes the profile as it opens the file and, led outside
// it, ends the process. Such files are refused before it sees them; the whole profile is read.
TEST(DamagedFiles, AProfilePointingOutsideItselfIsRefusedAndAWholeOneRead) {
    const Bytes whole = qv::sRGBColorSpace()->icc();
    ASSERT_GT(whole.size(), 132u);
    auto tag = [&](const Bytes& p, std::size_t i, std::size_t field) { return be32(p, 132 + i * 12 + field); };
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
    } damages[] = {
        {"tag-outside", [&](Bytes& p) { putBE32(p, 132 + 4, 0x7FFFFFF0u); }},
        {"table-outside", [&](Bytes& p) { putBE32(p, 128, 0x10000000u); }},
        {"text-outside", [&](Bytes& p) {
             for (std::size_t i = 0; i < be32(p, 128); ++i) {
                 const std::size_t at = tag(p, i, 4);
                 if (at + 24 <= p.size() && std::equal(p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at) + 4, "mluc"))
                     putBE32(p, at + 20, 0x7FFFFFF0u);  // the first record's length
             }
         }},
    };
    // The profile put into each kind of file as its writer would store it.
    auto jpegWith = [&](const Bytes& profile) {
        const std::string path = fixtures::tempPath("profiled.jpg");
        writeJPEGStream(path, 32, 24, 0, false);
        Bytes b = fixtures::readFile(path);
        Bytes segment = {0xFF, 0xE2, 0, 0, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
        segment.insert(segment.end(), profile.begin(), profile.end());
        segment[2] = std::uint8_t((segment.size() - 2) >> 8);
        segment[3] = std::uint8_t(segment.size() - 2);
        b.insert(b.begin() + 2, segment.begin(), segment.end());
        return b;
    };
    // libjpeg skips stray bytes before a marker (with a warning) and still finds the profile.
    auto jpegAfterStrayBytes = [&](const Bytes& profile) {
        Bytes b = jpegWith(profile);
        const Bytes stray = {0, 0x13, 0};
        b.insert(b.begin() + 2, stray.begin(), stray.end());
        return b;
    };
    // A segment whose length is below its own two bytes: libjpeg reads on from there to the next
    // marker (with a warning), and so finds the profile after it.
    auto jpegAfterBogusLength = [&](const Bytes& profile) {
        Bytes b = jpegWith(profile);
        const Bytes bogus = {0xFF, 0xE0, 0, 0, 0, 0, 0, 0};
        b.insert(b.begin() + 2, bogus.begin(), bogus.end());
        return b;
    };
    auto pngWith = [&](const Bytes& profile) {
        const std::string path = fixtures::tempPath("profiled.png");
        writeNoise(path, 32, 24);
        Bytes b = fixtures::readFile(path);
        uLongf packedSize = compressBound(uLong(profile.size()));
        Bytes packed(packedSize);
        compress(packed.data(), &packedSize, profile.data(), uLong(profile.size()));
        Bytes chunk = {0, 0, 0, 0, 'i', 'C', 'C', 'P', 'I', 'C', 'C', 0, 0};
        chunk.insert(chunk.end(), packed.begin(), packed.begin() + std::ptrdiff_t(packedSize));
        putBE32(chunk, 0, std::uint32_t(chunk.size() - 8));
        chunk.resize(chunk.size() + 4);
        putBE32(chunk, chunk.size() - 4, std::uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 8))));
        b.insert(b.begin() + 33, chunk.begin(), chunk.end());
        return b;
    };
    // libpng reads an iCCP chunk whose zlib checksum is wrong all the same.
    auto pngWithWrongChecksum = [&](const Bytes& profile) {
        Bytes b = pngWith(profile);
        const std::size_t chunk = 33, length = be32(b, chunk);
        b[chunk + 8 + length - 1] ^= 0xFF;  // the stream's last byte: its Adler-32
        putBE32(b, chunk + 8 + length, std::uint32_t(crc32(0, b.data() + chunk + 4, uInt(length + 4))));
        return b;
    };
    // A stream cut short after the profile's declared length: libpng reads no further than that
    // length and hands the reader the profile all the same.
    auto pngWithCutStream = [&](const Bytes& profile) {
        Bytes longer = profile;
        for (std::size_t i = 0; i < 300; ++i) longer.push_back(std::uint8_t((i * 131 + 7) ^ (i >> 3)));
        Bytes b = pngWith(longer);
        const std::size_t chunk = 33, length = be32(b, chunk), cut = 24;
        b.erase(b.begin() + std::ptrdiff_t(chunk + 8 + length - cut), b.begin() + std::ptrdiff_t(chunk + 8 + length));
        putBE32(b, chunk, std::uint32_t(length - cut));
        putBE32(b, chunk + 8 + length - cut, std::uint32_t(crc32(0, b.data() + chunk + 4, uInt(length - cut + 4))));
        return b;
    };
    auto tiffWith = [&](const Bytes& profile) {
        const std::string path = fixtures::tempPath("profiled.tif");
        OIIO::ImageSpec spec(32, 24, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(profile.size())), profile.data());
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, noise(32, 24).data()));
        out->close();
        return fixtures::readFile(path);
    };
    const std::pair<const char*, std::function<Bytes(const Bytes&)>> kinds[] = {
        {"jpg", jpegWith}, {"stray.jpg", jpegAfterStrayBytes}, {"bogus-length.jpg", jpegAfterBogusLength},
        {"png", pngWith}, {"checksum.png", pngWithWrongChecksum}, {"cut-stream.png", pngWithCutStream},
        {"tif", tiffWith}};
    for (const auto& [ext, make] : kinds) {
        const std::string wholePath = fixtures::tempPath(std::string("whole-profile.") + ext);
        writeBytes(wholePath, make(whole));
        std::string error;
        auto image = QVImage::withPath(wholePath, &error);
        // Stray bytes are damage too, found when the pixels are decoded.
        if (std::string(ext) == "cut-stream.png") {
            // Whether libpng's complaint about the cut stream counts as damage or not, the
            // profile it found is the whole one.
            if (image) {
                EXPECT_EQ(image->originalColorSpace() ? image->originalColorSpace()->icc() : Bytes{}, whole);
            }
        } else if (std::string(ext) == "stray.jpg" || std::string(ext) == "bogus-length.jpg") {
            EXPECT_FALSE(image);
            EXPECT_NE(error.find("extraneous bytes before marker 0xe2"), std::string::npos) << error;
        } else {
            ASSERT_TRUE(image) << ext << ": " << error;
            ASSERT_TRUE(image->originalColorSpace()) << ext;
            EXPECT_EQ(image->originalColorSpace()->icc(), whole) << ext;
        }
        for (const auto& d : damages) {
            const std::string name = std::string(d.name) + "." + ext;
            SCOPED_TRACE(name);
            Bytes profile = whole;
            d.damage(profile);
            ASSERT_NE(profile, whole);
            const Bytes file = make(profile);
            writeBytes(fixtures::tempPath(name), file);
            EXPECT_FALSE(QVImage::withPath(fixtures::tempPath(name)));
            EXPECT_FALSE(QVImage::withData(file));
            EXPECT_FALSE(qv::ImageSource::createWithPath(fixtures::tempPath(name)));
        }
    }
    // A TIFF profile tag that holds no bytes at all is no profile: the picture opens as one
    // without a tag would.
    Bytes empty = tiffWith(whole);
    bool found = false;
    eachFirstEntry(empty, [&](std::size_t entry, std::uint32_t tag, std::uint32_t) {
        if (tag == 34675) putLE32(empty, entry + 4, 0), found = true;
    });
    ASSERT_TRUE(found);
    writeBytes(fixtures::tempPath("empty-profile.tif"), empty);
    std::string error;
    EXPECT_TRUE(QVImage::withPath(fixtures::tempPath("empty-profile.tif"), &error)) << error;
    EXPECT_TRUE(QVImage::withData(empty, &error)) << error;
}

}  // namespace
