/*
 * Turns a stack of effect groups into a layer's picture, with a twin stack that renders the
 * thumbnail beside it. Edits arrive as group notices, which copy values to the twins and mark the
 * effects whose cached images are stale. For a render, prepareForCamData comes before
 * setInputImage and setThumbnail, which pass the stored camera data on; prepareForProcess then
 * drops the stale images and getOutputImage runs the chain from what is left. The cached images
 * and the render's bookkeeping are handled on the image processing queue. Copying a layer goes
 * through the same encode and decode as saving it.
 */
#include "layers/QVLayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "effects/QVClassRegistry.h"
#include "effects/QVCustomCellParameter.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "foundation/ResourceFailure.h"
#include "kernels/work_plane.h"
#include "layers/QVLayersSupport.h"
#include "layercore/QVImageProcessingQueue.h"
#include "services/QVStatistics.h"

#include "layergroups/QVFinalGroup/QVFinalEffect.h"
#include "layergroups/QVLayerGroups.h"

const char* const kQVLayerDidChangeNameNotification = "QVLayerDidChangeNameNotification";
const char* const kQVLayerDidChangeBlendModeNotification = "QVLayerDidChangeBlendModeNotification";
// The text itself starts with a k, unlike its neighbours, so listeners have to use the constant
// rather than spell the name out.
const char* const kQVLayerDidChangeTextureNotification = "kQVLayerDidChangeTextureNotification";
const char* const kQVLayerDidChangeSourceNotification = "QVLayerDidChangeSourceNotification";
const char* const kQVLayerDidChangeOpacityNotification = "QVLayerDidChangeOpacityNotification";
const char* const kQVLayerDidChangeStateNotification = "QVLayerDidChangeStateNotification";

namespace {
constexpr const char* kFinalGroup = "QVFinalGroup";
constexpr const char* kFinalEffect = "QVFinalEffect";

// Compares raw bytes, so 0.0 against -0.0 counts as a difference. The cost of such a mismatch is
// that prepareForCamData prepares the effects once more.
bool camDataEqual(const QVCamData& a, const QVCamData& b) { return std::memcmp(&a, &b, sizeof(QVCamData)) == 0; }

// Finds the finishing effects by type rather than by position, so subclasses are reached too,
// wherever they stand in the stack.
void forEachFinalEffect(const std::vector<QVGroup::Ref>& groups, std::int32_t mode) {
    for (const auto& g : groups)
        for (const auto& e : g->effects())
            if (auto f = std::dynamic_pointer_cast<QVFinalEffect>(e)) f->setBlendMode(std::uint32_t(mode));
}

// An effect that fails leaves its scratch output unwritten; the render goes on without that effect
// (its input passes through) rather than carrying whatever the scratch buffer held.
void runOrPassThrough(const QVEffect::Ref& effect, const QVImage::Ref& in, const QVImage::Ref& out,
                      const QVImage::Ref& thumbnail, QVPreprocessor& preprocessor) {
    // With a null buffer on either side there is nothing to copy, so that case leaves here
    // together with success, before the warning.
    if (effect->processImage(in, out, thumbnail, preprocessor) || !in->data() || !out->data()) return;
    QV_LOG_WARNING("layer render: %s failed and is left out of the picture", effect->archiveClassName().c_str());
    // The pixels are taken as one block of four floats each: a 100 x 50 image copies 100 * 50 * 16
    // = 80,000 bytes. Equal sizes are required because a different width would shift the rows.
    if (in->imageWidth() == out->imageWidth() && in->imageHeight() == out->imageHeight())
        std::memcpy(out->data(), in->data(), std::size_t(in->imageWidth()) * in->imageHeight() * 4 * sizeof(float));
}
}  // namespace

QVCamData QVNeutralCamData() { return QVDefaultCamData(); }

void QVRegisterLayerClasses() {
    // The flag makes repeated calls harmless, which lets copy() call this each time before it
    // unarchives.
    static std::once_flag once;
    std::call_once(once, [] {
        QVRegisterLayersCoreClasses();
        QVTexture::registerArchiveClass();
        qv::ArchiveClassRegistry::shared().registerClass(
            QVLayer::kClassName, {"QVChild", "NSObject"},
            [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> { return QVLayer::decode(u); });
    });
}

// ---- creation ----

QVLayer::QVLayer(Private) {
    // The twins and the groups of a preview copy are pointed at this manager. With registration
    // off, values written to them leave no steps on the user's undo stack.
    twinUndo_.disableUndoRegistration();
    QVConnectLayersUndo();
}

QVLayer::~QVLayer() = default;

std::vector<std::string> QVLayer::defaultGroupClassNames(bool first) {
    // The adjustment groups' own list of a new layer's stack: one list for the stack the product
    // builds and the order its tests pin.
    return QVNewLayerGroupClassNames(first ? 0 : 1);
}

// Builds the default stack by class name. A name that is not registered, or that yields no group,
// is skipped, so the layer can have fewer groups than the list and positions must not be taken
// from the list.
QVLayer::Ref QVLayer::layerIsFirstLayer(bool first) {
    std::vector<QVGroup::Ref> groups;
    for (const std::string& name : defaultGroupClassNames(first)) {
        if (!QVClassRegistry::shared().isRegistered(name)) {
            QV_LOG_WARNING("layer stack: group class %s is not available; the layer is built without it", name.c_str());
            continue;
        }
        QVGroup::Ref g = QVMakeGroup(name);
        if (!g) continue;
        if (name == "QVNewHDRCompressionGroup") g->setExpanded(false);
        groups.push_back(std::move(g));
    }
    Ref layer = withGroups(groups);
    layer->isFirstLayer_ = first;
    return layer;
}

QVLayer::Ref QVLayer::firstLayer() { return layerIsFirstLayer(true); }
QVLayer::Ref QVLayer::talvernLayer() { return layerIsFirstLayer(false); }

// The layer gets copies, so the caller's groups keep their own parent and values. Null entries are
// dropped. The layer is made before the groups are adopted because adoptGroups needs a shared
// pointer that already owns it.
QVLayer::Ref QVLayer::withGroups(const std::vector<QVGroup::Ref>& groups) {
    auto layer = std::make_shared<QVLayer>(Private{});
    std::vector<QVGroup::Ref> copies;
    for (const auto& g : groups)
        if (g) copies.push_back(g->copy());
    layer->adoptGroups(copies);
    return layer;
}

void QVLayer::adoptGroups(const std::vector<QVGroup::Ref>& groups) {
    groups_ = groups;
    // shared_from_this throws while no shared_ptr owns the layer, which is why the constructor
    // cannot do this step.
    std::shared_ptr<QVChildDelegate> me = std::static_pointer_cast<QVLayer>(shared_from_this());
    for (const auto& g : groups_) g->setParent(me);
}

// Builds the twins on the first call, from the values the groups hold at that moment; later edits
// are carried over by groupDidChangeEffectAtIndex. Twin g belongs to group g, and the notices and
// the render index both lists with the same number. call_once covers first calls coming from
// different threads.
const std::vector<QVGroup::Ref>& QVLayer::thumbnailGroups() const {
    std::call_once(twinsOnce_, [this] {
        for (const auto& g : groups_) {
            QVGroup::Ref twin = g->copy();
            twin->setUndoManager(&twinUndo_);
            thumbnailGroups_.push_back(std::move(twin));
        }
    });
    return thumbnailGroups_;
}

// Copies by archiving and unarchiving, so a field reaches the copy only if encode and decode
// handle it; cached images and undo steps stay behind. Returns null when either half fails.
QVLayer::Ref QVLayer::copy() const {
    QVRegisterLayerClasses();
    Ref me = std::static_pointer_cast<QVLayer>(std::const_pointer_cast<QVChild>(shared_from_this()));
    qv::ArchiveResult archived = qv::KeyedArchiver::archivedDataWithRootObject(me);
    if (!archived) {
        QV_LOG_ERROR("layer copy: %s", archived.error.c_str());
        return nullptr;
    }
    auto result = qv::KeyedUnarchiver::unarchiveObjectWithData(archived.bytes);
    auto layer = std::dynamic_pointer_cast<QVLayer>(result.object);
    if (!layer) {
        QV_LOG_ERROR("layer copy: %s", result.error.c_str());
        return nullptr;
    }
    // A layer flagged as first reports a fixed opacity of 100. Clearing the flag lets the copy
    // report the value of its own finishing group.
    layer->isFirstLayer_ = false;
    return layer;
}

// Parameters the preset does not mention go back to their defaults, so the result does not depend
// on what was set before. Without values, or for a group missing from the map, that means a reset
// of each parameter that may be part of a preset; the others keep their value.
void QVLayer::applyPresetValues(const std::optional<QVPresetParameterMap>& values, bool undoable) {
    for (const auto& group : groups_) {
        const std::map<std::string, QVParameter::Ref>* stored = nullptr;
        if (values) {
            auto it = values->find(group->identifier());
            if (it != values->end()) stored = &it->second;
        }
        for (const auto& p : group->parameters()) {
            if (!p->canBeAddedToPreset()) continue;
            // Without a stored map the iterator is a default-constructed one that may not be
            // compared, so the test below checks the map pointer first.
            auto found = stored ? stored->find(p->identifier()) : std::map<std::string, QVParameter::Ref>::const_iterator{};
            if (stored && found != stored->end()) {
                group->applyPresetParameter(found->second, p, undoable);
            } else if (undoable) {
                p->reset();
            } else {
                p->resetNoUndo();
            }
        }
        // Switched on even when the preset does not name the group.
        group->setEnabled(true);
    }
}

// Makes a layer for trying out looks without touching the original: the groups are copied, the
// texture object is shared, and name and mask are not taken over. The fields are written directly
// instead of through the setters, so nobody is notified and no undo step arises.
QVLayer::Ref QVLayer::previewCopy(const QVLayer& original) {
    Ref copy = withGroups(original.groups_);
    for (const auto& g : copy->groups_) g->setUndoManager(&copy->twinUndo_);
    copy->enabled_ = original.enabled();
    copy->originalSourceIndex_ = original.originalSourceIndex();
    copy->blendMode_ = original.blendMode();
    forEachFinalEffect(copy->groups_, original.blendMode());
    copy->texture_ = original.texture();
    return copy;
}

// ---- helpers ----

std::int64_t QVLayer::indexOfGroup(const QVGroup& group) const {
    // Compares addresses, so a twin or a copy of a group gives -1. The notice handlers use that to
    // ignore groups that are not in this stack.
    for (std::size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i].get() == &group) return std::int64_t(i);
    return -1;
}

// Looks through the whole class chain, so a group derived from the finishing group counts as one.
bool QVLayer::isFinalGroup(const QVGroup& group) {
    const auto chain = qv::ArchiveClassRegistry::shared().classChain(group.identifier());
    return std::find(chain.begin(), chain.end(), kFinalGroup) != chain.end();
}

// The stored action holds a strong reference, which keeps the layer alive for as long as the undo
// manager keeps the step. The actions call the same setter again with undo switched on, so undoing
// registers the opposite step in turn.
void QVLayer::registerUndo(std::function<void(QVLayer&)> action) {
    qv::UndoManager* undo = undoManager();
    if (!undo) return;
    Ref me = self();
    undo->registerUndo([me, action = std::move(action)] { action(*me); }, this);
}

void QVLayer::notifyParent(const qv::UserInfo* info) {
    if (auto p = parent()) p->childDidChangeState(*this, info);
}

// The name is kept as a bare pointer until the main queue gets to it, so it must be a string that
// lives on, such as the constants above. A layer destroyed in the meantime posts nothing.
void QVLayer::postOnMain(const char* name) {
    std::weak_ptr<QVChild> weak = weak_from_this();
    QVLayersMainQueue().async([weak, name] {
        if (auto me = weak.lock()) qv::NotificationCenter::defaultCenter().post(name, me.get());
    });
}

// ---- properties ----

void QVLayer::setEnabled(bool enabled) {
    // exchange swaps and compares in one step, so of two threads setting the same new value just
    // one notifies the parent.
    if (enabled_.exchange(enabled) == enabled) return;
    qv::UserInfo info{{"enabled", enabled}};
    notifyParent(&info);
}

void QVLayer::setName(const std::string& name, bool prepareUndo) {
    if (name_ && *name_ == name) return;
    if (prepareUndo) {
        // A layer that had no name gets an empty one on undo, not the unset state.
        const std::string old = name_.value_or("");
        registerUndo([old](QVLayer& l) { l.setName(old, true); });
    }
    // The first non-empty name given to an unnamed layer is remembered. isCustomName compares
    // against it, and setOriginalSourceIndex restores it when the layer leaves a frame or texture.
    if (!name_ && !name.empty() && !originalLayerName_) originalLayerName_ = name;
    name_ = name;
    notifyObservers("name");
    qv::NotificationCenter::defaultCenter().post(kQVLayerDidChangeNameNotification, this);
}

// The translated format has to keep exactly one %d. Untranslated, index 3 gives "HDR Frame 3";
// text beyond 127 bytes is cut off.
std::string QVLayer::frameStringWithSourceIndex(std::int64_t index) {
    const std::string format = QVLocalizedString("HDR Frame %d");
    char buf[128];
    std::snprintf(buf, sizeof buf, format.c_str(), int(index));
    return buf;
}

// Tells whether the name differs from the one the current texture or source would give by itself;
// automatic renaming leaves such names alone. With a texture at a/rock.png, "rock.png" is not
// custom and "Wall" is. A layer without a name, or a texture without a path, counts as custom.
bool QVLayer::isCustomName() const {
    if (!name_) return true;
    if (QVTexture::Ref t = texture()) {
        const auto path = t->texturePath();
        return !path || *name_ != std::filesystem::path(*path).filename().string();
    }
    const std::int64_t source = originalSourceIndex();
    if (source == QVOriginalSourceNone || source == QVOriginalSourceOriginalImage)
        return !originalLayerName_ || *name_ != *originalLayerName_;
    return *name_ != frameStringWithSourceIndex(source);
}

// This setter and setTexture call each other, since a layer shows either a source or a texture.
// The false passed as the last argument stops the exchange after one step. With resetTexture set,
// an unchanged index still goes through, so the texture can be taken off.
void QVLayer::setOriginalSourceIndex(std::int64_t index, bool prepareUndo, bool resetTexture) {
    if (!resetTexture && index == originalSourceIndex()) return;
    if (prepareUndo) {
        const std::int64_t old = originalSourceIndex();
        registerUndo([old](QVLayer& l) { l.setOriginalSourceIndex(old, true, false); });
    }
    // The renaming has to come before the texture and the index change, because isCustomName
    // judges against the current ones. Going from frame 1 to frame 2 turns "HDR Frame 1" into "HDR
    // Frame 2"; tested afterwards, the old name would look custom and stay.
    if (resetTexture) {
        if (!isCustomName()) {
            if (index == QVOriginalSourceNone || index == QVOriginalSourceOriginalImage) {
                setName(originalLayerName_.value_or(""), true);
            } else {
                setName(frameStringWithSourceIndex(index), true);
            }
        }
        setTexture(nullptr, prepareUndo, false);
    }
    originalSourceIndex_ = index;
    resetCache();
    qv::UserInfo info{{"originalSourceIndex", index}};
    notifyParent(&info);
    notifyObservers("originalSourceIndex");
    qv::NotificationCenter::defaultCenter().post(kQVLayerDidChangeSourceNotification, this);
}

QVTexture::Ref QVLayer::texture() const {
    // Hands out a counted reference under the lock, so the caller's texture stays alive if another
    // thread replaces it.
    std::lock_guard lock(textureMutex_);
    return texture_;
}

void QVLayer::setTexture(QVTexture::Ref t, bool prepareUndo, bool resetOriginalSource) {
    if (t == texture()) return;
    if (prepareUndo) {
        QVTexture::Ref old = texture();
        registerUndo([old](QVLayer& l) { l.setTexture(old, true, false); });
    }
    if (resetOriginalSource) {
        // Tested while the old texture is still in place: "rock.png" from the old file becomes
        // "sand.png" with the new one, while a name typed by the user is kept. Removing a texture
        // does not rename here.
        if (t && !isCustomName()) {
            if (const auto path = t->texturePath()) setName(std::filesystem::path(*path).filename().string(), true);
        }
        // The index is cleared without resetting the texture, otherwise that call would come back
        // here with a null texture.
        setOriginalSourceIndex(QVOriginalSourceNone, prepareUndo, false);
    }
    {
        // Held for the swap alone, so observers of the notices below can call texture() without
        // meeting a held lock.
        std::lock_guard lock(textureMutex_);
        texture_ = t;
    }
    resetCache();
    if (t) {
        qv::UserInfo info{{"texture", t}};
        notifyParent(&info);
    } else {
        notifyParent(nullptr);
    }
    notifyObservers("texture");
    qv::NotificationCenter::defaultCenter().post(kQVLayerDidChangeTextureNotification, this);
}

// Changes the shared texture object itself, so a preview copy holding the same texture sees the
// new mode as well. Without a texture the call does nothing.
void QVLayer::setTextureScaleMode(std::uint64_t mode, bool prepareUndo) {
    QVTexture::Ref t = texture();
    if (!t || t->scaleMode() == mode) return;
    if (prepareUndo) {
        const std::uint64_t old = t->scaleMode();
        registerUndo([old](QVLayer& l) { l.setTextureScaleMode(old, true); });
    }
    t->setScaleMode(mode);
    resetCache();
    qv::UserInfo info{{"textureScaleMode", mode}};
    notifyParent(&info);
    qv::NotificationCenter::defaultCenter().post(kQVLayerDidChangeTextureNotification, this);
}

void QVLayer::setBlendMode(std::int32_t mode, bool prepareUndo) {
    if (mode == blendMode()) return;
    if (prepareUndo) {
        QVStatistics::record("changeBlendMode");
        const std::int32_t old = blendMode();
        registerUndo([old](QVLayer& l) { l.setBlendMode(old, true); });
    }
    blendMode_ = mode;
    forEachFinalEffect(groups_, mode);
    // The twins take the mode too, or the thumbnail would be blended differently from the full
    // picture. This builds them if they do not exist yet.
    forEachFinalEffect(thumbnailGroups(), mode);
    notifyObservers("blendMode");
    qv::NotificationCenter::defaultCenter().post(kQVLayerDidChangeBlendModeNotification, this);
}

// Opacity is the second parameter of the group that holds the finishing effect. A stack without
// that effect gives 0, as does a group with fewer than two parameters.
float QVLayer::opacity() const {
    if (isFirstLayer_) return 100;
    for (const auto& g : groups_)
        for (const auto& e : g->effects())
            if (e->archiveClassName() == kFinalEffect) {
                const auto& ps = g->parameters();
                return ps.size() > 1 ? ps[1]->value() : 0;
            }
    return 0;
}

// Writes the second parameter of the last group, so the finishing group has to stay at the end and
// opacity at index 1. Setting the value it already has returns early and leaves a switched-off
// group off.
void QVLayer::setOpacity(float opacity, bool undoable) {
    if (groups_.empty()) return;
    const QVGroup::Ref& last = groups_.back();
    const auto& ps = last->parameters();
    if (ps.size() < 2 || ps[1]->value() == opacity) return;
    last->setEnabled(true);
    if (undoable) {
        ps[1]->setUndoableValue(opacity);
    } else {
        ps[1]->setValue(opacity);
    }
}

// Poses as a change to the first effect of the last group: that group is rendered again while the
// cached images of the groups before it stay usable.
void QVLayer::recalculateFinalValue() {
    if (!groups_.empty()) groupDidChangeEffectAtIndex(*groups_.back(), 0);
}

QVMask::Ref QVLayer::existingMask() const { return mask_; }

// Creates the mask on first use, which needs a size from configureWithSize or an archive; before
// that, or when creation fails, it returns null. Use existingMask to ask without creating one.
QVMask::Ref QVLayer::mask() {
    if (mask_) return mask_;
    if (originalSize_.width == 0 && originalSize_.height == 0) return nullptr;
    QVMask::Ref m = QVMask::withSize(originalSize_);
    if (!m) return nullptr;
    mask_ = m;
    // Swapped on the queue, so a render does not see the mask change halfway. Both pipelines take
    // the same mask object.
    runSynchronouslyOnImageProcessingQueue([&] {
        full_.setMask(m);
        thumb_.setMask(m);
    });
    observeMask();
    notifyObservers("mask");
    return mask_;
}

// The callback holds the layer weakly because the layer owns the observer: a strong reference
// would keep the two alive through each other. The mask is passed as sender, so changes to other
// masks do not arrive here.
void QVLayer::observeMask() {
    maskObserver_.reset();
    if (!mask_) return;
    std::weak_ptr<QVChild> weak = weak_from_this();
    maskObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVMaskDidChangeNotification,
                                       mask_.get(), [weak](const qv::Notification& n) {
                                           if (auto me = std::static_pointer_cast<QVLayer>(weak.lock())) me->maskChanged(n);
                                       });
}

void QVLayer::setMask(QVMask::Ref m) {
    if (m == mask_) return;
    if (mask_) {
        QVMask::Ref old = mask_;
        registerUndo([old](QVLayer& l) { l.setMask(old); });
    }
    // Stops listening before the mask is replaced, so later strokes on the old mask no longer
    // trigger a render of this layer.
    maskObserver_.reset();
    mask_ = m;
    runSynchronouslyOnImageProcessingQueue([&] {
        full_.setMask(m);
        thumb_.setMask(m);
    });
    notifyObservers("mask");
    observeMask();
    recalculateFinalValue();
}

// Goes through mask(), so switching a missing mask also creates it, provided the size is known.
void QVLayer::setMaskEnabled(bool enabled, bool prepareUndo) {
    QVMask::Ref m = mask();
    if (!m) return;
    if (prepareUndo) {
        const bool old = m->enabled();
        registerUndo([old](QVLayer& l) { l.setMaskEnabled(old, true); });
    }
    runSynchronouslyOnImageProcessingQueue([&] { m->setEnabled(enabled); });
    recalculateFinalValue();
}

// Records the touched area and sends the finishing group through the usual change path. A notice
// without a rectangle stores an empty one.
void QVLayer::maskChanged(const qv::Notification& n) {
    {
        std::lock_guard lock(changeMutex_);
        const qv::Rect* r = n.value<qv::Rect>("rect");
        lastChangedRect_ = r ? *r : qv::Rect{};
    }
    // The last group is included even if it is not a finishing group. When it is both, the single
    // condition still reports it once.
    for (std::size_t i = 0; i < groups_.size(); ++i)
        if (isFinalGroup(*groups_[i]) || i + 1 == groups_.size()) groupDidChangeEffectAtIndex(*groups_[i], 0);
}

void QVLayer::configureWithSize(qv::Size size) {
    if (size.width == originalSize_.width && size.height == originalSize_.height) return;
    maskObserver_.reset();
    mask_.reset();
    originalSize_ = size;
}

void QVLayer::setCropDescription(QVCropDescription::Ref d) {
    runSynchronouslyOnImageProcessingQueue([&] {
        full_.setCropDescription(d);
        thumb_.setCropDescription(d);
    });
}

// Reading waits for the queue as well, so the answer does not fall in the middle of a render or a
// crop change.
QVCropDescription::Ref QVLayer::cropDescription() const {
    QVCropDescription::Ref d;
    runSynchronouslyOnImageProcessingQueue([&] { d = full_.cropDescription(); });
    return d;
}

void QVLayer::setProcessingForExport(bool v) {
    if (processingForExport_.exchange(v) == v) return;
    runSynchronouslyOnImageProcessingQueue([&] { full_.setIsForExport(v); });
}

// The effect is remembered weakly, so this is null once the effect is gone, and before the first
// notice.
std::shared_ptr<QVEffect> QVLayer::lastChangedEffect() const {
    std::lock_guard lock(changeMutex_);
    return lastChangedEffect_.lock();
}

qv::Rect QVLayer::lastChangedRect() const {
    std::lock_guard lock(changeMutex_);
    return lastChangedRect_;
}

// ---- group notices ----

void QVLayer::scheduleStateNotification() {
    // Gathers bursts: while one notice is waiting, further changes add none. Ten slider steps
    // before the main queue runs lead to one post.
    if (statePending_.exchange(true)) return;
    std::weak_ptr<QVChild> weak = weak_from_this();
    QVLayersMainQueue().async([weak] {
        auto me = std::static_pointer_cast<QVLayer>(weak.lock());
        if (!me) return;
        // Cleared before posting, so a change made by an observer schedules a notice of its own.
        me->statePending_ = false;
        qv::NotificationCenter::defaultCenter().post(kQVLayerDidChangeStateNotification, me.get());
    });
}

// Takes note of an edit without making the caller wait for a running render. The block holds the
// layer strongly, so it survives until the work is done, and it refers to the group by position
// because the twin sits at the same one.
void QVLayer::groupDidChangeEffectAtIndex(QVGroup& group, std::int64_t index) {
    const std::int64_t g = indexOfGroup(group);
    if (g < 0) return;
    // Built here because the block below reads thumbnailGroups_ directly.
    thumbnailGroups();
    Ref me = self();
    QVImageProcessingQueue().async([me, g, index] {
        const QVGroup::Ref& group = me->groups_[std::size_t(g)];
        const QVGroup::Ref& twin = me->thumbnailGroups_[std::size_t(g)];
        const auto& ps = group->parameters();
        const auto& ts = twin->parameters();
        // Brings the twin up to date so the thumbnail shows the same edit. Custom cells carry a
        // list of values and are copied as a whole; plain parameters are written just when they
        // differ.
        for (std::size_t i = 0; i < ps.size() && i < ts.size(); ++i) {
            if (auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(ps[i])) {
                if (auto tcell = std::dynamic_pointer_cast<QVCustomCellParameter>(ts[i]))
                    tcell->updateValues(cell->values(), false);
            } else if (ts[i]->value() != ps[i]->value()) {
                ts[i]->setValue(ps[i]->value());
            }
        }
        {
            std::lock_guard lock(me->invalidatedMutex_);
            const auto& effects = group->effects();
            // An effect's image depends on what runs before it, so the changed effect and those
            // after it become stale. With three groups of two effects, a change to effect 1 of
            // group 1 marks that effect and both of group 2; the images of group 0 stay. A
            // negative index counts as 0.
            for (std::size_t j = std::size_t(std::max<std::int64_t>(index, 0)); j < effects.size(); ++j)
                me->invalidated_.insert(effects[j].get());
            for (std::size_t k = std::size_t(g) + 1; k < me->groups_.size(); ++k)
                for (const auto& e : me->groups_[k]->effects()) me->invalidated_.insert(e.get());
        }
        me->lastChanged_ = {g, index};
        ++me->changes_;
        const bool enabled = group->enabled();
        const bool final = isFinalGroup(*group);
        std::weak_ptr<QVChild> weak = me;
        QVLayersMainQueue().async([weak, enabled, final] {
            auto layer = std::static_pointer_cast<QVLayer>(weak.lock());
            if (!layer) return;
            // Edits in a switched-off group do not show in the picture, so the parent is not asked
            // to render. The state notice further down still goes out.
            if (enabled) layer->notifyParent(nullptr);
            if (final) qv::NotificationCenter::defaultCenter().post(kQVLayerDidChangeOpacityNotification, layer.get());
        });
        me->scheduleStateNotification();
    });
}

// Works synchronously, so the twin has followed and the stale images are marked before the parent
// is told.
void QVLayer::groupDidToggleEnabled(QVGroup& group, bool enabled) {
    const std::int64_t g = indexOfGroup(group);
    if (g < 0) return;
    thumbnailGroups();
    bool tell = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        thumbnailGroups_[std::size_t(g)]->setEnabled(enabled);
        // kNone says that no single effect changed, so the next render picks no effect in this
        // group whose image it would keep.
        lastChanged_ = {g, kNone};
        bool matters = false;
        // If the effects all sit at defaults they can bypass, the switch changes no pixel; the
        // cached images stay and the parent is not told.
        for (const auto& e : group.effects())
            if (e->hasChangedValues() || !e->bypassOnDefaultParametersForCamData(camData_)) matters = true;
        if (matters) {
            std::lock_guard lock(invalidatedMutex_);
            // Starts after the toggled group: its own input and values are unchanged, so its
            // cached images remain right, but the groups behind it now get a different input.
            // Toggling group 2 of five marks groups 3 and 4.
            for (std::size_t k = std::size_t(g) + 1; k < groups_.size(); ++k)
                for (const auto& e : groups_[k]->effects()) invalidated_.insert(e.get());
            ++changes_;
            tell = true;
        }
    });
    if (tell) notifyParent(nullptr);
    // The switch of the finishing group doubles as the switch of the layer.
    if (group.identifier() == kFinalGroup) setEnabled(enabled);
    scheduleStateNotification();
}

// The effect has to be owned by a shared_ptr, since the weak reference is taken from it.
void QVLayer::groupEffectDidChangeModifyingState(QVGroup&, QVEffect& effect) {
    std::lock_guard lock(changeMutex_);
    lastChangedEffect_ = std::static_pointer_cast<QVEffect>(effect.shared_from_this());
}

// ---- rendering ----

void QVLayer::prepareForCamData(const QVCamData& cam) {
    runSynchronouslyOnImageProcessingQueue([&] {
        if (camDataEqual(cam, camData_)) return;
        for (const auto& g : groups_)
            for (const auto& e : g->effects()) e->prepareForCamData(cam);
        for (const auto& g : thumbnailGroups())
            for (const auto& e : g->effects()) e->prepareForCamData(cam);
        camData_ = cam;
    });
}

// A new picture makes the full-size cached images useless. The thumbnail side is left to
// setThumbnail.
void QVLayer::setInputImage(const QVImage::Ref& input, const QVImage::Ref& blend, qv::Size originalSize,
                            qv::Rect cropRect) {
    runSynchronouslyOnImageProcessingQueue([&] {
        full_.setImage(input, blend, originalSize, cropRect, camData_);
        for (const auto& g : groups_)
            for (const auto& e : g->effects()) e->setCachedImage(nullptr);
    });
}

// Belongs together with setInputImage: a render that resumes at a cached full-size image takes the
// twin's cached image from the same place, and those are cleared here. The thumbnail counts as
// uncropped, with its own size as the original size; null gives an empty size.
void QVLayer::setThumbnail(const QVImage::Ref& thumbnail, const QVImage::Ref& blendThumbnail) {
    runSynchronouslyOnImageProcessingQueue([&] {
        for (const auto& g : thumbnailGroups())
            for (const auto& e : g->effects()) e->setCachedImage(nullptr);
        const qv::Size size = thumbnail ? qv::Size{double(thumbnail->imageWidth()), double(thumbnail->imageHeight())}
                                        : qv::Size{};
        thumb_.setImage(thumbnail, blendThumbnail, size, {0, 0, size.width, size.height}, camData_);
    });
}

bool QVLayer::hasInput() const {
    bool has = false;
    runSynchronouslyOnImageProcessingQueue([&] { has = full_.image() != nullptr; });
    return has;
}

bool QVLayer::hasChangesSinceRender() const {
    bool changed = true;
    runSynchronouslyOnImageProcessingQueue([&] { changed = changes_ != changesRendered_; });
    return changed;
}

// Stores the count at the start of a render, not at its end, so an edit made meanwhile still shows
// as a change. If the count is 7 at the start and an edit makes it 8, hasChangesSinceRender
// returns true.
void QVLayer::noteRenderBegins() {
    runSynchronouslyOnImageProcessingQueue([&] { changesRendered_ = changes_; });
}

// Off the queue the work is merely scheduled, so the caches may still be there when this returns.
// On the queue it is done at once, before the code that follows.
void QVLayer::resetCache() {
    if (QVIsOnImageProcessingQueue()) {
        resetCacheLocked();
        return;
    }
    Ref me = self();
    QVImageProcessingQueue().async([me] { me->resetCacheLocked(); });
}

// Must run on the queue. Raising the count makes the layer report a change although no parameter
// moved, as after a new texture.
void QVLayer::resetCacheLocked() {
    ++changes_;
    for (const auto& g : groups_)
        for (const auto& e : g->effects()) e->setCachedImage(nullptr);
    for (const auto& g : thumbnailGroups())
        for (const auto& e : g->effects()) e->setCachedImage(nullptr);
    full_.resetCache();
}

// Call before getOutputImage. Takes over the edits collected since the last render and hands the
// buffers of stale images back to the pipeline they came from, full-size and thumbnail separately.
void QVLayer::prepareForProcess() {
    runSynchronouslyOnImageProcessingQueue([&] {
        cachePosition_ = lastChanged_;
        lastChanged_ = {};
        std::set<const QVEffect*> invalid;
        {
            // Swapping empties the shared set in one step and keeps the lock short.
            std::lock_guard lock(invalidatedMutex_);
            invalid.swap(invalidated_);
        }
        const auto& twins = thumbnailGroups();
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            const auto& E = groups_[g]->effects();
            const auto& T = twins[g]->effects();
            for (std::size_t j = 0; j < E.size(); ++j) {
                if (!invalid.count(E[j].get())) continue;
                if (auto img = E[j]->cachedImage()) full_.freeDummyImage(img);
                E[j]->setCachedImage(nullptr);
                if (j < T.size()) {
                    if (auto img = T[j]->cachedImage()) thumb_.freeDummyImage(img);
                    T[j]->setCachedImage(nullptr);
                }
            }
        }
        // Points at the effect before the changed one, whose output is the changed effect's input.
        // After an edit of effect 3 the image of effect 2 is worth keeping, so the next move of
        // the same slider resumes there. Effect 0 has no predecessor in its group, so the position
        // is dropped.
        if (cachePosition_.effect != kNone) {
            if (cachePosition_.effect > 0) {
                --cachePosition_.effect;
            } else {
                cachePosition_ = {};
            }
        }
    });
}

// Policy 0 renders with cached images and the thumbnail. The other policies run the plain path,
// which fills in failure and leaves the thumbnail argument untouched; policy 2 also empties the
// pipeline's cache afterwards. Without an input the image is set to null.
void QVLayer::getOutputImage(QVImage::Ref* image, QVImage::Ref* thumbnail, std::string* failure) {
    runSynchronouslyOnImageProcessingQueue([&] {
        if (!full_.image()) {
            if (image) *image = nullptr;
            return;
        }
        if (cachePolicy_ == 0) {
            processImageUsingCache(image, thumbnail);
            return;
        }
        QVImage::Ref out = processImageNoCache(failure);
        if (image) *image = out;
        if (cachePolicy_ == 2) full_.resetCache();
    });
}

void QVLayer::processImageUsingCache(QVImage::Ref* image, QVImage::Ref* thumbnail) {
    // The filters of this render hand their large work blocks on to each other; they go back to
    // the system shortly after it ends unless another render begins, so an idle layer holds none.
    qv::kern::WorkBlockReuse passBlocks(qv::kern::kRenderBlockHold);
    QVImage::Ref cur = full_.image();
    QVImage::Ref tcur = thumb_.image();
    // Tells whether cur has to outlive the next effect. It starts true because cur is the layer's
    // input, which must not go back to the scratch buffers.
    bool keep = true;
    const auto& twins = thumbnailGroups();
    const std::int64_t source = originalSourceIndex();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const QVGroup::Ref& group = groups_[g];
        if (!group->needsProcessingForData(camData_)) continue;
        if (source == QVOriginalSourceNone && group->skipForNonOriginalImage()) continue;
        const auto& E = group->effects();
        const auto& T = twins[g]->effects();
        if (E.empty() || T.size() != E.size()) continue;
        const std::int64_t last = std::int64_t(E.size()) - 1;
        std::int64_t s = 0;
        std::int64_t n = -1;
        // Searches from the end for the latest cached image to start from (s) and, behind it, the
        // last effect with changed values (n), whose output will be kept. With five effects, an
        // image at 2 and changes at 1 and 3, the search gives n = 3 and s = 2: the render starts
        // from image 2 and keeps the output of effect 3.
        for (std::int64_t j = last; j >= 0; --j) {
            if (E[std::size_t(j)]->cachedImage()) {
                s = j;
                break;
            }
            if (n < 0 && E[std::size_t(j)]->hasChangedValues()) n = j;
        }
        if (n < 0) n = last;
        const bool cacheGroup = cachePosition_.group == std::int64_t(g) && cachePosition_.effect != kNone;
        if (cacheGroup) {
            // A bypassed effect produces no image to keep, so the position moves back to the
            // nearest one that runs. From position 3, with effects 3 and 2 bypassed and 1 active,
            // it becomes 1.
            for (std::int64_t j = std::min(cachePosition_.effect, last); j >= 0; --j) {
                const auto& e = E[std::size_t(j)];
                if (e->hasChangedValues() || !e->bypassOnDefaultParametersForCamData(camData_)) {
                    cachePosition_.effect = j;
                    break;
                }
            }
        }
        for (std::int64_t j = s; j <= last; ++j) {
            const auto& e = E[std::size_t(j)];
            const auto& t = T[std::size_t(j)];
            // The cached image replaces whatever was computed so far. It belongs to the effect,
            // hence keep.
            if (QVImage::Ref cached = e->cachedImage()) {
                cur = cached;
                tcur = t->cachedImage();
                keep = true;
            } else if (!e->bypassOnDefaultParametersForCamData(camData_) || e->hasChangedValues()) {
                QVImage::Ref out = full_.makeDummyImage();
                QVImage::Ref tout = tcur ? thumb_.makeDummyImage() : nullptr;
                // Leaves this group alone: cur still holds the last finished image, and the groups
                // after it carry on from there.
                if (!out) {
                    QV_LOG_ERROR("layer render: no memory for a scratch image");
                    break;
                }
                // The twin reads only the thumbnail it is given and writes its own output, and the
                // full-size run only reads that thumbnail: the two run side by side, each on its
                // own pass, so the small picture no longer adds its time to every edit's wait.
                qv::dispatch_apply(tout ? 2 : 1, [&](std::size_t run) {
                    if (run == 0) {
                        runOrPassThrough(e, cur, out, tcur, full_);
                        // Stores a copy, because out itself may return to the scratch buffers
                        // after the next effect.
                        if (e->alwaysCacheImage()) e->setCachedImage(out->copy());
                    } else {
                        runOrPassThrough(t, tcur, tout, tcur, thumb_);
                        if (t->alwaysCacheImage()) t->setCachedImage(tout->copy());
                    }
                });
                // The previous image has been read and no effect holds it, so its buffer can be
                // used again. This has to wait until both runs are finished, since both read the
                // thumbnail.
                if (!keep) {
                    full_.freeDummyImage(cur);
                    if (tcur) thumb_.freeDummyImage(tcur);
                }
                // Two places are worth memory: the last edited effect, so later groups can change
                // without a rerun of this one, and the input of the effect just edited.
                keep = j == n || (cacheGroup && j == cachePosition_.effect);
                if (keep) {
                    e->setCachedImage(out);
                    t->setCachedImage(tout);
                }
                cur = out;
                tcur = tout;
            }
        }
    }
    // Once the image at the cache position exists, the ones before it in the same group are not
    // needed for resuming there and are released. Effects that ask for permanent caching keep
    // theirs.
    if (cachePosition_.effect != kNone && cachePosition_.group >= 0 &&
        cachePosition_.group < std::int64_t(groups_.size())) {
        const auto& E = groups_[std::size_t(cachePosition_.group)]->effects();
        const auto& T = twins[std::size_t(cachePosition_.group)]->effects();
        for (std::int64_t j = 0; j < cachePosition_.effect && j < std::int64_t(E.size()); ++j) {
            const auto& e = E[std::size_t(j)];
            if (e->alwaysCacheImage()) continue;
            if (auto img = e->cachedImage()) {
                // The cached image may be the very one the render ended on, and it is still to be
                // copied below, so its buffer is not handed back.
                if (img != cur) full_.freeDummyImage(img);
                e->setCachedImage(nullptr);
            }
            if (auto img = T[std::size_t(j)]->cachedImage()) {
                if (img != tcur) thumb_.freeDummyImage(img);
                T[std::size_t(j)]->setCachedImage(nullptr);
            }
        }
    }
    // The caller gets copies because cur may be a cached image or the layer's own input, which
    // later renders read again.
    if (image) *image = cur ? cur->copy() : nullptr;
    if (thumbnail) *thumbnail = tcur ? tcur->copy() : nullptr;
    // The position holds for one render; prepareForProcess sets the next.
    cachePosition_ = {};
}

// Runs the chain in place on one copy of the input, without thumbnail or cached images.
// getOutputImage calls this while already on the queue, so runSynchronouslyOnImageProcessingQueue
// has to run the block directly in that case.
QVImage::Ref QVLayer::processImageNoCache(std::string* failure) {
    QVImage::Ref result;
    runSynchronouslyOnImageProcessingQueue([&] {
        if (!full_.image()) return;
        try {
            qv::kern::WorkBlockReuse passBlocks(qv::kern::kRenderBlockHold);
            result = full_.image()->copy();
            if (!result) {
                if (failure) *failure = qv::kNotEnoughMemory;
                return;
            }
            // A layer on the picture of the layers below works on tones already mapped there: the
            // export and the preset previews skip the tone-mapping groups as the canvas does, or a
            // copy of the bottom layer would map them a second time.
            const bool onLayersBelow = originalSourceIndex() == QVOriginalSourceNone;
            for (const auto& g : groups_) {
                if (!g->needsProcessingForData(camData_)) continue;
                if (onLayersBelow && g->skipForNonOriginalImage()) continue;
                for (const auto& e : g->effects()) {
                    std::string why;
                    // Whether an effect's failure ends the render depends on the caller: with a
                    // failure string the result is dropped and the reason reported, without one
                    // the chain goes on. The out-of-memory text is passed unchanged so it can be
                    // compared; other reasons get the class name in front, as in "QVFinalEffect
                    // failed: reason".
                    if (e->processImage(result, result, nullptr, full_, &why) || !failure) continue;
                    *failure = why == qv::kNotEnoughMemory
                                   ? why
                                   : e->archiveClassName() + " failed" + (why.empty() ? "" : ": " + why);
                    result.reset();
                    return;
                }
            }
        } catch (const std::exception& e) {
            // The copy's own bookkeeping; the effects throw nothing.
            result.reset();
            if (failure) *failure = qv::isOutOfResources(e) ? std::string(qv::kNotEnoughMemory) : std::string(e.what());
        }
    });
    return result;
}

// Counts the effects that have changed values and no cached image, in enabled groups. It goes by
// the camera data of the given image, not by the data stored in the layer, and a null image gives
// 0.
std::int64_t QVLayer::estimatedWorkForImage(const QVImage::Ref& image) {
    std::int64_t work = 0;
    if (!image) return work;
    runSynchronouslyOnImageProcessingQueue([&] {
        const QVCamData cam = image->camData();
        for (const auto& g : groups_) {
            if (!g->enabled() || !g->needsProcessingForData(cam)) continue;
            for (const auto& e : g->effects())
                if (e->hasChangedValues() && !e->cachedImage()) work += e->estimatedWorkImage(image, full_);
        }
    });
    return work;
}

// ---- archive ----

void QVLayer::encode(qv::KeyedArchiver& a) const {
    // Mask, name, texture and original name are written just when they exist, and decode takes a
    // missing key as unset. copy() uses this as well, so a new field belongs in both methods.
    qv::ArchiveValue::Array groups;
    for (const auto& g : groups_) groups.push_back(qv::ArchiveValue::object(g));
    a.encodeArray(groups, "_groups");
    if (mask_) a.encodeObject(mask_, "_mask");
    a.encodeSize({originalSize_.width, originalSize_.height}, "_originalSize");
    if (name_) a.encodeString(*name_, "_name");
    a.encodeBool(enabled(), "_enabled");
    a.encodeInt64(originalSourceIndex(), "_originalSourceIndex");
    a.encodeBool(isFirstLayer_, "_isFirstLayer");
    if (QVTexture::Ref t = texture()) a.encodeObject(t, "_texture");
    if (originalLayerName_) a.encodeString(*originalLayerName_, "_originalLayerName");
    // Goes through the unsigned type, so a negative mode is stored without its sign: -1 becomes
    // 4294967295, which decode finds out of range and turns into 0.
    a.encodeInt64(std::int64_t(std::uint32_t(blendMode())), "_blendMode");
}

// Rebuilds a layer by writing the fields directly, so loading leaves no undo steps. A missing
// group list gives an empty stack, but one entry that is not a group fails the whole layer, since
// leaving it out would silently change the picture.
QVLayer::Ref QVLayer::decode(qv::KeyedUnarchiver& u) {
    std::vector<QVGroup::Ref> groups;
    if (auto list = u.decodeArray("_groups")) {
        for (const auto& v : *list) {
            auto g = std::dynamic_pointer_cast<QVGroup>(v.objectValue());
            if (!g) {
                u.failWithError("layer \"_groups\" holds something that is not a group");
                return nullptr;
            }
            groups.push_back(g);
        }
    }
    Ref layer = withGroups(groups);
    if (u.containsValueForKey("_mask")) {
        if (auto m = u.decodeObjectOfClass<QVMask>("_mask")) {
            // Set without the queue, as nobody else holds the new layer yet. Both pipelines and
            // the observer need the mask here because mask() returns early once mask_ is set.
            layer->mask_ = m;
            layer->full_.setMask(m);
            layer->thumb_.setMask(m);
            layer->observeMask();
        }
    }
    const auto size = u.decodeSize("_originalSize").value_or(qv::ArchiveSize{});
    layer->originalSize_ = {size.width, size.height};
    if (auto n = u.decodeString("_name")) layer->name_ = *n;
    // An archive without this key gives a visible layer.
    layer->enabled_ = u.containsValueForKey("_enabled") ? u.decodeBool("_enabled") : true;
    layer->originalSourceIndex_ = u.decodeInt64("_originalSourceIndex");
    layer->isFirstLayer_ = u.decodeBool("_isFirstLayer");
    if (u.containsValueForKey("_texture")) layer->texture_ = u.decodeObjectOfClass<QVTexture>("_texture");
    if (auto n = u.decodeString("_originalLayerName")) layer->originalLayerName_ = *n;
    std::int64_t mode = u.decodeInt64("_blendMode");
    // A damaged file may carry any number; the blend table has 21 modes.
    if (mode < 0 || mode > 20) mode = 0;
    // Through the setter, so the finishing effects of both chains take the mode and whoever shows
    // the layer hears of it, as with a mode picked by hand (not undoable: nothing was edited).
    if (mode != 0) layer->setBlendMode(std::int32_t(mode), false);
    return layer;
}
