#pragma once
// QVDocument: one edited image. It owns the layer controller (image, layers, renderer), the merge
// options of its bracket, the source file's bytes and the temporary copy of them, reads and writes
// the native "qvor" file, loads its image in the background and renders the export image.
//
// Threads: public operations are called on the main thread (the layers' main queue). Loading runs
// on a global queue and comes back on the main queue; the export render runs on the high-priority
// global queue. Completions are called on the main queue.
//
// Failures never pass for success: a read that cannot use the file reports why and changes
// nothing; a save writes a whole new file or leaves the previous one; a failed render reports its
// error and is not kept as the export image.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/QVMergeOptions.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"
#include "layers/QVLayerController.h"

class QVSPluginModeManager;

class QVDocument : public std::enable_shared_from_this<QVDocument> {
    struct Private {};

public:
    using Ref = std::shared_ptr<QVDocument>;
    // The native document type; other types are not read as documents.
    static constexpr const char* kNativeType = "org.orvane.hdr-pro.qvor";

    static Ref make();
    explicit QVDocument(Private);
    ~QVDocument();
    QVDocument(const QVDocument&) = delete;
    QVDocument& operator=(const QVDocument&) = delete;

    // Created on first use and observed for its thumbnails and state changes.
    QVLayerController::Ref layerController();
    QVImage::Ref thumbnail() const { return thumbnail_; }

    QVMergeOptions& mergeOptions() { return mergeOptions_; }
    const QVMergeOptions& mergeOptions() const { return mergeOptions_; }
    const std::vector<std::string>& HDRPaths() const { return hdrPaths_; }
    void setHDRPaths(std::vector<std::string> paths) { hdrPaths_ = std::move(paths); }
    bool hasRaw() const { return hasRaw_; }
    void setHasRaw(bool v) { hasRaw_ = v; }
    const std::string& filePath() const { return filePath_; }
    const std::string& documentPath() const { return documentPath_; }
    const std::string& originalImagePath() const { return originalImagePath_; }

    // A single-image document for the file; false with a message when it cannot be read.
    bool setURL(const std::string& path, std::string* error = nullptr);

    // ---- the native file ----
    std::vector<std::uint8_t> dataOfType(const std::string& type, std::string* error = nullptr);
    // Only the native type is read; the document is changed only when the whole file could be used.
    bool readFromData(std::span<const std::uint8_t> bytes, const std::string& type, std::string* error = nullptr);
    // Atomic: a failed save leaves any previous file untouched. On success the document's path
    // becomes `path`.
    bool saveToPath(const std::string& path, std::string* error = nullptr);
    bool readFromPath(const std::string& path, std::string* error = nullptr);
    // Whether the document has a native file of its own (it was saved, or read from one).
    bool hasSavedFile() const { return !savedFilePath_.empty(); }
    // Reads that file again: the layer stack, crop and orientation it holds replace the current
    // ones (whose image is then loaded again), the history is emptied and the document stands
    // unchanged. False with a message when there is no such file or it cannot be used; then
    // nothing changes.
    bool revertToSaved(std::string* error = nullptr);

    // The texture pictures (their recorded paths) that the layers read last name but cannot
    // find. The layers keep them as recorded, show no texture meanwhile and show it again once
    // the file is back (QVTexture::isEmpty).
    const std::vector<std::string>& missingTexturePictures() const { return missingTexturePictures_; }
    // The same for the window to report, once per document: the first call that finds some hands
    // them over, every later call gives none.
    std::vector<std::string> takeMissingTexturePicturesToReport();

    // The layer stack alone (a keyed archive of the layer controller), as a host keeps it.
    std::vector<std::uint8_t> documentData(std::string* error = nullptr);
    // Only a layer controller is accepted as the archive's root; false leaves the stack as it was.
    bool setDocumentData(std::span<const std::uint8_t> data, std::string* error = nullptr);

    // The document's history (50 levels), made on first use.
    qv::UndoManager& undoManager();
    static constexpr std::size_t kLevelsOfUndo = 50;
    // Whether the history stands elsewhere than where it stood when the document was last saved
    // or read (a new document starts unedited).
    bool isDocumentEdited() const;
    // The document's current state is the one on disk now.
    void markSaved();

    bool canReadOriginalImage() const;
    std::string displayName(const QVSPluginModeManager* manager = nullptr) const;
    // Removes the temporary copy of the source, and cancels the loading (cancelLoading).
    void close();

    // ---- loading and the export image ----
    using LoadCompletion = std::function<void(QVImage::Ref image, const std::string& error)>;
    // The source in this order: the bracket, the merged image of a native document, the single
    // image's bytes, the temporary copy. `window` receives progress (none when silent).
    void load(LoadCompletion completion, bool silent = false, const void* window = nullptr);
    // Starts reading the image of a bracket or a native document (and preparing its first
    // picture) on a worker now, while the window waits to show the document; its load() then
    // takes over what is done and the progress so far. Nothing for a single image (the load
    // writes its private copy), a document with its image or one already started.
    void beginLoading();
    // The same source decoded on the calling thread, without handing it to the layer controller.
    QVImage::Ref loadImage(bool silent, const void* window, std::string* error);

    using ExportCompletion = std::function<void(qv::BitmapRef image)>;
    using ErrorHandler = std::function<void(const std::string& error)>;
    // Calls `completion` with the export image, or `failed` with the render's error (then nothing
    // is cached). A cached image is reused while nothing changed, depth and colour space included.
    void generateImageForExport(ExportCompletion completion, ErrorHandler failed, bool silent = false,
                                const void* window = nullptr, bool pluginMode = false);
    bool hasCachedExportImage() const { return exportImage_ != nullptr; }
    // Forgets the kept export image, for renders whose settings the layer stack does not show.
    void dropExportImage() { exportImage_.reset(); }

    // Delay between a finished load and the image reaching the layer controller.
    double loadSettleSeconds = 0.2;

    // The document is no longer wanted (closed, replaced before it was shown, the application
    // quits): a load or merge that has not begun never begins, and one that runs finishes into
    // nothing: no completion, no image for the layer controller, no first picture prepared.
    void cancelLoading();
    bool isLoadingCancelled() const { return *cancelled_; }
    // Returns once no document's load or merge runs on a worker any more. The application waits
    // so as it ends, after cancelling what it no longer needs: a merge must not go on reading the
    // bracket and the process's state while the process is being taken down.
    static void waitForBackgroundLoads();
    // For tests: called on the worker with each progress report of a document's load or merge
    // (whether or not the report is shown), so that a test can hold the merge at that point.
    static void setLoadProgressHookForTests(std::function<void(const QVDocument&)> hook);

private:
    using LoadProgress = std::function<void(const std::string& task, double fraction)>;
    QVImage::Ref loadImage(const LoadProgress& progress, std::string* error);
    // A load begun ahead of the window's: what it has reached, and where it goes once the window
    // asks (guarded by its mutex, used on the worker and the main thread).
    struct EarlyLoad {
        std::mutex mutex;
        bool attached = false, silent = false;
        const void* window = nullptr;
        std::optional<std::pair<std::string, double>> progress;  // the last one before attaching
        bool done = false;
        QVImage::Ref image;
        std::string error;
        std::function<void(QVImage::Ref, std::string)> finish;
    };
    std::shared_ptr<EarlyLoad> earlyLoad_;
    // Shared with the workers of the document's loads.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);

    qv::PlistData documentPieces(std::string* error);
    bool readFromData(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes, std::string* error);
    void subscribe();
    void removeTemporaryCopy();
    bool adoptController(const QVLayerController::Ref& controller);
    std::optional<std::vector<std::uint8_t>> thumbnailTIFF(std::string* size) const;

    QVLayerController::Ref layerController_;
    std::unique_ptr<qv::UndoManager> undoManager_;
    std::uint64_t savedMark_ = 0;
    QVImage::Ref thumbnail_;
    // The time stamp the stored thumbnail was first encoded with, and for which picture.
    struct ThumbnailStamp {
        std::weak_ptr<const QVImage> picture;
        int angle = 0;
        std::string dateTime;
    };
    mutable ThumbnailStamp thumbnailStamp_;
    std::vector<qv::ScopedObserver> observers_;
    QVMergeOptions mergeOptions_;
    std::vector<std::string> hdrPaths_;
    bool hasRaw_ = false;
    std::string filePath_, documentPath_;
    std::string savedFilePath_;  // the native file last written or read
    std::optional<std::vector<std::uint8_t>> originalImageData_;
    std::optional<qv::PlistData> originalQVImageData_;  // may be a view into the file read
    std::string originalImagePath_;
    std::string hdrImageDisplayName_;
    std::vector<std::string> missingTexturePictures_;
    bool missingTexturePicturesReported_ = false;
    qv::BitmapRef exportImage_;
    std::int64_t depth_ = 0;
    std::int32_t imageColorSpace_ = 0;
};
