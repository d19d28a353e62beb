// A document names a texture picture that is no longer where it was: it opens and says which
// picture is missing, shows no texture meanwhile, keeps the texture as recorded (path, blend and
// scale mode) through its saves, and shows it again once the picture is back.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DocumentTestUtil.h"
#include "document/QVDocument.h"
#include "effects/QVClassRegistry.h"
#include "effects/QVCustomCellParameter.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "layergroups/QVDirtAndScratchesGroup/QVDirtAndScratchesEffect.h"
#include "layers/QVLayer.h"
#include "presets/QVTexture.h"

namespace fs = std::filesystem;

namespace {

// A checkerboard of 4-pixel squares, dark and light, so a texture laid over a picture cannot pass
// unseen.
void writeCheckerPicture(const fs::path& path) {
    const std::size_t w = 32, h = 24;
    // 16 bytes a pixel are four floats, so the buffer holds 32 * 24 * 16 = 12288 bytes. It is
    // handed to the image and not freed here.
    auto image = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = image->data() + (y * w + x) * 4;
            // Whole-number division gives the square's column and row, and an odd sum is light:
            // (5, 0) gives 1 + 0 and 0.9, (5, 4) gives 1 + 1 and 0.1.
            const float v = ((x / 4 + y / 4) % 2) ? 0.9f : 0.1f;
            p[0] = 1, p[1] = v, p[2] = v, p[3] = v;
        }
    std::string error;
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(qv::writeImageFile(*image->newCGImageForExportWithColorspace(qv::kColorSpaceSRGB), "public.png",
                                   nullptr, path.string(), &error))
        << error;
}

// Exact equality, without tolerance. The layouts are compared first because the byte comparison
// takes its length from `a` alone and would read past a smaller `b`.
bool samePicture(const qv::Bitmap& a, const qv::Bitmap& b) {
    if (a.width != b.width || a.height != b.height || a.bytesPerRow != b.bytesPerRow || a.bitsPerPixel != b.bitsPerPixel)
        return false;
    return std::equal(a.bytes(), a.bytes() + a.bytesPerRow * a.height, b.bytes());
}

// Where a document keeps the texture: the custom texture of a layer, or the texture of the
// "Texture Overlay" group that older documents bring back.
struct TextureHome {
    // Names the case in failure messages and also its folder on disk, so it must be unique and
    // hold no slash.
    const char* name;
    // Adds the layer that holds `texture` (none: the same layer without one) above the bottom one.
    std::function<void(QVLayerController&, const QVTexture::Ref& texture)> add;
    // Gives null when the document has no second layer or that layer holds no such texture;
    // callers check before using it.
    std::function<QVTexture::Ref(QVLayerController&)> textureOf;
};

std::shared_ptr<QVDirtAndScratchesEffect> overlayEffectOf(const QVLayer& layer) {
    for (const auto& group : layer.groups())
        for (const auto& effect : group->effects())
            if (auto overlay = std::dynamic_pointer_cast<QVDirtAndScratchesEffect>(effect)) return overlay;
    return nullptr;
}

const TextureHome kTextureHomes[] = {
    {"a layer's custom texture",
     [](QVLayerController& c, const QVTexture::Ref& texture) {
         // front() is the bottom layer, so the new layer lands at index 1, where textureOf looks
         // for it.
         auto layer = c.addLayerAboveLayer(c.layers().front());
         ASSERT_TRUE(layer);
         if (texture) {
             layer->setTexture(texture);
         } else {
             // The plain document's layer draws on no source at all, which is how a layer whose
             // picture is missing is expected to look.
             layer->setOriginalSourceIndex(QVOriginalSourceNone);
         }
     },
     [](QVLayerController& c) { return c.layers().size() > 1 ? c.layers()[1]->texture() : nullptr; }},
    {"the texture overlay of an older document",
     [](QVLayerController& c, const QVTexture::Ref& texture) {
         std::vector<QVGroup::Ref> groups = QVLayer::talvernLayer()->groups();
         // The layer is put together by hand, with the overlay group ahead of the groups
         // talvernLayer() supplies.
         groups.insert(groups.begin(), QVMakeGroup("QVDirtAndScratchesGroup"));
         auto layer = QVLayer::withGroups(groups);
         // The layer has to land above the bottom one, because textureOf reads index 1.
         ASSERT_TRUE(c.insertLayer(layer, c.layers().front(), false));
         auto overlay = overlayEffectOf(*layer);
         ASSERT_TRUE(overlay);
         if (texture) {
             // The texture sits in the effect's first parameter. The cast gives null if that is of
             // another type, so a changed parameter order fails here.
             auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(overlay->parameters()[0]);
             ASSERT_TRUE(cell);
             cell->updateValues({qv::ArchiveValue::object(texture)}, false);
         }
         // Set with and without a texture, so that the textured and the plain document differ in
         // the texture alone.
         overlay->parameterForKey("Amount")->setValue(100);
     },
     [](QVLayerController& c) {
         auto overlay = c.layers().size() > 1 ? overlayEffectOf(*c.layers()[1]) : nullptr;
         return overlay ? overlay->texture() : nullptr;
     }},
};

class MissingTexturePictureTest : public DocumentQueuesTest {
protected:
    QVDocument::Ref documentWith(const TextureHome& home, const QVTexture::Ref& texture) {
        auto doc = rampDocument();
        auto controller = doc->layerController();
        home.add(*controller, texture);
        drain();
        // Every document built here gets the same colour space and depth, so their renders can be
        // compared byte by byte.
        controller->image()->setColorSpaceType(qv::kColorSpaceSRGB);
        controller->image()->setExportDepth(8);
        return doc;
    }
    QVDocument::Ref open(const fs::path& path) {
        auto doc = QVDocument::make();
        std::string error;
        // ASSERT needs a function returning void, so these are EXPECTs and the document is
        // returned even when reading or loading failed.
        EXPECT_TRUE(doc->readFromPath(path.string(), &error)) << error;
        EXPECT_TRUE(loadSilently(doc, &error)) << error;
        return doc;
    }
    // Returns null after recording the failure; callers must assert the result before they
    // dereference it.
    qv::BitmapRef renderOrFail(const QVDocument::Ref& doc) {
        std::string failure;
        qv::BitmapRef got = render(doc, &failure);
        EXPECT_TRUE(got) << failure;
        return got;
    }
};

TEST_F(MissingTexturePictureTest, TheTextureIsReportedKeptThroughSavesAndShownAgainWhenThePictureIsBack) {
    for (const TextureHome& home : kTextureHomes) {
        SCOPED_TRACE(home.name);
        const fs::path folder = dir->path() / home.name;
        fs::create_directories(folder);
        const fs::path picture = folder / "grain.png", away = folder / "elsewhere.png";
        ASSERT_NO_FATAL_FAILURE(writeCheckerPicture(picture));
        auto texture = QVTexture::textureWithPath(picture.string());
        // Both modes are read back at the end, after two saves, the second made while the picture
        // was away.
        texture->setBlendMode(3);
        texture->setScaleMode(0);

        auto doc = documentWith(home, texture);
        const qv::BitmapRef textured = renderOrFail(doc), plain = renderOrFail(documentWith(home, nullptr));
        ASSERT_TRUE(textured && plain);
        // Without a visible difference here, the later comparisons with the plain and the textured
        // render would prove nothing.
        ASSERT_FALSE(samePicture(*textured, *plain)) << "the texture shows";
        const fs::path saved = folder / "textured.qvor";
        std::string error;
        ASSERT_TRUE(doc->saveToPath(saved.string(), &error)) << error;
        EXPECT_TRUE(doc->missingTexturePictures().empty());

        // The picture is moved, not deleted, so that the very same file can return to the recorded
        // path later.
        fs::rename(picture, away);
        auto reopened = open(saved);
        EXPECT_EQ(reopened->missingTexturePictures(), std::vector<std::string>{picture.string()});
        // Taking the list empties it, so a second call finds nothing to report;
        // missingTexturePictures() in the line before only reads and leaves it to be taken.
        EXPECT_EQ(reopened->takeMissingTexturePicturesToReport(), std::vector<std::string>{picture.string()});
        EXPECT_TRUE(reopened->takeMissingTexturePicturesToReport().empty()) << "reported once";
        const QVTexture::Ref kept = home.textureOf(*reopened->layerController());
        ASSERT_TRUE(kept);
        // The layers panel asks for its thumbnail, which used to make it forget the picture.
        EXPECT_TRUE(kept->squareThumbnailWithSide(20, true));
        // Rendered after the thumbnail was asked for, so a placeholder made for the panel would
        // show up here as a difference from the plain render.
        const qv::BitmapRef withoutPicture = renderOrFail(reopened);
        ASSERT_TRUE(withoutPicture);
        EXPECT_TRUE(samePicture(*withoutPicture, *plain)) << "no texture while the picture is away";

        const fs::path savedAgain = folder / "saved-again.qvor";
        // The step that matters most: this save is made from a document that could not read the
        // picture, so path and modes must come from the record alone.
        ASSERT_TRUE(reopened->saveToPath(savedAgain.string(), &error)) << error;
        auto again = open(savedAgain);
        EXPECT_EQ(again->missingTexturePictures(), std::vector<std::string>{picture.string()});
        const QVTexture::Ref recorded = home.textureOf(*again->layerController());
        ASSERT_TRUE(recorded);
        // The ID is the bare file name, while the path below is the full one the texture was made
        // with.
        EXPECT_EQ(recorded->textureID(), "grain.png");
        EXPECT_EQ(recorded->texturePath(), picture.string());
        EXPECT_EQ(recorded->blendMode(), 3u);
        EXPECT_EQ(recorded->scaleMode(), 0u);

        fs::rename(away, picture);
        // Opens the second save, not the first, to show that saving without the picture lost
        // nothing needed to render it again.
        auto back = open(savedAgain);
        EXPECT_TRUE(back->missingTexturePictures().empty());
        EXPECT_TRUE(back->takeMissingTexturePicturesToReport().empty());
        const qv::BitmapRef restored = renderOrFail(back);
        ASSERT_TRUE(restored);
        EXPECT_TRUE(samePicture(*restored, *textured)) << "the texture shows again";
    }
}

// Several layers naming pictures that are gone, one of them twice: each picture is named once, in
// the order of the stack.
TEST_F(MissingTexturePictureTest, EveryMissingPictureIsNamedOnce) {
    const fs::path first = dir->path() / "paper.png", second = dir->path() / "dust.png";
    ASSERT_NO_FATAL_FAILURE(writeCheckerPicture(first));
    ASSERT_NO_FATAL_FAILURE(writeCheckerPicture(second));
    auto doc = documentWith(kTextureHomes[0], QVTexture::textureWithPath(first.string()));
    auto controller = doc->layerController();
    // The layer from documentWith already names paper.png. Adding dust.png and then paper.png on
    // top gives paper, dust, paper from the bottom up, so the expected list is paper, dust.
    for (const fs::path& p : {second, first}) {
        auto layer = controller->addLayerAboveLayer(controller->layers().back());
        ASSERT_TRUE(layer);
        layer->setTexture(QVTexture::textureWithPath(p.string()));
    }
    drain();
    const fs::path saved = dir->path() / "three.qvor";
    std::string error;
    ASSERT_TRUE(doc->saveToPath(saved.string(), &error)) << error;
    // Removed only after the save, so the pictures were still there when the document was written
    // and are first missed on reopening.
    fs::remove(first);
    fs::remove(second);
    auto reopened = open(saved);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(reopened->missingTexturePictures(), (std::vector<std::string>{first.string(), second.string()}));
}

}  // namespace
