/*
 * Checks that object graphs survive keyed archiving, and that equal graphs give equal bytes. The
 * helper archive() turns a root object into bytes and unarchive() turns bytes back into objects,
 * both through one registry that lives as long as the process. One test opens an archive as a
 * plain property list to look at its layout, and another starts this same executable again to
 * compare bytes across processes. The rest cover scalar limits, encoding errors and geometry
 * strings, and a disabled case writes seed files for the fuzzer.
 */
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/MD5.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "../../fuzz/ArchiveFuzzClasses.h"

extern char** environ;

using namespace qv;
using fuzzclasses::Leaf;
using fuzzclasses::Node;

namespace {

// The comma expression in the second static registers the fuzz classes on the first call and
// leaves the flag true, so later calls do not register them again. The registry must be declared
// first because the registration fills it.
ArchiveClassRegistry& testRegistry() {
    static ArchiveClassRegistry registry;
    static bool once = (fuzzclasses::registerClasses(registry), true);
    (void)once;
    return registry;
}

std::vector<std::uint8_t> archive(const std::shared_ptr<const Archivable>& root,
                                  PlistFormat format = PlistFormat::Binary) {
    KeyedArchiver a(&testRegistry());
    a.encodeObject(root, "root");
    ArchiveResult r = a.finishEncoding(format);
    // EXPECT rather than ASSERT, since gtest's fatal macros return without a value and do not
    // compile in a function that returns one. After a failure the caller still gets r.bytes.
    EXPECT_TRUE(r.ok()) << r.error;
    return r.bytes;
}

KeyedUnarchiver::ObjectResult unarchive(const std::vector<std::uint8_t>& bytes, UnarchiveLimits limits = {}) {
    return KeyedUnarchiver::unarchiveObjectWithData(bytes, limits, &testRegistry());
}

}  // namespace

TEST(KeyedArchiver, LayoutIsThePlatformsKeyedArchive) {
    auto bytes = archive(fuzzclasses::sampleGraph());
    auto plist = readPlist(bytes);
    ASSERT_TRUE(plist.ok()) << plist.error;
    EXPECT_EQ(plist.format, PlistFormat::Binary);
    const PlistValue& top = plist.value;
    ASSERT_TRUE(top.isDictionary());
    EXPECT_EQ(top.find("$archiver")->stringValue(), "NSKeyedArchiver");
    EXPECT_EQ(top.find("$version")->integerValue(), 100000);
    const PlistValue& objects = *top.find("$objects");
    EXPECT_EQ(objects.arrayValue()[0].stringValue(), "$null");
    const PlistValue* root = top.find("$top")->find("root");
    ASSERT_TRUE(root && root->isUID());
    // A UID is an index into "$objects", so each reference below is followed by using uidValue()
    // as a subscript. Slot 0 is taken by "$null".
    const PlistValue& node = objects.arrayValue()[root->uidValue()];

    // Inline numbers, referenced strings, the class entry.
    EXPECT_EQ(node.find("_count")->integerValue(), 1080);
    EXPECT_TRUE(node.find("_flag")->isBoolean());
    EXPECT_TRUE(node.find("_scale")->isReal());
    EXPECT_TRUE(node.find("_bytes")->isData());
    EXPECT_EQ(objects.arrayValue()[node.find("_name")->uidValue()].stringValue(), "root");
    EXPECT_EQ(objects.arrayValue()[node.find("_size")->uidValue()].stringValue(), "{1080, 720}");
    EXPECT_EQ(objects.arrayValue()[node.find("_rect")->uidValue()].stringValue(), "{{0, 0.5}, {1080, 720}}");
    const PlistValue& cls = objects.arrayValue()[node.find("$class")->uidValue()];
    EXPECT_EQ(cls.find("$classname")->stringValue(), "QVFuzzNode");
    // The list holds the class itself and then its ancestor, hence two entries for a class that
    // sits directly below NSObject.
    ASSERT_EQ(cls.find("$classes")->arrayValue().size(), 2u);
    EXPECT_EQ(cls.find("$classes")->arrayValue()[1].stringValue(), "NSObject");

    // Collections as the platform writes them.
    const PlistValue& children = objects.arrayValue()[node.find("_children")->uidValue()];
    const PlistValue& childrenClass = objects.arrayValue()[children.find("$class")->uidValue()];
    EXPECT_EQ(childrenClass.find("$classname")->stringValue(), "NSMutableArray");
    EXPECT_EQ(children.find("NS.objects")->arrayValue().size(), 6u);
    const PlistValue& table = objects.arrayValue()[node.find("_table")->uidValue()];
    EXPECT_EQ(objects.arrayValue()[table.find("$class")->uidValue()].find("$classname")->stringValue(),
              "NSDictionary");
    // Keys and values are parallel arrays paired by position, so their lengths must agree. The
    // unarchiver refuses a dictionary with one key and two values.
    EXPECT_EQ(table.find("NS.keys")->arrayValue().size(), 2u);
    EXPECT_EQ(table.find("NS.objects")->arrayValue().size(), 2u);
    // Data objects sit plainly in "$objects".
    const PlistValue& leafDict = objects.arrayValue()[node.find("_leaf")->uidValue()];
    EXPECT_TRUE(objects.arrayValue()[leafDict.find("_pixels")->uidValue()].isData());
    EXPECT_EQ(leafDict.find("_gain")->realValue(), 1.5);
}

TEST(KeyedArchiver, GraphRoundTripsInBinaryAndXML) {
    const auto original = fuzzclasses::sampleGraph();
    for (PlistFormat format : {PlistFormat::Binary, PlistFormat::XML}) {
        SCOPED_TRACE(format == PlistFormat::Binary ? "binary" : "XML");
        auto r = unarchive(archive(original, format));
        ASSERT_TRUE(r.ok()) << r.error;
        auto root = std::dynamic_pointer_cast<Node>(r.object);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->name, original->name);
        EXPECT_EQ(root->count, 1080);
        EXPECT_EQ(root->serial, original->serial);
        // 0.1 has no exact binary form, so the XML pass succeeds only if the text carries enough
        // digits to give back the same double.
        EXPECT_EQ(root->scale, 0.1);
        EXPECT_TRUE(root->flag);
        EXPECT_EQ(root->inlineBytes, original->inlineBytes);
        EXPECT_EQ(root->properties, original->properties);
        EXPECT_EQ(root->size, original->size);
        EXPECT_EQ(root->rect, original->rect);
        ASSERT_TRUE(root->table);
        EXPECT_EQ(*root->table, *original->table);

        // Shared objects come back shared: one leaf for root, peer and the unkeyed slot.
        ASSERT_TRUE(root->peer && root->leaf);
        // These compare pointers, not contents, so two equal copies of the leaf would fail.
        EXPECT_EQ(root->peer->leaf, root->leaf);
        EXPECT_EQ(root->unkeyed, root->leaf);
        EXPECT_EQ(root->peer->count, -7);
        EXPECT_FALSE(root->peer->properties);
        EXPECT_EQ(root->leaf->pixels, original->leaf->pixels);
        EXPECT_EQ(root->leaf->gain, 1.5f);

        ASSERT_EQ(root->children.size(), 6u);
        EXPECT_EQ(root->children[0].objectValue(), root->peer);
        EXPECT_EQ(root->children[1], ArchiveValue::string("child"));
        EXPECT_EQ(root->children[2], ArchiveValue::integer(3));
        EXPECT_EQ(root->children[3], ArchiveValue::real(2.5));
        EXPECT_TRUE(root->children[4].isNull());
        EXPECT_EQ(root->children[5], original->children[5]);
    }
}

TEST(KeyedArchiver, ScalarKeysRoundTripAtTheirLimits) {
    // Writes one value for each kind of scalar. The matching reads are in the factory registered
    // below, and a key must be spelled the same in both places, or the read falls back to a
    // default.
    struct Scalars : Archivable {
        std::string archiveClassName() const override { return "QVScalars"; }
        void encode(KeyedArchiver& a) const override {
            a.encodeInt32(std::numeric_limits<std::int32_t>::min(), "i32min");
            a.encodeInt32(std::numeric_limits<std::int32_t>::max(), "i32max");
            a.encodeInt64(std::numeric_limits<std::int64_t>::min(), "i64min");
            a.encodeInt64(std::numeric_limits<std::int64_t>::max(), "i64max");
            a.encodeFloat(3.1415927f, "float");
            a.encodeFloat(-0.0f, "negzero");
            a.encodeDouble(1e-300, "double");
            a.encodeBool(false, "no");
            a.encodeBytes(nullptr, 0, "nobytes");
            a.encodeString("", "emptystring");
            a.encodeData({}, "emptydata");
            a.encodeNumber(PlistValue::unsignedInteger(3000000000u), "number");
            a.encodeValue(ArchiveValue::date(86400.5), "date");
            a.encodeValue(ArchiveValue(), "nil");
            a.encodePoint({-1.25, 2}, "point");
        }
    };
    ArchiveClassRegistry registry;
    // The expectations sit inside the factory, so if it were not called they would check nothing.
    // This flag is set after the last of them and proves that they were reached.
    bool checked = false;
    registry.registerClass("QVScalars", {"NSObject"}, [&](KeyedUnarchiver& u) -> std::shared_ptr<Archivable> {
        EXPECT_EQ(u.decodeInt32("i32min"), std::numeric_limits<std::int32_t>::min());
        EXPECT_EQ(u.decodeInt32("i32max"), std::numeric_limits<std::int32_t>::max());
        EXPECT_EQ(u.decodeInt64("i64min"), std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(u.decodeInt64("i64max"), std::numeric_limits<std::int64_t>::max());
        EXPECT_EQ(u.decodeFloat("float"), 3.1415927f);
        // -0.0f == 0.0f is true, so the sign bit is what tells the two apart.
        EXPECT_TRUE(std::signbit(u.decodeFloat("negzero")));
        EXPECT_EQ(u.decodeDouble("double"), 1e-300);
        EXPECT_TRUE(u.containsValueForKey("no"));
        EXPECT_FALSE(u.decodeBool("no"));
        EXPECT_TRUE(u.decodeBytes("nobytes").empty());
        EXPECT_EQ(u.decodeString("emptystring"), std::string());
        EXPECT_EQ(u.decodeData("emptydata"), std::vector<std::uint8_t>());
        // 3000000000 is above the signed 32-bit maximum of 2147483647 but fits 64 bits. It is
        // written as unsigned and compared with a signed number, so equality must go by value.
        EXPECT_EQ(u.decodeNumber("number"), PlistValue::integer(3000000000));
        EXPECT_TRUE(u.decodeValue("date").isDate());
        EXPECT_EQ(u.decodeValue("date").scalar().dateValue(), 86400.5);
        // A null value is still written under its key, so the key is present although it decodes
        // to null, unlike "absent" below.
        EXPECT_TRUE(u.containsValueForKey("nil"));
        EXPECT_EQ(u.decodeObject("nil"), nullptr);
        EXPECT_EQ(u.decodePoint("point"), (ArchivePoint{-1.25, 2}));
        // Absent keys: defaults without an error.
        EXPECT_FALSE(u.containsValueForKey("absent"));
        EXPECT_EQ(u.decodeInt32("absent"), 0);
        EXPECT_FALSE(u.decodeBool("absent"));
        EXPECT_EQ(u.decodeString("absent"), std::nullopt);
        EXPECT_EQ(u.decodeObject("absent"), nullptr);
        // After an error each decode gives its default too, so without this check the absent-key
        // lines could pass on a failed unarchiver.
        EXPECT_FALSE(u.failed()) << u.error();
        checked = true;
        return std::make_shared<Scalars>();
    });
    KeyedArchiver a(&registry);
    a.encodeObject(std::make_shared<Scalars>(), "root");
    auto bytes = a.finishEncoding();
    ASSERT_TRUE(bytes.ok()) << bytes.error;
    auto r = KeyedUnarchiver::unarchiveObjectWithData(bytes.bytes, {}, &registry);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(checked);
}

TEST(KeyedArchiver, RootValuesAndHelpers) {
    // A property-list root through the static helpers and the shared registry.
    PlistDictionary d;
    d.set("names", PlistValue::array({PlistValue::string("a"), PlistValue::string("b")}));
    d.set("gamma", PlistValue::real(2.2));
    auto bytes = KeyedArchiver::archivedDataWithRootValue(ArchiveValue::fromPlist(PlistValue::dictionary(d)));
    ASSERT_TRUE(bytes.ok()) << bytes.error;
    auto r = KeyedUnarchiver::unarchiveValueWithData(bytes.bytes);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.toPlist(), PlistValue::dictionary(d));

    // A root of an unregistered class writes but does not read back.
    struct Stranger : Archivable {
        std::string archiveClassName() const override { return "QVNobodyRegisteredThis"; }
        void encode(KeyedArchiver&) const override {}
    };
    // Writing takes the name from archiveClassName() and needs no registration. Reading has to
    // find a factory for that name.
    auto stranger = KeyedArchiver::archivedDataWithRootObject(std::make_shared<Stranger>());
    ASSERT_TRUE(stranger.ok());
    auto refused = KeyedUnarchiver::unarchiveObjectWithData(stranger.bytes);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error.find("QVNobodyRegisteredThis"), std::string::npos) << refused.error;
    EXPECT_EQ(refused.object, nullptr);
}

TEST(KeyedArchiver, EncodingErrorsAreReported) {
    struct Cyclic : Archivable {
        std::shared_ptr<Cyclic> next;
        std::string archiveClassName() const override { return "QVCyclic"; }
        void encode(KeyedArchiver& a) const override { a.encodeObject(next, "next"); }
    };
    auto a = std::make_shared<Cyclic>();
    auto b = std::make_shared<Cyclic>();
    a->next = b;
    b->next = a;
    // Encoding a reaches b and then a again while a is still being written. Following the pointers
    // would not end, so this has to become an error.
    auto r = KeyedArchiver::archivedDataWithRootObject(a);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.bytes.empty());
    b->next = nullptr;  // break the cycle so the objects are freed
    EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(a).ok());

    struct Nameless : Archivable {
        std::string archiveClassName() const override { return ""; }
        void encode(KeyedArchiver&) const override {}
    };
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(std::make_shared<Nameless>()).ok());

    KeyedArchiver reserved;
    // Archived objects keep their class reference under "$class", so a caller's key of that name
    // would clash with it. The error is looked for at finishEncoding().
    reserved.encodeInt32(1, "$class");
    EXPECT_FALSE(reserved.finishEncoding().ok());

    struct Throws : Archivable {
        std::string archiveClassName() const override { return "QVThrowsWhileEncoding"; }
        // An exception from encode() does not reach the caller. It comes back as a failed result
        // that carries the exception's text.
        void encode(KeyedArchiver&) const override { throw std::runtime_error("no memory for the copy"); }
    };
    auto thrown = KeyedArchiver::archivedDataWithRootObject(std::make_shared<Throws>());
    EXPECT_FALSE(thrown.ok());
    EXPECT_NE(thrown.error.find("no memory for the copy"), std::string::npos) << thrown.error;
}

// ---------------------------------------------------------------------------------------------
// Determinism: the same graph gives the same bytes in this process and in a fresh one.

namespace {
// The parent sets this variable to the output path and the child reads it. One constant keeps the
// two in step.
constexpr const char* kDeterminismEnv = "QV_ARCHIVE_DETERMINISM_OUT";

std::vector<std::uint8_t> sampleArchiveBytes() { return archive(fuzzclasses::sampleGraph()); }
}  // namespace

// Runs only inside the child process the next test starts (disabled tests are skipped otherwise).
TEST(KeyedArchiverChild, DISABLED_WriteSampleArchive) {
    const char* out = std::getenv(kDeterminismEnv);
    ASSERT_NE(out, nullptr);
    const auto bytes = sampleArchiveBytes();
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
}

TEST(KeyedArchiver, SameBytesInAnotherProcess) {
    const auto here = sampleArchiveBytes();
    // The graph is built afresh and may sit at other addresses, so an output order that depended
    // on pointers could show here.
    EXPECT_EQ(here, sampleArchiveBytes());
    KeyedArchiver twice(&testRegistry());
    twice.encodeObject(fuzzclasses::sampleGraph(), "root");
    EXPECT_EQ(twice.finishEncoding().bytes, here);
    // A second call must give the same bytes again, not add to the finished archive.
    EXPECT_EQ(twice.finishEncoding().bytes, here);

    const auto dir = std::filesystem::temp_directory_path() /
                     ("qv-archive-determinism-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string outPath = (dir / "child.archive").string();

    // env keeps a raw pointer into this string, so it must stay alive and unchanged until
    // posix_spawn has returned.
    const std::string envVar = std::string(kDeterminismEnv) + "=" + outPath;
    std::vector<char*> env;
    // The child runs one named case, so it must not inherit this run's sharding.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GTEST_SHARD_INDEX=", 18) != 0 && std::strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(envVar.c_str()));
    env.push_back(nullptr);
    // On Linux this link leads to the running executable, so the child is this same test binary,
    // whatever path it was started by.
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=KeyedArchiverChild.DISABLED_WriteSampleArchive";
    // The filter alone selects the case without running it, because gtest skips names that begin
    // with DISABLED_.
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), alsoDisabled.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    // The child's file is complete only once the child has exited, so this wait must come before
    // the read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first. gtest
    // exits with a nonzero status when a case fails, so a failed assertion in the child stops this
    // test too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream f(outPath, std::ios::binary);
    std::vector<std::uint8_t> there((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    EXPECT_EQ(here, there);
    EXPECT_EQ(MD5::hexDigest(here), MD5::hexDigest(there));
}

// ---------------------------------------------------------------------------------------------
// Geometry strings

TEST(ArchiveGeometry, FormatAndParse) {
    struct Case {
        ArchiveRect rect;
        const char* text;
    };
    // The last case pins the number format: 1e20 gets an exponent, 123456789 is written in full
    // and -0.0 becomes "0". Reading "0" back gives positive zero, which still compares equal to
    // -0.0, so the round trip holds.
    const Case cases[] = {
        {{{0, 0}, {1080, 720}}, "{{0, 0}, {1080, 720}}"},
        {{{-0.5, 2.25}, {0.1, 3}}, "{{-0.5, 2.25}, {0.1, 3}}"},
        {{{1e20, -0.0}, {123456789, 1e-7}}, "{{1e+20, 0}, {123456789, 1e-07}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stringFromRect(c.rect), c.text);
        EXPECT_EQ(rectFromString(c.text), c.rect);
    }
    EXPECT_EQ(stringFromSize({1080, 720}), "{1080, 720}");
    EXPECT_EQ(stringFromPoint({3, -4}), "{3, -4}");
    EXPECT_EQ(sizeFromString("{1080, 720}"), (ArchiveSize{1080, 720}));
    EXPECT_EQ(sizeFromString(" { 1080 ,720 } "), (ArchiveSize{1080, 720}));
    EXPECT_EQ(sizeFromString("{+1.5e3, -2}"), (ArchiveSize{1500, -2}));
    // The whole text has to match, so "{1080, 720}x" is refused for its trailing letter just as
    // "{1080, 720" is for its missing brace. The last entry is a good rect, and the size parser
    // must not settle for one of its inner pairs.
    for (const char* bad : {"", "{}", "{1080}", "{1080, 720", "1080, 720", "{1080, 720}x", "{a, b}", "{1080; 720}",
                            "{{0, 0}, {1, 1}}"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(sizeFromString(bad), std::nullopt);
    }
    EXPECT_EQ(rectFromString("{1080, 720}"), std::nullopt);
    EXPECT_EQ(rectFromString("{{0, 0}, {1, 1}"), std::nullopt);
}

// Writes the keyed-unarchiver fuzzer's seed archives into $QV_FUZZ_SEED_DIR; run by hand with
// --gtest_also_run_disabled_tests --gtest_filter=FuzzSeeds.* when the archive classes change.
TEST(FuzzSeeds, DISABLED_Write) {
    const char* dir = std::getenv("QV_FUZZ_SEED_DIR");
    ASSERT_NE(dir, nullptr);
    std::filesystem::create_directories(dir);
    // An ASSERT in this lambda returns from the lambda alone, so an empty archive is reported and
    // the other seeds are still written.
    auto save = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        ASSERT_FALSE(bytes.empty());
        std::ofstream f(std::filesystem::path(dir) / name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    save("graph.bplist", archive(fuzzclasses::sampleGraph()));
    save("graph.xml", archive(fuzzclasses::sampleGraph(), PlistFormat::XML));
    auto leaf = std::make_shared<Leaf>();
    leaf->width = 1;
    leaf->height = 2;
    // Four bytes for each of the 1 x 2 pixels make 8. A leaf whose buffer does not match its width
    // and height is refused on reading, so change these three values together.
    leaf->pixels.assign(8, 0x11);
    save("leaf.bplist", archive(leaf));
    auto small = std::make_shared<Node>();
    small->name = "n";
    small->size = ArchiveSize{3, 4};
    small->unkeyed = leaf;
    save("node.bplist", archive(small));
    PlistDictionary d;
    d.set("k", PlistValue::array({PlistValue::integer(1), PlistValue::date(5), PlistValue()}));
    save("value.bplist", KeyedArchiver::archivedDataWithRootValue(ArchiveValue::fromPlist(PlistValue::dictionary(d))).bytes);
}
