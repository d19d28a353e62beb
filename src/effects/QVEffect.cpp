/*
 * Runs one image effect and manages the parameters that steer it. The list is built on first use,
 * and the effect observes each parameter in it: a new value refreshes the enabled states and, if
 * it counts under the main slider rule, is reported to the parent. processImage wraps the
 * subclass's process(), checking the images and choosing scratch buffers so that a failure can be
 * undone. Copying and decoding both work through the parameter list: a copy adopts copied
 * parameters, while an archive is merged into the list the class itself defines.
 */
#include "effects/QVEffect.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "effects/QVCustomCellParameter.h"
#include "effects/QVGroup.h"
#include "foundation/ResourceFailure.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/Parallel.h"

QVEffect::~QVEffect() {
    // The observer callbacks hold a raw pointer to this effect, and a parameter may outlive it
    // when someone else keeps a reference. tokens_ runs parallel to parameters_, index by index.
    for (std::size_t i = 0; i < parameters_.size() && i < tokens_.size(); ++i) parameters_[i]->removeObserver(tokens_[i]);
}

// ---- parameters ------------------------------------------------------------------------------------

const std::vector<QVParameter::Ref>& QVEffect::parameters() const {
    // The fast path takes no lock. The acquire load pairs with the release store in
    // adoptParameters, so a thread that sees true also sees the finished list.
    if (built_.load(std::memory_order_acquire)) return parameters_;
    // The building thread can come back here through defaultParameters() while holding this mutex,
    // so the mutex must allow re-entry by its owner.
    std::lock_guard lock(buildMutex_);
    // A read from inside defaultParameters() sees the list being built (empty so far).
    if (built_.load(std::memory_order_relaxed) || building_) return parameters_;
    building_ = true;
    std::vector<QVParameter::Ref> list = const_cast<QVEffect*>(this)->defaultParameters();
    // Nulls are dropped here because the loops over parameters() dereference every entry
    // unchecked.
    std::erase(list, nullptr);
    adoptParameters(std::move(list));
    building_ = false;
    // Has to follow adoptParameters: it calls parameters() again, which returns at once only
    // because built_ is now set.
    const_cast<QVEffect*>(this)->updateParameterState();
    return parameters_;
}

// Callers hold buildMutex_. The previous list's observers must already be removed, as clearing
// tokens_ loses the means to do so.
void QVEffect::adoptParameters(std::vector<QVParameter::Ref> list) const {
    parameters_ = std::move(list);
    tokens_.clear();
    auto* self = const_cast<QVEffect*>(this);
    // Empty when no shared pointer owns the effect yet, for example in a constructor; the
    // parameters then get no owner.
    std::weak_ptr<const QVChild> owner = std::const_pointer_cast<const QVChild>(self->weak_from_this().lock());
    for (const auto& p : parameters_) {
        QVParameter* raw = p.get();
        // The callback captures raw pointers on purpose: a shared pointer to the parameter, kept
        // in its own observer, would keep it alive for good.
        tokens_.push_back(p->addObserver("", [self, raw](std::string_view key) { self->observeParameter(*raw, key); }));
        p->setOwner(owner);
    }
    // Stored last, so lock-free readers cannot see a half-filled list.
    built_.store(true, std::memory_order_release);
}

QVParameter::Ref QVEffect::parameterWithIdentifier(std::string_view identifier) const {
    // The first match wins. Parameters without an identifier are passed over, so they are not
    // found by an empty one either.
    for (const auto& p : parameters())
        if (p->hasIdentifier() && p->identifier() == identifier) return p;
    return nullptr;
}

std::string QVEffect::identifierForKey(std::string_view key) const {
    // Puts the class name before the key, which keeps equal keys of different effects apart: for
    // QVToneEffect and "contrast" the result is "QVToneEffect_contrast".
    std::string id = archiveClassName();
    id += '_';
    id += key;
    return id;
}

float QVEffect::parameterValue(std::string_view key) const {
    auto p = parameterForKey(key);
    return p ? p->value() : 0.0f;
}

float QVEffect::parameterValueOrDefault(std::string_view key) const {
    auto p = parameterForKey(key);
    if (!p) return 0.0f;
    // With the group switched off, or with no group at all, the default is returned and the stored
    // value is left alone. parameterValue() ignores the group.
    return isParentGroupEnabled() ? p->value() : p->defaultValue();
}

// Decides whether a change of this parameter matters to the picture. Without a main parameter
// every change does.
void QVEffect::parameterChanged(const QVParameter& parameter, bool* notifyParent) const {
    const std::string main = mainParameterIdentifier();
    if (main.empty()) {
        *notifyParent = true;
        return;
    }
    applyMainSliderRule(parameter, notifyParent, main);
}

void QVEffect::applyMainSliderRule(const QVParameter& parameter, bool* notifyParent,
                                   std::string_view mainIdentifier) const {
    // While the main slider rests at its default, the others have no say. With a default of 0, a
    // secondary slider does not count while main is 0, but does once main is 0.5. The main slider
    // itself counts in either case, and so does everything if its identifier finds no parameter.
    QVParameter::Ref main = parameterWithIdentifier(mainIdentifier);
    *notifyParent = !main || main.get() == &parameter || main->value() != main->defaultValue();
}

bool QVEffect::hasChangedValues() const {
    for (const auto& p : parameters()) {
        if (!p->isModified()) continue;
        // A virtual row is never applied, so it changes no pixel (and its presets compare by
        // identity, so a copy of its default would always look modified).
        if (auto custom = std::dynamic_pointer_cast<QVCustomCellParameter>(p); custom && custom->virtualParameter())
            continue;
        // A modified parameter still has to pass the main slider rule, so secondary sliders moved
        // while the main one is at its default do not make the effect changed.
        bool counts = false;
        parameterChanged(*p, &counts);
        if (counts) return true;
    }
    return false;
}

void QVEffect::updateParameterState() {
    const bool groupEnabled = isParentGroupEnabled();
    for (const auto& p : parameters()) {
        bool counts = false;
        parameterChanged(*p, &counts);
        // The main slider passes its own rule, so it stays enabled while the group is on and can
        // bring the others back.
        p->setEnabled(counts && groupEnabled);
    }
}

void QVEffect::setupParamsValuesToDefaultForLayerIndex(std::int64_t layerIndex) {
    for (const auto& p : parameters()) {
        const QVLayerValues table = p->valuesForLayerIndex();
        if (table.empty()) continue;
        auto it = table.find(layerIndex);
        // A layer missing from a non-empty table gets 0, not the parameter's default: with the
        // table {1: 0.4}, layer 1 gets 0.4 and layer 2 gets 0. Parameters with an empty table keep
        // their value.
        p->setValue(it == table.end() ? 0.0f : it->second);
    }
}

std::shared_ptr<QVGroup> QVEffect::group() const { return std::dynamic_pointer_cast<QVGroup>(parent()); }

bool QVEffect::isParentGroupEnabled() const {
    auto g = group();
    // An effect outside any group counts as disabled, which also disables its parameters.
    return g && g->enabled();
}

void QVEffect::observeParameter(QVParameter& parameter, std::string_view key) {
    if (key == kQVParameterKeyValueValue) {
        bool counts = true;
        parameterChanged(parameter, &counts);
        // Runs even when the change does not count, because the enabled states must follow the
        // values; only the message to the parent depends on `counts`.
        updateParameterState();
        if (counts) {
            if (auto p = parent()) p->childDidChangeState(*this, nullptr);
        }
    } else if (key == kQVParameterKeyValueModifying) {
        isModifying_ = parameter.modifying();
        if (auto p = parent()) p->childDidToggleModifying(*this);
    }
}

// ---- images --------------------------------------------------------------------------------------------

QVImage::Ref QVEffect::cachedImage() const {
    std::lock_guard lock(imagesMutex_);
    return cachedImage_;
}

void QVEffect::setCachedImage(QVImage::Ref image) {
    // Declared before the lock and so destroyed after it: if this was the last reference, the old
    // image is freed with the mutex already released.
    QVImage::Ref old;
    std::lock_guard lock(imagesMutex_);
    old = std::move(cachedImage_);
    cachedImage_ = std::move(image);
}

QVImage::Ref QVEffect::alternateImage() const {
    std::lock_guard lock(imagesMutex_);
    return alternateImage_;
}

void QVEffect::setAlternateImage(QVImage::Ref image) {
    std::lock_guard lock(imagesMutex_);
    alternateImage_ = std::move(image);
}

// ---- processing ----------------------------------------------------------------------------------------

namespace {

void copyPixels(const QVImage& from, QVImage& to) {
    // A pixel is four floats of 4 bytes, hence 16: a row of 1000 pixels is 16000 bytes. Rows are
    // taken to lie back to back, without padding.
    qv::parallel_copy_rows(to.data(), from.data(), static_cast<std::size_t>(from.imageWidth()) * 16,
                           static_cast<std::size_t>(from.imageHeight()));
}

void copyAlpha(const QVImage& from, QVImage& to) {
    const std::size_t w = static_cast<std::size_t>(from.imageWidth());
    const float* src = from.data();
    float* dst = to.data();
    qv::parallel_rows(static_cast<std::size_t>(from.imageHeight()), [&](std::size_t y0, std::size_t y1) {
        // Alpha is the first of a pixel's four floats. With w = 100 and y0 = 2, i starts at 200
        // and the first float written is dst[800].
        for (std::size_t i = y0 * w; i < y1 * w; ++i) dst[i * 4] = src[i * 4];
    });
}

}  // namespace

void QVEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&, QVPreprocessor&) {
    // The base effect changes nothing: it copies input to output, or does no work when both share
    // one buffer.
    if (input->data() != output->data()) copyPixels(*input, *output);
}

namespace {

// A scratch image shaped like `like`: from the pass's pool when the sizes agree (`pooled` then
// says so), else a new one; null when memory runs out.
QVImage::Ref scratchLike(const QVImage::Ref& like, QVPreprocessor& preprocessor, bool& pooled) {
    QVImage::Ref scratch;
    const QVImage::Ref& passInput = preprocessor.image();
    // The pool's images are used only when `like` has the size of the pass's own image; any other
    // size takes the new image below.
    if (passInput && passInput->imageWidth() == like->imageWidth() &&
        passInput->imageHeight() == like->imageHeight())
        scratch = preprocessor.makeDummyImage();
    pooled = scratch != nullptr;
    if (!scratch) {
        scratch = like->copyNoData();
        if (scratch) scratch->makeUntouchedData();
    }
    // An image whose pixels could not be allocated is turned into null, so callers need just one
    // check. The pixels hold nothing useful until the caller writes them.
    return scratch && scratch->data() ? scratch : nullptr;
}

void release(const QVImage::Ref& scratch, bool pooled, QVPreprocessor& preprocessor) {
    // Only pooled images are handed back; others are freed with their last reference.
    if (scratch && pooled) preprocessor.freeDummyImage(scratch);
}

}  // namespace

bool QVEffect::processImage(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                            QVPreprocessor& preprocessor, std::string* why) {
    // Kept in a local for the whole call, because `name` points into it.
    const std::string cls = archiveClassName();
    auto noMemory = [why] {
        if (why) *why = "not enough memory";
    };
    const char* name = cls.c_str();
    if (!input || !output || !input->data() || !output->data()) {
        // These argument checks log but leave `why` untouched; it is filled for lack of memory and
        // for exceptions that carry a message.
        QV_LOG_ERROR("%s: input or output image without pixels", name);
        return false;
    }
    if (input->imageWidth() != output->imageWidth() || input->imageHeight() != output->imageHeight()) {
        QV_LOG_ERROR("%s: input %llux%llu and output %llux%llu differ in size", name,
                     static_cast<unsigned long long>(input->imageWidth()),
                     static_cast<unsigned long long>(input->imageHeight()),
                     static_cast<unsigned long long>(output->imageWidth()),
                     static_cast<unsigned long long>(output->imageHeight()));
        return false;
    }
    // Two image objects can share one pixel buffer, so comparing the references alone would miss
    // some in-place calls.
    const bool aliased = input == output || input->data() == output->data();
    // A failed effect leaves the image it was given as it was. Working in place, it reads from a
    // private copy of the input that puts the pixels back. A separate output lends its buffer to a
    // scratch image for the call and renders into the scratch's, taking its own back on failure,
    // so success costs no copy; an output fresh from the pass's pool holds nothing yet and keeps
    // its buffer.
    const bool outputHoldsNothing = preprocessor.takeUnwrittenDummy(output);
    // Two passes over the whole image for nothing: at 24 MP each effect at rest in the tone map
    // of a new picture cost 0.1-0.2 s of copies.
    if (aliased && passesInputThrough(input, thumbnail)) return true;
    QVImage::Ref source = input;
    QVImage::Ref inputCopy, outputKeeper;
    bool inputPooled = false, keeperPooled = false;
    // Read before process() can change it, so that failed() can restore it together with the
    // pixels.
    const float maxHDR = output->maxHDR();
    // Undoes whatever has been set up so far. Either image may still be null, so it can be called
    // at any stage after this point.
    auto failed = [&]() {
        if (inputCopy) {
            if (aliased) copyPixels(*inputCopy, *output);
            release(inputCopy, inputPooled, preprocessor);
        }
        if (outputKeeper) {
            output->exchangePixels(*outputKeeper);
            output->setMaxHDR(maxHDR);
            release(outputKeeper, keeperPooled, preprocessor);
        }
        return false;
    };
    try {
        // An effect that can process in place reads and writes the one buffer, which saves the
        // copy.
        if (aliased && !canProcessInPlace()) {
            inputCopy = scratchLike(input, preprocessor, inputPooled);
            if (!inputCopy) {
                QV_LOG_ERROR("%s: no memory for a copy of the input", name);
                noMemory();
                // Nothing has been changed or borrowed at this point, so there is nothing for
                // failed() to undo.
                return false;
            }
            copyPixels(*input, *inputCopy);
            source = inputCopy;
        }
        if (!aliased && !outputHoldsNothing) {
            QVImage::Ref keeper = scratchLike(output, preprocessor, keeperPooled);
            if (!keeper || !output->exchangePixels(*keeper)) {
                QV_LOG_ERROR("%s: no memory for a scratch output", name);
                noMemory();
                // outputKeeper is still null here, so failed() will not swap back an exchange that
                // did not happen; the keeper has to be released by hand.
                release(keeper, keeperPooled, preprocessor);
                return failed();
            }
            outputKeeper = keeper;
        }
        // The thumbnail run is recognised by thumbnail == input; keep that true for the copy.
        const QVImage::Ref& thumb = (thumbnail && thumbnail == input) ? source : thumbnail;
        process(source, output, thumb, preprocessor);
        // Fills in alpha for effects that leave it alone, since a separate output does not hold
        // the input's. In place it is already there.
        if (!writesAlpha() && !aliased) copyAlpha(*input, *output);
    } catch (const std::exception& e) {
        // Memory, or a thread the system would not start.
        if (qv::isOutOfResources(e)) {
            QV_LOG_ERROR("%s: processing failed: not enough memory (%s)", name, e.what());
            noMemory();
            return failed();
        }
        QV_LOG_ERROR("%s: processing failed: %s", name, e.what());
        if (why) *why = e.what();
        return failed();
    } catch (...) {
        QV_LOG_ERROR("%s: processing failed", name);
        return failed();
    }
    release(inputCopy, inputPooled, preprocessor);
    // On success the output keeps the buffer it rendered into, and the keeper leaves with the old
    // one.
    release(outputKeeper, keeperPooled, preprocessor);
    return true;
}

// ---- copying, description, archive ---------------------------------------------------------------------

QVEffect::Ref QVEffect::copy() const {
    Ref e = newInstance();
    std::vector<QVParameter::Ref> list;
    list.reserve(parameters().size());
    for (const auto& p : parameters()) list.push_back(p->copy());
    // The new instance may already have built its own list, whose observers are removed before the
    // copies take its place. Adopting also marks the list as built, so the copy will not run
    // defaultParameters() over it later.
    std::lock_guard lock(e->buildMutex_);
    for (std::size_t i = 0; i < e->parameters_.size() && i < e->tokens_.size(); ++i)
        e->parameters_[i]->removeObserver(e->tokens_[i]);
    e->adoptParameters(std::move(list));
    copyExtraInto(*e);
    return e;
}

std::string QVEffect::description() const {
    std::string s = archiveClassName() + ":{";
    for (const auto& p : parameters()) {
        if (p->name().empty()) continue;
        // Enough for any float: the largest has 39 digits, and a sign, the point and six decimals
        // bring that to 47 characters.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%f", static_cast<double>(p->value()));
        s += "\n\t" + p->name() + " = " + buf;
    }
    s += "\n}";
    return s;
}

void QVEffect::encode(qv::KeyedArchiver& a) const {
    qv::ArchiveValue::Array list;
    // A virtual custom cell is listed as well, although its own encode writes no key.
    for (const auto& p : parameters()) list.push_back(qv::ArchiveValue::object(p));
    a.encodeArray(list, "_parameters");
}

void QVEffect::initWithCoder(qv::KeyedUnarchiver& u) {
    std::vector<QVParameter::Ref> archived;
    if (auto list = u.decodeArray("_parameters")) {
        for (const auto& item : *list) {
            if (item.isNull() || item.isNil()) continue;
            auto p = item.isObject() ? std::dynamic_pointer_cast<QVParameter>(item.objectValue()) : nullptr;
            if (!p) {
                // A foreign object fails the whole archive before anything is merged, so the
                // parameters keep the values they had. Null entries are merely skipped, and a
                // missing key merges an empty list.
                u.failWithError(archiveClassName() + ": \"_parameters\" holds something that is not a parameter");
                return;
            }
            archived.push_back(std::move(p));
        }
    }
    if (u.failed()) return;
    mergeArchivedParameters(archived);
}

void QVEffect::mergeArchivedParameters(const std::vector<QVParameter::Ref>& archived) {
    // The effect's own list decides which parameters exist and in what order; archived ones with
    // an unknown identifier are dropped, and those not archived keep their defaults. The inner
    // loop does not stop at a match, so the last duplicate wins: of two entries holding 0.2 and
    // 0.7, 0.7 is used.
    for (const auto& current : parameters()) {
        QVParameter::Ref match;
        for (const auto& a : archived)
            if (a->hasIdentifier() && a->identifier() == current->identifier()) match = a;
        if (!match) continue;
        // A value that is not a number would reach pixel arithmetic and table look-ups; such a field
        // keeps the current default instead.
        if (std::isfinite(match->value())) current->setValue(match->value());
        if (std::isfinite(match->minValue())) current->setMinValue(match->minValue());
        if (std::isfinite(match->maxValue())) current->setMaxValue(match->maxValue());
        if (std::isfinite(match->defaultValue())) current->setDefaultValue(match->defaultValue());
        auto currentCell = std::dynamic_pointer_cast<QVCustomCellParameter>(current);
        auto archivedCell = std::dynamic_pointer_cast<QVCustomCellParameter>(match);
        // Loading is not a user's edit, so no undo is registered.
        if (currentCell && archivedCell) currentCell->updateValues(archivedCell->values(), false);
    }
    // Done once more at the end, because the main slider may be merged after the sliders whose
    // state depends on it.
    updateParameterState();
}
