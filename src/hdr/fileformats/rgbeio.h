#pragma once
// Radiance RGBE (.hdr) reading and writing over an open C file. Errors are raised as
// pfs::Exception with a message; neither class closes its file.

#include <cstdio>

#include <pfs/pfs.h>

// With `radiance` set, values are converted between Radiance's radiometric units and
// luminance by the factor 179 (read values are multiplied, written values divided).
class RGBEReader {
public:
    RGBEReader(FILE* file, bool radiance = false);
    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    float exposure() const { return exposure_; }
    // Arrays of the header's size receive R, G, B.
    void readImage(pfs::Array2D* X, pfs::Array2D* Y, pfs::Array2D* Z);

private:
    FILE* file_;
    int width_ = 0;
    int height_ = 0;
    float exposure_ = 1.0f;
    bool radiance_;
};

class RGBEWriter {
public:
    RGBEWriter(FILE* file, bool radiance = false) : file_(file), radiance_(radiance) {}
    void writeImage(pfs::Array2D* X, pfs::Array2D* Y, pfs::Array2D* Z);

private:
    FILE* file_;
    bool radiance_;
};

struct Trgbe_pixel {
    unsigned char r, g, b, e;
};

void rgbe2rgb(const Trgbe_pixel& pixel, float exposure, float& r, float& g, float& b);
void rgb2rgbe(float r, float g, float b, Trgbe_pixel& pixel);
// One run-length coded component row of `length` bytes; throws when the packets do not fill
// the row exactly.
void RLERead(FILE* file, unsigned char* buffer, int length);
void RLEWrite(FILE* file, const unsigned char* buffer, int length);
