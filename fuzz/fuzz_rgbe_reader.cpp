// Reads arbitrary bytes as a Radiance RGBE file. A broken file must end in pfs::Exception,
// never in a crash, an overrun or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <pfs/pfs.h>

#include "hdr/fileformats/rgbeio.h"

namespace {

// Headers may name any size the reader accepts; planes beyond this would only test the allocator.
constexpr long long kMaxPixels = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(const_cast<uint8_t*>(data), size, "rb"), &std::fclose);
    if (!file) return 0;
    try {
        RGBEReader reader(file.get(), size % 2 == 1);
        if (static_cast<long long>(reader.getWidth()) * reader.getHeight() > kMaxPixels) return 0;
        pfs::Array2DImpl r(reader.getWidth(), reader.getHeight());
        pfs::Array2DImpl g(reader.getWidth(), reader.getHeight());
        pfs::Array2DImpl b(reader.getWidth(), reader.getHeight());
        reader.readImage(&r, &g, &b);
    } catch (const pfs::Exception&) {
    }
    return 0;
}
