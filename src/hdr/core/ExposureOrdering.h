#pragma once
// Orders the files of a bracket by exposure and gives one exposure value (EV) per file: by the
// EXIF exposure bias when every file has one; when every bias is the same (manual brackets),
// by exposure time; otherwise by measured brightness, each step between neighbours measured from
// the pixels both expose well through the assumed camera response (one EV where too few do).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/fusion/ResponseCurve.h"

// Sorts `paths` ascending by exposure and fills `evs` (cleared first) in the same order.
// Returns false with a message in `error` when a file can be read neither for its metadata
// nor for its pixels; the lists are then left as given / empty. The files of a bracket without
// exposure data are each decoded once (a merge orders and measures the frames it loads instead,
// through the functions below).
bool sortPathsByEvsAndGetEvs(std::vector<std::string>& paths, std::vector<float>& evs, std::string* error = nullptr);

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
// The camera response through which a bracket without exposure data is measured and merged.
// Nothing in such files tells the camera's curve, and from their pixels alone the curve and the
// steps are known only together: any power of a curve fits the frames as well as the curve does,
// with every step scaled by that power. So a curve is assumed, and the merge linearises the
// frames with the same curve, which keeps them consistent with each other whatever the camera
// was: a pixel handed from one frame to the next, or an area ghost removal stitches in, keeps its
// tone. The assumption sets the steps, and with them the span of the merge: the gamma curve of a
// merge with exposure data measured night frames at 1.7 to 1.9 times their steps. The curve is
// the geometric mean of the working encoding's own linear light (what the frames hold if the
// camera followed its colour space exactly) and of the encoded values themselves. Both are linear
// light in the encoding's toe, where night frames lie and their steps come out true; above it a
// camera's tone curve compresses what its colour space would expand, and the mean takes half of
// that expansion. 0 stays 0 and white is 1.
const ResponseCurve& assumedCameraResponse();

// Exposure values of frames in brightness order: each step measured through the assumed camera
// response (see measuredExposureStep), one EV where it cannot be; the middle frame (upper middle
// for an even count) at 0. A step that measures no rise between frames the brightness order
// puts apart is taken from the frames as a whole, so frames of different brightness are never
// 0 EV apart.
std::vector<float> measuredEvs(const std::vector<const ExposureSamples*>& frames);

// The exposure step in EV from `darker` to `brighter` (frames of one size, values as the merge
// loads them) through `response`: the median of log2(response(b) / response(a)) over the
// channels of the pixels that both frames expose well (no channel near black or near clipping).
// NaN when too few pixels qualify.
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
