#pragma once
// Array views the tone-mapping operators work on: width x height floats over one contiguous
// row-major buffer (element (x, y) at y * width + x), owning it or not.

#include <cassert>
#include <cstddef>
#include <cstring>

namespace pfstmo {

template <typename T>
class Array2DBase {
public:
    Array2DBase(int cols, int rows) : cols_(cols), rows_(rows), data_(new T[size_t(cols) * size_t(rows)]), own_(true) {}
    Array2DBase(int cols, int rows, T* data) : cols_(cols), rows_(rows), data_(data), own_(false) {}
    ~Array2DBase() {
        if (own_) delete[] data_;
    }
    Array2DBase(const Array2DBase&) = delete;
    Array2DBase& operator=(const Array2DBase&) = delete;

    int getCols() const { return cols_; }
    int getRows() const { return rows_; }
    T* getRawData() { return data_; }
    const T* getRawData() const { return data_; }

    T& operator()(int x, int y) {
        assert(x >= 0 && x < cols_ && y >= 0 && y < rows_);
        return data_[size_t(y) * size_t(cols_) + size_t(x)];
    }
    const T& operator()(int x, int y) const {
        assert(x >= 0 && x < cols_ && y >= 0 && y < rows_);
        return data_[size_t(y) * size_t(cols_) + size_t(x)];
    }
    T& operator()(size_t index) {
        assert(index < size_t(cols_) * size_t(rows_));
        return data_[index];
    }
    const T& operator()(size_t index) const {
        assert(index < size_t(cols_) * size_t(rows_));
        return data_[index];
    }

private:
    int cols_, rows_;
    T* data_;
    bool own_;
};

using Array2D = Array2DBase<float>;

template <typename T>
void setArray(Array2DBase<T>* array, T value) {
    const size_t n = size_t(array->getCols()) * size_t(array->getRows());
    T* d = array->getRawData();
    for (size_t i = 0; i < n; ++i) d[i] = value;
}

// Copies `from` into `to`; false (nothing copied) when the sizes differ.
template <typename T>
bool copyArray(const Array2DBase<T>* from, Array2DBase<T>* to) {
    if (from->getRows() != to->getRows() || from->getCols() != to->getCols()) return false;
    std::memcpy(to->getRawData(), from->getRawData(), sizeof(T) * size_t(from->getCols()) * size_t(from->getRows()));
    return true;
}

}  // namespace pfstmo
