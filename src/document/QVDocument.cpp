#include "document/QVDocument.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <type_traits>
#include <mutex>
#include <system_error>

#include "document/QVDocumentCache.h"
#include "document/QVDocumentFile.h"
#include "document/QVExportMemory.h"
#include "effects/QVCustomCellParameter.h"
#include "foundation/Dispatch.h"
#include "foundation/FileBytes.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/ResourceFailure.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/Properties.h"
#include "image/QVImageUtils.h"
#include "layergroups/QVLayerGroups.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layers/QVLayer.h"
#include "presets/QVTexture.h"
#include "services/QVAtomicFile.h"
#include "services/QVProgress.h"
#include "services/QVSLocalization.h"
#include "services/QVSPluginModeManager.h"
#include "services/QVStatistics.h"

namespace fs = std::filesystem;

namespace {

// Data of a document at least this large is read from the file only when it is decoded.
constexpr std::size_t kDeferredDataBytes = std::size_t{1} << 20;

// Local time as TIFF dates it.
std::string tiffDateTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (!localtime_r(&now, &local) || std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) == 0) return {};
    return text;
}

// The loads and merges that run on workers, for waitForBackgroundLoads. Never destroyed: a worker
// the application did not wait for may end after the statics.
struct BackgroundLoads {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    std::atomic<bool> hooked{false};
    std::function<void(const QVDocument&)> progressHook;  // for tests
};

BackgroundLoads& backgroundLoads() {
    static auto* loads = new BackgroundLoads;
    return *loads;
}

void callLoadProgressHook(const QVDocument& document) {
    BackgroundLoads& loads = backgroundLoads();
    if (!loads.hooked) return;
    std::function<void(const QVDocument&)> hook;
    {
        std::lock_guard lock(loads.mutex);
        hook = loads.progressHook;
    }
    if (hook) hook(document);
}

// What a load says when no thread could be started for it.
constexpr const char* kNoThreadForLoad = "There is not enough memory to open the picture";

// Runs `work` on the queue, counted among the background loads until it has returned and what it
// holds (the document among it) is gone. When the queue cannot start a thread for it, `work` is
// dropped and `noThread` runs instead, here.
void runCountedLoad(qv::GlobalQueue& queue, std::function<void()> work, const std::function<void()>& noThread) {
    {
        std::lock_guard lock(backgroundLoads().mutex);
        ++backgroundLoads().running;
    }
    try {
        queue.async([work = std::move(work)]() mutable {
            struct Done {
                ~Done() {
                    BackgroundLoads& loads = backgroundLoads();
                    std::lock_guard lock(loads.mutex);
                    if (--loads.running == 0) loads.idle.notify_all();
                }
            } done;
            std::function<void()> job;
            job.swap(work);
            job();
        });
    } catch (const std::system_error& e) {
        QV_LOG_ERROR("a picture is not loaded: no thread could be started (%s)", e.what());
        {
            BackgroundLoads& loads = backgroundLoads();
            std::lock_guard lock(loads.mutex);
            if (--loads.running == 0) loads.idle.notify_all();
        }
        noThread();
    }
}

std::mutex& thumbnailMutex() {
    static std::mutex m;
    return m;
}

template <typename Archive>
QVLayerController::Ref unarchiveController(const Archive& data, std::string* error) {
    QVRegisterLayerGroupClasses();
    QVLayerController::registerArchiveClasses();
    // The registry is an allow-list: a class name from the data that no class of ours registered
    // is an error, never a class looked up by name.
    qv::KeyedUnarchiver::ObjectResult result;
    if constexpr (std::is_same_v<Archive, qv::PlistData>)
        result = qv::KeyedUnarchiver::unarchiveObjectWithSharedData(data);
    else
        result = qv::KeyedUnarchiver::unarchiveObjectWithData(data);
    if (!result) {
        if (error) *error = "The document's layers cannot be read: " + result.error;
        return nullptr;
    }
    auto controller = std::dynamic_pointer_cast<QVLayerController>(result.object);
    if (!controller && error) *error = "The document's layers cannot be read: its root is not a layer stack";
    return controller;
}

// The recorded paths of the texture pictures that the stack names but cannot find (layer
// textures and the textures kept in effects' custom cells), each once, in stack order.
std::vector<std::string> missingTexturePicturesOf(const QVLayerController::Ref& controller) {
    std::vector<std::string> missing;
    const auto note = [&missing](const QVTexture::Ref& texture) {
        if (!texture) return;
        const std::optional<std::string> path = texture->missingPicturePath();
        if (path && std::find(missing.begin(), missing.end(), *path) == missing.end()) missing.push_back(*path);
    };
    for (const QVLayer::Ref& layer : controller->layers()) {
        note(layer->texture());
        for (const QVGroup::Ref& group : layer->groups())
            for (const QVEffect::Ref& effect : group->effects())
                for (const QVParameter::Ref& parameter : effect->parameters())
                    if (auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(parameter))
                        for (const qv::ArchiveValue& value : cell->values())
                            note(std::dynamic_pointer_cast<QVTexture>(value.objectValue()));
    }
    return missing;
}

double exposureBias(const std::string& path) {
    auto source = qv::ImageSource::createWithPath(path);
    if (!source) return 0.0;
    const qv::PropDict* exif = qv::propSubDict(source->properties(), qv::prop::kExif);
    const qv::PropValue* bias = exif ? qv::propFind(*exif, "ExposureBiasValue") : nullptr;
    return bias && bias->isNumber() ? bias->numberAsDouble() : 0.0;
}

}  // namespace

QVDocument::Ref QVDocument::make() { return std::make_shared<QVDocument>(Private{}); }

QVDocument::QVDocument(Private) {}

QVDocument::~QVDocument() { close(); }

QVLayerController::Ref QVDocument::layerController() {
    if (!layerController_) {
        QVRegisterLayerGroupClasses();
        QVLayerController::registerArchiveClasses();
        layerController_ = QVLayerController::make();
        subscribe();
    }
    return layerController_;
}

void QVDocument::subscribe() {
    observers_.clear();
    std::weak_ptr<QVDocument> weak = weak_from_this();
    auto& center = qv::NotificationCenter::defaultCenter();
    const void* sender = layerController_.get();
    observers_.emplace_back(center, QVLayerControllerDidGenerateImagesNotification, sender,
                            [weak](const qv::Notification& n) {
                                auto me = weak.lock();
                                const auto* thumb = n.value<QVImage::Ref>(QVLayerControllerThumbnailKey);
                                if (!me || !thumb) return;
                                std::lock_guard lock(thumbnailMutex());
                                me->thumbnail_ = *thumb;
                            });
    for (const char* name : {QVLayerControllerDidChangeStateNotification, QVLayerControllerNewCroppedImageIsSetNotification})
        observers_.emplace_back(center, name, sender, [weak](const qv::Notification&) {
            auto me = weak.lock();
            if (!me) return;
            // Any edit or crop makes the export image stale; it is dropped on the main queue, where
            // it is used.
            QVLayersMainQueue().async([weak] {
                if (auto doc = weak.lock()) doc->exportImage_.reset();
            });
        });
}

bool QVDocument::adoptController(const QVLayerController::Ref& controller) {
    if (!controller) return false;
    layerController_ = controller;
    exportImage_.reset();
    subscribe();
    missingTexturePictures_ = missingTexturePicturesOf(controller);
    return true;
}

std::vector<std::string> QVDocument::takeMissingTexturePicturesToReport() {
    if (missingTexturePicturesReported_ || missingTexturePictures_.empty()) return {};
    missingTexturePicturesReported_ = true;
    return missingTexturePictures_;
}

bool QVDocument::setURL(const std::string& path, std::string* error) {
    // Refused by name before it is opened: a FIFO would block the reading, and an empty file
    // would only fail later, as a copy that cannot be written.
    if (const std::string problem = qv::imageFileProblem(path); !problem.empty()) {
        if (error) *error = "The file \"" + path + "\" " + problem;
        return false;
    }
    auto bytes = qv::FileBytes::read(path, QVDocumentFile::kMaxFileBytes, 0, error);
    if (!bytes) return false;
    filePath_ = documentPath_ = path;
    originalImageData_ = std::vector<std::uint8_t>(bytes->bytes().begin(), bytes->bytes().end());
    originalImagePath_ = QVDocumentCache::generateTempPath(qv::extensionOf(path)).string();
    return true;
}

// ---- native file ----

std::optional<std::vector<std::uint8_t>> QVDocument::thumbnailTIFF(std::string* size) const {
    QVImage::Ref thumb;
    {
        std::lock_guard lock(thumbnailMutex());
        thumb = thumbnail_;
    }
    if (!thumb && layerController_) thumb = layerController_->thumbnail();
    *size = QVDocumentFile::sizeString(0, 0);
    if (!thumb) return std::nullopt;
    qv::BitmapRef bitmap = thumb->CGImage();
    const int angle = QVDocumentFile::thumbnailAngleForOrientation(layerController_ ? layerController_->orientation() : 1);
    if (bitmap && angle) bitmap = QVImageRotated(bitmap, float(angle));
    if (!bitmap) return std::nullopt;
    *size = QVDocumentFile::sizeString(bitmap->width, bitmap->height);
    // The thumbnail is dated when it is first encoded, so that the same picture gives the same
    // bytes however often the document is encoded: a save and the data asked for right after it
    // agree even when a second has passed between them.
    qv::PropDict tiffProperties;
    {
        std::lock_guard lock(thumbnailMutex());
        ThumbnailStamp& stamp = thumbnailStamp_;
        if (stamp.picture.lock() != thumb || stamp.angle != angle || stamp.dateTime.empty())
            stamp = {thumb, angle, tiffDateTimeNow()};
        if (!stamp.dateTime.empty()) tiffProperties.set("DateTime", qv::PlistValue::string(stamp.dateTime));
    }
    qv::PropDict properties;
    properties.set(qv::prop::kTIFF, qv::PlistValue::dictionary(std::move(tiffProperties)));
    std::vector<std::uint8_t> tiff;
    std::string error;
    if (!qv::encodeImageData(*bitmap, "public.tiff", &properties, tiff, &error)) {
        QV_LOG_WARNING("the document's thumbnail was not stored: %s", error.c_str());
        return std::nullopt;
    }
    return tiff;
}

std::vector<std::uint8_t> QVDocument::dataOfType(const std::string&, std::string* error) {
    return documentPieces(error).take();
}

qv::PlistData QVDocument::documentPieces(std::string* error) {
    auto controller = layerController();
    QVDocumentFile file;
    // The thumbnail is encoded on a thread of its own while the layers are archived.
    const auto encodeThumbnail = [this, &file] { return thumbnailTIFF(&file.imageSize); };
    std::future<std::optional<std::vector<std::uint8_t>>> thumbnail;
    try {
        thumbnail = std::async(std::launch::async, encodeThumbnail);
    } catch (const std::system_error&) {
        thumbnail = std::async(std::launch::deferred, encodeThumbnail);
    }
    auto archived = qv::KeyedArchiver::archivedPiecesWithRootObject(controller);
    file.thumbnailTIFF = thumbnail.get();
    if (!archived) {
        if (error) *error = "The layers cannot be saved: " + archived.error;
        return {};
    }
    file.controllerArchive = std::move(archived.data);
    if (QVImage::Ref image = controller->image()) {
        std::string why;
        auto pieces = image->archivedPieces(&why);
        if (pieces.empty()) {
            if (error) *error = "The image cannot be saved: " + why;
            return {};
        }
        file.imageArchive = std::move(pieces);
    }
    file.hasRaw = hasRaw_;
    return file.writePieces(error);
}

bool QVDocument::readFromData(std::span<const std::uint8_t> bytes, const std::string& type, std::string* error) {
    if (type != kNativeType) {
        if (error) *error = "The file is not an " + std::string("Orvane HDR Pro") + " document";
        return false;
    }
    return readFromData(nullptr, bytes, error);
}

bool QVDocument::readFromData(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
                              std::string* error) {
    auto file = QVDocumentFile::read(std::move(owner), bytes, error);
    if (!file) return false;
    auto controller = unarchiveController(file->controllerArchive, error);
    if (!controller) return false;
    std::string sourcePath;
    if (!file->imageArchive && file->originalImage) {
        // An older document carries its source file: it becomes a private temporary file.
        sourcePath = QVDocumentCache::generateTempPath(file->originalExtension).string();
        if (sourcePath.empty() || !QVAtomicFile::write(sourcePath, std::span(*file->originalImage), error)) {
            if (error && error->empty()) *error = "No temporary copy of the document's image could be made";
            return false;
        }
    }
    // Everything could be used: only now does the document change.
    removeTemporaryCopy();
    adoptController(controller);
    hasRaw_ = file->hasRaw;
    originalQVImageData_ = std::move(file->imageArchive);
    originalImageData_.reset();
    originalImagePath_ = sourcePath;
    hdrPaths_.clear();
    return true;
}

bool QVDocument::saveToPath(const std::string& path, std::string* error) {
    const qv::PlistData data = documentPieces(error);
    if (data.empty()) return false;
    // Written piece by piece: the pixels go from the image to the file without a copy between.
    std::vector<std::span<const std::uint8_t>> pieces;
    pieces.reserve(data.pieces().size());
    for (const auto& p : data.pieces()) pieces.emplace_back(p.bytes, p.size);
    if (!QVAtomicFile::write(path, std::span<const std::span<const std::uint8_t>>(pieces), error)) return false;
    documentPath_ = savedFilePath_ = path;
    markSaved();
    QVStatistics::savedToDocument();
    return true;
}

bool QVDocument::readFromPath(const std::string& path, std::string* error) {
    // Large pixel and mask data stay on disk until they are decoded, and are then read straight
    // into the image and mask buffers.
    auto file = qv::FileBytes::read(path, QVDocumentFile::kMaxFileBytes, kDeferredDataBytes, error);
    if (!file) return false;
    if (!readFromData(file, file->bytes(), error)) return false;
    documentPath_ = savedFilePath_ = path;
    markSaved();
    // What a killed save of this document left beside it.
    QVAtomicFile::removeLeftovers(path);
    return true;
}

bool QVDocument::revertToSaved(std::string* error) {
    if (savedFilePath_.empty()) {
        if (error) *error = "The document has not been saved";
        return false;
    }
    const std::string path = savedFilePath_;
    if (!readFromPath(path, error)) return false;
    // The steps of the history act on the layers that were just replaced.
    if (undoManager_) undoManager_->removeAllActions();
    markSaved();
    return true;
}

std::vector<std::uint8_t> QVDocument::documentData(std::string* error) {
    auto archived = qv::KeyedArchiver::archivedDataWithRootObject(layerController());
    if (!archived) {
        if (error) *error = archived.error;
        return {};
    }
    return std::move(archived.bytes);
}

bool QVDocument::setDocumentData(std::span<const std::uint8_t> data, std::string* error) {
    auto controller = unarchiveController(data, error);
    if (!controller) return false;
    if (layerController_) {
        if (QVImage::Ref image = layerController_->image()) controller->setImage(image);
    }
    return adoptController(controller);
}

qv::UndoManager& QVDocument::undoManager() {
    if (!undoManager_) {
        undoManager_ = std::make_unique<qv::UndoManager>();
        undoManager_->setLevelsOfUndo(kLevelsOfUndo);
    }
    return *undoManager_;
}

bool QVDocument::isDocumentEdited() const { return (undoManager_ ? undoManager_->stateMark() : 0) != savedMark_; }

void QVDocument::markSaved() { savedMark_ = undoManager_ ? undoManager_->stateMark() : 0; }

bool QVDocument::canReadOriginalImage() const {
    return filePath_.empty() || QVImage::canReadImageAtURL(filePath_);
}

std::string QVDocument::displayName(const QVSPluginModeManager* manager) const {
    std::string name = fs::path(documentPath_).filename().string();
    if (manager && manager->isPluginMode() && manager->pluginOwner() != 0) name = manager->originalImageName().value_or("");
    if (name.empty() && !hdrPaths_.empty()) {
        if (hdrImageDisplayName_.empty()) {
            std::map<double, std::string> byBias;
            for (const auto& p : hdrPaths_) byBias[exposureBias(p)] = p;  // a later file replaces an earlier one
            auto middle = byBias.begin();
            std::advance(middle, byBias.size() / 2);
            const std::string chosen = byBias.empty() ? hdrPaths_.front() : middle->second;
            const_cast<QVDocument*>(this)->hdrImageDisplayName_ = fs::path(chosen).stem().string() + "_HDR";
        }
        name = hdrImageDisplayName_;
    }
    return name.empty() ? QVSLocalization::localizedStringForKey("Untitled") : name;
}

void QVDocument::close() {
    cancelLoading();
    removeTemporaryCopy();
}

void QVDocument::removeTemporaryCopy() {
    if (originalImagePath_.empty()) return;
    std::error_code ec;
    fs::remove(originalImagePath_, ec);
}

// ---- loading ----

QVImage::Ref QVDocument::loadImage(bool silent, const void* window, std::string* error) {
    return loadImage(
        [silent, window](const std::string& task, double fraction) {
            if (silent) return;
            QVProgress::setTitleForWindow(task, window);
            QVProgress::setProgressForWindow(fraction, window);
        },
        error);
}

QVImage::Ref QVDocument::loadImage(const LoadProgress& progress, std::string* error) {
    if (!hdrPaths_.empty())
        return QVHDRProcessor::makeHDRImageFromPaths(hdrPaths_, mergeOptions_.processorSettings(), progress, error);
    if (originalQVImageData_) {
        // Kept (not released) so that a second load finds the merged image again.
        return QVImage::unarchive(*originalQVImageData_, error);
    }
    // The copy is private: a message about it names the user's file instead.
    const auto nameUserFile = [this, error] {
        const std::string& shown = !filePath_.empty() ? filePath_ : documentPath_;
        if (!error || shown.empty() || originalImagePath_.empty()) return;
        // The copy's whole path first, then its bare name, each for the user's own.
        const std::pair<std::string, std::string> names[] = {
            {originalImagePath_, shown},
            {fs::path(originalImagePath_).filename().string(), fs::path(shown).filename().string()}};
        for (const auto& [from, to] : names) {
            if (from.empty()) continue;
            for (std::size_t at = 0; (at = error->find(from, at)) != std::string::npos; at += to.size())
                error->replace(at, from.size(), to);
        }
    };
    if (originalImageData_) {
        const bool written =
            !originalImagePath_.empty() && QVAtomicFile::write(originalImagePath_, std::span(*originalImageData_), error);
        originalImageData_.reset();
        if (!written) {
            nameUserFile();
            return nullptr;
        }
    }
    if (!originalImagePath_.empty()) {
        QVImage::Ref image = QVImage::withPath(originalImagePath_, error);
        if (!image) nameUserFile();
        return image;
    }
    if (error) *error = "The document has no image";
    return nullptr;
}

void QVDocument::cancelLoading() { *cancelled_ = true; }

void QVDocument::waitForBackgroundLoads() {
    BackgroundLoads& loads = backgroundLoads();
    std::unique_lock lock(loads.mutex);
    loads.idle.wait(lock, [&] { return loads.running == 0; });
}

void QVDocument::setLoadProgressHookForTests(std::function<void(const QVDocument&)> hook) {
    BackgroundLoads& loads = backgroundLoads();
    std::lock_guard lock(loads.mutex);
    loads.hooked = static_cast<bool>(hook);
    loads.progressHook = std::move(hook);
}

void QVDocument::load(LoadCompletion completion, bool silent, const void* window) {
    QVLayerController::Ref controller = layerController();
    auto self = shared_from_this();
    auto cancelled = cancelled_;
    // Once the image is read (on any thread): the sheet says so, and the image reaches the layer
    // controller a moment later.
    auto finished = [self, completion, silent, window, cancelled](QVImage::Ref image, std::string error) {
        QVLayersMainQueue().async([self, completion, silent, window, image, error, cancelled] {
            if (*cancelled) return;
            if (!silent && image) {
                std::string title;
                if (image->isRawImage()) {
                    title = "RAW ";
                    self->hasRaw_ = true;
                }
                title += QVSLocalization::localizedStringForKey("Tone Mapping...", "");
                QVProgress::setTitleForWindow(title, window);
                QVProgress::setProgressForWindow(1.0, window);
                QVProgress::setPercentsHiddenForWindow(true, window);
                QVProgress::forceHangAnimationForWindow(window);
            }
            QVLayersMainQueue().asyncAfter(self->loadSettleSeconds, [self, completion, image, error, cancelled] {
                if (*cancelled) return;
                if (image) self->layerController_->setImage(image);
                if (completion) completion(image, image ? std::string() : error);
            });
        });
    };
    if (std::shared_ptr<EarlyLoad> early = std::move(earlyLoad_)) {
        earlyLoad_.reset();
        std::lock_guard lock(early->mutex);
        early->attached = true;
        early->silent = silent;
        early->window = window;
        if (!silent && early->progress && !early->done) {
            QVProgress::setTitleForWindow(early->progress->first, window);
            QVProgress::setProgressForWindow(early->progress->second, window);
        }
        if (early->done) finished(early->image, early->error);
        else early->finish = std::move(finished);
        return;
    }
    runCountedLoad(qv::globalQueue(qv::QueuePriority::Default), [self, controller, finished, silent, window, cancelled] {
        if (*cancelled) return;
        const auto progress = [document = self.get(), silent, window, cancelled](const std::string& task, double fraction) {
            callLoadProgressHook(*document);
            if (silent || *cancelled) return;
            QVProgress::setTitleForWindow(task, window);
            QVProgress::setProgressForWindow(fraction, window);
        };
        std::string error;
        QVImage::Ref image = self->loadImage(progress, &error);
        if (*cancelled) return;
        // The tone map of the whole source is what the window's first picture waits for longest:
        // it is made here, while the main thread shows the progress and waits to install the
        // image, instead of on the first render after that. Only for a window: a silent load's
        // caller may never render the source.
        std::function<void()> prepare = image && !silent ? controller->prepareForImage(image) : nullptr;
        finished(image, error);
        if (prepare) prepare();
    }, [finished] { finished(nullptr, kNoThreadForLoad); });
}

void QVDocument::beginLoading() {
    if (earlyLoad_ || (hdrPaths_.empty() && !originalQVImageData_)) return;
    QVLayerController::Ref controller = layerController();
    if (controller->image()) return;
    auto early = std::make_shared<EarlyLoad>();
    earlyLoad_ = early;
    auto self = shared_from_this();
    auto cancelled = cancelled_;
    runCountedLoad(qv::globalQueue(qv::QueuePriority::Default), [self, controller, early, cancelled] {
        if (*cancelled) return;
        const auto progress = [document = self.get(), early, cancelled](const std::string& task, double fraction) {
            callLoadProgressHook(*document);
            if (*cancelled) return;
            std::lock_guard lock(early->mutex);
            if (!early->attached) {
                early->progress = std::make_pair(task, fraction);
            } else if (!early->silent) {
                QVProgress::setTitleForWindow(task, early->window);
                QVProgress::setProgressForWindow(fraction, early->window);
            }
        };
        std::string error;
        QVImage::Ref image = self->loadImage(progress, &error);
        if (*cancelled) return;
        std::function<void()> prepare = image ? controller->prepareForImage(image) : nullptr;
        std::function<void(QVImage::Ref, std::string)> finish;
        {
            std::lock_guard lock(early->mutex);
            early->done = true;
            early->image = image;
            early->error = error;
            finish = std::move(early->finish);
        }
        if (finish) finish(image, error);
        if (prepare) prepare();
    }, [early] {
        std::lock_guard lock(early->mutex);
        early->done = true;
        early->error = kNoThreadForLoad;
    });
}

void QVDocument::generateImageForExport(ExportCompletion completion, ErrorHandler failed, bool silent,
                                        const void* window, bool pluginMode) {
    auto controller = layerController();
    QVImage::Ref source = controller->image();
    if (exportImage_ && source && source->exportDepth() == depth_ && source->colorSpaceType() == imageColorSpace_) {
        if (completion) completion(exportImage_);
        return;
    }
    if (!silent) {
        QVProgress::beginProgressForWindow(window, QVSLocalization::localizedStringForKey("Processing...", ""));
        QVLayersMainQueue().async([] { QVProgress::beginBackgroundProgress(); });
    }
    auto self = shared_from_this();
    qv::globalQueue(qv::QueuePriority::High).async([self, controller, completion, failed, silent, window, pluginMode] {
        QVImage::Ref output;
        std::string error;
        qv::BitmapRef bitmap;
        const std::uint64_t needed = QVExportBytesNeeded(*controller);
        // A block that throws is dropped by its queue: the export would never end.
        try {
            // Refused before the render takes anything when even the estimate does not fit.
            error = QVExportShortfall(needed);
            if (error.empty()) {
                if (controller->getFullsizeOutputImage(&output, false, &error) && output) {
                    output->setRestoreAlpha(pluginMode);
                    bitmap = QVExportBitmap(*output, &error);
                } else if (error == qv::kNotEnoughMemory) {
                    error = QVExportRanOut(needed);
                } else if (error.empty()) {
                    error = "The picture could not be rendered";
                }
            }
            output.reset();
            if (QVImage::Ref src = controller->image()) src->load();
        } catch (const std::exception& e) {
            bitmap.reset();
            error = qv::isOutOfResources(e) ? QVExportRanOut(needed)
                                            : std::string("The picture could not be exported: ") + e.what();
        }
        QVLayersMainQueue().async([self, controller, completion, failed, silent, window, bitmap, error] {
            if (!silent) {
                QVProgress::endProgressForWindow(window);
                QVLayersMainQueue().async([] { QVProgress::endBackgroundProgress(); });
            }
            if (!bitmap) {
                // A failed render is reported, never kept as the export image.
                self->exportImage_.reset();
                if (failed) failed(error);
                return;
            }
            QVImage::Ref src = controller->image();
            self->exportImage_ = bitmap;
            self->depth_ = src ? src->exportDepth() : 0;
            self->imageColorSpace_ = src ? src->colorSpaceType() : 0;
            QVLayersMainQueue().async([completion, bitmap] {
                if (completion) completion(bitmap);
            });
        });
    });
}
