// Decodes arbitrary bytes as an archived image, the way a document's image is read. Beyond "no
// crash", an image that decodes must hold every pixel its size promises, archive again, and
// decode from its own archive to the same size and pixels.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/QVImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::string error;
    const QVImage::Ref image = QVImage::unarchive(bytes, &error);
    if (!image) return 0;
    const std::size_t values = image->imageWidth() * image->imageHeight() * 4;
    // Reads every value: the sanitizer stops at any that lies outside the buffer.
    float sum = 0;
    for (std::size_t i = 0; i < values; ++i) sum += image->data()[i] * 0.0f;
    if (sum != 0.0f && sum == sum) __builtin_trap();

    const std::vector<std::uint8_t> again = image->archivedData(&error);
    if (again.empty()) {
        std::fprintf(stderr, "decoded image does not archive: %s\n", error.c_str());
        __builtin_trap();
    }
    const QVImage::Ref back = QVImage::unarchive(again, &error);
    if (!back || back->imageWidth() != image->imageWidth() || back->imageHeight() != image->imageHeight() ||
        std::memcmp(back->data(), image->data(), values * sizeof(float)) != 0) {
        std::fprintf(stderr, "re-archived image differs: %s\n", error.c_str());
        __builtin_trap();
    }
    return 0;
}
