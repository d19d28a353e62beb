/*
 * Checks that an image comes back unchanged from a keyed archive and from a swap file, and that
 * bad input is refused. The tests start from the 9 x 5 image of sampleImage, except one that
 * decodes a JPEG and one that needs a larger buffer. Bad archives are made by editing the parsed
 * property list through withKey, by overwriting bytes or by cutting the end off. The swap tests
 * follow the pixels out to a file with swap() and back with load(), which deletes the file once no
 * other image uses it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <csignal>
#include <filesystem>

#include <sys/resource.h>

#include "Fixtures.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "image/QVImage.h"
#include "image/QVImageSwap.h"

namespace {

// Sets many fields to values that a fresh image is unlikely to hold, so a key lost on the way
// shows in expectSame or in the test itself. The pixel buffer is handed to the image and not freed
// here.
QVImage::Ref sampleImage() {
    const std::size_t w = 9, h = 5;
    auto* buf = static_cast<float*>(qv::allocPixels(w * h * 16));
    for (std::size_t i = 0; i < w * h * 4; ++i) buf[i] = float(i) * 0.01f;
    auto img = QVImage::withBuffer(buf, w, h);
    qv::PropDict exif;
    exif.set("ExposureBiasValue", qv::PlistValue::real(1.5));
    qv::PropDict props;
    props.set("{Exif}", qv::PlistValue::dictionary(exif));
    img->setImageProperties(props);
    img->setOrientation(6);
    img->setColorSpaceType(3);
    img->setExportDepth(8);
    img->setRestoreAlpha(true);
    img->setMaxHDR(1.0f);
    img->setMode(1);
    img->setHdrFrameOriginalBitsPerPixel(16);
    img->setHdrFrames({{1, 2, 3}, {4, 5}}, true);
    (void)img->hdrEVValues();
    return img;
}

// Returns void because the ASSERT macros need that; a failed one leaves only this function. HDR
// frames are left out, because a copy drops them, and the round-trip test compares them itself.
void expectSame(const QVImage& a, const QVImage& b) {
    ASSERT_EQ(a.imageWidth(), b.imageWidth());
    ASSERT_EQ(a.imageHeight(), b.imageHeight());
    EXPECT_EQ(a.bytesPerRow(), b.bytesPerRow());
    // The sizes are known to be equal by now, so one length serves both buffers, and a swapped-out
    // image stops here instead of passing null to memcmp.
    ASSERT_TRUE(a.data() && b.data());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.bytesPerRow() * a.imageHeight()), 0);
    QVCamData ca = a.camData(), cb = b.camData();
    EXPECT_EQ(std::memcmp(&ca, &cb, sizeof ca), 0);
    QVExifData ea = a.exifData(), eb = b.exifData();
    EXPECT_EQ(std::memcmp(&ea, &eb, sizeof ea), 0);
    ASSERT_EQ(a.imageProperties() != nullptr, b.imageProperties() != nullptr);
    if (a.imageProperties()) {
        EXPECT_TRUE(*a.imageProperties() == *b.imageProperties());
    }
    EXPECT_EQ(a.type(), b.type());
    EXPECT_EQ(a.colorSpaceType(), b.colorSpaceType());
    EXPECT_EQ(a.exportDepth(), b.exportDepth());
    EXPECT_EQ(a.restoreAlpha(), b.restoreAlpha());
    EXPECT_EQ(a.originalAlphaInfo(), b.originalAlphaInfo());
    EXPECT_EQ(a.originalBitsPerComponent(), b.originalBitsPerComponent());
    EXPECT_EQ(a.mode(), b.mode());
    EXPECT_EQ(a.maxHDR(), b.maxHDR());
    EXPECT_EQ(a.hdrFrameOriginalBitsPerPixel(), b.hdrFrameOriginalBitsPerPixel());
    EXPECT_EQ(a.colorSpace()->icc(), b.colorSpace()->icc());
}

TEST(QVImageArchive, RoundTripKeepsEverything) {
    auto img = sampleImage();
    std::string error;
    auto bytes = img->archivedData(&error);
    ASSERT_FALSE(bytes.empty()) << error;
    auto back = QVImage::unarchive(bytes, &error);
    ASSERT_TRUE(back) << error;
    expectSame(*img, *back);
    EXPECT_TRUE(back->isRawImage());
    EXPECT_EQ(back->hdrFrames(), img->hdrFrames());
    EXPECT_TRUE(back->swapPath().empty());
    ASSERT_NE(back->originalColorSpace(), nullptr);
    EXPECT_EQ(back->originalColorSpace()->icc(), img->originalColorSpace()->icc());
    ASSERT_EQ(back->hdrEVValues().size(), 2u);
}

TEST(QVImageArchive, DecodedImageRoundTripKeepsItsSourceLayout) {
    std::vector<std::uint8_t> rgb(12 * 6 * 3, 90);
    fixtures::ExifFields e;
    e.iso = 200;
    e.exposureTime = 0.5f;
    std::string path = fixtures::tempPath("archive.jpg");
    fixtures::writeJPEG(path, 12, 6, rgb, e);
    auto img = QVImage::withPath(path);
    ASSERT_TRUE(img);
    auto back = QVImage::unarchive(img->archivedData());
    ASSERT_TRUE(back);
    expectSame(*img, *back);
    EXPECT_EQ(back->exifData().iso_speed, 200.0f);
    EXPECT_EQ(back->type(), "public.jpeg");
}

TEST(QVImageArchive, MissingOriginalColorSpaceDecodesAsNone) {
    auto img = sampleImage();
    // Without "_originalColorSpace", as documents of RAW images are stored.
    auto bytes = img->archivedData();
    // The stored key is present for a buffer image; remove it from the plist and re-archive.
    auto parsed = qv::readPlist(bytes);
    ASSERT_TRUE(parsed);
    // A keyed archive keeps its objects in one flat table, and dictionaries refer to them by
    // index. The reference lets the loop below change the parsed list in place.
    auto& objects = parsed.value.dictionaryValue().find("$objects")->arrayValue();
    bool removed = false;
    for (auto& o : objects)
        if (o.isDictionary() && o.dictionaryValue().remove("_originalColorSpace")) removed = true;
    ASSERT_TRUE(removed);
    auto rewritten = qv::writeBinaryPlist(parsed.value);
    auto back = QVImage::unarchive(rewritten.bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->originalColorSpace(), nullptr);
}

// Edits one key of the archived image's dictionary.
std::vector<std::uint8_t> withKey(const std::vector<std::uint8_t>& bytes, const std::string& key,
                                  const std::function<void(qv::PlistDictionary&, qv::PlistValue::Array&)>& edit) {
    // The key only serves to find the dictionary to edit. The bytes must be a readable archive, as
    // neither the parse nor the lookup is checked. The edit may replace entries of the table but
    // not add or remove them, because the loop is walking it. Writing the list anew keeps it well
    // formed, so a refusal comes from what the archive says and not from broken syntax.
    auto parsed = qv::readPlist(bytes);
    auto& objects = parsed.value.dictionaryValue().find("$objects")->arrayValue();
    for (auto& o : objects)
        if (o.isDictionary() && o.dictionaryValue().contains(key)) edit(o.dictionaryValue(), objects);
    return qv::writeBinaryPlist(parsed.value).bytes;
}

TEST(QVImageArchive, InconsistentArchivesFailCleanly) {
    auto bytes = sampleImage()->archivedData();
    struct Case {
        const char* what;
        std::function<void(qv::PlistDictionary&, qv::PlistValue::Array&)> edit;
    };
    auto dataKey = [](const char* key, std::size_t size) {
        return [key, size](qv::PlistDictionary& d, qv::PlistValue::Array& objects) {
            // The dictionary holds an index, not the bytes, so the table entry is what gets
            // replaced, here by zeros of the wanted size.
            std::uint64_t uid = d.find(key)->uidValue();
            objects[uid] = qv::PlistValue::data(std::vector<std::uint8_t>(size, 0));
        };
    };
    // The untouched image has 9 x 5 pixels of 16 bytes: rows of 144 bytes and 720 in all. Height 6
    // would need 864 bytes and width 10 rows of 160, while the two pixel data cases hold 719 and
    // 736.
    const std::vector<Case> cases = {
        {"height larger than the data", [](auto& d, auto&) { d.set("_imageHeight", qv::PlistValue::integer(6)); }},
        {"width larger than the data", [](auto& d, auto&) { d.set("_imageWidth", qv::PlistValue::integer(10)); }},
        {"huge height", [](auto& d, auto&) { d.set("_imageHeight", qv::PlistValue::integer(std::int64_t(1) << 40)); }},
        {"negative width", [](auto& d, auto&) { d.set("_imageWidth", qv::PlistValue::integer(-9)); }},
        {"bytes per row", [](auto& d, auto&) { d.set("_bytesPerRow", qv::PlistValue::integer(9 * 16 + 4)); }},
        {"bits per pixel", [](auto& d, auto&) { d.set("_bitsPerPixel", qv::PlistValue::integer(64)); }},
        {"short pixel data", dataKey("_data", 9 * 5 * 16 - 1)},
        {"long pixel data", dataKey("_data", 9 * 5 * 16 + 16)},
        {"short camera record", dataKey("_camData", 319)},
        {"long shooting summary", dataKey("_exifData", 24)},
        {"unreadable colour space", dataKey("_colorSpace", 200)},
        {"alpha layout", [](auto& d, auto&) { d.set("_originalAlphaInfo", qv::PlistValue::integer(99)); }},
        {"colour space type", [](auto& d, auto& objects) {
             objects[d.find("_colorSpaceType")->uidValue()] = qv::PlistValue::integer(7);
         }},
        // Reals far beyond the integer range (a cast of them is undefined behaviour).
        {"colour space type 1.2e222", [](auto& d, auto& objects) {
             objects[d.find("_colorSpaceType")->uidValue()] = qv::PlistValue::real(1.2e222);
         }},
        {"colour space type -1.2e222", [](auto& d, auto& objects) {
             objects[d.find("_colorSpaceType")->uidValue()] = qv::PlistValue::real(-1.2e222);
         }},
        {"no data", [](auto& d, auto&) { d.remove("_data"); }},
    };
    for (const auto& c : cases) {
        auto edited = withKey(bytes, "_imageWidth", c.edit);
        std::string error;
        EXPECT_FALSE(QVImage::unarchive(edited, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(QVImageArchive, TruncatedArchivesFail) {
    auto bytes = sampleImage()->archivedData();
    // Eight bytes are just the header of a binary property list. Its trailer, which tells where
    // the objects are, comes last, so a cut of a single byte must already fail.
    for (std::size_t n : {std::size_t(0), std::size_t(8), bytes.size() / 2, bytes.size() - 1}) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        std::string error;
        EXPECT_FALSE(QVImage::unarchive(cut, &error)) << n;
    }
}

TEST(QVImageCopy, CopiesAndFrames) {
    auto img = sampleImage();
    auto c = img->copy();
    ASSERT_TRUE(c);
    expectSame(*img, *c);
    EXPECT_NE(c->data(), img->data());
    // A copy leaves the HDR frames behind and no longer counts as raw, yet keeps the two EV
    // values.
    EXPECT_TRUE(c->hdrFrames().empty());
    EXPECT_FALSE(c->isRawImage());
    EXPECT_EQ(c->hdrEVValues().size(), 2u);
    auto nd = img->copyNoData();
    EXPECT_EQ(nd->data(), nullptr);
    std::string error;
    EXPECT_TRUE(nd->archivedData(&error).empty());
    EXPECT_FALSE(error.empty());
    nd->makeEmptyData();
    EXPECT_NE(nd->data(), nullptr);
}

TEST(QVImageSwap, SwapAndLoadRoundTrip) {
    auto img = sampleImage();
    auto before = img->copy();
    ASSERT_TRUE(img->swap());
    EXPECT_EQ(img->data(), nullptr);
    // Kept as a string of its own, because load() empties the image's path and the file is looked
    // for afterwards.
    std::string path = img->swapPath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::exists(path));
    // Archiving a swapped-out image reads its file.
    auto back = QVImage::unarchive(img->archivedData());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(back->data(), before->data(), 9 * 5 * 16), 0);
    ASSERT_TRUE(img->load());
    EXPECT_TRUE(img->swapPath().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::memcmp(img->data(), before->data(), 9 * 5 * 16), 0);
}

TEST(QVImageSwap, SharedFileLivesUntilTheLastUserGoes) {
    auto img = sampleImage();
    ASSERT_TRUE(img->swap());
    std::string path = img->swapPath();
    // Copying a swapped-out image shares its file and raises the use count to 2. Dropping the
    // original leaves one user, and the file goes when that last one loads.
    auto copy = img->copy();
    EXPECT_EQ(copy->swapPath(), path);
    EXPECT_EQ(qv::swapPathUseCount(path), 2);
    img.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(copy->load());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(QVImageSwap, TwoSwapsGetDifferentFiles) {
    auto a = sampleImage(), b = sampleImage();
    ASSERT_TRUE(a->swapAndClearData(false));
    ASSERT_TRUE(b->swapAndClearData(false));
    EXPECT_NE(a->swapPath(), b->swapPath());
    EXPECT_NE(a->data(), nullptr);
}

TEST(QVImageSwap, SwapAndReturnCopyHandsOverThePixels) {
    auto img = sampleImage();
    float* pixels = img->data();
    auto c = img->swapAndReturnCopy();
    ASSERT_TRUE(c);
    // The same pointer: the copy takes over the buffer, and the original is left with only its
    // swap file.
    EXPECT_EQ(c->data(), pixels);
    EXPECT_EQ(img->data(), nullptr);
    ASSERT_TRUE(img->load());
    EXPECT_EQ(std::memcmp(img->data(), c->data(), 9 * 5 * 16), 0);
}

// The copy's owner edits the live pixels; swapping the copy out and in again must keep the
// edits, whether or not the original had a swap file before.
TEST(QVImageSwap, EditsToTheCopySurviveItsSwap) {
    for (bool swappedBefore : {false, true}) {
        auto img = sampleImage();
        if (swappedBefore) {
            ASSERT_TRUE(img->swapAndClearData(false));
        }
        auto c = img->swapAndReturnCopy();
        ASSERT_TRUE(c);
        // The copy owns pixels that may change, so it must not point to the original's file; its
        // own swap then has to write a new one.
        EXPECT_TRUE(c->swapPath().empty()) << swappedBefore;
        for (std::size_t i = 0; i < 9 * 5 * 4; ++i) c->data()[i] = 0.25f;
        ASSERT_TRUE(c->swap());
        ASSERT_TRUE(c->load());
        EXPECT_EQ(c->data()[0], 0.25f) << swappedBefore;
        EXPECT_EQ(c->data()[9 * 5 * 4 - 1], 0.25f) << swappedBefore;
        // The original still loads its own, unedited pixels.
        ASSERT_TRUE(img->load());
        // Sample 1 was 0.01. Index 25 would not do, as it holds about 0.25 in the unedited image
        // too.
        EXPECT_NE(img->data()[1], 0.25f) << swappedBefore;
    }
}

TEST(QVImageSwap, LostSwapFileFailsToLoadAndKeepsThePath) {
    auto img = sampleImage();
    ASSERT_TRUE(img->swap());
    std::string path = img->swapPath();
    std::filesystem::resize_file(path, 100);
    EXPECT_FALSE(img->load());
    EXPECT_EQ(img->data(), nullptr);
    EXPECT_EQ(img->swapPath(), path);
}

// A swapped-out image whose file was cut short cannot be archived: the archive fails instead of
// holding black pixels in place of the picture.
TEST(QVImageSwap, LostSwapFileFailsToArchive) {
    auto img = sampleImage();
    ASSERT_TRUE(img->swap());
    std::filesystem::resize_file(img->swapPath(), 100);
    std::string error;
    EXPECT_TRUE(img->archivedData(&error).empty());
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST(QVImageSwap, FailedWriteLeavesNoSwapFile) {
    // A buffer too large for the disk quota is simulated with a file size limit.
    auto img = sampleImage();
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Below the 720 bytes of pixels, so the write cannot finish. Only the soft limit is lowered;
    // an ordinary process could not raise the hard one again.
    small.rlim_cur = 64;
    // By default this signal ends the process; ignored, it leaves the write to fail with an error
    // that swap() can report.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    bool swapped = img->swap();
    // Put back before any check, as the limit holds for the whole process, test output to files
    // included.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(swapped);
    EXPECT_NE(img->data(), nullptr);
    EXPECT_TRUE(img->swapPath().empty());
    // A later swap writes a complete file.
    ASSERT_TRUE(img->swapAndClearData(false));
    EXPECT_EQ(std::filesystem::file_size(img->swapPath()), 9u * 5 * 16);
}

}  // namespace

namespace {

// Damaged archives, as a broken disk or a hostile document hands them over: bytes overwritten
// all through the archive and cuts at many lengths. Each is refused or decodes to an image that
// archives again; none may crash or read out of bounds (the sanitizer build runs this too).
TEST(QVImageArchive, DamagedArchivesAreRefusedOrDecodeSafely) {
    const std::vector<std::uint8_t> bytes = sampleImage()->archivedData();
    ASSERT_FALSE(bytes.empty());
    const std::uint8_t patterns[] = {0x00, 0xff, 0x7f, 0x13};
    std::size_t decoded = 0, tried = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::vector<std::uint8_t> damaged = bytes;
        // Positions go up by 3, so odd and even take turns along with the patterns: byte 0 becomes
        // 0x00, byte 3 has all its bits flipped, byte 6 becomes 0x7f, byte 9 is XORed with 0x13,
        // and so on. Bytes that already hold the overwriting value are skipped below.
        damaged[at] = patterns[(at / 3) % 4] ^ (at & 1 ? bytes[at] : 0);
        if (damaged == bytes) continue;
        ++tried;
        // Damage inside the pixels cannot be told from a picture, so decoding is allowed here; the
        // image must then stand being archived again.
        if (auto img = QVImage::unarchive(damaged)) {
            ++decoded;
            (void)img->archivedData();
        }
    }
    // The step makes at most 97 cuts, starting with an empty archive and never reaching the full
    // length. Unlike an overwritten byte, a cut must be refused every time.
    for (std::size_t cut = 0; cut < bytes.size(); cut += bytes.size() / 97 + 1) {
        ++tried;
        EXPECT_FALSE(QVImage::unarchive(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut))) << cut;
    }
    EXPECT_GT(tried, 100u);
    EXPECT_LT(decoded, tried);
}

}  // namespace

// Large documents archive their pixels by reference and read them back from views: the bytes are
// those of the ordinary archive, and the pixels come back unchanged.
TEST(QVImageArchive, PiecesLendThePixelsAndReadBackFromViews) {
    const std::size_t w = 80, h = 60;  // 76800 bytes of pixels
    auto* buf = static_cast<float*>(qv::allocPixels(w * h * 16));
    // The pattern repeats every 977 samples while a row has 320, so neighbouring rows differ.
    // Quarters up to 244 are exact in a float.
    for (std::size_t i = 0; i < w * h * 4; ++i) buf[i] = float(i % 977) * 0.25f;
    auto img = QVImage::withBuffer(buf, w, h);
    std::string error;
    const qv::PlistData pieces = img->archivedPieces(&error);
    ASSERT_FALSE(pieces.empty()) << error;
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(img->data());
    bool lent = false;
    // A piece that starts at the image's own buffer is lent, not copied, so the image has to stay
    // alive and unedited while the pieces are in use.
    for (const auto& p : pieces.pieces()) lent = lent || p.bytes == pixels;
    EXPECT_TRUE(lent) << "the pixels were copied into the archive";
    const std::vector<std::uint8_t> plain = img->archivedData(&error);
    EXPECT_EQ(pieces, plain);

    auto file = std::make_shared<std::vector<std::uint8_t>>(plain);
    // The shared pointer goes along with the view so that the bytes can live as long as something
    // still reads them.
    auto back = QVImage::unarchive(qv::PlistData::shared(file, *file), &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->imageWidth(), w);
    ASSERT_EQ(back->imageHeight(), h);
    EXPECT_EQ(std::memcmp(back->data(), buf, w * h * 16), 0);
    EXPECT_NE(static_cast<const void*>(back->data()), static_cast<const void*>(file->data()));
}
