/*
 * Checks the document container as bytes in memory, without touching the disk. A QVDocumentFile is
 * written to a binary property list, which is parsed both generically, to pin the key names, and
 * through QVDocumentFile::read(), to pin what comes back. Property lists built by hand cover
 * contents that write() does not produce, such as older keys, wrong value types and unacceptable
 * extensions. A refused read must give a false result together with a message.
 */
#include "document/QVDocumentFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Plist.h"

namespace {

QVDocumentFile sample() {
    QVDocumentFile f;
    f.controllerArchive = qv::PlistData(std::vector<std::uint8_t>{1, 2, 3, 4});
    f.imageArchive = qv::PlistData(std::vector<std::uint8_t>{9, 8, 7});
    // "II" and then 42 in little-endian order open a TIFF file. No picture follows, so this is
    // enough only for tests that treat the thumbnail as plain bytes.
    f.thumbnailTIFF = std::vector<std::uint8_t>{'I', 'I', 42, 0};
    f.imageSize = QVDocumentFile::sizeString(48, 64);
    f.hasRaw = true;
    return f;
}

// Encodes the dictionary without going through QVDocumentFile::write(), so a test can choose
// exactly which keys and value types read() meets.
std::vector<std::uint8_t> plistBytes(qv::PlistDictionary root) {
    return qv::writeBinaryPlist(qv::PlistValue::dictionary(std::move(root))).bytes;
}

TEST(DocumentFile, WritesTheKeysAndReadsThemBack) {
    const auto bytes = sample().write();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    auto parsed = qv::readBinaryPlist(bytes);
    ASSERT_TRUE(parsed);
    const auto& root = parsed.value.dictionaryValue();
    for (const char* key : {"QVArchiveControllerKey", "imageSize", "thumbnail", "QVArchiveQVImageKey", "QVArchiveHasRawKey"})
        EXPECT_TRUE(root.find(key)) << key;
    EXPECT_EQ(root.find("imageSize")->stringValue(), "{48, 64}");
    EXPECT_FALSE(root.find("QVArchiveOriginalImageKey"));  // never written

    std::string error;
    auto back = QVDocumentFile::read(bytes, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->controllerArchive, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(back->imageArchive, (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_TRUE(back->hasRaw);

    // Without a merged image there is no image key, and absent flags read NO.
    QVDocumentFile bare;
    // Only the layers are set; hasRaw keeps its default, and the read below must still succeed.
    bare.controllerArchive = qv::PlistData(std::vector<std::uint8_t>{5});
    auto noImage = QVDocumentFile::read(bare.write());
    ASSERT_TRUE(noImage);
    EXPECT_FALSE(noImage->imageArchive);
    EXPECT_FALSE(noImage->hasRaw);
}

TEST(DocumentFile, OlderDocumentsCarryTheirSourceBytes) {
    qv::PlistDictionary root;
    root.set("QVArchiveControllerKey", qv::PlistValue::data(std::vector<std::uint8_t>{1}));
    // These two bytes are just the JPEG start marker, so read() has to hand them over without
    // decoding them.
    root.set("QVArchiveOriginalImageKey", qv::PlistValue::data(std::vector<std::uint8_t>{0xff, 0xd8}));
    root.set("QVArchiveExtentionKey", qv::PlistValue::string("NEF"));
    std::string error;
    auto file = QVDocumentFile::read(plistBytes(root), &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->originalImage, (std::vector<std::uint8_t>{0xff, 0xd8}));
    EXPECT_EQ(file->originalExtension, "NEF");
}

TEST(DocumentFile, DamagedOrHostileFilesAreRefusedWithAReason) {
    const auto good = sample().write();
    // The controller entry is the same one the older-document test reads successfully, so a
    // refusal comes from the added key alone.
    auto with = [](const char* key, qv::PlistValue value) {
        qv::PlistDictionary root;
        root.set("QVArchiveControllerKey", qv::PlistValue::data(std::vector<std::uint8_t>{1}));
        root.set(key, std::move(value));
        return plistBytes(root);
    };
    qv::PlistDictionary noController;
    noController.set("imageSize", qv::PlistValue::string("{1, 1}"));
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"not a property list", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}},
        {"root is an array", qv::writeBinaryPlist(qv::PlistValue::array()).bytes},
        {"no layers", plistBytes(noController)},
        {"image is text", with("QVArchiveQVImageKey", qv::PlistValue::string("x"))},
        {"flag is text", with("QVArchiveHasRawKey", qv::PlistValue::string("YES"))},
        {"extension climbs", with("QVArchiveExtentionKey", qv::PlistValue::string("../../x"))},
        {"extension with a slash", with("QVArchiveExtentionKey", qv::PlistValue::string("a/b"))},
        {"extension too long", with("QVArchiveExtentionKey", qv::PlistValue::string("abcdefghi"))},
        {"extension empty", with("QVArchiveExtentionKey", qv::PlistValue::string(""))},
        {"extension not text", with("QVArchiveExtentionKey", qv::PlistValue::integer(3))},
    };
    // The error string is new for each case, so a message left by the previous one cannot satisfy
    // the prefix check.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(QVDocumentFile::read(c.bytes, &error)) << c.name;
        EXPECT_EQ(error.rfind("The document is damaged", 0), 0u) << c.name << ": " << error;
    }
}

TEST(DocumentFile, ThumbnailAnglesFollowTheOrientation) {
    // Indexed by orientation: 3 gives 180, 6 gives 270 and 8 gives 90. The mirrored values 2, 4, 5
    // and 7 give 0, as do 0 and 9, which lie outside the EXIF range of 1 to 8.
    const int expected[] = {0, 0, 0, 180, 0, 0, 270, 0, 90, 0};
    for (int o = 0; o <= 9; ++o) EXPECT_EQ(QVDocumentFile::thumbnailAngleForOrientation(o), expected[o]) << o;
}

}  // namespace
