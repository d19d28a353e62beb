// Reads arbitrary bytes as a Radiance RGBE file. A broken file must end in pfs::Exception,
// never in a crash, an overrun or a hang.

#include <cstddef>
#include <cstdint>

#include <pfs/pfs.h>

#include "FuzzFile.h"
#include "hdr/fileformats/rgbeio.h"

namespace {
constexpr long long kSlack = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::File file = fuzz::openBytes(data, size);
    if (!file) return 0;
    try {
        RGBEReader reader(file.get(), size % 2 == 1);
        const long long n = static_cast<long long>(reader.getWidth()) * reader.getHeight();
        if (n > fuzz::kMaxPixels) return 0;
        // A picture far larger than the input's bytes could fill only times the allocator (up to
        // 384 MB zeroed for a few bytes, seconds under load). A run-length row holds at most 127
        // pixels in each 2 bytes of each of its 4 planes, so no row holds more than 16 pixels a
        // byte; a short input still runs out of data within the slack.
        if (n > 16 * (static_cast<long long>(size) + kSlack)) return 0;
        pfs::Array2DImpl r(reader.getWidth(), reader.getHeight());
        pfs::Array2DImpl g(reader.getWidth(), reader.getHeight());
        pfs::Array2DImpl b(reader.getWidth(), reader.getHeight());
        reader.readImage(&r, &g, &b);
    } catch (const pfs::Exception&) {
    }
    return 0;
}
