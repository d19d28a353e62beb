#include "hdr/core/FrameLoading.h"

#include <cstdio>
#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "image/ImageInputGuard.h"
#include "hdr/fileformats/hdrtiffio.h"
#include "hdr/fileformats/pfmio.h"

namespace {

void step(QVHDRProgressRange* range) {
    if (range) range->step();
}

}  // namespace

pfs::Frame* openFrameFromFileUniversal(const std::string& path, int, QVHDRProgressRange* range, int, int) {
    auto in = qv::openImageInput(path);
    if (!in) {
        QV_LOG_ERROR("Cannot open \"%s\": it is not an image (%s)", path.c_str(), OIIO::geterror().c_str());
        return nullptr;
    }
    step(range);
    const OIIO::ImageSpec spec = in->spec();
    const int channels = spec.nchannels;
    if (spec.width <= 0 || spec.height <= 0 || channels <= 0) {
        QV_LOG_ERROR("\"%s\" has no pixels", path.c_str());
        return nullptr;
    }
    pfs::Frame* frame = PfsCreateFrame(spec.width, spec.height);
    if (!frame) return nullptr;
    const int used = channels >= 3 ? 3 : 1;
    std::vector<float> pixels;
    try {
        pixels.resize(static_cast<std::size_t>(spec.width) * spec.height * used);
    } catch (const std::bad_alloc&) {
        PfsFrameClean(frame);
        return nullptr;
    }
    // A cut-short or corrupted file can decode "successfully" with the fault only in the log.
    if (!in->read_image(0, 0, 0, used, OIIO::TypeFloat, pixels.data()) || in->has_error()) {
        QV_LOG_ERROR("\"%s\" is damaged or incomplete: %s", path.c_str(), in->geterror().c_str());
        PfsFrameClean(frame);
        return nullptr;
    }
    in->close();
    step(range);
    const RGBPlanes p = PfsGetRGB(frame);
    const std::size_t n = PfsPixelCount(frame);
    for (std::size_t i = 0; i < n; ++i) {
        const float* px = pixels.data() + i * used;
        p.r[i] = px[0];
        p.g[i] = px[used == 3 ? 1 : 0];
        p.b[i] = px[used == 3 ? 2 : 0];
    }
    step(range);
    return frame;
}

pfs::Frame* openTiffFrame(const std::string& path, bool forceRelative, bool exponentGrey) {
    pfs::Frame* frame = nullptr;
    try {
        HDRTiffReader reader(path);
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
    cv::Mat m;
    try {
        m = cv::imread(path, cv::IMREAD_COLOR);
        if (m.empty()) {
            QV_LOG_ERROR("OpenCV cannot read \"%s\"", path.c_str());
            return nullptr;
        }
        if (m.depth() != CV_32F) m.convertTo(m, CV_32F, 1.0, 0.0);
    } catch (const cv::Exception& e) {
        QV_LOG_ERROR("OpenCV cannot read \"%s\": %s", path.c_str(), e.what());
        return nullptr;
    }
    pfs::Frame* frame = pfsFrameFromCVMat(m);
    if (!frame) return nullptr;
    frame->getTags()->setString("FILE_NAME", path.c_str());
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
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool saveAlignedFramesToPath(const std::vector<pfs::Frame*>& frames, const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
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
        return cv::imwrite(path + "." + extension, out);
    } catch (const cv::Exception& e) {
        QV_LOG_ERROR("Cannot write \"%s.%s\": %s", path.c_str(), extension.c_str(), e.what());
        return false;
    }
}
