// Reads arbitrary bytes as a Portable Float Map. A broken file must end in pfs::Exception,
// never in a crash, an overrun or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/fileformats/pfmio.h"

namespace {

// Headers may name any size the reader accepts; planes beyond this would only test the allocator.
constexpr long long kMaxPixels = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(const_cast<uint8_t*>(data), size, "rb"), &std::fclose);
    if (!file) return 0;
    try {
        const PFMHeader header = readPFMHeader(file.get());
        const long long n = static_cast<long long>(header.width) * header.height;
        if (n > kMaxPixels) return 0;
        std::vector<float> r(static_cast<std::size_t>(n)), g(r.size()), b(r.size());
        readPFMFileColor(file.get(), header, r.data(), g.data(), b.data());
    } catch (const pfs::Exception&) {
    }
    return 0;
}
