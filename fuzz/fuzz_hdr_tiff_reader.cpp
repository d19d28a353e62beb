// Reads arbitrary bytes as an HDR TIFF (float, LogLuv, 8/16-bit RGB, 16-bit grey). A broken file
// must end in pfs::Exception, never in a crash, an overrun or a hang.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <pfs/pfs.h>

#include "FuzzFile.h"
#include "hdr/fileformats/hdrtiffio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader opens a path: the bytes go into an anonymous in-memory file.
    static const int fd = memfd_create("fuzz-tiff", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        HDRTiffReader reader(path);
        for (const bool grey : {false, true}) {
            if (static_cast<long long>(reader.getWidth()) * reader.getHeight() > fuzz::kMaxPixels) return 0;
            pfs::Array2DImpl X(reader.getWidth(), reader.getHeight()), Y(X.getCols(), X.getRows()),
                Z(X.getCols(), X.getRows());
            if (grey) {
                HDRTiffReader again(path);
                again.setExponentGrey();
                again.readImage(&X, &Y, &Z);
            } else {
                reader.readImage(&X, &Y, &Z);
            }
        }
    } catch (const pfs::Exception&) {
    }
    return 0;
}
