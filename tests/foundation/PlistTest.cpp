/*
 * Covers writing and reading property lists in the binary and XML formats: values must survive a
 * round trip, and bad values or bytes must come back as an error. The round-trip tests write a
 * PlistValue and compare it with what is read back. Where exact bytes matter, handBinary or a
 * literal table supplies them, so the reader is tested apart from the writer. nested gives one
 * compound value shared by the round trip, the repeatability check and the truncated input.
 */
#include "foundation/Plist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <unistd.h>
#include <limits>
#include <string>

using qv::PlistDictionary;
using qv::PlistFormat;
using qv::PlistValue;

namespace {

// Borrows the string's memory, so s must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct RoundTripCase {
    const char* name;
    PlistValue value;
    bool xml;  // XML keeps whole seconds of dates only, so a few values are binary-only
};

PlistValue nested() {
    PlistDictionary inner;
    inner.set("z", PlistValue::integer(1));
    inner.set("a", PlistValue::array({PlistValue::string("x"), PlistValue::boolean(false)}));
    PlistDictionary outer;
    outer.set("inner", PlistValue::dictionary(inner));
    outer.set("empty array", PlistValue::array());
    outer.set("empty dict", PlistValue::dictionary());
    outer.set("uids", PlistValue::array({PlistValue::uid(0), PlistValue::uid(300)}));
    return PlistValue::dictionary(outer);
}

// The numbers sit on the edges of their types: 0x8000000000000001 is 2^63 + 1, which a signed
// 64-bit integer cannot hold, and 0.1 has no exact float form while -2.5 has one. The unicode
// string has characters of two, three and four UTF-8 bytes; the last needs a surrogate pair in
// UTF-16.
std::vector<RoundTripCase> roundTripCases() {
    const std::uint8_t bytes[] = {0, 1, 2, 0xFF, 0x80};
    return {
        {"true", PlistValue::boolean(true), true},
        {"false", PlistValue::boolean(false), true},
        {"zero", PlistValue::integer(0), true},
        {"negative", PlistValue::integer(-5), true},
        {"int64 min", PlistValue::integer(std::numeric_limits<std::int64_t>::min()), true},
        {"int64 max", PlistValue::integer(std::numeric_limits<std::int64_t>::max()), true},
        {"uint64 max", PlistValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max()), true},
        {"uint64 above int64", PlistValue::unsignedInteger(0x8000000000000001ull), true},
        {"real", PlistValue::real(0.1), true},
        {"float-exact real", PlistValue::real(-2.5), true},
        {"huge real", PlistValue::real(1e300), true},
        {"string", PlistValue::string("Flowers_HDR"), true},
        {"unicode string", PlistValue::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"), true},
        {"markup string", PlistValue::string("<key>&amp;</key>"), true},
        {"empty string", PlistValue::string(""), true},
        {"data", PlistValue::data(bytes, sizeof bytes), true},
        {"empty data", PlistValue::data({}), true},
        {"date whole seconds", PlistValue::date(123456789.0), true},
        {"date before 2001", PlistValue::date(-86400.0), true},
        {"date with microseconds", PlistValue::date(100.25), false},
        {"date before 2001 with a fraction", PlistValue::date(-86400.25), false},
        {"uid", PlistValue::uid(42), true},
        {"nested", nested(), true},
    };
}

}  // namespace

TEST(Plist, EveryValueTypeRoundTrips) {
    for (const auto& c : roundTripCases()) {
        for (PlistFormat format : {PlistFormat::Binary, PlistFormat::XML}) {
            if (format == PlistFormat::XML && !c.xml) continue;
            SCOPED_TRACE(std::string(c.name) + (format == PlistFormat::Binary ? " (binary)" : " (XML)"));
            // Every value also inside an array and a dictionary, as files hold them.
            PlistDictionary d;
            d.set("v", c.value);
            // c.value stands here twice, so in the binary form a scalar is stored once and reached
            // by two references.
            const PlistValue wrapped = PlistValue::array({c.value, PlistValue::dictionary(d)});
            for (const PlistValue& v : {c.value, wrapped}) {
                auto written = qv::writePlist(v, format);
                ASSERT_TRUE(written.ok()) << written.error;
                if (format == PlistFormat::Binary) {
                    ASSERT_GE(written.bytes.size(), 8u);
                    EXPECT_EQ(0, std::memcmp(written.bytes.data(), "bplist00", 8));
                }
                // The reader is not told the format and has to find it from the bytes.
                auto read = qv::readPlist(written.bytes);
                ASSERT_TRUE(read.ok()) << read.error;
                EXPECT_EQ(read.format, format);
                EXPECT_EQ(read.value, v);
            }
        }
    }
}

TEST(Plist, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    PlistDictionary d;
    d.set("b", PlistValue::integer(1));
    d.set("a", PlistValue::integer(2));
    // Setting an existing key changes the value where it stands: the entries become b = 3, a = 2,
    // not a = 2, b = 3.
    d.set("b", PlistValue::integer(3));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.entries()[0].first, "b");
    EXPECT_EQ(d.entries()[0].second.integerValue(), 3);
    auto read = qv::readPlist(qv::writeBinaryPlist(PlistValue::dictionary(d)).bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value.dictionaryValue().entries()[0].first, "b");
    EXPECT_TRUE(d.remove("b"));
    EXPECT_FALSE(d.remove("b"));
    EXPECT_EQ(d.size(), 1u);
}

TEST(Plist, SameValueGivesSameBytes) {
    // The two calls allocate their own strings and containers, so output that depended on
    // addresses could differ here.
    auto a = qv::writeBinaryPlist(nested());
    auto b = qv::writeBinaryPlist(nested());
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.bytes, b.bytes);
}

TEST(Plist, UnwritableValuesGiveErrors) {
    struct Case {
        const char* name;
        PlistValue value;
    };
    // The explicit length 3 keeps the NUL, which would otherwise end the string. The invalid UTF-8
    // literal is split because a hex escape would swallow the two e's after it. ED A0 80 encodes
    // U+D800, half of a surrogate pair, and C0 AF is a two-byte form of the slash. 1e12 seconds is
    // far above 2^32, about 4.29e9.
    const Case cases[] = {
        {"null", PlistValue()},
        {"null inside an array", PlistValue::array({PlistValue()})},
        {"NUL in a string", PlistValue::string(std::string("a\0b", 3))},
        {"invalid UTF-8", PlistValue::string("\xFF" "eer")},
        {"UTF-8 surrogate", PlistValue::string("\xED\xA0\x80")},
        {"overlong UTF-8", PlistValue::string("\xC0\xAF")},
        {"date beyond 32-bit seconds", PlistValue::date(1e12)},
        {"NaN date", PlistValue::date(std::numeric_limits<double>::quiet_NaN())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (PlistFormat f : {PlistFormat::Binary, PlistFormat::XML}) {
            auto w = qv::writePlist(c.value, f);
            EXPECT_FALSE(w.ok());
            EXPECT_FALSE(w.error.empty());
            // A refused write hands out no partial file.
            EXPECT_TRUE(w.bytes.empty());
        }
    }
    PlistDictionary d;
    d.set(std::string("k\0", 2), PlistValue::integer(1));
    EXPECT_FALSE(qv::writeBinaryPlist(PlistValue::dictionary(d)).ok());
}

namespace {

// A binary property list assembled by hand: objects in order, one-byte offsets and references.
std::vector<std::uint8_t> handBinary(const std::vector<std::vector<std::uint8_t>>& objects, std::uint8_t top = 0) {
    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint8_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(static_cast<std::uint8_t>(out.size()));
        out.insert(out.end(), o.begin(), o.end());
    }
    // Offsets and the table position are single bytes, so header and objects together must not
    // pass 255 bytes. The expansion bomb below uses exactly that: 8 + 12 * 15 + 67 = 255.
    const std::uint8_t table = static_cast<std::uint8_t>(out.size());
    out.insert(out.end(), offsets.begin(), offsets.end());
    std::uint8_t trailer[32] = {};
    // Bytes 6 and 7 give the sizes of an offset and a reference. The three big-endian 8-byte
    // numbers after them end at 15, 23 and 31, so setting the last byte of each is enough for
    // small values.
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = static_cast<std::uint8_t>(objects.size());
    trailer[23] = top;
    trailer[31] = table;
    out.insert(out.end(), trailer, trailer + 32);
    return out;
}

}  // namespace

TEST(Plist, BrokenInputFailsCleanly) {
    // A chain of nested arrays deeper than the limit.
    std::vector<std::vector<std::uint8_t>> deep;
    // 0xA1 is an array of one member, here the next object, so 40 arrays lead to the final 0x08, a
    // false.
    for (int i = 0; i < 40; ++i) deep.push_back({0xA1, static_cast<std::uint8_t>(i + 1)});
    deep.push_back({0x08});
    // Two arrays that each reference the other with 14 members: 14^depth copies once expanded.
    std::vector<std::vector<std::uint8_t>> bomb;
    // Twelve levels, each an array (0xAE) whose 14 members all name the next level's object. The
    // file is 300 bytes long, but expanding it would give 14^12, about 5.7e13, copies of the last
    // object.
    for (int level = 0; level < 12; ++level) {
        std::vector<std::uint8_t> a = {0xAE};
        for (int i = 0; i < 14; ++i) a.push_back(static_cast<std::uint8_t>(level + 1));
        bomb.push_back(a);
    }
    // Data whose length follows as a one-byte integer, 0x40; the resize then supplies those 64
    // bytes.
    bomb.push_back({0x4F, 0x10, 0x40});
    bomb.back().resize(3 + 0x40, 0xAB);

    qv::PlistReadLimits shallow;
    shallow.maxDepth = 16;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        qv::PlistReadLimits limits;
    };
    const std::string xmlDeep = [] {
        std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
        for (int i = 0; i < 300; ++i) s += "<array>";
        for (int i = 0; i < 300; ++i) s += "</array>";
        return s + "</plist>";
    }();
    // The NUL is spelled as a character reference, so the text has no zero byte of its own and
    // decoding is what would produce one.
    const std::string xmlNulText = "<plist version=\"1.0\"><dict><key>a&#x00;b</key><true/></dict></plist>";
    const std::vector<std::uint8_t> xmlNul(xmlNulText.begin(), xmlNulText.end());
    auto good = qv::writeBinaryPlist(nested()).bytes;
    auto truncated = good;
    // Cuts into the 32-byte trailer, so the numbers a reader takes from the end of the file are
    // shifted.
    truncated.resize(good.size() - 5);
    // In the hand-built cases, 0xA1 0x00 is object 0 naming itself, 0x07 names an object beyond
    // the one present, and 0x5F 0x10 0x7F announces 127 characters where one follows. 0xD1 is a
    // dictionary of one entry: the key's reference, then the value's.
    const Case cases[] = {
        {"empty", {}, {}},
        {"garbage", {'h', 'e', 'l', 'l', 'o'}, {}},
        {"header only", {'b', 'p', 'l', 'i', 's', 't', '0', '0'}, {}},
        {"truncated", truncated, {}},
        {"self-referencing array", handBinary({{0xA1, 0x00}}), {}},
        {"reference out of range", handBinary({{0xA1, 0x07}}), {}},
        {"top object out of range", handBinary({{0x08}}, 3), {}},
        {"string longer than the file", handBinary({{0x5F, 0x10, 0x7F, 'a'}}), {}},
        {"unknown object type", handBinary({{0x70}}), {}},
        {"nesting beyond the limit", handBinary(deep), shallow},
        {"expansion bomb", handBinary(bomb), {}},
        {"XML nesting beyond the limit", {xmlDeep.begin(), xmlDeep.end()}, {}},
        {"malformed XML", {'<', 'p', 'l', 'i', 's', 't', '>', '<', 'd', 'i', 'c', 't', '>'}, {}},
        // libplist itself aborts on these; they must be refused before it sees them.
        {"dictionary key with a NUL character", handBinary({{0xD1, 0x01, 0x02}, {0x52, 'a', 0x00}, {0x09}}), {}},
        {"dictionary key that is not a string", handBinary({{0xD1, 0x01, 0x01}, {0x10, 0x05}}), {}},
        {"XML key with a NUL character reference", xmlNul, {}},
        {"ASCII-typed string with a byte above 127", handBinary({{0x53, 0xFF, 'e', 'r'}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = qv::readPlist(c.bytes, c.limits);
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.error.empty());
        // A failed read must leave a null value, so a partly built tree cannot be taken for a
        // result.
        EXPECT_TRUE(r.value.isNull());
    }
    // The hand assembly itself is sound: the same shapes within the limits read.
    EXPECT_TRUE(qv::readPlist(handBinary({{0xA1, 0x01}, {0x09}})).ok());
    // The same chain fails above with maxDepth 16, so that failure comes from the limit and not
    // from the bytes.
    EXPECT_TRUE(qv::readPlist(handBinary(deep)).ok());
    EXPECT_TRUE(qv::readPlist(handBinary({{0xD1, 0x01, 0x02}, {0x52, 'a', 'b'}, {0x09}})).ok());
}

// 0xD3 has three key references followed by three value references: 1, 2, 1 and 3, 4, 5. The third
// entry repeats key 1, so "ab" first gets true from object 3 and then false from object 5, keeping
// its place ahead of "cd".
TEST(Plist, RepeatedKeyInABinaryFileKeepsTheLastValue) {
    // {"ab": true, "cd": 1, "ab": false} with the key object named twice.
    auto r = qv::readPlist(handBinary({{0xD3, 0x01, 0x02, 0x01, 0x03, 0x04, 0x05},
                                       {0x52, 'a', 'b'},
                                       {0x52, 'c', 'd'},
                                       {0x09},
                                       {0x10, 0x01},
                                       {0x08}}));
    ASSERT_TRUE(r.ok()) << r.error;
    const auto& d = r.value.dictionaryValue();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.entries()[0].first, "ab");
    EXPECT_EQ(d.entries()[0].second, PlistValue::boolean(false));
    EXPECT_EQ(d.entries()[1].first, "cd");
    auto again = qv::readPlist(qv::writeBinaryPlist(r.value).bytes);
    EXPECT_EQ(again.value, r.value);
}

// XML property lists have no uid element; a dictionary with the single key CF$UID stands for one,
// and the reader has to turn it back.
TEST(Plist, XMLUIDsComeBackAsUIDs) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>r</key>"
        "<dict><key>CF$UID</key><integer>9</integer></dict></dict></plist>";
    auto r = qv::readPlist(bytesOf(xml));
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_NE(r.value.find("r"), nullptr);
    EXPECT_TRUE(r.value.find("r")->isUID());
    EXPECT_EQ(r.value.find("r")->uidValue(), 9u);
}

TEST(Plist, XMLRealsIgnoreTheUsersLocale) {
    // A locale with a decimal comma, built into a private folder (the test machine may have none).
    const std::string dir = ::testing::TempDir() + "qv-locale-" + std::to_string(::getpid());
    const std::string cmd =
        "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot build a de_DE locale here";
    ::setenv("LOCPATH", dir.c_str(), 1);
    // LOCPATH is needed just while newlocale loads the files, and is removed right after so that
    // later lookups are unaffected.
    locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    ::unsetenv("LOCPATH");
    if (!german) GTEST_SKIP() << "de_DE locale unavailable";
    // Switches the calling thread and not the whole process.
    locale_t previous = uselocale(german);
    char buf[16];
    // Shows that the comma is in force; without this the test could pass while proving nothing.
    std::snprintf(buf, sizeof buf, "%g", 0.5);
    const bool commaLocale = std::string(buf) == "0,5";

    const PlistValue v = PlistValue::array({PlistValue::real(0.5), PlistValue::real(-1234.25)});
    auto xml = qv::writeXMLPlist(v);
    auto read = qv::readPlist(xml.bytes);
    // Restored before freelocale, since a locale in use must not be freed, and before the
    // assertions, which may leave the test early.
    uselocale(previous);
    freelocale(german);
    std::system(("rm -rf '" + dir + "'").c_str());

    EXPECT_TRUE(commaLocale);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.value, v);
    // A writer and a reader that both used the comma would agree with each other, so the text
    // itself is checked.
    EXPECT_NE(std::string(xml.bytes.begin(), xml.bytes.end()).find("<real>0.5</real>"), std::string::npos);
}

TEST(Plist, BinaryLayoutMergesEqualScalarsWhateverTheirAddresses) {
    // Equal data, strings and numbers are one object each, containers never merge; libplist's
    // own writer merged equal data only when node addresses happened to hash alike.
    const std::uint8_t three[] = {1, 2, 3};
    const PlistValue v = PlistValue::array({PlistValue::data(three, 3), PlistValue::data(three, 3),
                                            PlistValue::string("a"), PlistValue::string("a"), PlistValue::integer(1),
                                            PlistValue::boolean(true)});
    // Offsets add up from the 8-byte header: the array takes 7 bytes, the data 4, the string 2,
    // the integer 2 and true 1, giving 8, 15, 19, 21, 23 and the table at 24. Six members come
    // down to four scalars, so with the array there are five objects.
    const std::vector<std::uint8_t> expected = {
        'b', 'p', 'l', 'i', 's', 't', '0', '0',
        0xA6, 1, 1, 2, 2, 3, 4,  // the array: six references
        0x43, 1, 2, 3,           // data
        0x51, 'a',               // string
        0x10, 0x01,              // integer 1
        0x09,                    // true
        8, 15, 19, 21, 23,       // offsets
        0, 0, 0, 0, 0, 0, 1, 1,  // trailer: offset and reference sizes
        0, 0, 0, 0, 0, 0, 0, 5,  // objects
        0, 0, 0, 0, 0, 0, 0, 0,  // top object
        0, 0, 0, 0, 0, 0, 0, 24  // offset table
    };
    auto w = qv::writeBinaryPlist(v);
    ASSERT_TRUE(w.ok()) << w.error;
    EXPECT_EQ(w.bytes, expected);
    auto r = qv::readPlist(w.bytes);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value, v);

    // Many equal data values at scattered addresses: one object, the same bytes every time.
    PlistValue::Array many;
    for (int i = 0; i < 300; ++i) many.push_back(PlistValue::data({}));
    const auto first = qv::writeBinaryPlist(PlistValue::array(many));
    for (int i = 0; i < 5; ++i) {
        PlistValue::Array copy = many;  // new buffers, new addresses
        EXPECT_EQ(qv::writeBinaryPlist(PlistValue::array(copy)).bytes, first.bytes);
    }
}
