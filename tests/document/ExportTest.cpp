/*
 * Checks that pictures written by the exporter hold what was asked for, and that the export
 * options choose types, depths and file names by their rules. The writing tests render a synthetic
 * gradient to a bitmap, save it into a temporary folder and mostly read the file back from disk,
 * so they judge the result and not just the return value. Colour space and depth are set on the
 * image before the bitmap is made, while the file type is chosen at the save. The options tests
 * write no picture and keep remembered choices in an in-memory store, away from the user's real
 * settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "document/QVExportOptions.h"
#include "document/QVImageExporter.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "image/ColorSpace.h"
#include "image/QVImage.h"

namespace fs = std::filesystem;

namespace {

// A smooth ARGB gradient in the working space.
QVImage::Ref gradient(std::size_t w = 96, std::size_t h = 64) {
    // Sixteen bytes a pixel are four 32-bit floats, so the default 96 x 64 picture takes 98,304
    // bytes.
    auto* buf = static_cast<float*>(qv::allocPixels(w * h * 16));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Alpha comes first, then red, green and blue. Rows follow each other without padding.
            float* p = buf + 4 * (y * w + x);
            p[0] = 1.0f;
            // Dividing by the last index makes the ramp reach exactly 1.0 at the edge: x = 95 of
            // 96 gives 95/95. Both sides must therefore be at least 2, since a side of 1 would
            // give 0/0.
            p[1] = float(x) / float(w - 1);
            p[2] = float(y) / float(h - 1);
            p[3] = 0.5f;
        }
    return QVImage::withBuffer(buf, w, h);
}

// Both settings have to be made before the bitmap is rendered, because they are the only way the
// space and depth reach it. They stay on the image afterwards, so a test can reuse one image for
// several exports only because both are set again here.
qv::BitmapRef exportBitmap(const QVImage::Ref& image, int space, int depth) {
    image->setColorSpaceType(space);
    image->setExportDepth(depth);
    return image->newCGImageForExport();
}

// Gives the writing tests a folder of their own, so that a listing of it shows only what the test
// itself put there. A folder that cannot be created is a fatal failure in SetUp, which keeps the
// test body from running with an empty `dir`.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv::TemporaryDirectory::create("export-test");
        ASSERT_TRUE(dir);
    }
    std::optional<qv::TemporaryDirectory> dir;
};

TEST_F(ExportTest, WritesEachTypeAtItsDepthWithTheProfileEmbedded) {
    // TIFF appears at both depths to show that the file follows the bitmap's depth and not a fixed
    // depth for the type.
    const struct {
        const char* type;
        const char* file;
        int space, depth, expectedDepth;
        const char* profile;
    } cases[] = {
        {"public.jpeg", "a.jpg", qv::kColorSpaceSRGB, 16, 8, "sRGB"},
        {"public.png", "b.png", qv::kColorSpaceAdobeRGB, 16, 16, "Adobe RGB"},
        {"public.tiff", "c.tif", qv::kColorSpaceProPhoto, 16, 16, "ProPhoto"},
        {"public.tiff", "d.tif", qv::kColorSpaceSRGB, 8, 8, "sRGB"},
    };
    auto image = gradient();
    for (const auto& c : cases) {
        // JPEG is rendered at 8 bits whatever its row says, so the 16 in that row is not used. The
        // other rows pass their depth through.
        auto bitmap = exportBitmap(image, c.space, c.type == std::string("public.jpeg") ? 8 : c.depth);
        ASSERT_TRUE(bitmap) << c.file;
        std::string error;
        const fs::path path = dir->path() / c.file;
        ASSERT_TRUE(QVImageExporter::saveImage(bitmap.get(), path, c.type, image->imageProperties(), &error)) << error;
        auto source = qv::ImageSource::createWithPath(path.string());
        ASSERT_TRUE(source) << c.file;
        EXPECT_EQ(source->type(), c.type);
        const auto* depth = qv::propFind(source->properties(), qv::prop::kDepth);
        ASSERT_TRUE(depth) << c.file;
        EXPECT_EQ(qv::propInteger(*depth), c.expectedDepth) << c.file;
        const auto* profile = qv::propFind(source->properties(), qv::prop::kProfileName);
        ASSERT_TRUE(profile && profile->isString()) << c.file;
        // A substring is enough, as the embedded profile's full name may carry more words than the
        // space's own.
        EXPECT_NE(profile->stringValue().find(c.profile), std::string::npos) << profile->stringValue();
    }
}

TEST_F(ExportTest, QualityAndCompressionReachTheFile) {
    auto image = gradient(256, 192);
    auto bitmap = exportBitmap(image, qv::kColorSpaceSRGB, 8);
    // The bitmap is the same in every call, so a difference in size can only come from the
    // options. Fresh defaults each time keep one call's choices out of the next. The check inside
    // is an EXPECT because a fatal assertion cannot be used in a lambda that returns a value.
    auto sizeWith = [&](const char* name, const char* type, double quality, int compression) {
        auto defaults = qv::UserDefaults::inMemory();
        QVExportOptions options({}, type, 8, 0, *defaults);
        options.setQuality(quality);
        options.setCompression(compression);
        const auto props = options.imageProperties();
        const fs::path path = dir->path() / name;
        EXPECT_TRUE(QVImageExporter::saveImage(bitmap.get(), path, type, &props));
        return fs::file_size(path);
    };
    EXPECT_LT(sizeWith("low.jpg", "public.jpeg", 0.2, 5), sizeWith("high.jpg", "public.jpeg", 0.95, 5));
    // Uncompressed 8-bit RGB holds at least every sample; LZW packs a smooth gradient well below.
    const auto raw = sizeWith("none.tif", "public.tiff", 0.85, 1);
    // 256 x 192 pixels of three one-byte samples are 147,456 bytes, the least an uncompressed file
    // can take.
    EXPECT_GE(raw, 256u * 192u * 3u);
    EXPECT_LT(sizeWith("lzw.tif", "public.tiff", 0.85, 5), raw / 2);
}

TEST_F(ExportTest, NeverReportsSuccessForAFileItDidNotWrite) {
    auto image = gradient();
    auto bitmap = exportBitmap(image, qv::kColorSpaceSRGB, 8);
    const fs::path existing = dir->path() / "kept.tif";
    { std::ofstream(existing) << "previous"; }
    std::string error;
    // No image, a type the writer refuses, a folder that does not exist.
    EXPECT_FALSE(QVImageExporter::saveImage(nullptr, existing, "public.tiff", nullptr, &error));
    // Has to be checked before the next call, which is given the same string.
    EXPECT_NE(error.find("Image cannot be saved"), std::string::npos);
    EXPECT_FALSE(QVImageExporter::saveImage(bitmap.get(), existing, "com.adobe.pdf", nullptr, &error));
    EXPECT_FALSE(QVImageExporter::saveImage(bitmap.get(), dir->path() / "none" / "x.tif", "public.tiff", nullptr, &error));
    std::ifstream in(existing);
    std::string text;
    in >> text;
    // The refused saves aimed at this file must leave its content alone. Had one emptied the file
    // before failing, `text` would be empty here.
    EXPECT_EQ(text, "previous");
}

// An export over an existing file, of any name the folder accepts: what a killed export of
// the earlier naming left beside it goes, and only the new picture stays.
TEST_F(ExportTest, ExportsOverAFileWithANameOfUpTo255BytesLeaveOnlyThePicture) {
    auto image = gradient();
    auto bitmap = exportBitmap(image, qv::kColorSpaceSRGB, 16);
    const struct {
        const char* type;
        const char* ext;
    } types[] = {{"public.tiff", ".tif"}, {"public.jpeg", ".jpg"}, {"public.png", ".png"},
                 {"com.ilm.openexr-image", ".exr"}};
    for (const auto& t : types) {
        // 255 bytes is the usual limit for one file name, so a temporary name made by simply
        // lengthening the longest of these would not fit.
        for (const std::size_t length : {std::size_t(12), std::size_t(241), std::size_t(255)}) {
            const std::string name = std::string(length - std::strlen(t.ext), 'e') + t.ext;
            const fs::path path = dir->path() / name;
            std::ofstream(path) << "previous";
            // The leftover's name is 15 bytes longer than the picture's: the leading dot and the
            // 14 of ".saving-a1B2c3". A 12-byte name gives 27, which fits. 241 is the first length
            // at which it no longer does, giving 256, so only the short name gets a leftover
            // beside it.
            const std::string leftover = "." + fs::path(name).stem().string() + ".saving-a1B2c3" + t.ext;
            if (leftover.size() <= 255) std::ofstream(dir->path() / leftover) << "partial";
            std::string error;
            ASSERT_TRUE(QVImageExporter::saveImage(bitmap.get(), path, t.type, image->imageProperties(), &error))
                << t.ext << " " << length << ": " << error;
            auto in = OIIO::ImageInput::open(path.string());
            ASSERT_TRUE(in) << t.ext << " " << length;
            // The gradient's width shows that the new picture has taken the place of the
            // "previous" text.
            EXPECT_EQ(in->spec().width, 96) << t.ext << " " << length;
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(dir->path())) left.push_back(e.path().filename().string());
            // Comparing the whole listing catches both a surviving leftover and a temporary file
            // of this export.
            EXPECT_EQ(left, std::vector<std::string>{name}) << t.ext << " " << length;
            // The next round expects to find its own file alone in the folder.
            fs::remove(path);
        }
    }
}

TEST_F(ExportTest, TheTypeAskedForWinsOverTheFileName) {
    auto image = gradient();
    auto bitmap = exportBitmap(image, qv::kColorSpaceSRGB, 8);
    const struct {
        const char* file;
        const char* type;
    } cases[] = {
        {"host.jpg", "public.tiff"},
        {"host.tif", "public.jpeg"},
        {"host.tiff", "public.png"},
        {"no-extension", "public.tiff"},
        {"upper.JPG", "public.jpeg"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir->path() / c.file;
        { std::ofstream(path) << "the host's picture"; }
        // Set explicitly to a mode that differs from the 0644 a new file gets under the common
        // umask of 022, so a replacement file with default permissions would be noticed.
        fs::permissions(path, fs::perms(0640));
        std::string error;
        ASSERT_TRUE(QVImageExporter::saveImage(bitmap.get(), path, c.type, nullptr, &error)) << c.file << ": " << error;
        auto source = qv::ImageSource::createWithPath(path.string());
        ASSERT_TRUE(source) << c.file;
        EXPECT_EQ(source->type(), c.type) << c.file;
        EXPECT_EQ(qv::propInteger(*qv::propFind(source->properties(), qv::prop::kPixelWidth)), 96) << c.file;
        // The file the host handed over keeps its permissions.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms(0640)) << c.file;
    }
    // Nothing but the written files is left in the folder.
    std::size_t entries = 0;
    // The comma expression marks `e` as used and yields 1, so the loop simply counts entries.
    for (const auto& e : fs::directory_iterator(dir->path())) entries += (void(e), 1);
    EXPECT_EQ(entries, std::size(cases));
}

TEST_F(ExportTest, AnotherApplicationGetsOnlyAWrittenFile) {
    auto image = gradient();
    auto bitmap = exportBitmap(image, qv::kColorSpaceSRGB, 8);
    std::vector<fs::path> opened;
    // Stands in for starting the other program: it records the file it is handed and reports
    // success, so `opened` shows whether and with what the exporter got that far.
    auto opener = [&](const fs::path& file, const std::string&) {
        opened.push_back(file);
        return true;
    };
    std::string error;
    EXPECT_FALSE(QVImageExporter::exportToProgramWithBundleID("com.adobe.Photoshop", nullptr, "Flowers.jpg", nullptr,
                                                              opener, &error));
    EXPECT_TRUE(opened.empty());
    // A valid bitmap for a program the exporter does not accept fails as well, again before the
    // opener is called.
    EXPECT_FALSE(QVImageExporter::exportToProgramWithBundleID("com.apple.Aperture", bitmap.get(), "Flowers.jpg",
                                                              nullptr, opener, &error));
    EXPECT_TRUE(opened.empty());

    // The folder part of the suggested name must not steer where the file goes. The parent path
    // check below would fail if "../" were followed.
    ASSERT_TRUE(QVImageExporter::exportToProgramWithBundleID("com.adobe.Photoshop", bitmap.get(), "../Flowers.jpg",
                                                             nullptr, opener, &error)) << error;
    ASSERT_TRUE(QVImageExporter::exportToProgramWithBundleID(QVImageExporter::kSiblingJPEGBundleID, bitmap.get(),
                                                             "Flowers.jpg", nullptr, opener, &error)) << error;
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(opened.size(), 2u);
    // Both exports were given a .jpg name, so the extension follows from the program and not from
    // the name.
    EXPECT_EQ(opened[0].extension(), ".tiff");
    EXPECT_EQ(opened[1].extension(), ".jpeg");
    for (const auto& f : opened) {
        EXPECT_EQ(f.parent_path(), qv::TemporaryDirectory::shared()->path());
        // `rfind` from position 0 tests for a prefix, which leaves the rest of the name open.
        EXPECT_EQ(f.filename().string().rfind("Flowers_edit", 0), 0u) << f;
        EXPECT_TRUE(qv::ImageSource::createWithPath(f.string())) << f;
    }
}

TEST(ExportOptions, TypeDepthQualityAndColourSpaceRules) {
    auto defaults = qv::UserDefaults::inMemory();
    qv::PropDict metadata;
    // A quality found in the source's metadata must not become the export's: 0.3 goes in here and
    // 0.85 is expected below.
    metadata.set(qv::prop::kLossyCompressionQuality, qv::PlistValue::real(0.3));
    {
        QVExportOptions first(metadata, "", 16, 0, *defaults);  // nothing remembered yet
        EXPECT_EQ(first.type(), "public.jpeg");
        EXPECT_EQ(first.tabIndex(), 1);
        EXPECT_EQ(first.depth(), 8);  // JPEG is 8 bits even from a 16-bit source
        EXPECT_DOUBLE_EQ(first.quality(), 0.85);
        const auto& types = QVExportOptions::saveTypes();
        // Looking the index up keeps the test independent of the order of the type list.
        first.setTypeIndex(int(std::find(types.begin(), types.end(), "public.tiff") - types.begin()));
        EXPECT_EQ(first.type(), "public.tiff");
        EXPECT_EQ(first.tabIndex(), 2);
        // The source's 16 bits come back once the type allows them, so the 8 shown for JPEG was a
        // limit of the type and did not overwrite the depth.
        EXPECT_EQ(first.depth(), 16);
        first.setDepthIndex(0);
        EXPECT_EQ(first.depth(), 8);
        EXPECT_EQ(qv::propInteger(*qv::propFind(first.imageProperties(), qv::prop::kDepth)), 8);
    }
    // An empty type asks for the remembered one. `first` is already gone, so the choice can only
    // come through the shared defaults.
    QVExportOptions next({}, "", 8, 0, *defaults);
    EXPECT_EQ(next.type(), "public.tiff");  // remembered
    EXPECT_EQ(next.depth(), 8);
    // A remembered type that is not on offer falls back to JPEG, as if nothing had been
    // remembered.
    defaults->setString("com.example.gone", QVExportOptions::kPreviousExportImageTypeKey);
    EXPECT_EQ(QVExportOptions({}, "", 8, 0, *defaults).type(), "public.jpeg");

    // The first three menu positions map to types 1, 2 and 3. The later ones tried, and the -1 of
    // no selection, give 0.
    const int expected[] = {1, 2, 3, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(QVExportOptions::colorSpaceTypeForIndex(i), expected[i]) << i;
    EXPECT_EQ(QVExportOptions::colorSpaceTypeForIndex(-1), 0);

    next.setDenoisePresetIndex(2);
    EXPECT_EQ(next.denoisePresetIndex(), 2);  // the chosen preset is handed to the export
}

TEST(ExportOptions, AnExportedFileIsNamedForTheTypeItHolds) {
    const struct {
        const char* typed;
        const char* type;
        const char* written;
    } cases[] = {
        {"/out/name.jpg", "public.tiff", "/out/name.tiff"},        // another image type's extension: replaced
        {"/out/name.TIF", "public.jpeg", "/out/name.jpg"},
        {"/out/name.CR2", "public.png", "/out/name.png"},          // a camera raw's too
        {"/out/name.gif", "public.jpeg-2000", "/out/name.jp2"},
        {"/out/name", "public.tiff", "/out/name.tiff"},            // none: added
        {"/out/v1.2", "public.jpeg", "/out/v1.2.jpg"},             // no image type's: added
        {"/out/name.", "public.png", "/out/name..png"},
        {"/out/.jpg", "public.tiff", "/out/.jpg.tiff"},            // a hidden name keeps all of itself
        {"/out/name.tiff", "public.tiff", "/out/name.tiff"},       // the type's own, in any spelling: kept
        {"/out/name.tif", "public.tiff", "/out/name.tif"},
        {"/out/name.JPEG", "public.jpeg", "/out/name.JPEG"},
        {"/out/name.jpe", "public.jpeg", "/out/name.jpe"},
        {"/out.jpg/name", "public.png", "/out.jpg/name.png"},      // a dot in a folder is no extension
        {"/out/name.jpg", "com.example.unknown", "/out/name.jpg"},  // an unknown type changes nothing
        {"/out/name.jpg", "public.heic", "/out/name.heic"},        // the writer's other types alike
        {"/out/name.heif", "public.heic", "/out/name.heif"},
        {"/out/name.avif", "public.heic", "/out/name.heic"},       // AVIF is another type
        {"/out/name.exr", "public.radiance", "/out/name.hdr"},
        {"/out/name.bmp", "org.smpte.dpx", "/out/name.dpx"},
    };
    // Only the path text is compared, so nothing is created under these folders. The typed path in
    // the message tells which row failed, as the loop carries on after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(QVExportOptions::pathForType(c.typed, c.type), c.written) << c.typed;
}

}  // namespace
