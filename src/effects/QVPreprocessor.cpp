/*
 * Holds the inputs of one render pass and manages the scratch images its effects borrow. setImage
 * starts a pass, makeDummyImage lends a recycled or new buffer, and freeDummyImage takes it back
 * for the next borrower. Images stored under a key come from the same supply. The unwritten list
 * holds weak references to buffers lent out but not yet claimed through takeUnwrittenDummy, so it
 * keeps no image alive.
 */
#include "effects/QVPreprocessor.h"

#include <algorithm>
#include <cmath>

#include "foundation/Log.h"

void QVPreprocessor::setImage(QVImage::Ref image, QVImage::Ref blendImage, qv::Size originalSize, qv::Rect cropRect,
                              const QVCamData& camData) {
    // Must run before the assignments, because it clears the same fields. The images arrive by
    // value, so passing this object's own image() survives the reset.
    resetCache();
    camData_ = camData;
    image_ = std::move(image);
    blendImage_ = std::move(blendImage);
    originalSize_ = originalSize;
    cropRect_ = cropRect;
}

void QVPreprocessor::resetCache() {
    namedImages_.clear();
    hasNamedImages_ = true;
    image_.reset();
    blendImage_.reset();
    cropRect_ = {};
    originalSize_ = {};
    recycled_.clear();
    unwritten_.clear();
}

double QVPreprocessor::cropRatio() const {
    // An original 6000 wide seen through a rectangle 3000 wide gives 2. A zero width divides to
    // infinity or NaN, which the next line turns into 1.
    const double r = originalSize_.width / cropRect_.width;
    if (!std::isfinite(r) || r <= 0) return 1.0;
    return r;
}

QVImage::Ref QVPreprocessor::makeDummyImage() {
    QVImage::Ref img;
    if (!recycled_.empty()) {
        img = std::move(recycled_.back());
        recycled_.pop_back();
    } else {
        if (!image_) return nullptr;
        // The contents are undefined to the user, so a fresh buffer serves as well as a copy.
        // Its pages are mapped by the effect's threads as they write it.
        img = image_->copyNoData();
        if (!img) return nullptr;
        img->makeUntouchedData();
        if (!img->data()) {
            QV_LOG_ERROR("no memory for a %llux%llu scratch image",
                         static_cast<unsigned long long>(img->imageWidth()),
                         static_cast<unsigned long long>(img->imageHeight()));
            return nullptr;
        }
    }
    // Drops dead entries and any earlier entry for this buffer, so a recycled image is listed once
    // and a single takeUnwrittenDummy call clears it.
    std::erase_if(unwritten_, [&](const std::weak_ptr<QVImage>& w) { return w.expired() || w.lock() == img; });
    unwritten_.push_back(img);
    return img;
}

bool QVPreprocessor::takeUnwrittenDummy(const QVImage::Ref& image) {
    if (!image) return false;
    const auto it = std::find_if(unwritten_.begin(), unwritten_.end(),
                                 [&](const std::weak_ptr<QVImage>& w) { return w.lock() == image; });
    if (it == unwritten_.end()) return false;
    unwritten_.erase(it);
    return true;
}

void QVPreprocessor::freeDummyImage(const QVImage::Ref& image) {
    if (!image || !image_) return;
    // The pass's own input and blend image are never scratch: recycling them would let an effect
    // overwrite the picture it reads.
    if (image == image_ || image == blendImage_) return;
    if (image->imageWidth() != image_->imageWidth() || image->imageHeight() != image_->imageHeight()) return;
    if (!image->data()) return;
    // A second entry would lend the same buffer to two borrowers at once.
    if (std::find(recycled_.begin(), recycled_.end(), image) != recycled_.end()) return;
    recycled_.push_back(image);
}

QVImage::Ref QVPreprocessor::cachedImageForKey(const std::string& key, bool createIfNotExist) {
    if (!hasNamedImages_) return nullptr;
    auto it = namedImages_.find(key);
    if (it != namedImages_.end()) return it->second;
    if (!createIfNotExist) return nullptr;
    QVImage::Ref img = makeDummyImage();
    // A failed allocation is not stored, so a later call with this key tries again.
    if (img) namedImages_[key] = img;
    return img;
}
