/*
 * Decodes JPEG and PNG pixel data in batches of rows and treats the libraries' warnings about that
 * data as errors. A factory function opens a decoder, which reads the header and checks that the
 * output layout is the one asked for. Each read then continues at the row where the previous one
 * stopped. Library errors jump back to the setjmp of the running start or decode function, which
 * returns false, and the public method turns that into a message. After a failed decode the
 * decoder refuses further reads.
 */
#include "image/RowDecoders.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "foundation/ResourceFailure.h"

// libjpeg and libpng report errors by longjmp. The functions that call them below hold no
// object with a destructor between their setjmp and any call that may jump, and read no local
// changed after the setjmp once they have jumped back.

namespace qv {

namespace {

void setError(std::string* error, const std::string& why) {
    if (error) *error = why;
}

// A path to read from (nothing to open for bytes in memory).
bool openFile(const std::string& path, std::FILE*& file, std::string* error) {
    if (path.empty()) return true;
    file = std::fopen(path.c_str(), "rb");
    if (!file) setError(error, "cannot open the file");
    return file != nullptr;
}

// ---- JPEG ---------------------------------------------------------------------------------

struct JPEGErrorManager {
    // Must stay the first member: libjpeg only knows the address of mgr, and jpegFail casts that
    // address back to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Called by libjpeg for fatal errors and by jpegMessage for warnings. The text is formatted before
// the jump because the library's error state is only read here. Callers find it in `message`.
[[noreturn]] void jpegFail(j_common_ptr c) {
    auto* e = reinterpret_cast<JPEGErrorManager*>(c->err);
    c->err->format_message(c, e->message);
    std::longjmp(e->jump, 1);
}

// Level -1 is a warning about the stream; higher levels are trace messages.
void jpegMessage(j_common_ptr c, int level) {
    if (level < 0) jpegFail(c);
}

// Replaces libjpeg's default, which prints to stderr.
void jpegSilent(j_common_ptr) {}

class JPEGRows final : public RowDecoder {
public:
    ~JPEGRows() override {
        // When the file cannot be opened, cinfo_ has never been initialised, so created_ tells
        // whether there is anything to destroy.
        if (created_) jpeg_destroy_decompress(&cinfo_);
        if (file_) std::fclose(file_);
    }

    bool open(const std::string& path, const std::uint8_t* bytes, std::size_t size, int components,
              std::string* error) {
        if (!openFile(path, file_, error)) return false;
        std::memset(&cinfo_, 0, sizeof cinfo_);
        // The error manager must be in place before start creates the decompressor, since creation
        // can already report an error.
        cinfo_.err = jpeg_std_error(&err_.mgr);
        err_.mgr.error_exit = jpegFail;
        err_.mgr.emit_message = jpegMessage;
        err_.mgr.output_message = jpegSilent;
        // An empty message means that the library gave no reason, and the general text is used
        // instead.
        err_.message[0] = 0;
        if (!start(bytes, size, components)) {
            setError(error, err_.message[0] ? std::string(err_.message) : std::string("not a decodable JPEG"));
            return false;
        }
        return true;
    }

    bool read(std::size_t rows, std::uint8_t* dst, std::size_t rowBytes, std::string* error) override {
        // A request past the last row is refused before libjpeg is touched and does not mark the
        // decoder as failed. With height 10 and next_ 8, asking for 3 rows fails but asking for 2
        // still works.
        if (failed_ || next_ + rows > height_) {
            setError(error, failed_ ? std::string(err_.message) : std::string("rows out of range"));
            return false;
        }
        if (!decode(rows, dst, rowBytes)) {
            // libjpeg cannot resume in the middle of an image after a jump, so the failure is
            // permanent.
            failed_ = true;
            setError(error, err_.message[0] ? std::string(err_.message) : std::string("JPEG data ended early"));
            return false;
        }
        return true;
    }

    std::size_t nextRow() const override { return next_; }

private:
    bool start(const std::uint8_t* bytes, std::size_t size, int components) {
        // start and decode each set their own jump target, because jumping into a function that
        // has already returned is undefined.
        if (setjmp(err_.jump)) return false;
        jpeg_create_decompress(&cinfo_);
        created_ = true;
        if (file_) {
            jpeg_stdio_src(&cinfo_, file_);
        } else {
            jpeg_mem_src(&cinfo_, bytes, static_cast<unsigned long>(size));
        }
        jpeg_read_header(&cinfo_, TRUE);
        // Refused here because libjpeg has no conversion from these models to RGB or grey.
        if (cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK) {
            std::snprintf(err_.message, sizeof err_.message, "unsupported colour model CMYK");
            return false;
        }
        cinfo_.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_start_decompress(&cinfo_);
        // output_components is known only once decompression has started, so the layout is
        // compared here and not after the header.
        if (cinfo_.output_components != components || (components != 1 && components != 3)) {
            std::snprintf(err_.message, sizeof err_.message, "decodes to %d components, not %d",
                          cinfo_.output_components, components);
            return false;
        }
        height_ = cinfo_.output_height;
        return true;
    }

    bool decode(std::size_t rows, std::uint8_t* dst, std::size_t rowBytes) {
        if (setjmp(err_.jump)) return false;
        std::size_t done = 0;
        while (done < rows) {
            JSAMPROW row[16];
            const std::size_t n = rows - done < 16 ? rows - done : 16;
            for (std::size_t k = 0; k < n; ++k) row[k] = dst + (done + k) * rowBytes;
            // libjpeg may return fewer rows than offered, so the next batch starts after the rows
            // it delivered. With 40 rows wanted, 16 pointers are offered; if 2 rows come back, the
            // next batch begins at destination row 2.
            const JDIMENSION got = jpeg_read_scanlines(&cinfo_, row, JDIMENSION(n));
            // No progress would otherwise repeat this loop forever.
            if (got == 0) return false;
            done += got;
        }
        next_ += rows;
        // The end-of-image marker is where libjpeg notices data left over by damage before it.
        if (next_ == height_) jpeg_finish_decompress(&cinfo_);
        return true;
    }

    jpeg_decompress_struct cinfo_;
    JPEGErrorManager err_;
    std::FILE* file_ = nullptr;
    bool created_ = false, failed_ = false;
    std::size_t next_ = 0, height_ = 0;
};

// ---- PNG ----------------------------------------------------------------------------------

class PNGRows final : public RowDecoder {
public:
    ~PNGRows() override {
        // info_ is still null when its creation failed, and libpng accepts a null pointer in its
        // place.
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
        if (file_) std::fclose(file_);
    }

    bool open(const std::string& path, const std::uint8_t* bytes, std::size_t size, int components, int bits,
              std::string* error) {
        if (!openFile(path, file_, error)) return false;
        // Borrowed, not copied: readMemory takes the data straight from the caller's buffer on
        // each read.
        bytes_ = bytes;
        size_ = size;
        // Cleared before the library is set up, because pngFail may already write here while the
        // read struct is being created.
        message_[0] = 0;
        // `this` becomes the error pointer, which is how the static callbacks find their decoder
        // again.
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, pngFail, pngWarning);
        if (png_) info_ = png_create_info_struct(png_);
        if (!png_ || !info_) {
            setError(error, qv::kNotEnoughMemory);
            return false;
        }
        if (!start(components, bits)) {
            setError(error, message_[0] ? std::string(message_) : std::string("not a decodable PNG"));
            return false;
        }
        return true;
    }

    bool read(std::size_t rows, std::uint8_t* dst, std::size_t rowBytes, std::string* error) override {
        // The destination spacing must hold a full decoded row, since libpng writes rowBytes_
        // bytes whatever rowBytes says. A wider spacing leaves the extra bytes untouched.
        if (failed_ || next_ + rows > height_ || rowBytes < rowBytes_) {
            setError(error, failed_ ? std::string(message_) : std::string("rows out of range"));
            return false;
        }
        if (!decode(rows, dst, rowBytes)) {
            failed_ = true;
            setError(error, message_[0] ? std::string(message_) : std::string("PNG data ended early"));
            return false;
        }
        return true;
    }

    std::size_t nextRow() const override { return next_; }

private:
    static PNGRows& self(png_structp png) { return *static_cast<PNGRows*>(png_get_error_ptr(png)); }

    static void pngFail(png_structp png, png_const_charp message) {
        PNGRows& s = self(png);
        std::snprintf(s.message_, sizeof s.message_, "%s", message ? message : "PNG error");
        png_longjmp(png, 1);
    }

    // Before the pixel data only a checksum failure is damage: libpng warns about colour
    // metadata of many whole files.
    static void pngWarning(png_structp png, png_const_charp message) {
        PNGRows& s = self(png);
        // Going through pngFail keeps the warning's text and abandons the decode at that point.
        if (s.inData_ || (message && std::strstr(message, "CRC"))) pngFail(png, message);
    }

    static void readMemory(png_structp png, png_bytep out, png_size_t n) {
        auto& s = *static_cast<PNGRows*>(png_get_io_ptr(png));
        // at_ never passes size_, so the subtraction cannot wrap around.
        if (n > s.size_ - s.at_) png_error(png, "unexpected end of the file");
        std::memcpy(out, s.bytes_ + s.at_, n);
        s.at_ += n;
    }

    bool start(int components, int bits) {
        if (setjmp(png_jmpbuf(png_))) return false;
        if (file_) {
            png_init_io(png_, file_);
        } else {
            png_set_read_fn(png_, this, readMemory);
        }
        png_read_info(png_, info_);
        // Type and depth are taken before any conversion is requested, so they describe the pixels
        // as stored.
        const int type = png_get_color_type(png_, info_);
        const int depth = png_get_bit_depth(png_, info_);
        if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
        // Adds an alpha channel, so a palette image with transparency comes out as RGBA.
        if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        if (depth == 16) png_set_swap(png_);  // host order, little-endian here
        // Has to be requested before the info update below. The result is 1 for a plain image and
        // 7 for an interlaced one.
        passes_ = png_set_interlace_handling(png_);
        // From here the getters describe the converted rows, which the comparison below relies on.
        // A 4-bit palette image with transparency now reports 4 channels of 8 bits.
        png_read_update_info(png_, info_);
        if (png_get_channels(png_, info_) != components || png_get_bit_depth(png_, info_) != bits) {
            std::snprintf(message_, sizeof message_, "decodes to %d components of %d bits, not %d of %d",
                          int(png_get_channels(png_, info_)), int(png_get_bit_depth(png_, info_)), components, bits);
            return false;
        }
        height_ = png_get_image_height(png_, info_);
        rowBytes_ = png_get_rowbytes(png_, info_);
        // From here on pngWarning treats every warning as damage.
        inData_ = true;
        return true;
    }

    bool decode(std::size_t rows, std::uint8_t* dst, std::size_t rowBytes) {
        if (setjmp(png_jmpbuf(png_))) return false;
        if (passes_ > 1) {
            // Interlaced rows are whole only after the last pass: the picture is read at once.
            if (whole_.empty()) {
                whole_.resize(rowBytes_ * height_);
                pointers_.resize(height_);
                for (std::size_t y = 0; y < height_; ++y) pointers_[y] = whole_.data() + y * rowBytes_;
                png_read_image(png_, pointers_.data());
                png_read_end(png_, nullptr);
            }
            for (std::size_t k = 0; k < rows; ++k)
                std::memcpy(dst + k * rowBytes, whole_.data() + (next_ + k) * rowBytes_, rowBytes_);
        } else {
            for (std::size_t k = 0; k < rows; ++k) png_read_row(png_, dst + k * rowBytes, nullptr);
            if (next_ + rows == height_) png_read_end(png_, nullptr);
        }
        next_ += rows;
        return true;
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::FILE* file_ = nullptr;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0, at_ = 0;
    char message_[256];
    bool inData_ = false, failed_ = false;
    int passes_ = 1;
    std::size_t next_ = 0, height_ = 0, rowBytes_ = 0;
    // Kept as members because a jump out of decode would skip the destructor of a local vector.
    std::vector<std::uint8_t> whole_;
    std::vector<png_bytep> pointers_;
};

}  // namespace

std::unique_ptr<RowDecoder> openJPEGRows(const std::string& path, const std::uint8_t* bytes, std::size_t size,
                                         int components, std::string* error) {
    auto d = std::make_unique<JPEGRows>();
    // On failure the decoder's destructor closes the file and frees whatever the library had
    // already set up.
    if (!d->open(path, bytes, size, components, error)) return nullptr;
    return d;
}

std::unique_ptr<RowDecoder> openPNGRows(const std::string& path, const std::uint8_t* bytes, std::size_t size,
                                        int components, int bits, std::string* error) {
    auto d = std::make_unique<PNGRows>();
    if (!d->open(path, bytes, size, components, bits, error)) return nullptr;
    return d;
}

}  // namespace qv
