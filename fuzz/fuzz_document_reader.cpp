// Reads arbitrary bytes as a native document. Beyond "no crash", a document that reads must
// write again and read back to the same contents.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "document/QVDocumentFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto file = QVDocumentFile::read(std::span(data, size), &error);
    if (!file) return 0;
    const auto again = file->write(&error);
    auto back = QVDocumentFile::read(again, &error);
    if (!back || back->controllerArchive != file->controllerArchive || back->imageArchive != file->imageArchive ||
        back->hasRaw != file->hasRaw)
        std::abort();
    return 0;
}
