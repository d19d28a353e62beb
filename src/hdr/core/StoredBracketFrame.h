#pragma once
// A bracket frame held as the 8-bit rows its file stores (3 bytes a pixel) instead of a frame
// of working-space floats (12 bytes a pixel). Each row converts on demand into exactly the
// values a decode of the file gives, so a merge can fuse such a frame row by row without ever
// holding its floats whole. Only upright 8-bit RGB JPEG and PNG files without alpha are held
// this way; anything else is loaded as a frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hdr/core/FrameLoading.h"
#include "hdr/core/QVHDRProgress.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"

class StoredBracketFrame {
public:
    // Reads the stored rows of `path`; false (nothing logged, nothing held, no progress) when the
    // file is not one this form takes or cannot be read, so the caller loads it as a frame
    // instead. Steps `range` three times on success, as a frame load does.
    bool read(const std::string& path, QVHDRProgressRange* range, BracketFrameInfo* info);
    // Whether the file's header is one this form takes (an upright RGB JPEG or PNG of 8 bits):
    // what a merge will hold of it can be known before it is read.
    static bool takes(const qv::ImageSource& source);
    bool isHeld() const { return rows_ != nullptr; }
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    // Row y as working-space ARGB floats (alpha 1) into `argb` (width * 4 floats).
    void convertRow(std::size_t y, float* argb) const;
    // Every `step`-th pixel of row y from its first, as working-space R, G, B into `rgb` (3
    // floats a pixel): the values a decode gives them.
    void convertRowEvery(std::size_t y, std::size_t step, float* rgb) const;
    // Every `stride`-th pixel of the picture, counted over its rows one after another, as
    // working-space R, G, B into `rgb` (3 floats a pixel): the values a decode gives them.
    void convertEvery(std::size_t stride, float* rgb) const;
    // The picture as a frame of working-space floats, the values a decode gives; nullptr when
    // there is not enough memory.
    pfs::Frame* toFrame() const;
    // The stored bytes of row y (R, G, B); a caller that has converted a row may write its own
    // 8-bit values over it.
    std::uint8_t* row(std::size_t y) { return rows_.get() + y * width_ * 3; }
    const std::uint8_t* bytes() const { return rows_.get(); }
    void release();

private:
    std::unique_ptr<std::uint8_t, qv::FreeDeleter> rows_;
    std::size_t width_ = 0, height_ = 0;
    std::shared_ptr<const qv::ColorConverter> converter_;
};
