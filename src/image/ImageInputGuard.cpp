#include "image/ImageInputGuard.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "foundation/Log.h"
#include "image/EmbeddedProfileCheck.h"

namespace qv {

std::unique_ptr<OIIO::ImageInput> openImageInput(const std::string& name, const OIIO::ImageSpec* config,
                                                 OIIO::Filesystem::IOProxy* proxy) {
    // The reader decodes the embedded profile as it opens: one that would lead it outside the
    // profile is refused first.
    ByteSource bytes;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    if (proxy) {
        bytes.size = std::uint64_t(proxy->size());
        bytes.read = [proxy](std::uint64_t at, void* out, std::size_t n) {
            return proxy->pread(out, n, std::int64_t(at)) == n;
        };
    } else {
        file.reset(std::fopen(name.c_str(), "rb"));
        if (file && fseeko(file.get(), 0, SEEK_END) == 0) {
            bytes.size = std::uint64_t(ftello(file.get()));
            bytes.read = [f = file.get(), size = bytes.size](std::uint64_t at, void* out, std::size_t n) {
                return at <= size && n <= size - at && fseeko(f, off_t(at), SEEK_SET) == 0 &&
                       std::fread(out, 1, n, f) == n;
            };
        }
    }
    std::string why;
    if (bytes.read && !embeddedProfileIsSound(bytes, &why)) {
        QV_LOG_WARNING("\"%s\" is not opened: %s", name.c_str(), why.c_str());
        return nullptr;
    }
    file.reset();
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    // A reader may throw on a header it cannot take (the GIF reader's screen size overflowing
    // its own arithmetic): the file is not opened.
    try {
        return OIIO::ImageInput::open(name, config, proxy);
    } catch (const std::exception& e) {
        QV_LOG_WARNING("\"%s\" is not opened: %s", name.c_str(), e.what());
        return nullptr;
    }
}

}  // namespace qv
