/*
 * Checks that property list data can be held, written and read as shared pieces of memory without
 * being copied. pattern makes the test bytes, and pointsInto compares addresses to tell a view
 * from a copy. Shared data goes through the piecewise writer, and its gathered bytes are compared
 * with a file spelled out by hand or with the flat writer's output. The reading test goes the
 * other way and follows the buffer's lifetime through a weak pointer.
 */
#include "foundation/Plist.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using qv::PlistData;
using qv::PlistDictionary;
using qv::PlistValue;

// A named namespace: this file shares a unit with other tests in the unity build.
namespace plist_shared {

namespace {

// The run starts 7, 38, 69 and repeats after 251 bytes, so a piece misplaced by 256 or 4096 bytes
// shows up as a mismatch. Equal lengths give equal bytes, which lets the tests call this again for
// the expected content.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + 7) % 251);
    return v;
}

// Appends the low size bytes of v, highest first: 70000 is 0x11170, so size 4 gives 00 01 11 70.
// size must be at most 8, or the shift would reach the width of v.
void appendBE(std::vector<std::uint8_t>& out, std::uint64_t v, int size) {
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One piece lying wholly inside the range is enough, since written output also has header and
// table bytes that live elsewhere.
bool pointsInto(const PlistData& d, const std::uint8_t* begin, std::size_t size) {
    for (const auto& p : d.pieces())
        if (p.bytes >= begin && p.bytes + p.size <= begin + size) return true;
    return false;
}

}  // namespace

// One data object of 70000 bytes, laid out by hand from the format: header, marker 0x4F with a
// 4-byte count, the bytes, a one-entry offset table of 4-byte offsets (the table lies beyond
// 0xFFFF), and the trailer.
TEST(PlistSharedData, LargeDataIsWrittenByReferenceInTheFormatsLayout) {
    auto source = std::make_shared<std::vector<std::uint8_t>>(pattern(70000));
    const PlistValue value = PlistValue::sharedData(PlistData::shared(source, *source));

    std::vector<std::uint8_t> expected = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x4F, 0x12};
    appendBE(expected, 70000, 4);
    expected.insert(expected.end(), source->begin(), source->end());
    // This comes to 70014, or 0x1117E: the header, the marker, the 0x12 that introduces a 4-byte
    // count, the count and the data.
    const std::uint64_t tableAt = 8 + 1 + 1 + 4 + 70000;
    appendBE(expected, 8, 4);
    // Six zero bytes, then the sizes of an offset (4) and of a reference (1); the object count,
    // the top object's index and the table position follow as 8-byte numbers.
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 4, 1});
    appendBE(expected, 1, 8);
    appendBE(expected, 0, 8);
    appendBE(expected, tableAt, 8);

    auto pieces = qv::writeBinaryPlistData(value);
    ASSERT_TRUE(pieces) << pieces.error;
    EXPECT_TRUE(pointsInto(pieces.data, source->data(), source->size())) << "the data was copied";
    EXPECT_EQ(pieces.data.toVector(), expected);
    auto bytes = qv::writeBinaryPlist(value);
    ASSERT_TRUE(bytes) << bytes.error;
    EXPECT_EQ(bytes.bytes, expected);

    // libplist reads the same bytes back.
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(expected.data()), static_cast<uint32_t>(expected.size()), &node);
    ASSERT_NE(node, nullptr);
    uint64_t len = 0;
    // The pointer leads into the node's own buffer, so the comparison has to come before
    // plist_free.
    const char* d = plist_get_data_ptr(node, &len);
    ASSERT_EQ(len, source->size());
    EXPECT_EQ(std::memcmp(d, source->data(), len), 0);
    plist_free(node);
}

// Archives nest: a written list placed as data in another is written through without copies,
// and the outer bytes are those of the same content held in one vector.
TEST(PlistSharedData, NestedWrittenListsMatchTheirGatheredBytes) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(pattern(100000));
    PlistDictionary inner;
    inner.set("pixels", PlistValue::sharedData(PlistData::shared(pixels, *pixels)));
    inner.set("name", PlistValue::string("inner"));
    auto innerPieces = qv::writeBinaryPlistData(PlistValue::dictionary(inner));
    ASSERT_TRUE(innerPieces);

    PlistDictionary outer;
    outer.set("small", PlistValue::data(pattern(100)));
    outer.set("archive", PlistValue::sharedData(innerPieces.data));
    auto outerPieces = qv::writeBinaryPlistData(PlistValue::dictionary(outer));
    ASSERT_TRUE(outerPieces);
    EXPECT_TRUE(pointsInto(outerPieces.data, pixels->data(), pixels->size()));

    PlistDictionary plain;
    plain.set("small", PlistValue::data(pattern(100)));
    // Same keys in the same order as outer, because insertion order shows in the bytes; here the
    // inner list is one flat vector.
    plain.set("archive", PlistValue::data(qv::writeBinaryPlist(PlistValue::dictionary(inner)).bytes));
    EXPECT_EQ(outerPieces.data.toVector(), qv::writeBinaryPlist(PlistValue::dictionary(plain)).bytes);
}

TEST(PlistSharedData, ReadingWithAnOwnerGivesViewsThatKeepItAlive) {
    PlistDictionary dict;
    dict.set("big", PlistValue::data(pattern(100000)));
    dict.set("small", PlistValue::data(pattern(10)));
    auto file = std::make_shared<std::vector<std::uint8_t>>(qv::writeBinaryPlist(PlistValue::dictionary(dict)).bytes);
    ASSERT_FALSE(file->empty());
    const std::uint8_t* begin = file->data();
    const std::size_t size = file->size();

    auto viewed = qv::readBinaryPlist(file, *file);
    ASSERT_TRUE(viewed) << viewed.error;
    // big points into viewed.value, so it must not be used once that value is replaced at the end.
    const PlistValue* big = viewed.value.find("big");
    ASSERT_TRUE(big && big->isData());
    EXPECT_TRUE(pointsInto(big->dataContents(), begin, size));

    auto copied = qv::readBinaryPlist(std::span<const std::uint8_t>(*file));
    ASSERT_TRUE(copied) << copied.error;
    EXPECT_FALSE(pointsInto(copied.value.find("big")->dataContents(), begin, size));

    std::weak_ptr<std::vector<std::uint8_t>> weak = file;
    // From here the views inside viewed are what keeps the buffer. The copied value has its own
    // bytes, so replacing viewed.value is enough to free it.
    file.reset();
    EXPECT_FALSE(weak.expired()) << "the views must keep the buffer alive";
    EXPECT_EQ(big->dataValue(), pattern(100000));
    EXPECT_EQ(viewed.value.find("small")->dataValue(), pattern(10));
    EXPECT_EQ(copied.value, viewed.value);
    viewed.value = PlistValue();
    EXPECT_TRUE(weak.expired());
}

TEST(PlistSharedData, PiecesCompareAndGatherAsTheirBytes) {
    auto a = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    PlistData joined = PlistData::shared(a, *a);
    joined.append(PlistData(std::vector<std::uint8_t>{4, 5}));
    EXPECT_EQ(joined.size(), 5u);
    EXPECT_EQ(joined.pieces().size(), 2u);
    // Two pieces have no single run of memory to offer, so the result is empty although five bytes
    // are held.
    EXPECT_TRUE(joined.contiguous().empty());
    EXPECT_EQ(joined, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(joined, PlistData(std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(joined == (std::vector<std::uint8_t>{1, 2, 3, 4, 6}));
    EXPECT_EQ(PlistValue::sharedData(joined).dataValue(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    // A vector nobody else holds is handed back without a copy.
    std::vector<std::uint8_t> big = pattern(1000);
    // Moving a vector keeps its buffer, so the address noted here must come out again; a copy
    // would have another.
    const std::uint8_t* at = big.data();
    PlistData owned(std::move(big));
    EXPECT_EQ(std::move(owned).take().data(), at);
}

}  // namespace plist_shared
