/*
 * Converts between float RGB arrays and Radiance pictures, whose pixels are three mantissa bytes
 * sharing one exponent byte. RGBEReader parses the text header in its constructor, so the size is
 * known before the caller allocates arrays, and leaves the stream at the first row for readImage.
 * Rows are stored either flat, pixel by pixel, or as four run-length coded component rows, and
 * readImage tells them apart row by row. RGBEWriter emits header and rows in one call. Both sides
 * share the pixel conversions and the RLE pair, so a change to one direction needs its match in
 * the other.
 */
#include "hdr/fileformats/rgbeio.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/NumberCast.h"

namespace {

// libpfs indexes arrays with int, so a picture must keep width x height below INT_MAX.
bool plausibleSize(int width, int height) {
    // The product is taken in 64 bits, so 100000 x 100000 is refused instead of wrapping round to
    // a small number.
    return width > 0 && height > 0 && static_cast<long long>(width) * height <= INT_MAX / 4;
}

void writeBytes(FILE* file, const void* data, std::size_t size) {
    if (size != 0 && fwrite(data, 1, size, file) != size) throw pfs::Exception("RGBE: write error");
}

}  // namespace

void rgbe2rgb(const Trgbe_pixel& pixel, float exposure, float& r, float& g, float& b) {
    if (pixel.e == 0) {
        r = g = b = 0.0f;
        return;
    }
    // 136 is the exponent bias 128 plus 8 for mantissas counted in 256ths. With exposure 1, the
    // pixel (128, 64, 0, 129) has f = 2^-7 and gives 1.0, 0.5, 0.
    const double f = std::ldexp(1.0, static_cast<int>(pixel.e) - 136) / static_cast<double>(exposure);
    r = static_cast<float>(pixel.r * f);
    g = static_cast<float>(pixel.g * f);
    b = static_cast<float>(pixel.b * f);
}

void rgb2rgbe(float r, float g, float b, Trgbe_pixel& pixel) {
    // Negative values and NaN have no RGBE form; they are stored as 0.
    const double R = r > 0.0f ? r : 0.0;
    const double G = g > 0.0f ? g : 0.0;
    const double B = b > 0.0f ? b : 0.0;
    double v = R;
    if (G > v) v = G;
    if (B > v) v = B;
    // Written as a negated >= so that black and values too small to matter take one path. Infinity
    // has no mantissa to scale by and is stored as zeros as well.
    if (!(v >= 1e-32) || std::isinf(v)) {
        pixel = {0, 0, 0, 0};
        return;
    }
    int e = 0;
    const double m = std::frexp(v, &e);
    // The biased exponent must fit a byte, and 0 is what rgbe2rgb reads as black. After the 1e-32
    // test only the upper limit can be hit: a value of 2^127 or more has e = 128, which would need
    // 256.
    if (e + 128 > 255 || e + 128 < 1) {
        pixel = {0, 0, 0, 0};
        return;
    }
    // frexp gives m from 0.5 up to but not including 1, so the largest channel becomes 128 to 255
    // and the others keep their ratio to it. For (1, 0.5, 0), m = 0.5 and e = 1, so f = 128 and
    // the pixel is (128, 64, 0, 129). The casts cut fractions off.
    const double f = m * 256.0 / v;
    pixel.r = static_cast<unsigned char>(R * f);
    pixel.g = static_cast<unsigned char>(G * f);
    pixel.b = static_cast<unsigned char>(B * f);
    pixel.e = static_cast<unsigned char>(e + 128);
}

void RLERead(FILE* file, unsigned char* buffer, int length) {
    int pos = 0;
    while (pos < length) {
        unsigned char packet[2];
        if (fread(packet, 1, 2, file) != 2) throw pfs::Exception("RGBE: difference in size while reading RLE scanline");
        int count = packet[0];
        if (count > 128) {
            count -= 128;
            // Checked before the buffer is touched, since the count comes from the file and could
            // run past the row.
            if (pos + count > length) throw pfs::Exception("RGBE: difference in size while reading RLE scanline");
            std::memset(buffer + pos, packet[1], static_cast<std::size_t>(count));
            pos += count;
        } else {
            // Up to 128 is a literal packet whose first byte was already read as packet[1], so
            // count - 1 bytes remain in the file. A count of 0 is taken as 1, because that byte
            // has been consumed anyway.
            if (count == 0) count = 1;
            if (pos + count > length) throw pfs::Exception("RGBE: difference in size while reading RLE scanline");
            buffer[pos++] = packet[1];
            const std::size_t rest = static_cast<std::size_t>(count - 1);
            if (rest != 0 && fread(buffer + pos, 1, rest, file) != rest)
                throw pfs::Exception("RGBE: difference in size while reading RLE scanline");
            pos += count - 1;
        }
    }
}

void RLEWrite(FILE* file, const unsigned char* buffer, int length) {
    int p = 0;
    while (p < length) {
        int peek = 0, runStart = 0, runLength = 0;
        // Looks ahead over at most 128 bytes for a run of five or more equal bytes; shorter runs
        // stay inside the literal. The run limit of 127 keeps 128 + runLength within a byte, which
        // also keeps it above the 128 that RLERead takes as a literal. For 7 9 5 5 5 5 5 the
        // search stops with runStart 2 and runLength 5, giving the packets 2, 7, 9 and 133, 5.
        while (runLength <= 4 && peek < 128 && p + peek < length) {
            runStart = peek;
            runLength = 0;
            while (runLength < 127 && runStart + runLength < 128 && p + peek < length &&
                   buffer[p + peek] == buffer[p + runStart]) {
                ++peek;
                ++runLength;
            }
        }
        if (runLength > 4) {
            if (runStart > 0) {
                const unsigned char count = static_cast<unsigned char>(runStart);
                writeBytes(file, &count, 1);
                writeBytes(file, buffer + p, static_cast<std::size_t>(runStart));
            }
            const unsigned char run[2] = {static_cast<unsigned char>(128 + runLength), buffer[p + runStart]};
            writeBytes(file, run, 2);
        } else {
            const unsigned char count = static_cast<unsigned char>(peek);
            writeBytes(file, &count, 1);
            writeBytes(file, buffer + p, static_cast<std::size_t>(peek));
        }
        // peek covers the literal bytes and the run together, so both packets are passed in one
        // step.
        p += peek;
    }
    if (p != length) throw pfs::Exception("RGBE: difference in size while writing RLE scanline");
}

RGBEReader::RGBEReader(FILE* file, bool radiance) : file_(file), radiance_(radiance) {
    bool marked = false;
    char line[256];
    exposure_ = 1.0f;
    // Header lines run up to the first blank line. Several EXPOSURE lines multiply, and the format
    // marker may stand on any of them.
    while (fgets(line, 200, file_) != nullptr) {
        if (std::strcmp(line, "\n") == 0) break;
        if (std::strcmp(line, "#?RADIANCE\n") == 0 || std::strcmp(line, "#?RGBE\n") == 0) {
            marked = true;
            continue;
        }
        float value = 0.0f;
        if (line[0] != '#' && std::strcmp(line, "FORMAT=32-bit_rle_rgbe\n") != 0 &&
            std::sscanf(line, "EXPOSURE=%f", &value) == 1)
            exposure_ *= value;
    }
    // readImage divides by the exposure, so zero, negative, NaN and extreme products fall back to
    // 1; the negated test catches NaN.
    if (!(exposure_ <= 1e12f && exposure_ >= 1e-12f)) exposure_ = 1.0f;
    if (!marked) throw pfs::Exception("RGBE: no format specifier found");
    char axisY[4] = {0}, axisX[4] = {0}, height[32] = {0}, width[32] = {0};
    if (fgets(line, 255, file_) == nullptr ||
        std::sscanf(line, "%3s %31s %3s %31s", axisY, height, axisX, width) != 4 || !qv::parseInteger(height, height_) ||
        !qv::parseInteger(width, width_) || !plausibleSize(width_, height_))
        throw pfs::Exception("RGBE: unknown image size");
}

void RGBEReader::readImage(pfs::Array2D* X, pfs::Array2D* Y, pfs::Array2D* Z) {
    if (X->getCols() != width_ || X->getRows() != height_ || Y->getCols() != width_ || Y->getRows() != height_ ||
        Z->getCols() != width_ || Z->getRows() != height_)
        throw pfs::Exception("RGBE: RGB layers have different size");
    // rgbe2rgb divides by this, so dividing the exposure by 179 multiplies the values by 179.
    const float exposure = radiance_ ? exposure_ / 179.0f : exposure_;
    const std::size_t w = static_cast<std::size_t>(width_);
    std::vector<unsigned char> scan(w * 4);
    std::vector<unsigned char> planes(w * 4);
    for (int y = 0; y < height_; ++y) {
        unsigned char head[4];
        if (fread(head, 1, 4, file_) != 4) throw pfs::Exception("RGBE: not enough data to read in the simple format.");
        // A coded row opens with 2, 2 and its width in two bytes, high byte first: 1920 is 7, 128.
        // Anything else means that these four bytes are already the first pixel of a flat row.
        const bool rle = head[0] == 2 && head[1] == 2 && ((head[2] << 8) | head[3]) == width_;
        if (rle) {
            for (int c = 0; c < 4; ++c) RLERead(file_, planes.data() + c * w, width_);
            for (std::size_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) scan[x * 4 + c] = planes[c * w + x];
        } else {
            std::memcpy(scan.data(), head, 4);
            // Cannot wrap below zero, as the constructor refuses a width under 1.
            const std::size_t rest = w * 4 - 4;
            if (rest != 0 && fread(scan.data() + 4, 1, rest, file_) != rest)
                throw pfs::Exception("RGBE: not enough data to read in the simple format.");
        }
        for (int x = 0; x < width_; ++x) {
            const Trgbe_pixel px{scan[x * 4], scan[x * 4 + 1], scan[x * 4 + 2], scan[x * 4 + 3]};
            rgbe2rgb(px, exposure, (*X)(x, y), (*Y)(x, y), (*Z)(x, y));
        }
    }
}

void RGBEWriter::writeImage(pfs::Array2D* X, pfs::Array2D* Y, pfs::Array2D* Z) {
    const int width = X->getCols();
    const int height = X->getRows();
    if (Y->getCols() != width || Y->getRows() != height || Z->getCols() != width || Z->getRows() != height)
        throw pfs::Exception("RGBE: RGB layers have different size");
    if (std::fprintf(file_, "#?RADIANCE\n# PFStools writer to Radiance RGBE format\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n",
                     height, width) < 0)
        throw pfs::Exception("RGBE: write error");
    const std::size_t w = static_cast<std::size_t>(width);
    // The run-length row marker stores the width in 15 bits; wider rows are written flat.
    const bool rle = width > 0 && width <= 0x7fff;
    // Every row fills both layouts, by component for the RLE and by pixel for flat rows; the width
    // decides which one is written.
    std::vector<unsigned char> planes(w * 4);
    std::vector<unsigned char> flat(w * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float r = (*X)(x, y), g = (*Y)(x, y), b = (*Z)(x, y);
            if (radiance_) {
                r /= 179.0f;
                g /= 179.0f;
                b /= 179.0f;
            }
            Trgbe_pixel px;
            rgb2rgbe(r, g, b, px);
            planes[x] = px.r;
            planes[w + x] = px.g;
            planes[2 * w + x] = px.b;
            planes[3 * w + x] = px.e;
            flat[x * 4] = px.r;
            flat[x * 4 + 1] = px.g;
            flat[x * 4 + 2] = px.b;
            flat[x * 4 + 3] = px.e;
        }
        if (rle) {
            const unsigned char head[4] = {2, 2, static_cast<unsigned char>(width >> 8),
                                           static_cast<unsigned char>(width & 0xff)};
            writeBytes(file_, head, 4);
            for (int c = 0; c < 4; ++c) RLEWrite(file_, planes.data() + c * w, width);
        } else {
            writeBytes(file_, flat.data(), flat.size());
        }
    }
}
