#pragma once
// The camera colour record and the shooting summary: plain records shared by the image model,
// the RAW white balance and the colour-temperature kernels. Their byte layouts are stored in
// documents (little-endian), so they are fixed here.

#include <cstddef>
#include <cstdint>

// Camera colour record (320 bytes).
struct QVCamData {
    float default_temperature;  // as-shot white balance in kelvin
    float default_green;        // as-shot tint
    std::int32_t rgbMax;        // RAW white level after scaling
    std::int32_t colors;        // colour channels of the sensor
    float pre_mul[4];           // daylight pre-multipliers
    double cam_rgb[4][3];       // linear sRGB -> camera (rows 0..2)
    double rgb_cam[4][3];       // camera -> linear ProPhoto (rows 0..2)
    double cam_xyz[4][3];       // camera from XYZ (rows 0..2)
};
static_assert(sizeof(QVCamData) == 320, "QVCamData is stored as 320 bytes");
static_assert(offsetof(QVCamData, pre_mul) == 16 && offsetof(QVCamData, cam_rgb) == 32 &&
                  offsetof(QVCamData, rgb_cam) == 128 && offsetof(QVCamData, cam_xyz) == 224,
              "QVCamData layout is part of the document format");

// Shooting summary (five floats, 20 bytes).
struct QVExifData {
    float iso_speed;
    float shutter;    // seconds
    float FNumber;
    float focal_len;  // millimetres
    float ev;         // exposure bias
};
static_assert(sizeof(QVExifData) == 20, "QVExifData is stored as 20 bytes");
