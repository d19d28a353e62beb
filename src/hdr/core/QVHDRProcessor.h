#pragma once
// What the application sees of the merge engine: bracketed files in, one merged floating-point
// QVImage with its bracket frames out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hdr/core/QVHDRProcessorSettings.h"
#include "hdr/core/QVHDRTMOSettings.h"
#include "image/Properties.h"
#include "image/QVImage.h"

// Task name and overall progress 0..1, called from worker threads as well as the caller's.
using QVHDRProgressHandler = std::function<void(const std::string& taskName, double progress)>;

class QVHDRProcessor {
public:
    // Merges the files (any order, one format and size) into one image: the merged pixels
    // normalised to [0, 1] (HDR maximum 1), alpha the luminance of the brightest frame (a single
    // file is its own merge, as loaded, with its own luminance as alpha); the bracket frames as JPEG data in exposure order, each carrying its exposure value
    // as EXIF ExposureBiasValue; the properties of the middle frame. `paths` is not changed.
    // Returns nullptr with a message for the user in `error` when the merge cannot be made.
    static QVImage::Ref makeHDRImageFromPaths(const std::vector<std::string>& paths, QVHDRProcessorSettings settings,
                                              const QVHDRProgressHandler& handler, std::string* error = nullptr);

    // What tone-mapping a picture with a new layer's adjustments takes beside the picture, bytes a
    // pixel: its effects' working planes (measured 9.5 to 10 resident and at most 11 of address
    // space, at 24 and 192 MP). Every caller of the merge does that next (the command line, a
    // document's load, a host's processing), so the merge's estimate counts it; an export renders
    // the same effects.
    static constexpr std::uint64_t kToneMapWorkBytesPerPixel = 11;

    static QVHDRProcessorSettings defaultQVHDRProcessorSettings() { return QVHDRProcessorSettings{}; }
    static QVHDRTMOSettings mantiuk06DefaultSettings() { return QVMantiuk06DefaultTMOSettings(); }
    static QVHDRTMOSettings fattal02DefaultSettings() { return QVFattal02DefaultTMOSettings(); }
    static QVHDRTMOSettings millerDefaultSettings() { return QVMillerDefaultTMOSettings(); }

    // Properties of the file's first image as the image reader reports them; nullopt when the
    // file cannot be opened.
    static std::optional<qv::PropDict> metadataDictionaryFromPath(const std::string& path);
    // The "{Exif}" ExposureBiasValue of those properties; nullopt when there is none.
    static std::optional<double> exposureBiasValueFromFile(const std::string& path);
};

// The same lookups as free functions.
std::optional<qv::PropDict> metadataDictionaryFromPath(const std::string& path);
