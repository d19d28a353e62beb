#pragma once
// Camera RAW decoding on LibRaw. The caller sets LibRaw's output parameters on the returned
// record, reads its colour data, extracts the pixels and closes the record with libraw_close.

#include <cstdint>
#include <string>
#include <vector>

#include <libraw/libraw.h>

namespace qv {
// LibRaw's white level doubled while its double stays below 65536; false for a level of 0 or below,
// which cannot be scaled (it would double forever).
bool scaleRawWhiteLevel(std::int64_t maximum, std::int32_t* scaled);
// Inverse of the camera-to-sRGB block (rows 0..2 of out; row 3 untouched), computed as the
// pseudo-inverse with partial pivoting; false for a singular matrix.
bool invertCameraMatrix(const float rgbCam[3][4], double out[4][3]);
}  // namespace qv

class RawLoader {
public:
    // An opened LibRaw record whose sizes, colour and shooting data are valid, or nullptr when
    // the file cannot be opened as RAW (with the reason in `error` when it is known: sizes
    // beyond the pixel budget or more than the file can hold, see rawBudgetProblem).
    static libraw_data_t* loadDataFromPath(const std::string& path, std::string* error = nullptr);
    // The same for a file in memory; `bytes` must outlive the record.
    static libraw_data_t* loadDataFromData(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);
    // Unpacks, demosaics and converts with the parameters set on the record: a malloc'd
    // ARGBFFFF buffer of camera RGB in 0..1 with alpha 1. False on failure, with the reason in
    // `error` when given; a file whose sensor data is cut short or corrupt is a failure.
    static bool extractData(libraw_data_t* raw, std::uint64_t* width, std::uint64_t* height, float** data,
                            std::string* error = nullptr);
};
