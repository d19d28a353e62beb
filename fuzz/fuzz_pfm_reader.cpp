// Reads arbitrary bytes as a Portable Float Map. A broken file must end in pfs::Exception,
// never in a crash, an overrun or a hang.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pfs/pfs.h>

#include "FuzzFile.h"
#include "hdr/fileformats/pfmio.h"

namespace {
constexpr long long kSlack = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::File file = fuzz::openBytes(data, size);
    if (!file) return 0;
    try {
        const PFMHeader header = readPFMHeader(file.get());
        const long long n = static_cast<long long>(header.width) * header.height;
        if (n > fuzz::kMaxPixels) return 0;
        // A picture far larger than the input's bytes could fill only times the allocator (up to
        // 384 MB zeroed for a few bytes, seconds under load); the rows read alike at any size,
        // and a short input still runs out of data within the slack.
        const long long needed = n * (header.greyscale ? 1 : 3) * static_cast<long long>(sizeof(float));
        if (needed > static_cast<long long>(size) + kSlack) return 0;
        std::vector<float> r(static_cast<std::size_t>(n)), g(r.size()), b(r.size());
        readPFMFileColor(file.get(), header, r.data(), g.data(), b.data());
    } catch (const pfs::Exception&) {
    }
    return 0;
}
