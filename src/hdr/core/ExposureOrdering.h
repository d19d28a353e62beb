#pragma once
// Orders the files of a bracket by exposure and gives one exposure value (EV) per file: by the
// EXIF exposure bias when every file has one; when every bias is the same (manual brackets),
// by exposure time; otherwise by measured brightness, each step between neighbours measured from
// the pixels both expose well (one EV where too few do).

#include <cstdint>
#include <string>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/fusion/ResponseCurve.h"

// Sorts `paths` ascending by exposure and fills `evs` (cleared first) in the same order.
// Returns false with a message in `error` when a file can be read neither for its metadata
// nor for its pixels; the lists are then left as given / empty. `response` is the merge's
// response curve, through which the steps of a bracket without exposure data are measured.
bool sortPathsByEvsAndGetEvs(std::vector<std::string>& paths, std::vector<float>& evs, std::string* error = nullptr,
                             int32_t response = RESPONSE_GAMMA);

// The exposure step in EV from `darker` to `brighter` (frames of one size, values as the merge
// loads them) as the merge sees it: the median of log2(response(b) / response(a)) over the
// channels of the pixels that both frames expose well (no channel near black or near
// clipping). NaN when too few pixels qualify.
float measuredExposureStep(const pfs::Frame* darker, const pfs::Frame* brighter, const ResponseCurve& response);

// EXIF ExposureBiasValue of the file; NaN when it cannot be found.
float GetExposureBias(const char* path);
// Exposure time in seconds from ExposureTime, else from ShutterSpeedValue; NaN when neither.
float GetExposureTime(const char* path);

struct ExifEntry {
    int kind = 2;  // 2: double
    double value = 0.0;
};
// Tag 0 is ExposureTime, the only tag known: its value, 0 when missing. Other tags give 0.
ExifEntry GetExifEntryFromFile(const char* path, int tag);
// 2 raised to the file's exposure bias; -1 (with a message) when it has none.
float GetAverageLuminance(const std::string& path);

// Time from an APEX ShutterSpeedValue: 1/round(2^v) for fast shutters, round(2^-v) otherwise.
double exposureTimeFromShutterSpeedValue(double v);
