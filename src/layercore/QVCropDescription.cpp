/*
 * Holds the crop as plain values and gives the operations on them: comparing ratios, mapping a
 * point from the full image into the crop, copying, comparing and archiving. encode and decode are
 * a pair that must agree on key names and value types. decode checks the numbers before handing
 * out a description, and QVRegisterLayersCoreClasses connects it, along with the mask's decoder,
 * to the archive registry under the class name.
 */
#include "layercore/QVCropDescription.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "layercore/QVMask.h"

QVCropDescription::Ref QVCropDescription::descriptionForImageSize(qv::Size size) {
    auto d = make();
    d->imageSize_ = size;
    d->cropRect_ = {0, 0, size.width, size.height};
    return d;
}

bool QVCropDescription::cropRatioIsEqualToRatio(qv::Size r1, qv::Size r2) {
    auto special = [](qv::Size r) {
        return (r.width == 0 && r.height == 0) || (r.width == kImageAspectRatio && r.height == kImageAspectRatio);
    };
    // Handled before normalising, because a free ratio would be divided by its larger component,
    // zero, and the resulting NaN would match nothing.
    if (special(r1) || special(r2)) return r1.width == r2.width && r1.height == r2.height;
    const double m1 = std::max(r1.width, r1.height);
    const double m2 = std::max(r2.width, r2.height);
    const double a1 = r1.width / m1, b1 = r1.height / m1;
    const double a2 = r2.width / m2, b2 = r2.height / m2;
    // The same ratio in either orientation, each within the tolerance: deciding the orientation
    // by an exact comparison would let a portrait ratio whose division is not exact miss its
    // landscape twin.
    constexpr double eps = 1e-5;
    // 3:2 becomes (1, 0.667) and 2:3 becomes (0.667, 1), so the pair matches through the swapped
    // test; 6:4 matches 3:2 through the direct one.
    const bool same = std::fabs(a1 - a2) < eps && std::fabs(b1 - b2) < eps;
    const bool swapped = std::fabs(b1 - a2) < eps && std::fabs(a1 - b2) < eps;
    return same || swapped;
}

bool QVCropDescription::isIdentity() const {
    return cropRect_.width == imageSize_.width && cropRect_.height == imageSize_.height && rotation_ == 0;
}

QVPoint QVCropDescription::croppedFractionOfUncroppedFraction(QVPoint point) const {
    const double w = cropRect_.width, h = cropRect_.height;
    // Written as a negation so that a NaN size also returns the point unchanged instead of
    // entering the division.
    if (!(w > 0 && h > 0)) return point;
    // From the crop's centre, turned back by the rotation.
    const double qx = point.x * imageSize_.width - (cropRect_.x + w / 2);
    const double qy = point.y * imageSize_.height - (cropRect_.y + h / 2);
    const double c = std::cos(rotation_), s = std::sin(rotation_);
    const double dx = c * qx + s * qy, dy = -s * qx + c * qy;
    // Moves the origin from the crop's centre to its corner. For a 400 by 200 image with an
    // unrotated crop at (100, 50) of 200 by 100, the point (0.75, 0.5) has dx = 100 and dy = 0,
    // which gives (1, 0.5), the crop's right edge. Points outside the crop give fractions below 0
    // or above 1.
    return {(dx + w / 2) / w, (dy + h / 2) / h};
}

QVCropDescription::Ref QVCropDescription::copy() const {
    // Starts from a fresh object, so the adjusting flag is false in the copy. A new stored field
    // has to be added here, in isEqual and in both archive methods.
    auto d = make();
    d->imageSize_ = imageSize_;
    d->aspectRatio_ = aspectRatio_;
    d->cropRect_ = cropRect_;
    d->rotation_ = rotation_;
    d->guidesType_ = guidesType_;
    return d;
}

bool QVCropDescription::isEqual(const QVCropDescription& o) const {
    // Exact comparison without a tolerance: a rotation that differs by rounding alone counts as a
    // change.
    return guidesType_ == o.guidesType_ && rotation_ == o.rotation_ && aspectRatio_.width == o.aspectRatio_.width &&
           aspectRatio_.height == o.aspectRatio_.height && imageSize_.width == o.imageSize_.width &&
           imageSize_.height == o.imageSize_.height && cropRect_.x == o.cropRect_.x && cropRect_.y == o.cropRect_.y &&
           cropRect_.width == o.cropRect_.width && cropRect_.height == o.cropRect_.height;
}

void QVCropDescription::encode(qv::KeyedArchiver& a) const {
    a.encodeSize({imageSize_.width, imageSize_.height}, "imageSize");
    a.encodeSize({aspectRatio_.width, aspectRatio_.height}, "aspectRatio");
    a.encodeRect({{cropRect_.x, cropRect_.y}, {cropRect_.width, cropRect_.height}}, "cropRect");
    a.encodeDouble(rotation_, "rotation");
    a.encodeInt32(guidesType_, "guidesType");
}

QVCropDescription::Ref QVCropDescription::decode(qv::KeyedUnarchiver& u) {
    auto d = make();
    const qv::ArchiveSize image = u.decodeSize("imageSize").value_or(qv::ArchiveSize{});
    const qv::ArchiveSize ratio = u.decodeSize("aspectRatio").value_or(qv::ArchiveSize{});
    const qv::ArchiveRect rect = u.decodeRect("cropRect").value_or(qv::ArchiveRect{});
    d->imageSize_ = {image.width, image.height};
    d->aspectRatio_ = {ratio.width, ratio.height};
    d->cropRect_ = {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
    d->rotation_ = u.decodeDouble("rotation");
    d->guidesType_ = u.decodeInt32("guidesType");
    // Pixel positions and sizes are derived from these: a value that is not a number or lies
    // beyond any picture is a damaged or hostile document.
    for (double v : {image.width, image.height, ratio.width, ratio.height, rect.origin.x, rect.origin.y,
                     rect.size.width, rect.size.height, d->rotation_})
        if (!std::isfinite(v) || std::fabs(v) > 1.0e9) {
            // Reports the error through the unarchiver and drops the partly checked description,
            // so callers must expect nullptr.
            u.failWithError("QVCropDescription: crop geometry out of range");
            return nullptr;
        }
    return d;
}

void QVRegisterLayersCoreClasses() {
    static std::once_flag once;
    // Threads that arrive during the first call wait for it, so each caller returns with both
    // classes registered.
    std::call_once(once, [] {
        auto& registry = qv::ArchiveClassRegistry::shared();
        registry.registerClass(QVCropDescription::kClassName, {"NSObject"},
                               [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> {
                                   return QVCropDescription::decode(u);
                               });
        registry.registerClass(QVMask::kClassName, {"NSObject"},
                               [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> {
                                   return QVMask::decode(u);
                               });
    });
}
