#pragma once
// Turns image files into merge frames (R, G, B planes in [0, 1]) and writes frames back to
// files for inspection. Openers return a new frame owned by the caller (PfsFrameClean), or
// nullptr with the reason logged when the file cannot be decoded.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/core/QVHDRProgress.h"
#include "image/ImageIO.h"

// Decodes through QVImage, so a merge sees exactly the pixels, colour space and RAW processing
// of a single opened image. Thread-safe; steps `range` (may be null) three times, also on
// failure, so the loading task still completes. `unused` is ignored.
pfs::Frame* openFrameFromFile(const char* path, void* unused, QVHDRProgressRange* range);
pfs::Frame* openFrameFromFileWithQVImage(const std::string& path, QVHDRProgressRange* range);
// The file's own pixels (CreateCGImageRefFromFile) without colour management into the working
// space; integer files give values in [0, 1]. Steps a non-null range three times. The integer
// arguments are ignored. A file that is not an image gives an empty 0 x 0 frame (logged), never
// nullptr, so callers that measure frames see "nothing" rather than a crash.
pfs::Frame* openFrameFromFileUniversal(const std::string& path, int bits, QVHDRProgressRange* range, int unused1,
                                       int unused2);
// The first image of the file, decoded in its stored layout without colour conversion;
// nullptr (logged "...It's not an image!") when the file is not a readable image. The size and
// the flag are ignored. The pixels are decoded directly: a round trip through compressed data
// would only lose precision.
qv::BitmapRef CreateCGImageRefFromFile(const std::string& path, double maxSize, bool flag);
// The file's first image at full size as TIFF data with JPEG compression at full quality,
// 8 bits per component; empty when the file cannot be decoded. The double is ignored.
std::vector<std::uint8_t> thumbnailJPEGDataFromImageAtPath(const std::string& path, double unused);
// An HDR TIFF, or nullptr when the file is not a readable one. Tags "LUMINANCE" and "FILE_NAME".
pfs::Frame* openTiffFrame(const std::string& path, bool forceRelative, bool exponentGrey);
// Read with OpenCV and normalised alone to [0, 1]. OpenCV decodes damaged files without a word,
// so a file our own reader finds damaged gives nullptr (logged) instead.
pfs::Frame* openFrameFromImageFileWithOpenCV(const std::string& path);
// Whether our own reader decodes the whole file without damage; false with the reason (naming
// the file) otherwise.
bool imageFileDecodesWhole(const std::string& path, std::string* why);

// Writes the frame as a colour PFM file; false when the file cannot be created or written.
bool saveFrameAtPath(const pfs::Frame* frame, const std::string& path);
// Writes frame k to <path without its last extension>_k.frm (PFM); false when any file fails.
bool saveAlignedFramesToPath(const std::vector<pfs::Frame*>& frames, const std::string& path);
// Writes path.extension through OpenCV as 16-bit B, G, R scaled by 65535; OpenCV's result.
bool saveFrameAtPath_opencv(const pfs::Frame* frame, const std::string& path, const std::string& extension);

// What the merge needs to know of a decoded bracket file besides its pixels.
struct BracketFrameInfo {
    std::string type;                // format identifier; "raw" for camera RAW files
    long long bitsPerComponent = 0;  // of the file
};
// openFrameFromFileWithQVImage with the reason for a failure in `error` and the file's format
// in `info` (either may be null).
pfs::Frame* loadBracketFrame(const std::string& path, QVHDRProgressRange* range, BracketFrameInfo* info,
                             std::string* error);

// Every full decode of a file's pixels by the loaders here (as a frame, as its stored rows, as
// a whole picture) is announced to this observer, with the file's path, from the decoding
// thread: tests count through it how often a merge decodes each file. Set it only while no
// merge runs; an empty observer (the default) turns the announcements off.
using BracketDecodeObserver = std::function<void(const std::string& path)>;
void setBracketDecodeObserver(BracketDecodeObserver observer);
void noteBracketDecode(const std::string& path);
