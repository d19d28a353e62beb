// Reads arbitrary bytes as a Portable Float Map. A broken file must end in pfs::Exception,
// never in a crash, an overrun or a hang.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pfs/pfs.h>

#include "FuzzFile.h"
#include "hdr/fileformats/pfmio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::File file = fuzz::openBytes(data, size);
    if (!file) return 0;
    try {
        const PFMHeader header = readPFMHeader(file.get());
        const long long n = static_cast<long long>(header.width) * header.height;
        if (n > fuzz::kMaxPixels) return 0;
        std::vector<float> r(static_cast<std::size_t>(n)), g(r.size()), b(r.size());
        readPFMFileColor(file.get(), header, r.data(), g.data(), b.data());
    } catch (const pfs::Exception&) {
    }
    return 0;
}
