/*
 * Keeps a document's image, its crop and its bounded stack of layers, and renders them as the
 * canvas picture, preview tiles, preset thumbnails and the full-size export. A new image or crop
 * goes through applyCropLocked, which derives the source; setProcessRect then takes the
 * tone-mapped cut, and getOutputImage passes the picture up the layers to the active one. Pixel
 * state belongs to the image-processing queue, with a copy published under a mutex for quick
 * reads, while render requests and notices are handled on the main thread. The source's tone map,
 * thumbnails and face point are made on first use, or ahead by prepareForImage before setImage.
 */
#include "layers/QVLayerController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <tuple>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "effects/QVShowMaskEffect.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/ResourceFailure.h"
#include "foundation/UndoManager.h"
#include "layers/QVLayerCoordinator.h"
#include "layers/QVLayersSupport.h"
#include "layers/QVOneShotFilters.h"
#include "layercore/QVImageProcessingQueue.h"
#include "services/QVProgress.h"

const char* const QVLayerControllerNewImageIsSetNotification = "QVLayerControllerNewImageIsSetNotification";
const char* const QVLayerControllerNewCroppedImageIsSetNotification = "QVLayerControllerNewCroppedImageIsSetNotification";
const char* const QVLayerControllerApplyingCropDescriptionDidStart = "QVLayerControllerApplyingCropDescriptionDidStart";
const char* const QVLayerControllerApplyingCropDescriptionDidFinish = "QVLayerControllerApplyingCropDescriptionDidFinish";
const char* const QVLayerControllerDidChangeStateNotification = "QVLayerControllerDidChangeStateNotification";
const char* const QVLayerControllerDidGenerateImagesNotification = "QVLayerControllerDidGenerateImagesNotification";
const char* const QVLayerControllerLayerCountDidChangeNotification = "QVLayerControllerLayerCountDidChangeNotification";
const char* const QVLayerControllerClippingModeChangedNotification = "QVLayerControllerClippingModeChangedNotification";
const char* const QVLayerControllerDidChangeOrientationNotification = "QVLayerControllerDidChangeOrientationNotification";
const char* const QVLayerControllerImageKey = "QVLayerControllerImageKey";
const char* const QVLayerControllerThumbnailKey = "QVLayerControllerThumbnailKey";
const char* const QVChangedIndexKey = "QVChangedIndexKey";

namespace {
// Null measures 0 by 0, so an absent image needs no test by the caller. The size is in pixels, the
// unit of the crop and cut rectangles.
qv::Size pixelSize(const QVImage::Ref& image) {
    return image ? qv::Size{double(image->imageWidth()), double(image->imageHeight())} : qv::Size{};
}
// Four zeros stand for "no render region": setProcessRect then drops the cut and cutFromSource
// returns null. A rectangle with only a zero width or height does not count as that.
bool isZeroRect(qv::Rect r) { return r.x == 0 && r.y == 0 && r.width == 0 && r.height == 0; }
// Exact comparison without tolerance. A region that differs by a fraction of a pixel is a new one
// and is cut again.
bool sameRect(qv::Rect a, qv::Rect b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
// Stands in where a layer is set to the original image but there is no image to take the record
// from. Every byte is zero, which is a different thing from the neutral record that
// QVNeutralCamData gives.
QVCamData zeroCamData() {
    QVCamData c;
    std::memset(&c, 0, sizeof c);
    return c;
}
// Used where the pixels are about to be changed in place or handed out while a cache keeps the
// original. Null stays null.
QVImage::Ref copyOf(const QVImage::Ref& image) { return image ? image->copy() : nullptr; }

// Tallies for the whole process, shared by all controllers. They are atomic because the load's
// worker and the image-processing queue both raise them.
std::atomic<std::uint64_t> wholeSourceToneMaps{0};
std::atomic<std::uint64_t> thumbnailPairs{0};
std::atomic<std::uint64_t> sourceResamples{0};

// The largest fitted source kept for the next return to it (4 megapixels: 64 MB a source).
constexpr double kKeptFitPixels = 4.0 * 1024 * 1024;

// The whole source tone-mapped: the base the bottom layer's cuts are taken from.
QVImage::Ref toneMappedWhole(const QVImage::Ref& source) {
    const qv::Size s = pixelSize(source);
    const qv::Rect whole{0, 0, s.width, s.height};
    QVImage::Ref tile = QVTonalMapFilter::filteredWhole(source, s, whole);
    // Counted even when no tile came back: the tally is of runs, not of results.
    ++wholeSourceToneMaps;
    return tile;
}

// Loaded once in the life of the process, and every later call gets the same pointer. A failure is
// remembered too: null is returned from then on and the directories are not searched again. The
// classifier is never freed, so the pointer stays valid on any thread.
cv::CascadeClassifier* faceCascade() {
    static std::once_flag once;
    static cv::CascadeClassifier* cascade = nullptr;
    std::call_once(once, [] {
        for (const char* dir : {"/usr/share/opencv4/haarcascades", "/usr/share/opencv/haarcascades"}) {
            const std::string path = std::string(dir) + "/haarcascade_frontalface_default.xml";
            if (!std::filesystem::exists(path)) continue;
            auto* c = new cv::CascadeClassifier;
            try {
                if (c->load(path)) {
                    cascade = c;
                    return;
                }
            } catch (const cv::Exception& e) {
                // Caught here so that the second directory still gets its turn. An exception
                // leaving the call_once body would also leave the flag unset, and each later face
                // search would try the load again.
                QV_LOG_ERROR("face cascade %s: %s", path.c_str(), e.what());
            }
            delete c;
        }
        QV_LOG_WARNING("no frontal-face cascade found (package opencv-data); preset thumbnails centre on the image");
    });
    return cascade;
}
}  // namespace

// ---- creation and queues ----

QVLayerController::QVLayerController(Private) { QVConnectLayersUndo(); }

QVLayerController::~QVLayerController() = default;

// The observers need a weak pointer to the controller, which exists only once the shared pointer
// does, so they are attached here and not in the constructor. The controller owns them; a strong
// capture would be a cycle that keeps it alive for good.
QVLayerController::Ref QVLayerController::make() {
    auto c = std::make_shared<QVLayerController>(Private{});
    std::weak_ptr<QVLayerController> weak = c;
    c->activeLayerObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(),
                                                 QVActiveLayerDidChangeNotification, nullptr,
                                                 [weak](const qv::Notification&) {
                                                     if (auto me = weak.lock()) me->activeLayerChanged();
                                                 });
    c->sliderObserver_ = qv::ScopedObserver(
        qv::NotificationCenter::defaultCenter(), QVSliderDidChangeStateNotification, nullptr,
        [weak](const qv::Notification& n) {
            auto me = weak.lock();
            const QVSliderGesture gesture = QVSliderGestureOf(n);
            // A slider notice without a parameter is ignored. One without a state is taken as
            // Idle.
            if (me && gesture.parameter)
                me->sliderChanged(gesture.parameter, gesture.state.value_or(QVSliderState::Idle));
        });
    return c;
}

qv::SerialQueue& QVLayerController::imageProcessingQueue() { return QVImageProcessingQueue(); }

qv::SerialQueue& QVLayerController::previewGenerationQueue() {
    static qv::SerialQueue* queue = new qv::SerialQueue("pcq");  // process-wide, never destroyed
    return *queue;
}

// Made on first use, under a mutex because the load's worker and other threads may ask at the same
// time. Loads of source images go through this one serial queue, so the worker and a render never
// load the same image side by side. The reference is valid only as long as the controller lives.
qv::SerialQueue& QVLayerController::imageLoadQueue() {
    std::lock_guard lock(loadQueueMutex_);
    if (!imageLoadQueue_) imageLoadQueue_ = std::make_unique<qv::SerialQueue>("ilq");
    return *imageLoadQueue_;
}

// The controller is the sender, so an observer can tell which document a notice belongs to.
void QVLayerController::post(const char* name, qv::UserInfo info) {
    qv::NotificationCenter::defaultCenter().post(name, this, std::move(info));
}

// ---- images ----

namespace {
// A copy of a field of the pixel state, read on the image-processing queue.
template <class T>
T readOnQueue(const T& field) {
    // The field is passed by reference and read only inside the block, in order with the renders.
    // The caller waits for whatever is running there; image(), sourceImage() and cropDescription()
    // read the published copy instead to avoid that wait.
    T value{};
    runSynchronouslyOnImageProcessingQueue([&] { value = field; });
    return value;
}
}  // namespace

// Read without waiting for the image-processing queue: a render running there would otherwise
// hold the main thread for as long as it takes.
QVImage::Ref QVLayerController::image() const {
    std::lock_guard lock(publishedMutex_);
    return published_.image;
}
QVImage::Ref QVLayerController::sourceImage() const {
    std::lock_guard lock(publishedMutex_);
    return published_.source;
}
QVCropDescription::Ref QVLayerController::cropDescription() const {
    std::lock_guard lock(publishedMutex_);
    return published_.crop;
}
// Must run on the image-processing queue after each change of the image, the source or the crop,
// or main-thread readers keep seeing the old one. The three are replaced under one lock, but each
// getter locks for itself, so two getters called in a row may fall on either side of a change.
void QVLayerController::publishLocked() {
    std::lock_guard lock(publishedMutex_);
    published_ = {image_, sourceImage_, cropDescription_};
}
QVImage::Ref QVLayerController::cutImage() const { return readOnQueue(cutImage_); }
// The cast is there because the thumbnail is made on first reading: a const getter may do work and
// fill the members. It waits for the image-processing queue, and for the thumbnails themselves
// when they are not made yet.
QVImage::Ref QVLayerController::thumbnail() const {
    QVImage::Ref r;
    runSynchronouslyOnImageProcessingQueue([&] {
        const_cast<QVLayerController*>(this)->makeThumbnailsLocked();
        r = thumbnail_;
    });
    return r;
}
QVImage::Ref QVLayerController::processedThumbnail() const {
    QVImage::Ref r;
    runSynchronouslyOnImageProcessingQueue([&] {
        const_cast<QVLayerController*>(this)->makeThumbnailsLocked();
        r = processedThumbnail_;
    });
    return r;
}
qv::Rect QVLayerController::processRect() const { return readOnQueue(cropRect_); }
qv::Size QVLayerController::fitSize() const { return readOnQueue(fitSize_); }
// (0, 0) means that no face was found. The cast lets the first call remember its result in the
// members.
QVPoint QVLayerController::preferedFacePoint() const {
    return const_cast<QVLayerController*>(this)->facePointOnce();
}
std::size_t QVLayerController::cachedHDRFrameCount() const {
    std::size_t n = 0;
    runSynchronouslyOnImageProcessingQueue([&] { n = cachedHDRFrames_.size(); });
    return n;
}

// The first call after a new image or crop pays for a whole-image tone map, or waits for the one
// already being made; later calls get the kept image. Null only when there is no source or the
// tone map gave nothing.
QVImage::Ref QVLayerController::sourceProcessedImage() {
    QVImage::Ref r;
    runSynchronouslyOnImageProcessingQueue([&] {
        if (!sourceProcessedImage_) generateSouceProcessedImage();
        r = sourceProcessedImage_;
    });
    return r;
}

// The calls to this method already run on the image-processing queue and it enters that queue
// again, so it relies on runSynchronouslyOnImageProcessingQueue running nested work in place.
void QVLayerController::generateSouceProcessedImage() {
    runSynchronouslyOnImageProcessingQueue([&] {
        const QVImage::Ref source = sourceImage_;
        // Moved out so that the result made ahead is used once at most. A second call finds no
        // future and makes the image itself.
        std::shared_future<QVImage::Ref> pending = std::move(pendingProcessed_);
        pendingProcessed_ = {};
        if (!source) {
            sourceProcessedImage_.reset();
            return;
        }
        if (pending.valid()) {
            // Made ahead for this very source (applyCropLocked drops it otherwise).
            sourceProcessedImage_ = pending.get();
            // Null from the worker means that its tone map failed, so the image is made here after
            // all. The get() above waits when the worker has not finished.
            if (sourceProcessedImage_) return;
        }
        // Loading through the load queue keeps this in turn with a worker that may be loading the
        // same image.
        imageLoadQueue().sync([&] { source->load(); });
        sourceProcessedImage_ = toneMappedWhole(source);
    });
}

std::uint64_t QVLayerController::wholeSourceToneMapCount() { return wholeSourceToneMaps.load(); }
std::uint64_t QVLayerController::thumbnailPairCount() { return thumbnailPairs.load(); }
std::uint64_t QVLayerController::sourceResampleCount() { return sourceResamples.load(); }

// Call it before setImage with the same image and run the returned function on a worker thread.
// applyCropLocked picks up the futures and may wait for them on the image-processing queue, so a
// function that is kept but never run would hold that queue up. A null image gives an empty
// function.
std::function<void()> QVLayerController::prepareForImage(const QVImage::Ref& image) {
    if (!image) return {};
    // The same orientation and crop setImage will use. The image is this thread's alone until it
    // is installed, so its orientation is set here, before it is read on two threads.
    if (image->orientation() != orientation_) image->setOrientation(orientation_);
    const QVCropDescription::Ref d =
        unarchivedDescription_ ? unarchivedDescription_ : QVCropDescription::descriptionForImageSize(pixelSize(image));
    auto prepared = std::make_shared<Prepared>();
    prepared->image = image;
    prepared->orientation = orientation_;
    // No description counts as an uncropped image. takePrepared applies the same rule, so the two
    // sides agree on what "identity" means.
    prepared->identity = !d || d->isIdentity();
    if (d) {
        prepared->cropRect = d->cropRect();
        prepared->rotation = d->rotation();
    }
    using Thumbnails = std::pair<QVImage::Ref, QVImage::Ref>;
    // The promises sit in shared pointers because std::function demands a copyable callable and a
    // promise can only be moved.
    auto croppedPromise = std::make_shared<std::promise<QVImage::Ref>>();
    auto thumbnailsPromise = std::make_shared<std::promise<Thumbnails>>();
    auto processedPromise = std::make_shared<std::promise<QVImage::Ref>>();
    prepared->cropped = croppedPromise->get_future().share();
    prepared->thumbnails = thumbnailsPromise->get_future().share();
    prepared->processed = processedPromise->get_future().share();
    {
        // The slot is filled here and emptied on the image-processing queue, hence the lock. It
        // holds one preparation: a newer one replaces an earlier one that was never taken.
        std::lock_guard lock(preparedMutex_);
        prepared_ = prepared;
    }
    // A strong reference, held by the returned function: the controller and its load queue must
    // outlive the work even if the document closes meanwhile.
    auto me = shared_from_this();
    const bool identity = prepared->identity;
    const qv::Rect rect = prepared->cropRect;
    const double rotation = prepared->rotation;
    // In the order the window needs them: the source, the layers panel's thumbnail, the canvas's
    // base. Whatever fails here is made again on the queue when needed (null results).
    return [me, image, identity, rect, rotation, croppedPromise, thumbnailsPromise, processedPromise] {
        QVImage::Ref cropped;
        try {
            me->imageLoadQueue().sync([&] { image->load(); });
            cropped = identity ? image : image->cropByRect(rect, rotation);
        } catch (...) {
            // Each promise is settled on every path. One left unset would throw a broken-promise
            // error at whoever waits on its future, so failures are handed over as null or as an
            // empty pair.
            croppedPromise->set_value(nullptr);
            thumbnailsPromise->set_value({});
            processedPromise->set_value(nullptr);
            return;
        }
        croppedPromise->set_value(cropped);
        // A crop without pixels leaves the whole image as the source (applyCropLocked says so).
        const QVImage::Ref source = cropped ? cropped : image;
        Thumbnails thumbnails;
        try {
            thumbnails = me->makeThumbnails(source);
        } catch (...) {
            thumbnails = {};
        }
        thumbnailsPromise->set_value(thumbnails);
        QVImage::Ref processed;
        try {
            processed = toneMappedWhole(source);
        } catch (...) {
            processed = nullptr;
        }
        processedPromise->set_value(processed);
    };
}

// Uses nothing but its argument and an atomic counter, so it can run on the load's worker as well
// as on the queue. The second image is a separate copy of the thumbnail: the filter writes in
// place and would otherwise tone-map the plain one too. Either both come from the same source or
// the pair is empty or lacks its second half.
std::pair<QVImage::Ref, QVImage::Ref> QVLayerController::makeThumbnails(const QVImage::Ref& source) const {
    QVImage::Ref thumbnail = makeThumbnail(source);
    if (!thumbnail) return {};
    // Tone-mapped as a cut of the whole source: the filter is told the source's size.
    const qv::Size ts = pixelSize(thumbnail);
    const qv::Rect whole{0, 0, ts.width, ts.height};
    QVImage::Ref processed = thumbnail->QVImageFromRect(whole, ts, true);
    if (processed) QVTonalMapFilter::filterImage(processed, pixelSize(source), whole);
    ++thumbnailPairs;
    return {thumbnail, processed};
}

// Hands over the work made ahead if it was made for this image object, this orientation and this
// crop, and null otherwise. The slot is emptied either way, so a preparation that does not fit
// cannot hold on to its image or be matched against a later one.
std::shared_ptr<QVLayerController::Prepared> QVLayerController::takePrepared(const QVImage::Ref& image,
                                                                          const QVCropDescription::Ref& d) {
    std::shared_ptr<Prepared> p;
    {
        std::lock_guard lock(preparedMutex_);
        p = std::move(prepared_);
        prepared_.reset();
    }
    if (!p || !image || p->image != image || p->orientation != orientation_) return nullptr;
    const bool identity = !d || d->isIdentity();
    if (identity != p->identity) return nullptr;
    // Exact equality is enough: the prepared values were copied from a description, not worked out
    // anew. A crop moved by one pixel since then fails the test and the caller crops for itself.
    if (!identity && !(sameRect(d->cropRect(), p->cropRect) && d->rotation() == p->rotation)) return nullptr;
    return p;
}

// Cuts first and tone-maps only the tile, which spares the tone map of the whole image when a
// source other than the current one is previewed.
QVImage::Ref QVLayerController::tileImageWithSourceImage(const QVImage::Ref& source, qv::Rect rect, qv::Size fitSize) {
    if (!source) return nullptr;
    imageLoadQueue().sync([&] { source->load(); });
    QVImage::Ref tile;
    runSynchronouslyOnImageProcessingQueue([&] {
        tile = source->QVImageFromRect(rect, fitSize, true);
        if (tile) QVTonalMapFilter::filterImage(tile, pixelSize(sourceImage_ ? sourceImage_ : source), rect);
    });
    return tile;
}

QVImage::Ref QVLayerController::makeThumbnail(const QVImage::Ref& source) const {
    if (!source) return nullptr;
    // The tighter side decides. For a 6000 x 4000 image the factor is kThumbnailSide / 6000, so
    // the width meets the limit and the height stays below it. An image that already fits both
    // ways is copied at its own size and never enlarged.
    const double s = std::min(kThumbnailSide / double(source->imageWidth()), kThumbnailSide / double(source->imageHeight()));
    return s < 1 ? source->QVImageConstrainedToSize({kThumbnailSide, kThumbnailSide}) : source->copy();
}

// Cuts for the current region. Null means that there is no source or no region yet, and callers
// treat it as "no cut", not as an error.
QVImage::Ref QVLayerController::cutFromSource(const QVImage::Ref& source) {
    if (!source || isZeroRect(cropRect_)) return nullptr;
    return cutOf(source, cropRect_, fitSize_);
}

QVImage::Ref QVLayerController::cutOf(const QVImage::Ref& source, qv::Rect rect, qv::Size fit) {
    // The whole source brought smaller; the canvas ends it at the last whole pixel of the picture,
    // so less than a pixel of the picture may be left out at the far edges.
    const qv::Size s = pixelSize(source);
    // Example: a 6000 x 4000 source shown at 1500 x 1000, four source pixels to one on screen. A
    // rectangle 5997 wide still counts as the whole, since 3 x 1500 = 4500 is less than 5997; at
    // 5996 wide 4 x 1500 = 6000 is not, and the cut is treated as an ordinary region.
    const bool fitted = rect.x == 0 && rect.y == 0 && rect.width <= s.width && rect.height <= s.height &&
                        fit.width < rect.width && fit.height <= rect.height &&
                        (s.width - rect.width) * fit.width < rect.width &&
                        (s.height - rect.height) * fit.height < rect.height;
    // One slot for the plain source and one for the tone-mapped one, so a render that needs both
    // does not push one out with the other. Other images, such as bracket frames, get no slot and
    // are resampled each time.
    const int slot = source == sourceImage_ ? 0 : source == sourceProcessedImage_ ? 1 : -1;
    auto resample = [&] {
        // Only cuts that shrink the source are counted; a cut at the source's own scale or larger
        // is not.
        if (fit.width < rect.width || fit.height < rect.height) ++sourceResamples;
        return source->QVImageFromRect(rect, fit, true);
    };
    if (!fitted || slot < 0) return resample();
    FittedCut& kept = fittedCuts_[slot];
    // The source is held weakly, so the cache does not keep a replaced image in memory, and a new
    // image at the same address cannot pass for the old one. The caller receives a copy because it
    // may write into its cut.
    if (kept.cut && kept.source.lock() == source && sameRect(kept.rect, rect) && kept.fit.width == fit.width &&
        kept.fit.height == fit.height)
        return copyOf(kept.cut);
    QVImage::Ref cut = resample();
    // Emptied first, so that a failed or oversized cut does not leave the previous one behind.
    kept = {};
    // The limit is 4194304 pixels: a fit of 2400 x 1600 (3840000) is kept, one of 2560 x 1700
    // (4352000) is not. A copy is stored because the cut itself goes to the caller.
    if (cut && fit.width * fit.height <= kKeptFitPixels) kept = {source, rect, fit, copyOf(cut)};
    return cut;
}

// Installs the image, derives the source by applying the crop, then brings the layers in line and
// only then tells observers, so they find everything in place. A null image is ignored and the
// current one stays.
void QVLayerController::setImage(const QVImage::Ref& image) {
    if (!image) return;
    // Frame cuts and textured copies were made from the previous image, so they are dropped before
    // the new one is installed.
    resetCachedHDRCutImages();
    resetCachedTextures();
    QVCropDescription::Ref description;
    runSynchronouslyOnImageProcessingQueue([&] {
        image_ = image;
        publishLocked();
        // Written only when it differs: prepareForImage may have set it, and a worker may be
        // reading the image now.
        if (image->orientation() != orientation_) image->setOrientation(orientation_);
        // The crop read from a document waits in unarchivedDescription_ until its image arrives.
        // It is used for that one image and cleared below; the next image starts with a
        // description made for its own size.
        description = unarchivedDescription_ ? unarchivedDescription_
                                             : QVCropDescription::descriptionForImageSize(pixelSize(image));
        unarchivedDescription_.reset();
    });
    // The two-argument form registers no undo. The notice is held back with false because the
    // layers are not configured yet; it is posted at the end of this method.
    setCropDescription(description, false);
    const qv::Size size = pixelSize(image);
    // layers() makes the bottom layer when there is no stack yet, so the first image of a new
    // document also creates its stack.
    const auto& stack = layers();
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const QVLayer::Ref& layer = stack[i];
        // A zero size marks a layer that has never met an image. Layers that already have a size
        // keep it, and their masks with it.
        if (layer->originalSize().width == 0 && layer->originalSize().height == 0) {
            layer->configureWithSize(size);
            if (auto m = layer->mask()) m->setFirstLayerMode(true);
        }
        if (auto m = layer->mask()) m->setOriginalImage(image);
        // The bottom layer takes the image's camera record whatever its source index says; a layer
        // above takes it only when it is set to the original image.
        const bool original = i == 0 || layer->originalSourceIndex() == QVOriginalSourceOriginalImage;
        layer->prepareForCamData(original ? image->camData() : QVNeutralCamData());
    }
    post(QVLayerControllerNewImageIsSetNotification);
    post(QVLayerControllerNewCroppedImageIsSetNotification);
}

// ---- crop ----

void QVLayerController::setCropDescription(const QVCropDescription::Ref& description) {
    // The undo action calls this same method, which registers the crop it replaces, and so redo
    // works too. Nothing is registered for the first crop, as there is no earlier one to return
    // to. The capture is weak so that the undo stack does not keep a closed document alive.
    if (QVCropDescription::Ref current = cropDescription()) {
        if (qv::UndoManager* undo = QVCurrentUndoManager()) {
            std::weak_ptr<QVLayerController> weak = weak_from_this();
            undo->registerUndo(
                [weak, current] {
                    if (auto me = weak.lock()) me->setCropDescription(current);
                },
                this);
        }
    }
    post(QVLayerControllerApplyingCropDescriptionDidStart);
    std::weak_ptr<QVLayerController> weak = weak_from_this();
    // Applied in a later turn of the main queue, after the observers of the start notice have run.
    // The finish notice follows once the crop is in place; if the controller is gone by then,
    // neither happens.
    QVLayersMainQueue().async([weak, description] {
        auto me = weak.lock();
        if (!me) return;
        me->setCropDescription(description, true);
        me->post(QVLayerControllerApplyingCropDescriptionDidFinish);
    });
}

// Descriptions are compared as objects, not by value: setting the same object again does nothing
// and posts nothing, while an equal crop in another object is applied in full.
void QVLayerController::setCropDescription(const QVCropDescription::Ref& description, bool postNotification) {
    bool same = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        if (description == cropDescription_) {
            same = true;
            return;
        }
        applyCropLocked(description);
    });
    if (!same && postNotification) post(QVLayerControllerNewCroppedImageIsSetNotification);
}

// Must run on the image-processing queue. Everything derived from the old crop is dropped first,
// then the new source is set, and the expensive images are left to be made on demand. Anything new
// that is computed from sourceImage_ and kept has to be cleared here as well.
void QVLayerController::applyCropLocked(const QVCropDescription::Ref& d) {
    cropDescription_ = d;
    publishLocked();
    // Frame sources are cropped like the merged image; kept across a crop they would no longer
    // match it, so they are read again on their next use.
    cachedHDRFrames_.clear();
    for (FittedCut& kept : fittedCuts_) kept = {};
    for (const auto& layer : layers_) layer->setCropDescription(d);
    // These futures belong to the previous source. They are set again below only when the
    // preparation matches the new image and crop; left standing, they would pair the new source
    // with the old picture's thumbnails and tone map.
    pendingProcessed_ = {};
    pendingThumbnails_ = {};
    earlySourceCut_.reset();
    // A crop may be set before there is an image; the description is kept and nothing is derived
    // from it yet.
    if (!image_) return;
    const std::shared_ptr<Prepared> prepared = takePrepared(image_, d);
    if (!d || d->isIdentity()) {
        // Uncropped, the source is the image object itself and not a copy. previewTileForRect
        // relies on this: it compares the two pointers to find out whether a crop is in force.
        sourceImage_ = image_;
    } else {
        // The get() waits if the worker is still cropping, which is no longer than cropping again
        // here would take from the start.
        QVImage::Ref cropped = prepared ? prepared->cropped.get() : image_->cropByRect(d->cropRect(), d->rotation());
        if (!cropped) QV_LOG_ERROR("crop: the crop rectangle holds no pixel; the whole image is used");
        sourceImage_ = cropped ? cropped : image_;
    }
    if (prepared) {
        pendingThumbnails_ = prepared->thumbnails;
        pendingProcessed_ = prepared->processed;
    }
    // Lets executeNextRequest learn on the main thread whether there is anything to render without
    // taking a lock or waiting.
    hasSourceImage_ = sourceImage_ != nullptr;
    publishLocked();
    // The tone-mapped source, the thumbnails and the face point are made on their first use on
    // this queue (the first render, a preview tile), not here: the caller, usually the main
    // thread, would wait for a whole-image tone map. A tone-mapped source made ahead is taken
    // then (pendingProcessed_).
    sourceProcessedImage_.reset();
    thumbnail_.reset();
    processedThumbnail_.reset();
    // The old point stays in preferedFacePoint_, but it is not read as a result until a new search
    // has set this flag again.
    facesFound_ = false;
}

// Does nothing when the thumbnail exists, so any reader can call it first. The pair made ahead is
// used when there is one; if the worker's came back empty, both thumbnails are made here. Must run
// on the image-processing queue.
void QVLayerController::makeThumbnailsLocked() {
    std::shared_future<std::pair<QVImage::Ref, QVImage::Ref>> pending = std::move(pendingThumbnails_);
    pendingThumbnails_ = {};
    if (thumbnail_ || !sourceImage_) return;
    // Made ahead for this very source (applyCropLocked drops them otherwise).
    if (pending.valid()) std::tie(thumbnail_, processedThumbnail_) = pending.get();
    if (!thumbnail_) std::tie(thumbnail_, processedThumbnail_) = makeThumbnails(sourceImage_);
}

// Goes through the undoable setter, so the reset can be taken back. Without an image there is no
// size to describe and nothing happens.
void QVLayerController::resetCropDescription() {
    if (QVImage::Ref i = image()) setCropDescription(QVCropDescription::descriptionForImageSize(pixelSize(i)));
}

namespace {
// The centre of the first face in the picture, fractions of its size, y up; (0, 0) when none.
// Pure: runs on any thread, outside the image-processing queue.
QVPoint detectFace(const QVImage::Ref& t) {
    cv::CascadeClassifier* cascade = faceCascade();
    if (!t || !t->data() || !cascade) return {};
    const int w = int(t->imageWidth()), h = int(t->imageHeight());
    cv::Mat grey(h, w, CV_8UC1);
    // Rows are stepped by the image's stride, counted in floats, because a row may be longer than
    // its pixels.
    const std::size_t stride = t->bytesPerRow() / sizeof(float);
    for (int y = 0; y < h; ++y) {
        const float* row = t->data() + std::size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            const float* p = row + 4 * x;
            // Channels 1 to 3 are weighted with the Rec. 601 luma factors for red, green and blue;
            // channel 0 is not used. After clamping, 0.5 becomes 128 (127.5 + 0.5) and 1.0 becomes
            // 255, since the cast cuts off the fraction.
            const float Y = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
            grey.at<std::uint8_t>(y, x) = std::uint8_t(std::clamp(Y, 0.f, 1.f) * 255.f + 0.5f);
        }
    }
    std::vector<cv::Rect> faces;
    try {
        cv::equalizeHist(grey, grey);
        // One classifier serves every thread; its search keeps buffers of its own.
        static std::mutex searchMutex;
        std::lock_guard lock(searchMutex);
        // The search window grows by 10 percent a step, a hit needs three neighbouring ones, and
        // faces smaller than 24 x 24 pixels of the thumbnail are not reported.
        cascade->detectMultiScale(grey, faces, 1.1, 3, 0, cv::Size(24, 24));
    } catch (const cv::Exception& e) {
        QV_LOG_ERROR("face search: %s", e.what());
        return {};
    }
    if (faces.empty()) return {};
    // The first hit is taken, which need not be the largest. In a 400 x 300 thumbnail a face at
    // (100, 60), 80 x 80 in size, gives x = 140 / 400 = 0.35 and y = 1 - 100 / 300, about 0.67.
    const cv::Rect& f = faces.front();
    // Fractions of the thumbnail, y counted upwards as the rest of the geometry is.
    return {(f.x + f.width / 2.0) / w, 1.0 - (f.y + f.height / 2.0) / h};
}

std::mutex& faceDetectorMutex() {
    static std::mutex m;
    return m;
}
// Hands out a reference to the shared function, so callers must hold faceDetectorMutex() while
// they read or replace it. An empty function means the built-in search.
std::function<QVPoint(const QVImage::Ref&)>& faceDetector() {
    static std::function<QVPoint(const QVImage::Ref&)> detector;
    return detector;
}
// The function is copied under the lock and called after it is released, so a slow search does not
// block setFaceDetectorForTesting, and a replacement does not pull the function away while it
// runs.
QVPoint runFaceDetector(const QVImage::Ref& thumbnail) {
    std::function<QVPoint(const QVImage::Ref&)> detector;
    {
        std::lock_guard lock(faceDetectorMutex());
        detector = faceDetector();
    }
    return detector ? detector(thumbnail) : detectFace(thumbnail);
}
}  // namespace

void QVLayerController::setFaceDetectorForTesting(std::function<QVPoint(const QVImage::Ref&)> detector) {
    std::lock_guard lock(faceDetectorMutex());
    faceDetector() = std::move(detector);
}

QVPoint QVLayerController::facePointOnce() {
    // On the image-processing queue the search has to run in place. From any other thread it takes
    // three steps: read the thumbnail on the queue, search outside it, and go back to store the
    // result.
    if (QVIsOnImageProcessingQueue()) {
        if (!facesFound_) findFaces();
        return preferedFacePoint_;
    }
    QVImage::Ref thumbnail;
    QVPoint point;
    bool found = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        makeThumbnailsLocked();
        thumbnail = thumbnail_;
        found = facesFound_;
        point = preferedFacePoint_;
    });
    if (found) return point;
    // The search (a classifier over the thumbnail, slow the first time it is loaded) runs on the
    // caller's thread: held on the image-processing queue, it would hold up the first render and
    // every main-thread read waiting behind it.
    point = runFaceDetector(thumbnail);
    // Things may have moved on during the search. If another thread stored a point first, that one
    // is returned so that callers agree. If the crop changed, the thumbnail is a different object
    // and the point is returned but not remembered. Comparing the pointers is what keeps an old
    // picture's face from being stored for a new one.
    runSynchronouslyOnImageProcessingQueue([&] {
        if (facesFound_) {
            point = preferedFacePoint_;
        } else if (thumbnail_ == thumbnail) {
            facesFound_ = true;
            preferedFacePoint_ = point;
        }
    });
    return point;
}

// The flag is set whatever the search gives, so a picture without a face is searched once and not
// on every call until the next crop or image.
void QVLayerController::findFaces() {
    runSynchronouslyOnImageProcessingQueue([&] {
        facesFound_ = true;
        makeThumbnailsLocked();
        preferedFacePoint_ = runFaceDetector(thumbnail_);
    });
}

// ---- render region ----

void QVLayerController::setProcessRect(qv::Rect rect, qv::Size fit, bool forceUpdate) {
    // An unchanged region costs no new cut and leaves the layers' caches alone.
    // getFullsizeOutputImage passes forceUpdate because it has dropped the cut although the region
    // is the same.
    if (!forceUpdate) {
        bool same = false;
        runSynchronouslyOnImageProcessingQueue([&] {
            same = sameRect(rect, cropRect_) && fit.width == fitSize_.width && fit.height == fitSize_.height;
        });
        if (same) return;
    }
    auto me = shared_from_this();
    QVImageProcessingQueue().async([me, rect, fit] {
        // Only the cuts depend on the region. The decoded frames and their thumbnails stay, so a
        // pan does not decode them again.
        for (auto& [index, entry] : me->cachedHDRFrames_) entry.cut.reset();
        me->cropRect_ = rect;
        me->fitSize_ = fit;
        me->earlySourceCut_.reset();
        // Without a cut getOutputImage renders nothing, which is how an empty region switches the
        // canvas render off.
        if (isZeroRect(rect)) {
            me->cutImage_.reset();
        } else {
            // A new image's tone-mapped source may still be in the making on the load's worker:
            // the render after this cut also needs the untone-mapped source's, which is made
            // meanwhile instead of after the wait.
            const std::shared_future<QVImage::Ref>& pending = me->pendingProcessed_;
            // The wait of zero seconds only asks whether the worker has finished. This must come
            // before generateSouceProcessedImage, which takes the future out of pendingProcessed_;
            // `pending` is a reference to that member and would be empty afterwards.
            if (!me->sourceProcessedImage_ && pending.valid() &&
                pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                me->earlySourceCut_ = me->cutFromSource(me->sourceImage_);
            if (!me->sourceProcessedImage_) me->generateSouceProcessedImage();
            me->cutImage_ = me->sourceProcessedImage_ ? me->cutOf(me->sourceProcessedImage_, rect, fit) : nullptr;
        }
        // Each layer's cached pictures were made for the previous cut.
        for (const auto& layer : me->layers_) layer->resetCache();
    });
}

// The flag chooses between two cuts of the current region: a copy of the tone-mapped one when set,
// the untone-mapped source's when not. Nothing is turned grey here. Null when there is no region.
QVImage::Ref QVLayerController::originalCutImageGrayscaled(bool grayscaled) {
    QVImage::Ref r;
    runSynchronouslyOnImageProcessingQueue([&] { r = grayscaled ? copyOf(cutImage_) : cutFromSource(sourceImage_); });
    return r;
}

// ---- bracket-frame cache ----

void QVLayerController::getCutImageForHDRFrame(std::int64_t index, QVImage::Ref* cut, QVImage::Ref* thumb,
                                               QVImage::Ref* source) {
    // The three outputs are optional and are written only when the frame is at hand. After a bad
    // index or an unreadable frame they keep their old values, so callers start them at null and
    // test them afterwards.
    FrameEntry found;
    bool complete = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        auto it = cachedHDRFrames_.find(index);
        if (it == cachedHDRFrames_.end()) {
            // The index may come from a document, so negative numbers and those past the last
            // frame are turned away before they are used.
            if (!image_ || index < 0 || std::size_t(index) >= image_->hdrFrames().size()) return;
            std::string error;
            QVImage::Ref frame = QVImage::withData(image_->hdrFrames()[std::size_t(index)], &error);
            if (!frame) {
                QV_LOG_ERROR("bracket frame %lld cannot be read: %s", static_cast<long long>(index), error.c_str());
                return;
            }
            if (cropDescription_ && !cropDescription_->isIdentity()) {
                // When the crop yields no image the whole frame is used.
                if (QVImage::Ref c = frame->cropByRect(cropDescription_->cropRect(), cropDescription_->rotation())) frame = c;
            }
            // The thumbnail is made from the frame after cropping, so it shows the same part of
            // the scene as the other layers' thumbnails.
            it = cachedHDRFrames_.emplace(index, FrameEntry{nullptr, makeThumbnail(frame), frame}).first;
        }
        // Without a render region there is no cut; the source still serves full-size renders.
        if (!it->second.cut) it->second.cut = cutFromSource(it->second.source);
        found = it->second;
        complete = true;
    });
    if (!complete) return;
    if (cut) *cut = found.cut;
    if (thumb) *thumb = found.thumbnail;
    if (source) *source = found.source;
}

// Drops only the cuts; decoded frames and thumbnails remain, and getCutImageForHDRFrame makes a
// cut again when one is asked for.
void QVLayerController::resetCachedHDRCutImages() {
    runSynchronouslyOnImageProcessingQueue([&] {
        for (auto& [index, entry] : cachedHDRFrames_) entry.cut.reset();
    });
}

// Each entry holds a whole decoded frame, so those that no layer in the stack has as its source
// are let go. One that is chosen again later is decoded anew.
void QVLayerController::resetUnusedOriginalSourceCaches() {
    runSynchronouslyOnImageProcessingQueue([&] {
        for (auto it = cachedHDRFrames_.begin(); it != cachedHDRFrames_.end();) {
            const bool used = std::any_of(layers_.begin(), layers_.end(),
                                          [&](const QVLayer::Ref& l) { return l->originalSourceIndex() == it->first; });
            // erase() hands back the iterator after the removed entry; advancing the erased one
            // would be undefined.
            it = used ? std::next(it) : cachedHDRFrames_.erase(it);
        }
    });
}


// ---- textured-source cache ----

QVImage::Ref QVLayerController::getTexturedImageWithTexture(const QVTexture::Ref& texture, const QVImage::Ref& source) {
    // Used by the full-size render, where the texture goes over the whole picture; the canvas
    // render applies its texture to the cut instead. The result is the cached object itself and
    // not a copy. Null comes back when there is no texture or source, or when the copy fails.
    if (!texture || !source) return nullptr;
    QVImage::Ref result;
    runSynchronouslyOnImageProcessingQueue([&] {
        // Keyed by the pair itself: a sum of the two hashes lets different pairs meet.
        const auto key = std::make_pair(source.get(), texture->hash());
        auto it = cachedTextures_.find(key);
        // The key holds a bare address, which a new image may get after the old one is freed. The
        // weak reference tells the two apart: it must still lead to this very source.
        if (it != cachedTextures_.end() && it->second.source.lock() == source) {
            result = it->second.image;
            return;
        }
        QVImage::Ref copy = source->copy();
        if (!copy) return;
        const qv::Size s = pixelSize(copy);
        QVTextureFilter::filterImage(copy, texture, s, {0, 0, s.width, s.height});
        cachedTextures_[key] = TextureEntry{source, copy};
        result = copy;
    });
    return result;
}

void QVLayerController::resetCachedTextures() {
    // Queued, not waited for, from another thread: the main thread would otherwise wait for the
    // render running there, and whatever reads the cache runs on that queue after the clearing.
    if (QVIsOnImageProcessingQueue()) {
        cachedTextures_.clear();
        return;
    }
    auto me = shared_from_this();
    QVImageProcessingQueue().async([me] { me->cachedTextures_.clear(); });
}

std::size_t QVLayerController::cachedTextureCount() const {
    std::size_t n = 0;
    runSynchronouslyOnImageProcessingQueue([&] { n = cachedTextures_.size(); });
    return n;
}

// ---- layer stack ----

const std::vector<QVLayer::Ref>& QVLayerController::layers() {
    // The stack is made on first use. Methods that read layers_ directly do not create it and may
    // find it empty.
    if (!stackCreated_) createStack();
    return layers_;
}

void QVLayerController::createStack() {
    // Set before anything else: insertLayer posts a notice, and an observer that calls layers() in
    // answer would otherwise start a second stack.
    stackCreated_ = true;
    QVLayer::Ref bottom = QVLayer::firstLayer();
    for (const auto& g : bottom->groups()) g->setupEffectsToDefaultValuesForLayerIndex(0);
    // The name is given before the insertion, so insertLayer does not take this for a new numbered
    // layer. That also skips its sizing and mask set-up, which setImage does for layers without a
    // size.
    bottom->setName(QVLocalizedString("Original Image"));
    insertLayer(bottom, nullptr, false);
    bottom->setOriginalSourceIndex(QVOriginalSourceOriginalImage);
}

bool QVLayerController::canAddLayer() { return layers().size() < kMaxLayers; }

// Compares objects, not contents. -1 for null and for a layer outside the stack; callers must test
// for it before they use the number as an index.
std::int64_t QVLayerController::indexOfLayer(const QVLayer* layer) const {
    for (std::size_t i = 0; i < layers_.size(); ++i)
        if (layers_[i].get() == layer) return std::int64_t(i);
    return -1;
}

// Counting goes through canAddLayer, which makes the bottom layer first if need be, so a layer
// added to a fresh document lands on a real stack.
QVLayer::Ref QVLayerController::addLayerAboveLayer(const QVLayer::Ref& below) {
    if (!canAddLayer()) {
        QV_LOG_WARNING("the layer stack already holds %zu layers", kMaxLayers);
        return nullptr;
    }
    QVLayer::Ref layer = QVLayer::talvernLayer();
    return insertLayer(layer, below, true) ? layer : nullptr;
}

QVLayer::Ref QVLayerController::insertCopiedLayer(const QVLayer::Ref& original, const QVLayer::Ref& below) {
    if (!original || !canAddLayer()) {
        if (original) QV_LOG_WARNING("the layer stack already holds %zu layers", kMaxLayers);
        return nullptr;
    }
    QVLayer::Ref copy = original->copy();
    if (!copy) return nullptr;
    // A copy of the bottom layer would start from the original image again and hide what lies
    // below it. With no source of its own it works on the picture of the layers beneath.
    if (!layers_.empty() && layers_.front() == original) copy->setOriginalSourceIndex(QVOriginalSourceNone, true, true);
    const QVImage::Ref source = sourceImage();
    copy->prepareForCamData(copy->originalSourceIndex() == QVOriginalSourceOriginalImage
                                ? (source ? source->camData() : zeroCamData())
                                : QVNeutralCamData());
    // Named before insertLayer, which treats a layer without a name as new and would configure its
    // size and mask afresh.
    copy->setName(original->name().value_or("") + " copy");
    if (!insertLayer(copy, below, true)) return nullptr;
    const auto& from = original->groups();
    const auto& to = copy->groups();
    // The first group's values are carried over once more, matched by position up to the shorter
    // of the two lists. The notice for effect 0 then makes the copy treat its first group as
    // changed from the start.
    if (!from.empty() && !to.empty()) {
        const auto& ps = from.front()->parameters();
        const auto& ts = to.front()->parameters();
        for (std::size_t i = 0; i < ps.size() && i < ts.size(); ++i)
            to.front()->applyPresetParameter(from.front()->presetParameterWithParameter(ps[i]), ts[i], false);
        copy->groupDidChangeEffectAtIndex(*to.front(), 0);
    }
    return copy;
}

// `aboveIndex` counts in the stack as it stands before the move. With A, B, C, D, moving B above
// index 2 blanks B's place, inserts at 3 (A, -, C, B, D) and removes the blank: A, C, B, D. The
// blank keeps the indexes steady until the insertion is done, whichever way the layer moves. An
// index past the end puts it on top.
void QVLayerController::moveLayer(const QVLayer::Ref& layer, std::size_t aboveIndex) {
    runSynchronouslyOnImageProcessingQueue([&] {
        const std::int64_t from = indexOfLayer(layer.get());
        if (from < 0) return;
        std::vector<QVLayer::Ref> list = layers_;
        list[std::size_t(from)] = nullptr;
        const std::size_t at = std::min(aboveIndex + 1, list.size());
        list.insert(list.begin() + std::ptrdiff_t(at), layer);
        list.erase(std::find(list.begin(), list.end(), nullptr));
        layers_ = std::move(list);
        // Every layer is reset, since a move changes what lies beneath those between the old place
        // and the new.
        for (const auto& l : layers_) l->resetCache();
    });
    setNeedsDisplay();
}

// A layer's input is the picture of those below, so a change at one index makes the caches from
// there upwards stale, while the ones underneath stay good. Call it on the image-processing queue.
void QVLayerController::resetLayerCachesFrom(std::size_t index) {
    for (std::size_t i = index; i < layers_.size(); ++i) layers_[i]->resetCache();
}

// Adds the layer just above `below` and returns false, with nothing changed, when the layer is
// null or the stack is full. The parent is set first, then the layer list changes on the
// image-processing queue so that no render sees it half done, and the count notice comes last.
bool QVLayerController::insertLayer(const QVLayer::Ref& layer, const QVLayer::Ref& below, bool prepareUndo) {
    if (!layer) return false;
    if (layers_.size() >= kMaxLayers) {
        QV_LOG_WARNING("the layer stack already holds %zu layers; no layer is inserted", kMaxLayers);
        return false;
    }
    stackCreated_ = true;
    std::shared_ptr<QVChildDelegate> me = shared_from_this();
    layer->setParent(me);
    std::size_t at = 0;
    QVImageProcessingQueue().sync([&] {
        layer->setCropDescription(cropDescription_);
        // No name marks a brand-new layer, which also gets its size, mask image and camera record
        // here. Copies and layers brought back by undo have a name and keep what they carry.
        if (!layer->name()) {
            char name[256];
            // The number is the count before the insertion: with only the bottom layer present the
            // new one is number 1.
            std::snprintf(name, sizeof name, "%s %lu", QVLocalizedString("Layer").c_str(),
                          static_cast<unsigned long>(layers_.size()));
            layer->setName(name);
            if (image_) {
                layer->configureWithSize(pixelSize(image_));
                if (auto m = layer->mask()) {
                    m->setOriginalImage(image_);
                    m->setFirstLayerMode(true);
                }
            }
            if (!layers_.empty()) layer->prepareForCamData(QVNeutralCamData());
        }
        // With `below` at index 1 the layer goes to 2 and those above move up. When `below` is
        // null or not in the stack, the layer goes in at 0, underneath the others.
        const std::int64_t b = below ? indexOfLayer(below.get()) : -1;
        at = b < 0 ? 0 : std::size_t(b) + 1;
        layers_.insert(layers_.begin() + std::ptrdiff_t(at), layer);
        resetLayerCachesFrom(at);
    });
    if (prepareUndo) {
        if (qv::UndoManager* undo = QVCurrentUndoManager()) {
            std::weak_ptr<QVLayerController> weak = weak_from_this();
            // The undo action holds the layer strongly, so it survives while it is out of the
            // stack. removeLayer registers the way back in turn, which is what makes redo work.
            undo->registerUndo(
                [weak, layer] {
                    if (auto c = weak.lock()) c->removeLayer(layer);
                },
                this);
        }
    }
    post(QVLayerControllerLayerCountDidChangeNotification, {{QVChangedIndexKey, std::int64_t(at)}});
    return true;
}

// Returns false for the bottom layer, for null and for a layer outside the stack, since
// indexOfLayer gives 0 or -1 for these. Undo puts the layer back above the neighbour it had.
bool QVLayerController::removeLayer(const QVLayer::Ref& layer) {
    const std::int64_t i = indexOfLayer(layer.get());
    // The bottom layer carries the document's tone mapping; a removal needs a layer below.
    if (i <= 0) {
        QV_LOG_WARNING(i == 0 ? "the bottom layer cannot be removed" : "the layer is not in the stack");
        return false;
    }
    QVLayer::Ref below;
    // Cut loose before the list changes, so that later changes of the removed layer no longer
    // reach this controller.
    layer->setParent({});
    QVImageProcessingQueue().sync([&] {
        below = layers_[std::size_t(i) - 1];
        // Done while the layer is still in the list: its own caches are emptied too, along with
        // those of the layers that were built on its picture.
        resetLayerCachesFrom(std::size_t(i));
        layers_.erase(layers_.begin() + i);
    });
    setNeedsDisplay();
    if (qv::UndoManager* undo = QVCurrentUndoManager()) {
        std::weak_ptr<QVLayerController> weak = weak_from_this();
        undo->registerUndo(
            [weak, layer, below] {
                if (auto c = weak.lock()) c->insertLayer(layer, below, true);
            },
            this);
    }
    // Carries the index of the layer below, which still exists; removing index 2 reports 1.
    post(QVLayerControllerLayerCountDidChangeNotification, {{QVChangedIndexKey, i - 1}});
    return true;
}

// ---- render requests ----

void QVLayerController::getOutputImages(ImagesHandler handler) {
    // Two requests wait at most, besides the one being rendered. With A and B waiting, C pushes
    // out A, whose handler is never called. A fast run of changes thus costs a few renders, not
    // one for each change.
    if (queuedCallbacks_.size() >= 2) dropWaitingRequest();
    if (postingStateNotice_) {
        // The first counter goes down again when the render begins or the request is dropped; the
        // second only grows. childDidChangeState reads them to find out whether a render for a
        // notice is still to come or has been asked for meanwhile.
        ++noticeRendersNotBegun_;
        ++noticeRendersAsked_;
    }
    queuedCallbacks_.push_back({std::move(handler), postingStateNotice_});
    executeNextRequest();
}

void QVLayerController::getOutputImagesDroppingWaiting(ImagesHandler handler) {
    while (!queuedCallbacks_.empty()) dropWaitingRequest();
    getOutputImages(std::move(handler));
}

// The oldest waiting request, uncalled.
void QVLayerController::dropWaitingRequest() {
    if (queuedCallbacks_.front().answersNotice) --noticeRendersNotBegun_;
    queuedCallbacks_.erase(queuedCallbacks_.begin());
}

std::size_t QVLayerController::waitingRequestCount() const { return queuedCallbacks_.size(); }

void QVLayerController::executeNextRequest() {
    // One render at a time: executing_ stays set until the result has been delivered on the main
    // queue, and the next request is started from there.
    if (executing_ || queuedCallbacks_.empty()) return;
    ImagesHandler handler = std::move(queuedCallbacks_.front().handler);
    const bool answersNotice = queuedCallbacks_.front().answersNotice;
    queuedCallbacks_.erase(queuedCallbacks_.begin());
    executing_ = true;
    // The flag, not sourceImage(): reading the image would wait on the main thread for whatever
    // runs on the image-processing queue (a cut, another document's render).
    if (!hasSourceImage_) {
        if (answersNotice) --noticeRendersNotBegun_;
        // The handler is still called, with nulls, so its caller is not left waiting. executing_
        // is set during the call, so a request made by the handler is only queued and is then
        // picked up by the call below.
        if (handler) handler(nullptr, nullptr);
        executing_ = false;
        executeNextRequest();
        return;
    }
    auto me = shared_from_this();
    QVImageProcessingQueue().async([me, handler = std::move(handler), answersNotice]() mutable {
        // The canvas shows what it renders for a state notification (or a region render that
        // comes after it); what other callers render may be shown nowhere.
        if (answersNotice) {
            for (const auto& layer : me->layers_) layer->noteRenderBegins();
            // Lowered only as the render begins. A change looked at earlier on this queue could
            // therefore count on this render to show it.
            --me->noticeRendersNotBegun_;
        }
        QVImage::Ref image, thumb;
        me->getOutputImage(&image, &thumb);
        QVLayersMainQueue().async([me, handler = std::move(handler), image, thumb] {
            if (me->executing_) {
                qv::UserInfo info;
                if (image) info[QVLayerControllerImageKey] = image;
                if (thumb) info[QVLayerControllerThumbnailKey] = thumb;
                me->post(QVLayerControllerDidGenerateImagesNotification, std::move(info));
                // Called after the notice and before executing_ is cleared, so a request made by
                // either joins the list and does not start a second render.
                if (handler) handler(image, thumb);
            }
            me->executing_ = false;
            me->executeNextRequest();
        });
    });
}

// Renders the region for the canvas in three steps: look for a layer that still holds its picture,
// run the enabled layers above it up to the active one, and draw the overlays. Layers above the
// active one are not shown. With no active layer in the stack or no cut, the outputs are not
// touched.
void QVLayerController::getOutputImage(QVImage::Ref* outImage, QVImage::Ref* outThumb) {
    runSynchronouslyOnImageProcessingQueue([&] {
        const QVLayer::Ref active = QVLayerCoordinator::activeLayer();
        const std::int64_t a = active ? indexOfLayer(active.get()) : -1;
        // The full-size render leaves the layers marked as exporting; the mark is taken off here
        // before the canvas uses them.
        for (const auto& l : layers_) l->setProcessingForExport(false);
        if (a < 0 || !cutImage_) return;
        makeThumbnailsLocked();
        const std::int64_t start = std::min<std::int64_t>(std::int64_t(layers_.size()) - 1, a);
        QVProgress::beginBackgroundProgress();
        struct EndProgress {
            // A destructor does this so that the progress started above ends on every way out of
            // the block, an exception included.
            ~EndProgress() { QVProgress::endBackgroundProgress(); }
        } endProgress;

        QVImage::Ref running, runningThumb;
        std::int64_t resume = 0;
        // From the active layer down, each enabled layer is asked for its picture before it is
        // given a new input. One that answers still holds a usable result, and the walk resumes
        // just above it. With layer 3 active and layer 2 answering, only layer 3 runs; if layer 3
        // itself answers, none does.
        for (std::int64_t i = start; i >= 0; --i) {
            const QVLayer::Ref& layer = layers_[std::size_t(i)];
            if (!layer->enabled()) continue;
            layer->prepareForProcess();
            QVImage::Ref img, th;
            layer->getOutputImage(&img, &th);
            if (img) {
                running = img;
                runningThumb = th;
                resume = i + 1;
                break;
            }
        }
        QVImage::Ref base;  // the untone-mapped cut, made once when needed
        auto baseCut = [&] {
            // The cut made early is taken out of its member, so it serves one render at most and
            // cannot turn up in one for another region.
            if (!base) base = std::exchange(earlySourceCut_, nullptr);
            if (!base) base = cutFromSource(sourceImage_);
            return base;
        };
        if (!running) {
            // No layer had a picture to offer, so the walk starts at the bottom with the plain
            // cut.
            running = baseCut();
            runningThumb = thumbnail_;
            resume = 0;
        }
        for (std::int64_t i = resume; i <= a; ++i) {
            const QVLayer::Ref& layer = layers_[std::size_t(i)];
            if (!layer->enabled()) continue;
            layer->prepareForProcess();
            const std::int64_t source = layer->originalSourceIndex();
            QVImage::Ref input, inputThumb = runningThumb;
            QVCamData cam = QVNeutralCamData();
            const QVTexture::Ref texture = layer->texture();
            if (source == QVOriginalSourceOriginalImage) {
                // Above the bottom the layer starts from the merged image as the export does, so
                // the preview shows what will be exported.
                input = i == 0 ? running : baseCut();
                cam = input ? input->camData() : zeroCamData();
            } else if (source == QVOriginalSourceNone && !texture) {
                // At the bottom, a layer without a source gets the tone-mapped cut. Higher up it
                // gets the picture made so far and the neutral camera record, because that picture
                // is no longer RAW.
                input = i == 0 ? cutImage_ : running;
                if (i == 0 && cutImage_) cam = cutImage_->camData();
            } else if (source == QVOriginalSourceNone) {
                // The texture goes over the picture of the layers below, as in the export, placed
                // on the whole picture through the region; over the merged image instead the
                // preview showed a picture the export does not make.
                input = copyOf(running);
                if (input) QVTextureFilter::filterImage(input, texture, pixelSize(sourceImage_), cropRect_);
                else input = running;
                // The thumbnail is textured as a whole picture of its own size, while the cut
                // above is textured as a region of the whole source. The copies keep the pictures
                // of the layers below free of the texture.
                if (QVImage::Ref th = copyOf(runningThumb)) {
                    const qv::Size ts = pixelSize(th);
                    QVTextureFilter::filterImage(th, texture, ts, {0, 0, ts.width, ts.height});
                    inputThumb = th;
                }
            } else {
                QVImage::Ref cut, th;
                getCutImageForHDRFrame(source, &cut, &th, nullptr);
                // A frame that cannot be read does not stop the render: the layer falls back to
                // the plain cut.
                input = cut ? cut : (i == 0 ? running : baseCut());
                if (th) inputThumb = th;
            }
            // The bottom layer blends over the tone-mapped cut and is given a copy, because
            // cutImage_ serves later renders too. The layers above blend over the picture so far.
            QVImage::Ref blend = i == 0 ? copyOf(cutImage_) : running;
            QVImage::Ref blendThumb = i == 0 ? copyOf(processedThumbnail_) : runningThumb;
            layer->prepareForCamData(cam);
            layer->setInputImage(input, blend, pixelSize(sourceImage_), cropRect_);
            layer->setThumbnail(inputThumb, blendThumb);
            QVImage::Ref img = blend, th = blendThumb;
            layer->getOutputImage(&img, &th);
            running = img;
            runningThumb = th;
        }
        // Drawn once, on the finished picture. The thumbnail is handed out without overlays.
        if (running) applyOverlays(running);
        if (outImage) *outImage = running;
        if (outThumb) *outThumb = runningThumb;
    });
}

void QVLayerController::applyOverlays(QVImage::Ref& output) {
    // Read once, so that a key released on the main thread in the middle cannot make the branches
    // below disagree.
    const bool alternate = showAlternateMode_;
    // One overlay of this chain is drawn at most, in this order: black point, white point, the
    // changing effect's own view, then the plain clipping warnings. The intensity zones and the
    // mask come on top of whichever was chosen.
    if (showBlackOverlayPixels_ && alternate) {
        QVShowMaskEffect::showBlackOverlayPixels(output);
    } else if (showWhiteOverlayPixels_ && alternate) {
        QVShowMaskEffect::showWhiteOverlayPixels(output);
    } else if (isModifying_ && alternateEffect_ != 0 && alternate) {
        auto effect = lastChangedEffect_.lock();
        // An effect of kind 3 brings its own picture, which replaces the output when there is one.
        // The others mark clipped values, at 0.99 for kind 2 and at 0.01 otherwise. The effect is
        // held weakly and may be gone, in which case the marks are drawn.
        if (effect && effect->alternateEffect() == 3) {
            if (QVImage::Ref alt = effect->alternateImage()) output = alt->copy();
        } else {
            QVShowMaskEffect::showClippedValues(output, alternateEffect_ == 2 ? 0.99f : 0.01f);
        }
    } else {
        QVShowMaskEffect::showClippedValues(output, showHighlightsClipping_.load(), showShadowsClipping_.load());
    }
    if (!intensityZoneColors_.empty())
        QVShowMaskEffect::showIntensityLevels(output, visibleIntensityZones_, intensityZoneColors_);
    const QVLayer::Ref active = QVLayerCoordinator::activeLayer();
    if (active && showMask_) {
        // existingMask() and not mask(): showing the overlay must not create a mask for a layer
        // that has none.
        if (QVMask::Ref m = active->existingMask()) {
            const QVMaskPlaneView view{m->data(), m->width(), m->height()};
            // The mask is sized for the uncropped image while the output shows a region of the
            // cropped source, so the crop's rectangle, rotation and image size go along to map one
            // onto the other.
            QVCropGeometry geometry;
            if (cropDescription_) {
                geometry = {cropDescription_->cropRect(), cropDescription_->rotation(), cropDescription_->imageSize()};
            }
            QVShowMaskEffect::showMask(view, output, pixelSize(sourceImage_), cropRect_, geometry);
        }
    }
}

QVImage::Ref QVLayerController::previewTileForRect(qv::Rect rect, qv::Size fit, bool originalSource) {
    QVImage::Ref tile;
    runSynchronouslyOnImageProcessingQueue([&] {
        // With `originalSource` the tile comes from the uncropped image, but only when a crop is
        // in force; without one the two are the same object and the kept tone-mapped source
        // serves.
        if (originalSource && image_ && image_ != sourceImage_) {
            tile = tileImageWithSourceImage(image_, rect, fit);
            return;
        }
        if (!sourceProcessedImage_) generateSouceProcessedImage();
        if (!sourceProcessedImage_) return;
        // The whole source at its own size is the tone-mapped source itself: a copy would cost
        // 0.4 GB and a pass over it at 24 MP.
        const qv::Size s = pixelSize(sourceProcessedImage_);
        const bool whole = sameRect(rect, {0, 0, s.width, s.height}) && fit.width == s.width && fit.height == s.height;
        // For the whole source the shared object itself is returned, so callers must not write
        // into the tile.
        tile = whole ? sourceProcessedImage_ : sourceProcessedImage_->QVImageFromRect(rect, fit, true);
    });
    return tile;
}

bool QVLayerController::getFullsizeOutputImage(QVImage::Ref* output, bool useUncroppedImage, std::string* error) {
    QVImage::Ref running;
    std::string reason;
    // Runs the enabled layers of the stack at the source's own size, whichever layer is active.
    // The render holds the image-processing queue to its end because it changes state that the
    // canvas uses: crops, export marks, cache policy and the base's mode. Those must be put back
    // before the next block runs there.
    runSynchronouslyOnImageProcessingQueue([&] {
        const QVImage::Ref base = useUncroppedImage ? image_ : sourceImage_;
        if (!base) {
            reason = "there is no image to render";
            return;
        }
        QVCropDescription::Ref remembered = cropDescription_;
        if (useUncroppedImage) {
            QVCropDescription::Ref identity = QVCropDescription::descriptionForImageSize(pixelSize(base));
            for (const auto& l : layers_) l->setCropDescription(identity);
        }
        for (const auto& l : layers_) l->setProcessingForExport(!useUncroppedImage);
        // The canvas cut is given up before the large images are made. The forced setProcessRect
        // at the end makes it again.
        cutImage_.reset();
        for (const auto& l : layers_) l->resetCache();
        // Paired with convertToPreviewMode below. The base is the very object the canvas uses, so
        // nothing between the two may leave the block early; that is why the loop breaks and
        // catches instead of returning.
        base->convertToExportMode();
        running = base;
        // True until an enabled layer has rendered. A disabled bottom layer thus hands the role of
        // the first, with its camera record and its blend image, to the next enabled one.
        bool first = true;
        // Whatever a layer throws, the layers are put back below as the loop leaves them.
        try {
            for (const auto& layer : layers_) {
                if (!layer->enabled()) continue;
                layer->setCachePolicy(2);
                layer->setThumbnail(nullptr, nullptr);
                const std::int64_t source = layer->originalSourceIndex();
                QVImage::Ref input;
                QVCamData cam = QVNeutralCamData();
                const QVTexture::Ref texture = layer->texture();
                if (source == QVOriginalSourceOriginalImage) {
                    input = base;
                    cam = base->camData();
                } else if (source == QVOriginalSourceNone && !texture) {
                    input = running;
                    if (first) cam = base->camData();
                } else if (source == QVOriginalSourceNone) {
                    input = getTexturedImageWithTexture(texture, running);
                    if (!input) input = running;
                } else {
                    QVImage::Ref frame;
                    getCutImageForHDRFrame(source, nullptr, nullptr, &frame);
                    input = frame ? frame : running;
                }
                QVImage::Ref blend;
                if (!first) {
                    blend = running;
                } else if (useUncroppedImage) {
                    // The uncropped render blends over a white-balanced copy of the base and not
                    // over the tone-mapped source, which belongs to the cropped picture. The copy
                    // matters: the base is also this layer's input.
                    blend = running->copy();
                    whiteBalanceBlendCopy(blend, cam);
                } else {
                    if (!sourceProcessedImage_) generateSouceProcessedImage();
                    blend = copyOf(sourceProcessedImage_);
                }
                if (!input || !blend) {
                    // The blend image is the picture so far or a copy (of it, or of the tone-mapped
                    // source): with an input there, only a copy came out empty, for want of memory.
                    reason = input ? qv::kNotEnoughMemory : "a layer has no input to render";
                    running.reset();
                    // The policy set at the top of the turn is taken back on every way out of it,
                    // so that the canvas renders find the layers as before.
                    layer->setCachePolicy(0);
                    break;
                }
                layer->prepareForCamData(cam);
                // Depth and colour space are taken from the document's image for both inputs. A
                // frame, a cropped source or a copy then cannot bring other settings into the
                // export.
                input->setExportDepth(image_->exportDepth());
                input->setColorSpaceType(image_->colorSpaceType());
                blend->setExportDepth(image_->exportDepth());
                blend->setColorSpaceType(image_->colorSpaceType());
                const qv::Size bs = pixelSize(blend);
                layer->setInputImage(input, blend, bs, {0, 0, bs.width, bs.height});
                QVImage::Ref out = blend;
                std::string failure;
                layer->getOutputImage(&out, nullptr, &failure);
                layer->setCachePolicy(0);
                if (!out) {
                    // Memory is said as such, so the caller can say what the export needs; any other
                    // fault names the layer and what failed in it.
                    const std::string named = "layer \"" + layer->name().value_or("") + "\" ";
                    reason = failure == qv::kNotEnoughMemory ? failure
                             : failure.empty()               ? named + "produced no image"
                                                             : named + "could not be rendered: " + failure;
                    running.reset();
                    break;
                }
                running = out;
                first = false;
            }
        } catch (const std::exception& e) {
            reason = qv::isOutOfResources(e) ? std::string(qv::kNotEnoughMemory) : std::string(e.what());
            running.reset();
            // By now it is not known which layer threw, so the policy is put back on each of them.
            for (const auto& l : layers_) l->setCachePolicy(0);
        }
        base->convertToPreviewMode();
        if (useUncroppedImage)
            for (const auto& l : layers_) l->setCropDescription(remembered);
        // Forced, since the region is the same as before and would otherwise be skipped with the
        // cut still missing. It is queued, so the new cut is made after this block has ended.
        setProcessRect(cropRect_, fitSize_, true);
    });
    if (!running) {
        if (error) *error = reason.empty() ? "the full-size render produced no image" : reason;
        return false;
    }
    if (output) *output = running;
    return true;
}

// ---- preset thumbnails ----

void QVLayerController::setPresetPreviewSize(qv::Size size) {
    {
        // The lock covers only the size; the cached layer is left to resetPreviewCache. An
        // unchanged size keeps that layer.
        std::lock_guard lock(presetSizeMutex_);
        if (size.width == presetPreviewSize_.width && size.height == presetPreviewSize_.height) return;
        presetPreviewSize_ = size;
    }
    resetPreviewCache();
}

qv::Size QVLayerController::presetPreviewSize() const {
    std::lock_guard lock(presetSizeMutex_);
    return presetPreviewSize_;
}

void QVLayerController::resetPreviewCache() {
    auto me = shared_from_this();
    // The layer is read and written on the preview queue alone, so clearing it there needs no
    // lock, and a preview in progress finishes with the layer it has.
    previewGenerationQueue().async([me] { me->presetPreviewLayer_.reset(); });
}

// Largest rectangle of the preset's shape inside the source, centred, or moved towards a face. For
// a 6000 x 4000 source and a 150 x 150 preset the scale is min(40, 26.67), so it is 4000 x 4000 at
// x = 1000. A face at x = 0.8 moves it by round(0.3 x 5999) = 1800 to 2800, which is held at 2000,
// the last place that fits.
qv::Rect QVLayerController::presetPreviewRect(qv::Size source, qv::Size preset, QVPoint face) {
    const double w = source.width, h = source.height;
    if (preset.width <= 0 || preset.height <= 0) return {};
    const double s = std::min(w / preset.width, h / preset.height);
    qv::Rect r;
    r.width = std::round(preset.width * s);
    r.height = std::round(preset.height * s);
    r.x = std::round((w - r.width) * 0.5);
    r.y = std::round((h - r.height) * 0.5);
    if (face.x != 0 || face.y != 0) {
        r.x += std::round((face.x - 0.5) * (w - 1));
        r.y += std::round((face.y - 0.5) * (h - 1));
        // The rectangle's far side may reach the image's far edge (w, h): measured against the
        // last pixel instead, a rectangle as wide or tall as the image would be pushed outside.
        r.x = std::max(0.0, std::min(r.x, w - r.width));
        r.y = std::max(0.0, std::min(r.y, h - r.height));
    }
    return r;
}

void QVLayerController::setEvFilter(std::shared_ptr<QVEVWBFilter> filter) {
    std::lock_guard lock(evFilterMutex_);
    evFilter_ = std::move(filter);
}

std::shared_ptr<QVEVWBFilter> QVLayerController::evFilter() const {
    // The caller gets its own reference, so a filter replaced in the middle of a render lives
    // until that render is done with it.
    std::lock_guard lock(evFilterMutex_);
    return evFilter_;
}

void QVLayerController::whiteBalanceBlendCopy(const QVImage::Ref& copy, const QVCamData& camData) const {
    const std::shared_ptr<QVEVWBFilter> filter = evFilter();
    if (!filter || !copy) return;
    // The default record belongs to an image that is not RAW, and its blend copy is left as it is.
    // So is any copy while no filter is set.
    if (QVCamDataIsDefault(camData)) return;
    // Source and destination are the same image, so the caller's picture is changed. Pass a copy,
    // never an image that something else still uses.
    filter->filterRawImage(copy.get(), copy.get(), camData.default_temperature, camData.default_green, 1.0f);
}

// Builds private copies of the layers up to the topmost enabled one at or under the active layer,
// runs the lower ones once and keeps the top one with its input loaded. Each preset then costs the
// run of a single small layer. Call it on the preview queue. Null when there is no image, size or
// enabled layer.
QVLayer::Ref QVLayerController::presetPreviewLayer() {
    if (presetPreviewLayer_) return presetPreviewLayer_;
    const qv::Size presetSize = presetPreviewSize();
    std::vector<QVLayer::Ref> stack;
    QVImage::Ref source;
    QVPoint face;
    runSynchronouslyOnImageProcessingQueue([&] {
        // The list is copied on its own queue; the loops below then walk a stack that cannot
        // change under them.
        stack = layers_;
        source = sourceImage_;
    });
    face = facePointOnce();
    const QVLayer::Ref active = QVLayerCoordinator::activeLayer();
    std::int64_t a = -1;
    for (std::size_t i = 0; i < stack.size(); ++i)
        if (stack[i] == active) a = std::int64_t(i);
    if (a < 0 || !source || presetSize.width <= 0 || presetSize.height <= 0) return nullptr;
    std::int64_t k = a;
    while (k >= 0 && !stack[std::size_t(k)]->enabled()) --k;
    if (k < 0) return nullptr;

    const qv::Size sourceSize = pixelSize(source);
    const qv::Rect rect = presetPreviewRect(sourceSize, presetSize, face);
    // Cut straight to the preset's size, so the layers below run on a few pixels and not on the
    // whole source.
    QVImage::Ref base = source->QVImageFromRect(rect, presetSize, true);
    if (!base) return nullptr;
    base->convertToExportMode();
    QVImage::Ref running = base;
    for (std::int64_t p = 0; p <= k; ++p) {
        const QVLayer::Ref& original = stack[std::size_t(p)];
        if (!original->enabled()) continue;
        // Presets are tried on the copy, so the document's own layer, its undo history and its
        // observers notice nothing.
        QVLayer::Ref copy = QVLayer::previewCopy(*original);
        const std::int64_t src = original->originalSourceIndex();
        QVImage::Ref input;
        QVCamData cam = QVNeutralCamData();
        if (src == QVOriginalSourceOriginalImage) {
            input = base;
            cam = base->camData();
        } else if (src == QVOriginalSourceNone && !original->texture()) {
            input = running;
            if (p == 0) cam = base->camData();
        } else if (src == QVOriginalSourceNone) {
            // Over the picture of the layers below, as the canvas shows the layer.
            input = copyOf(running);
            if (input) {
                const qv::Size s = pixelSize(input);
                QVTextureFilter::filterImage(input, original->texture(), s, {0, 0, s.width, s.height});
            }
        } else {
            QVImage::Ref frame;
            getCutImageForHDRFrame(src, nullptr, nullptr, &frame);
            input = frame ? frame->QVImageFromRect(rect, presetSize, true) : nullptr;
        }
        if (!input) input = running;
        // At the bottom, running and the input may be the same object as the base, so the white
        // balance below needs a copy to work on.
        QVImage::Ref blend = p == 0 ? running->copy() : running;
        if (p == 0) whiteBalanceBlendCopy(blend, cam);
        copy->prepareForCamData(cam);
        copy->configureWithSize(sourceSize);
        copy->setInputImage(input, blend, sourceSize, rect);
        if (p < k) {
            copy->setCachePolicy(2);
            QVImage::Ref out = blend;
            copy->getOutputImage(&out, nullptr);
            // When a lower layer gives no picture it is passed over and the preview goes on with
            // the one beneath.
            if (out) running = out;
        } else {
            copy->setCachePolicy(1);
            presetPreviewLayer_ = copy;
        }
    }
    return presetPreviewLayer_;
}

// The preview queue is serial, so requests take turns with the one shared layer, each overwriting
// the values of the preset before it. No preset means the parameters' default values. The handler
// is called on the main queue, with a null image when there is no preview layer.
void QVLayerController::getThumbnailPreviewForPreset(const QVPreset::Ref& preset, ImagesHandler handler) {
    auto me = shared_from_this();
    previewGenerationQueue().async([me, preset, handler = std::move(handler)] {
        QVLayer::Ref layer = me->presetPreviewLayer();
        QVImage::Ref image;
        if (layer) {
            layer->applyPresetValues(preset ? preset->parameters() : std::nullopt, false);
            layer->getOutputImage(&image, nullptr);
        }
        QVLayersMainQueue().async([handler, image] {
            if (handler) handler(image, nullptr);
        });
    });
}

// ---- state ----

void QVLayerController::setNeedsDisplay() {
    // The flag merges requests: after three calls in a row, the first queued block posts the
    // notice and clears the flag, and the other two find it clear and do nothing.
    needsDisplay_ = true;
    std::weak_ptr<QVLayerController> weak = weak_from_this();
    QVLayersMainQueue().async([weak] {
        if (auto me = weak.lock()) me->postStateNotice();
    });
}

void QVLayerController::postStateNotice() {
    if (!needsDisplay_.exchange(false)) return;
    // Up only while observers are being called, so getOutputImages can tell a render asked for in
    // answer to the notice from one that some other caller wants.
    postingStateNotice_ = true;
    post(QVLayerControllerDidChangeStateNotification);
    postingStateNotice_ = false;
}

// `info` tells the two kinds of change apart: null for the layer's own effects or mask, otherwise
// the names of the properties that changed. The last changed effect and its kind are noted first,
// because applyOverlays draws by them while a slider is held.
void QVLayerController::childDidChangeState(QVChild& child, const qv::UserInfo* info) {
    auto* layer = dynamic_cast<QVLayer*>(&child);
    if (!layer) return;
    lastChangedEffect_ = layer->lastChangedEffect();
    lastChangedRect_ = layer->lastChangedRect();
    auto effect = lastChangedEffect_.lock();
    alternateEffect_ = effect ? effect->alternateEffect() : 0;
    if (info) {
        auto it = info->find("originalSourceIndex");
        // The camera record follows the source: the image's own for the original image, the
        // neutral one for a frame or for the picture below.
        if (it != info->end()) {
            const auto* index = std::any_cast<std::int64_t>(&it->second);
            const QVImage::Ref source = sourceImage();
            layer->prepareForCamData(index && *index == QVOriginalSourceOriginalImage
                                         ? (source ? source->camData() : zeroCamData())
                                         : QVNeutralCamData());
        }
        if (info->count("texture") || info->count("textureScaleMode")) resetCachedTextures();
    }
    auto me = shared_from_this();
    const QVLayer* changed = layer;
    // A change of the layer's own effects or mask (no info) reaches the controller a few queue
    // hops after it was made on the image-processing queue; by then the canvas's render for an
    // earlier notification (a stroke's end) may have begun after it and be showing it already. A
    // second render would bring the same picture again, so the redraw is asked for there, in
    // order with the renders, only when the change is still unseen.
    const bool effectsOnly = info == nullptr;
    QVImageProcessingQueue().async([me, changed, effectsOnly] {
        me->resetUnusedOriginalSourceCaches();
        bool inStack = false, resetAbove = false;
        // From the top down to the changed layer: those above were built on its picture and lose
        // their caches, those below are left alone. The changed layer looks after its own. If it
        // has left the stack meanwhile, the loop runs through and resets them all.
        for (std::size_t i = me->layers_.size(); i-- > 0;) {
            if (me->layers_[i].get() == changed) {
                inStack = true;
                break;
            }
            me->layers_[i]->resetCache();
            resetAbove = true;
        }
        if (!effectsOnly) return;
        // Read before the count of renders not begun, which a request raises first.
        const std::uint64_t asked = me->noticeRendersAsked_;
        // Shown by the canvas's render that began after the change, or by one it asked for that
        // has yet to begin (it begins after this, so after the change): the notices of a
        // preset's many values that arrive once the first has been answered ask for nothing.
        if (inStack && !resetAbove && (!changed->hasChangesSinceRender() || me->noticeRendersNotBegun_ > 0)) return;
        // Nor does one looked at here while a redraw notice is being posted, before the canvas
        // has asked for its render: that render, asked for since, begins after this. Deciding
        // on the main thread, where the canvas asks, leaves no moment between the two.
        std::weak_ptr<QVLayerController> weak = me;
        QVLayersMainQueue().async([weak, asked] {
            auto c = weak.lock();
            if (!c || c->noticeRendersAsked_ != asked) return;
            c->needsDisplay_ = true;
            c->postStateNotice();
        });
    });
    // A changed property, such as the blend mode, is not covered by the test above and always asks
    // for a redraw.
    if (!effectsOnly) setNeedsDisplay();
}

namespace {
// A parameter as documents and presets know it: its effect's class and its key there.
struct ParameterKey {
    std::string_view effect, key;
};
// The sliders the panel titles "Shadows" or "Blacks": they show the black point while held.
constexpr ParameterKey kBlackPointParameters[] = {
    {"QVBlackWhiteClippingEffect", "Black"},  {"QVWhitesBlacksEffect", "Blacks"},
    {"QVShadowsEffect", "shadows"},           {"QVNewHDRCompressionShadowsEffect", "Shadows"},
    {"QVHDRHighlightsShadowsEffect", "Shadows"}, {"QVHDRTonalEffect", "Shadows_2"},
    {"QVHMSFilterEffect", "Shadows"},         {"QVTonalContrastEffect", "Shadows"},
    {"QVTonalContrastGlobalEffect", "Shadows"}, {"QVTonalContrastGlobalEffect", "ShadowsM"},
    {"QVTonalMapEffect", "Shadows"},
};
// The sliders titled "Whites", "Highlights" or "Exposure": they show the white point.
constexpr ParameterKey kWhitePointParameters[] = {
    {"QVBlackWhiteClippingEffect", "White"},  {"QVWhitesBlacksEffect", "Whites"},
    {"QVExposureEffect", "Exposure"},         {"QVHDRExposureEffect", "Exposure"},
    {"QVHighlightsEffect", "highlights"},     {"QVNewHDRCompressionHSEffect", "Highlights"},
    {"QVHDRHighlightsShadowsEffect", "Highlights"}, {"QVHDRTonalEffect", "Highlights_2"},
    {"QVHMSFilterEffect", "Higlights"},       {"QVTonalContrastEffect", "Highlights"},
    {"QVTonalContrastGlobalEffect", "Highlights"}, {"QVTonalContrastGlobalEffect", "HighlightsM"},
    {"QVTonalMapEffect", "Highlights"},
};

// Whether the identifier ("<effect>_<key>") names one of `keys`.
template <std::size_t N>
bool isAmong(const QVParameter& parameter, const ParameterKey (&keys)[N]) {
    // "QVShadowsEffect_shadows" matches effect "QVShadowsEffect" (15) and key "shadows" (7), as 15
    // + 1 + 7 is its length of 23. The length is tested first: it keeps the index of the
    // underscore in range and stops a longer key with the same ending from matching. No string is
    // put together.
    const std::string_view id = parameter.identifier();
    for (const ParameterKey& k : keys)
        if (id.size() == k.effect.size() + 1 + k.key.size() && id.starts_with(k.effect) && id[k.effect.size()] == '_' &&
            id.ends_with(k.key))
            return true;
    return false;
}
}  // namespace

bool QVLayerController::showsBlackPointWhileHeld(const QVParameter& parameter) {
    return isAmong(parameter, kBlackPointParameters);
}

bool QVLayerController::showsWhitePointWhileHeld(const QVParameter& parameter) {
    return isAmong(parameter, kWhitePointParameters);
}

void QVLayerController::sliderChanged(const QVParameter::Ref& parameter, QVSliderState state) {
    if (!parameter) return;
    const bool held = QVSliderIsHeld(state);
    if (showsBlackPointWhileHeld(*parameter)) setShowBlackOverlayPixels(held);
    if (showsWhitePointWhileHeld(*parameter)) setShowWhiteOverlayPixels(held);
    // Set for the first change only, so the effect's alternate view in applyOverlays is tied to
    // that state and not to every state that counts as held.
    isModifying_ = state == QVSliderState::FirstChange;
    if (!showAlternateMode_) return;
    auto me = shared_from_this();
    auto effect = lastChangedEffect_.lock();
    // Queued because the effect's alternate image is used by the render on that queue. The effect
    // is captured strongly and is still there when the block runs.
    QVImageProcessingQueue().async([me, effect, parameter, state] {
        if (effect) effect->keepAlternateImageForParameter(state == QVSliderState::FirstChange ? parameter.get() : nullptr);
        // On release the overlay has to go, so a redraw is asked for even though no value has
        // changed. The flag is cleared first, or that render would draw the overlay once more.
        if (state == QVSliderState::Released) {
            me->isModifying_ = false;
            me->setNeedsDisplay();
        }
    });
}

void QVLayerController::activeLayerChanged() {
    resetCachedTextures();
    setNeedsDisplay();
}

void QVLayerController::setShowHighlightsClipping(bool v) {
    showHighlightsClipping_ = v;
    post(QVLayerControllerClippingModeChangedNotification);
    setNeedsDisplay();
}

void QVLayerController::setShowShadowsClipping(bool v) {
    showShadowsClipping_ = v;
    post(QVLayerControllerClippingModeChangedNotification);
    setNeedsDisplay();
}

void QVLayerController::setShowBlackOverlayPixels(bool v) {
    // exchange() sets the flag and gives the old value in one step, so repeated slider notices
    // cost nothing. The redraw depends on the alternate mode, as applyOverlays shows these pixels
    // only while it is on.
    if (showBlackOverlayPixels_.exchange(v) == v) return;
    if (showAlternateMode_) setNeedsDisplay();
}

void QVLayerController::setShowWhiteOverlayPixels(bool v) {
    if (showWhiteOverlayPixels_.exchange(v) == v) return;
    if (showAlternateMode_) setNeedsDisplay();
}

void QVLayerController::setShowAlternateMode(bool v) {
    // Turning the mode on or off matters only if something is there to show: a held black or white
    // point slider here, or a changing effect with a view of its own in the next line.
    if (showAlternateMode_.exchange(v) != v && (showBlackOverlayPixels_ || showWhiteOverlayPixels_)) setNeedsDisplay();
    if (isModifying_ && alternateEffect_ != 0) setNeedsDisplay();
}

void QVLayerController::setVisibleIntensityZones(std::vector<std::int64_t> zones) {
    // Swapped on the image-processing queue, where applyOverlays reads the list, so a render never
    // sees it half replaced.
    runSynchronouslyOnImageProcessingQueue([&] { visibleIntensityZones_ = std::move(zones); });
    setNeedsDisplay();
}

void QVLayerController::setOrientation(std::int32_t orientation) {
    if (orientation == orientation_) return;
    if (qv::UndoManager* undo = QVCurrentUndoManager()) {
        const std::int32_t old = orientation_;
        std::weak_ptr<QVLayerController> weak = weak_from_this();
        // Undo goes through this method again, which registers the value it replaces, and so redo
        // works. An unchanged orientation returns above and leaves no empty step in the undo
        // history.
        undo->registerUndo(
            [weak, old] {
                if (auto me = weak.lock()) me->setOrientation(old);
            },
            this);
    }
    orientation_ = orientation;
    if (QVImage::Ref i = image()) i->setOrientation(orientation);
    post(QVLayerControllerDidChangeOrientationNotification);
}

void QVLayerController::resetParameters() {
    for (const auto& layer : layers())
        for (const auto& g : layer->groups())
            for (const auto& p : g->parameters()) p->reset();
}

// ---- archive ----

void QVLayerController::registerArchiveClasses() {
    // Needed before a document is read. The layer classes go first, as the controller's archive
    // contains layers, and repeated calls do nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        QVRegisterLayerClasses();
        qv::ArchiveClassRegistry::shared().registerClass(
            kClassName, {"NSObject"},
            [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> { return QVLayerController::decode(u); });
    });
}

void QVLayerController::encode(qv::KeyedArchiver& a) const {
    QVCropDescription::Ref d;
    std::vector<QVLayer::Ref> list;
    runSynchronouslyOnImageProcessingQueue([&] {
        // A document saved before its image was set has its crop only in unarchivedDescription_;
        // without this fallback that crop would be lost on saving.
        d = cropDescription_ ? cropDescription_ : unarchivedDescription_;
        // Reads the member and not layers(), so saving does not create a stack. One never made is
        // written as an empty list.
        list = layers_;
    });
    if (d) a.encodeObject(d, "_cropDescription");
    qv::ArchiveValue::Array layers;
    for (const auto& l : list) layers.push_back(qv::ArchiveValue::object(l));
    a.encodeArray(layers, "_layers");
    a.encodeInt32(orientation_, "_orientation");
}

QVLayerController::Ref QVLayerController::decode(qv::KeyedUnarchiver& u) {
    // Goes through make(), so a controller read from a document gets the same observers as a new
    // one, and the shared pointer needed for the parent links exists.
    Ref c = make();
    if (u.containsValueForKey("_cropDescription"))
        c->unarchivedDescription_ = u.decodeObjectOfClass<QVCropDescription>("_cropDescription");
    // A document may hold the stack as its first object without a key.
    std::optional<qv::ArchiveValue::Array> list =
        u.containsValueForKey("_layers") ? u.decodeArray("_layers") : u.decodeArray("$0");
    if (list) {
        for (const auto& v : *list) {
            auto layer = std::dynamic_pointer_cast<QVLayer>(v.objectValue());
            if (!layer) {
                // The archive is marked as failed and nothing is returned: a foreign object or too
                // many layers refuses the whole document rather than opening part of it.
                u.failWithError("the layer list holds something that is not a layer");
                return nullptr;
            }
            if (c->layers_.size() >= kMaxLayers) {
                u.failWithError("the document holds more than ten layers");
                return nullptr;
            }
            c->layers_.push_back(layer);
        }
        // An empty list leaves the flag down, and layers() then makes the default bottom layer on
        // first use.
        c->stackCreated_ = !c->layers_.empty();
    }
    c->orientation_ = u.decodeInt32("_orientation");
    std::shared_ptr<QVChildDelegate> parent = c;
    // Parents are set once the whole list has been accepted, so a layer of a refused document
    // never points to the discarded controller.
    for (const auto& l : c->layers_) l->setParent(parent);
    return c;
}
