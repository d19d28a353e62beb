#pragma once
// QVEffect: the base of every image operation. An effect owns an ordered list of parameters,
// watches their values, decides which of them currently matter (the main-slider rule), tells its
// group when the picture must be recomputed, and turns an input image into an output image when
// the layer's render walk asks it to.
//
// Writing an effect (see also the example in tests/effects):
//
//   class QVGlowEffect : public QVEffect {
//       QV_EFFECT_CLASS(QVGlowEffect)          // archive name, plain-initialiser factory
//   public:
//       std::vector<QVParameter::Ref> defaultParameters() override {
//           return {QVGroupingParameter::parameterWithType(0),
//                   QVParameter::parameterWithName(QVLocalizedString("Amount"), 0, 100, 0,
//                                                  identifierForKey("Amount"), true),
//                   QVParameter::parameterWithName(QVLocalizedString("Radius"), 0, 100, 50,
//                                                  identifierForKey("Radius"), true),
//                   QVGroupingParameter::parameterWithType(2)};
//       }
//       // Optional: "Radius" only counts while "Amount" is away from its default.
//       std::string mainParameterIdentifier() const override { return identifierForKey("Amount"); }
//       bool canProcessInPlace() const override { return true; }  // per-pixel, reads before it writes
//   protected:
//       void process(const QVImage::Ref& in, const QVImage::Ref& out, const QVImage::Ref& thumbnail,
//                    QVPreprocessor& pre) override {
//           const float amount = parameterValue("Amount");
//           ...write R, G, B of every pixel of out (and A, or leave A to the framework)...
//       }
//   };
//   // once, before archives are read or groups are made by name:
//   QVRegisterEffectClass<QVGlowEffect>();
//
// Processing contract (processImage, which calls the subclass's process):
//  - runs on the image-processing queue, one call at a time per layer; rows may be spread over
//    qv::parallel_rows / qv::dispatch_apply; returns when the output is complete;
//  - input and output have the same size; the output's old pixels are undefined, so every pixel
//    is written; nobody clamps afterwards (HDR values pass on);
//  - input and output may be the same image. Unless the effect answers canProcessInPlace() YES,
//    processImage then hands process() a private copy of the input, so in-place and separate
//    outputs give the same result;
//  - A: unless writesAlpha() answers YES, processImage copies the input's A into the output after
//    process() (no effect leaves A undefined);
//  - thumbnail is the thumbnail-chain image, the input itself on the thumbnail run (thumbnail ==
//    input), or null on the uncached path and in one-shot filters;
//  - values are read from the effect's own parameters at call time; an effect that refuses the
//    bypass and runs inside a disabled group decides itself whether to read value or defaultValue
//    (isParentGroupEnabled()).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "effects/QVChild.h"
#include "effects/QVParameter.h"
#include "effects/QVPreprocessor.h"
#include "image/QVImage.h"
#include "kernels/QVCamData.h"

namespace qv {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace qv

// Declares the archive class name and the plain-initialiser factory of an effect class. Put it
// first in the class body; it leaves the access at public.
#define QV_EFFECT_CLASS(Name)                                                                \
public:                                                                                      \
    static constexpr const char* ClassName = #Name;                                         \
    std::string archiveClassName() const override { return ClassName; }                     \
                                                                                             \
protected:                                                                                   \
    std::shared_ptr<QVEffect> newInstance() const override { return std::make_shared<Name>(); } \
                                                                                             \
public:

class QVEffect : public QVChild {
public:
    static constexpr const char* ClassName = "QVEffect";
    using Ref = std::shared_ptr<QVEffect>;

    QVEffect() = default;
    ~QVEffect() override;

    // ---- parameters ----
    // Built once, on first read, from defaultParameters(); observed from then on.
    const std::vector<QVParameter::Ref>& parameters() const;
    // The first parameter whose identifier equals `identifier`; null when none.
    QVParameter::Ref parameterWithIdentifier(std::string_view identifier) const;
    // "<ClassName>_<key>", the identifier scheme of effect parameters.
    std::string identifierForKey(std::string_view key) const;
    // The parameter identified by identifierForKey(key); null when none.
    QVParameter::Ref parameterForKey(std::string_view key) const { return parameterWithIdentifier(identifierForKey(key)); }
    // Its value, or 0 when there is no such parameter.
    float parameterValue(std::string_view key) const;
    // Its value while the group is enabled, its default otherwise (the tone-mapping rule).
    float parameterValueOrDefault(std::string_view key) const;

    // YES when some modified parameter counts by parameterChanged; a virtual custom row never does.
    virtual bool hasChangedValues() const;
    // Sets every parameter's `enabled`: it counts (parameterChanged) and the parent group is enabled.
    void updateParameterState();
    // Parameters with a per-layer table take the table's value for `layerIndex` (0 when absent).
    void setupParamsValuesToDefaultForLayerIndex(std::int64_t layerIndex);

    // The parent as a group (null without one); whether it is enabled (NO without a parent).
    std::shared_ptr<QVGroup> group() const;
    bool isParentGroupEnabled() const;

    // ---- slots used by the layer's cache and the display overlays ----
    QVImage::Ref cachedImage() const;
    void setCachedImage(QVImage::Ref image);
    QVImage::Ref alternateImage() const;
    bool isModifying() const { return isModifying_.load(); }

    // ---- processing ----
    // Checks the images (present, pixels in memory, same size), applies the aliasing and alpha
    // rules above and runs process(). NO (logged, output untouched) when the images are unusable
    // or the effect failed, with the reason in `why` when given ("not enough memory" when an
    // allocation failed); no exception leaves it.
    bool processImage(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                      QVPreprocessor& preprocessor, std::string* why = nullptr);

    // ---- hooks ----
    // New parameters in panel order; identifiers by identifierForKey. Base: none.
    virtual std::vector<QVParameter::Ref> defaultParameters() { return {}; }
    // Whether a change of `parameter` affects the output now. Must set *notifyParent on every call.
    // Base: the main-slider rule when mainParameterIdentifier() is not empty, else YES.
    virtual void parameterChanged(const QVParameter& parameter, bool* notifyParent) const;
    // The main slider that gates the others (empty: no gating).
    virtual std::string mainParameterIdentifier() const { return {}; }
    // NO forces the effect to run although no parameter is modified.
    virtual bool bypassOnDefaultParametersForCamData(const QVCamData& camData) const { return true; }
    // YES makes the layer keep a copy of every output.
    virtual bool alwaysCacheImage() const { return false; }
    // View in alternate mode while a slider is dragged: 0 none, 1 threshold 0.01, 2 threshold 0.99,
    // 3 alternateImage().
    virtual std::int64_t alternateEffect() const { return 0; }
    virtual void keepAlternateImageForParameter(const QVParameter* parameter) {}
    virtual void prepareForCamData(const QVCamData& camData) {}
    virtual std::int64_t estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor& preprocessor) { return 0; }
    // YES when process() gives the same result with input and output the same image.
    virtual bool canProcessInPlace() const { return false; }
    // YES when process() writes A itself; otherwise the input's A is copied into the output.
    virtual bool writesAlpha() const { return false; }
    // YES when process() would hand this input on unchanged (its values at rest, the thumbnail
    // run): worked on in place, the image is then left as it is, without the private copy of the
    // input that process() would only copy back. Asked at call time, with the values process()
    // would read.
    virtual bool passesInputThrough(const QVImage::Ref& input, const QVImage::Ref& thumbnail) const { return false; }

    // ---- copying, description, archive ----
    // A new instance of the same class with copies of every parameter (observed; states not
    // recomputed), empty caches, no parent.
    Ref copy() const;
    std::string description() const;

    std::string archiveClassName() const override { return ClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    // Reads "_parameters" and merges them onto the current defaults by identifier. Subclasses with
    // keys of their own call the base first.
    virtual void initWithCoder(qv::KeyedUnarchiver& coder);
    // The merge itself: for each current parameter the LAST archived one with the same identifier
    // gives value, minimum, maximum and default (and the value list when both are custom cells);
    // archived parameters matching nothing are dropped; then updateParameterState.
    void mergeArchivedParameters(const std::vector<QVParameter::Ref>& archived);

protected:
    // Base: copies the input's pixels into the output when they are different images.
    virtual void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                         QVPreprocessor& preprocessor);
    // Every notice of every parameter arrives here. Base: "value" -> parameterChanged,
    // updateParameterState and, when it counts, childDidChangeState to the parent; "modifying" ->
    // isModifying and childDidToggleModifying. An effect that watches more keys calls the base.
    virtual void observeParameter(QVParameter& parameter, std::string_view key);
    void setAlternateImage(QVImage::Ref image);
    // The main-slider rule: YES for the main parameter itself or while it is away from its default
    // (also YES when there is no such parameter).
    void applyMainSliderRule(const QVParameter& parameter, bool* notifyParent, std::string_view mainIdentifier) const;

    virtual Ref newInstance() const { return std::make_shared<QVEffect>(); }
    // copy() calls this on the new instance for fields of a subclass beyond its parameters.
    virtual void copyExtraInto(QVEffect& copy) const {}

private:
    void adoptParameters(std::vector<QVParameter::Ref> list) const;

    mutable std::recursive_mutex buildMutex_;
    mutable std::atomic<bool> built_{false};
    mutable bool building_ = false;
    mutable std::vector<QVParameter::Ref> parameters_;
    mutable std::vector<QVObserverToken> tokens_;
    mutable std::mutex imagesMutex_;
    QVImage::Ref cachedImage_;
    QVImage::Ref alternateImage_;
    std::atomic<bool> isModifying_{false};
};
