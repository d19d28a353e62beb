#pragma once
// Reading a file someone named (a document, a preset, a host's exchange file) only when it is a
// regular file. A named pipe, a device, a folder or a socket put where a file was expected is
// refused with a reason instead of blocking the caller or reading without end: the path is looked
// at before it is opened, so a device is never opened at all, and it is opened non-blocking and
// looked at again through the descriptor, so one swapped in between cannot block either.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// What a file of this type is, for a message ("it is a folder, not a file", "it is a named pipe
// (FIFO), not a file", ...); empty for a regular file.
std::string notRegularFileReason(mode_t mode);
// The same words without their "it", for a message that names the file first ("\"x\" is a
// device, not a file"); empty for a regular file.
std::string notRegularFileKind(mode_t mode);

// A descriptor open for reading (blocking, close-on-exec), or -1 with `reason` saying why: what
// the path names instead of a regular file, or the system's error ("No such file or directory").
int openRegularFile(const std::string& path, std::string* reason);

// The whole regular file, or nullopt with `reason` (as above, or that it holds more than maxBytes).
std::optional<std::vector<std::uint8_t>> readRegularFile(const std::string& path, std::size_t maxBytes,
                                                         std::string* reason);

}  // namespace qv
