#include "image/ImageIO.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/thread.h>
#include <libraw/libraw.h>
#include <tiffio.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "foundation/ResourceFailure.h"
#include "image/ByteSource.h"
#include "image/ImageBudget.h"
#include "image/ImageInputGuard.h"
#include "image/Orientation.h"
#include "image/RawLoader.h"
#include "image/RowDecoders.h"
#include "image/TIFFChecks.h"

namespace qv {

namespace OIIO = ::OIIO;

namespace {
constexpr std::size_t kLarge = std::size_t(8) << 20, kHuge = std::size_t(2) << 20;
constexpr const char* kOutOfMemory = qv::kNotEnoughMemory;
}  // namespace

void* allocPixelsUnmapped(std::size_t bytes) {
    void* p = nullptr;
    if (bytes >= kLarge) {
        if (posix_memalign(&p, kHuge, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
        (void)madvise(p, bytes & ~(kHuge - 1), MADV_HUGEPAGE);
#endif
        return p;
    }
    if (posix_memalign(&p, 64, bytes ? bytes : 1) != 0) return nullptr;
    return p;
}

void mapPixels(void* pixels, std::size_t bytes) {
    // Whole pages inside the range only: the pages at its ends may hold other rows' pixels.
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(pixels) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(pixels) + bytes) & ~(page - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, 23 /* MADV_POPULATE_WRITE */);
}

void* allocPixels(std::size_t bytes) {
    // Large buffers are written in full right away. Mapping them page by page on first touch
    // costs more than decoding on virtual machines, so they are aligned for huge pages and
    // mapped in one call (both are hints; the memory stays an ordinary malloc block).
    void* p = allocPixelsUnmapped(bytes);
    if (p && bytes >= kLarge) (void)madvise(p, bytes & ~(kHuge - 1), 23 /* MADV_POPULATE_WRITE */);
    return p;
}

std::shared_ptr<Bitmap> Bitmap::create(std::size_t width, std::size_t height, std::size_t bpc,
                                       std::size_t components, std::uint32_t info, ColorSpaceRef cs, bool zeroed) {
    if (width == 0 || height == 0 || components == 0 || components > 4) return nullptr;
    if (bpc != 8 && bpc != 16 && bpc != 32) return nullptr;
    if (width > (std::size_t(1) << 28) || height > (std::size_t(1) << 28)) return nullptr;
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->bitsPerComponent = bpc;
    b->bitsPerPixel = bpc * components;
    b->bytesPerRow = width * b->bitsPerPixel / 8;
    b->bitmapInfo = info;
    b->colorSpace = std::move(cs);
    std::size_t bytes = b->bytesPerRow * height;
    b->data.reset(static_cast<std::uint8_t*>(zeroed ? allocPixels(bytes) : allocPixelsUnmapped(bytes)));
    if (!b->data) return nullptr;
    if (zeroed) std::memset(b->data.get(), 0, bytes);
    return b;
}

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = s.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(s.substr(start, at - start));
    parts.push_back(s.substr(start));
    return parts;
}

struct TypeEntry { const char* ext; const char* uti; };
const TypeEntry kRawTypes[] = {
    {"dng", "com.adobe.raw-image"},        {"cr2", "com.canon.cr2-raw-image"},
    {"cr3", "com.canon.cr3-raw-image"},    {"crw", "com.canon.crw-raw-image"},
    {"nef", "com.nikon.raw-image"},        {"nrw", "com.nikon.nrw-raw-image"},
    {"arw", "com.sony.arw-raw-image"},     {"srf", "com.sony.raw-image"},
    {"sr2", "com.sony.sr2-raw-image"},     {"orf", "com.olympus.raw-image"},
    {"raf", "com.fuji.raw-image"},         {"rw2", "com.panasonic.rw2-raw-image"},
    {"pef", "com.pentax.raw-image"},       {"srw", "com.samsung.raw-image"},
    {"x3f", "com.sigma.raw-image"},        {"3fr", "com.hasselblad.3fr-raw-image"},
    {"fff", "com.hasselblad.fff-raw-image"}, {"iiq", "com.phaseone.raw-image"},
    {"erf", "com.epson.raw-image"},        {"mrw", "com.konicaminolta.raw-image"},
    {"mos", "com.leafamerica.raw-image"},  {"rwl", "com.leica.rwl-raw-image"},
    {"raw", "com.panasonic.raw-image"},    {"kdc", "com.kodak.raw-image"},
    {"dcr", "com.kodak.raw-image"},
};
const TypeEntry kFormatTypes[] = {
    {"jpeg", "public.jpeg"},  {"png", "public.png"},          {"tiff", "public.tiff"},
    {"gif", "com.compuserve.gif"}, {"bmp", "com.microsoft.bmp"}, {"openexr", "com.ilm.openexr-image"},
    {"hdr", "public.radiance"}, {"jpeg2000", "public.jpeg-2000"}, {"webp", "org.webmproject.webp"},
    {"heif", "public.heic"},  {"psd", "com.adobe.photoshop-image"}, {"targa", "com.truevision.tga-image"},
    {"pnm", "public.pbm"},    {"ico", "com.microsoft.ico"},   {"sgi", "com.sgi.sgi-image"},
    {"dpx", "org.smpte.dpx"}, {"fits", "gov.nasa.fits"},       {"iff", "com.autodesk.maya-iff"},
    {"rla", "com.wavefront.rla"},
};

std::string typeForFormat(const std::string& format) {
    for (const auto& t : kFormatTypes)
        if (format == t.ext) return t.uti;
    return "public.image";
}

// The extension OpenImageIO needs to pick a reader for bytes in memory.
std::string sniffExtension(const std::vector<std::uint8_t>& b) {
    auto starts = [&](const char* magic, std::size_t n) { return b.size() >= n && std::memcmp(b.data(), magic, n) == 0; };
    if (starts("\xFF\xD8\xFF", 3)) return "jpg";
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "tif";
    if (starts("GIF8", 4)) return "gif";
    if (starts("BM", 2)) return "bmp";
    if (starts("\x76\x2f\x31\x01", 4)) return "exr";
    if (starts("#?", 2)) return "hdr";
    if (starts("RIFF", 4) && b.size() >= 12 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return "webp";
    if (starts("8BPS", 4)) return "psd";
    return {};
}

// Colour model of a PNG from its header: colour type 3 is a palette.
bool pngIsIndexed(const std::uint8_t* head, std::size_t n) {
    return n > 25 && std::memcmp(head, "\x89PNG", 4) == 0 && head[25] == 3;
}

std::vector<std::uint8_t> readHead(const std::string& path, std::size_t n) {
    std::vector<std::uint8_t> head(n);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    head.resize(std::fread(head.data(), 1, n, f));
    std::fclose(f);
    return head;
}

const std::set<std::string>& tiffKeys() {
    static const std::set<std::string> k = {"Make", "Model", "Software", "DateTime", "Artist", "Copyright",
                                            "ImageDescription", "HostComputer", "XResolution", "YResolution",
                                            "ResolutionUnit", "DocumentName", "PageName"};
    return k;
}

PropValue toProp(const OIIO::ParamValue& p) {
    OIIO::TypeDesc t = p.type();
    if (t.basetype == OIIO::TypeDesc::STRING) {
        if (t.basevalues() == 1) return PlistValue::string(std::string(p.get_string()));
        return PropValue();
    }
    int n = int(t.basevalues());
    if (n <= 0 || n > 64) return PropValue();
    auto one = [&](int i) -> PropValue {
        switch (t.basetype) {
            case OIIO::TypeDesc::FLOAT: return PlistValue::real(double(static_cast<const float*>(p.data())[i]));
            case OIIO::TypeDesc::DOUBLE: return PlistValue::real(static_cast<const double*>(p.data())[i]);
            case OIIO::TypeDesc::HALF: return PlistValue::real(double(p.get_float(0)));
            case OIIO::TypeDesc::INT: return PlistValue::integer(static_cast<const int*>(p.data())[i]);
            case OIIO::TypeDesc::UINT: return PlistValue::integer(static_cast<const unsigned*>(p.data())[i]);
            case OIIO::TypeDesc::INT16: return PlistValue::integer(static_cast<const short*>(p.data())[i]);
            case OIIO::TypeDesc::UINT16: return PlistValue::integer(static_cast<const unsigned short*>(p.data())[i]);
            case OIIO::TypeDesc::INT8: return PlistValue::integer(static_cast<const signed char*>(p.data())[i]);
            case OIIO::TypeDesc::UINT8: return PlistValue::integer(static_cast<const unsigned char*>(p.data())[i]);
            default: return PropValue();
        }
    };
    // Rationals are stored as pairs of integers.
    if (t.vecsemantics == OIIO::TypeDesc::RATIONAL && (t.basetype == OIIO::TypeDesc::INT ||
                                                       t.basetype == OIIO::TypeDesc::UINT) && n == 2) {
        double num = one(0).numberAsDouble(), den = one(1).numberAsDouble();
        return PlistValue::real(den != 0 ? num / den : 0.0);
    }
    if (n == 1) return one(0);
    PropArray a;
    for (int i = 0; i < n; ++i) a.push_back(one(i));
    return PlistValue::array(std::move(a));
}

PropDict propertiesFromSpec(const OIIO::ImageSpec& spec, int bitsPerSample, const std::string& model,
                            const ColorSpaceRef& profile) {
    PropDict top, exif, tiff, gps;
    top.set(prop::kPixelWidth, PlistValue::integer(spec.width));
    top.set(prop::kPixelHeight, PlistValue::integer(spec.height));
    top.set(prop::kDepth, PlistValue::integer(bitsPerSample));
    top.set(prop::kColorModel, PlistValue::string(model == "Indexed" ? std::string("RGB") : model));
    if (spec.alpha_channel >= 0) top.set(prop::kHasAlpha, PlistValue::boolean(true));
    if (spec.format.is_floating_point()) top.set(prop::kIsFloat, PlistValue::boolean(true));
    if (profile) top.set(prop::kProfileName, PlistValue::string(profile->description()));
    std::string unit;
    for (const auto& p : spec.extra_attribs) {
        std::string name = p.name().string();
        if (name == "Orientation") {
            PropValue v = toProp(p);
            top.set(prop::kOrientation, v);
            tiff.set(prop::kOrientation, v);
        } else if (name == "ExposureTime" || name == "FNumber") {
            exif.set(name, toProp(p));
        } else if (name == "Exif:PhotographicSensitivity" || name == "Exif:ISOSpeedRatings") {
            PropValue v = toProp(p);
            exif.set("ISOSpeedRatings", v.isArray() ? v : PlistValue::array({v}));
        } else if (name.rfind("Exif:", 0) == 0) {
            PropValue v = toProp(p);
            if (!v.isNull()) exif.set(name.substr(5), v);
        } else if (name.rfind("GPS:", 0) == 0) {
            PropValue v = toProp(p);
            if (!v.isNull()) gps.set(name.substr(4), v);
        } else if (tiffKeys().count(name)) {
            PropValue v = toProp(p);
            if (!v.isNull()) tiff.set(name, v);
            if (name == "ResolutionUnit" && v.isString()) unit = v.stringValue();
        }
    }
    if (unit == "in" || unit == "inch") {
        if (auto x = propFind(tiff, "XResolution")) top.set(prop::kDPIWidth, PlistValue::real(x->numberAsDouble()));
        if (auto y = propFind(tiff, "YResolution")) top.set(prop::kDPIHeight, PlistValue::real(y->numberAsDouble()));
    }
    if (!exif.empty()) top.set(prop::kExif, PlistValue::dictionary(std::move(exif)));
    if (!tiff.empty()) top.set(prop::kTIFF, PlistValue::dictionary(std::move(tiff)));
    if (!gps.empty()) top.set(prop::kGPS, PlistValue::dictionary(std::move(gps)));
    return top;
}

int bitsOf(const OIIO::ImageSpec& spec) {
    int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
    if (bits > 0) return bits;
    return int(spec.format.size() * 8);
}

std::string modelFromSpec(const OIIO::ImageSpec& spec, const std::string& format, const std::uint8_t* head,
                          std::size_t headSize) {
    if (format == "jpeg" && spec.get_string_attribute("jpeg:ColorSpace") == "CMYK") return "CMYK";
    if (format == "tiff") {
        int photometric = spec.get_int_attribute("tiff:PhotometricInterpretation", 2);
        if (photometric == 5) return "CMYK";
        if (photometric == 8 || photometric == 9 || photometric == 10) return "Lab";
        if (photometric == 3) return "Indexed";
    }
    if (format == "png" && pngIsIndexed(head, headSize)) return "Indexed";
    if (format == "gif") return "Indexed";
    int colour = spec.nchannels - (spec.alpha_channel >= 0 ? 1 : 0);
    if (spec.nchannels == 2) colour = 1;
    if (colour == 1) return "Gray";
    if (colour >= 3) return "RGB";
    return "Unknown";
}

// Opens an OpenImageIO reader for a path or for bytes in memory (through `proxy`).
std::unique_ptr<OIIO::ImageInput> openInput(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                            const std::string& fakeName,
                                            std::unique_ptr<OIIO::Filesystem::IOMemReader>& proxy) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    if (!path.empty()) return openImageInput(path, &config);
    if (fakeName.empty()) return nullptr;
    proxy = std::make_unique<OIIO::Filesystem::IOMemReader>(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    // The reader finds the proxy in the configuration when one is given.
    void* ptr = proxy.get();
    config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &ptr);
    return openImageInput(fakeName, &config, proxy.get());
}

std::string rawTypeFor(const std::string& path) {
    std::string ext = lower(qv::extensionOf(path));
    for (const auto& t : kRawTypes)
        if (ext == t.ext) return t.uti;
    return "public.camera-raw-image";
}

}  // namespace

std::string extensionOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string typeForExtension(const std::string& extIn) {
    std::string ext = lower(extIn);
    for (const auto& t : kRawTypes)
        if (ext == t.ext) return t.uti;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return "public.jpeg";
    if (ext == "tif" || ext == "tiff") return "public.tiff";
    if (ext == "png") return "public.png";
    return {};
}

std::vector<std::string> imageFileExtensions() {
    static const std::vector<std::string> extensions = [] {
        // What ImageSource reads: every picture format of the image library's readers that has a
        // type here, under the library's own spellings, and the camera RAW files LibRaw reads.
        std::set<std::string> readers;
        for (const std::string& format : split(OIIO::get_string_attribute("input_format_list"), ','))
            readers.insert(format);
        std::vector<std::string> all;
        const auto add = [&all](const std::string& ext) {
            if (!ext.empty() && std::find(all.begin(), all.end(), ext) == all.end()) all.push_back(ext);
        };
        // "format:ext,ext;format:ext..."
        for (const std::string& entry : split(OIIO::get_string_attribute("extension_list"), ';')) {
            const std::size_t colon = entry.find(':');
            if (colon == std::string::npos) continue;
            const std::string format = entry.substr(0, colon);
            if (!readers.count(format) || typeForFormat(format) == "public.image") continue;
            for (const std::string& ext : split(entry.substr(colon + 1), ',')) add(lower(ext));
        }
        for (const auto& t : kRawTypes) add(t.ext);
        return all;
    }();
    return extensions;
}

std::string imageSizeProblem(const std::string& name, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return name + " has no pixels";
    if (width > kMaxImagePixels || height > kMaxImagePixels / width)
        return name + " is " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
               std::to_string(std::uint64_t(std::ceil(double(width) * double(height) / 1e6))) +
               " megapixels), more than the " + std::to_string(kMaxImagePixels / 1'000'000) +
               " megapixels an image may have here";
    return {};
}

bool startImageLibraryThreads(double waitSeconds) {
    // -1: OpenEXR single-threaded, without a pool.
    OIIO::attribute("exr_threads", -1);
    struct Start {
        std::mutex mutex;
        std::condition_variable done;
        int result = 0;  // 1 started, -1 failed
    };
    auto start = std::make_shared<Start>();
    std::thread starter;
    try {
        starter = std::thread([start] {
            int result = -1;
            try {
                (void)OIIO::default_thread_pool();
                result = 1;
            } catch (const std::exception& e) {
                QV_LOG_ERROR("the image library's threads could not be started: %s", e.what());
            }
            std::lock_guard<std::mutex> lock(start->mutex);
            start->result = result;
            start->done.notify_all();
        });
    } catch (const std::system_error& e) {
        QV_LOG_ERROR("the image library's threads could not be started: %s", e.what());
        return false;
    }
    std::unique_lock<std::mutex> lock(start->mutex);
    const bool ended = start->done.wait_for(lock, std::chrono::duration<double>(waitSeconds), [&] { return start->result != 0; });
    const bool started = ended && start->result == 1;
    lock.unlock();
    // A pool stuck part-way through its start holds the thread that started it.
    if (ended) starter.join();
    else starter.detach();
    return started;
}

std::string openFailureReason(int err) {
    switch (err) {
        case ENOENT: return "does not exist";
        case ENOTDIR: return "does not exist (a part of its path is not a folder)";
        case EACCES:
        case EPERM: return "cannot be read: permission denied";
        case ELOOP: return "cannot be opened: too many levels of symbolic links";
        case EISDIR: return "is a folder";
        default: return std::string("cannot be opened: ") + std::strerror(err);
    }
}

std::string imageFileProblem(const std::string& path, std::uint64_t* size) {
    // The type first, from the name: a FIFO or a device is never opened (opening a FIFO for
    // reading waits for a writer).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return openFailureReason(errno);
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISFIFO(st.st_mode)                       ? "a named pipe"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                           : S_ISSOCK(st.st_mode)                     ? "a socket"
                                                                      : "of another kind";
        return std::string("is not a regular file (it is ") + kind + ")";
    }
    // Non-blocking still, should the name have been replaced by a FIFO since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return openFailureReason(errno);
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return "is not a regular file";
    if (st.st_size == 0) return "is empty";
    if (size) *size = std::uint64_t(st.st_size);
    return {};
}

std::unique_ptr<ImageSource> ImageSource::createWithPath(const std::string& path, std::string* error) {
    std::uint64_t size = 0;
    if (const std::string problem = imageFileProblem(path, &size); !problem.empty()) {
        if (error) *error = "\"" + path + "\" " + problem;
        return nullptr;
    }
    std::unique_ptr<ImageSource> s(new ImageSource());
    s->path_ = path;
    s->size_ = size;
    if (!s->describe(error)) return nullptr;
    return s;
}

std::unique_ptr<ImageSource> ImageSource::createWithData(std::vector<std::uint8_t> bytes, std::string* error) {
    if (bytes.empty()) {
        if (error) *error = "The image data is empty";
        return nullptr;
    }
    std::unique_ptr<ImageSource> s(new ImageSource());
    s->bytes_ = std::move(bytes);
    s->size_ = s->bytes_.size();
    std::string ext = sniffExtension(s->bytes_);
    // DNG files are TIFF files; they are read as camera RAW.
    if (ext == "tif" && tiffIsDNG(memoryBytes(s->bytes_.data(), s->bytes_.size())))
        return s->describeRaw(error) ? std::move(s) : nullptr;
    if (!ext.empty()) s->fakeName_ = "memory." + ext;
    if (!s->describe(error)) return nullptr;
    return s;
}

std::string ImageSource::displayName() const {
    return path_.empty() ? std::string("The image data") : "\"" + path_ + "\"";
}

std::string ImageSource::declaredSizeProblem(const std::string& format, bool bySignature) const {
    // The format's entry reads the header itself, from the file held open for it.
    const SourceBytes held(path_, bytes_);
    const ByteSource& bytes = held.source();
    if (!bytes.read) return {};
    const std::string named = !format.empty() ? format : bySignature ? formatOfSignature(bytes) : formatCheckedBeforeOpening(bytes);
    return formatBudgetProblem(named, displayName(), bytes);
}

bool ImageSource::describe(std::string* error) {
    // A reader that decodes the whole picture as it opens the file is held to its bound first.
    if (std::string problem = declaredSizeProblem(std::string()); !problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    std::unique_ptr<OIIO::Filesystem::IOMemReader> proxy;
    auto in = openInput(path_, bytes_, fakeName_, proxy);
    if (!in) {
        (void)OIIO::geterror();
        // A reader that gave up on a header whose data is missing (OpenEXR's reads its offset
        // table as it opens): the format's entry says what is missing.
        if (std::string problem = declaredSizeProblem(std::string(), true); !problem.empty()) {
            if (error) *error = problem;
            return false;
        }
        return describeRaw(error);
    }
    std::string format = in->format_name();
    if (format == "raw") {
        in->close();
        if (describeRaw(error)) return true;
        if (error && !error->empty()) return false;
        // LibRaw could not describe it; fall back to what the reader says.
        in = openInput(path_, bytes_, fakeName_, proxy);
        if (!in) return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    // The decoders allocate the whole picture from its declared size: a size beyond the budget,
    // or one the file cannot hold, is refused before they do (ImageBudget.cpp, one entry a
    // format; the budget alone for formats without one).
    std::string tooLarge = spec.width <= 0 || spec.height <= 0
                               ? displayName() + " has no pixels"
                               : imageSizeProblem(displayName(), std::uint64_t(spec.width), std::uint64_t(spec.height));
    if (tooLarge.empty()) tooLarge = declaredSizeProblem(format);
    if (!tooLarge.empty()) {
        in->close();
        if (error) *error = tooLarge;
        return false;
    }
    std::vector<std::uint8_t> head = path_.empty()
                                         ? std::vector<std::uint8_t>(bytes_.begin(), bytes_.begin() + std::min<std::size_t>(bytes_.size(), 64))
                                         : readHead(path_, 64);
    model_ = modelFromSpec(spec, format, head.data(), head.size());
    type_ = format == "raw" ? rawTypeFor(path_) : typeForFormat(format);
    raw_ = format == "raw";
    ColorSpaceRef profile;
    if (const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile")) {
        const auto* p = static_cast<const std::uint8_t*>(icc->data());
        profile = ColorProfile::fromICC(std::vector<std::uint8_t>(p, p + icc->type().size()));
    }
    props_ = propertiesFromSpec(spec, bitsOf(spec), model_, profile);
    in->close();
    addDNGVersions(props_);
    return true;
}

// The DNG versions as the platform's reader gives them ("{DNG}"), for readers that refuse newer
// files. Nothing for files that are not TIFF-based or carry no such tags.
void ImageSource::addDNGVersions(PropDict& props) const {
    const SourceBytes held(path_, bytes_);
    const DNGVersions dng = tiffDNGVersions(held.source());
    if (!dng.version.empty() || !dng.backward.empty()) {
        PropDict dngDict;
        auto array = [](const std::vector<std::uint8_t>& b) {
            PlistValue::Array a;
            for (std::uint8_t x : b) a.push_back(PlistValue::integer(x));
            return PlistValue::array(std::move(a));
        };
        if (!dng.version.empty()) dngDict.set(prop::kDNGVersion, array(dng.version));
        if (!dng.backward.empty()) dngDict.set(prop::kDNGBackwardVersion, array(dng.backward));
        props.set(prop::kDNG, PlistValue::dictionary(std::move(dngDict)));
    }
}

// Camera RAW files: identified and described by LibRaw without unpacking the sensor data.
bool ImageSource::describeRaw(std::string* error) {
    libraw_data_t* lr = libraw_init(0);
    if (!lr) return false;
    int rc = path_.empty() ? libraw_open_buffer(lr, bytes_.data(), bytes_.size()) : libraw_open_file(lr, path_.c_str());
    if (rc != LIBRAW_SUCCESS || lr->sizes.width == 0 || lr->sizes.height == 0) {
        libraw_close(lr);
        return false;
    }
    if (const std::string tooLarge = rawBudgetProblem(displayName(), *lr, size_); !tooLarge.empty()) {
        libraw_close(lr);
        if (error) *error = tooLarge;
        return false;
    }
    PropDict top, exif, tiff;
    top.set(prop::kPixelWidth, PlistValue::integer(lr->sizes.width));
    top.set(prop::kPixelHeight, PlistValue::integer(lr->sizes.height));
    top.set(prop::kDepth, PlistValue::integer(16));
    top.set(prop::kColorModel, PlistValue::string("RGB"));
    // LibRaw's flip codes: 3 half a turn, 5 a quarter turn counter-clockwise, 6 clockwise.
    Orientation orientation = Orientation::Normal;
    switch (lr->sizes.flip) {
        case 3: orientation = Orientation::Rotate180; break;
        case 5: orientation = Orientation::Rotate270CW; break;
        case 6: orientation = Orientation::Rotate90CW; break;
        default: break;
    }
    top.set(prop::kOrientation, PlistValue::integer(exifCode(orientation)));
    tiff.set(prop::kOrientation, PlistValue::integer(exifCode(orientation)));
    if (lr->idata.make[0]) tiff.set("Make", PlistValue::string(lr->idata.make));
    if (lr->idata.model[0]) tiff.set("Model", PlistValue::string(lr->idata.model));
    if (lr->other.shutter > 0) exif.set("ExposureTime", PlistValue::real(lr->other.shutter));
    if (lr->other.aperture > 0) exif.set("FNumber", PlistValue::real(lr->other.aperture));
    if (lr->other.iso_speed > 0)
        exif.set("ISOSpeedRatings", PlistValue::array({PlistValue::integer(std::int64_t(lr->other.iso_speed))}));
    if (lr->other.focal_len > 0) exif.set("FocalLength", PlistValue::real(lr->other.focal_len));
    top.set(prop::kExif, PlistValue::dictionary(std::move(exif)));
    top.set(prop::kTIFF, PlistValue::dictionary(std::move(tiff)));
    libraw_close(lr);
    addDNGVersions(top);
    props_ = std::move(top);
    model_ = "RGB";
    raw_ = true;
    if (path_.empty()) {
        type_ = tiffIsDNG(memoryBytes(bytes_.data(), bytes_.size()))
                    ? std::string("com.adobe.raw-image")
                    : std::string("public.camera-raw-image");
    } else {
        type_ = rawTypeFor(path_);
    }
    return true;
}

struct ImageRowReader::Impl {
    std::unique_ptr<OIIO::Filesystem::IOMemReader> proxy;
    std::unique_ptr<OIIO::ImageInput> in;
    OIIO::TypeDesc format;
    int channels = 0;
    std::string name;  // file name for messages; empty for bytes in memory
    // JPEG and PNG pixels come from our own decoders (the general reader lets their warnings
    // go); `in` then only described the file. The source is kept for starting over.
    std::unique_ptr<RowDecoder> own;
    const ImageSource* source = nullptr;
    bool tiff = false;

    std::string damaged(const std::string& why) const {
        return (name.empty() ? std::string("The image data") : "\"" + name + "\"") + " is damaged or incomplete" +
               (why.empty() ? std::string() : ": " + why);
    }
    std::unique_ptr<RowDecoder> openOwn(const std::string& format, std::size_t bitsPerComponent, std::string* why) const;
    // libtiff's first complaint about the TIFF's rows, read through a row at a time; empty when
    // they decode (or the file cannot be read again).
    std::string tiffRowsDamage() const {
        const SourceBytes held(source->path(), source->data());
        return held.source().read ? tiffRowsProblem(held.source()) : std::string();
    }
    // Rows through the general reader; false when it failed (its error tells why).
    bool readRows(const Bitmap& layout, std::size_t firstRow, std::size_t rows, std::uint8_t* dst);
    // A tiled picture is read a row of tiles at a time (OIIO cannot read a range of rows of
    // one: it stops the process with an arithmetic fault), kept for the rows that follow.
    std::vector<std::uint8_t> tileRows;
    std::size_t tileRowsFirst = 0, tileRowsCount = 0;
    bool readingThrough = false;  // damageOr is reading the rows through
};

bool ImageRowReader::Impl::readRows(const Bitmap& layout, std::size_t firstRow, std::size_t rows, std::uint8_t* dst) {
    // Rows stored as they are wanted are read one by one, which OIIO decodes straight into `dst`;
    // a range of rows goes through a scratch block of up to 64 MB, freshly mapped (and first
    // touched, which is slow) on every call.
    const OIIO::ImageSpec& spec = in->spec();
    const bool direct = spec.tile_width == 0 && channels == spec.nchannels && format == spec.format &&
                        spec.channelformats.empty();
    const std::size_t rowBytes = layout.bytesPerRow;
    if (spec.tile_width > 0) {
        const std::size_t tileHeight = std::size_t(std::max(1, spec.tile_height));
        for (std::size_t y = firstRow; y < firstRow + rows;) {
            if (y < tileRowsFirst || y >= tileRowsFirst + tileRowsCount) {
                tileRowsFirst = y / tileHeight * tileHeight;
                tileRowsCount = std::min(tileHeight, layout.height - tileRowsFirst);
                tileRows.resize(tileRowsCount * rowBytes);
                if (!in->read_tiles(0, 0, spec.x, spec.x + spec.width, spec.y + int(tileRowsFirst),
                                    spec.y + int(tileRowsFirst + tileRowsCount), spec.z, spec.z + std::max(1, spec.depth), 0,
                                    channels, format, tileRows.data())) {
                    tileRowsCount = 0;
                    return false;
                }
            }
            const std::size_t n = std::min(firstRow + rows, tileRowsFirst + tileRowsCount) - y;
            std::memcpy(dst + (y - firstRow) * rowBytes, tileRows.data() + (y - tileRowsFirst) * rowBytes, n * rowBytes);
            y += n;
        }
        return true;
    }
    if (direct) {
        for (std::size_t y = firstRow; y < firstRow + rows; ++y)
            if (!in->read_scanline(int(y), 0, format, dst + (y - firstRow) * rowBytes)) return false;
        return true;
    }
    return in->read_scanlines(0, 0, int(firstRow), int(firstRow + rows), 0, 0, channels, format, dst);
}

ImageRowReader::ImageRowReader() : impl_(std::make_unique<Impl>()) {}
ImageRowReader::~ImageRowReader() = default;

bool ImageRowReader::read(std::size_t firstRow, std::size_t rows, std::uint8_t* dst, std::string* error) {
    if (firstRow + rows > layout_.height) {
        if (error) *error = "rows out of range";
        return false;
    }
    if (rows == 0) return true;
    if (impl_->own) return readOwn(firstRow, rows, dst, error);
    bool ok = true;
    // libtiff only warns of some damage it decodes through (a JPEG-compressed strip cut short).
    std::optional<TIFFDecodeWarnings> warnings;
    if (impl_->tiff) warnings.emplace();
    try {
        ok = impl_->readRows(layout_, firstRow, rows, dst);
    } catch (const std::bad_alloc&) {
        // The reader could not allocate its own buffer (it decodes a TIFF strip whole): a
        // damaged file still says it is damaged.
        if (error) *error = impl_->readingThrough ? std::string(kOutOfMemory) : damageOr(kOutOfMemory);
        return false;
    } catch (const std::exception& e) {
        // A reader that throws on the data it meets.
        if (error) *error = impl_->damaged(e.what());
        return false;
    }
    // A decoder that meets a cut-short or corrupted file may still hand out rows (libjpeg fills
    // the missing ones with grey, libtiff skips unreadable strips) and only log the fault.
    if (!ok || impl_->in->has_error() || (warnings && !warnings->first().empty())) {
        std::string why = impl_->in->geterror();
        if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
        if (why.empty() && warnings) why = warnings->first();
        // The general reader does not always pass libtiff's complaint on: libtiff says it again.
        if (why.empty() && impl_->tiff) why = impl_->tiffRowsDamage();
        if (error) *error = impl_->damaged(why);
        return false;
    }
    return true;
}

std::unique_ptr<RowDecoder> ImageRowReader::Impl::openOwn(const std::string& format, std::size_t bits,
                                                          std::string* why) const {
    const std::string& path = source->path();
    const std::vector<std::uint8_t>& bytes = source->data();
    if (format == "jpeg") return openJPEGRows(path, bytes.data(), bytes.size(), channels, why);
    return openPNGRows(path, bytes.data(), bytes.size(), channels, int(bits), why);
}

bool ImageRowReader::readOwn(std::size_t firstRow, std::size_t rows, std::uint8_t* dst, std::string* error) {
    std::string why;
    // The decoders go forward only: an earlier row starts them over, a later one skips ahead.
    if (firstRow < impl_->own->nextRow()) {
        impl_->own = impl_->openOwn(impl_->in->format_name(), layout_.bitsPerComponent, &why);
        if (!impl_->own) {
            if (error) *error = impl_->damaged(why);
            return false;
        }
    }
    std::vector<std::uint8_t> skipped;
    while (impl_->own->nextRow() < firstRow) {
        const std::size_t n = std::min<std::size_t>(firstRow - impl_->own->nextRow(), 64);
        skipped.resize(n * layout_.bytesPerRow);
        if (!impl_->own->read(n, skipped.data(), layout_.bytesPerRow, &why)) {
            if (error) *error = impl_->damaged(why);
            return false;
        }
    }
    if (!impl_->own->read(rows, dst, layout_.bytesPerRow, &why)) {
        if (error) *error = impl_->damaged(why);
        return false;
    }
    return true;
}

std::unique_ptr<ImageRowReader> ImageSource::openRows(std::string* error) const {
    auto fail = [&](const std::string& why) -> std::unique_ptr<ImageRowReader> {
        if (error) *error = why;
        return nullptr;
    };
    if (model_ == "CMYK" || model_ == "Lab" || model_ == "Indexed" || model_ == "Unknown")
        return fail("unsupported colour model " + model_);
    std::unique_ptr<ImageRowReader> reader(new ImageRowReader());
    auto& impl = *reader->impl_;
    impl.in = openInput(path_, bytes_, fakeName_, impl.proxy);
    if (!impl.in) return fail("cannot open image: " + OIIO::geterror());
    impl.name = path_.substr(path_.find_last_of('/') + 1);
    const OIIO::ImageSpec& spec = impl.in->spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) return fail("image has no pixels");
    const int channels = std::min(spec.nchannels, 4);
    OIIO::TypeDesc fmt = spec.format;
    std::size_t bpc;
    std::uint32_t info = 0;
    if (fmt == OIIO::TypeDesc::UINT8 || fmt == OIIO::TypeDesc::INT8) {
        fmt = OIIO::TypeDesc::UINT8;
        bpc = 8;
    } else if (fmt == OIIO::TypeDesc::UINT16 || fmt == OIIO::TypeDesc::INT16) {
        fmt = OIIO::TypeDesc::UINT16;
        bpc = 16;
        info |= kByteOrder16Little;
    } else {
        fmt = OIIO::TypeDesc::FLOAT;
        bpc = 32;
        info |= kByteOrder32Little | kBitmapFloatComponents;
    }
    bool hasAlpha = spec.alpha_channel >= 0 && spec.alpha_channel < channels;
    if (channels == 2) hasAlpha = true;
    if (hasAlpha) {
        bool unassociated = spec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0 ||
                            std::string(impl.in->format_name()) == "png";
        info |= unassociated ? kAlphaLast : kAlphaPremultipliedLast;
    } else if (channels == 4) {
        info |= kAlphaNoneSkipLast;
    }
    ColorSpaceRef cs;
    if (const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile")) {
        const auto* p = static_cast<const std::uint8_t*>(icc->data());
        cs = ColorProfile::fromICC(std::vector<std::uint8_t>(p, p + icc->type().size()));
        if (cs && cs->model() != "RGB" && cs->model() != "Gray") return fail("unsupported colour model " + cs->model());
        // A profile that does not fit the pixels is ignored, as if there were none.
        if (cs && ((cs->model() == "Gray") != (channels <= 2))) cs = nullptr;
    }
    Bitmap& b = reader->layout_;
    b.width = std::size_t(spec.width);
    b.height = std::size_t(spec.height);
    b.bitsPerComponent = bpc;
    b.bitsPerPixel = bpc * std::size_t(channels);
    b.bytesPerRow = b.width * b.bitsPerPixel / 8;
    b.bitmapInfo = info;
    b.colorSpace = cs;
    if ((b.bytesPerRow * b.height) / b.height != b.bytesPerRow) return fail("image too large");
    impl.format = fmt;
    impl.channels = channels;
    impl.source = this;
    const std::string format = impl.in->format_name();
    impl.tiff = format == "tiff";
    // Camera RAW files built on TIFF (DNG among them) get the same check of their structure.
    if (impl.tiff || raw_) {
        std::string why;
        const bool whole = path_.empty() ? tiffStructureIsWhole(bytes_.data(), bytes_.size(), &why)
                                         : tiffFileStructureIsWhole(path_, &why);
        if (!whole) return fail(impl.damaged(why));
    }
    // The general reader decodes some TIFFs (JPEG-coded grey, YCbCr, LogLuv) whole into a picture
    // it allocates and clears first: their rows are read through once before, a strip at a time,
    // so that one whose data runs out is found damaged before that picture exists.
    if (impl.tiff) {
        const SourceBytes held(path_, bytes_);
        TIFFImageLayout layout;
        if (held.source().read && tiffFirstImageLayout(held.source(), &layout) && tiffReadAsRGBA(layout))
            if (const std::string why = tiffRowsProblem(held.source()); !why.empty()) return fail(impl.damaged(why));
    }
    if ((format == "jpeg" || format == "png") && channels == spec.nchannels && (bpc == 8 || bpc == 16) &&
        (format == "png" || bpc == 8)) {
        std::string why;
        impl.own = impl.openOwn(format, bpc, &why);
        if (!impl.own) return fail(impl.damaged(why));
    }
    return reader;
}

std::string ImageRowReader::damageOr(const std::string& otherwise) {
    // TIFF strips are read through by libtiff a row at a time: the general reader decodes each
    // strip whole, which may be what could not be allocated.
    if (impl_->tiff) {
        const std::string why = impl_->tiffRowsDamage();
        return why.empty() ? otherwise : impl_->damaged(why);
    }
    // Rows of up to 4 MB at a time; a single row too large to read through is not read.
    const std::size_t rowBytes = layout_.bytesPerRow;
    if (rowBytes == 0 || rowBytes > (std::size_t(256) << 20)) return otherwise;
    const std::size_t band = std::max<std::size_t>(1, (std::size_t(4) << 20) / rowBytes);
    std::unique_ptr<std::uint8_t, FreeDeleter> rows(static_cast<std::uint8_t*>(allocPixelsUnmapped(band * rowBytes)));
    if (!rows || impl_->readingThrough) return otherwise;
    impl_->readingThrough = true;
    std::string why;
    for (std::size_t y = 0; y < layout_.height && why.empty(); y += band)
        if (!read(y, std::min(band, layout_.height - y), rows.get(), &why) && why.empty()) why = otherwise;
    impl_->readingThrough = false;
    return why.empty() ? otherwise : why;
}

std::string ImageSource::damageFoundReadingThrough() const {
    if (type_ != "public.tiff" && type_ != "com.ilm.openexr-image") return {};
    std::string why;
    const std::unique_ptr<ImageRowReader> reader = openRows(&why);
    return reader ? reader->damageOr({}) : why;
}

BitmapRef ImageSource::createImage(std::string* error) const {
    auto reader = openRows(error);
    if (!reader) return nullptr;
    const Bitmap& l = reader->layout();
    auto bmp = std::make_shared<Bitmap>();
    bmp->width = l.width;
    bmp->height = l.height;
    bmp->bitsPerComponent = l.bitsPerComponent;
    bmp->bitsPerPixel = l.bitsPerPixel;
    bmp->bytesPerRow = l.bytesPerRow;
    bmp->bitmapInfo = l.bitmapInfo;
    bmp->colorSpace = l.colorSpace;
    // The pixels are mapped band by band just before the decoder fills them, so a file that runs
    // out of data stops with only the rows it held in memory.
    bmp->data.reset(static_cast<std::uint8_t*>(allocPixelsUnmapped(l.bytesPerRow * l.height)));
    if (!bmp->data) {
        // A file that is damaged says so, whether or not there would have been room for it.
        if (error) *error = reader->damageOr(kOutOfMemory);
        return nullptr;
    }
    const std::size_t band = std::max<std::size_t>(1, (std::size_t(16) << 20) / std::max<std::size_t>(1, l.bytesPerRow));
    for (std::size_t y = 0; y < l.height; y += band) {
        const std::size_t n = std::min(band, l.height - y);
        std::uint8_t* rows = bmp->data.get() + y * l.bytesPerRow;
        mapPixels(rows, n * l.bytesPerRow);
        if (!reader->read(y, n, rows, error)) return nullptr;
    }
    return bmp;
}

// ---- writing --------------------------------------------------------------------------------

namespace {

// The ISO speed of the properties' Exif dictionary (the last of its ratings), or nullptr.
const PropValue* isoSpeedOf(const PropDict& props) {
    const PropDict* exif = propSubDict(props, prop::kExif);
    const PropValue* v = exif ? propFind(*exif, "ISOSpeedRatings") : nullptr;
    if (!v) return nullptr;
    const PropValue* last = v->isArray() && !v->arrayValue().empty() ? &v->arrayValue().back() : v;
    return last->isNumber() && last->numberAsDouble() >= 1 && last->numberAsDouble() <= 65535 ? last : nullptr;
}

// Adds the ISO speed to the Exif directory of a TIFF file just written (made anew when the file
// has none): the Exif directory is written again at the end of the file and the image directory
// points to it.
bool addTIFFISOSpeed(const std::string& path, std::uint16_t iso, std::string& why) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    if (!tif) {
        why = "cannot reopen the TIFF file";
        return false;
    }
    toff_t exifAt = 0;
    const bool hadExif = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifAt) && exifAt != 0;
    bool ok = hadExif ? TIFFReadEXIFDirectory(tif, exifAt) : TIFFCreateEXIFDirectory(tif) == 0;
    std::uint64_t written = 0;
    ok = ok && TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, &iso) && TIFFWriteCustomDirectory(tif, &written);
    ok = ok && TIFFSetDirectory(tif, 0) && TIFFSetField(tif, TIFFTAG_EXIFIFD, written) && TIFFRewriteDirectory(tif);
    TIFFClose(tif);
    if (!ok) why = "cannot write the ISO speed into the TIFF file";
    return ok;
}

// A real for a rational Exif field of a file whose Exif block the image library encodes itself
// (every type but TIFF, which libtiff writes). The library writes a float f as 1/(int)f when 1/f is
// whole, which below one is 1/0 (an exposure time of 1/2 or 1/8 s, a bias of -0.5): such a value
// goes over as the float just beyond it, which the library writes as an exact decimal fraction
// (5/10, 125/1000). Any other value goes over as it is.
float exifRational(double value, const std::string& type) {
    const float f = float(value);
    const double inverse = 1.0 / std::fabs(double(f));
    if (type == "public.tiff" || !std::isfinite(inverse) || std::fabs(f) >= 1.0f || inverse != std::floor(inverse))
        return f;
    return std::nextafter(f, f > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
}

// The orientation the properties give a written file: the top level's, else the one under
// "{TIFF}"; none when neither holds a code from 1 to 8.
std::optional<Orientation> writtenOrientation(const PropDict& props) {
    const PropValue* orient = propFind(props, prop::kOrientation);
    const PropDict* tiff = propSubDict(props, prop::kTIFF);
    if (!orient && tiff) orient = propFind(*tiff, prop::kOrientation);
    if (!orient || !orient->isNumber()) return std::nullopt;
    return orientationFromExif(propInt(*orient));
}

// The properties without any orientation, for a file whose pixels are written turned.
PropDict withoutOrientation(PropDict props) {
    props.remove(prop::kOrientation);
    if (PropValue* tiff = props.find(prop::kTIFF); tiff && tiff->isDictionary())
        tiff->dictionaryValue().remove(prop::kOrientation);
    return props;
}

void specFromProperties(OIIO::ImageSpec& spec, const PropDict& props, const std::string& type) {
    const PropDict* tiff = propSubDict(props, prop::kTIFF);
    if (const auto o = writtenOrientation(props)) spec.attribute("Orientation", exifCode(*o));
    auto put = [&](const std::string& name, const PropValue& v) {
        if (v.isString()) {
            spec.attribute(name, v.stringValue());
        } else if (v.isInteger()) {
            spec.attribute(name, saturatingCast<int>(v.integerValue()));
        } else if (v.isReal()) {
            spec.attribute(name, float(v.realValue()));
        }
    };
    if (tiff) {
        for (const auto& [k, v] : *tiff) {
            if (k == prop::kOrientation || !tiffKeys().count(k)) continue;
            put(k, v);
        }
        // TIFF compression by its tag value, as the export options hand it over.
        const PropValue* c = type == "public.tiff" ? propFind(*tiff, prop::kTIFFCompression) : nullptr;
        if (c && c->isNumber()) {
            switch (propInteger(*c)) {
            case 1: spec.attribute("compression", "none"); break;
            case 5: spec.attribute("compression", "lzw"); break;
            case 7: spec.attribute("compression", "jpeg"); break;
            case 8: case 32946: spec.attribute("compression", "zip"); break;
            case 32773: spec.attribute("compression", "packbits"); break;
            default: break;
            }
        }
    }
    // The quality applies to JPEG files and to TIFF files whose compression is JPEG.
    const bool jpegTiff = type == "public.tiff" && spec.get_string_attribute("compression") == "jpeg";
    const bool webp = type == "org.webmproject.webp";
    const PropValue* q =
        type == "public.jpeg" || jpegTiff || webp ? propFind(props, prop::kLossyCompressionQuality) : nullptr;
    if (q && q->isNumber()) {
        const int quality = std::max(int(std::lround(std::clamp(q->numberAsDouble(), 0.0, 1.0) * 100.0)), 1);
        spec.attribute("compression", (webp ? "webp:" : "jpeg:") + std::to_string(quality));
        spec.attribute("CompressionQuality", quality);
    }
    // Exif and GPS reals: every one is a rational field.
    auto putExif = [&](const std::string& name, const PropValue& v) {
        if (v.isReal()) spec.attribute(name, exifRational(v.realValue(), type));
        else put(name, v);
    };
    if (const PropDict* exif = propSubDict(props, prop::kExif)) {
        for (const auto& [k, v] : *exif) {
            if (k == "ExposureTime" || k == "FNumber") {
                if (v.isNumber()) spec.attribute(k, exifRational(v.numberAsDouble(), type));
            } else if (k == "ISOSpeedRatings") {
                // The TIFF writer cannot write this one (its directory fails or drops it): the
                // file gets it afterwards (addTIFFISOSpeed).
                const PropValue* iso = isoSpeedOf(props);
                if (iso && type != "public.tiff") spec.attribute("Exif:PhotographicSensitivity", propInt(*iso));
            } else {
                putExif("Exif:" + k, v);
            }
        }
    }
    if (const PropDict* gps = propSubDict(props, prop::kGPS)) {
        for (const auto& [k, v] : *gps) putExif("GPS:" + k, v);
    }
}

// The writer's own extension of a type it writes (the first the image library lists); empty for
// another type.
std::string extensionForType(const std::string& type) {
    for (const auto& w : writableTypes())
        if (w.type == type) return w.extension;
    return {};
}

// Formats whose data is linear light, made from a display-referred picture through its profile.
bool holdsLinearLight(const std::string& type) {
    return type == "com.ilm.openexr-image" || type == "public.radiance";
}

// The writer of a bitmap layout, opened on `path` or `proxy` with the file's spec (properties
// and the layout's colour space embedded); the pixel format the rows are handed over in goes
// to `fmt`. nullptr with a reason on failure.
// A file the writers write through, which sees every failed write. Writers check their writes
// unevenly (one ends the process on a failed write, another never notices one), so a failed
// write is taken as done, to let the writer finish its way, and remembered: the file is then
// reported as not written, with the system's cause.
class CheckedFileOutput final : public OIIO::Filesystem::IOProxy {
public:
    explicit CheckedFileOutput(const std::string& path) : IOProxy(path, Write) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) failure_ = errno;
    }
    ~CheckedFileOutput() override { finish(); }
    const char* proxytype() const override { return "checkedfile"; }
    size_t write(const void* buf, size_t size) override {
        const size_t n = pwrite(buf, size, m_pos);
        m_pos += int64_t(n);
        return n;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override {
        for (size_t done = 0; !failure_ && done < size;) {
            const ssize_t n = ::pwrite(fd_, static_cast<const char*>(buf) + done, size - done, offset + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failure_ = n < 0 ? errno : EIO;
            else done += size_t(n);
        }
        end_ = std::max(end_, offset + int64_t(size));
        return size;
    }
    size_t read(void* buf, size_t size) override {
        const size_t n = pread(buf, size, m_pos);
        m_pos += int64_t(n);
        return n;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override {
        const ssize_t n = fd_ < 0 ? -1 : ::pread(fd_, buf, size, offset);
        return n < 0 ? 0 : size_t(n);
    }
    size_t size() const override { return size_t(end_); }
    // Closes the file; the errno value of the first failure, or 0.
    int finish() {
        if (fd_ >= 0 && ::close(fd_) != 0 && !failure_) failure_ = errno;
        fd_ = -1;
        m_mode = Closed;
        return failure_;
    }

private:
    int fd_ = -1;
    int failure_ = 0;
    int64_t end_ = 0;
};

// Whether the writer of a type writes through a proxy. The TIFF writer reads back what it wrote
// (to add its Exif directory), which its proxy does not serve; it checks its writes itself.
bool writerTakesProxy(const std::string& type) {
    if (type == "public.tiff") return false;
    const auto probe = OIIO::ImageOutput::create(extensionForType(type));
    return probe && probe->supports("ioproxy");
}

std::unique_ptr<OIIO::ImageOutput> openWriter(const Bitmap& b, int outChannels, bool hasAlpha, const std::string& type,
                                              const PropDict* props, const std::string& path,
                                              OIIO::Filesystem::IOProxy* proxy, OIIO::TypeDesc& fmt,
                                              std::string& why) {
    const std::string ext = extensionForType(type);
    fmt = b.bitsPerComponent == 8    ? OIIO::TypeDesc::UINT8
          : b.bitsPerComponent == 16 ? OIIO::TypeDesc::UINT16
          : b.isFloat()              ? OIIO::TypeDesc::FLOAT
                                     : OIIO::TypeDesc::UINT32;
    OIIO::TypeDesc fileFmt = fmt;
    // Formats that keep 8 bits a channel (GIF's palette, HEIF as its encoder here writes it).
    if (type == "public.jpeg" || type == "org.webmproject.webp" || type == "com.compuserve.gif" ||
        type == "public.heic")
        fileFmt = OIIO::TypeDesc::UINT8;
    if ((type == "public.png" || type == "public.jpeg-2000") && fmt != OIIO::TypeDesc::UINT8)
        fileFmt = OIIO::TypeDesc::UINT16;
    if (type == "com.ilm.openexr-image") fileFmt = OIIO::TypeDesc::HALF;
    OIIO::ImageSpec spec(int(b.width), int(b.height), outChannels, fileFmt);
    const std::uint32_t alpha = b.alphaInfo();
    if (hasAlpha) {
        spec.alpha_channel = outChannels - 1;
        if (alpha == kAlphaLast || alpha == kAlphaFirst) spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (props) specFromProperties(spec, *props, type);
    if (type == "com.ilm.openexr-image") {
        // OpenEXR keeps linear light and names its primaries; an ICC profile is not read there.
        std::array<float, 8> chromaticities;
        if (b.colorSpace && linearVariant(*b.colorSpace, &chromaticities))
            spec.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), chromaticities.data());
    } else if (b.colorSpace && !b.colorSpace->icc().empty()) {
        const auto& icc = b.colorSpace->icc();
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())), icc.data());
    }
    std::string name = path.empty() ? "memory." + ext : path;
    // The writer is the one of the type asked for: a name ending in another extension (or in
    // none) must not turn a TIFF into a JPEG.
    auto out = OIIO::ImageOutput::create(ext);
    if (!out) {
        why = "no writer: " + OIIO::geterror();
        return nullptr;
    }
    if (proxy && !out->set_ioproxy(proxy)) {
        why = "writer cannot write to memory";
        return nullptr;
    }
    if (!out->open(name, spec)) {
        why = "cannot open for writing: " + out->geterror();
        return nullptr;
    }
    return out;
}

// An 8 or 16-bit RGB(A) bitmap as 32-bit floats of linear light in its own primaries, alpha
// last, for OpenEXR; nullptr with a reason when its colour space has no linear form.
BitmapRef linearLightCopy(const Bitmap& b, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return BitmapRef();
    };
    const std::size_t comps = b.components();
    const std::uint32_t alpha = b.alphaInfo();
    const bool skip = alpha == kAlphaNoneSkipFirst || alpha == kAlphaNoneSkipLast;
    const bool hasAlpha = alpha != kAlphaNone && !skip && comps == 4;
    if (comps < 3 || b.isFloat() || (b.bitsPerComponent != 8 && b.bitsPerComponent != 16))
        return fail("unsupported bitmap layout for OpenEXR");
    const ColorSpaceRef source = b.colorSpace ? b.colorSpace : sRGBColorSpace();
    const ColorSpaceRef linear = linearVariant(*source);
    const auto converter = linear ? colorConverter(*source, *linear) : nullptr;
    if (!converter) return fail("the picture's colour space has no linear form for OpenEXR");
    const std::size_t outComps = hasAlpha ? 4 : 3;
    BitmapRef out = Bitmap::create(b.width, b.height, 32, outComps,
                                   kBitmapFloatComponents | kByteOrder32Little | (hasAlpha ? kAlphaLast : kAlphaNone),
                                   linear, false);
    if (!out) return fail(kOutOfMemory);
    const bool first = alphaIsFirst(alpha);
    const std::size_t colour = first ? 1 : 0;  // index of red within a pixel
    const std::size_t alphaAt = first ? 0 : 3;
    parallel_rows(b.height, [&](std::size_t y0, std::size_t y1) {
      for (std::size_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = b.bytes() + y * b.bytesPerRow;
        float* dst = reinterpret_cast<float*>(out->bytes() + y * out->bytesPerRow);
        if (b.bitsPerComponent == 8) {
            converter->convertRGB8(row + colour, comps, dst, outComps, b.width);
            if (hasAlpha)
                for (std::size_t x = 0; x < b.width; ++x) dst[x * 4 + 3] = row[x * comps + alphaAt] / 255.0f;
        } else {
            const auto* row16 = reinterpret_cast<const std::uint16_t*>(row);
            converter->convertRGB16(row16 + colour, comps, dst, outComps, b.width);
            if (hasAlpha)
                for (std::size_t x = 0; x < b.width; ++x) dst[x * 4 + 3] = row16[x * comps + alphaAt] / 65535.0f;
        }
      }
    });
    return out;
}

bool writeBitmap(const Bitmap& b, const std::string& type, const PropDict* props, const std::string& path,
                 OIIO::Filesystem::IOProxy* proxy, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string ext = extensionForType(type);
    if (ext.empty()) return fail("cannot write type " + type);
    if (!b.bytes() || b.width == 0 || b.height == 0) return fail("empty bitmap");
    std::size_t comps = b.components();
    if (comps == 0 || comps > 4 || (b.bitsPerComponent != 8 && b.bitsPerComponent != 16 && b.bitsPerComponent != 32))
        return fail("unsupported bitmap layout");
    if (props && !typeKeepsOrientation(type)) {
        // A file that cannot say how to turn the picture holds it turned.
        if (const auto o = writtenOrientation(*props); o && *o != Orientation::Normal) {
            const BitmapRef upright = orientedBitmap(b, *o, error);
            const PropDict plain = withoutOrientation(*props);
            return upright && writeBitmap(*upright, type, &plain, path, proxy, error);
        }
    }
    if (holdsLinearLight(type) && !b.isFloat()) {
        BitmapRef linear = linearLightCopy(b, error);
        return linear && writeBitmap(*linear, type, props, path, proxy, error);
    }
    if (!path.empty() && type == "public.jpeg-2000") {
        // The JPEG 2000 writer picks its container from the file's name and writes nothing at
        // all for any other name: the file is made in memory, where the name is ours.
        const std::string named = lower(extensionOf(path));
        if (named != "jp2" && named != "j2k") {
            std::vector<std::uint8_t> bytes;
            OIIO::Filesystem::IOVecOutput memory(bytes);
            if (!writeBitmap(b, type, props, std::string(), &memory, error)) return false;
            CheckedFileOutput file(path);
            file.write(bytes.data(), bytes.size());
            const int failure = file.finish();
            return failure == 0 || fail(std::string("write failed: ") + std::strerror(failure));
        }
    }
    std::uint32_t alpha = b.alphaInfo();
    std::size_t bytesPerComp = b.bitsPerComponent / 8;
    bool skip = alpha == kAlphaNoneSkipFirst || alpha == kAlphaNoneSkipLast;
    bool hasAlpha = alpha != kAlphaNone && !skip && (comps == 2 || comps == 4);
    int outChannels = int(skip ? comps - 1 : comps);
    const std::uint8_t* base = b.bytes();
    std::unique_ptr<std::uint8_t, FreeDeleter> reordered;
    std::size_t xstride = comps * bytesPerComp, ystride = b.bytesPerRow;
    if (alpha == kAlphaNoneSkipFirst) base += bytesPerComp;
    if (hasAlpha && alphaIsFirst(alpha)) {
        // Files keep alpha last: move the first component to the end.
        std::size_t px = comps * bytesPerComp;
        reordered.reset(static_cast<std::uint8_t*>(allocPixels(px * b.width * b.height)));
        if (!reordered) return fail(kOutOfMemory);
        for (std::size_t y = 0; y < b.height; ++y) {
            const std::uint8_t* s = b.bytes() + y * b.bytesPerRow;
            std::uint8_t* d = reordered.get() + y * px * b.width;
            for (std::size_t x = 0; x < b.width; ++x, s += px, d += px) {
                std::memcpy(d, s + bytesPerComp, px - bytesPerComp);
                std::memcpy(d + px - bytesPerComp, s, bytesPerComp);
            }
        }
        base = reordered.get();
        ystride = px * b.width;
    }
    OIIO::TypeDesc fmt;
    std::string why;
    std::optional<CheckedFileOutput> file;
    if (!path.empty() && !proxy && writerTakesProxy(type)) proxy = &file.emplace(path);
    auto out = openWriter(b, outChannels, hasAlpha, type, props, path, proxy, fmt, why);
    if (!out) return fail(why);
    bool ok = out->write_image(fmt, base, OIIO::stride_t(xstride), OIIO::stride_t(ystride));
    ok = out->close() && ok;
    if (const int failure = file ? file->finish() : 0)
        return fail(std::string("write failed: ") + std::strerror(failure));
    // The JPEG 2000 writer reports a failed encoding (a picture too small for its resolution
    // levels) only as an error message, with a success. (The TIFF writer leaves messages that
    // are no failure.)
    if (!ok || (type == "public.jpeg-2000" && out->has_error())) return fail("write failed: " + out->geterror());
    // A writer that reports success for a file it left empty has not written it.
    std::error_code ec;
    if (!path.empty() && (std::filesystem::file_size(path, ec) == 0 || ec)) return fail("the writer wrote nothing");
    const PropValue* iso = props && type == "public.tiff" && !path.empty() ? isoSpeedOf(*props) : nullptr;
    if (iso && !addTIFFISOSpeed(path, std::uint16_t(propInt(*iso)), why)) return fail(why);
    return true;
}

}  // namespace

bool typeKeepsOrientation(const std::string& type) { return type == "public.jpeg" || type == "public.tiff"; }

BitmapRef orientedBitmap(const Bitmap& b, Orientation orientation, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return BitmapRef();
    };
    if (!b.bytes() || b.width == 0 || b.height == 0 || b.bitsPerPixel == 0 || b.bitsPerPixel % 8 != 0)
        return fail("unsupported bitmap layout");
    const bool swap = swapsWidthAndHeight(orientation);
    const std::size_t w = swap ? b.height : b.width, h = swap ? b.width : b.height;
    BitmapRef out = Bitmap::create(w, h, b.bitsPerComponent, b.components(), b.bitmapInfo, b.colorSpace, false);
    if (!out) return fail(kOutOfMemory);
    const std::size_t pixel = b.bitsPerPixel / 8;
    parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            std::uint8_t* row = out->bytes() + y * out->bytesPerRow;
            for (std::size_t x = 0; x < w; ++x) {
                std::size_t sx, sy;
                storedPixel(orientation, x, y, b.width, b.height, sx, sy);
                std::memcpy(row + x * pixel, b.bytes() + sy * b.bytesPerRow + sx * pixel, pixel);
            }
        }
    });
    return out;
}

const std::vector<WritableType>& writableTypes() {
    static const std::vector<WritableType> types = [] {
        // Writers that make no picture file: nothing at all, the terminal, a depth-only format.
        static const std::set<std::string> notPictures = {"null", "term", "zfile"};
        // "format:ext,ext;format:ext..."
        std::map<std::string, std::string> firstExtension;
        for (const std::string& entry : split(OIIO::get_string_attribute("extension_list"), ';')) {
            const std::size_t colon = entry.find(':');
            if (colon == std::string::npos) continue;
            const auto exts = split(entry.substr(colon + 1), ',');
            if (!exts.empty() && !exts.front().empty()) firstExtension[entry.substr(0, colon)] = exts.front();
        }
        std::vector<WritableType> t;
        for (const std::string& format : split(OIIO::get_string_attribute("output_format_list"), ',')) {
            if (format.empty() || notPictures.count(format) || !firstExtension.count(format)) continue;
            std::string type = typeForFormat(format);
            if (type == "public.image") type = "org.openimageio." + format;
            t.push_back({type, format, firstExtension[format]});
        }
        return t;
    }();
    return types;
}

bool canWriteType(const std::string& type) { return !extensionForType(type).empty(); }

bool writeImageFile(const Bitmap& bitmap, const std::string& type, const PropDict* properties,
                    const std::string& path, std::string* error) {
    return writeBitmap(bitmap, type, properties, path, nullptr, error);
}

bool encodeImageData(const Bitmap& bitmap, const std::string& type, const PropDict* properties,
                     std::vector<std::uint8_t>& out, std::string* error) {
    out.clear();
    OIIO::Filesystem::IOVecOutput proxy(out);
    return writeBitmap(bitmap, type, properties, std::string(), &proxy, error);
}

bool encodeImageDataInBands(const Bitmap& layout, std::size_t bandRows, const BandFiller& fill, const std::string& type,
                            const PropDict* properties, std::vector<std::uint8_t>& out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    out.clear();
    if (extensionForType(type).empty()) return fail("cannot write type " + type);
    if (layout.width == 0 || layout.height == 0 || bandRows == 0) return fail("empty bitmap");
    if (const auto o = properties ? writtenOrientation(*properties) : std::nullopt;
        o && *o != Orientation::Normal && !typeKeepsOrientation(type))
        return fail("a picture written in bands cannot be turned for a type without orientation");
    const std::size_t comps = layout.components();
    const std::uint32_t alpha = layout.alphaInfo();
    if ((comps != 1 && comps != 3) || alpha != kAlphaNone ||
        (layout.bitsPerComponent != 8 && layout.bitsPerComponent != 16) ||
        layout.bytesPerRow < layout.width * comps * layout.bitsPerComponent / 8)
        return fail("unsupported bitmap layout");
    bandRows = std::min(bandRows, layout.height);
    std::unique_ptr<std::uint8_t, FreeDeleter> band(static_cast<std::uint8_t*>(allocPixels(bandRows * layout.bytesPerRow)));
    if (!band) return fail(kOutOfMemory);
    OIIO::Filesystem::IOVecOutput proxy(out);
    OIIO::TypeDesc fmt;
    std::string why;
    auto writer = openWriter(layout, int(comps), false, type, properties, std::string(), &proxy, fmt, why);
    if (!writer) return fail(why);
    bool ok = true;
    for (std::size_t y = 0; ok && y < layout.height; y += bandRows) {
        const std::size_t n = std::min(bandRows, layout.height - y);
        ok = fill(y, y + n, band.get()) &&
             writer->write_scanlines(int(y), int(y + n), 0, fmt, band.get(), OIIO::AutoStride,
                                     OIIO::stride_t(layout.bytesPerRow));
    }
    ok = writer->close() && ok;
    if (!ok) {
        out.clear();
        return fail("write failed: " + writer->geterror());
    }
    return true;
}

}  // namespace qv
