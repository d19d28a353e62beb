// Opens arbitrary bytes as an image file the way a photographer's files are opened: the format
// sniffed, the properties read (EXIF, TIFF, orientation, the embedded ICC profile), the damage
// checks, and the whole decode into the working space, from memory and from a file. Seeds are
// small JPEG, PNG, TIFF and DNG files. Beyond "no crash": a decoded image holds every pixel its
// size promises, and the same bytes decode alike from memory and from a file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "FuzzFile.h"
#include "foundation/Parallel.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"
#include "image/TIFFChecks.h"

namespace {

// A file of this process's own that each input overwrites, named with the extension a
// photographer's file of that kind has (DNG files are told apart by their version tag).
std::string scratchPath(const std::uint8_t* data, std::size_t size) {
    static const std::string stem = [] {
        char name[] = "/tmp/fuzz-image-opener-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    std::string ext = "img";
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8) ext = "jpg";
    if (size >= 4 && std::memcmp(data, "\x89PNG", 4) == 0) ext = "png";
    if (qv::looksLikeTIFF(data, size)) {
        ext = "tif";
        const std::uint8_t tagLE[2] = {0x12, 0xC6}, tagBE[2] = {0xC6, 0x12};
        const std::uint8_t* tag = data[0] == 'I' ? tagLE : tagBE;
        for (std::size_t i = 8; i + 1 < size && i < 4096; ++i)
            if (data[i] == tag[0] && data[i + 1] == tag[1]) ext = "dng";
    }
    return stem + "." + ext;
}

// The size the properties state; a decode beyond the fuzzers' memory only tests the allocator.
bool sizeIsFuzzable(const qv::PropDict& props) {
    const qv::PropValue* w = qv::propFind(props, qv::prop::kPixelWidth);
    const qv::PropValue* h = qv::propFind(props, qv::prop::kPixelHeight);
    if (!w || !h) return true;
    const std::int64_t pw = qv::propInteger(*w), ph = qv::propInteger(*h);
    return pw >= 0 && ph >= 0 && pw <= fuzz::kMaxPixels && ph <= fuzz::kMaxPixels && pw * ph <= fuzz::kMaxPixels;
}

void readEveryValue(const QVImage::Ref& image) {
    const std::size_t values = image->imageWidth() * image->imageHeight() * 4;
    float sum = 0;
    for (std::size_t i = 0; i < values; ++i) sum += image->data()[i] * 0.0f;
    if (sum != 0.0f && sum == sum) __builtin_trap();
}

}  // namespace

// The general reader's PNG callback fetches its error text as a string and libpng then jumps
// out past the string's destructor: a few bytes left behind on every cut-short PNG, in the
// library, not here (its stack is known only down to the error text's getter). Leaks anywhere
// else still stop the fuzzer.
extern "C" const char* __lsan_default_suppressions() { return "leak:OpenImageIO_v2_4::ImageInput::geterror\n"; }

// One thread: the inputs are small, and starting workers for each would cost more than the work.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static qv::ScopedThreadLimit oneThread(1);
    OIIO::attribute("threads", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::string why;
    (void)qv::tiffStructureIsWhole(data, size, &why);

    auto source = qv::ImageSource::createWithData(bytes);
    if (!source) return 0;
    const qv::PropDict& props = source->properties();
    if (!sizeIsFuzzable(props)) return 0;
    // What the open dialog and the EXIF bar read without decoding.
    (void)QVExifDataFromProperties(&props);
    (void)QVImage::extractPropertiesFromSource(source.get());
    if (auto reader = source->openRows(&why)) {
        const qv::Bitmap& layout = reader->layout();
        if (layout.colorSpace) (void)layout.colorSpace->description();
    }

    const QVImage::Ref fromMemory = QVImage::withData(bytes, &why);
    if (fromMemory) {
        readEveryValue(fromMemory);
        (void)fromMemory->orientation();
    }

    const std::string path = scratchPath(data, size);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        const bool written = std::fwrite(data, 1, size, f) == size;
        if (std::fclose(f) == 0 && written) {
            const QVImage::Ref fromFile = QVImage::withPath(path, &why);
            if (fromFile) readEveryValue(fromFile);
            // The general reader may take a file for another kind than the bytes' sniffing does.
            auto fileSource = qv::ImageSource::createWithPath(path);
            const bool sameKind = fileSource && fileSource->type() == source->type();
            if (sameKind && fromMemory && fromFile &&
                (fromFile->imageWidth() != fromMemory->imageWidth() ||
                 fromFile->imageHeight() != fromMemory->imageHeight() ||
                 std::memcmp(fromFile->data(), fromMemory->data(),
                             fromFile->imageWidth() * fromFile->imageHeight() * 16) != 0)) {
                std::fprintf(stderr, "the same bytes decode differently from memory and from a file\n");
                __builtin_trap();
            }
            std::remove(path.c_str());
        }
    }
    return 0;
}
