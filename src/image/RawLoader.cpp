/*
 * Opens camera RAW files through LibRaw and turns the sensor data into floating-point ARGB pixels.
 * Both loaders hand their record to one shared check, which closes it on failure, so a caller only
 * ever receives a record that passed. The extraction then runs in LibRaw's fixed order of unpack,
 * process and make image, and converts the result row by row in parallel.
 */
#include "image/RawLoader.h"

#include <cstdlib>
#include <cstring>

#include <libraw/libraw.h>
#include <sys/stat.h>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "image/ImageBudget.h"
#include "image/ImageIO.h"

namespace {
// Takes over the record: it is either returned open or closed here, so the loaders have nothing to
// clean up. When LibRaw itself refuses the file, `error` is left as it was.
libraw_data_t* opened(libraw_data_t* lr, int rc, const std::string& name, std::uint64_t fileSize, std::string* error) {
    if (rc != LIBRAW_SUCCESS || lr->sizes.width == 0 || lr->sizes.height == 0) {
        libraw_close(lr);
        return nullptr;
    }
    // The sizes and the decoder are known before anything is unpacked.
    if (const std::string tooLarge = qv::rawBudgetProblem(name, *lr, fileSize); !tooLarge.empty()) {
        libraw_close(lr);
        if (error) *error = tooLarge;
        return nullptr;
    }
    return lr;
}
}  // namespace

libraw_data_t* RawLoader::loadDataFromPath(const std::string& path, std::string* error) {
    libraw_data_t* lr = libraw_init(0);
    if (!lr) return nullptr;
    struct stat st {};
    // A failed stat passes a size of 0 to the budget check instead of stopping the load.
    const std::uint64_t size = ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
    return opened(lr, libraw_open_file(lr, path.c_str()), "\"" + path + "\"", size, error);
}

libraw_data_t* RawLoader::loadDataFromData(const std::vector<std::uint8_t>& bytes, std::string* error) {
    if (bytes.empty()) return nullptr;
    libraw_data_t* lr = libraw_init(0);
    if (!lr) return nullptr;
    return opened(lr, libraw_open_buffer(lr, const_cast<std::uint8_t*>(bytes.data()), bytes.size()),
                  "The image data", bytes.size(), error);
}

bool RawLoader::extractData(libraw_data_t* lr, std::uint64_t* width, std::uint64_t* height, float** data,
                            std::string* error) {
    // Logs the reason, stores it and returns false, so each failing step can end with one return
    // statement.
    auto fail = [&](const std::string& why) {
        QV_LOG_WARNING("%s", why.c_str());
        if (error) *error = why;
        return false;
    };
    if (!lr || !width || !height || !data) return false;
    // LibRaw reads past the end of a cut-short file or over corrupt sensor data with only a
    // message on stderr, leaving the missing pixels black; its data-error callback tells us.
    int dataErrors = 0;
    libraw_set_dataerror_handler(
        lr, [](void* count, const char*, const int) { ++*static_cast<int*>(count); }, &dataErrors);
    int rc = libraw_unpack(lr);
    // The handler points at a counter on this stack frame, so it must be detached before the
    // function returns.
    libraw_set_dataerror_handler(lr, nullptr, nullptr);
    if (rc == LIBRAW_SUCCESS && dataErrors > 0) return fail("RAW data is damaged or incomplete");
    if (rc != LIBRAW_SUCCESS) return fail(std::string("RAW unpack failed: ") + libraw_strerror(rc));
    rc = libraw_dcraw_process(lr);
    if (rc != LIBRAW_SUCCESS) return fail(std::string("RAW processing failed: ") + libraw_strerror(rc));
    int err = 0;
    libraw_processed_image_t* img = libraw_dcraw_make_mem_image(lr, &err);
    if (!img) return fail(std::string("RAW image conversion failed: ") + libraw_strerror(err));
    bool ok = img->type == LIBRAW_IMAGE_BITMAP && (img->colors == 1 || img->colors == 3) &&
              (img->bits == 8 || img->bits == 16) && img->width > 0 && img->height > 0;
    const std::size_t w = img->width, h = img->height, c = img->colors;
    // The buffer must hold each sample before the loop reads it: 100 x 50 pixels of 3 colours at
    // 16 bits need 30000 bytes.
    ok = ok && img->data_size >= w * h * c * (img->bits / 8);
    // 16 bytes a pixel: four floats in the order alpha, red, green, blue.
    float* out = ok ? static_cast<float*>(qv::allocPixels(w * h * 16)) : nullptr;
    if (out) {
        // Full scale maps to 1: 65535 at 16 bits or 255 at 8 bits. An 8-bit sample of 51 becomes
        // 0.2.
        const float scale = img->bits == 16 ? 1.0f / 65535.0f : 1.0f / 255.0f;
        qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                float* d = out + y * w * 4;
                for (std::size_t x = 0; x < w; ++x, d += 4) {
                    std::size_t i = (y * w + x) * c;
                    float v[3];
                    for (std::size_t k = 0; k < 3; ++k) {
                        // A one-colour image repeats its single sample in all three channels.
                        std::size_t idx = i + (c == 3 ? k : 0);
                        v[k] = img->bits == 16 ? float(reinterpret_cast<const std::uint16_t*>(img->data)[idx])
                                               : float(img->data[idx]);
                    }
                    d[0] = 1.0f;
                    d[1] = v[0] * scale;
                    d[2] = v[1] * scale;
                    d[3] = v[2] * scale;
                }
            }
        });
    }
    // Freed on success and failure alike, and only after the parallel loop has finished reading
    // from it.
    libraw_dcraw_clear_mem(img);
    // The outputs are written only past this point, so a failed call leaves the caller's variables
    // unchanged.
    if (!out) return false;
    *width = w;
    *height = h;
    *data = out;
    return true;
}
