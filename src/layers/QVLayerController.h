#pragma once
// QVLayerController: the per-document owner of the merged image, the crop, the layer stack and
// every cached image rendering needs. It installs the merged image, applies crops, cuts the render
// region, keeps the bracket-frame and textured-source caches, turns the stack into preview and
// full-size pictures, edits the stack with undo, archives itself and posts what changed.
//
// Threads: the public operations are called on the main thread unless noted; pixel state is only
// touched on the image-processing queue (shared by every controller); results come back through
// the layers' main queue. Nothing on a worker waits for the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/QVChild.h"
#include "effects/QVEffectsSupport.h"
#include "effects/QVSliderGesture.h"
#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "image/QVEVWBFilter.h"
#include "image/QVImage.h"
#include "layers/QVLayer.h"
#include "layercore/QVCropDescription.h"
#include "layercore/QVPoint.h"
#include "presets/QVPreset.h"
#include "presets/QVTexture.h"

extern const char* const QVLayerControllerNewImageIsSetNotification;
extern const char* const QVLayerControllerNewCroppedImageIsSetNotification;
extern const char* const QVLayerControllerApplyingCropDescriptionDidStart;
extern const char* const QVLayerControllerApplyingCropDescriptionDidFinish;
extern const char* const QVLayerControllerDidChangeStateNotification;
extern const char* const QVLayerControllerDidGenerateImagesNotification;
extern const char* const QVLayerControllerLayerCountDidChangeNotification;
extern const char* const QVLayerControllerClippingModeChangedNotification;
extern const char* const QVLayerControllerDidChangeOrientationNotification;
extern const char* const QVLayerControllerImageKey;      // "QVLayerControllerImageKey"
extern const char* const QVLayerControllerThumbnailKey;  // "QVLayerControllerThumbnailKey"
extern const char* const QVChangedIndexKey;              // "QVChangedIndexKey"

class QVLayerController : public qv::Archivable,
                          public QVChildDelegate,
                          public std::enable_shared_from_this<QVLayerController> {
    struct Private {};

public:
    using Ref = std::shared_ptr<QVLayerController>;
    using ImagesHandler = std::function<void(QVImage::Ref image, QVImage::Ref thumbnail)>;
    static constexpr const char* kClassName = "QVLayerController";
    static constexpr std::size_t kMaxLayers = 10;
    static constexpr double kThumbnailSide = 500;

    // Orientation 1, observing the active-layer notification.
    static Ref make();
    explicit QVLayerController(Private);
    ~QVLayerController() override;

    // ---- queues ----
    static qv::SerialQueue& imageProcessingQueue();   // "lcq", shared by every controller
    static qv::SerialQueue& previewGenerationQueue();  // "pcq"
    qv::SerialQueue& imageLoadQueue();                 // "ilq", this controller's, made on first use

    // ---- images and crop (Part of the controller's state) ----
    // Installs the image and its crop; the tone-mapped source, the thumbnails and the face point
    // are made on the image-processing queue when first needed (the first render or read).
    void setImage(const QVImage::Ref& image);
    // Makes ahead what installing `image` will need first: its cropped source, the source's
    // thumbnails, and the source tone-mapped whole (the base the bottom layer blends), so that
    // this work runs while the image still waits to be installed. Call it before setImage(image),
    // on a worker thread (never on the image-processing queue) that owns the image until then;
    // run the returned work there once. setImage takes the results instead of making them again, and the first render waits
    // for them if they are not ready. Nothing for a null image.
    std::function<void()> prepareForImage(const QVImage::Ref& image);
    // How many times a whole source has been tone-mapped, made ahead or not, in this process.
    static std::uint64_t wholeSourceToneMapCount();
    // How many times a source's pair of thumbnails has been made, ahead or not, in this process.
    static std::uint64_t thumbnailPairCount();
    // How many times a render's cut has been resampled smaller from its source, in this process
    // (a return to a fitted picture already made takes the one kept).
    static std::uint64_t sourceResampleCount();
    // Neither waits for the image-processing queue (nor does cropDescription()).
    QVImage::Ref image() const;
    QVImage::Ref sourceImage() const;
    QVImage::Ref cutImage() const;
    // Made on first read (see setImage).
    QVImage::Ref thumbnail() const;
    QVImage::Ref processedThumbnail() const;
    QVImage::Ref sourceProcessedImage();
    void generateSouceProcessedImage();
    // Loads the image's pixels, cuts the rectangle (y from the bottom) fitted to the size and
    // tone-maps the cut.
    QVImage::Ref tileImageWithSourceImage(const QVImage::Ref& source, qv::Rect rect, qv::Size fitSize);

    // Undoable crop command: applied on the next main-queue turn, between the "did start" and
    // "did finish" notifications.
    void setCropDescription(const QVCropDescription::Ref& description);
    // Applies a crop now.
    void setCropDescription(const QVCropDescription::Ref& description, bool postNotification);
    void resetCropDescription();
    QVCropDescription::Ref cropDescription() const;
    QVCropDescription::Ref unarchivedDescription() const { return unarchivedDescription_; }

    // Render region of sourceImage (its pixels, y from the bottom) and the size it is fitted to.
    // Applied asynchronously on the image-processing queue.
    void setProcessRect(qv::Rect rect, qv::Size fitSize, bool forceUpdate = false);
    qv::Rect processRect() const;
    qv::Size fitSize() const;
    QVImage::Ref originalCutImageGrayscaled(bool grayscaled);

    // ---- source caches ----
    // Writes the outputs that are given only when the cache has an entry for the frame (the merged
    // image has bracket frames); the cut is null while there is no render region.
    void getCutImageForHDRFrame(std::int64_t index, QVImage::Ref* cut, QVImage::Ref* thumbnail, QVImage::Ref* source);
    void resetCachedHDRCutImages();
    void resetUnusedOriginalSourceCaches();
    std::size_t cachedHDRFrameCount() const;
    // The source with the texture laid over it, cached by the pair (source, texture).
    QVImage::Ref getTexturedImageWithTexture(const QVTexture::Ref& texture, const QVImage::Ref& source);
    void resetCachedTextures();
    std::size_t cachedTextureCount() const;

    // Centre of the first face found in the thumbnail, fractions of its size, y up; (0, 0) when none.
    void findFaces();
    // Searched once per thumbnail, outside the image-processing queue (unless called on it).
    QVPoint preferedFacePoint() const;
    // Replaces the face search (nullptr: the classifier again).
    static void setFaceDetectorForTesting(std::function<QVPoint(const QVImage::Ref& thumbnail)> detector);

    // ---- layer stack ----
    // Created on first use with the bottom layer "Original Image" on the merged image.
    const std::vector<QVLayer::Ref>& layers();
    bool canAddLayer();
    // Both refuse (nullptr) when the stack already holds ten layers.
    QVLayer::Ref addLayerAboveLayer(const QVLayer::Ref& below);
    QVLayer::Ref insertCopiedLayer(const QVLayer::Ref& layer, const QVLayer::Ref& below);
    void moveLayer(const QVLayer::Ref& layer, std::size_t aboveIndex);
    // False when the stack is full.
    bool insertLayer(const QVLayer::Ref& layer, const QVLayer::Ref& below, bool prepareUndo);
    // Refuses (false) the bottom layer and layers not in the stack.
    bool removeLayer(const QVLayer::Ref& layer);
    std::int64_t indexOfLayer(const QVLayer* layer) const;
    QVLayer::Ref layerBeingChanged() const { return layerBeingChanged_; }
    void setLayerBeingChanged(QVLayer::Ref layer) { layerBeingChanged_ = std::move(layer); }

    // ---- rendering ----
    // Queued preview request: at most one in flight and two waiting (the oldest waiting one is
    // dropped uncalled). The handler runs on the main queue.
    void getOutputImages(ImagesHandler handler);
    // The same for a request that makes every waiting one stale (the canvas's render of a new
    // region): those are dropped uncalled, so it waits only for the render in flight.
    void getOutputImagesDroppingWaiting(ImagesHandler handler);
    std::size_t waitingRequestCount() const;
    // The preview render itself (image-processing queue; waits when called elsewhere).
    void getOutputImage(QVImage::Ref* image, QVImage::Ref* thumbnail);
    // A still picture of `rect` of the tone-mapped source at `fitSize`; the whole source at its own
    // size is the tone-mapped source itself, shared: read it, never write it.
    QVImage::Ref previewTileForRect(qv::Rect rect, qv::Size fitSize, bool originalSource);
    // Every enabled layer at full size. False with a reason when there is nothing to render
    // or a layer produced nothing, so export and apply can refuse.
    bool getFullsizeOutputImage(QVImage::Ref* output, bool useUncroppedImage, std::string* error);

    // White balance of the first layer's blend copy in the uncropped full-size render and in the
    // preset previews, at the as-shot temperature and tint of camera data other than the neutral
    // record. Empty by default: those copies are then left as they are.
    void setEvFilter(std::shared_ptr<QVEVWBFilter> filter);
    std::shared_ptr<QVEVWBFilter> evFilter() const;

    // ---- preset thumbnails ----
    // A new size drops the preview layer (asynchronously, on the preview-generation queue).
    void setPresetPreviewSize(qv::Size size);
    qv::Size presetPreviewSize() const;
    void resetPreviewCache();
    // Renders the preset's values on a private copy of the stack up to the active layer, on the
    // preview-generation queue; the handler gets (image, nullptr) on the main queue, or
    // (nullptr, nullptr) when there is nothing to show.
    void getThumbnailPreviewForPreset(const QVPreset::Ref& preset, ImagesHandler handler);
    // The preview layer, built on first use (preview-generation queue); nullptr when no layer at
    // or below the active one is enabled.
    QVLayer::Ref presetPreviewLayer();
    // The rectangle of a source (w x h) that a preset thumbnail shows: the preset's shape, as
    // large as fits, centred on the face point (fractions, y up) or on the middle.
    static qv::Rect presetPreviewRect(qv::Size source, qv::Size preset, QVPoint face);

    // ---- state and notifications ----
    // One coalesced "QVLayerControllerDidChangeStateNotification" per main-queue turn.
    void setNeedsDisplay();
    void childDidChangeState(QVChild& child, const qv::UserInfo* info) override;
    void childDidToggleModifying(QVChild&) override {}
    void activeLayerChanged();
    // A slider's gesture on the parameter it edits; the controller hears every slider's
    // gestures through QVSliderDidChangeStateNotification (effects/QVSliderGesture.h). While the
    // slider is held, the black-point view shows for the shadows and blacks parameters and the
    // white-point view for the whites, highlights and exposure ones, told apart by their
    // identifiers (whatever their titles are in the user's language).
    void sliderChanged(const QVParameter::Ref& parameter, QVSliderState state);
    static bool showsBlackPointWhileHeld(const QVParameter& parameter);
    static bool showsWhitePointWhileHeld(const QVParameter& parameter);
    bool isModifying() const { return isModifying_; }
    void setShowHighlightsClipping(bool v);
    void setShowShadowsClipping(bool v);
    void setShowBlackOverlayPixels(bool v);
    void setShowWhiteOverlayPixels(bool v);
    void setShowAlternateMode(bool v);
    void setShowMask(bool v) { showMask_ = v; }
    void setVisibleIntensityZones(std::vector<std::int64_t> zones);
    void setIntensityZoneColors(std::vector<QVColor> colors) { intensityZoneColors_ = std::move(colors); }
    bool showHighlightsClipping() const { return showHighlightsClipping_; }
    bool showShadowsClipping() const { return showShadowsClipping_; }
    bool showBlackOverlayPixels() const { return showBlackOverlayPixels_; }
    bool showWhiteOverlayPixels() const { return showWhiteOverlayPixels_; }
    bool showAlternateMode() const { return showAlternateMode_; }
    bool showMask() const { return showMask_; }
    std::int32_t orientation() const { return orientation_; }
    void setOrientation(std::int32_t orientation);
    void resetParameters();
    qv::Rect lastChangedRect() const { return lastChangedRect_; }

    // ---- archive ----
    std::string archiveClassName() const override { return kClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    static Ref decode(qv::KeyedUnarchiver& unarchiver);
    static void registerArchiveClasses();

private:
    struct FrameEntry {
        QVImage::Ref cut;  // null: not cut yet
        QVImage::Ref thumbnail;
        QVImage::Ref source;
    };
    struct TextureEntry {
        std::weak_ptr<QVImage> source;
        QVImage::Ref image;
    };

    // What prepareForImage made (or is making) for one image, orientation and crop.
    struct Prepared {
        QVImage::Ref image;
        std::int32_t orientation = 1;
        qv::Rect cropRect{};
        double rotation = 0;
        bool identity = true;
        std::shared_future<QVImage::Ref> cropped;    // null when the crop holds no pixel
        std::shared_future<std::pair<QVImage::Ref, QVImage::Ref>> thumbnails;  // plain, tone-mapped
        std::shared_future<QVImage::Ref> processed;  // the cropped source tone-mapped whole
    };
    // The prepared work for this image and crop, taken out of its slot; else nothing (and the
    // slot is emptied: it was made for something else).
    std::shared_ptr<Prepared> takePrepared(const QVImage::Ref& image, const QVCropDescription::Ref& d);

    void post(const char* name, qv::UserInfo info = {});
    void createStack();
    void executeNextRequest();
    void postStateNotice();
    void dropWaitingRequest();
    void applyCropLocked(const QVCropDescription::Ref& d);
    void publishLocked();
    void makeThumbnailsLocked();
    QVPoint facePointOnce();
    QVImage::Ref makeThumbnail(const QVImage::Ref& source) const;
    // The thumbnail of a source and its tone-mapped copy; nothing for a null source.
    std::pair<QVImage::Ref, QVImage::Ref> makeThumbnails(const QVImage::Ref& source) const;
    QVImage::Ref cutFromSource(const QVImage::Ref& source);
    // The rectangle of a source fitted to a size; the whole source or its tone-mapped copy fitted
    // smaller is kept, and a later cut of the same comes from it.
    QVImage::Ref cutOf(const QVImage::Ref& source, qv::Rect rect, qv::Size fit);
    void applyOverlays(QVImage::Ref& output);
    void resetLayerCachesFrom(std::size_t index);
    void whiteBalanceBlendCopy(const QVImage::Ref& copy, const QVCamData& camData) const;

    // Pixel state: image-processing queue.
    QVImage::Ref image_;
    QVImage::Ref sourceImage_;
    QVImage::Ref cutImage_;
    // The untone-mapped source's cut for the render region, made while the tone-mapped source
    // the region's cut waits for was still being made; the next render that needs it takes it.
    QVImage::Ref earlySourceCut_;
    QVImage::Ref thumbnail_;
    QVImage::Ref processedThumbnail_;
    QVImage::Ref sourceProcessedImage_;
    qv::Rect cropRect_{};
    qv::Size fitSize_{};
    QVCropDescription::Ref cropDescription_;
    QVCropDescription::Ref unarchivedDescription_;
    std::map<std::int64_t, FrameEntry> cachedHDRFrames_;
    // The fitted picture of the whole source and of its tone-mapped copy, as last cut: each
    // return to the fitted view asks for them again, and resampling a large source to them takes
    // longer than the render's effects.
    struct FittedCut {
        std::weak_ptr<QVImage> source;
        qv::Rect rect{};
        qv::Size fit{};
        QVImage::Ref cut;
    };
    FittedCut fittedCuts_[2];
    std::map<std::pair<const QVImage*, std::uint64_t>, TextureEntry> cachedTextures_;
    QVPoint preferedFacePoint_{};
    bool facesFound_ = false;

    std::vector<QVLayer::Ref> layers_;
    bool stackCreated_ = false;
    QVLayer::Ref layerBeingChanged_;

    // Main thread.
    struct Request {
        ImagesHandler handler;
        bool answersNotice = false;  // asked for while the state notification was being posted
    };
    std::vector<Request> queuedCallbacks_;
    bool postingStateNotice_ = false;
    // Renders asked for by the canvas for a state notification that have not begun yet (waiting
    // here or queued on the image-processing queue); counted down as each begins or is dropped.
    std::atomic<int> noticeRendersNotBegun_{0};
    // Renders the canvas has asked for a state notification, ever (counted after the one above).
    std::atomic<std::uint64_t> noticeRendersAsked_{0};
    // Preview-generation queue.
    QVLayer::Ref presetPreviewLayer_;
    mutable std::mutex presetSizeMutex_;
    mutable std::mutex evFilterMutex_;
    std::shared_ptr<QVEVWBFilter> evFilter_;
    qv::Size presetPreviewSize_{};
    bool executing_ = false;
    // Whether sourceImage_ is set; written with it, read on the main thread without waiting.
    std::atomic<bool> hasSourceImage_{false};
    // The image, its cropped source and the crop as last set, for readers on other threads.
    struct Published {
        QVImage::Ref image, source;
        QVCropDescription::Ref crop;
    };
    mutable std::mutex publishedMutex_;
    Published published_;
    std::atomic<bool> needsDisplay_{false};
    std::unique_ptr<qv::SerialQueue> imageLoadQueue_;
    std::mutex loadQueueMutex_;
    std::mutex preparedMutex_;
    std::shared_ptr<Prepared> prepared_;
    // The tone-mapped source of prepared work adopted by applyCropLocked, still being made.
    std::shared_future<QVImage::Ref> pendingProcessed_;
    std::shared_future<std::pair<QVImage::Ref, QVImage::Ref>> pendingThumbnails_;
    qv::ScopedObserver activeLayerObserver_;
    qv::ScopedObserver sliderObserver_;
    std::atomic<bool> isModifying_{false};
    std::weak_ptr<QVEffect> lastChangedEffect_;
    std::int64_t alternateEffect_ = 0;
    qv::Rect lastChangedRect_{};
    std::atomic<bool> showShadowsClipping_{false}, showHighlightsClipping_{false}, showAlternateMode_{false},
        showMask_{false}, showBlackOverlayPixels_{false}, showWhiteOverlayPixels_{false};
    std::vector<std::int64_t> visibleIntensityZones_;
    std::vector<QVColor> intensityZoneColors_;
    std::int32_t orientation_ = 1;
};
