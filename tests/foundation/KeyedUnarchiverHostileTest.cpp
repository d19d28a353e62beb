/*
 * Feeds damaged or oversized keyed archives to the unarchiver and expects an error and a null
 * object instead of a crash or an endless walk. Small builders put together class entries, objects
 * and the top-level dictionary as property-list values, and bin() turns the result into bytes. A
 * table pairs each such archive with limits and a piece of the error text, and one test runs
 * through it. Two more tests check that the builders also make readable archives, and that an
 * unarchiver stays failed after its first error.
 */
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "../../fuzz/ArchiveFuzzClasses.h"

using namespace qv;

namespace {

// The lambda does all the registration once, on the first call. QVThrows is registered so that it
// passes the check for allowed classes and the failure then comes from its factory.
ArchiveClassRegistry& hostileRegistry() {
    static ArchiveClassRegistry registry;
    static bool once = [] {
        fuzzclasses::registerClasses(registry);
        registry.registerClass("QVThrows", {"NSObject"}, [](KeyedUnarchiver&) -> std::shared_ptr<Archivable> {
            throw std::runtime_error("factory exploded");
        });
        return true;
    }();
    (void)once;
    return registry;
}

// Gives the entry that an object's "$class" refers to: the class name, and the list with the class
// first and its ancestor after it.
PlistValue classEntry(const std::string& name) {
    PlistDictionary d;
    d.set("$classes", PlistValue::array({PlistValue::string(name), PlistValue::string("NSObject")}));
    d.set("$classname", PlistValue::string(name));
    return PlistValue::dictionary(d);
}

// classId is the index of the class entry in "$objects". It is not checked here, so a case can
// pass 77 to get a reference that leads nowhere.
PlistValue object(std::uint64_t classId, std::vector<std::pair<std::string, PlistValue>> keys) {
    PlistDictionary d;
    d.set("$class", PlistValue::uid(classId));
    for (auto& [k, v] : keys) d.set(k, v);
    return PlistValue::dictionary(d);
}

// The root is the object at index 1 unless a case says otherwise, as index 0 belongs to "$null".
// Cases pass another root or edit the returned dictionary to break one part of a well-formed
// archive.
PlistValue topWith(PlistValue::Array objects, PlistValue root = PlistValue::uid(1)) {
    PlistDictionary top;
    top.set("root", root);
    PlistDictionary a;
    a.set("$version", PlistValue::integer(100000));
    a.set("$archiver", PlistValue::string("NSKeyedArchiver"));
    a.set("$top", PlistValue::dictionary(top));
    a.set("$objects", PlistValue::array(std::move(objects)));
    return PlistValue::dictionary(a);
}

std::vector<std::uint8_t> bin(const PlistValue& v) {
    auto w = writeBinaryPlist(v);
    EXPECT_TRUE(w.ok()) << w.error;
    return w.bytes;
}

// "$objects" with a node at 1 whose extra keys are given, the node class at 2, the leaf class at 3,
// then whatever follows.
std::vector<std::uint8_t> nodeArchive(std::vector<std::pair<std::string, PlistValue>> keys,
                                      PlistValue::Array more = {}) {
    PlistValue::Array objects = {PlistValue::string("$null"), object(2, std::move(keys)), classEntry("QVFuzzNode"),
                                 classEntry("QVFuzzLeaf")};
    // These entries start at index 4, so the first is uid(4), the second uid(5) and so on. Another
    // fixed entry above would shift the references written in the cases.
    for (auto& m : more) objects.push_back(m);
    return bin(topWith(objects));
}

PlistValue collection(std::uint64_t classId, PlistValue::Array refs) {
    return object(classId, {{"NS.objects", PlistValue::array(std::move(refs))}});
}

struct HostileCase {
    const char* name;
    // A function, so that each archive is built when its case runs and under that case's trace.
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* expected;  // part of the error text
    UnarchiveLimits limits = {};
};

UnarchiveLimits limitsWith(std::function<void(UnarchiveLimits&)> f) {
    UnarchiveLimits l;
    f(l);
    return l;
}

std::vector<HostileCase> hostileCases() {
    // The lambdas copy these with [=], because they run after this function has returned.
    const PlistValue u1 = PlistValue::uid(1), u4 = PlistValue::uid(4), u5 = PlistValue::uid(5);
    return {
        {"truncated",
         [] {
             auto good = KeyedArchiver::archivedDataWithRootObject(fuzzclasses::sampleGraph()).bytes;
             // A binary property list ends with a 32-byte trailer that tells where the rest is, so
             // losing 10 bytes makes the whole archive unreadable.
             good.resize(good.size() - 10);
             return good;
         },
         "not a readable keyed archive"},
        {"not a property list", [] { return std::vector<std::uint8_t>{'n', 'o', 'p', 'e'}; }, "not a readable"},
        {"top level is an array", [] { return bin(PlistValue::array({PlistValue::string("$null")})); },
         "top level is a array"},
        {"wrong archiver name",
         [] {
             PlistValue v = topWith({PlistValue::string("$null")});
             v.dictionaryValue().set("$archiver", PlistValue::string("Other"));
             return bin(v);
         },
         "$archiver"},
        {"no objects",
         [] {
             PlistValue v = topWith({PlistValue::string("$null")});
             v.dictionaryValue().remove("$objects");
             return bin(v);
         },
         "$objects"},
        {"top is not a dictionary",
         [] {
             PlistValue v = topWith({PlistValue::string("$null")});
             v.dictionaryValue().set("$top", PlistValue::integer(1));
             return bin(v);
         },
         "$top"},
        {"root UID out of range", [] { return bin(topWith({PlistValue::string("$null")}, PlistValue::uid(99))); },
         "outside the 1 archived objects"},
        {"root is not a UID", [] { return bin(topWith({PlistValue::string("$null")}, PlistValue::integer(1))); },
         "not an object reference"},
        {"class UID out of range", [] { return bin(topWith({PlistValue::string("$null"), object(77, {})})); },
         "class reference 77"},
        {"object without a class",
         [] { return bin(topWith({PlistValue::string("$null"), PlistValue::dictionary()})); }, "no \"$class\""},
        {"class entry without a name",
         [] { return bin(topWith({PlistValue::string("$null"), object(2, {}), PlistValue::dictionary()})); },
         "no \"$classname\""},
        {"unknown class",
         [] { return bin(topWith({PlistValue::string("$null"), object(2, {}), classEntry("NSTask")})); },
         "class \"NSTask\" is not allowed"},
        {"object referring to itself", [=] { return nodeArchive({{"_peer", u1}}); }, "refers back to itself"},
        {"two objects referring to each other",
         [=] { return nodeArchive({{"_peer", u4}}, {object(2, {{"_peer", u1}})}); }, "refers back to itself"},
        {"array containing itself",
         [=] {
             // The array at 4 has its class at 5 and itself as its one member, so decoding it
             // leads back to it before it is complete.
             return nodeArchive({{"_children", u4}}, {collection(5, {u4}), classEntry("NSArray")});
         },
         "refers back to itself"},
        {"member UID out of range",
         [=] {
             return nodeArchive({{"_children", u4}},
                                {collection(5, {PlistValue::uid(1000)}), classEntry("NSMutableArray")});
         },
         "reference 1000"},
        {"string where an integer belongs", [] { return nodeArchive({{"_count", PlistValue::string("12")}}); },
         "\"_count\" holds a string, not an integer"},
        {"data where a boolean belongs", [] { return nodeArchive({{"_flag", PlistValue::data({1})}}); },
         "\"_flag\" holds a data"},
        {"integer too large for 32 bits",
         [] { return nodeArchive({{"_count", PlistValue::integer(std::int64_t{1} << 40)}}); },
         "does not fit a 32-bit integer"},
        {"real too large for 64 bits", [] { return nodeArchive({{"_serial", PlistValue::real(1e30)}}); },
         "does not fit a 64-bit integer"},
        {"inline integer where a string reference belongs",
         [] { return nodeArchive({{"_name", PlistValue::integer(5)}}); }, "not an object reference"},
        {"number where a string belongs", [=] { return nodeArchive({{"_name", u4}}, {PlistValue::integer(5)}); },
         "\"_name\" holds a number, not a string"},
        {"string where an object belongs", [=] { return nodeArchive({{"_peer", u4}}, {PlistValue::string("x")}); },
         "\"_peer\" holds a string, not an object"},
        {"object of the wrong class",
         [=] {
             // The leaf itself can be read: its width and height are absent and count as 0, which
             // fits the empty data at 5. What fails is the peer key, which wants a node.
             return nodeArchive({{"_peer", u4}}, {object(3, {{"_pixels", u5}}), PlistValue::data({})});
         },
         "wrong type for key \"_peer\""},
        {"bytes where data inline belongs", [] { return nodeArchive({{"_bytes", PlistValue::string("ab")}}); },
         "not bytes"},
        {"malformed size string", [=] { return nodeArchive({{"_size", u4}}, {PlistValue::string("{1080 x 720}")}); },
         "does not hold a size"},
        {"property list holding an object",
         [=] {
             return nodeArchive({{"_properties", u4}},
                                {collection(5, {PlistValue::uid(6)}), classEntry("NSArray"), object(3, {})});
         },
         "not property-list content"},
        {"dictionary with fewer keys than values",
         [=] {
             // One key stands against two values. The error expected is about these counts, not
             // about index 5, which holds the class entry and would make no proper key.
             PlistValue dict = object(5, {{"NS.keys", PlistValue::array({u5})},
                                          {"NS.objects", PlistValue::array({u5, u5})}});
             return nodeArchive({{"_table", u4}}, {dict, classEntry("NSDictionary")});
         },
         "keys but"},
        {"collection of plain numbers instead of references",
         [=] {
             return nodeArchive({{"_children", u4}}, {collection(5, {PlistValue::integer(1)}), classEntry("NSArray")});
         },
         "not an object reference"},
        {"leaf buffer of the wrong size",
         [=] {
             return nodeArchive({{"_leaf", u4}}, {object(3, {{"_width", PlistValue::integer(100)},
                                                             {"_height", PlistValue::integer(100)},
                                                             {"_pixels", u5}}),
                                                  PlistValue::data({1, 2, 3})});
         },
         "leaf buffer does not match"},
        {"root is a string, not an object",
         [] { return bin(topWith({PlistValue::string("$null"), PlistValue::string("hello")})); },
         "holds a string, not an object"},
        {"factory that throws",
         [] { return bin(topWith({PlistValue::string("$null"), object(2, {}), classEntry("QVThrows")})); },
         "factory exploded"},
        {"more objects than allowed",
         [] {
             // Three entries and twenty numbers make 23 objects against a limit of 16. Nothing
             // refers to the numbers, so the limit applies to the length of "$objects" and not to
             // what gets decoded.
             PlistValue::Array objects = {PlistValue::string("$null"), object(2, {}), classEntry("QVFuzzNode")};
             for (int i = 0; i < 20; ++i) objects.push_back(PlistValue::integer(i));
             return bin(topWith(objects));
         },
         "more than the limit", limitsWith([](UnarchiveLimits& l) { l.maxObjects = 16; })},
        {"collection larger than allowed",
         [=] {
             // All 100 members refer to the one integer at 6, so the archive has just 7 objects
             // and it is the member count that breaks the limit of 50.
             return nodeArchive({{"_children", u4}}, {collection(5, PlistValue::Array(100, PlistValue::uid(6))),
                                                      classEntry("NSArray"), PlistValue::integer(1)});
         },
         "members, more than the limit", limitsWith([](UnarchiveLimits& l) { l.maxCollectionCount = 50; })},
        {"objects nested too deeply",
         [] {
             // A chain of nodes, each the peer of the one before: 1 -> 3 -> 4 -> ... ; class at 2.
             PlistValue::Array objects = {PlistValue::string("$null"), object(2, {{"_peer", PlistValue::uid(3)}}),
                                          classEntry("QVFuzzNode")};
             // Entry i refers to entry i + 1, up to 299 referring to 300, which the push after the
             // loop adds without a peer. The chain of 299 nodes therefore has a proper end, and
             // its depth is what fails, not a cycle or a bad index.
             for (std::uint64_t i = 3; i < 300; ++i) objects.push_back(object(2, {{"_peer", PlistValue::uid(i + 1)}}));
             objects.push_back(object(2, {}));
             return bin(topWith(objects));
         },
         "nested more than"},
        {"data expanding beyond the decode budget",
         [=] {
             // One 4 KiB data object named 300 times in an array, then turned into a property list.
             return nodeArchive({{"_properties", u4}},
                                {collection(5, PlistValue::Array(300, PlistValue::uid(6))), classEntry("NSArray"),
                                 PlistValue::data(std::vector<std::uint8_t>(4096, 7))});
         },
         "beyond the size limit", limitsWith([](UnarchiveLimits& l) { l.maxDecodedBytes = 256 * 1024; })},
        {"archive larger than allowed",
         [] { return KeyedArchiver::archivedDataWithRootObject(fuzzclasses::sampleGraph()).bytes; },
         "exceeds the limit", limitsWith([](UnarchiveLimits& l) { l.maxBytes = 64; })},
    };
}

}  // namespace

TEST(KeyedUnarchiver, HostileArchivesFailWithAnError) {
    for (const auto& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.bytes();
        // The registry has to know the fuzz classes, or the cases built on nodes would stop at the
        // class check before reaching the damage they carry.
        auto r = KeyedUnarchiver::unarchiveObjectWithData(bytes, c.limits, &hostileRegistry());
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.object, nullptr);
        // Matching part of the text makes sure that a case fails for its own reason and not
        // through a slip in how its archive was built.
        EXPECT_NE(r.error.find(c.expected), std::string::npos) << "error was: " << r.error;
    }
}

TEST(KeyedUnarchiver, HandBuiltArchivesOfTheSameShapeRead) {
    // The hostile table's builders are sound: the same shapes with valid content decode.
    const PlistValue u4 = PlistValue::uid(4), u5 = PlistValue::uid(5);
    // After the four fixed entries come the string at 4, the array at 5, the array's class at 6,
    // the leaf at 7 and the leaf's data at 8.
    auto ok = KeyedUnarchiver::unarchiveObjectWithData(
        nodeArchive({{"_count", PlistValue::integer(12)},
                     {"_name", u4},
                     {"_children", u5},
                     {"_leaf", PlistValue::uid(7)}},
                    // The leaf's data (8) is also named twice by the array: every use gets the bytes.
                    {PlistValue::string("x"), collection(6, {u4, PlistValue::uid(8), PlistValue::uid(8)}),
                     classEntry("NSArray"),
                     object(3, {{"_width", PlistValue::integer(1)},
                                {"_height", PlistValue::integer(1)},
                                {"_pixels", PlistValue::uid(8)}}),
                     PlistValue::data({1, 2, 3, 4})}),
        {}, &hostileRegistry());
    ASSERT_TRUE(ok.ok()) << ok.error;
    auto node = std::dynamic_pointer_cast<fuzzclasses::Node>(ok.object);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->count, 12);
    EXPECT_EQ(node->name, "x");
    ASSERT_EQ(node->children.size(), 3u);
    ASSERT_TRUE(node->leaf);
    const std::vector<std::uint8_t> pixels = {1, 2, 3, 4};
    EXPECT_EQ(node->leaf->pixels, pixels);
    // The leaf and two array members all name entry 8, so moving the bytes out for the first user
    // would leave the others empty.
    EXPECT_EQ(node->children[1].dataValue(), pixels);
    EXPECT_EQ(node->children[2].dataValue(), pixels);
}

TEST(KeyedUnarchiver, AfterAnErrorEveryDecodeGivesItsDefault) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(fuzzclasses::sampleGraph()).bytes;
    // No object is being decoded at this point, so the keys seen here are those of "$top", where
    // the root reference is stored as "root".
    KeyedUnarchiver u(bytes, {}, &hostileRegistry());
    ASSERT_FALSE(u.failed()) << u.error();
    EXPECT_TRUE(u.containsValueForKey("root"));
    EXPECT_EQ(u.decodeInt32("root"), 0);  // a UID is not a number
    ASSERT_TRUE(u.failed());
    const std::string first = u.error();
    // The key does hold a readable object, but once the unarchiver has failed it is neither
    // decoded nor reported as present.
    EXPECT_EQ(u.decodeObject("root"), nullptr);
    EXPECT_FALSE(u.containsValueForKey("root"));
    // The first error is kept, so the message still names the cause and not something that
    // followed from it.
    u.failWithError("second");
    EXPECT_EQ(u.error(), first);
}
