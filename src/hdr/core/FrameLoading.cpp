/*
 * Reads image files into float RGB frames and writes frames back out as PFM data or through
 * OpenCV. The general path decodes a file to a bitmap, allocates a frame of its size and spreads
 * the components into the frame's planes; TIFF and OpenCV files have their own readers. Decodes
 * made through the bitmap and OpenCV paths are reported to one process-wide observer first.
 * Failure is signalled differently by reader: openFrameFromFileUniversal returns a 0 x 0 frame,
 * the other two frame readers return null.
 */
#include "hdr/core/FrameLoading.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <opencv2/imgcodecs.hpp>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "image/ImageInputGuard.h"
#include "hdr/fileformats/hdrtiffio.h"
#include "hdr/fileformats/pfmio.h"

namespace {

// Reading and replacing the observer takes no lock, so it has to be installed before threads start
// decoding.
BracketDecodeObserver& decodeObserver() {
    static BracketDecodeObserver observer;
    return observer;
}

void step(QVHDRProgressRange* range) {
    if (range) range->step();
}

// One component of a decoded bitmap as a value in [0, 1] (floats as stored).
float componentValue(const std::uint8_t* px, std::size_t index, std::size_t bits, bool isFloat) {
    // The index counts components, not bytes. Integers are divided by their largest value, so 255
    // and 65535 both become 1, while floats pass through and may lie outside [0, 1].
    if (isFloat) return reinterpret_cast<const float*>(px)[index];
    if (bits == 16) return float(reinterpret_cast<const std::uint16_t*>(px)[index]) / 65535.0f;
    return float(px[index]) / 255.0f;
}

// R, G, B planes of a bitmap of 1 to 4 components (grey replicated, alpha dropped). False for
// a layout other than 8 or 16-bit integer or 32-bit float components.
bool bitmapToPlanes(const qv::Bitmap& bm, float* r, float* g, float* b) {
    const std::size_t bits = bm.bitsPerComponent, comps = bm.components();
    if (!(bits == 8 || bits == 16 || (bits == 32 && bm.isFloat())) || comps < 1 || comps > 4 || !bm.bytes())
        return false;
    // One or two components mean grey, three or four mean colour; the second or fourth is then
    // alpha.
    const std::size_t colour = comps >= 3 ? 3 : 1;
    // The colour starts at component 1 when an extra component exists and comes first. ARGB has 4
    // = 3 + 1 components and is read from 1 to 3; RGBA is read from 0 to 2.
    const std::size_t first = comps == colour + 1 && qv::alphaIsFirst(bm.alphaInfo()) ? 1 : 0;
    const std::size_t width = bm.width, bytesPerPixel = bm.bitsPerPixel / 8;
    qv::parallel_rows(bm.height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            // Rows are found by bytesPerRow because a bitmap row may be longer than its pixels.
            const std::uint8_t* row = bm.bytes() + y * bm.bytesPerRow;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* px = row + x * bytesPerPixel;
                const std::size_t i = y * width + x;
                r[i] = componentValue(px, first, bits, bm.isFloat());
                g[i] = colour == 3 ? componentValue(px, first + 1, bits, bm.isFloat()) : r[i];
                b[i] = colour == 3 ? componentValue(px, first + 2, bits, bm.isFloat()) : r[i];
            }
        }
    });
    return true;
}

}  // namespace

void setBracketDecodeObserver(BracketDecodeObserver observer) { decodeObserver() = std::move(observer); }

void noteBracketDecode(const std::string& path) {
    // An empty std::function tests false, so without an observer this does nothing. The observer
    // runs on the thread that decodes.
    if (const BracketDecodeObserver& observer = decodeObserver()) observer(path);
}

qv::BitmapRef CreateCGImageRefFromFile(const std::string& path, double, bool) {
    noteBracketDecode(path);
    std::string error;
    std::unique_ptr<qv::ImageSource> source = qv::ImageSource::createWithPath(path);
    qv::BitmapRef bitmap = source ? source->createImage(&error) : nullptr;
    // A bitmap without pixels counts as a failure, so callers need to test for null alone.
    if (!bitmap || bitmap->width == 0 || bitmap->height == 0) {
        QV_LOG_ERROR("CreateCGImageRefFromFile: Can't create signature with path %s! It's not an image!%s%s",
                     path.c_str(), error.empty() ? "" : " ", error.c_str());
        return nullptr;
    }
    return bitmap;
}

// Decodes the complete picture and drops it, so a true result costs a full decode and is reported
// to the observer as one.
bool imageFileDecodesWhole(const std::string& path, std::string* why) {
    noteBracketDecode(path);
    std::unique_ptr<qv::ImageSource> source = qv::ImageSource::createWithPath(path);
    std::string error;
    if (source && source->createImage(&error)) return true;
    if (why) *why = error.empty() ? "\"" + path + "\" is not a readable image" : error;
    return false;
}

// Returns a TIFF with JPEG-compressed pixels at the picture's full size; the second argument is
// ignored. An empty vector means failure.
std::vector<std::uint8_t> thumbnailJPEGDataFromImageAtPath(const std::string& path, double) {
    qv::BitmapRef bitmap = CreateCGImageRefFromFile(path, 0.0, false);
    if (!bitmap) return {};
    const std::size_t w = bitmap->width, h = bitmap->height, n = w * h;
    std::vector<float> planes;
    try {
        planes.resize(n * 3);
    } catch (const std::bad_alloc&) {
        return {};
    }
    // The three planes lie one after another in a single vector: R from 0, G from n and B from 2n.
    if (!bitmapToPlanes(*bitmap, planes.data(), planes.data() + n, planes.data() + 2 * n)) return {};
    std::vector<std::uint8_t> rgb(n * 3);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            // Float bitmaps can exceed [0, 1], and converting such a value to a byte would be
            // undefined or wrong. Adding 0.5 rounds to the nearest level: 0.5 gives 127.5 + 0.5,
            // so 128.
            const float v = std::clamp(planes[c * n + i], 0.0f, 1.0f);
            rgb[i * 3 + c] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
        }
    std::vector<unsigned char> out;
    // The writer's output is collected in memory. The proxy is declared before the writer so that
    // it outlives it.
    OIIO::Filesystem::IOVecOutput proxy(out);
    auto writer = OIIO::ImageOutput::create("tiff");
    if (!writer) return {};
    OIIO::ImageSpec spec(int(w), int(h), 3, OIIO::TypeUInt8);
    spec.attribute("compression", "jpeg");
    spec.attribute("CompressionQuality", 100);
    // The proxy must be set before open, so the name given there creates no file. The close
    // belongs to the chain because the data is complete after it.
    if (!writer->set_ioproxy(&proxy) || !writer->open("thumbnail.tif", spec) ||
        !writer->write_image(OIIO::TypeUInt8, rgb.data()) || !writer->close()) {
        QV_LOG_ERROR("Cannot encode a thumbnail of \"%s\": %s", path.c_str(), writer->geterror().c_str());
        return {};
    }
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

pfs::Frame* openFrameFromFileUniversal(const std::string& path, int, QVHDRProgressRange* range, int, int) {
    qv::BitmapRef bitmap = CreateCGImageRefFromFile(path, 0.0, false);
    if (!bitmap) return PfsCreateEmptyFrame();
    step(range);
    // Checked before the casts to int below, which would otherwise change the size.
    if (bitmap->width > INT32_MAX || bitmap->height > INT32_MAX) return PfsCreateEmptyFrame();
    pfs::Frame* frame = PfsCreateFrame(int(bitmap->width), int(bitmap->height));
    if (!frame) return PfsCreateEmptyFrame();
    step(range);
    const RGBPlanes p = PfsGetRGB(frame);
    if (!bitmapToPlanes(*bitmap, p.r, p.g, p.b)) {
        QV_LOG_ERROR("\"%s\" has a pixel layout that cannot be read", path.c_str());
        PfsFrameClean(frame);
        return PfsCreateEmptyFrame();
    }
    step(range);
    return frame;
}

// Returns null on failure and logs a libpfs exception at debug level, leaving it to the caller to
// report the problem.
pfs::Frame* openTiffFrame(const std::string& path, bool forceRelative, bool exponentGrey) {
    pfs::Frame* frame = nullptr;
    try {
        HDRTiffReader reader(path);
        // The grey mode has to be chosen before readImage runs.
        if (exponentGrey) reader.setExponentGrey();
        frame = PfsCreateFrame(reader.getWidth(), reader.getHeight());
        if (!frame) return nullptr;
        pfs::Channel *X, *Y, *Z;
        frame->getXYZChannels(X, Y, Z);
        reader.readImage(X, Y, Z);
        frame->getTags()->setString("LUMINANCE", forceRelative || reader.isRelative() ? "RELATIVE" : "DISPLAY");
        frame->getTags()->setString("FILE_NAME", path == "-" ? "stdin" : path.c_str());
    } catch (pfs::Exception& e) {
        QV_LOG_DEBUG("openTiffFrame %s: %s", path.c_str(), e.getMessage());
        PfsFrameClean(frame);
        return nullptr;
    }
    return frame;
}

pfs::Frame* openFrameFromImageFileWithOpenCV(const std::string& path) {
    std::string why;
    // The file must first decode completely through ImageSource before OpenCV gets it, so a
    // successful load decodes it twice and the observer hears of both.
    if (!imageFileDecodesWhole(path, &why)) {
        QV_LOG_ERROR("OpenCV will not read \"%s\": %s", path.c_str(), why.c_str());
        return nullptr;
    }
    cv::Mat m;
    noteBracketDecode(path);
    try {
        m = cv::imread(path, cv::IMREAD_COLOR);
        if (m.empty()) {
            QV_LOG_ERROR("OpenCV cannot read \"%s\"", path.c_str());
            return nullptr;
        }
        // The factor is 1, so values keep their 0 to 255 scale until the normalisation below.
        if (m.depth() != CV_32F) m.convertTo(m, CV_32F, 1.0, 0.0);
    } catch (const cv::Exception& e) {
        QV_LOG_ERROR("OpenCV cannot read \"%s\": %s", path.c_str(), e.what());
        return nullptr;
    }
    pfs::Frame* frame = pfsFrameFromCVMat(m);
    if (!frame) return nullptr;
    frame->getTags()->setString("FILE_NAME", path.c_str());
    // The picture is stretched by its own range, not divided by 255: with values from 10 to 210, a
    // 110 becomes (110 - 10) / 200 = 0.5.
    std::vector<pfs::Frame*> one{frame};
    normalize_hdr(one, 0.0f, 1.0f);  // a flat picture stays as read
    return frame;
}

bool saveFrameAtPath(const pfs::Frame* frame, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    try {
        const ConstRGBPlanes p = PfsGetRGB(frame);
        writePFMFileColor(f, frame->getWidth(), frame->getHeight(), p.r, p.g, p.b);
    } catch (pfs::Exception& e) {
        QV_LOG_ERROR("Cannot write \"%s\": %s", path.c_str(), e.getMessage());
        ok = false;
    }
    // Buffered data may reach the disk just at the close, so a failing fclose counts as a failed
    // save.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool saveAlignedFramesToPath(const std::vector<pfs::Frame*>& frames, const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot counts as an extension when it follows the last slash: "/x.y/out" keeps its whole
    // name, and "/x.y/out.pfm" gives "/x.y/out_0.frm" for the first frame.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    // A vector of char rather than bool, because packed bools share bytes and parallel writes to
    // neighbours would race. A failed frame does not stop the others from being written.
    std::vector<char> ok(frames.size(), 0);
    qv::dispatch_apply(frames.size(), [&](std::size_t k) {
        ok[k] = saveFrameAtPath(frames[k], stem + "_" + std::to_string(k) + ".frm") ? 1 : 0;
    });
    for (char c : ok)
        if (!c) return false;
    return true;
}

bool saveFrameAtPath_opencv(const pfs::Frame* frame, const std::string& path, const std::string& extension) {
    try {
        cv::Mat m = cvMatFromPfsFrame(frame);
        cv::Mat out;
        // Frames hold [0, 1]; the full 16-bit range keeps their precision.
        m.convertTo(out, CV_16UC3, 65535.0, 0.0);
        // The extension picks the file format, and the matrix is already in the B, G, R order that
        // imwrite expects.
        return cv::imwrite(path + "." + extension, out);
    } catch (const cv::Exception& e) {
        QV_LOG_ERROR("Cannot write \"%s.%s\": %s", path.c_str(), extension.c_str(), e.what());
        return false;
    }
}
