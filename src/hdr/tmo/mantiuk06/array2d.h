/*
 * Provides the storage and the progress channel for long image computations. The grid keeps its
 * cells in one contiguous vector, so a cell can be reached by flat index or by column and row, and
 * whole planes can be copied through the raw pointer. The progress object merely stores what it is
 * told, and a running computation polls it for cancellation.
 */
#pragma once
// Plain cols x rows arrays of the contrast-domain operator (row-major, x fastest, zero-filled).

#include <algorithm>
#include <cstddef>
#include <vector>

namespace libpfstmo {

template <typename T>
class Array2D {
public:
    Array2D() = default;
    Array2D(std::size_t cols, std::size_t rows) : cols_(cols), rows_(rows), data_(cols * rows) {}

    std::size_t getCols() const { return cols_; }
    std::size_t getRows() const { return rows_; }
    std::size_t size() const { return cols_ * rows_; }
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    T& operator()(std::size_t i) { return data_[i]; }
    const T& operator()(std::size_t i) const { return data_[i]; }
    // No bounds check is made. In a grid 4 columns wide, (1, 2) is element 2 * 4 + 1 = 9.
    T& operator()(std::size_t x, std::size_t y) { return data_[y * cols_ + x]; }
    const T& operator()(std::size_t x, std::size_t y) const { return data_[y * cols_ + x]; }
    void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

private:
    std::size_t cols_ = 0, rows_ = 0;
    std::vector<T> data_;
};

using Array2Df = Array2D<float>;

class Progress {
public:
    virtual ~Progress() = default;
    virtual void setMaximum(int m) { maximum_ = m; }
    virtual void setMinimum(int m) { minimum_ = m; }
    // Goes through the virtual setters, so a subclass that overrides them sees range changes too.
    virtual void setRange(int lo, int hi) {
        setMinimum(lo);
        setMaximum(hi);
    }
    virtual int maximum() const { return maximum_; }
    virtual int minimum() const { return minimum_; }
    virtual void setValue(int v) { value_ = v; }
    virtual int value() const { return value_; }
    virtual void cancel(bool c) { canceled_ = c; }
    virtual bool canceled() const { return canceled_; }

private:
    int maximum_ = 0, minimum_ = 0, value_ = 0;
    bool canceled_ = false;
};

}  // namespace libpfstmo
