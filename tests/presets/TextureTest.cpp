/*
 * Exercises texture records end to end: archiving, decoding, equality, copying, repair through the
 * catalogue, and thumbnails with their cache files. For the archive tests, archiveOf turns an
 * object into bytes and decode turns bytes back into a texture, with ForeignTexture supplying key
 * sets that a real texture would not write. Tests that rely on catalogue contents put their files
 * under resources first and call useCatalogue afterwards. Thumbnail tests write pictures with
 * known pixels and probe the result through rgbAt. The backing scale factor and the border colour
 * are set through static functions, so they belong to no single texture.
 */
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "effects/QVClassRegistry.h"
#include "effects/QVCustomCellParameter.h"
#include "foundation/Dispatch.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/MD5.h"
#include "presets/QVFileUtils.h"
#include "presets/QVTexture.h"
#include "presets/QVTexturesManager.h"
#include "PresetsTestUtil.h"

using namespace presets_test;

namespace {

// Writes a "QVTexture" object with exactly the keys given, as another writer (an older version,
// another platform) might have stored it.
class ForeignTexture : public qv::Archivable {
public:
    explicit ForeignTexture(std::function<void(qv::KeyedArchiver&)> keys) : keys_(std::move(keys)) {}
    // The archive records this name as the object's class, which is why decode gets a real
    // QVTexture out of bytes this class wrote.
    std::string archiveClassName() const override { return "QVTexture"; }
    // Whatever the function writes is all the object holds, so a function that does nothing
    // produces a texture record without a single key.
    void encode(qv::KeyedArchiver& a) const override { keys_(a); }

private:
    std::function<void(qv::KeyedArchiver&)> keys_;
};

// A failed archive is reported with EXPECT because the fatal ASSERT macros cannot be used in a
// function that returns a value. The caller then carries on with whatever bytes came back.
std::vector<std::uint8_t> archiveOf(std::shared_ptr<const qv::Archivable> o) {
    auto r = qv::KeyedArchiver::archivedDataWithRootObject(o);
    EXPECT_TRUE(r) << r.error;
    return r.bytes;
}

// Returns null both when unarchiving fails and when the root object is not a texture. The error
// text is copied out before the cast, so a caller can tell a refused archive from a root of
// another class.
QVTexture::Ref decode(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr) {
    // Registering on each call keeps every test independent of which one ran before it.
    QVTexture::registerArchiveClass();
    auto r = qv::KeyedUnarchiver::unarchiveObjectWithData(bytes);
    if (error) *error = r.error;
    return std::dynamic_pointer_cast<QVTexture>(r.object);
}

class TextureTest : public ScratchFixture {};

TEST_F(TextureTest, DecodesEachKeyAndDefaultsAbsentOnes) {
    struct Case {
        const char* name;
        std::function<void(qv::KeyedArchiver&)> keys;
        // Optionals keep an absent key apart from a key that holds an empty string.
        std::optional<std::string> id, path;
        std::uint32_t blend;
        std::uint64_t scale;
    };
    const std::vector<Case> cases = {
        {"all keys",
         [](qv::KeyedArchiver& a) {
             a.encodeString("paper", "textureId");
             a.encodeString("/t/paper.jpg", "texturePath");
             // The blend mode goes in as a number object and the scale mode as a plain 64-bit
             // integer, the same two forms that the texture's own encoder uses.
             a.encodeNumber(qv::PlistValue::unsignedInteger(4), "blendMode");
             a.encodeInt64(1, "scaleMode");
         },
         "paper", "/t/paper.jpg", 4, 1},
        {"no keys", [](qv::KeyedArchiver&) {}, std::nullopt, std::nullopt, 0, 0},
        {"no scale mode",
         [](qv::KeyedArchiver& a) {
             // Without the scaleMode key the decoded value is 0, although a newly made texture has
             // scale mode 1. The default for old records and the default for new textures are
             // separate rules.
             a.encodeString("grain", "textureId");
             // A signed number is accepted as long as its value fits; the first case stores an
             // unsigned one.
             a.encodeNumber(qv::PlistValue::integer(3), "blendMode");
         },
         "grain", std::nullopt, 3, 0},
        {"largest blend mode", [](qv::KeyedArchiver& a) { a.encodeNumber(qv::PlistValue::unsignedInteger(0xffffffffu), "blendMode"); },
         std::nullopt, std::nullopt, 0xffffffffu, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto t = decode(archiveOf(std::make_shared<ForeignTexture>(c.keys)), &error);
        // Fatal, because the lines below dereference the texture.
        ASSERT_TRUE(t) << error;
        EXPECT_EQ(t->textureID(), c.id);
        EXPECT_EQ(t->texturePath(), c.path);
        EXPECT_EQ(t->blendMode(), c.blend);
        EXPECT_EQ(t->scaleMode(), c.scale);
    }
}

TEST_F(TextureTest, RefusesKeysOfTheWrongTypeOrRange) {
    // Text is not converted to a number, nor a number to text. For the blend mode, -1 lies below
    // the range, 0x100000000 (4294967296) is one past the largest accepted value 0xffffffff, and
    // 2.5 is not whole. Each entry holds one bad key, so each refusal has a single cause.
    const std::vector<std::function<void(qv::KeyedArchiver&)>> hostile = {
        [](qv::KeyedArchiver& a) { a.encodeInt32(7, "textureId"); },
        [](qv::KeyedArchiver& a) { a.encodeString("5", "blendMode"); },
        [](qv::KeyedArchiver& a) { a.encodeNumber(qv::PlistValue::integer(-1), "blendMode"); },
        [](qv::KeyedArchiver& a) { a.encodeNumber(qv::PlistValue::integer(0x100000000LL), "blendMode"); },
        [](qv::KeyedArchiver& a) { a.encodeNumber(qv::PlistValue::real(2.5), "blendMode"); },
        [](qv::KeyedArchiver& a) { a.encodeString("1", "scaleMode"); },
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        // The index names the failing entry, counted from 0: trace 3 is the blend mode one past
        // the 32-bit range.
        SCOPED_TRACE(i);
        std::string error;
        // One bad key refuses the whole object. It does not fall back to the default that an
        // absent key would get.
        EXPECT_FALSE(decode(archiveOf(std::make_shared<ForeignTexture>(hostile[i])), &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(TextureTest, EncodesTheDocumentKeysAndLeavesMissingStringsOut) {
    auto full = QVTexture::textureWithID("dust", "/r/dust.png");
    full->setBlendMode(2);
    qv::KeyedArchiver a;
    a.encodeObject(full, "root");
    // Kept in a local because objects and dict below point into it.
    const qv::PlistValue archive = a.archivePlist();
    const auto& objects = archive.find("$objects")->arrayValue();
    // The texture's own dictionary is the one that holds "$class" and "blendMode".
    const qv::PlistDictionary* dict = nullptr;
    for (const auto& o : objects)
        if (o.isDictionary() && o.find("blendMode")) dict = &o.dictionaryValue();
    ASSERT_TRUE(dict);
    // These three values are entries of their own in the $objects list, and the texture's
    // dictionary holds only references to them. The scale mode is stored directly in the
    // dictionary.
    for (const char* key : {"textureId", "texturePath", "blendMode"}) EXPECT_TRUE(dict->find(key)->isUID()) << key;
    EXPECT_EQ(dict->find("scaleMode")->integerValue(), 1);
    // A reference's number is the index of its entry in $objects.
    EXPECT_EQ(objects[dict->find("textureId")->uidValue()].stringValue(), "dust");
    EXPECT_EQ(objects[dict->find("blendMode")->uidValue()].integerValue(), 2);

    auto back = decode(archiveOf(full));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*full));
    // Checked separately because isEqual ignores the scale mode and would not notice its loss.
    EXPECT_EQ(back->scaleMode(), 1u);

    qv::KeyedArchiver e;
    e.encodeObject(QVTexture::emptyTexture(), "root");
    for (const auto& o : e.archivePlist().find("$objects")->arrayValue())
        if (o.isDictionary() && o.find("blendMode")) {
            // An absent string leaves its key out altogether, with no null entry in its place, and
            // decoding then gives back an absent value.
            EXPECT_FALSE(o.find("textureId"));
            EXPECT_FALSE(o.find("texturePath"));
        }
}

TEST_F(TextureTest, NewTexturesTakeTheCatalogueBlendModeAndScaleModeOne) {
    // Four entries: two with mode names that give a non-zero mode, one without DefaultBlendMode,
    // and one whose name gives 0.
    writeText(resources / "DefaultTextureParameters.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>grain</key><dict><key>DefaultBlendMode</key><string>Screen</string></dict>
  <key>paper</key><dict><key>Other</key><integer>3</integer></dict>
  <key>dust</key><dict><key>DefaultBlendMode</key><string>Colour Dodge</string></dict>
  <key>fog</key><dict><key>DefaultBlendMode</key><string>Soft Light</string></dict>
</dict></plist>)");
    useCatalogue();
    // Screen gives 5 and Soft Light gives 1. The result is 0 for an entry without a mode, for the
    // name Colour Dodge, for an identifier that is not listed, and for no identifier at all.
    const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases = {
        {"grain", 5}, {"fog", 1}, {"paper", 0}, {"dust", 0}, {"unknown", 0}, {std::nullopt, 0}};
    for (const auto& [id, blend] : cases) {
        auto t = QVTexture::textureWithID(id, std::nullopt);
        EXPECT_EQ(t->blendMode(), blend) << id.value_or("(none)");
        EXPECT_EQ(t->scaleMode(), 1u);
    }
    // A texture made from a path takes the whole file name, extension included, as its identifier.
    // Catalogued textures drop the extension, so this one is not the same identifier as "grain".
    EXPECT_EQ(QVTexture::textureWithPath("/elsewhere/grain.tif")->textureID(), "grain.tif");
}

TEST_F(TextureTest, EqualityComparesIdentifierPathAndBlendModeAndHashesTheIdentifier) {
    auto a = QVTexture::textureWithID("x", "/p/x.png");
    auto b = QVTexture::textureWithID("x", "/p/x.png");
    // The scale modes now differ, 1 against 0, and the two must still be equal.
    b->setScaleMode(0);
    EXPECT_TRUE(a->isEqual(*b));
    b->setBlendMode(3);
    EXPECT_FALSE(a->isEqual(*b));
    // Only the identifier is hashed. Equal textures therefore hash alike, while textures that
    // differ just in blend mode, as here, share a hash without being equal.
    EXPECT_EQ(a->hash(), b->hash());
    // FNV-1a 64 of "x": (0xcbf29ce484222325 ^ 0x78) * 0x100000001b3.
    EXPECT_EQ(a->hash(), 0xaf63f54c86021707ULL);
    EXPECT_FALSE(a->isEqual(*QVTexture::textureWithID("x", "/q/x.png")));
    // An absent value matches nothing, not even another absent one, so two textures without a path
    // are unequal however alike they are. The next line shows that a shared identifier does not
    // change this.
    EXPECT_FALSE(QVTexture::emptyTexture()->isEqual(*QVTexture::emptyTexture()));
    EXPECT_FALSE(QVTexture::textureWithID("x", std::nullopt)->isEqual(*QVTexture::textureWithID("x", std::nullopt)));
    auto c = a->copy();
    EXPECT_TRUE(c->isEqual(*a));
    // The copy has its own modes: setting 4 on it must leave the original at 0.
    c->setBlendMode(4);
    EXPECT_EQ(a->blendMode(), 0u);
}

TEST_F(TextureTest, InACustomCellParameterATextureIsCopiedAndComparedByContent) {
    // This test calls the unarchiver directly instead of going through decode, so it has to
    // register both the texture and the effect model classes itself.
    QVTexture::registerArchiveClass();
    QVRegisterEffectModelClasses();
    // Both identifier and path are given, since a texture without a path does not equal even its
    // twin and the comparisons by content below could not hold.
    auto texture = QVTexture::textureWithID("grain", "/r/grain.png");
    texture->setBlendMode(3);
    auto param = QVCustomCellParameter::parameterWithCellClass("QVTextureCell", {}, "QVTextureOverlayEffect_Texture");
    param->updateValues({qv::ArchiveValue::object(texture)}, false);
    auto stored = std::dynamic_pointer_cast<QVTexture>(param->values()[0].objectValue());
    ASSERT_TRUE(stored);
    EXPECT_NE(stored, texture);  // a copy, so changing the caller's texture changes nothing
    texture->setBlendMode(1);
    EXPECT_EQ(stored->blendMode(), 3u);

    auto copy = std::dynamic_pointer_cast<QVCustomCellParameter>(param->copy());
    EXPECT_TRUE(QVValueListsEqual(copy->values(), param->values()));
    // The copy equals the original by content, so its hash has to agree as well.
    EXPECT_EQ(copy->hash(), param->hash());

    auto back = qv::KeyedUnarchiver::unarchiveObjectWithData(archiveOf(param));
    ASSERT_TRUE(back) << back.error;
    auto decoded = std::dynamic_pointer_cast<QVCustomCellParameter>(back.object);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(QVValueListsEqual(decoded->values(), param->values()));
}

TEST_F(TextureTest, IsEmptyKeepsReadableFilesRepairsMovedCatalogueTexturesAndKeepsLostOnesAsRecorded) {
    const fs::path user = root / "mine" / "canvas.png";
    writeGrey(user);
    const fs::path catalogued = resources / "QuandrelTextures" / "Paper" / "rough.png";
    // The identifier in the catalogue will be "rough", the file name without its extension.
    writeGrey(catalogued);
    useCatalogue();

    auto kept = QVTexture::textureWithPath(user.string());
    EXPECT_FALSE(kept->isEmpty());
    EXPECT_EQ(kept->texturePath(), user.string());

    // The recorded path does not lead to the picture, but the identifier matches the catalogued
    // file.
    auto moved = QVTexture::textureWithID("rough", "/old/install/rough.png");
    moved->setBlendMode(3);
    // Asking whether the texture is empty also repairs it: the unreadable path is replaced by the
    // one the catalogue holds for the identifier. Only the path changes; the blend mode set above
    // stays 3.
    EXPECT_FALSE(moved->isEmpty());
    EXPECT_EQ(moved->texturePath(), catalogued.string());
    EXPECT_EQ(moved->blendMode(), 3u);

    EXPECT_EQ(kept->missingPicturePath(), std::nullopt);
    EXPECT_EQ(moved->missingPicturePath(), std::nullopt);

    // A lost picture leaves nothing to show, but the record still names it, with its modes.
    fs::remove(user);
    // Both modes are moved off their starting values, 0 and 1, so that a reset to the defaults
    // would show in the checks below.
    kept->setBlendMode(2);
    kept->setScaleMode(0);
    // The identifier "canvas.png" has no catalogue entry, so there is nothing to repair the path
    // with.
    EXPECT_TRUE(kept->isEmpty());
    EXPECT_EQ(kept->textureID(), "canvas.png");
    EXPECT_EQ(kept->texturePath(), user.string());
    EXPECT_EQ(kept->blendMode(), 2u);
    EXPECT_EQ(kept->scaleMode(), 0u);
    EXPECT_EQ(kept->missingPicturePath(), user.string());
    // It shows again once the file is back.
    writeGrey(user);
    // The answer follows the file on disk at the time of the call; the earlier verdict of empty is
    // not remembered.
    EXPECT_FALSE(kept->isEmpty());
    EXPECT_EQ(kept->missingPicturePath(), std::nullopt);
    EXPECT_TRUE(kept->image());

    // A file that exists but is no image counts as missing; a record naming nothing is empty and
    // misses nothing.
    const fs::path notes = root / "mine" / "notes.png";
    writeText(notes, "not an image");
    EXPECT_TRUE(QVTexture::textureWithPath(notes.string())->isEmpty());
    EXPECT_EQ(QVTexture::textureWithPath(notes.string())->missingPicturePath(), notes.string());
    EXPECT_TRUE(QVTexture::emptyTexture()->isEmpty());
    EXPECT_EQ(QVTexture::emptyTexture()->missingPicturePath(), std::nullopt);
}

TEST_F(TextureTest, SizeAndImageComeFromTheFile) {
    const fs::path file = root / "wide.png";
    writeGrey(file, 30, 20);
    auto t = QVTexture::textureWithPath(file.string());
    EXPECT_EQ(t->textureSize().width, 30);
    EXPECT_EQ(t->textureSize().height, 20);
    auto img = t->image();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->imageWidth(), 30u);
    EXPECT_EQ(t->image(), img);  // loaded once and kept
    auto empty = QVTexture::emptyTexture();
    // A texture without a picture reports a size of 0 x 0 and a null image, so callers have to
    // check the image before using it.
    EXPECT_EQ(empty->textureSize().width, 0);
    EXPECT_EQ(empty->textureSize().height, 0);
    EXPECT_FALSE(empty->image());
}

// Reads the RGB of pixel (x, y) of an 8-bit thumbnail.
std::array<int, 3> rgbAt(const qv::Bitmap& b, std::size_t x, std::size_t y) {
    // Rows are bytesPerRow apart, which can be more than width times components. The caller must
    // pass coordinates inside the bitmap and a bitmap with at least three components of one byte
    // each.
    const std::uint8_t* p = b.bytes() + y * b.bytesPerRow + x * b.components();
    // When alpha comes first the colours start one byte later: in a four-component bitmap, pixel
    // (2, 0) starts at byte 8 and its red is byte 9.
    const std::size_t o = qv::alphaIsFirst(b.alphaInfo()) ? 1 : 0;
    return {p[o], p[o + 1], p[o + 2]};
}

TEST_F(TextureTest, ThumbnailFillsCentredAndIsCachedUnderWidthAndHeight) {
    // 200 x 100: black left half, white right half. A square thumbnail keeps the middle
    // 100 x 100, so its left half is black and its right half white.
    const fs::path file = root / "split.png";
    writeImage(file, 200, 100, [](std::size_t x, std::size_t) {
        const std::uint8_t v = x < 100 ? 0 : 255;
        return std::array<std::uint8_t, 3>{v, v, v};
    });
    // Two pixels to the point: the 20 x 20 request below gives 40 x 40 pixels, while the cache
    // file name keeps the size in points.
    QVTexture::setBackingScaleFactor(2.0);
    auto t = QVTexture::textureWithPath(file.string());
    auto square = t->thumbnailWithSize({20, 20}, false);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->width, 40u);
    EXPECT_EQ(square->height, 40u);
    // The picture's edge falls at column 20 of 40, so column 19 is the last black one and column
    // 20 the first white one.
    EXPECT_LT(rgbAt(*square, 19, 20)[0], 10);
    EXPECT_GT(rgbAt(*square, 20, 20)[0], 245);

    // The cache name starts with the digest of the picture's bytes, not of its path, so files with
    // the same contents share a name.
    const std::string md5 = qv::MD5::toHex(qv::MD5::digest(readText(file).data(), fs::file_size(file)));
    const fs::path previews = QVTexture::texturesPreviewsFolderPath();
    EXPECT_EQ(previews, root / "data" / "orvane-hdr-pro" / "QuorVel Software" / "Quandrel" / "Textures" / "Previews");
    // The cache file is TIFF data with JPEG compression (tag 259 = 7) despite its name, and gives
    // the thumbnail back.
    {
        const std::string data = readText(previews / (md5 + "_20x20.jpeg"));
        ASSERT_GE(data.size(), 4u);
        // The length is given because the text ends in a NUL, which the plain constructor would
        // drop, leaving three characters.
        EXPECT_EQ(data.substr(0, 4), std::string("II*\0", 4));
        auto input = OIIO::ImageInput::open((previews / (md5 + "_20x20.jpeg")).string());
        ASSERT_TRUE(input);
        EXPECT_EQ(input->spec().get_int_attribute("tiff:Compression"), 7);
        input->close();
        auto source = qv::ImageSource::createWithPath((previews / (md5 + "_20x20.jpeg")).string());
        ASSERT_TRUE(source);
        auto decoded = source->createImage();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 40u);
        // JPEG works in blocks of 8 pixels, and the block over columns 16 to 23 contains the edge
        // and may blur it. Columns 15 and 24 lie just outside that block, so they stay close to
        // pure black and white.
        EXPECT_LT(rgbAt(*decoded, 15, 20)[0], 10);
        EXPECT_GT(rgbAt(*decoded, 24, 20)[0], 245);
    }

    // Same width, other height: its own cache entry and its own shape (20 x 10 points keeps
    // the whole 2:1 file).
    auto wide = t->thumbnailWithSize({20, 10}, true);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->height, 20u);
    // The border is part of the name, so plain and bordered thumbnails of one size do not replace
    // each other.
    EXPECT_TRUE(fs::exists(previews / (md5 + "_20x10_bordered.jpeg")));
    EXPECT_LT(rgbAt(*wide, 10, 10)[0], 10);
    EXPECT_GT(rgbAt(*wide, 30, 10)[0], 245);

    // A second request is served from the cache file: replacing its content shows.
    const fs::path cached = previews / (md5 + "_20x20.jpeg");
    {
        auto grey = qv::Bitmap::create(40, 40, 8, 3, qv::kAlphaNone, nullptr);
        // The real thumbnail is black or white, so a grey of 77 can only come from this replaced
        // file.
        std::memset(grey->bytes(), 77, grey->bytesPerRow * 40);
        ASSERT_TRUE(qv::writeImageFile(*grey, "public.tiff", nullptr, cached.string()));
    }
    // The same texture object is asked again, which shows that it reads the cache file and does
    // not hand back a bitmap kept in memory.
    auto again = t->thumbnailWithSize({20, 20}, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(rgbAt(*again, 5, 5)[0], 77);
}

TEST_F(TextureTest, TallTexturesAreCutTopAndBottom) {
    // 100 x 300: black above row 150, white below.
    const fs::path file = root / "tall.png";
    // Taller than wide, so the height is cut: (300 - 100) / 2 = 100 rows go at each end.
    writeImage(file, 100, 300, [](std::size_t, std::size_t y) {
        const std::uint8_t v = y < 150 ? 0 : 255;
        return std::array<std::uint8_t, 3>{v, v, v};
    });
    auto thumb = QVTexture::textureWithPath(file.string())->thumbnailWithSize({10, 10}, false);
    ASSERT_TRUE(thumb);
    // The middle 100 x 100 (rows 100..199) shows the edge at its half: rows 0..4 black, 5..9 white.
    EXPECT_LT(rgbAt(*thumb, 5, 4)[0], 10);
    EXPECT_GT(rgbAt(*thumb, 5, 5)[0], 245);
}

TEST_F(TextureTest, BorderedThumbnailStrokesTheEdgeWithTheBorderColour) {
    const fs::path file = root / "mid.png";
    writeGrey(file, 16, 16, 200);
    // The colour is shared by all textures, so the old one is kept here and put back before the
    // first fatal check, which could otherwise leave the test with the changed colour still set.
    const QVTexture::Color usual = QVTexture::borderColor();
    QVTexture::setBorderColor({10, 20, 30});
    auto t = QVTexture::textureWithPath(file.string());
    auto plain = t->thumbnailWithSize({12, 12}, false);
    auto bordered = t->thumbnailWithSize({12, 12}, true);
    QVTexture::setBorderColor(usual);
    ASSERT_TRUE(plain && bordered);
    // Width 1: a 1.5-point line centred on the edge covers the outermost pixel ring only.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {11, 5}, {6, 11}, {0, 7}})
        EXPECT_EQ(rgbAt(*bordered, x, y), (std::array<int, 3>{10, 20, 30})) << x << "," << y;
    // One pixel in from the corner, the bordered thumbnail must already match the plain one.
    EXPECT_EQ(rgbAt(*bordered, 1, 1), rgbAt(*plain, 1, 1));
    EXPECT_EQ(rgbAt(*bordered, 6, 6), rgbAt(*plain, 6, 6));
}

// Unless changed, the border is the system's dark grey (one third of white: 255 / 3 = 85) one
// point wide.
TEST_F(TextureTest, TheBorderIsDarkGreyUnlessChanged) {
    EXPECT_EQ(QVTexture::borderColor(), (QVTexture::Color{85, 85, 85}));
    EXPECT_DOUBLE_EQ(QVTexture::borderWidth(), 1.0);
    const fs::path file = root / "light.png";
    // At 230 the picture is far from the border's 85, so the two cannot be confused.
    writeGrey(file, 16, 16, 230);
    auto bordered = QVTexture::textureWithPath(file.string())->thumbnailWithSize({12, 12}, true);
    ASSERT_TRUE(bordered);
    EXPECT_EQ(rgbAt(*bordered, 0, 6), (std::array<int, 3>{85, 85, 85}));
    EXPECT_EQ(rgbAt(*bordered, 11, 11), (std::array<int, 3>{85, 85, 85}));
}

TEST_F(TextureTest, EmptyTexturesAndEmptyRequestsGiveNoCachedThumbnail) {
    QVTexture::setBackingScaleFactor(2.0);
    // A border is asked for, yet the empty texture still gets a fully transparent bitmap of the
    // requested size: 30 x 10 points at two pixels each make 60 x 20.
    auto blank = QVTexture::emptyTexture()->thumbnailWithSize({30, 10}, true);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->width, 60u);
    EXPECT_EQ(blank->height, 20u);
    // Nothing is drawn: every pixel is transparent.
    ASSERT_EQ(blank->components(), 4u);
    ASSERT_NE(blank->alphaInfo(), qv::kAlphaNone);
    // Alpha is byte 0 of the pixel when it comes first, otherwise byte 3.
    const std::size_t alphaAt = qv::alphaIsFirst(blank->alphaInfo()) ? 0 : 3;
    for (auto [x, y] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {59, 19}, {30, 10}})
        EXPECT_EQ(blank->bytes()[y * blank->bytesPerRow + x * 4 + alphaAt], 0) << x << "," << y;

    const fs::path file = root / "g.png";
    writeGrey(file);
    auto t = QVTexture::textureWithPath(file.string());
    // A zero or absurd requested size would divide by zero or allocate without bound.
    for (qv::Size s : {qv::Size{0, 10}, qv::Size{10, 0}, qv::Size{-4, 4}, qv::Size{1e9, 1}})
        EXPECT_FALSE(t->thumbnailWithSize(s, false)) << s.width << "x" << s.height;
    const fs::path previews = QVTexture::texturesPreviewsFolderPath();
    // Neither the blank bitmap nor the refused sizes left a cache file. The folder itself has to
    // exist, since is_empty throws when it does not.
    EXPECT_TRUE(fs::is_empty(previews));
}

TEST_F(TextureTest, AsyncThumbnailIsDeliveredOnTheMainQueue) {
    const fs::path file = root / "g.png";
    writeGrey(file);
    auto t = QVTexture::textureWithPath(file.string());
    auto& main = qv::MainQueue::shared();
    std::atomic<bool> delivered{false};
    qv::BitmapRef got;
    // The handler runs inside pump on this thread, so it can write to the test's locals. The
    // bitmap is stored before the flag that ends the loop.
    t->thumbnailWithSize({8, 6}, false, [&](qv::BitmapRef b) {
        got = b;
        delivered = true;
    });
    // Bounded so that a lost delivery fails the test instead of hanging it: 2000 rounds of 2 ms
    // give it at least 4 seconds.
    for (int i = 0; i < 2000 && !delivered; ++i) {
        main.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 8u);
}

TEST_F(TextureTest, RepairFromWorkersWhileTheMainThreadReads) {
    // This file is never written, so every round starts with a path that cannot be read.
    const fs::path gone = root / "gone.png";
    writeGrey(resources / "QuandrelTextures" / "Grain" / "fine.png");
    useCatalogue();
    for (int round = 0; round < 20; ++round) {
        // Odd rounds use the catalogued "fine", which can be repaired; even rounds use "lost",
        // which cannot.
        const std::string name = round % 2 ? "fine" : "lost";
        // A new texture each round, because a repaired path stays and the workers would have
        // nothing left to change.
        auto t = QVTexture::textureWithID(name, gone.string());
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([&] {
                while (!stop) t->isEmpty();
            });
        for (int i = 0; i < 200; ++i) {
            auto id = t->textureID();
            auto path = t->texturePath();
            if (id) {
                // Repair must not touch the identifier, whichever moment the read falls in.
                EXPECT_EQ(*id, name);
            }
            if (path) {
                // The recorded path and the catalogue's path both contain ".png", so the check
                // holds before and after the repair and fails only on a damaged string.
                EXPECT_NE(path->find(".png"), std::string::npos);
            }
            (void)t->copy();
        }
        // Has to come before the joins, since the workers loop until they see it.
        stop = true;
        for (auto& w : workers) w.join();
        // Even rounds stay empty, and odd rounds end up with the repaired path.
        EXPECT_EQ(t->isEmpty(), round % 2 == 0);
    }
}

}  // namespace
