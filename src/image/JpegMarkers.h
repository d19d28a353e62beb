#pragma once
// Walking a JPEG's header from marker to marker, as libjpeg does, for the checks that read it
// before a decoder does.

#include <cstdint>

#include "image/ByteSource.h"

namespace qv {

// The next marker at or after `at`, found as libjpeg finds it: bytes up to an 0xFF are skipped
// (libjpeg warns of them and reads on), then fill bytes; 0xFF 0x00 is no marker. `at` is left
// just after the marker; -1 when the bytes end first.
inline int nextJpegMarker(const ByteSource& in, std::uint64_t& at) {
    std::uint8_t byte = 0, marker = 0;
    while (marker == 0) {
        while (in.read(at, &byte, 1) && byte != 0xFF) ++at;
        while (in.read(at, &byte, 1) && byte == 0xFF) ++at;
        if (!in.read(at, &marker, 1)) return -1;
        ++at;
    }
    return marker;
}

}  // namespace qv
