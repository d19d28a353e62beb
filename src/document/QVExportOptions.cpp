#include "document/QVExportOptions.h"

#include <algorithm>

namespace {
constexpr const char* kJPEG = "public.jpeg";
constexpr const char* kTIFF = "public.tiff";
constexpr const char* kPNG = "public.png";
constexpr int kLZW = 5;
}  // namespace

const std::vector<std::string>& QVExportOptions::saveTypes() {
    static const std::vector<std::string> types{kJPEG, kPNG, kTIFF};
    return types;
}

std::vector<std::string> QVExportOptions::readableSaveTypes() {
    std::vector<std::string> names;
    for (const auto& t : saveTypes()) {
        if (t == kJPEG) names.emplace_back("JPEG image");
        else if (t == kPNG) names.emplace_back("PNG image");
        else if (t == kTIFF) names.emplace_back("TIFF image");
        else names.push_back(t);
    }
    return names;
}

std::int32_t QVExportOptions::colorSpaceTypeForIndex(int index) {
    return index >= 0 && index <= 2 ? index + 1 : 0;
}

QVExportOptions::QVExportOptions(qv::PropDict metadata, std::string type, int depth, int denoisePresetIndex,
                                 qv::UserDefaults& defaults)
    : defaults_(defaults), properties_(std::move(metadata)), denoisePresetIndex_(std::max(denoisePresetIndex, 0)) {
    if (type.empty()) type = defaults_.stringForKey(kPreviousExportImageTypeKey, "");
    const auto& types = saveTypes();
    type_ = std::find(types.begin(), types.end(), type) != types.end() ? type : kJPEG;
    remember();
    // The quality starts afresh with every export, whatever the source carried.
    properties_.set(qv::prop::kLossyCompressionQuality, qv::PlistValue::real(kDefaultQuality));
    if (!qv::propSubDict(properties_, qv::prop::kTIFF)) properties_.set(qv::prop::kTIFF, qv::PlistValue::dictionary({}));
    setCompression(kLZW);
    depthIndex_ = depth == 8 ? 0 : 1;
}

int QVExportOptions::typeIndex() const {
    const auto& types = saveTypes();
    return int(std::find(types.begin(), types.end(), type_) - types.begin());
}

void QVExportOptions::setTypeIndex(int index) {
    if (index < 0 || index >= int(saveTypes().size())) return;
    type_ = saveTypes()[std::size_t(index)];
    remember();
}

int QVExportOptions::tabIndex() const {
    if (type_ == kTIFF) return 2;
    if (type_ == kJPEG) return 1;
    return 0;
}

int QVExportOptions::depth() const {
    return (type_ == kTIFF || type_ == kPNG) && depthIndex_ == 1 ? 16 : 8;
}

void QVExportOptions::setCompression(int tag) {
    qv::PropDict tiff;
    if (const auto* existing = qv::propSubDict(properties_, qv::prop::kTIFF)) tiff = *existing;
    tiff.set(qv::prop::kTIFFCompression, qv::PlistValue::integer(tag));
    properties_.set(qv::prop::kTIFF, qv::PlistValue::dictionary(std::move(tiff)));
}

void QVExportOptions::setQuality(double quality) {
    properties_.set(qv::prop::kLossyCompressionQuality, qv::PlistValue::real(std::clamp(quality, 0.0, 1.0)));
}

double QVExportOptions::quality() const {
    const auto* q = qv::propFind(properties_, qv::prop::kLossyCompressionQuality);
    return q && q->isNumber() ? q->numberAsDouble() : kDefaultQuality;
}

qv::PropDict QVExportOptions::imageProperties() const {
    qv::PropDict out = properties_;
    out.set(qv::prop::kDepth, qv::PlistValue::integer(depth()));
    return out;
}

void QVExportOptions::remember() {
    defaults_.setString(type_, kPreviousExportImageTypeKey);
    defaults_.synchronize();
}
