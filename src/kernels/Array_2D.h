#pragma once
// A plane of x_size() x y_size() values, rows packed, x fastest: the image layout of the
// truncated-kernel bilateral filter. It either owns its values (zero-filled) or views a caller's
// buffer without copying; a view never frees what it looks at.

#include <cstddef>
#include <vector>

template <typename T>
class Array_2D {
public:
    Array_2D() = default;
    Array_2D(std::size_t width, std::size_t height) : width_(width), height_(height), owned_(width * height) {
        data_ = owned_.data();
    }
    // A view of `data` (width * height values), which must outlive the array.
    static Array_2D view(T* data, std::size_t width, std::size_t height) {
        Array_2D a;
        a.width_ = width;
        a.height_ = height;
        a.data_ = data;
        return a;
    }

    Array_2D(const Array_2D& other) { *this = other; }
    Array_2D& operator=(const Array_2D& other) {
        if (this == &other) return *this;
        width_ = other.width_;
        height_ = other.height_;
        owned_ = other.owned_;
        data_ = other.owned_.empty() ? other.data_ : owned_.data();
        return *this;
    }

    std::size_t x_size() const { return width_; }
    std::size_t y_size() const { return height_; }
    std::size_t size() const { return width_ * height_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator()(std::size_t x, std::size_t y) { return data_[y * width_ + x]; }
    const T& operator()(std::size_t x, std::size_t y) const { return data_[y * width_ + x]; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::size_t width_ = 0, height_ = 0;
    std::vector<T> owned_;
    T* data_ = nullptr;
};
