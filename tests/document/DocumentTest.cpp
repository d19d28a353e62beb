#include "document/QVDocument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "DocumentTestUtil.h"
#include "../common/KilledWrites.h"
#include "document/QVDocumentFile.h"
#include "document/QVImageExporter.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/TemporaryDirectory.h"
#include "image/ColorSpace.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerCoordinator.h"
#include "services/QVAtomicFile.h"
#include "services/QVProgress.h"
#include "services/QVSPluginModeManager.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DocumentTest : public DocumentQueuesTest {
protected:
    // A document with a merged image, a second layer with a painted mask and a changed setting,
    // a crop and an orientation.
    QVDocument::Ref editedDocument() {
        auto doc = rampDocument();
        auto controller = doc->layerController();
        auto top = controller->addLayerAboveLayer(controller->layers().front());
        EXPECT_TRUE(top);
        drain();
        auto mask = top->mask();
        EXPECT_TRUE(mask);
        mask->clear();
        mask->beginGrouping();
        mask->updateAtRelativePointWithRadius({0.3, 0.4}, 0.2, 1.0);
        mask->updateAtRelativePointWithRadius({0.6, 0.5}, 0.2, 1.0);
        mask->endGrouping();
        flushProcessing();
        for (const auto& group : top->groups())
            for (const auto& p : group->parameters())
                if (p->identifier() == "QVContrastEffect_Contrast" || p->identifier() == "QVDynBrightnessEffect_DynBrightness")
                    p->setValue(60);
        top->setOpacity(0.8f, false);
        auto crop = QVCropDescription::descriptionForImageSize({64, 48});
        crop->setCropRect({8, 4, 40, 32});
        controller->setCropDescription(crop);
        controller->setOrientation(6);
        drain();
        auto image = controller->image();
        image->setColorSpaceType(qv::kColorSpaceSRGB);
        image->setExportDepth(16);
        return doc;
    }
};

bool samePixels(const qv::Bitmap& a, const qv::Bitmap& b) {
    if (a.width != b.width || a.height != b.height || a.bytesPerRow != b.bytesPerRow || a.bitsPerPixel != b.bitsPerPixel)
        return false;
    return std::equal(a.bytes(), a.bytes() + a.bytesPerRow * a.height, b.bytes());
}

TEST_F(DocumentTest, SavedDocumentReopensWithItsStackAndRendersIdentically) {
    auto doc = editedDocument();
    auto before = render(doc);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->width, 40u);  // the crop
    const fs::path path = dir->path() / "edit.qvor";
    std::string error;
    ASSERT_TRUE(doc->saveToPath(path.string(), &error)) << error;
    EXPECT_EQ(doc->documentPath(), path.string());

    auto reopened = QVDocument::make();
    ASSERT_TRUE(reopened->readFromPath(path.string(), &error)) << error;
    ASSERT_TRUE(loadSilently(reopened, &error)) << error;
    auto controller = reopened->layerController();
    const auto& original = doc->layerController()->layers();
    const auto& layers = controller->layers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(controller->orientation(), 6);
    ASSERT_TRUE(controller->cropDescription());
    EXPECT_TRUE(controller->cropDescription()->isEqual(*doc->layerController()->cropDescription()));
    EXPECT_FLOAT_EQ(layers[1]->opacity(), 0.8f);
    ASSERT_TRUE(layers[1]->mask());
    const auto& m0 = *original[1]->mask();
    const auto& m1 = *layers[1]->mask();
    ASSERT_EQ(m0.planeSize(), m1.planeSize());
    EXPECT_TRUE(std::equal(m0.data(), m0.data() + m0.planeSize(), m1.data()));
    EXPECT_GT(std::count_if(m1.data(), m1.data() + m1.planeSize(), [](std::uint8_t v) { return v != 0; }), 0);

    auto after = render(reopened);
    ASSERT_TRUE(after);
    EXPECT_TRUE(samePixels(*before, *after));
}

// Pixels large enough to be written and read by reference (not copied) come back unchanged,
// and the file written piece by piece holds exactly the document's bytes.
TEST_F(DocumentTest, LargeImageIsSavedPieceByPieceAndReopensUnchanged) {
    auto doc = QVDocument::make();
    auto controller = doc->layerController();
    controller->setImage(rampImage(128, 96));  // 196608 bytes of pixels
    flushProcessing();
    drain();
    auto top = controller->addLayerAboveLayer(controller->layers().front());
    ASSERT_TRUE(top && top->mask());
    drain();
    top->mask()->clear();
    top->mask()->beginGrouping();
    top->mask()->updateAtRelativePointWithRadius({0.5, 0.5}, 0.3, 1.0);
    top->mask()->endGrouping();
    flushProcessing();
    drain();

    const fs::path path = dir->path() / "large.qvor";
    std::string error;
    ASSERT_TRUE(doc->saveToPath(path.string(), &error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, doc->dataOfType(QVDocument::kNativeType, &error));

    auto reopened = QVDocument::make();
    ASSERT_TRUE(reopened->readFromPath(path.string(), &error)) << error;
    auto image = loadSilently(reopened, &error);
    ASSERT_TRUE(image) << error;
    auto original = controller->image();
    ASSERT_EQ(image->imageWidth(), 128u);
    ASSERT_EQ(image->imageHeight(), 96u);
    EXPECT_EQ(std::memcmp(image->data(), original->data(), 128 * 96 * 16), 0);
    // A second load finds the merged image again.
    auto again = loadSilently(reopened, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(std::memcmp(again->data(), original->data(), 128 * 96 * 16), 0);
    const auto& layers = reopened->layerController()->layers();
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_TRUE(layers[1]->mask());
    const auto& m0 = *top->mask();
    const auto& m1 = *layers[1]->mask();
    ASSERT_EQ(m0.planeSize(), m1.planeSize());
    EXPECT_TRUE(std::equal(m0.data(), m0.data() + m0.planeSize(), m1.data()));
}

// Pixels of a megabyte and more are read from the file only when the image is decoded. A save
// over the file meanwhile (by rename) leaves the opened document's pixels as they were; a file
// cut short in place makes the decoding fail instead of giving made-up pixels.
TEST_F(DocumentTest, PixelsReadWhenDecodedSurviveASaveOverTheFileAndATruncatedFileIsAnError) {
    auto makeDocument = [&](std::size_t w, std::size_t h) {
        auto doc = QVDocument::make();
        doc->layerController()->setImage(rampImage(w, h));
        flushProcessing();
        drain();
        return doc;
    };
    auto doc = makeDocument(256, 256);  // 1 MB of pixels
    const fs::path path = dir->path() / "deferred.qvor";
    std::string error;
    ASSERT_TRUE(doc->saveToPath(path.string(), &error)) << error;
    const QVImage::Ref original = doc->layerController()->image();

    auto reopened = QVDocument::make();
    ASSERT_TRUE(reopened->readFromPath(path.string(), &error)) << error;
    ASSERT_TRUE(makeDocument(64, 48)->saveToPath(path.string(), &error)) << error;
    auto image = loadSilently(reopened, &error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->imageWidth(), 256u);
    EXPECT_EQ(std::memcmp(image->data(), original->data(), 256 * 256 * 16), 0);

    ASSERT_TRUE(doc->saveToPath(path.string(), &error)) << error;
    auto cut = QVDocument::make();
    ASSERT_TRUE(cut->readFromPath(path.string(), &error)) << error;
    fs::resize_file(path, fs::file_size(path) / 2);
    error.clear();
    EXPECT_FALSE(loadSilently(cut, &error));
    EXPECT_NE(error.find("pixel data cannot be read"), std::string::npos) << error;
}

// The same document encoded twice gives the same bytes, even with a new second on the clock
// between the two (the thumbnail keeps the date it was first encoded with).
TEST_F(DocumentTest, EncodingTheSameDocumentAgainGivesTheSameBytes) {
    auto doc = editedDocument();
    std::string error;
    const auto first = doc->dataOfType(QVDocument::kNativeType, &error);
    auto file = QVDocumentFile::read(first, &error);
    ASSERT_TRUE(file && file->thumbnailTIFF) << error;
    const std::time_t start = std::time(nullptr);
    while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(doc->dataOfType(QVDocument::kNativeType, &error) == first);
}

TEST_F(DocumentTest, AFailedSaveKeepsThePreviousFileAndSaysWhy) {
    auto doc = editedDocument();
    const fs::path path = dir->path() / "edit.qvor";
    std::string error;
    ASSERT_TRUE(doc->saveToPath(path.string(), &error)) << error;
    const auto saved = fileBytes(path);
    doc->layerController()->setOrientation(3);
    QVAtomicFile::setFaultForTesting([] { return ENOSPC; });
    EXPECT_FALSE(doc->saveToPath(path.string(), &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    QVAtomicFile::setFaultForTesting(nullptr);
    EXPECT_EQ(fileBytes(path), saved);
    auto reopened = QVDocument::make();
    ASSERT_TRUE(reopened->readFromPath(path.string(), &error)) << error;
    EXPECT_EQ(reopened->layerController()->orientation(), 6);
}

// A document saved under a link's name is saved in the file the link names, where an open by its
// real name finds the edit; a named pipe at the name is refused and stays a pipe.
TEST_F(DocumentTest, ASaveThroughALinkReachesItsFileAndAPipeIsRefused) {
    const fs::path real = dir->path() / "real" / "edit.qvor", link = dir->path() / "link.qvor";
    fs::create_directories(real.parent_path());
    std::string error;
    ASSERT_TRUE(editedDocument()->saveToPath(real.string(), &error)) << error;
    fs::create_symlink(real, link);
    auto doc = editedDocument();
    doc->layerController()->setOrientation(3);
    ASSERT_TRUE(doc->saveToPath(link.string(), &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    auto reopened = QVDocument::make();
    ASSERT_TRUE(reopened->readFromPath(real.string(), &error)) << error;
    EXPECT_EQ(reopened->layerController()->orientation(), 3);

    const fs::path pipe = dir->path() / "pipe.qvor";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(doc->saveToPath(pipe.string(), &error));
    EXPECT_NE(error.find("\"" + pipe.string() + "\": it is a named pipe (FIFO), not a file"), std::string::npos) << error;
    EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
    QVAtomicFile::waitForReplacedFiles();
}

// Reverting reads the document's own file again; a document without one, or whose file can no
// longer be used, says why and keeps its stack and its history.
// What killed saves left beside a document, in this naming or the earlier one, goes when the
// document is next opened or saved; a name of 255 bytes saves and opens.
TEST_F(DocumentTest, OpeningOrSavingRemovesWhatKilledSavesLeftBesideTheDocument) {
    const struct {
        const char* name;
        std::string file;
        bool reopen;  // else saved again
    } cases[] = {{"opened", "edit.qvor", true},
                 {"saved", "edit.qvor", false},
                 {"255 bytes, opened", std::string(250, 'd') + ".qvor", true},
                 {"255 bytes, saved", std::string(250, 'd') + ".qvor", false}};
    for (const auto& c : cases) {
        const fs::path path = dir->path() / c.file;
        std::string error;
        ASSERT_TRUE(editedDocument()->saveToPath(path.string(), &error)) << c.name << ": " << error;
        // A save killed as it began writing.
        ASSERT_FALSE(killedwrites::leftoverOf(path).empty()) << c.name;
        if (c.file.size() < 200) std::ofstream(dir->path() / ".edit.saving-Q1w2E3.qvor") << "partial";
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir->path())) ++entries;
        ASSERT_EQ(entries, c.file.size() < 200 ? 3u : 2u) << c.name;

        if (c.reopen)
            ASSERT_TRUE(QVDocument::make()->readFromPath(path.string(), &error)) << c.name << ": " << error;
        else
            ASSERT_TRUE(editedDocument()->saveToPath(path.string(), &error)) << c.name << ": " << error;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir->path())) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.file}) << c.name;
        fs::remove(path);
    }
    QVAtomicFile::waitForReplacedFiles();
}

TEST_F(DocumentTest, RevertReadsTheSavedFileAgainOrSaysWhyAndChangesNothing) {
    std::string error;
    auto unsaved = editedDocument();
    EXPECT_FALSE(unsaved->hasSavedFile());
    EXPECT_FALSE(unsaved->revertToSaved(&error));
    EXPECT_EQ(error, "The document has not been saved");
    EXPECT_EQ(unsaved->layerController()->orientation(), 6);

    auto doc = editedDocument();
    const fs::path path = dir->path() / "edit.qvor";
    ASSERT_TRUE(doc->saveToPath(path.string(), &error)) << error;
    EXPECT_TRUE(doc->hasSavedFile());
    const QVLayerController::Ref saved = doc->layerController();
    doc->undoManager().registerUndo([] {});
    ASSERT_TRUE(doc->isDocumentEdited());
    // A file cut short is refused.
    const auto bytes = fileBytes(path);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() / 2));
    }
    error.clear();
    EXPECT_FALSE(doc->revertToSaved(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(doc->layerController(), saved);
    EXPECT_TRUE(doc->undoManager().canUndo());
    EXPECT_TRUE(doc->isDocumentEdited());
    // The whole file: a new stack from it, without its picture until loaded, and no history.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    doc->layerController()->setOrientation(3);
    ASSERT_TRUE(doc->revertToSaved(&error)) << error;
    EXPECT_NE(doc->layerController(), saved);
    EXPECT_EQ(doc->layerController()->orientation(), 6);
    EXPECT_EQ(doc->layerController()->layers().size(), 2u);
    EXPECT_FALSE(doc->undoManager().canUndo());
    EXPECT_FALSE(doc->isDocumentEdited());
    ASSERT_TRUE(loadSilently(doc, &error)) << error;
    EXPECT_EQ(doc->layerController()->sourceImage()->imageWidth(), 40u);  // the crop
}

// The document is written piece by piece from the layers' and the image's own memory; a disk that
// fills up after some of the pieces are written costs nothing of the previous file.
TEST_F(DocumentTest, ASaveFailingPartWayThroughKeepsThePreviousFile) {
    auto doc = editedDocument();
    doc->layerController()->setImage(rampImage(128, 96));  // pixels large enough to be a piece of their own
    flushProcessing();
    drain();
    const fs::path path = dir->path() / "edit.qvor";
    std::string error;
    int pieces = 0;
    QVAtomicFile::setFaultForTesting([&] { return ++pieces, 0; });
    ASSERT_TRUE(doc->saveToPath(path.string(), &error)) << error;
    ASSERT_GE(pieces, 3);
    const auto saved = fileBytes(path);
    doc->layerController()->setOrientation(3);
    for (int failAt : {2, pieces / 2 + 1, pieces}) {
        int asked = 0;
        QVAtomicFile::setFaultForTesting([&] { return ++asked >= failAt ? ENOSPC : 0; });
        EXPECT_FALSE(doc->saveToPath(path.string(), &error)) << failAt;
        EXPECT_EQ(asked, failAt);
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        EXPECT_EQ(fileBytes(path), saved) << failAt;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator()), 1) << failAt;
    }
    QVAtomicFile::setFaultForTesting(nullptr);
    auto reopened = QVDocument::make();
    ASSERT_TRUE(reopened->readFromPath(path.string(), &error)) << error;
    EXPECT_EQ(reopened->layerController()->orientation(), 6);
}

// A save that fails part-way changes nothing of the document either: it still belongs to the
// file it came from and still has the changes that file lacks, so a later save or the question
// before closing finds them.
TEST_F(DocumentTest, AFailedSaveKeepsTheDocumentsFileAndItsUnsavedChanges) {
    auto doc = editedDocument();
    doc->layerController()->setImage(rampImage(128, 96));  // pixels large enough to be a piece of their own
    flushProcessing();
    drain();
    const fs::path saved = dir->path() / "saved.qvor", elsewhere = dir->path() / "elsewhere.qvor";
    std::string error;
    ASSERT_TRUE(doc->saveToPath(saved.string(), &error)) << error;
    ASSERT_FALSE(doc->isDocumentEdited());
    doc->undoManager().registerUndo([] {});
    ASSERT_TRUE(doc->isDocumentEdited());
    int asked = 0;
    QVAtomicFile::setFaultForTesting([&] { return ++asked >= 2 ? ENOSPC : 0; });
    EXPECT_FALSE(doc->saveToPath(elsewhere.string(), &error));
    QVAtomicFile::setFaultForTesting(nullptr);
    EXPECT_EQ(doc->documentPath(), saved.string());
    EXPECT_TRUE(doc->isDocumentEdited());
    EXPECT_FALSE(fs::exists(elsewhere));
    ASSERT_TRUE(doc->saveToPath(elsewhere.string(), &error)) << error;
    EXPECT_EQ(doc->documentPath(), elsewhere.string());
    EXPECT_FALSE(doc->isDocumentEdited());
}

// How the document was made comes back with it, from its file and from its bytes in memory: the
// RAW origin (either way, whatever the reading document held before) and which layer is the
// bottom one. A host's copy of the stack keeps the bottom layer too.
TEST_F(DocumentTest, AReopenedDocumentKnowsItsRawOriginAndItsBottomLayer) {
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "from RAW" : "not from RAW");
        auto doc = editedDocument();
        doc->setHasRaw(raw);
        const fs::path path = dir->path() / (raw ? "raw.qvor" : "plain.qvor");
        std::string error;
        ASSERT_TRUE(doc->saveToPath(path.string(), &error)) << error;
        auto fromFile = QVDocument::make(), fromBytes = QVDocument::make(), fromHost = QVDocument::make();
        for (const auto& d : {fromFile, fromBytes}) d->setHasRaw(!raw);
        ASSERT_TRUE(fromFile->readFromPath(path.string(), &error)) << error;
        ASSERT_TRUE(fromBytes->readFromData(doc->dataOfType(QVDocument::kNativeType), QVDocument::kNativeType, &error))
            << error;
        ASSERT_TRUE(fromHost->setDocumentData(doc->documentData(), &error)) << error;
        for (const auto& d : {fromFile, fromBytes}) EXPECT_EQ(d->hasRaw(), raw);
        for (const auto& d : {fromFile, fromBytes, fromHost}) {
            const auto& layers = d->layerController()->layers();
            ASSERT_EQ(layers.size(), 2u);
            EXPECT_TRUE(layers[0]->isFirstLayer());
            EXPECT_FALSE(layers[1]->isFirstLayer());
            EXPECT_FLOAT_EQ(layers[1]->opacity(), 0.8f);
        }
    }
}

TEST_F(DocumentTest, DamagedOrForeignInputIsRefusedAndChangesNothing) {
    auto doc = editedDocument();
    const auto good = doc->dataOfType(QVDocument::kNativeType);
    ASSERT_FALSE(good.empty());
    auto target = QVDocument::make();
    auto controller = target->layerController();

    // An archive whose root is a registered class, but no layer stack.
    auto image = rampImage(4, 4);
    QVDocumentFile wrongRoot;
    wrongRoot.controllerArchive = qv::PlistData(image->archivedData());
    // A controller archive naming a class nobody registered.
    auto archived = qv::KeyedArchiver::archivedDataWithRootObject(doc->layerController()).bytes;
    std::string text(archived.begin(), archived.end());
    auto at = text.find("QVLayerController");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 17, "QVLayerContrallor");
    QVDocumentFile unknownClass;
    unknownClass.controllerArchive = qv::PlistData(std::vector<std::uint8_t>(text.begin(), text.end()));

    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string type;
    } cases[] = {
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 3), QVDocument::kNativeType},
        {"another type", good, "public.jpeg"},
        {"root is an image", wrongRoot.write(), QVDocument::kNativeType},
        {"unknown class", unknownClass.write(), QVDocument::kNativeType},
        {"garbage", std::vector<std::uint8_t>(500, 0x5a), QVDocument::kNativeType},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(target->readFromData(c.bytes, c.type, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(target->layerController(), controller) << c.name;
    }
    // A host's preset data gets the same checks.
    std::string error;
    EXPECT_FALSE(target->setDocumentData(wrongRoot.controllerArchive.toVector(), &error));
    EXPECT_EQ(target->layerController(), controller);
    EXPECT_TRUE(target->setDocumentData(doc->documentData(), &error)) << error;
    EXPECT_EQ(target->layerController()->layers().size(), 2u);
}

TEST_F(DocumentTest, ExportImageIsReusedUntilSomethingChangesAndAFailureIsNotKept) {
    auto doc = editedDocument();
    auto first = render(doc);
    ASSERT_TRUE(first);
    EXPECT_EQ(render(doc), first);  // nothing changed: the same image
    doc->layerController()->image()->setColorSpaceType(qv::kColorSpaceAdobeRGB);
    auto second = render(doc);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // An edit drops it too.
    auto top = doc->layerController()->layers().back();
    top->setOpacity(0.3f, false);
    drain();
    auto third = render(doc);
    ASSERT_TRUE(third);
    EXPECT_NE(third, second);
    EXPECT_FALSE(samePixels(*third, *second));

    auto empty = QVDocument::make();
    std::string failure;
    EXPECT_FALSE(render(empty, &failure));
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(empty->hasCachedExportImage());
}

TEST_F(DocumentTest, SingleImagesAndDisplayNames) {
    auto image = rampImage(32, 24);
    image->setColorSpaceType(qv::kColorSpaceSRGB);
    image->setExportDepth(8);
    auto bitmap = image->newCGImageForExport();
    std::vector<std::string> bracket;
    for (double ev : {2.0, -2.0, 0.0}) {
        qv::PropDict exif;
        exif.set("ExposureBiasValue", qv::PlistValue::real(ev));
        qv::PropDict props;
        props.set(qv::prop::kExif, qv::PlistValue::dictionary(exif));
        const fs::path p = dir->path() / ("frame" + std::to_string(int(ev + 2)) + ".jpg");
        ASSERT_TRUE(QVImageExporter::saveImage(bitmap.get(), p, "public.jpeg", &props));
        bracket.push_back(p.string());
    }
    auto merged = QVDocument::make();
    merged->setHDRPaths(bracket);
    EXPECT_EQ(merged->displayName(), "frame2_HDR");  // the 0 EV frame

    // A host's title wins for the owner that keeps its layers.
    const QVSPluginModeManager host({bracket[0], "-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPluginOriginalImageName",
                                     "Portrait"});
    EXPECT_EQ(merged->displayName(&host), "Portrait");

    auto single = QVDocument::make();
    std::string error;
    ASSERT_TRUE(single->setURL(bracket[0], &error)) << error;
    EXPECT_EQ(single->displayName(), "frame4.jpg");
    auto loaded = loadSilently(single, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->imageWidth(), 32u);
    EXPECT_TRUE(fs::exists(single->originalImagePath()));
    single->close();
    EXPECT_FALSE(fs::exists(single->originalImagePath()));

    auto broken = QVDocument::make();
    const fs::path junk = dir->path() / "junk.jpg";
    { std::ofstream(junk) << "not an image"; }
    ASSERT_TRUE(broken->setURL(junk.string()));
    EXPECT_FALSE(loadSilently(broken, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(fileBytes(junk).size(), 12u);  // the source is never touched

    // A photograph whose compressed data a bad sector changed decodes to stripes: it is an
    // error naming the file, not a picture.
    auto noisy = rampImage(160, 120);
    for (std::size_t i = 0; i < 160 * 120; ++i)
        noisy->data()[i * 4 + 1 + i % 3] = float((i * 2654435761u >> 7) % 256) / 255.0f;
    noisy->setColorSpaceType(qv::kColorSpaceSRGB);
    noisy->setExportDepth(8);
    const fs::path photo = dir->path() / "photo.jpg";
    ASSERT_TRUE(QVImageExporter::saveImage(noisy->newCGImageForExport().get(), photo, "public.jpeg", nullptr));
    auto bytes = fileBytes(photo);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 32; ++i) bytes[i] ^= 0x55;
    const fs::path damagedPath = dir->path() / "damaged.jpg";
    std::ofstream(damagedPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto damaged = QVDocument::make();
    ASSERT_TRUE(damaged->setURL(damagedPath.string(), &error)) << error;
    error.clear();
    EXPECT_FALSE(loadSilently(damaged, &error));
    EXPECT_NE(error.find("\"damaged.jpg\" is damaged or incomplete: Corrupt JPEG data"), std::string::npos) << error;
}

TEST_F(DocumentTest, LoadingAndRenderingReportProgressUnlessSilent) {
    QVProgress::resetForTesting();
    const int window = 0;
    auto image = rampImage(32, 24);
    image->setColorSpaceType(qv::kColorSpaceSRGB);
    image->setExportDepth(8);
    auto bitmap = image->newCGImageForExport();
    const fs::path file = dir->path() / "single.png";
    ASSERT_TRUE(QVImageExporter::saveImage(bitmap.get(), file, "public.png", nullptr));

    // Silent: no sheet is touched.
    auto quiet = QVDocument::make();
    ASSERT_TRUE(quiet->setURL(file.string()));
    QVProgress::beginProgressWithPercentsForWindow(&window, "Loading...");
    auto sheet = QVProgress::progressWindowForWindow(&window);
    bool quietDone = false;
    quiet->load([&](QVImage::Ref, const std::string&) { quietDone = true; }, /*silent*/ true, &window);
    waitFor(quietDone);
    EXPECT_EQ(sheet->progressTitle(), "Loading...");
    EXPECT_DOUBLE_EQ(sheet->progress(), 0.0);

    auto doc = QVDocument::make();
    ASSERT_TRUE(doc->setURL(file.string()));
    bool done = false;
    doc->load([&](QVImage::Ref, const std::string&) { done = true; }, /*silent*/ false, &window);
    waitFor(done);
    EXPECT_EQ(sheet->progressTitle(), "Tone Mapping...");
    EXPECT_DOUBLE_EQ(sheet->progress(), 1.0);
    EXPECT_FALSE(sheet->showPercents());
    EXPECT_TRUE(sheet->hangAnimation());
    QVProgress::endProgressForWindow(&window);

    // The render puts up its own sheet and takes it down again.
    bool rendered = false;
    doc->generateImageForExport([&](qv::BitmapRef) { rendered = true; }, [&](const std::string&) { rendered = true; },
                                /*silent*/ false, &window);
    EXPECT_TRUE(QVProgress::isProgressActive(&window));
    EXPECT_EQ(QVProgress::progressWindowForWindow(&window)->progressTitle(), "Processing...");
    waitFor(rendered);
    EXPECT_FALSE(QVProgress::isProgressActive(&window));
    QVProgress::resetForTesting();
}

// A window's load tone-maps the whole source on its own worker once the image is read, before
// any render asks for it; the first render then takes that picture instead of making it again.
TEST_F(DocumentTest, AWindowsLoadToneMapsTheSourceAheadAndOnlyOnce) {
    QVProgress::resetForTesting();
    const int window = 0;
    auto image = rampImage(40, 30);
    image->setColorSpaceType(qv::kColorSpaceSRGB);
    image->setExportDepth(8);
    auto bitmap = image->newCGImageForExport();
    const fs::path file = dir->path() / "single.png";
    ASSERT_TRUE(QVImageExporter::saveImage(bitmap.get(), file, "public.png", nullptr));
    auto doc = QVDocument::make();
    ASSERT_TRUE(doc->setURL(file.string()));
    const std::uint64_t before = QVLayerController::wholeSourceToneMapCount();
    bool done = false;
    doc->load([&](QVImage::Ref, const std::string&) { done = true; }, /*silent*/ false, &window);
    waitFor(done);
    // Nothing here renders; the bound only turns a tone map that never comes into a failure.
    for (int i = 0; i < 4000 && QVLayerController::wholeSourceToneMapCount() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(QVLayerController::wholeSourceToneMapCount() - before, 1u);
    auto controller = doc->layerController();
    controller->setProcessRect({0, 0, 40, 30}, {40, 30});
    flushProcessing();
    EXPECT_TRUE(controller->sourceProcessedImage());
    EXPECT_EQ(QVLayerController::wholeSourceToneMapCount() - before, 1u);
    drain();
    QVProgress::resetForTesting();
}

// A document handed over to the window starts loading at once: before the window's load asks,
// the worker has read the image and tone-mapped its cropped source. The window's load then takes
// that over: the sheet moves on to the tone mapping, the layers get the image, the first render
// takes the prepared picture, and the document renders as the one saved.
TEST_F(DocumentTest, ALoadBegunAheadIsTakenOverByTheWindowsLoad) {
    QVProgress::resetForTesting();
    const int window = 0;
    auto edited = editedDocument();
    const auto saved = render(edited);
    ASSERT_TRUE(saved);
    const fs::path path = dir->path() / "ahead.qvor";
    std::string error;
    ASSERT_TRUE(edited->saveToPath(path.string(), &error)) << error;

    auto doc = QVDocument::make();
    ASSERT_TRUE(doc->readFromPath(path.string(), &error)) << error;
    const std::uint64_t before = QVLayerController::wholeSourceToneMapCount();
    doc->beginLoading();
    // Nothing asks for the image yet; the bound only turns a load that never starts into a failure.
    for (int i = 0; i < 4000 && QVLayerController::wholeSourceToneMapCount() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(QVLayerController::wholeSourceToneMapCount() - before, 1u);
    EXPECT_FALSE(doc->layerController()->image());

    QVProgress::beginProgressWithPercentsForWindow(&window, "Loading...");
    bool done = false;
    QVImage::Ref loaded;
    doc->load([&](QVImage::Ref image, const std::string&) {
        loaded = image;
        done = true;
    }, /*silent*/ false, &window);
    waitFor(done);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(QVProgress::progressWindowForWindow(&window)->progressTitle(), "Tone Mapping...");
    EXPECT_EQ(doc->layerController()->image(), loaded);
    EXPECT_TRUE(doc->layerController()->sourceProcessedImage());
    EXPECT_EQ(QVLayerController::wholeSourceToneMapCount() - before, 1u);
    const auto reopened = render(doc);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(samePixels(*saved, *reopened));
    QVProgress::resetForTesting();
}

}  // namespace
