#pragma once
// Small generated image files for the image tests, written into a private temporary folder.

#include <cstdint>
#include <string>
#include <vector>

#include "image/QVImage.h"

namespace fixtures {

// A folder for this test process, removed at exit.
std::string tempDir();
std::string tempPath(const std::string& name);

// Writes 8-bit RGB pixels (row-major, 3 per pixel) as a JPEG with optional EXIF orientation
// (0 = none) and shooting data.
struct ExifFields {
    int orientation = 0;
    float exposureTime = 0, fNumber = 0, exposureBias = 0, focalLength = 0, apertureValue = 0;
    int iso = 0;
    bool bias = false;
};
void writeJPEG(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgb, const ExifFields& exif = {});
// Through libjpeg: `components` 1 (grey), 3 (RGB) or 4 (CMYK) a pixel, rows of `pixels`
// packed, with restart markers every `restartRows` rows of blocks (0: none) or progressive scans.
struct JPEGStream {
    int components = 3;
    int restartRows = 0;
    bool progressive = false;
    int quality = 75;
};
void writeJPEGStream(const std::string& path, int w, int h, const std::vector<std::uint8_t>& pixels,
                     const JPEGStream& form = {});
// CMYK JPEG through libjpeg.
void writeCMYKJPEG(const std::string& path, int w, int h);
// A minimal DNG: 16-bit RGGB Bayer mosaic, colour matrix and as-shot neutral.
void writeDNG(const std::string& path, int w, int h, const float asShotNeutral[3]);

std::vector<std::uint8_t> readFile(const std::string& path);

// An image with the given camera record, made through an archive (the record is read-only).
QVImage::Ref withRecord(QVImage::Ref img, const QVCamData& cam);

}  // namespace fixtures
