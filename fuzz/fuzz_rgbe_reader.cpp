// Reads arbitrary bytes as a Radiance RGBE file. A broken file must end in pfs::Exception,
// never in a crash, an overrun or a hang.

#include <cstddef>
#include <cstdint>

#include <pfs/pfs.h>

#include "FuzzFile.h"
#include "hdr/fileformats/rgbeio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::File file = fuzz::openBytes(data, size);
    if (!file) return 0;
    try {
        RGBEReader reader(file.get(), size % 2 == 1);
        if (static_cast<long long>(reader.getWidth()) * reader.getHeight() > fuzz::kMaxPixels) return 0;
        pfs::Array2DImpl r(reader.getWidth(), reader.getHeight());
        pfs::Array2DImpl g(reader.getWidth(), reader.getHeight());
        pfs::Array2DImpl b(reader.getWidth(), reader.getHeight());
        reader.readImage(&r, &g, &b);
    } catch (const pfs::Exception&) {
    }
    return 0;
}
