#include "image/ImageInputGuard.h"

#include <mutex>

namespace qv {

std::unique_ptr<OIIO::ImageInput> openImageInput(const std::string& name, const OIIO::ImageSpec* config,
                                                 OIIO::Filesystem::IOProxy* proxy) {
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    return OIIO::ImageInput::open(name, config, proxy);
}

}  // namespace qv
