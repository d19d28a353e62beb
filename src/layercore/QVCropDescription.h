#pragma once
// QVCropDescription: the stored crop of a document. The image size it refers to, the crop as an
// unrotated rectangle in image pixels (the rotated crop is that rectangle turned by `rotation`
// about its centre), the aspect-ratio choice and the composition-guides choice. A plain value:
// setters have no side effects. Archived as part of the native document.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Archivable.h"
#include "image/QVImage.h"
#include "layercore/QVPoint.h"

class QVCropDescription : public qv::Archivable {
public:
    using Ref = std::shared_ptr<QVCropDescription>;

    // The ratio choice meaning "the image's own ratio": the largest single-precision value in
    // both components. (0, 0) is a free ratio.
    static constexpr double kImageAspectRatio = 3.4028234663852886e38;

    // All zero: a free, unrotated crop of an empty image (which counts as an identity).
    QVCropDescription() = default;
    static Ref make() { return std::make_shared<QVCropDescription>(); }
    // The whole image, unrotated, free ratio, rule-of-thirds guides.
    static Ref descriptionForImageSize(qv::Size size);

    // Ratio choices compare exactly when either is free or the image's own; otherwise after
    // normalising by the larger component, within 1e-5, in either orientation (3:2 == 2:3).
    static bool cropRatioIsEqualToRatio(qv::Size r1, qv::Size r2);

    // Whether the crop is the whole image: width and height equal the image size exactly and
    // the rotation is exactly 0 (the origin is not compared).
    bool isIdentity() const;

    // Same size, ratio, rectangle, rotation and guides; the adjusting flag is not copied.
    Ref copy() const;

    bool isAdjustingRotation() const { return isAdjustingRotation_; }
    void setIsAdjustingRotation(bool v) { isAdjustingRotation_ = v; }
    std::int32_t guidesType() const { return guidesType_; }  // 0 rule of thirds, 1 golden ratio
    void setGuidesType(std::int32_t v) { guidesType_ = v; }
    double rotation() const { return rotation_; }  // radians
    void setRotation(double v) { rotation_ = v; }
    qv::Size aspectRatio() const { return aspectRatio_; }
    void setAspectRatio(qv::Size v) { aspectRatio_ = v; }
    qv::Size imageSize() const { return imageSize_; }
    void setImageSize(qv::Size v) { imageSize_ = v; }
    qv::Rect cropRect() const { return cropRect_; }
    void setCropRect(qv::Rect v) { cropRect_ = v; }

    // Same stored values (the adjusting flag is canvas state and not compared).
    bool isEqual(const QVCropDescription& other) const;

    // A point given as fractions of the uncropped image (x from the left edge, y from the bottom
    // edge) as fractions of the cropped picture in the same frame: the inverse of the crop's
    // mapping (the crop rectangle's y counts from the bottom; the picture is the rectangle turned
    // by `rotation` about its centre). An empty crop rectangle leaves the point as it is.
    QVPoint croppedFractionOfUncroppedFraction(QVPoint point) const;

    // ---- keyed archive ----
    static constexpr const char* kClassName = "QVCropDescription";
    std::string archiveClassName() const override { return kClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    // Absent keys decode as zero.
    static Ref decode(qv::KeyedUnarchiver& unarchiver);

private:
    bool isAdjustingRotation_ = false;
    std::int32_t guidesType_ = 0;
    double rotation_ = 0;
    qv::Size aspectRatio_{};
    qv::Size imageSize_{};
    qv::Rect cropRect_{};
};

// Registers the archive classes of masks and crop descriptions (once; later calls do nothing).
void QVRegisterLayersCoreClasses();
