#pragma once
// QVPreprocessor: the processing context of one render pass, handed to every effect's process().
// It says where the picture comes from (the layer's input, the size of the whole uncropped
// original, the rectangle of it the input shows, the source's camera record), gives the layer's
// finishing effect what it blends with (blend image, mask, crop description), lets the effects of
// one pass share named intermediate images, and lends scratch images that come back for reuse
// (and, for the pass, keeps the filters' large work blocks for reuse: see kernels/work_plane.h).
//
// Used only on the thread that renders its layer; no locking of its own.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/QVImage.h"
#include "kernels/QVCamData.h"
#include "kernels/work_plane.h"

class QVCropDescription;  // layers module
class QVMask;             // layers module

// Named image of the RAW colour-denoise effect, read by the HMS filter effect of the same pass.
inline constexpr const char* QVDenoisedColorPixelsKey = "QVDenoisedColorPixels";

class QVPreprocessor {
public:
    QVPreprocessor() = default;
    QVPreprocessor(const QVPreprocessor&) = delete;
    QVPreprocessor& operator=(const QVPreprocessor&) = delete;

    // resetCache, then stores the inputs of a new pass.
    void setImage(QVImage::Ref image, QVImage::Ref blendImage, qv::Size originalSize, qv::Rect cropRect,
                  const QVCamData& camData);
    // Empties the named images and the recycled set; image and blend image become null, crop
    // rectangle and original size zero. Camera data, crop description, mask and isForExport stay.
    void resetCache();

    const QVImage::Ref& image() const { return image_; }
    const QVImage::Ref& blendImage() const { return blendImage_; }
    qv::Size originalSize() const { return originalSize_; }
    qv::Rect cropRect() const { return cropRect_; }
    QVCamData camData() const { return camData_; }
    const std::shared_ptr<QVCropDescription>& cropDescription() const { return cropDescription_; }
    void setCropDescription(std::shared_ptr<QVCropDescription> d) { cropDescription_ = std::move(d); }
    const std::shared_ptr<QVMask>& mask() const { return mask_; }
    void setMask(std::shared_ptr<QVMask> m) { mask_ = std::move(m); }
    bool isForExport() const { return isForExport_; }
    void setIsForExport(bool v) { isForExport_ = v; }

    // The render scale effects multiply their radii by: width of originalSize / width of cropRect,
    // in double precision. 1 when the context holds no usable rectangle (zero or non-finite), so a
    // radius never becomes infinite.
    double cropRatio() const;

    // A scratch image of the input's size whose pixels are undefined (the user overwrites them):
    // one from the recycled set, else a new one shaped like the input; null when the set is empty
    // and there is no input (or memory runs out).
    QVImage::Ref makeDummyImage();
    // Returns a scratch image to the recycled set when it has the input's size (once: the set holds
    // each image at most once); anything else is ignored.
    void freeDummyImage(const QVImage::Ref& image);
    std::size_t recycledCount() const { return recycled_.size(); }

    // The image stored under `key`; when absent and createIfNotExist, a scratch image is stored
    // there and returned. Before the first input nothing is found and nothing is stored.
    QVImage::Ref cachedImageForKey(const std::string& key, bool createIfNotExist);

private:
    QVImage::Ref image_;
    QVImage::Ref blendImage_;
    qv::Size originalSize_{};
    qv::Rect cropRect_{};
    QVCamData camData_{};
    std::shared_ptr<QVCropDescription> cropDescription_;
    std::shared_ptr<QVMask> mask_;
    bool isForExport_ = false;
    bool hasNamedImages_ = false;
    std::map<std::string, QVImage::Ref> namedImages_;
    std::vector<QVImage::Ref> recycled_;
    // From setImage to resetCache the filters' large work blocks are kept for the next filter of
    // the pass instead of being cleared afresh by the system for each one.
    std::unique_ptr<qv::kern::WorkBlockReuse> reuse_;
};
