#include "document/QVDocumentExporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "DocumentTestUtil.h"
#include "../common/BadLinks.h"
#include "../common/FileContents.h"
#include "document/QVImageExporter.h"
#include "foundation/UserDefaults.h"
#include "image/ColorSpace.h"
#include "image/Orientation.h"
#include "presets/QVBuiltInPresets.h"

namespace fs = std::filesystem;

namespace {

// A flat mid grey with strong pixel-to-pixel noise (a fixed pseudo-random sequence), A = 1.
QVImage::Ref noisyGrey(std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24) - 0.5f;  // -0.5 .. 0.5
    };
    for (std::size_t i = 0; i < w * h; ++i) {
        float* p = buf + 4 * i;
        p[0] = 1;
        const float n = 0.16f * next();
        for (int c = 1; c < 4; ++c) p[c] = 0.35f + n + 0.04f * next();
    }
    return QVImage::withBuffer(buf, w, h);
}

struct Decoded {
    qv::BitmapRef bitmap;
    // Mean absolute difference of horizontally neighbouring 8-bit samples: the noise left.
    double neighbourDifference() const {
        const std::size_t n = bitmap->components();
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t y = 0; y < bitmap->height; ++y) {
            const std::uint8_t* row = bitmap->bytes() + y * bitmap->bytesPerRow;
            for (std::size_t x = 1; x < bitmap->width; ++x)
                for (std::size_t c = 0; c < n; ++c) {
                    sum += std::abs(int(row[x * n + c]) - int(row[(x - 1) * n + c]));
                    ++count;
                }
        }
        return sum / double(count);
    }
    double mean() const {
        double sum = 0;
        const std::size_t bytes = bitmap->width * bitmap->components();
        for (std::size_t y = 0; y < bitmap->height; ++y)
            for (std::size_t i = 0; i < bytes; ++i) sum += bitmap->bytes()[y * bitmap->bytesPerRow + i];
        return sum / double(bytes * bitmap->height);
    }
    bool operator==(const Decoded& o) const {
        if (bitmap->width != o.bitmap->width || bitmap->height != o.bitmap->height ||
            bitmap->bytesPerRow != o.bitmap->bytesPerRow)
            return false;
        return std::equal(bitmap->bytes(), bitmap->bytes() + bitmap->bytesPerRow * bitmap->height, o.bitmap->bytes());
    }
};

Decoded decode(const fs::path& path) {
    auto source = qv::ImageSource::createWithPath(path.string());
    EXPECT_TRUE(source) << path;
    std::string error;
    Decoded d{source ? source->createImage(&error) : nullptr};
    EXPECT_TRUE(d.bitmap) << error;
    if (d.bitmap) {
        EXPECT_EQ(d.bitmap->bitsPerComponent, 8u);
    }
    return d;
}

class DocumentExporterTest : public DocumentQueuesTest {
protected:
    void SetUp() override {
        DocumentQueuesTest::SetUp();
        QVRegisterLayerGroupClasses();
        defaults = qv::UserDefaults::inMemory();
        for (const auto& definition : QVBuiltInPresets::denoiseDefinitions()) {
            auto preset = QVPreset::withName(definition.name);
            std::string error;
            auto values = QVBuiltInPresets::parametersFor(definition, &error);
            ASSERT_TRUE(values) << error;
            preset->setParameters(values);
            denoise.push_back(preset);
        }
        doc = documentOf(noisyGrey(64, 48));
    }
    // Exports with the given denoise choice as an 8-bit sRGB PNG and reads the file back.
    Decoded exportWith(int denoiseChoice, const std::string& name) {
        QVExportOptions options({}, "public.png", 8, denoiseChoice, *defaults);
        options.setColorSpaceIndex(0);
        const fs::path path = dir->path() / name;
        std::string error;
        EXPECT_TRUE(exportAndWait(doc, options, path, &error)) << error;
        return decode(path);
    }
    // Exports `document` through the export command's path and waits for it: whether a file was
    // written, with the reason in `error` when not.
    bool exportAndWait(const QVDocument::Ref& document, const QVExportOptions& options, const fs::path& path,
                       std::string* error) {
        bool done = false, written = false;
        QVDocumentExporter::exportDocument(document, options, path, [&](bool ok, const std::string& why) {
            written = ok;
            *error = why;
            done = true;
        }, &denoise, true);
        waitFor(done);
        return written;
    }
    // The export-only values of the active layer, in order.
    std::vector<float> exportOnlyValues() const {
        std::vector<float> values;
        for (const auto& group : QVLayerCoordinator::activeLayer()->groups())
            for (const auto& p : group->parameters())
                if (p->onlyForExport()) values.push_back(p->value());
        return values;
    }
    std::unique_ptr<qv::UserDefaults> defaults;
    std::vector<QVPreset::Ref> denoise;
    QVDocument::Ref doc;
};

TEST_F(DocumentExporterTest, DenoiseChoiceSmoothsOnlyThatExport) {
    // The picture as the document renders it, written without the export command.
    auto image = doc->layerController()->image();
    image->setColorSpaceType(qv::kColorSpaceSRGB);
    image->setExportDepth(8);
    bool done = false;
    qv::BitmapRef plain;
    doc->generateImageForExport([&](qv::BitmapRef b) { plain = b; done = true; },
                                [&](const std::string&) { done = true; }, true);
    waitFor(done);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(QVImageExporter::saveImage(plain.get(), dir->path() / "plain.png", "public.png", nullptr));
    const Decoded reference = decode(dir->path() / "plain.png");

    const std::vector<float> exportOnly = exportOnlyValues();
    const Decoded none = exportWith(0, "none.png");
    EXPECT_TRUE(none == reference) << "no denoising must leave the pixels alone";

    const Decoded light = exportWith(1, "light.png");
    const Decoded strong = exportWith(3, "strong.png");
    EXPECT_EQ(exportOnlyValues(), exportOnly) << "the denoise values belong to the export only";
    EXPECT_LT(light.neighbourDifference(), 0.9 * none.neighbourDifference());
    EXPECT_LT(strong.neighbourDifference(), 0.6 * none.neighbourDifference());
    EXPECT_LT(strong.neighbourDifference(), light.neighbourDifference());
    // Smoothing, not darkening or brightening: the mean level stays within two steps.
    EXPECT_NEAR(strong.mean(), none.mean(), 2.0);

    // A later export without denoising is the plain picture again, not the kept denoised one.
    EXPECT_TRUE(exportWith(0, "again.png") == reference);
    // A choice beyond the list exports without denoising.
    EXPECT_TRUE(exportWith(int(denoise.size()) + 1, "beyond.png") == reference);
}

TEST_F(DocumentExporterTest, DepthColourSpaceAndTypeReachTheFile) {
    QVExportOptions options({}, "public.tiff", 16, 0, *defaults);
    options.setDepthIndex(1);
    options.setColorSpaceIndex(2);
    const fs::path path = dir->path() / "out.tif";
    bool done = false, written = false;
    QVDocumentExporter::exportDocument(doc, options, path, [&](bool ok, const std::string&) {
        written = ok;
        done = true;
    }, &denoise, true);
    waitFor(done);
    ASSERT_TRUE(written);
    auto source = qv::ImageSource::createWithPath(path.string());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), "public.tiff");
    const auto* depth = qv::propFind(source->properties(), qv::prop::kDepth);
    ASSERT_TRUE(depth);
    EXPECT_EQ(qv::propInteger(*depth), 16);
    const auto* profile = qv::propFind(source->properties(), qv::prop::kProfileName);
    ASSERT_TRUE(profile && profile->isString());
    EXPECT_NE(profile->stringValue().find("ProPhoto"), std::string::npos) << profile->stringValue();

    // A folder that does not exist: reported, not passed off as written.
    done = false;
    std::string error;
    QVDocumentExporter::exportDocument(doc, options, dir->path() / "missing" / "out.tif",
                                       [&](bool ok, const std::string& e) {
                                           written = ok;
                                           error = e;
                                           done = true;
                                       }, &denoise, true);
    waitFor(done);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("Image cannot be saved"), std::string::npos) << error;
}


// What can be told of the file before the picture is rendered is told before: the answer comes
// before the export returns, naming the file and the cause, and nothing is written. A link to a
// file named as the same type in another spelling, or as no type at all, is written through.
TEST_F(DocumentExporterTest, AFileThatCannotBeWrittenIsRefusedBeforeTheRender) {
    const fs::path d = dir->path();
    std::ofstream(d / "real.jpg") << "previous";
    std::ofstream(d / "plain") << "a file";
    std::vector<badlinks::BadLink> refused = badlinks::make(d, ".png", "real.jpg", "PNG image");
    refused.push_back(
        {"a file for a folder", d / "plain" / "out.png", "cannot be written: \"" + (d / "plain").string() + "\" is not a folder"});
    QVExportOptions options({}, "public.png", 8, 0, *defaults);
    const std::set<std::string> before = testfiles::names(d);
    for (const auto& c : refused) {
        bool answered = false, written = true;
        std::string error;
        QVDocumentExporter::exportDocument(doc, options, c.path, [&](bool ok, const std::string& why) {
            written = ok;
            error = why;
            answered = true;
        }, &denoise, true);
        EXPECT_TRUE(answered) << c.name << ": not answered before the render";
        waitFor(answered);
        EXPECT_FALSE(written) << c.name;
        EXPECT_EQ(error, "Image cannot be saved: \"" + c.path.string() + "\" " + c.says) << c.name;
        EXPECT_EQ(testfiles::names(d), before) << c.name;
        EXPECT_EQ(testfiles::contents(d / "real.jpg"), "previous") << c.name;
    }
    // Through links whose files' names say the same type, or none.
    std::ofstream(d / "real.jpeg") << "previous";
    fs::create_symlink("real.jpeg", d / "spelled.jpg");
    fs::create_symlink("real.dat", d / "untyped.jpg");
    QVExportOptions jpeg({}, "public.jpeg", 8, 0, *defaults);
    for (const char* link : {"spelled.jpg", "untyped.jpg"}) {
        std::string error;
        EXPECT_TRUE(exportAndWait(doc, jpeg, d / link, &error)) << link << ": " << error;
        auto source = qv::ImageSource::createWithPath((d / link).string());
        ASSERT_TRUE(source) << link;
        EXPECT_EQ(source->type(), "public.jpeg") << link;
        EXPECT_TRUE(fs::is_symlink(d / link)) << link;
    }
}

// The value a peer EXIF reader (exiv2) finds under `key` in a file, as it prints it (`print` "v" the
// stored value, "t" its reading); empty when the file has none.
std::string peerExif(const fs::path& file, const std::string& key, const char* print = "v") {
    const std::string command = std::string("exiv2 -q -P") + print + " -K " + key + " '" + file.string() + "' 2>/dev/null";
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A rational or decimal value the peer reader finds ("1/250", "0.004"); -1 when there is none.
double peerExifNumber(const fs::path& file, const std::string& key) {
    const std::string text = peerExif(file, key);
    if (text.empty()) return -1;
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::atof(text.c_str());
    const double den = std::atof(text.c_str() + slash + 1);
    return den != 0 ? std::atof(text.substr(0, slash).c_str()) / den : -1;
}

// Whether the peer tool ran and changed the file as asked.
bool peerSetExif(const fs::path& file, const std::vector<std::string>& commands) {
    std::string command = "exiv2 -q";
    for (const auto& c : commands) command += " -M'" + c + "'";
    command += " '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
}

TEST_F(DocumentExporterTest, TheSourcesShootingDataReachesEveryExport) {
    // A photograph whose camera data a peer tool wrote, opened as a document.
    const fs::path photo = dir->path() / "shot.jpg";
    {
        auto image = noisyGrey(48, 32);
        image->setColorSpaceType(qv::kColorSpaceSRGB);
        image->setExportDepth(8);
        auto bitmap = image->newCGImageForExport();
        ASSERT_TRUE(bitmap);
        ASSERT_TRUE(qv::writeImageFile(*bitmap, "public.jpeg", nullptr, photo.string()));
    }
    ASSERT_TRUE(peerSetExif(photo, {"set Exif.Image.Make Ascii Orvane Test Optics",
                                    "set Exif.Image.Model Ascii QV-100 Mark II",
                                    "set Exif.Photo.ExposureTime Rational 1/250",
                                    "set Exif.Photo.FNumber Rational 56/10",
                                    "set Exif.Photo.ISOSpeedRatings Short 400",
                                    "set Exif.Photo.DateTimeOriginal Ascii 2024:05:17 18:42:07"}))
        << "exiv2 is needed (scripts/install-deps.sh installs it)";
    ASSERT_EQ(peerExif(photo, "Exif.Image.Make"), "Orvane Test Optics");

    auto opened = QVDocument::make();
    std::string error;
    ASSERT_TRUE(opened->setURL(photo.string(), &error)) << error;
    bool loaded = false;
    opened->load([&](QVImage::Ref image, const std::string& e) {
        EXPECT_TRUE(image) << e;
        loaded = true;
    }, /*silent*/ true);
    waitFor(loaded);
    drain();
    // The export options start from the source's properties, as the export panel makes them.
    const QVImage::Ref source = opened->layerController()->image();
    ASSERT_TRUE(source && source->imageProperties());
    const qv::PropDict metadata = *source->imageProperties();

    // What the photograph says, read by the same peer tool, in each exported file.
    const struct {
        const char* type;
        const char* file;
    } exports[] = {{"public.jpeg", "out.jpg"}, {"public.tiff", "out.tiff"}};
    for (const auto& e : exports) {
        SCOPED_TRACE(e.type);
        QVExportOptions options(metadata, e.type, 8, 0, *defaults);
        const fs::path path = dir->path() / e.file;
        ASSERT_TRUE(exportAndWait(opened, options, path, &error)) << error;
        EXPECT_EQ(peerExif(path, "Exif.Image.Make"), "Orvane Test Optics");
        EXPECT_EQ(peerExif(path, "Exif.Image.Model"), "QV-100 Mark II");
        EXPECT_NEAR(peerExifNumber(path, "Exif.Photo.ExposureTime"), 1.0 / 250, 1e-8);
        EXPECT_NEAR(peerExifNumber(path, "Exif.Photo.FNumber"), 5.6, 1e-5);
        EXPECT_EQ(peerExif(path, "Exif.Photo.ISOSpeedRatings"), "400");
        EXPECT_EQ(peerExif(path, "Exif.Photo.DateTimeOriginal"), "2024:05:17 18:42:07");
    }
}


// 48 x 32 pixels as stored: red in the top-left quarter, green in the top-right one, grey below.
QVImage::Ref markedCorners() {
    const std::size_t w = 48, h = 32;
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = buf + 4 * (y * w + x);
            const float grey[3] = {0.4f, 0.4f, 0.4f}, red[3] = {0.8f, 0.08f, 0.08f}, green[3] = {0.08f, 0.8f, 0.08f};
            const float* c = y >= h / 2 ? grey : x < w / 2 ? red : green;
            p[0] = 1;
            for (int k = 0; k < 3; ++k) p[1 + k] = c[k];
        }
    return QVImage::withBuffer(buf, w, h);
}

// A file as the image library reads it: its pixels as floats (RGB at least; grey repeated) and
// the orientation its header states (1 when none).
struct TurnedFile {
    int width = 0, height = 0, channels = 0, orientation = 1;
    std::vector<float> pixels;
    // "red", "green" or "grey" by the dominant channel of the stored pixel (x, y).
    std::string colourAt(int x, int y) const {
        const float* p = pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels);
        const double r = p[0], g = channels >= 3 ? p[1] : p[0], b = channels >= 3 ? p[2] : p[0];
        const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
        if (hi <= 0 || hi < 1.5 * lo + 0.02) return "grey";
        return hi == r ? "red" : hi == g ? "green" : "other";
    }
};

std::optional<TurnedFile> readTurnedFile(const fs::path& path, std::string* error) {
    auto in = OIIO::ImageInput::open(path.string());
    if (!in) {
        *error = OIIO::geterror();
        return std::nullopt;
    }
    const OIIO::ImageSpec& spec = in->spec();
    TurnedFile f;
    f.width = spec.width;
    f.height = spec.height;
    f.channels = spec.nchannels;
    f.orientation = spec.get_int_attribute("Orientation", 1);
    f.pixels.resize(std::size_t(f.width) * std::size_t(f.height) * std::size_t(f.channels));
    if (!in->read_image(0, 0, 0, f.channels, OIIO::TypeDesc::FLOAT, f.pixels.data())) {
        *error = in->geterror();
        return std::nullopt;
    }
    return f;
}

// After Rotate Left every type the export offers shows the picture turned a quarter to the left,
// as the canvas does: a type that keeps an orientation tag (JPEG, TIFF) holds the pixels as they
// were with the tag "turned a quarter to the left" (8), every other one holds the pixels turned
// and no tag. The file is read back, the tag it states applied by hand, and the marked corners
// looked for: stored top-left (red) at the lower left, stored top-right (green) at the upper left.
TEST_F(DocumentExporterTest, RotateLeftReachesEveryOfferedTypeAsTheCanvasShowsIt) {
    auto turned = documentOf(markedCorners());
    auto controller = turned->layerController();
    controller->setOrientation(qv::exifCode(qv::rotatedOrientation(qv::Orientation::Normal, -1)));
    ASSERT_EQ(controller->orientation(), 8);
    const QVImage::Ref source = controller->image();
    ASSERT_TRUE(source && source->imageProperties());
    const qv::PropDict metadata = *source->imageProperties();

    for (const std::string& type : QVExportOptions::saveTypes()) {
        SCOPED_TRACE(type);
        QVExportOptions options(metadata, type, 8, 0, *defaults);
        options.setColorSpaceIndex(0);
        const fs::path path = dir->path() / ("turned." + QVExportOptions::extensionForType(type));
        std::string error;
        ASSERT_TRUE(exportAndWait(turned, options, path, &error)) << error;
        const std::optional<TurnedFile> file = readTurnedFile(path, &error);
        ASSERT_TRUE(file) << error;
        const int tag = file->orientation;
        const bool keepsTag = type == "public.jpeg" || type == "public.tiff";
        EXPECT_EQ(tag, keepsTag ? 8 : 1);
        if (tag != 1 && tag != 8) {
            ADD_FAILURE() << "a file stating orientation " << tag;
            continue;
        }
        // The picture a viewer shows: a file tagged 8 is seen turned a quarter to the left, so
        // the seen (x, y) is the stored (width - 1 - y, x).
        const int seenWidth = tag == 8 ? file->height : file->width;
        const int seenHeight = tag == 8 ? file->width : file->height;
        auto seen = [&](int x, int y) { return tag == 8 ? file->colourAt(file->width - 1 - y, x) : file->colourAt(x, y); };
        EXPECT_EQ(seenWidth, 32);
        EXPECT_EQ(seenHeight, 48);
        if (seenWidth != 32 || seenHeight != 48) continue;
        EXPECT_EQ(seen(8, 12), "green");
        EXPECT_EQ(seen(8, 36), "red");
        EXPECT_EQ(seen(24, 12), "grey");
        EXPECT_EQ(seen(24, 36), "grey");
    }
}

}  // namespace
