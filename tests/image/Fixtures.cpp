/*
 * Generates JPEG and DNG files from pixels or constants held in memory, and rebuilds an image
 * around a substituted camera record. A test gets a path from tempPath, hands it to a writer and
 * then opens the file or loads its bytes with readFile. Names are shared by the whole process, so
 * writing to a name again replaces the earlier file. withRecord touches no file: it edits the
 * image's archive in memory.
 */
#include "Fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>
#include <jpeglib.h>
#include <tiffio.h>

#include "foundation/Plist.h"

namespace fixtures {

namespace {
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so they must end the name and the
        // buffer must be writable.
        std::string t = (std::filesystem::temp_directory_path() / "orvane-image-test-XXXXXX").string();
        if (char* p = mkdtemp(t.data())) path = p;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without a filesystem_error, which would
        // terminate the program if it left a destructor.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};
}  // namespace

std::string tempDir() {
    // Created by the first call and destroyed at normal exit, so all paths share one folder.
    static TempDir dir;
    return dir.path;
}

std::string tempPath(const std::string& name) { return tempDir() + "/" + name; }

void writeJPEG(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgb, const ExifFields& e) {
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    // A field left at zero writes no attribute, which lets a test leave that tag out.
    if (e.orientation) spec.attribute("Orientation", e.orientation);
    if (e.exposureTime) spec.attribute("ExposureTime", e.exposureTime);
    if (e.fNumber) spec.attribute("FNumber", e.fNumber);
    if (e.iso) spec.attribute("Exif:PhotographicSensitivity", e.iso);
    // Zero is a valid exposure bias, so a separate flag decides whether it is written.
    if (e.bias) spec.attribute("Exif:ExposureBiasValue", e.exposureBias);
    if (e.focalLength) spec.attribute("Exif:FocalLength", e.focalLength);
    if (e.apertureValue) spec.attribute("Exif:ApertureValue", e.apertureValue);
    // JPEG is lossy even at 100, so decoded pixels may differ slightly from the input.
    spec.attribute("CompressionQuality", 100);
    auto out = OIIO::ImageOutput::create("jpeg");  // whatever the file's extension
    out->open(path, spec);
    out->write_image(OIIO::TypeDesc::UINT8, rgb.data());
    out->close();
}

void writeJPEGStream(const std::string& path, int w, int h, const std::vector<std::uint8_t>& pixels,
                     const JPEGStream& form) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors. The standard one exits the process on a fatal error.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = form.components;
    c.in_color_space = form.components == 1 ? JCS_GRAYSCALE : form.components == 4 ? JCS_CMYK : JCS_RGB;
    // This reads in_color_space and resets the other parameters, so it must come after the colour
    // space and before quality, restarts and progression.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, form.quality, TRUE);
    // Counted in MCU rows: default RGB has 16 x 16 pixel MCUs, so 2 means a restart every 32
    // scanlines.
    c.restart_in_rows = form.restartRows;
    if (form.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    const std::size_t rowSize = std::size_t(w) * std::size_t(form.components);
    ASSERT_EQ(pixels.size(), rowSize * std::size_t(h));
    while (c.next_scanline < c.image_height) {
        // jpeg_write_scanlines advances next_scanline, which moves both the loop and this row
        // pointer.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + std::size_t(c.next_scanline) * rowSize);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void writeCMYKJPEG(const std::string& path, int w, int h) {
    JPEGStream cmyk;
    cmyk.components = 4;
    writeJPEGStream(path, w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4, 60), cmyk);
}

// Samples are 20000 times the neutral, stored in 16 bits: 0.5 gives 10000, and a component must
// lie between 0 and about 3.27 to fit.
void writeDNG(const std::string& path, int w, int h, const float neutral[3]) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    static const uint8_t dngVersion[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds the whole mosaic.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_MAKE, "Orvane");
    TIFFSetField(t, TIFFTAG_MODEL, "Test Camera");
    TIFFSetField(t, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, dngVersion);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Orvane Test Camera");
    const uint16_t dim[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
    const uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    const uint8_t planeColor[3] = {0, 1, 2};
    TIFFSetField(t, TIFFTAG_CFAPLANECOLOR, 3, planeColor);
    TIFFSetField(t, TIFFTAG_CFALAYOUT, 1);
    // XYZ (D65) -> camera: the sRGB matrix, so the camera sees linear sRGB.
    float colorMatrix[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                            0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
    float asShot[3] = {neutral[0], neutral[1], neutral[2]};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, asShot);
    uint32_t white = 65535;
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    std::vector<uint16_t> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The 2 x 2 pattern is indexed row by row: y = 1, x = 0 gives index 2, green; y = 1, x
            // = 1 gives index 3, blue.
            int colour = pattern[(y % 2) * 2 + (x % 2)];
            // A grey scene lit by the as-shot light: each channel responds with its neutral.
            row[std::size_t(x)] = uint16_t(20000.0f * neutral[colour]);
        }
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    // Closing writes the TIFF directory, so the file cannot be read before this.
    TIFFClose(t);
}

// A file that cannot be opened yields an empty vector, just as an empty file does.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

QVImage::Ref withRecord(QVImage::Ref img, const QVCamData& cam) {
    auto parsed = qv::readPlist(img->archivedData());
    auto& objects = parsed.value.dictionaryValue().find("$objects")->arrayValue();
    // `_camData` holds an index into `$objects`, not the record itself: with a UID of 5, element 5
    // is replaced by the raw bytes of `cam`. Elements are assigned in place and the array never
    // grows, so the loop stays valid.
    for (auto& o : objects)
        if (o.isDictionary() && o.dictionaryValue().contains("_camData"))
            objects[o.dictionaryValue().find("_camData")->uidValue()] = qv::PlistValue::data(&cam, sizeof cam);
    return QVImage::unarchive(qv::writeBinaryPlist(parsed.value).bytes);
}

}  // namespace fixtures
