#pragma once
// Float image whose pixel array is shared between copies; the last copy frees it.

#include <atomic>
#include <cstddef>

namespace permutohedral_bf {

class Image {
public:
    Image() = default;
    // width x height pixels of `channels` floats, zero-filled.
    Image(int width, int height, int channels);
    Image(const Image& other);
    Image& operator=(const Image& other);
    ~Image();

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    float* data() const { return data_; }
    float* operator()(int x, int y) const {
        return data_ + (static_cast<std::size_t>(y) * width_ + x) * channels_;
    }
    // Number of copies sharing the pixels (0 for an empty image).
    int useCount() const { return count_ ? count_->load() : 0; }

private:
    void release();

    int width_ = 0, height_ = 0, channels_ = 0;
    float* data_ = nullptr;
    std::atomic<int>* count_ = nullptr;
};

}  // namespace permutohedral_bf
