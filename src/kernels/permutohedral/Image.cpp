/*
 * Keeps float pixels and an atomic count in two heap blocks that copies share by pointer: copying
 * raises the count, release lowers it, and whoever drops the last share frees both.
 */
#include "kernels/permutohedral/Image.h"

#include <new>

namespace permutohedral_bf {

Image::Image(int width, int height, int channels) {
    if (width <= 0 || height <= 0 || channels <= 0) return;
    const std::size_t n = static_cast<std::size_t>(width) * height * channels;
    data_ = new (std::nothrow) float[n]();
    if (!data_) return;
    // Sizes are set only once both blocks exist, so a failed allocation leaves an empty 0 x 0
    // image.
    count_ = new (std::nothrow) std::atomic<int>(1);
    if (!count_) {
        delete[] data_;
        data_ = nullptr;
        return;
    }
    width_ = width;
    height_ = height;
    channels_ = channels;
}

Image::Image(const Image& other)
    : width_(other.width_), height_(other.height_), channels_(other.channels_),
      data_(other.data_), count_(other.count_) {
    if (count_) count_->fetch_add(1);
}

Image& Image::operator=(const Image& other) {
    // Equal counters mean the pixels are already shared, or both images are empty.
    if (this == &other || count_ == other.count_) return *this;
    if (other.count_) other.count_->fetch_add(1);
    release();
    width_ = other.width_;
    height_ = other.height_;
    channels_ = other.channels_;
    data_ = other.data_;
    count_ = other.count_;
    return *this;
}

Image::~Image() { release(); }

void Image::release() {
    if (count_ && count_->fetch_sub(1) <= 1) {
        delete count_;
        delete[] data_;
    }
    count_ = nullptr;
    data_ = nullptr;
}

}  // namespace permutohedral_bf
