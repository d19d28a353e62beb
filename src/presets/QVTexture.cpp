#include "presets/QVTexture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/MD5.h"
#include "foundation/Paths.h"
#include "presets/QVFileUtils.h"
#include "presets/QVTexturesManager.h"

namespace fs = std::filesystem;

namespace {

struct ClassSettings {
    std::mutex mutex;
    QVTexture::Color borderColor{85, 85, 85};  // the system's dark grey: one third white
    double borderWidth = 1.0;
    double scale = 1.0;
};

ClassSettings& settings() {
    static ClassSettings s;
    return s;
}

// Thumbnails beyond this many pixels a side are refused (a hostile or mistaken request must not
// allocate gigabytes).
constexpr double kMaxThumbnailSide = 8192;

// Nothing drawn: every pixel fully transparent, so whatever lies under the thumbnail shows.
qv::BitmapRef blankBitmap(std::size_t w, std::size_t h) {
    return qv::Bitmap::create(std::max<std::size_t>(w, 1), std::max<std::size_t>(h, 1), 8, 4,
                              qv::kAlphaPremultipliedLast, QVImage::imageColorSpace(), true);
}

// Aspect fill, centred: the part of the source (w x h pixels) that covers a target of tw x th
// pixels, and the source pixels per target pixel. Callers make sure every size is positive.
struct FillGeometry {
    double scale, offsetX, offsetY;
};

FillGeometry fillGeometry(double w, double h, double tw, double th) {
    if (w / h >= tw / th) {
        const double a = h / th;
        return {a, (w / a - tw) * 0.5, 0.0};
    }
    const double a = w / tw;
    return {a, 0.0, (h / a - th) * 0.5};
}

// Area average of the source footprint of every target pixel (nearest pixel when the footprint
// is smaller than one source pixel); ARGB floats in, ARGB floats out.
float* resampleFill(const QVImage& src, std::size_t tw, std::size_t th) {
    const std::size_t sw = src.imageWidth(), sh = src.imageHeight();
    const float* in = src.data();
    if (!in || sw == 0 || sh == 0) return nullptr;
    const FillGeometry g = fillGeometry(double(sw), double(sh), double(tw), double(th));
    auto* out = static_cast<float*>(qv::allocPixels(tw * th * 16));
    if (!out) return nullptr;
    const std::size_t stride = src.bytesPerRow() / sizeof(float);
    for (std::size_t y = 0; y < th; ++y) {
        // Offsets are in target pixels; the footprint of a target pixel is a source pixels wide.
        const double fy0 = (double(y) + g.offsetY) * g.scale, fy1 = fy0 + g.scale;
        long y0 = long(std::floor(fy0)), y1 = std::max(y0 + 1, long(std::ceil(fy1)));
        y0 = std::clamp(y0, 0L, long(sh) - 1);
        y1 = std::clamp(y1, y0 + 1, long(sh));
        for (std::size_t x = 0; x < tw; ++x) {
            const double fx0 = (double(x) + g.offsetX) * g.scale, fx1 = fx0 + g.scale;
            long x0 = long(std::floor(fx0)), x1 = std::max(x0 + 1, long(std::ceil(fx1)));
            x0 = std::clamp(x0, 0L, long(sw) - 1);
            x1 = std::clamp(x1, x0 + 1, long(sw));
            double acc[4] = {0, 0, 0, 0};
            for (long sy = y0; sy < y1; ++sy) {
                const float* row = in + std::size_t(sy) * stride;
                for (long sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) acc[c] += row[std::size_t(sx) * 4 + std::size_t(c)];
            }
            const double n = double((y1 - y0) * (x1 - x0));
            float* o = out + (y * tw + x) * 4;
            for (int c = 0; c < 4; ++c) o[c] = float(acc[c] / n);
        }
    }
    return out;
}

// Strokes the rectangle of the whole bitmap inset by (width - 1) with a line of width + 0.5:
// every pixel whose centre lies within the stroke takes the colour.
void strokeBorder(qv::Bitmap& b, QVTexture::Color color, double width) {
    const double inset = width - 1.0, half = (width + 0.5) * 0.5;
    const double W = double(b.width), H = double(b.height);
    const std::size_t comps = b.components();
    auto onStroke = [&](double cx, double cy) {
        // Distance of the centre from the stroked rectangle's outline.
        const double left = inset, right = W - inset, top = inset, bottom = H - inset;
        const bool insideOuter = cx >= left - half && cx <= right + half && cy >= top - half && cy <= bottom + half;
        const bool insideInner = cx > left + half && cx < right - half && cy > top + half && cy < bottom - half;
        return insideOuter && !insideInner;
    };
    for (std::size_t y = 0; y < b.height; ++y) {
        std::uint8_t* row = b.bytes() + y * b.bytesPerRow;
        for (std::size_t x = 0; x < b.width; ++x) {
            if (!onStroke(double(x) + 0.5, double(y) + 0.5)) continue;
            std::uint8_t* p = row + x * comps;
            const std::size_t rgb = qv::alphaIsFirst(b.alphaInfo()) ? 1 : 0;
            p[rgb] = color.r;
            p[rgb + 1] = color.g;
            p[rgb + 2] = color.b;
        }
    }
}

qv::BitmapRef loadCachedThumbnail(const fs::path& file, std::size_t w, std::size_t h) {
    if (!QVFileUtils::isRegularFile(file)) return nullptr;
    auto source = qv::ImageSource::createWithPath(file.string());
    if (!source) return nullptr;
    qv::BitmapRef b = source->createImage();
    // A cache file made for another screen scale (or damaged) is made again.
    if (!b || b->width != w || b->height != h || b->bitsPerComponent != 8) return nullptr;
    return b;
}

}  // namespace

// ---- creation ----

QVTexture::Ref QVTexture::textureWithID(std::optional<std::string> textureID, std::optional<std::string> texturePath) {
    auto t = std::make_shared<QVTexture>();
    t->textureID_ = std::move(textureID);
    t->texturePath_ = std::move(texturePath);
    t->initialize();
    return t;
}

QVTexture::Ref QVTexture::textureWithPath(const std::string& path) {
    return textureWithID(fs::path(path).filename().string(), path);
}

QVTexture::Ref QVTexture::emptyTexture() { return textureWithID(std::nullopt, std::nullopt); }

void QVTexture::initialize() {
    std::uint32_t mode = 0;
    if (auto mgr = QVTexturesManager::defaultManager()) mode = mgr->defaultBlendModeForTexture(textureID_);
    std::lock_guard lock(mutex_);
    blendMode_ = mode;
    scaleMode_ = 1;
}

QVTexture::Ref QVTexture::copy() const {
    auto t = std::make_shared<QVTexture>();
    std::lock_guard lock(mutex_);
    t->textureID_ = textureID_;
    t->texturePath_ = texturePath_;
    t->blendMode_ = blendMode_;
    t->scaleMode_ = scaleMode_;
    return t;
}

// ---- identity ----

bool QVTexture::isEqual(const QVTexture& other) const {
    if (this == &other) {
        std::lock_guard lock(mutex_);
        return textureID_ && texturePath_;
    }
    std::scoped_lock lock(mutex_, other.mutex_);
    return textureID_ && other.textureID_ && *textureID_ == *other.textureID_ && texturePath_ &&
           other.texturePath_ && *texturePath_ == *other.texturePath_ && blendMode_ == other.blendMode_;
}

bool QVTexture::isEqualToValue(const qv::Archivable& other) const {
    const auto* t = dynamic_cast<const QVTexture*>(&other);
    return t && isEqual(*t);
}

std::uint64_t QVTexture::hash() const {
    std::lock_guard lock(mutex_);
    return textureID_ ? QVStringHash(*textureID_) : 0;
}

// ---- accessors ----

std::optional<std::string> QVTexture::textureID() const {
    std::lock_guard lock(mutex_);
    return textureID_;
}

std::optional<std::string> QVTexture::texturePath() const {
    std::lock_guard lock(mutex_);
    return texturePath_;
}

std::uint32_t QVTexture::blendMode() const {
    std::lock_guard lock(mutex_);
    return blendMode_;
}

void QVTexture::setBlendMode(std::uint32_t mode) {
    std::lock_guard lock(mutex_);
    blendMode_ = mode;
}

std::uint64_t QVTexture::scaleMode() const {
    std::lock_guard lock(mutex_);
    return scaleMode_;
}

void QVTexture::setScaleMode(std::uint64_t mode) {
    std::lock_guard lock(mutex_);
    scaleMode_ = mode;
}

// ---- emptiness and repair ----

bool QVTexture::fileIsUsable(const std::string& path) const {
    return !path.empty() && QVFileUtils::isRegularFile(path) && qv::ImageSource::createWithPath(path) != nullptr;
}

bool QVTexture::isEmpty() {
    std::optional<std::string> id, path;
    {
        std::lock_guard lock(mutex_);
        id = textureID_;
        path = texturePath_;
    }
    // The file checks and the catalogue run outside the lock; only the update is locked, and it
    // applies only when no other thread changed the record meanwhile.
    if (path && fileIsUsable(*path)) return false;
    std::optional<std::string> repaired;
    if (auto mgr = QVTexturesManager::defaultManager()) repaired = mgr->pathForTextureWithID(id);
    std::lock_guard lock(mutex_);
    if (textureID_ == id && texturePath_ == path) {
        if (repaired) {
            texturePath_ = repaired;
            image_.reset();
            return false;
        }
        // A picture that cannot be found is not forgotten: the record keeps its identifier, path
        // and blend mode, so that a document saved meanwhile still names it and the texture
        // shows again once the file is back. Until then there is nothing to show.
        image_.reset();
        return true;
    }
    // Another thread repaired the record meanwhile.
    return !textureID_ && !texturePath_;
}

std::optional<std::string> QVTexture::missingPicturePath() {
    if (!isEmpty()) return std::nullopt;
    return texturePath();
}

// ---- image and size ----

QVImage::Ref QVTexture::image() {
    std::lock_guard lock(mutex_);
    if (!image_ && texturePath_ && !texturePath_->empty()) {
        std::string error;
        image_ = QVImage::withPath(*texturePath_, &error);
        if (!image_) QV_LOG_WARNING("Texture %s cannot be read: %s", texturePath_->c_str(), error.c_str());
    }
    return image_;
}

std::optional<double> QVTexture::tileScale() const {
    std::optional<std::string> id, path;
    {
        std::lock_guard lock(mutex_);
        id = textureID_;
        path = texturePath_;
    }
    auto manager = QVTexturesManager::defaultManager();
    return manager ? manager->tileScaleForTexture(id, path) : std::nullopt;
}

qv::Size QVTexture::textureSize() const {
    const std::optional<std::string> path = texturePath();
    if (!path || path->empty()) return {};
    auto source = qv::ImageSource::createWithPath(*path);
    if (!source) return {};
    const qv::PropDict& props = source->properties();
    const qv::PlistValue* w = props.find(qv::prop::kPixelWidth);
    const qv::PlistValue* h = props.find(qv::prop::kPixelHeight);
    if (!w || !h || !w->isNumber() || !h->isNumber()) return {};
    const double pw = double(qv::propInteger(*w)), ph = double(qv::propInteger(*h));
    if (!(pw > 0) || !(ph > 0)) return {};
    return {pw, ph};
}

// ---- thumbnails ----

std::string QVTexture::thumbnailCacheFileName(const std::string& md5, qv::Size size, bool bordered) {
    char buf[160];
    std::snprintf(buf, sizeof buf, bordered ? "%s_%.fx%.f_bordered.jpeg" : "%s_%.fx%.f.jpeg", md5.c_str(), size.width,
                  size.height);
    return buf;
}

qv::BitmapRef QVTexture::thumbnailWithSize(qv::Size size, bool bordered) {
    const double scale = backingScaleFactor();
    const double Wp = std::round(size.width * scale), Hp = std::round(size.height * scale);
    if (!(Wp >= 1) || !(Hp >= 1) || Wp > kMaxThumbnailSide || Hp > kMaxThumbnailSide) {
        QV_LOG_WARNING("Texture thumbnail of %g x %g points refused", size.width, size.height);
        return nullptr;
    }
    const std::size_t tw = std::size_t(Wp), th = std::size_t(Hp);
    if (isEmpty()) return blankBitmap(tw, th);
    const std::optional<std::string> path = texturePath();
    if (!path) return blankBitmap(tw, th);

    std::string error;
    auto bytes = QVFileUtils::readFile(*path, &error, std::size_t{1} << 31);
    if (!bytes) {
        QV_LOG_WARNING("Texture thumbnail: %s", error.c_str());
        return blankBitmap(tw, th);
    }
    const fs::path previews = texturesPreviewsFolderPath();
    fs::path cacheFile;
    if (!previews.empty()) {
        cacheFile = previews / thumbnailCacheFileName(qv::MD5::hexDigest(*bytes), size, bordered);
        if (qv::BitmapRef cached = loadCachedThumbnail(cacheFile, tw, th)) return cached;
    }

    // A file that opens but reports no pixel size has nothing to fill the thumbnail with.
    const qv::Size px = textureSize();
    if (!(px.width > 0) || !(px.height > 0)) return blankBitmap(tw, th);
    QVImage::Ref img = image();
    if (!img || img->imageWidth() == 0 || img->imageHeight() == 0) return blankBitmap(tw, th);
    float* pixels = resampleFill(*img, tw, th);
    if (!pixels) return blankBitmap(tw, th);
    qv::BitmapRef thumb = CreateCGImageFromDataF(pixels, tw, th, 8, img->colorSpace());
    std::free(pixels);
    if (!thumb) return blankBitmap(tw, th);
    if (bordered) strokeBorder(*thumb, borderColor(), borderWidth());

    if (!cacheFile.empty()) {
        // TIFF data with JPEG compression at the best quality, whatever the ".jpeg" name says: a
        // thumbnail is small, and a blocky one would be made once and kept. The reader goes by
        // the content, so caches written as plain JPEG or TIFF still load.
        qv::PropDict props, tiff;
        tiff.set(qv::prop::kTIFFCompression, qv::PlistValue::integer(7));
        props.set(qv::prop::kTIFF, qv::PlistValue::dictionary(std::move(tiff)));
        props.set(qv::prop::kLossyCompressionQuality, qv::PlistValue::real(1.0));
        std::vector<std::uint8_t> encoded;
        if (qv::encodeImageData(*thumb, "public.tiff", &props, encoded, &error)) {
            if (!QVFileUtils::writeFileAtomically(cacheFile, encoded, &error))
                QV_LOG_WARNING("Texture thumbnail cache: %s", error.c_str());
        } else {
            QV_LOG_WARNING("Texture thumbnail cache: %s", error.c_str());
        }
    }
    return thumb;
}

void QVTexture::thumbnailWithSize(qv::Size size, bool bordered, std::function<void(qv::BitmapRef)> completionHandler) {
    // The record stays alive until the work is done, even if its owner lets it go meanwhile.
    auto self = shared_from_this();
    qv::globalQueue(qv::QueuePriority::High).async([self, size, bordered, handler = std::move(completionHandler)] {
        qv::BitmapRef thumb = self->thumbnailWithSize(size, bordered);
        if (handler) qv::MainQueue::shared().async([handler, thumb] { handler(thumb); });
    });
}

// ---- class-wide settings and folders ----

QVTexture::Color QVTexture::borderColor() {
    std::lock_guard lock(settings().mutex);
    return settings().borderColor;
}

void QVTexture::setBorderColor(Color color) {
    std::lock_guard lock(settings().mutex);
    settings().borderColor = color;
}

double QVTexture::borderWidth() {
    std::lock_guard lock(settings().mutex);
    return settings().borderWidth;
}

void QVTexture::setBorderWidth(double width) {
    if (!(width >= 0) || width > 64) return;
    std::lock_guard lock(settings().mutex);
    settings().borderWidth = width;
}

double QVTexture::backingScaleFactor() {
    std::lock_guard lock(settings().mutex);
    return settings().scale;
}

void QVTexture::setBackingScaleFactor(double scale) {
    if (!(scale > 0) || scale > 8) return;
    std::lock_guard lock(settings().mutex);
    settings().scale = scale;
}

fs::path QVTexture::texturesFolderPath() {
    const fs::path data = qv::Paths::dataDir();
    if (data.empty()) return {};
    fs::path dir = data / "QuorVel Software" / "Quandrel" / "Textures";
    return qv::Paths::makeDirectories(dir) ? dir : fs::path();
}

fs::path QVTexture::texturesPreviewsFolderPath() {
    const fs::path textures = texturesFolderPath();
    if (textures.empty()) return {};
    fs::path dir = textures / "Previews";
    return qv::Paths::makeDirectories(dir) ? dir : fs::path();
}

// ---- keyed archiving ----

void QVTexture::encode(qv::KeyedArchiver& archiver) const {
    std::lock_guard lock(mutex_);
    if (textureID_) archiver.encodeString(*textureID_, kTextureIDKey);
    if (texturePath_) archiver.encodeString(*texturePath_, kTexturePathKey);
    archiver.encodeNumber(qv::PlistValue::integer(std::int64_t(blendMode_)), kBlendModeKey);
    archiver.encodeInt64(std::int64_t(scaleMode_), kScaleModeKey);
}

QVTexture::Ref QVTexture::initWithCoder(qv::KeyedUnarchiver& coder) {
    auto t = std::make_shared<QVTexture>();
    t->textureID_ = coder.decodeString(kTextureIDKey);
    t->texturePath_ = coder.decodeString(kTexturePathKey);
    if (auto mode = coder.decodeNumber(kBlendModeKey)) {
        if (!mode->isInteger() || mode->integerValue() < 0 || mode->integerValue() > 0xffffffffLL) {
            coder.failWithError("texture blend mode out of range");
            return nullptr;
        }
        t->blendMode_ = std::uint32_t(mode->integerValue());
    }
    t->scaleMode_ = std::uint64_t(coder.decodeInt64(kScaleModeKey));
    if (coder.failed()) return nullptr;
    return t;
}

void QVTexture::registerArchiveClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        qv::ArchiveClassRegistry::shared().registerClass(
            ClassName, {"NSObject"},
            [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> { return initWithCoder(u); });
    });
}
