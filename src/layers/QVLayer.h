#pragma once
// QVLayer: one layer of a document. An ordered stack of adjustment groups applied to the
// layer's source, a mask limiting where the result shows, a blend mode and an opacity (held by the
// finishing "Layer" group), an optional texture, a name and an on/off switch.
//
// Rendering: the layer runs two chains in lockstep, the full-size chain of the requested region
// and the thumbnail chain of the small preview, each with its own processing context and its own
// copy of the groups (the thumbnail twins); an effect and its twin run side by side. The output of selected effects is kept as their cached
// image, so after a change only the changed effect and those after it run again.
//
// Threads: setters and group notices arrive on the main thread; rendering, cache bookkeeping,
// invalidation and twin mirroring run on the image-processing queue; notifications are posted on
// the main thread (through the layers' main queue when the work was queued).

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "effects/QVChild.h"
#include "effects/QVEffectsSupport.h"
#include "effects/QVGroup.h"
#include "effects/QVPreprocessor.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"
#include "layercore/QVCropDescription.h"
#include "layercore/QVMask.h"
#include "presets/QVPreset.h"
#include "presets/QVTexture.h"

inline constexpr std::int64_t QVOriginalSourceOriginalImage = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t QVOriginalSourceNone = -1;

extern const char* const kQVLayerDidChangeNameNotification;       // "QVLayerDidChangeNameNotification"
extern const char* const kQVLayerDidChangeBlendModeNotification;  // "QVLayerDidChangeBlendModeNotification"
extern const char* const kQVLayerDidChangeTextureNotification;    // "kQVLayerDidChangeTextureNotification"
extern const char* const kQVLayerDidChangeSourceNotification;     // "QVLayerDidChangeSourceNotification"
extern const char* const kQVLayerDidChangeOpacityNotification;    // "QVLayerDidChangeOpacityNotification"
extern const char* const kQVLayerDidChangeStateNotification;      // "QVLayerDidChangeStateNotification"

// The neutral camera record of an image that isn't RAW.
QVCamData QVNeutralCamData();

// Registers the layer (and the mask, crop description and texture) archive classes, once.
void QVRegisterLayerClasses();

class QVLayer : public QVChild, public QVChildDelegate, public QVGroupDelegate, public QVObservable {
    struct Private {};

public:
    using Ref = std::shared_ptr<QVLayer>;
    static constexpr const char* kClassName = "QVLayer";
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

    // The bottom layer's stack (with the collapsed tone-mapping group) and any other layer's.
    static Ref firstLayer();
    static Ref talvernLayer();
    static Ref layerIsFirstLayer(bool first);
    // The class names of a default stack, in order: the adjustment groups' list of a new layer's
    // stack (QVNewLayerGroupClassNames).
    static std::vector<std::string> defaultGroupClassNames(bool first);
    // A layer holding copies of the groups.
    static Ref withGroups(const std::vector<QVGroup::Ref>& groups);
    explicit QVLayer(Private);
    ~QVLayer() override;

    // Written to a keyed archive and read back: shares nothing, caches empty, not a first layer.
    // nullptr when the archive cannot be written or read (logged).
    Ref copy() const;

    // ---- groups ----
    const std::vector<QVGroup::Ref>& groups() const { return groups_; }
    // The twins, made on first read.
    const std::vector<QVGroup::Ref>& thumbnailGroups() const;

    // ---- properties (main thread) ----
    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool enabled);
    // Without telling the parent: for renders of part of the stack that restore the flag after.
    void setEnabledQuietly(bool enabled) { enabled_ = enabled; }
    const std::optional<std::string>& name() const { return name_; }
    void setName(const std::string& name) { setName(name, false); }
    void setName(const std::string& name, bool prepareUndo);
    const std::optional<std::string>& originalLayerName() const { return originalLayerName_; }
    void setOriginalLayerName(std::optional<std::string> n) { originalLayerName_ = std::move(n); }
    bool isCustomName() const;
    static std::string frameStringWithSourceIndex(std::int64_t index);

    std::int64_t originalSourceIndex() const { return originalSourceIndex_.load(); }
    void setOriginalSourceIndex(std::int64_t index) { setOriginalSourceIndex(index, false, true); }
    void setOriginalSourceIndex(std::int64_t index, bool prepareUndo, bool resetTexture = true);

    std::int32_t blendMode() const { return blendMode_.load(); }
    void setBlendMode(std::int32_t mode) { setBlendMode(mode, false); }
    void setBlendMode(std::int32_t mode, bool prepareUndo);

    float opacity() const;
    void setOpacity(float opacity) { setOpacity(opacity, true); }
    void setOpacity(float opacity, bool undoable);
    void recalculateFinalValue();

    QVTexture::Ref texture() const;
    void setTexture(QVTexture::Ref texture) { setTexture(std::move(texture), false, true); }
    void setTexture(QVTexture::Ref texture, bool prepareUndo, bool resetOriginalSource = true);
    void setTextureScaleMode(std::uint64_t mode, bool prepareUndo);

    // Made on first read when the original size is not zero; nullptr otherwise.
    QVMask::Ref mask();
    // The mask without making one.
    QVMask::Ref existingMask() const;
    void setMask(QVMask::Ref mask);
    void setMaskEnabled(bool enabled, bool prepareUndo);
    void configureWithSize(qv::Size size);
    qv::Size originalSize() const { return originalSize_; }

    void setCropDescription(QVCropDescription::Ref description);
    QVCropDescription::Ref cropDescription() const;
    bool processingForExport() const { return processingForExport_.load(); }
    void setProcessingForExport(bool v);
    std::int32_t cachePolicy() const { return cachePolicy_.load(); }
    void setCachePolicy(std::int32_t policy) { cachePolicy_ = policy; }
    bool isFirstLayer() const { return isFirstLayer_; }
    void setIsFirstLayer(bool v) { isFirstLayer_ = v; }
    std::shared_ptr<QVEffect> lastChangedEffect() const;
    qv::Rect lastChangedRect() const;

    // A preset's values: every presettable parameter takes the stored value of its group (by
    // identifier) or its default, and every group is switched on; with or without undo.
    void applyPresetValues(const std::optional<QVPresetParameterMap>& values, bool undoable);

    // A private copy for preset previews: copies of the groups (values, switches, opacity), the
    // source, blend mode and texture, no mask; it posts nothing for these and registers no undo.
    static Ref previewCopy(const QVLayer& original);

    // ---- rendering (image-processing queue) ----
    void prepareForCamData(const QVCamData& camData);
    const QVCamData& camData() const { return camData_; }
    void setInputImage(const QVImage::Ref& input, const QVImage::Ref& blend, qv::Size originalSize, qv::Rect cropRect);
    void setThumbnail(const QVImage::Ref& thumbnail, const QVImage::Ref& blendThumbnail);
    void prepareForProcess();
    // Copies of the outputs; nothing is written when there is no input (image null, thumbnail
    // untouched). thumbnail may be null. `failure`: see processImageNoCache (the cached walk
    // leaves a failing effect out and reports nothing).
    void getOutputImage(QVImage::Ref* image, QVImage::Ref* thumbnail, std::string* failure = nullptr);
    // Queued on the image-processing queue when called from elsewhere (never waits).
    void resetCache();
    // The uncached walk. Without `failure` an effect that fails is left out of the picture, as in
    // the cached walk; with it the walk stops there and hands back nothing, with the reason in
    // `failure`: qv::kNotEnoughMemory when memory or a thread ran short, else the effect's class
    // and its reason. An export must not carry a picture that lacks one of its effects.
    QVImage::Ref processImageNoCache(std::string* failure = nullptr);
    // Whether a change reached the layer's effects or caches after the last render that the
    // canvas asked for began (image-processing queue): that render, begun after the change, shows
    // it, and the notice of the change, arriving later, needs no render of its own. The controller
    // notes the render's beginning (noteRenderBegins, image-processing queue).
    bool hasChangesSinceRender() const;
    void noteRenderBegins();
    // The effects' own estimates of the work left for `image`: changed effects without a cached
    // image, in enabled groups that process for the image's camera data.
    std::int64_t estimatedWorkForImage(const QVImage::Ref& image);
    bool hasInput() const;

    // ---- QVChildDelegate / QVGroupDelegate ----
    void childDidChangeState(QVChild&, const qv::UserInfo*) override {}
    void childDidToggleModifying(QVChild&) override {}
    void groupDidToggleEnabled(QVGroup& group, bool enabled) override;
    void groupDidChangeEffectAtIndex(QVGroup& group, std::int64_t index) override;
    void groupEffectDidChangeModifyingState(QVGroup& group, QVEffect& effect) override;

    // ---- archive ----
    std::string archiveClassName() const override { return kClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    static Ref decode(qv::KeyedUnarchiver& unarchiver);

    // Whether `group` is a QVFinalGroup or a subclass of it (by its registered class chain).
    static bool isFinalGroup(const QVGroup& group);

private:
    struct Position {
        std::int64_t group = kNone, effect = kNone;
    };
    Ref self() { return std::static_pointer_cast<QVLayer>(shared_from_this()); }
    std::shared_ptr<QVChildDelegate> parentDelegate() const { return parent(); }
    void adoptGroups(const std::vector<QVGroup::Ref>& groups);
    std::int64_t indexOfGroup(const QVGroup& group) const;
    void observeMask();
    void maskChanged(const qv::Notification& n);
    void scheduleStateNotification();
    void postOnMain(const char* name);
    void registerUndo(std::function<void(QVLayer&)> action);
    void notifyParent(const qv::UserInfo* info);
    void resetCacheLocked();
    void processImageUsingCache(QVImage::Ref* image, QVImage::Ref* thumbnail);

    std::vector<QVGroup::Ref> groups_;
    mutable std::vector<QVGroup::Ref> thumbnailGroups_;
    mutable std::once_flag twinsOnce_;
    // Twins register no undo: they report to an undo manager that records nothing.
    qv::NotificationCenter twinCenter_;
    mutable qv::UndoManager twinUndo_{&twinCenter_};

    std::atomic<bool> enabled_{true};
    std::optional<std::string> name_;
    std::optional<std::string> originalLayerName_;
    std::atomic<std::int64_t> originalSourceIndex_{QVOriginalSourceNone};
    std::atomic<std::int32_t> blendMode_{0};
    mutable std::mutex textureMutex_;
    QVTexture::Ref texture_;
    QVMask::Ref mask_;
    qv::ScopedObserver maskObserver_;
    qv::Size originalSize_{};
    bool isFirstLayer_ = false;
    std::atomic<bool> processingForExport_{false};
    std::atomic<std::int32_t> cachePolicy_{0};
    mutable std::mutex changeMutex_;
    std::weak_ptr<QVEffect> lastChangedEffect_;
    qv::Rect lastChangedRect_{};

    // Rendering state, image-processing queue only (except the invalidated set, under a lock).
    QVPreprocessor full_;
    QVPreprocessor thumb_;
    QVCamData camData_{};
    mutable std::mutex invalidatedMutex_;
    std::set<const QVEffect*> invalidated_;
    Position lastChanged_{0, 0};
    Position cachePosition_{};
    std::uint64_t changes_ = 1, changesRendered_ = 0;
    std::atomic<bool> statePending_{false};
};
