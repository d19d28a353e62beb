/*
 * Reads TIFF pictures into three float planes and writes 8-bit RGB ones. The reader's constructor
 * opens the file through libtiff, refuses layouts it cannot decode and settles on one sample type;
 * readImage then decodes row by row according to that type and closes the file, so one reader
 * delivers its picture once. The writer does without libtiff: it computes where the directory will
 * lie, writes header, pixels and tables in that order, and puts the directory last. Failures on
 * both sides are raised as pfs::Exception.
 */
#include "hdr/fileformats/hdrtiffio.h"

#include <string>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Low byte first whatever the host's byte order, to agree with the "II" mark at the start of the
// written file.
void put16(FILE* f, uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>(v >> 8)};
    if (fwrite(b, 1, 2, f) != 2) throw pfs::Exception("TIFF: write error");
}

void put32(FILE* f, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff),
                                static_cast<unsigned char>((v >> 16) & 0xff), static_cast<unsigned char>(v >> 24)};
    if (fwrite(b, 1, 4, f) != 4) throw pfs::Exception("TIFF: write error");
}

// libtiff reports problems through handlers that print; the reader raises its own errors.
void quietHandler(const char*, const char*, va_list) {}

}  // namespace

// Colour and alpha with room for a few more extra samples than any camera or editor writes.
constexpr unsigned kMaxSamplesPerPixel = 16;

HDRTiffReader::HDRTiffReader(const std::string& path) {
    // The handlers belong to the library as a whole, not to one open file. They are set before
    // TIFFOpen so that a failing open prints nothing either.
    TIFFSetWarningHandler(quietHandler);
    TIFFSetErrorHandler(quietHandler);
    tif_ = TIFFOpen(path.c_str(), "r");
    if (!tif_) throw pfs::Exception("TIFF: could not open file for reading.");
    TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width_);
    TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height_);
    // Arrays are indexed with int, so the picture must fit.
    if (width_ * static_cast<uint64_t>(height_) == 0 || width_ > INT32_MAX || height_ > INT32_MAX ||
        static_cast<uint64_t>(width_) * height_ > INT32_MAX / 4) {
        // A constructor that throws gets no destructor call, so the handle has to be closed by
        // hand before each throw from here on.
        close();
        throw pfs::Exception("TIFF: illegal image size");
    }
    if (!TIFFGetField(tif_, TIFFTAG_COMPRESSION, &compression_)) compression_ = COMPRESSION_NONE;
    if (!TIFFGetFieldDefaulted(tif_, TIFFTAG_PHOTOMETRIC, &photometric_)) {
        close();
        throw pfs::Exception("TIFF: unspecified photometric type");
    }
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel_);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bitsPerSample_);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    // Does not return: the cases below rely on the throw to leave the constructor.
    auto refuse = [&](const char* message) {
        close();
        throw pfs::Exception(message);
    };
    switch (photometric_) {
        case PHOTOMETRIC_MINISBLACK:
            if (samplesPerPixel_ != 1) refuse("TIFF: Unsupported samples per pixel for grayscale image");
            if (bitsPerSample_ != 16) refuse("TIFF: unsupported bits per sample for grayscale image.");
            type_ = GreyWord;
            format_ = "linear 16bit";
            relative_ = true;
            break;
        case PHOTOMETRIC_RGB:
            // Extra samples such as alpha are allowed and not counted as colour: four samples with
            // one extra pass. The subtraction is done in int, so more extras than samples gives a
            // negative number and is refused.
            if (samplesPerPixel_ - extra != 3) refuse("TIFF: unsupported samples per pixel for RGB");
            if (bitsPerSample_ == 8) {
                type_ = Byte;
                format_ = "linear 8bit RGB";
                relative_ = false;
            } else if (bitsPerSample_ == 16) {
                type_ = Word;
                format_ = "linear 16bit RGB";
                relative_ = true;
            } else if (bitsPerSample_ == 32) {
                // The type says how a sample is stored, not its colour space: 32-bit RGB shares
                // the path of decoded LogLuv, three 4-byte floats per pixel.
                type_ = FloatLogLuv;
                format_ = "linear 32bit float RGB";
                relative_ = true;
            } else {
                refuse("TIFF: unsupported bits per sample for RGB");
            }
            break;
        case PHOTOMETRIC_LOGLUV:
            if (compression_ != COMPRESSION_SGILOG && compression_ != COMPRESSION_SGILOG24)
                refuse("TIFF: only support SGILOG compressed LogLuv data");
            // Asks libtiff to decode to float XYZ triples, which is why the sample count becomes 3
            // here. It must be set before the first row is read, as it changes what a decoded row
            // holds.
            TIFFSetField(tif_, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
            samplesPerPixel_ = 3;
            type_ = FloatLogLuv;
            format_ = "linear LogLuv XYZ";
            relative_ = true;
            logLuv_ = true;
            break;
        default:
            format_ = "unknown";
            relative_ = false;
            refuse("TIFF: unsupported photometric type");
    }
    // Samples of one pixel must lie side by side for the row reader.
    if (planar != PLANARCONFIG_CONTIG && samplesPerPixel_ > 1) refuse("TIFF: unsupported planar configuration");
    // Only the colour samples are read, but a row holds every extra one: a count of thousands
    // (a damaged or hostile file) would ask gigabytes for one row.
    if (samplesPerPixel_ > kMaxSamplesPerPixel) refuse("TIFF: unsupported samples per pixel");
    if (!TIFFGetField(tif_, TIFFTAG_STONITS, &stonits_)) stonits_ = 1.0;
}

HDRTiffReader::~HDRTiffReader() { close(); }

// Clearing the pointer makes a second call harmless, as when the destructor runs after readImage,
// and lets readImage recognise a reader that is used up.
void HDRTiffReader::close() {
    if (tif_) TIFFClose(tif_);
    tif_ = nullptr;
}

// The planes get RGB from RGB files and XYZ from LogLuv and plain grey ones. They must already
// have the picture's size. If a row fails, the rows before it have been stored and the file stays
// open until the destructor.
void HDRTiffReader::readImage(pfs::Array2D* X, pfs::Array2D* Y, pfs::Array2D* Z) {
    if (!tif_) throw pfs::Exception("TIFF: file is closed");
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    for (pfs::Array2D* a : {X, Y, Z})
        if (a->getCols() != w || a->getRows() != h) throw pfs::Exception("TIFF: arrays do not match the image size");
    const tmsize_t scan = TIFFScanlineSize(tif_);
    const std::size_t s = samplesPerPixel_;
    const std::size_t bytesPerSample = type_ == FloatLogLuv ? 4 : type_ == Byte ? 1 : 2;
    const std::size_t need = static_cast<std::size_t>(w) * s * bytesPerSample;
    // libtiff writes `scan` bytes and the loop below reads `need` bytes, so the buffer covers the
    // larger. A 100 pixel wide row of 16-bit RGBA needs 100 * 4 * 2 = 800.
    std::vector<unsigned char> buf(std::max<std::size_t>(static_cast<std::size_t>(scan > 0 ? scan : 0), need));
    for (int r = 0; r < h; ++r) {
        // Bytes that a row leaves unfilled then read as 0 and not as the previous row's samples.
        std::fill(buf.begin(), buf.end(), 0);
        // A damaged or truncated file must not come back as a picture with black rows.
        if (TIFFReadScanline(tif_, buf.data(), static_cast<uint32_t>(r)) < 0)
            throw pfs::Exception(
                ("TIFF: cannot read row " + std::to_string(r) + " (file damaged or truncated)").c_str());
        for (int i = 0; i < w; ++i) {
            // Steps over the extra samples: with s = 4, pixel 2 starts at sample 8, and sample 11
            // is not read.
            const std::size_t k = static_cast<std::size_t>(i) * s;
            switch (type_) {
                case FloatLogLuv: {
                    float v[3];
                    // Copied, because the byte buffer may not be read through a float pointer.
                    std::memcpy(v, buf.data() + k * 4, sizeof v);
                    (*X)(i, r) = v[0];
                    (*Y)(i, r) = v[1];
                    (*Z)(i, r) = v[2];
                    break;
                }
                // Dividing by 65536 is exact in float and leaves the largest sample at 0.99998,
                // whereas 8-bit samples reach 1.0.
                case Word: {
                    uint16_t v[3];
                    std::memcpy(v, buf.data() + k * 2, sizeof v);
                    (*X)(i, r) = v[0] / 65536.0f;
                    (*Y)(i, r) = v[1] / 65536.0f;
                    (*Z)(i, r) = v[2] / 65536.0f;
                    break;
                }
                case Byte:
                    (*X)(i, r) = buf[k] / 255.0f;
                    (*Y)(i, r) = buf[k + 1] / 255.0f;
                    (*Z)(i, r) = buf[k + 2] / 255.0f;
                    break;
                case GreyWord: {
                    uint16_t wv;
                    std::memcpy(&wv, buf.data() + k * 2, 2);
                    // The low 12 bits are a mantissa, the top 4 a power of two: 12293 = 3 * 4096 +
                    // 5 gives 5 * 2^3 = 40. In this form the rows are also stored bottom up, so
                    // row r goes to h - 1 - r.
                    if (exponentGrey_) {
                        const float v = static_cast<float>(std::ldexp(static_cast<double>(wv % 4096), wv / 4096));
                        (*X)(i, h - 1 - r) = v;
                        (*Y)(i, h - 1 - r) = v;
                        (*Z)(i, h - 1 - r) = v;
                    } else {
                        // The sample is kept unscaled as Y, and X and Z follow from the D65 white
                        // point so that grey stays neutral: 1000 gives 950.47, 1000 and 1088.83.
                        const float v = wv;
                        (*X)(i, r) = v * 0.95047f;
                        (*Y)(i, r) = v;
                        (*Z)(i, r) = v * 1.08883f;
                    }
                    break;
                }
            }
        }
    }
    close();
}

// Writes one 12-byte directory entry. From two values on, `value` must be the file offset of the
// data; a single value sits in the entry itself, at the front of its four bytes. A rational takes
// eight bytes, so even a single one is passed as an offset. The result is 0, as write errors
// throw.
int TIFFWriteIFD(FILE* file, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(file, tag);
    put16(file, type);
    put32(file, count);
    if (count >= 2) {
        put32(file, value);
    } else if (type == TIFF_BYTE) {
        const unsigned char b[4] = {static_cast<unsigned char>(value), 0, 0, 0};
        if (fwrite(b, 1, 4, file) != 4) throw pfs::Exception("TIFF: write error");
    } else if (type == TIFF_SHORT) {
        put16(file, static_cast<uint16_t>(value));
        put16(file, 0);
    } else if (type == TIFF_ASCII || type == TIFF_LONG || type == TIFF_RATIONAL) {
        put32(file, value);
    } else {
        put32(file, 0);
    }
    return 0;
}

void HDRTiffWriter::writeImage(pfs::Array2D* R, pfs::Array2D* G, pfs::Array2D* B) {
    const uint32_t W = static_cast<uint32_t>(R->getCols()), H = static_cast<uint32_t>(R->getRows());
    if (static_cast<uint32_t>(G->getCols()) != W || static_cast<uint32_t>(G->getRows()) != H ||
        static_cast<uint32_t>(B->getCols()) != W || static_cast<uint32_t>(B->getRows()) != H)
        throw pfs::Exception("TIFF: RGB layers have different size");
    // Strips of three rows, rounded up.
    const uint64_t S = (static_cast<uint64_t>(H) + 2) / 3;
    // Offset of the directory: 8 bytes of header, the pixels, 37 of software text, 6 of bit
    // depths, two tables of 4 * S and 16 of resolution; the fixed parts make 67. For 101 x 11
    // pixels S is 4 and D = 3333 + 32 + 67 = 3432. A change to any block written below has to be
    // made here too.
    const uint64_t D = 3ull * W * H + 8 * S + 67;
    // The sum is the whole file: entry count, 15 entries of 12 bytes and the closing link. Below
    // 2^31 every offset fits its 32-bit field.
    if (W == 0 || H == 0 || D + 2 + 15 * 12 + 4 >= (1ull << 31)) throw pfs::Exception("TIFF: image too large");
    std::fputs("II", file_);
    put16(file_, 42);
    put32(file_, static_cast<uint32_t>(D));
    std::vector<uint32_t> offsets, counts;
    std::vector<unsigned char> row(static_cast<std::size_t>(W) * 3);
    // Offsets count from the start of the file, so file_ must stand at its beginning when this
    // method is called.
    uint64_t pos = 8;
    auto byteOf = [](float v) -> unsigned char {
        const float s = v * 255.0f;
        // Values are cut, not rounded (0.5 gives 127). The test for s > 0 also sends NaN to 0,
        // since converting NaN or a number out of range to a byte is undefined.
        return s > 0.0f ? static_cast<unsigned char>(std::min(s, 255.0f)) : 0;
    };
    for (uint32_t y = 0; y < H; ++y) {
        // The last strip may be shorter: 11 rows of 303 bytes give strips of 909, 909, 909 and 606
        // bytes, starting at 8, 917, 1826 and 2735.
        if (y % 3 == 0) {
            offsets.push_back(static_cast<uint32_t>(pos));
            counts.push_back(0);
        }
        for (uint32_t x = 0; x < W; ++x) {
            row[x * 3] = byteOf((*R)(x, y));
            row[x * 3 + 1] = byteOf((*G)(x, y));
            row[x * 3 + 2] = byteOf((*B)(x, y));
        }
        if (fwrite(row.data(), 1, row.size(), file_) != row.size()) throw pfs::Exception("TIFF: write error");
        pos += row.size();
        counts.back() += static_cast<uint32_t>(row.size());
    }
    const uint32_t softwareOffset = static_cast<uint32_t>(pos);
    // The full array is written, zeros after the text included. Its length of 37 also stands in D,
    // in bpsOffset and in the entry for tag 305, so all of them change together.
    char software[37] = {0};
    std::strncpy(software, "PFSTOOLS tiff io operations", sizeof software - 1);
    if (fwrite(software, 1, 37, file_) != 37) throw pfs::Exception("TIFF: write error");
    const uint32_t bpsOffset = softwareOffset + 37;
    for (int i = 0; i < 3; ++i) put16(file_, 8);
    const uint32_t countsOffset = bpsOffset + 6;
    for (uint32_t c : counts) put32(file_, c);
    const uint32_t offsetsOffset = countsOffset + static_cast<uint32_t>(4 * S);
    for (uint32_t o : offsets) put32(file_, o);
    const uint32_t resOffset = offsetsOffset + static_cast<uint32_t>(4 * S);
    for (int i = 0; i < 2; ++i) {
        put32(file_, 72);
        put32(file_, 1);
    }
    // D is already in the header, so the position reached by adding up the blocks has to agree
    // with it, or readers would look for the directory in the wrong place.
    if (static_cast<uint64_t>(resOffset) + 16 != D) throw pfs::Exception("TIFF: directory offset mismatch");
    // The count must match the entries that follow and the 15 in the size check above. TIFF wants
    // the entries in ascending order of tag.
    put16(file_, 15);
    TIFFWriteIFD(file_, 254, TIFF_LONG, 1, 0);
    TIFFWriteIFD(file_, 256, TIFF_LONG, 1, W);
    TIFFWriteIFD(file_, 257, TIFF_LONG, 1, H);
    TIFFWriteIFD(file_, 258, TIFF_SHORT, 3, bpsOffset);
    TIFFWriteIFD(file_, 259, TIFF_SHORT, 1, 1);
    TIFFWriteIFD(file_, 262, TIFF_SHORT, 1, 2);
    // With a single strip (up to three rows) the entry holds the offset itself; otherwise it
    // points to the table. The byte counts in tag 279 follow the same rule.
    TIFFWriteIFD(file_, 273, TIFF_LONG, static_cast<uint32_t>(S), S == 1 ? offsets[0] : offsetsOffset);
    TIFFWriteIFD(file_, 277, TIFF_SHORT, 1, 3);
    TIFFWriteIFD(file_, 278, TIFF_LONG, 1, 3);
    TIFFWriteIFD(file_, 279, TIFF_LONG, static_cast<uint32_t>(S), S == 1 ? counts[0] : countsOffset);
    TIFFWriteIFD(file_, 282, TIFF_RATIONAL, 1, resOffset);
    TIFFWriteIFD(file_, 283, TIFF_RATIONAL, 1, resOffset + 8);
    TIFFWriteIFD(file_, 284, TIFF_SHORT, 1, 1);
    TIFFWriteIFD(file_, 296, TIFF_SHORT, 1, 2);
    TIFFWriteIFD(file_, 305, TIFF_ASCII, 37, softwareOffset);
    // A zero link ends the chain of directories. file_ is left open, and buffered data may still
    // be unwritten at this point.
    put32(file_, 0);
}
