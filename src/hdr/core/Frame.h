#pragma once
// The merge engine's working image: a libpfs frame whose X, Y and Z channels hold the R, G and
// B planes (width x height floats each, rows packed). Conversions to OpenCV matrices (B, G, R
// interleaved) and to the interleaved A, R, G, B buffers of QVImage, normalisation and a few
// diagnostics. Frames are created and released only through PfsCreateFrame / PfsFrameClean.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <pfs/pfs.h>

struct RGBPlanes {
    float* r = nullptr;
    float* g = nullptr;
    float* b = nullptr;
};

struct ConstRGBPlanes {
    const float* r = nullptr;
    const float* g = nullptr;
    const float* b = nullptr;
};

// Large pixel buffers are touched page by page the first time they are written, and on virtual
// machines every page fault is costly; asking for transparent huge pages on a fresh buffer (before
// it is first written) cuts those faults by a factor of 512. Harmless where unsupported.
void adviseHugePages(void* data, std::size_t bytes);
// malloc'd memory (free()) with that advice, for buffers handed to callers.
void* mallocPixels(std::size_t bytes);

// A new frame with its X, Y, Z channels, or nullptr when the size is not positive or memory
// runs out.
pfs::Frame* PfsCreateFrame(int width, int height);
// A frame of 0 x 0 pixels with its three (empty) channels: "no image" for callers that expect a
// frame; nullptr only when even that cannot be made.
pfs::Frame* PfsCreateEmptyFrame();
void PfsGetRGB(pfs::Frame* frame, float*& r, float*& g, float*& b);
RGBPlanes PfsGetRGB(pfs::Frame* frame);
ConstRGBPlanes PfsGetRGB(const pfs::Frame* frame);
// Releases a frame (nullptr is ignored) / every frame of a list (the list is cleared).
void PfsFrameClean(pfs::Frame* frame);
void PfsFrameClean(std::vector<pfs::Frame*>& frames);

inline std::size_t PfsPixelCount(const pfs::Frame* frame) {
    return static_cast<std::size_t>(frame->getWidth()) * static_cast<std::size_t>(frame->getHeight());
}

// A new malloc'd buffer of (alpha, R, G, B) per pixel, or nullptr when memory runs out.
float* GetARGBDataFromPfsFrame(const pfs::Frame* frame, float alpha);

// True when every R, G, B value lies in [0, 1]; logs the first offending value otherwise.
bool checkFrame(const pfs::Frame* frame);
bool checkFrames(const std::vector<pfs::Frame*>& frames);

// (minimum, maximum) over R, G, B of all frames, each read over the first frame's size. The
// minimum starts at FLT_MAX and the maximum at FLT_MIN (smallest normal float).
std::pair<float, float> min_max_frame(const std::vector<pfs::Frame*>& frames);
// The offset and scale that map [mn, mx], a range as min_max_frame reports it, onto [0, 1]. A
// maximum of FLT_MIN means no positive value was seen; `largest()` then gives the true maximum,
// so that an all-zero or all-negative image counts as flat rather than being blown up. False for
// a flat or unbounded range.
template <typename Largest>
bool unitRangeOf(float mn, float mx, Largest&& largest, float& offset, float& scale) {
    if (mx == FLT_MIN) mx = largest();
    if (!(mx > mn) || !std::isfinite(mn) || !std::isfinite(mx)) return false;
    offset = mn;
    scale = 1.0f / (mx - mn);
    if (!std::isfinite(scale)) return false;
    // The largest value must land on 1 itself: the scale is raised to the first that reaches 1
    // (one or two steps at most), and the mapping caps its result at 1.
    while ((mx - mn) * scale < 1.0f) scale = std::nextafter(scale, FLT_MAX);
    return true;
}
// With low 0 and high 1: maps the frames' common [min, max] onto [0, 1] in place. Otherwise
// clamps to [low, high] and maps that onto [0, 1]. Returns false, leaving the frames as they
// were, when the range is empty or not finite (a flat image cannot be normalised).
bool normalize_hdr(std::vector<pfs::Frame*>& frames, float low, float high);
// The same, telling the mapping it applied: every value v became min(1, (v - offset) * scale)
// (after the clamp to [low, high] when that range is given).
bool normalize_hdr(std::vector<pfs::Frame*>& frames, float low, float high, float& offset, float& scale);
void print_pfsframe_info(const std::vector<pfs::Frame*>& frames, const std::string& title);
// Maps R, G, B of every pixel onto [0, 1] by their common range; A is untouched. False for a
// flat or empty buffer (left unchanged).
bool normalize_imageARGBF(float* argb, std::size_t width, std::size_t height);

// Three-channel float matrices (CV_32FC3, channel 0 = B, 1 = G, 2 = R).
cv::Mat cvMatFromRGB(const float* r, const float* g, const float* b, cv::Size size);
cv::Mat cvMatFromPfsFrame(const pfs::Frame* frame);
// A new frame from a CV_32FC3 matrix, or nullptr for any other type or an empty matrix.
pfs::Frame* pfsFrameFromCVMat(const cv::Mat& mat);
// Mean grey value (OpenCV's BGR to grey weights).
float getAvgMean(const pfs::Frame* frame);
std::string matTypeToStr(int type);
// A debugging look at a matrix. The engine has no display of its own, so it writes the matrix as
// a PNG (floats scaled by 255, 8 bits) named after the title into the process's private
// temporary folder and logs the path. Never blocks and never ends the process: `wait` is
// ignored. The path written, or empty when the image could not be written.
std::string showWindow(const cv::Mat& mat, const std::string& title, bool wait);

// Average of 8-bit three-channel matrices of one size (values stay on the 0..255 scale); an
// empty matrix when the list is empty or the sizes or types differ.
cv::Mat MergeAverage(const std::vector<cv::Mat>& mats);
void GetMinMax(const cv::Mat& mat, float& minimum, float& maximum);
// v -> (v - low) / (high - low) in place; false (unchanged) when high <= low.
bool RemapImage(cv::Mat& mat, float low, float high);
// A new ARGB buffer with A = 1 and R, G, B mapped by their common range onto [0, 1]; false,
// with nothing allocated, for an empty or flat matrix.
bool BGRtoARGB(const cv::Mat& mat, float*& argb, std::size_t& width, std::size_t& height);
// Reads a colour PFM file into a new ARGB buffer with A = 1; false, with nothing allocated for
// the caller, when the file cannot be opened or parsed or memory runs out.
bool read_hdr(const char* path, float*& argb, std::size_t& width, std::size_t& height);
