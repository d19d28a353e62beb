#pragma once
// HDR TIFF reading (float RGB, LogLuv XYZ, 8/16-bit RGB, 16-bit grey) through libtiff, and a
// small writer of baseline 8-bit RGB TIFF. Errors are raised as pfs::Exception with a message.

#include <cstdint>
#include <cstdio>
#include <string>

#include <pfs/pfs.h>

typedef struct tiff TIFF;

class HDRTiffReader {
public:
    enum DataType { FloatLogLuv = 0, Word = 1, Byte = 2, GreyWord = 3 };

    explicit HDRTiffReader(const std::string& path);
    ~HDRTiffReader();
    HDRTiffReader(const HDRTiffReader&) = delete;
    HDRTiffReader& operator=(const HDRTiffReader&) = delete;

    int getWidth() const { return static_cast<int>(width_); }
    int getHeight() const { return static_cast<int>(height_); }
    bool isRelative() const { return relative_; }
    bool isLogLuv() const { return logLuv_; }
    double stonits() const { return stonits_; }
    const std::string& formatDescription() const { return format_; }
    // Switches a 16-bit grey file to the exponent-coded layout (values relative).
    void setExponentGrey() {
        exponentGrey_ = true;
        relative_ = true;
    }
    // Arrays of the file's size receive the values; closes the file.
    void readImage(pfs::Array2D* X, pfs::Array2D* Y, pfs::Array2D* Z);

private:
    void close();
    TIFF* tif_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    uint16_t compression_ = 1, photometric_ = 0;
    DataType type_ = FloatLogLuv;
    uint16_t bitsPerSample_ = 0, samplesPerPixel_ = 0;
    double stonits_ = 1.0;
    bool exponentGrey_ = false;
    bool relative_ = false;
    bool logLuv_ = false;
    std::string format_ = "unknown";
};

class HDRTiffWriter {
public:
    explicit HDRTiffWriter(FILE* file) : file_(file) {}
    // Writes the arrays (one size) as an uncompressed 8-bit RGB TIFF, strips of three rows.
    void writeImage(pfs::Array2D* R, pfs::Array2D* G, pfs::Array2D* B);

private:
    FILE* file_;
};

// One 12-byte directory entry; values of count 0 or 1 are stored left-aligned in the value
// field by type, larger counts store `value` as an offset. Returns 0.
int TIFFWriteIFD(FILE* file, uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
