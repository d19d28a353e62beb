#include "document/QVDocumentExporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "DocumentTestUtil.h"
#include "document/QVImageExporter.h"
#include "foundation/UserDefaults.h"
#include "image/ColorSpace.h"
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
        doc = QVDocument::make();
        auto controller = doc->layerController();
        controller->setImage(noisyGrey(64, 48));
        controller->setProcessRect({0, 0, 64, 48}, {64, 48});
        flushProcessing();
        QVLayerCoordinator::activateLayer(controller->layers().front());
        drain();
    }
    // Exports with the given denoise choice as an 8-bit sRGB PNG and reads the file back.
    Decoded exportWith(int denoiseChoice, const std::string& name) {
        QVExportOptions options({}, "public.png", 8, denoiseChoice, *defaults);
        options.setColorSpaceIndex(0);
        const fs::path path = dir->path() / name;
        bool done = false, written = false;
        std::string error;
        QVDocumentExporter::exportDocument(
            doc, options, path,
            [&](bool ok, const std::string& e) {
                written = ok;
                error = e;
                done = true;
            },
            &denoise, /*silent*/ true);
        waitFor(done);
        EXPECT_TRUE(written) << error;
        return decode(path);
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

}  // namespace
