/*
 * Checks reading a property list file while its large data bodies stay on disk. The tests build
 * binary lists in memory, write them to a temporary directory, read them back with a size limit
 * and a threshold for deferring bodies, and compare the result with the bytes they started from.
 * The file object is handed to the parser as owner of the bytes, so a deferred body can still be
 * fetched through the parsed value later. The last cases cut the file short or ask for one that
 * must be refused, and expect the failure to be reported.
 */
#include "foundation/FileBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <optional>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/Plist.h"
#include "foundation/TemporaryDirectory.h"

namespace fs = std::filesystem;
using qv::FileBytes;
using qv::PlistDictionary;
using qv::PlistValue;

namespace {

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    // Values run from 0 to 250 and repeat after 251 bytes, so data read from a wrong offset
    // differs unless it is off by a multiple of 251. Seed 7 gives 7, 38, 69 and so on.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
    return v;
}

std::vector<std::uint8_t> binary(PlistDictionary d) {
    auto w = qv::writeBinaryPlist(PlistValue::dictionary(std::move(d)));
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(w) << w.error;
    return w.bytes;
}

std::uint64_t be(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// A document-like file: a property list whose "image" data is a property list of its own with
// a large "_data" body, next to a small "thumb" body.
struct Layout {
    std::vector<std::uint8_t> pixels = pattern(5000, 7), thumb = pattern(100, 3), file;
    Layout() {
        PlistDictionary inner;
        inner.set("_data", PlistValue::data(pixels));
        inner.set("_name", PlistValue::string("picture"));
        PlistDictionary outer;
        // The inner list is serialized first and stored as plain data, so its pixels are a body
        // nested inside another body.
        outer.set("image", PlistValue::data(binary(std::move(inner))));
        outer.set("thumb", PlistValue::data(thumb));
        outer.set("flag", PlistValue::boolean(true));
        file = binary(std::move(outer));
    }
};

class FileBytesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("filebytes-test");
        ASSERT_TRUE(dir);
    }
    fs::path write(const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir->path() / "file.plist";
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // out before the path is used.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    std::optional<qv::TemporaryDirectory> dir;
};

// The values of a nested layout as read from a file, and the body of image/_data.
struct Parsed {
    // Kept as a handle, not as a vector, so that a test can change the file between parsing and
    // copying.
    qv::PlistData pixels;
    std::string name;
    std::vector<std::uint8_t> thumb;
};

std::optional<Parsed> parse(const std::shared_ptr<FileBytes>& file) {
    auto outer = qv::readBinaryPlist(file, file->bytes());
    if (!outer || !outer.value.isDictionary()) return std::nullopt;
    const PlistValue* image = outer.value.find("image");
    const PlistValue* thumb = outer.value.find("thumb");
    if (!image || !thumb) return std::nullopt;
    std::shared_ptr<const void> owner;
    // The inner list is parsed from the layout of the image data, without asking for the pixels;
    // owner plays the part for this span that file plays for the outer list.
    const auto span = image->dataContents().layoutInPlace(&owner);
    auto inner = qv::readBinaryPlist(owner, span);
    if (!inner || !inner.value.isDictionary()) return std::nullopt;
    const PlistValue* data = inner.value.find("_data");
    const PlistValue* name = inner.value.find("_name");
    if (!data || !name || !name->isString()) return std::nullopt;
    return Parsed{data->dataContents(), name->stringValue(), thumb->dataContents().toVector()};
}

}  // namespace

TEST_F(FileBytesTest, LargeBodiesStayOnDiskUntilCopiedOrReadInPlace) {
    const Layout layout;
    const fs::path path = write(layout.file);
    std::string error;
    auto file = FileBytes::read(path.string(), 1 << 20, 1000, &error);
    ASSERT_TRUE(file) << error;
    // The pixels only: the nested list is walked, the thumbnail is below the threshold.
    EXPECT_EQ(file->deferredBytes(), layout.pixels.size());
    auto parsed = parse(file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "picture");
    EXPECT_EQ(parsed->thumb, layout.thumb);
    ASSERT_EQ(parsed->pixels.size(), layout.pixels.size());
    std::vector<std::uint8_t> copied(layout.pixels.size());
    EXPECT_TRUE(parsed->pixels.copyTo(copied.data()));
    EXPECT_EQ(copied, layout.pixels);
    // Reading the bytes in place brings them into memory first.
    const auto inPlace = parsed->pixels.contiguous();
    ASSERT_EQ(inPlace.size(), layout.pixels.size());
    EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), layout.pixels.begin()));
    EXPECT_TRUE(parsed->pixels == layout.pixels);

    auto whole = FileBytes::read(path.string(), 1 << 20, 0, &error);
    ASSERT_TRUE(whole) << error;
    EXPECT_EQ(whole->deferredBytes(), 0u);
    EXPECT_TRUE(std::equal(whole->bytes().begin(), whole->bytes().end(), layout.file.begin(), layout.file.end()));
}

// A file whose layout puts an object inside a large data body (a key string that the data also
// holds): that body is read like the rest, so the layout reads exactly the file's bytes.
TEST_F(FileBytesTest, ABodyThatAnotherObjectOverlapsIsReadWithTheRest) {
    std::vector<std::uint8_t> body = pattern(3000, 11);
    const std::uint8_t key[] = {0x54, 'f', 'l', 'a', 'g'};  // the 4-character string "flag"
    std::memcpy(body.data() + 100, key, sizeof key);
    PlistDictionary d;
    d.set("blob", PlistValue::data(body));
    d.set("flag", PlistValue::boolean(true));
    std::vector<std::uint8_t> bytes = binary(std::move(d));
    // Point the key's entry of the offset table into the body.
    const std::uint8_t* t = bytes.data() + bytes.size() - 32;
    // The last 32 bytes are the trailer: byte 6 is the width of an offset entry, bytes 8 to 15 the
    // object count, bytes 24 to 31 the position of the offset table.
    const std::size_t offsetSize = t[6], count = be(t + 8, 8), table = be(t + 24, 8);
    const auto bodyStart = std::size_t(std::search(bytes.begin(), bytes.end(), body.begin(), body.end()) - bytes.begin());
    bool moved = false;
    for (std::size_t i = 0; i < count && !moved; ++i) {
        std::uint8_t* entry = bytes.data() + table + i * offsetSize;
        const std::size_t off = be(entry, offsetSize);
        // Looks for the entry of the real key, wherever the writer put it, and not for the copy
        // planted at 100 in the body.
        if (off + sizeof key <= bytes.size() && std::memcmp(bytes.data() + off, key, sizeof key) == 0 &&
            off != bodyStart + 100) {
            // Writes the new offset big-endian in the entry's own width: with two bytes, b = 0
            // stores the high byte and b = 1 the low one.
            for (std::size_t b = 0; b < offsetSize; ++b)
                entry[b] = std::uint8_t((bodyStart + 100) >> (8 * (offsetSize - 1 - b)));
            moved = true;
        }
    }
    ASSERT_TRUE(moved);
    // Reading from memory shows that the altered list is still valid, and gives the value that the
    // file read has to match.
    const auto plain = qv::readBinaryPlist(bytes);
    ASSERT_TRUE(plain) << plain.error;
    ASSERT_TRUE(plain.value.find("flag"));

    const fs::path path = write(bytes);
    std::string error;
    auto file = FileBytes::read(path.string(), 1 << 20, 1000, &error);
    ASSERT_TRUE(file) << error;
    // The body's 3000 bytes are above the threshold of 1000, so 0 here shows that the overlap kept
    // it from being deferred.
    EXPECT_EQ(file->deferredBytes(), 0u);
    const auto read = qv::readBinaryPlist(file, file->bytes());
    ASSERT_TRUE(read) << read.error;
    EXPECT_TRUE(read.value == plain.value);
}

TEST_F(FileBytesTest, BodiesThatVanishFromDiskAreReportedNotInvented) {
    const Layout layout;
    const fs::path path = write(layout.file);
    std::string error;
    auto file = FileBytes::read(path.string(), 1 << 20, 1000, &error);
    ASSERT_TRUE(file) << error;
    auto parsed = parse(file);
    ASSERT_TRUE(parsed);
    // Cut after parsing, so the parsed value still refers to pixels that the disk no longer has.
    fs::resize_file(path, 64);
    std::vector<std::uint8_t> copied(layout.pixels.size());
    EXPECT_FALSE(parsed->pixels.copyTo(copied.data()));
}

TEST_F(FileBytesTest, RefusesWhatIsNoFileOrTooLarge) {
    std::string error;
    EXPECT_FALSE(FileBytes::read((dir->path() / "missing").string(), 1 << 20, 0, &error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
    EXPECT_FALSE(FileBytes::read(dir->path().string(), 1 << 20, 0, &error));
    const fs::path path = write(Layout().file);
    // The limit is 16 bytes, far less than the 5000 pixel bytes alone.
    EXPECT_FALSE(FileBytes::read(path.string(), 16, 0, &error));
    EXPECT_NE(error.find("too large"), std::string::npos);
}
