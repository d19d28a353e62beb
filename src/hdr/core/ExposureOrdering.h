#pragma once
// Orders the files of a bracket by exposure and gives one exposure value (EV) per file: by the
// EXIF exposure bias when every file has one; when every bias is the same (manual brackets),
// by exposure time; otherwise by measured brightness, each step between neighbours measured from
// the pixels both expose well (one EV where too few do).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/fusion/ResponseCurve.h"

// Sorts `paths` ascending by exposure and fills `evs` (cleared first) in the same order.
// Returns false with a message in `error` when a file can be read neither for its metadata
// nor for its pixels; the lists are then left as given / empty. `response` is the merge's
// response curve, through which the steps of a bracket without exposure data are measured.
// Such a bracket's files are each decoded once (a merge orders and measures the frames it
// loads instead, through the functions below).
bool sortPathsByEvsAndGetEvs(std::vector<std::string>& paths, std::vector<float>& evs, std::string* error = nullptr,
                             int32_t response = RESPONSE_GAMMA);

// The order from the files' metadata alone: true with `paths` sorted and `evs` filled when
// every file's exposure data tells its place (biases, or the exposure times of a manual
// bracket); false, with `paths` as given and `evs` empty, when the pixels must tell.
bool sortPathsByExposureData(std::vector<std::string>& paths, std::vector<float>& evs);

// What the brightness order and the step measurement read of a bracket frame: its size and
// every stride-th pixel (exposureSampleStride of its pixel count; R, G, B after each other,
// values as the merge loads them).
struct ExposureSamples {
    std::size_t width = 0, height = 0;
    std::vector<float> rgb;
};
std::size_t exposureSampleStride(std::size_t pixels);
// How many pixels that stride takes from a frame of `pixels`.
inline std::size_t exposureSampleCount(std::size_t pixels) {
    const std::size_t stride = exposureSampleStride(pixels);
    return (pixels + stride - 1) / stride;
}
ExposureSamples exposureSamplesOf(const pfs::Frame* frame);

// Indexes of `frames` from the darkest to the brightest (the mean luma of their samples), equal
// ones as given.
std::vector<std::size_t> brightnessOrder(const std::vector<ExposureSamples>& frames);
// Exposure values of frames in brightness order: each step measured through the response curve
// `response` (see measuredExposureStep), one EV where it cannot be; the middle frame (upper
// middle for an even count) at 0.
std::vector<float> measuredEvs(const std::vector<const ExposureSamples*>& frames, int32_t response);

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
