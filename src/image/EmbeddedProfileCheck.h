#pragma once
// The ICC profile a JPEG, PNG or TIFF file embeds, checked before the general reader sees it.
//
// OpenImageIO 2.4 reads a profile's tag table while it opens the file, trusting the offsets and
// sizes it finds there: a damaged or hostile profile makes it read far outside the profile and
// the process dies (found by fuzzing the opening code). This check finds the profile the way
// the reader does (JPEG APP2 "ICC_PROFILE" segments in sequence, the PNG iCCP chunk inflated,
// the TIFF InterColorProfile tag of any directory) and requires every tag, and the text records
// inside the text, description and localised-text tags, to lie inside the profile.

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/ByteSource.h"

namespace qv {

// False with the reason when the embedded profile would lead a reader outside it. Files of
// other kinds, and files without a profile, pass.
bool embeddedProfileIsSound(const ByteSource& in, std::string* why);

// The profile's own check: every tag and every text record lies inside its `size` bytes.
bool iccProfileIsSound(const std::uint8_t* profile, std::size_t size, std::string* why);

}  // namespace qv
