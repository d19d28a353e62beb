/*
 * Holds the active layer, the preset of each layer and the copied settings and mask behind one
 * mutex, and turns changes to them into notifications, undo entries and parameter values. Methods
 * read or write the shared fields in short locked blocks and release the lock before they call
 * each other, because the accessors lock again and a std::mutex cannot be taken twice by one
 * thread. A preset change for one layer runs through setPreset, while resetAllPresets and
 * restorePresets swap the whole map and leave parameter values alone. Luminance masks are built
 * apart from this state, partly on a worker that reports back on the main queue.
 */
#include "layers/QVLayerCoordinator.h"

#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "layers/QVLayerController.h"
#include "layercore/QVImageProcessingQueue.h"
#include "services/QVProgress.h"
#include "services/QVSLocalization.h"
#include "effects/QVSepparatorParameter.h"
#include "foundation/UndoManager.h"
#include "presets/QVPresetManager.h"

const char* const QVActiveLayerDidChangeNotification = "QVActiveLayerDidChangeNotification";
const char* const QVActivePresetDidChangeNotification = "QVActivePresetDidChangeNotification";

QVLayerCoordinator& QVLayerCoordinator::sharedCoordinator() {
    static QVLayerCoordinator* coordinator = new QVLayerCoordinator;  // lives for the whole process
    return *coordinator;
}

QVLayer::Ref QVLayerCoordinator::currentLayer() const {
    // Returns a counted reference taken under the lock, so the layer stays alive for the caller
    // even if another one becomes active meanwhile.
    std::lock_guard lock(mutex_);
    return activeLayer_;
}

void QVLayerCoordinator::setActiveLayer(const QVLayer::Ref& layer) {
    QVLayer::Ref previous;
    {
        // The comparison and the swap share one lock. The notifications go out after it is
        // released, so that an observer can call currentLayer() or activePreset() without
        // deadlock.
        std::lock_guard lock(mutex_);
        if (layer == activeLayer_) return;
        previous = activeLayer_;
        activeLayer_ = layer;
    }
    qv::UserInfo info;
    if (layer) info["current_layer"] = layer;
    if (previous) info["prev_layer"] = previous;
    qv::NotificationCenter::defaultCenter().post(QVActiveLayerDidChangeNotification, nullptr, info);
    // The active preset is looked up through the active layer, so a change of layer changes it
    // too, even though no layer's own preset was touched.
    qv::NotificationCenter::defaultCenter().post(QVActivePresetDidChangeNotification, nullptr);
}

void QVLayerCoordinator::copyLayerMaskFromLayer(const QVLayer::Ref& layer) {
    QVLayer::Ref from = layer ? layer : currentLayer();
    QVMask::Ref m = from ? from->existingMask() : nullptr;
    std::lock_guard lock(mutex_);
    // Keeps a snapshot, so later edits of the source mask do not reach it. A source without a mask
    // empties what was copied before, and canPasteMask() then turns false.
    copiedMask_ = m ? m->copy() : nullptr;
}

void QVLayerCoordinator::pasteLayerMaskIntoLayer(const QVLayer::Ref& layer) {
    QVLayer::Ref to = layer ? layer : currentLayer();
    QVMask::Ref copied = copiedLayerMask();
    if (!to || !copied) return;
    // Copies once more, so that pasting into two layers gives each its own mask and leaves the
    // copied one unchanged for the next paste.
    to->setMask(copied->copy());
}

bool QVLayerCoordinator::canPasteMask() const { return copiedLayerMask() != nullptr; }

QVMask::Ref QVLayerCoordinator::copiedLayerMask() const {
    std::lock_guard lock(mutex_);
    return copiedMask_;
}

void QVLayerCoordinator::reset() {
    std::lock_guard lock(mutex_);
    activeLayer_.reset();
    copiedMask_.reset();
    layerPresets_.clear();
}

// ---- presets ----

QVPreset::Ref QVLayerCoordinator::presetForLayer(const QVLayer::Ref& layer) const {
    if (!layer) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = layerPresets_.find(layer.get());
    // An entry left by a layer that is gone must not pass to a new layer at the same address.
    if (it == layerPresets_.end() || it->second.first.lock() != layer) return nullptr;
    return it->second.second;
}

QVPreset::Ref QVLayerCoordinator::activePreset() {
    auto& c = sharedCoordinator();
    return c.presetForLayer(c.currentLayer());
}

void QVLayerCoordinator::activatePresetWithName(const std::string& name, const std::string& presetID) {
    if (QVPreset::Ref p = QVPresetManager::sharedManager().presetWithName(name, presetID)) activatePreset(p);
}

void QVLayerCoordinator::setActivePreset(const QVPreset::Ref& preset) {
    if (QVLayer::Ref layer = currentLayer()) setPreset(preset, layer);
}

bool QVLayerCoordinator::setPreset(const QVPreset::Ref& preset, const QVLayer::Ref& layer) {
    if (!layer) return false;
    const QVPreset::Ref old = presetForLayer(layer);
    // The same preset again, or null for a layer that has none, is no change: nothing is
    // registered, applied or posted.
    if (preset == old) return false;
    // The undo entry calls setPreset with the old preset, and that call registers the opposite
    // change in turn, so one path serves both directions. It holds the layer strongly, which keeps
    // the layer alive as long as the entry exists.
    if (!(old && old->deleted())) {
        if (qv::UndoManager* undo = QVCurrentUndoManager()) {
            undo->registerUndo([this, old, layer] { setPreset(old, layer); }, this);
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (preset) {
            layerPresets_[layer.get()] = {layer, preset};
        } else {
            layerPresets_.erase(layer.get());
        }
    }
    // Runs after the map is updated and the lock released, so code that asks for this layer's
    // preset while its values change already gets the new one.
    applyPreset(preset, layer);
    if (layer == currentLayer()) qv::NotificationCenter::defaultCenter().post(QVActivePresetDidChangeNotification, nullptr);
    return true;
}

void QVLayerCoordinator::applyPreset(const QVPreset::Ref& preset, const QVLayer::Ref& layer) {
    if (!layer) return;
    if (!preset) {
        layer->recalculateFinalValue();
        return;
    }
    layer->applyPresetValues(preset->parameters(), true);
}

void QVLayerCoordinator::activateDenoisePreset(const QVPreset::Ref& preset) {
    QVLayer::Ref layer = currentLayer();
    if (!layer) return;
    if (!preset) {
        for (const auto& group : layer->groups())
            for (const auto& p : group->parameters())
                if (p->onlyForExport()) p->resetNoUndo();
        return;
    }
    // A preset that yields no parameter map leaves the layer as it is; only a null preset resets
    // values.
    const std::optional<QVPresetParameterMap> values = preset->parameters();
    if (!values) return;
    // Matches by parameter identifier alone, whatever group the preset stored the value under. If
    // two groups of the preset hold the same identifier, both are applied, one after the other.
    for (const auto& group : layer->groups())
        for (const auto& p : group->parameters())
            for (const auto& [groupID, params] : *values) {
                auto found = params.find(p->identifier());
                if (found != params.end()) group->applyPresetParameter(found->second, p, false);
            }
}

void QVLayerCoordinator::resetAllPresets() {
    LayerPresets old;
    bool activeHad;
    {
        std::lock_guard lock(mutex_);
        // This copy goes into the undo entry. It holds layers weakly and presets strongly, so the
        // entry brings presets back without keeping removed layers alive.
        old = layerPresets_;
    }
    // Asked before the map is cleared, since afterwards the answer would be null, and outside the
    // lock, since activePreset() takes it itself.
    activeHad = activePreset() != nullptr;
    if (qv::UndoManager* undo = QVCurrentUndoManager()) undo->registerUndo([this, old] { restorePresets(old); }, this);
    {
        std::lock_guard lock(mutex_);
        layerPresets_.clear();
    }
    if (activeHad) qv::NotificationCenter::defaultCenter().post(QVActivePresetDidChangeNotification, nullptr);
}

void QVLayerCoordinator::restorePresets(LayerPresets presets) {
    // The inverse clears the map rather than bringing back its earlier content, so this method is
    // meant to run on the empty map that resetAllPresets left. Entries whose layer has died in
    // between are harmless, because presetForLayer rejects them.
    if (qv::UndoManager* undo = QVCurrentUndoManager()) undo->registerUndo([this] { resetAllPresets(); }, this);
    {
        std::lock_guard lock(mutex_);
        layerPresets_ = std::move(presets);
    }
    if (activePreset()) qv::NotificationCenter::defaultCenter().post(QVActivePresetDidChangeNotification, nullptr);
}

void QVLayerCoordinator::resetActiveParameters() {
    QVLayer::Ref layer = currentLayer();
    if (layer)
        for (const auto& group : layer->groups())
            for (const auto& p : group->parameters()) p->reset();
    // Dropping the preset also recalculates the layer's final value, through setPreset and
    // applyPreset. If the layer had no preset, setPreset returns early and just the resets above
    // take effect.
    activatePreset(nullptr);
}

QVPresetParameterMap QVLayerCoordinator::preparePresetParameters() const {
    QVPresetParameterMap out;
    QVLayer::Ref layer = currentLayer();
    if (!layer) return out;
    for (const auto& group : layer->groups()) {
        if (!group->enabled()) continue;
        for (const auto& p : group->parameters()) {
            QVParameter::Ref form = group->presetParameterWithParameter(p);
            // The inner map comes into being with its first entry, so a group without modified
            // parameters does not appear in the result at all.
            if (form && form->canBeAddedToPreset() && form->isModified()) out[group->identifier()][form->identifier()] = form;
        }
    }
    return out;
}

// ---- copy and paste of settings ----

void QVLayerCoordinator::copyLayerParametersFromLayer(const QVLayer::Ref& layer) {
    QVLayer::Ref from = layer ? layer : currentLayer();
    if (!from) return;
    // A layer with a preset is copied as a reference to that preset, without reading its
    // parameters. Each branch clears the other field, so at most one of the two holds something to
    // paste.
    if (QVPreset::Ref preset = presetForLayer(from)) {
        std::lock_guard lock(mutex_);
        copiedPreset_ = preset;
        copiedParameters_.reset();
        return;
    }
    // Copies are gathered before the lock is taken, and they are independent of the source layer,
    // so editing it afterwards does not alter what will be pasted. Parameters for which the group
    // gives no preset form are left out.
    std::vector<QVParameter::Ref> copies;
    for (const auto& group : from->groups())
        for (const auto& p : group->parameters())
            if (QVParameter::Ref form = group->presetParameterWithParameter(p)) copies.push_back(form->copy());
    std::lock_guard lock(mutex_);
    copiedPreset_.reset();
    copiedParameters_ = std::move(copies);
}

bool QVLayerCoordinator::canPasteParameters() const {
    std::lock_guard lock(mutex_);
    // An empty parameter list still counts as copied settings; pasting it resets the target's
    // parameters.
    return copiedPreset_.has_value() || copiedParameters_.has_value();
}

void QVLayerCoordinator::pasteLayerParametersIntoLayer(const QVLayer::Ref& layer) {
    QVLayer::Ref to = layer ? layer : currentLayer();
    if (!to || !canPasteParameters()) return;
    QVPreset::Ref preset;
    std::optional<std::vector<QVParameter::Ref>> parameters;
    {
        // Takes local copies so that the lock is free again before setPreset, which locks for
        // itself.
        std::lock_guard lock(mutex_);
        preset = copiedPreset_.value_or(nullptr);
        parameters = copiedParameters_;
    }
    const double amount = preset ? preset->amount() : 0;
    // Runs for copied parameters too, with a null preset: the target gives up its own preset
    // before single values replace what that preset had set.
    setPreset(preset, to);
    if (!preset && parameters) {
        // Each copy is used once, so repeated identifiers pair up in order. With copies A, B, A
        // the target's first A takes the first copy, leaving B, A, and its second A takes the last
        // one.
        std::vector<QVParameter::Ref> remaining = *parameters;
        for (const auto& group : to->groups())
            for (const auto& p : group->parameters()) {
                auto it = std::find_if(remaining.begin(), remaining.end(),
                                       [&](const QVParameter::Ref& c) { return c->identifier() == p->identifier(); });
                // A match of the separator type counts as no match: it stays in the list, and the
                // target parameter is reset like one without a copy.
                if (it != remaining.end() && !std::dynamic_pointer_cast<QVSepparatorParameter>(*it)) {
                    QVParameter::Ref copied = *it;
                    remaining.erase(it);
                    group->applyPresetParameter(copied, p, true);
                } else {
                    p->reset();
                }
            }
    }
    if (preset) {
        // setPreset stays silent when the target already carries this preset, so the paste posts
        // for itself.
        if (to == currentLayer()) qv::NotificationCenter::defaultCenter().post(QVActivePresetDidChangeNotification, nullptr);
        // The preset's amount becomes the layer's opacity; the first layer keeps the opacity it
        // has.
        if (!to->isFirstLayer()) to->setOpacity(float(amount));
    }
}

bool QVLayerCoordinator::generateLuminanceMaskForLayer(const QVLayer::Ref& layer,
                                                       const std::shared_ptr<QVLayerController>& controller,
                                                       std::function<void(bool)> done, const void* window) {
    if (!layer || !controller) return false;
    QVMask::Ref mask = layer->mask();
    QVImage::Ref image = controller->image();
    if (!mask || !image) return false;
    const std::int64_t source = layer->originalSourceIndex();
    // This source needs no render or decoding, so the work runs on the calling thread and `done`
    // is called before the method returns. True means that the work was started; whether it
    // succeeded is told to `done` alone.
    if (source == QVOriginalSourceOriginalImage) {
        mask->setOriginalImage(image);
        const bool ok = mask->generateLuminanceMask();
        if (done) done(ok);
        return true;
    }
    QVProgress::beginProgressForWindow(window, QVSLocalization::localizedStringForKey("Processing...", ""));
    // Captures by value, so the layer, controller, mask and image live until the worker has
    // finished, whatever happens to the document.
    qv::globalQueue(qv::QueuePriority::Default).async([layer, controller, mask, image, source, done, window] {
        bool ok = false;
        // An early return inside this block leaves just the block, with `ok` still false, so the
        // progress is ended and `done` called after failures too. The block writes `ok` by
        // reference and must have finished before the next statement reads it.
        runSynchronouslyOnImageProcessingQueue([&] {
            if (source == QVOriginalSourceNone) {
                const auto& stack = controller->layers();
                const std::int64_t at = controller->indexOfLayer(layer.get());
                std::vector<std::pair<QVLayer::Ref, bool>> above;
                // Collects the layers above this one with their enabled state. For index 1 in a
                // stack of 4 these are layers 2 and 3, so the render covers 0 and 1. A negative
                // index collects none.
                for (std::size_t i = std::size_t(at + 1); at >= 0 && i < stack.size(); ++i)
                    above.emplace_back(stack[i], stack[i]->enabled());
                // Switched off and on again quietly: this is a render of part of the stack, not an edit.
                for (auto& [l, was] : above) l->setEnabledQuietly(false);
                QVImage::Ref rendered;
                std::string error;
                const bool rendeRed = controller->getFullsizeOutputImage(&rendered, true, &error);
                // Restored before the result is checked, so a failed render leaves no layer
                // switched off. Layers that were off before stay off.
                for (auto& [l, was] : above) l->setEnabledQuietly(was);
                if (!rendeRed) {
                    QV_LOG_ERROR("luminance mask: %s", error.c_str());
                    return;
                }
                mask->setOriginalImage(rendered);
                ok = mask->generateLuminanceMask();
            } else {
                const auto& frames = image->hdrFrames();
                // Here the source value is a frame index: with 3 frames, 0 to 2 are accepted. Any
                // other value ends the work with a false outcome.
                if (source < 0 || std::size_t(source) >= frames.size()) return;
                std::string error;
                QVImage::Ref frame = QVImage::withData(frames[std::size_t(source)], &error);
                if (!frame) {
                    QV_LOG_ERROR("luminance mask: bracket frame %lld: %s", static_cast<long long>(source), error.c_str());
                    return;
                }
                mask->setOriginalImage(frame);
                ok = mask->generateLuminanceMask();
                // The frame serves just this calculation, so the mask lets go of it whatever the
                // outcome.
                mask->setOriginalImage(nullptr);
            }
        });
        QVLayersMainQueue().async([done, ok, window] {
            // The sheet is closed first, so `done` runs without it on the window.
            QVProgress::endProgressForWindow(window);
            if (done) done(ok);
        });
    });
    return true;
}
