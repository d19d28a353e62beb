#pragma once
// The size bound of every picture format the readers decode, in one table (ImageBudget.cpp).
//
// A decoder allocates the picture its header declares before it finds out whether the file
// holds it, so a header of a few bytes can claim gigabytes. Each format's entry reads the
// header itself and states the fewest bytes of the file that picture needs:
//  - exactly, for data stored as it is (rows with their padding);
//  - by the format's largest ratio, for run-length and dictionary-coded data;
//  - for data without a sound ratio (JPEG or ZSTD-coded TIFF strips, lossy OpenEXR chunks),
//    from the file's own structure: every strip, tile or chunk the picture is made of must
//    lie inside the file. The decoders then read such data strip by strip into storage that
//    grows with what they decode, so a file that runs out stops before the whole picture exists.
// A picture beyond the budget of kMaxImagePixels, or one its file cannot hold, is refused
// before any decoder allocates it.

#include <cstdint>
#include <string>
#include <vector>

#include <libraw/libraw.h>

#include "image/ByteSource.h"

namespace qv {

// Why the picture a file declares is not decoded by the reader named `format` (the general
// reader's name of it: "png", "jpeg", "tiff", "hdr", "pnm", "bmp", "targa", "openexr", "gif"):
// beyond the pixel budget, more than its bytes can hold, or data its structure says is missing.
// `name` leads the message ("\"photo.hdr\"" or "The image data"). Empty when it may be decoded,
// and for formats outside the table, which the general reader's own checks cover.
std::string formatBudgetProblem(const std::string& format, const std::string& name, const ByteSource& file);

// The reader name of a format whose reader allocates from the header while it opens the file
// (a run-length BMP's picture, a GIF's screen, OpenEXR's attributes), found from the file's
// first bytes, so that its entry is checked before the reader opens it; empty for others.
std::string formatCheckedBeforeOpening(const ByteSource& file);

// The reader name of the table's format whose signature the file's first bytes carry (not TIFF,
// which camera RAW files share, nor Targa, which has none); empty when none does.
std::string formatOfSignature(const ByteSource& file);

// The same for a camera RAW file LibRaw has opened (identified, nothing unpacked), from the
// sizes and the decoder LibRaw will unpack it with.
std::string rawBudgetProblem(const std::string& name, const libraw_data_t& raw, std::uint64_t fileSize);

// The formats of the table, for the tests that hold every entry to its bound.
std::vector<std::string> budgetedFormats();

}  // namespace qv
