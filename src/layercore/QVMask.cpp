/*
 * Implements an 8-bit layer mask as three planes that edits pass through in order: an edit group
 * opens by copying the committed plane to the working plane, changes the working plane, and on
 * closing copies it back and records an inverse. Brush steps gather coverage in the session plane
 * and recompute the working plane from it and the committed one, so overlapping stamps do not
 * compound. Gradient previews write the session plane alone until they are applied or discarded.
 * Undo and redo run through the same group code: restoring saved bytes is itself an edit that
 * registers its opposite. The group rectangle limits what an inverse has to store, and the
 * full-mask flag replaces stored bytes with a plain refill. The planes, the rectangle and the
 * flags are handled on the image-processing queue, which stands in for locks.
 */
#include "layercore/QVMask.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Parallel.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layercore/QVSmartBrush.h"

const char* const QVMaskDidChangeNotification = "QVMaskDidChangeNotification";

namespace {

// Fall-off table and stamp of the last radii, shared by every mask and only touched on the
// image-processing queue.
struct StampCache {
    // The radii the table and stamp were built for. A stroke's outer radius is positive for any
    // softness from 0 to 1, so -1 matches no request and the first lookup builds both.
    double rIn = -1, rOut = -1;
    int table[256] = {};
    int n = 0;
    std::vector<std::uint8_t> stamp;
};
StampCache& stampCache() {
    static StampCache cache;
    return cache;
}

// The tolerance is relative to the larger value, so an inner radius of 0 (softness 1) matches
// another 0 but not a tiny positive radius.
bool nearlyEqual(double a, double b) {
    return a == b || std::fabs(a - b) <= 1e-8 * std::max(std::fabs(a), std::fabs(b));
}

// Returns the shared cache, rebuilt when either radius differs. The reference shows other contents
// after a lookup with new radii, so finish with it before the next stroke step.
const StampCache& lookup(double rIn, double rOut) {
    StampCache& c = stampCache();
    if (nearlyEqual(c.rIn, rIn) && nearlyEqual(c.rOut, rOut)) return c;
    c.rIn = rIn;
    c.rOut = rOut;
    // The table index stands for the distance from the centre as a fraction of rOut: b is where
    // the solid core ends and w is the width of the soft rim, with b + w = 1.
    const double b = rIn / rOut;
    const double w = (rOut - rIn) / rOut;
    constexpr double e = 2.718281828459045;
    for (int i = 0; i < 256; ++i) {
        const double t = i / 256.0;
        if (t < b) {
            c.table[i] = 255;
        } else if (w < 1e-6) {
            c.table[i] = 0;
        } else {
            // u runs from 0 at the core's edge to e at rOut, so the curve joins the core at 255
            // without a step and has faded to about 0.16 at the rim, which truncates to 0. With
            // softness 1 (b = 0, w = 1), t = 0.5 gives u = 1.36 and a table value of 40.
            const double u = (t - (1 - w)) * e / w;
            c.table[i] = int(255 * std::exp(-u * u));
        }
    }
    // Everything at or beyond rOut is clamped to this entry. With softness 0 the loop sets every
    // entry to 255, and without this reset the corners of the square stamp would paint too.
    c.table[255] = 0;
    c.n = int(2 * rOut + 1);
    c.stamp.assign(std::size_t(c.n) * c.n, 0);
    const int c0 = int(rOut + 1);
    for (int j = 0; j < c.n; ++j) {
        for (int i = 0; i < c.n; ++i) {
            const double dist = std::sqrt(double(c0 - i) * (c0 - i) + double(c0 - j) * (c0 - j));
            // The stamp is square, so its corners lie farther out than rOut; the clamp keeps them
            // inside the table.
            const int index = std::min(int(dist * 255 / rOut), 255);
            c.stamp[std::size_t(j) * c.n + i] = std::uint8_t(c.table[index] & 0xff);
        }
    }
    return c;
}

// x / 255 without a division, exact for 0 <= x < 65535 (every product of two bytes and the
// screen sums below stay within 65025).
inline int div255(int x) { return (x + 1 + (x >> 8)) >> 8; }

// Screen of the stroke coverage over the committed value, or its removal when erasing.
inline std::uint8_t blendValue(int f, int b, bool erase) {
    // With coverage 128 over a committed 100, painting gives 45340 / 255 = 177 and erasing gives
    // 12700 / 255 = 49. Coverage 0 returns b unchanged in both modes, and coverage 255 gives 255
    // or 0.
    const int v = erase ? div255((255 - f) * b) : div255(255 * f + b * (255 - f));
    return std::uint8_t(std::clamp(v, 0, 255));
}

}  // namespace

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size on, planes are mapped directly: 4 MiB, which a 2048 x 2048 mask reaches exactly.
// allocatePlane and freePlane must compare against the same limit, since it decides which call
// releases the memory.
constexpr std::size_t kMappedPlane = 2 * kHugePage;
// Rounds up to whole system pages. Mapping and unmapping both derive their length from this, so
// they agree without storing it.
std::size_t pageRounded(std::size_t bytes) {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
}  // namespace

// Both paths return zeroed memory, which the planes rely on because their allocator skips
// value-initialisation. Failure is thrown as bad_alloc, which withSize turns into nullptr.
void* QVMask::allocatePlane(std::size_t bytes) {
    if (bytes < kMappedPlane) {
        // calloc may return null for zero bytes, which would look like exhausted memory, so at
        // least one byte is requested.
        if (void* p = std::calloc(bytes ? bytes : 1, 1)) return p;
        throw std::bad_alloc();
    }
    // Mapped with room to start on a huge-page boundary; the slack on both sides goes back.
    const std::size_t length = pageRounded(bytes);
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<std::uint8_t*>(raw);
    // Rounds up to the next 2 MiB boundary. If the mapping starts 0.5 MiB past one, p moves 1.5
    // MiB forward; that head is unmapped, and the remaining 0.5 MiB goes back as the tail.
    auto* p = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
    if (p > base) ::munmap(base, std::size_t(p - base));
    const std::size_t tail = std::size_t(base + length + kHugePage - (p + length));
    if (tail) ::munmap(p + length, tail);
#ifdef MADV_HUGEPAGE
    ::madvise(p, length, MADV_HUGEPAGE);
#endif
    return p;
}

// bytes must be the count given to allocatePlane, as it selects between free and munmap and sets
// the length to unmap.
void QVMask::freePlane(void* p, std::size_t bytes) noexcept {
    if (bytes < kMappedPlane)
        std::free(p);
    else
        ::munmap(p, pageRounded(bytes));
}

QVMask::Ref QVMask::withSize(qv::Size size) {
    // Checked before the conversions below, because turning NaN or infinity into an integer is
    // undefined.
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return nullptr;
    const double w = std::floor(size.width), h = std::floor(size.height);
    // The product is taken in double, so huge sides cannot wrap round to a small area and pass.
    if (w < 1 || h < 1 || w * h > double(kMaxPixels)) return nullptr;
    try {
        // Masks have to be owned by a shared_ptr: undo registration, notifications and queued
        // brush steps all obtain a reference from the object itself.
        return std::make_shared<QVMask>(Private{}, std::size_t(w), std::size_t(h));
    } catch (const std::bad_alloc&) {
        QV_LOG_ERROR("no memory for a %.0f x %.0f mask", w, h);
        return nullptr;
    }
}

QVMask::QVMask(Private, std::size_t width, std::size_t height)
    : width_(width),
      height_(height),
      data_(width * height),
      sessionData_(width * height),
      blendData_(width * height) {}

QVMask::~QVMask() = default;

// During a preview the session plane already holds the gradient merged with the working plane, so
// a reader needs no blending of its own.
const std::uint8_t* QVMask::data() const { return gradientMode_ ? sessionData_.data() : blendData_.data(); }
const std::uint8_t* QVMask::nonGradientData() const { return blendData_.data(); }

void QVMask::setWholeRect() {
    minX_ = 0;
    minY_ = 0;
    maxX_ = std::int32_t(width_);
    maxY_ = std::int32_t(height_);
}

// The stored closure holds a strong reference, so the mask lives as long as an undo entry can
// still act on it.
void QVMask::registerUndo(std::function<void(QVMask&)> action) {
    auto self = shared_from_this();
    QVRegisterUndo([self, action = std::move(action)] { action(*self); }, this);
}

void QVMask::postChanged(bool withRect) {
    qv::UserInfo info;
    // The rectangle is read now, on the queue, because later stamps may have widened the group by
    // the time the main queue delivers the notification.
    if (withRect) info["rect"] = qv::Rect{double(minX_), double(minY_), double(maxX_ - minX_), double(maxY_ - minY_)};
    // A weak reference: a mask released before delivery is dropped silently instead of being kept
    // alive for the notification.
    std::weak_ptr<QVMask> weak = weak_from_this();
    QVLayersMainQueue().async([weak, info = std::move(info)] {
        if (auto mask = weak.lock()) qv::NotificationCenter::defaultCenter().post(QVMaskDidChangeNotification, mask.get(), info);
    });
}

// ---- edit groups ----

void QVMask::beginGrouping() {
    runSynchronouslyOnImageProcessingQueue([this] { beginGroupingLocked(); });
}

// Does nothing while a group is open, so the bounds and the working plane of a running edit
// survive a second call.
void QVMask::beginGroupingLocked() {
    if (isGrouping_) return;
    // Painting on a full mask starts from an empty one; erasing starts from the full one.
    if (firstLayerMode_ && !eraseMode_) std::fill(data_.begin(), data_.end(), 0);
    // Inverted bounds that the first stamp replaces through min and max; until then groupRect() is
    // empty. Callers that know their area set the bounds after this call, since it resets them.
    minX_ = INT_MAX;
    minY_ = INT_MAX;
    maxX_ = 0;
    maxY_ = 0;
    isGrouping_ = true;
    // The zero point tells strokeLocked that no stamp has been laid yet, so a new stroke is not
    // joined to the end of the last one.
    lastPoint_ = {};
    blendData_ = data_;
}

void QVMask::endGrouping() {
    runSynchronouslyOnImageProcessingQueue([this] { endGroupingLocked(); });
}

// Commits the working plane and empties the session plane for the next stroke. It does not post a
// change; callers that need one do so themselves.
void QVMask::endGroupingLocked() {
    if (!isGrouping_) return;
    isGrouping_ = false;
    if (firstLayerMode_) {
        firstLayerMode_ = false;
        // The mask was full before this group, so refilling it is the exact inverse and no bytes
        // need saving. fillMask also brings the full flag back.
        if (prepareUndo_) registerUndo([](QVMask& m) { m.fillMask(); });
        data_ = blendData_;
        std::fill(sessionData_.begin(), sessionData_.end(), 0);
        return;
    }
    std::vector<std::uint8_t> old;
    const QVMaskRect rect = groupRect();
    // Must come before the commit below: the inverse is read from the committed plane, which still
    // holds the bytes from before the edit.
    if (prepareUndo_) old = undoDataLocked();
    data_ = blendData_;
    std::fill(sessionData_.begin(), sessionData_.end(), 0);
    if (prepareUndo_) {
        registerUndo([old = std::move(old), rect](QVMask& m) { m.setUndoData(old, rect); });
    }
}

void QVMask::runNoUndoBlock(const std::function<void()>& block) {
    // Restoring the earlier value, rather than setting true, lets these blocks nest.
    const bool previous = prepareUndo_;
    prepareUndo_ = false;
    block();
    prepareUndo_ = previous;
}

// ---- brush ----

void QVMask::updateAtRelativePoint(QVPoint point, double brushScale, double pressure) {
    const double side = double(std::min(width_, height_));
    // Screen pixels become a fraction of the shorter side: radius 125 on a 1000-pixel side at
    // scale 0.5 gives 0.25, which strokeLocked turns back into 250 mask pixels.
    double r = brushRadius_ / side / brushScale;
    double o = opacity_;
    if (penAdjustOpacity_) {
        const double op = o * pressure;
        // Changes of 0.01 or less are ignored: opacity 0.5 at pressure 0.99 would be 0.495, so it
        // stays 0.5.
        if (std::fabs(op - o) > 0.01) o = op;
    }
    if (penAdjustRadius_) {
        const double rp = r * pressure;
        if (std::fabs(rp - r) > 0.01) r = rp;
    }
    // Also catches a view scale of 0, which makes the radius infinite or NaN.
    if (r == 0 || !std::isfinite(r)) return;
    // Keeps the mask alive until the queued step has run. Radius and opacity are fixed at this
    // call, while softness and erase mode are read when the step runs.
    auto self = shared_from_this();
    QVImageProcessingQueue().async([self, point, r, o] { self->strokeLocked(point, r, o); });
}

void QVMask::updateAtRelativePointWithRadius(QVPoint point, double relativeBrushRadius, double opacity) {
    runSynchronouslyOnImageProcessingQueue([&] { strokeLocked(point, relativeBrushRadius, opacity); });
}

// Lays the stamps from the previous point to this one. It opens no group itself: beginGrouping has
// to come first, so that the bounds and working plane are fresh and endGrouping has something to
// commit.
void QVMask::strokeLocked(QVPoint point, double relativeRadius, double opacity) {
    const double W = double(width_), H = double(height_);
    const QVPoint P{std::floor(W * point.x), std::floor(H * point.y)};
    const double R = std::max(std::floor(std::min(W, H) * relativeRadius), 1.0);
    // Softness spreads the rim evenly to both sides of R: with R = 10 and softness 0.5 the core
    // ends at 5 and the stamp at 15.
    const double rIn = (1 - softness_) * R;
    const double rOut = R + softness_ * R;
    const int ob = int(opacity * 255);
    // Stamps lie about a third of the outer radius apart, in whole pixels: rOut = 15 gives 4. The
    // minimum of 1 keeps the division below valid for tiny brushes.
    const double spacing = 0.3 * rOut > 1 ? double(int(0.3 * rOut)) : 1.0;
    const StampCache& cache = lookup(rIn, rOut);

    if (lastPoint_.x == 0 && lastPoint_.y == 0) {
        layStamp(P.x, P.y, rOut, cache.n, ob, cache.stamp, cache.table);
    } else {
        const float dx = float(P.x - lastPoint_.x), dy = float(P.y - lastPoint_.y);
        const int d = int(std::sqrt(dx * dx + dy * dy));
        // lastPoint_ stays as it is here, so short moves add up until they are worth a stamp.
        if (d < spacing) return;
        const int k = int(std::ceil(d / spacing));
        const QVPoint delta{(P.x - lastPoint_.x) / k, (P.y - lastPoint_.y) / k};
        // Works back from the new point and stops short of the old one, which is already stamped.
        // From x = 10 to 22 with spacing 4, k is 3 and the stamps fall at 22, 18 and 14.
        for (int i = 0; i < k; ++i) {
            layStamp(P.x - i * delta.x, P.y - i * delta.y, rOut, cache.n, ob, cache.stamp, cache.table);
        }
    }
    postChanged(true);
    lastPoint_ = P;
}

void QVMask::layStamp(double x, double y, double rOut, int n, int ob, const std::vector<std::uint8_t>& stamp,
                      const int* table) {
    const long W = long(width_), H = long(height_);
    const long x0 = long(x - rOut);
    // Points have y pointing up while rows run from the top, hence the flip. x0 and y0 are the
    // unclipped stamp corner and may be negative; they stay the origin for indexing the stamp,
    // while cx0 and cy0 are where painting starts.
    const long y0 = long(double(H) - y - rOut);
    const long x1 = std::min(W, x0 + n), y1 = std::min(H, y0 + n);
    const long cx0 = std::max(x0, 0L), cy0 = std::max(y0, 0L);
    if (cx0 >= x1 || cy0 >= y1) return;
    // The bounds grow by the whole clipped stamp, so the undo bytes taken at the end of the group
    // cover every pixel it may change.
    minX_ = std::min(minX_, std::int32_t(cx0));
    minY_ = std::min(minY_, std::int32_t(cy0));
    maxX_ = std::max(maxX_, std::int32_t(x1));
    maxY_ = std::max(maxY_, std::int32_t(y1));

    const bool erase = eraseMode_;
    std::uint8_t* session = sessionData_.data();
    std::uint8_t* blend = blendData_.data();
    const std::uint8_t* committed = data_.data();

    if (smartMode_) {
        // A mask without an image of its own size (a pasted copy) cannot sample the colour under
        // the brush: it stamps plainly.
        if (originalImage_ && originalImage_->imageWidth() == width_ && originalImage_->imageHeight() == height_) {
            QVSmartStamp(*originalImage_, x, y, x0, y0, cx0, cy0, x1, y1, rOut, table, ob, erase, session, blend,
                         committed, width_);
            return;
        }
    }
    // Each worker gets its own rows, so the planes can be written without a lock.
    qv::parallel_rows(std::size_t(y1 - cy0), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            const long row = cy0 + long(r);
            const std::uint8_t* s = stamp.data() + std::size_t(row - y0) * n;
            const std::size_t base = std::size_t(row) * width_;
            for (long col = cx0; col < x1; ++col) {
                const int e = s[col - x0];
                // A zero stamp value leaves coverage and working value as they are.
                if (e == 0) continue;
                const std::size_t i = base + std::size_t(col);
                const int f = session[i];
                // Adds the stamp to the coverage as a screen, capped at the stroke's opacity. With
                // f = 100 and ob = 127, e = 20 gives 112, while e = 100 would give 160 and is held
                // at 127. The outer max keeps coverage from dropping when a later step has lower
                // opacity, as with lighter pen pressure.
                const int f2 = std::max(f, std::min(ob, div255(255 * (f + e) - f * e)));
                session[i] = std::uint8_t(f2);
                blend[i] = blendValue(f2, committed[i], erase);
            }
        }
    });
}

// ---- whole-mask edits ----

void QVMask::fillMask() {
    runSynchronouslyOnImageProcessingQueue([this] {
        fillMaskLocked();
        postChanged(false);
    });
}

void QVMask::fillMaskLocked() {
    // Set before saving the old bytes, because undoDataLocked copies what lies inside the group
    // rectangle.
    setWholeRect();
    std::vector<std::uint8_t> old;
    if (prepareUndo_) old = undoDataLocked();
    std::fill(blendData_.begin(), blendData_.end(), 255);
    std::fill(data_.begin(), data_.end(), 255);
    // The flag makes the next painting group start from an empty plane and gives that group a
    // refill as its inverse.
    firstLayerMode_ = true;
    if (prepareUndo_) {
        const QVMaskRect rect = groupRect();
        registerUndo([old = std::move(old), rect](QVMask& m) { m.setUndoData(old, rect); });
    }
}

// Registers no undo. Turning the flag off leaves the plane bytes alone and posts nothing; turning
// it on fills both planes.
void QVMask::setFirstLayerMode(bool full) {
    runSynchronouslyOnImageProcessingQueue([this, full] {
        if (full == firstLayerMode_) return;
        firstLayerMode_ = full;
        if (!full) return;
        std::fill(blendData_.begin(), blendData_.end(), 255);
        std::fill(data_.begin(), data_.end(), 255);
        postChanged(false);
    });
}

void QVMask::invert() {
    runSynchronouslyOnImageProcessingQueue([this] {
        const bool wasFull = firstLayerMode_;
        // Cleared before the group opens; otherwise beginGroupingLocked could empty the committed
        // plane and the inversion would start from zeros.
        firstLayerMode_ = false;
        beginGroupingLocked();
        for (std::size_t i = 0; i < blendData_.size(); ++i) blendData_[i] = std::uint8_t(255 - data_[i]);
        // The group's own inverse would store the whole rectangle. Inverting twice restores each
        // byte (255 - (255 - v) = v), so a plain invert, or a refill for a full mask, is
        // registered below instead.
        runNoUndoBlock([this] { endGroupingLocked(); });
        postChanged(false);
        if (prepareUndo_) {
            if (wasFull) {
                registerUndo([](QVMask& m) { m.fillMask(); });
            } else {
                registerUndo([](QVMask& m) { m.invert(); });
            }
        }
    });
}

void QVMask::clear() {
    runSynchronouslyOnImageProcessingQueue([this] {
        beginGroupingLocked();
        std::fill(blendData_.begin(), blendData_.end(), 0);
        // Measures the committed plane, which still holds the old pixels, so the undo bytes shrink
        // to the box around what is being cleared.
        const QVMaskRect r = minMaxRectLocked();
        minX_ = r.minX;
        minY_ = r.minY;
        maxX_ = r.maxX;
        maxY_ = r.maxY;
        endGroupingLocked();
        postChanged(false);
    });
}

// ---- undo data ----

std::vector<std::uint8_t> QVMask::getUndoData() const {
    std::vector<std::uint8_t> out;
    runSynchronouslyOnImageProcessingQueue([&] { out = undoDataLocked(); });
    return out;
}

std::vector<std::uint8_t> QVMask::undoDataLocked() const {
    const QVMaskRect r = groupRect();
    if (r.isEmpty()) return {};
    const std::size_t w = std::size_t(r.maxX - r.minX);
    std::vector<std::uint8_t> out(w * std::size_t(r.maxY - r.minY));
    for (std::int32_t y = r.minY; y < r.maxY; ++y) {
        std::memcpy(out.data() + std::size_t(y - r.minY) * w, data_.data() + std::size_t(y) * width_ + r.minX, w);
    }
    return out;
}

void QVMask::setUndoData(const std::vector<std::uint8_t>& bytes, QVMaskRect rect) {
    runSynchronouslyOnImageProcessingQueue([&] { setUndoDataLocked(bytes, rect); });
}

void QVMask::setUndoDataLocked(const std::vector<std::uint8_t>& bytes, QVMaskRect rect) {
    const bool inside = rect.minX >= 0 && rect.minY >= 0 && rect.maxX <= std::int32_t(width_) &&
                        rect.maxY <= std::int32_t(height_);
    // The empty test comes first because the inverted bounds of an untouched group would give
    // negative sides, which wrap to huge values as size_t. An empty rectangle with no bytes is
    // accepted.
    const std::size_t area = rect.isEmpty() ? 0 : std::size_t(rect.maxX - rect.minX) * std::size_t(rect.maxY - rect.minY);
    if ((!rect.isEmpty() && !inside) || bytes.size() != area) {
        QV_LOG_ERROR("mask undo data of %zu bytes does not fit its rectangle; ignored", bytes.size());
        return;
    }
    // Opening the group copies the committed plane, so pixels outside the rectangle keep their
    // values. Closing it saves the bytes being replaced for the same rectangle, which is how undo
    // yields its redo.
    beginGroupingLocked();
    minX_ = rect.minX;
    minY_ = rect.minY;
    maxX_ = rect.maxX;
    maxY_ = rect.maxY;
    if (area) {
        const std::size_t w = std::size_t(rect.maxX - rect.minX);
        for (std::int32_t y = rect.minY; y < rect.maxY; ++y) {
            std::memcpy(blendData_.data() + std::size_t(y) * width_ + rect.minX,
                        bytes.data() + std::size_t(y - rect.minY) * w, w);
        }
    }
    endGroupingLocked();
    postChanged(false);
}

QVMaskRect QVMask::findMinMaxRect() const {
    QVMaskRect result{std::int32_t(width_), std::int32_t(height_), 0, 0};
    runSynchronouslyOnImageProcessingQueue([&] { result = minMaxRectLocked(); });
    return result;
}

QVMaskRect QVMask::minMaxRectLocked() const {
    QVMaskRect result{std::int32_t(width_), std::int32_t(height_), 0, 0};
    std::mutex m;
    qv::parallel_rows(height_, [&](std::size_t r0, std::size_t r1) {
        // Starts inverted, so a stripe without any set pixel leaves the merged result unchanged.
        QVMaskRect local{INT_MAX, INT_MAX, 0, 0};
        for (std::size_t y = r0; y < r1; ++y) {
            const std::uint8_t* row = data_.data() + y * width_;
            std::size_t first = width_, last = 0;
            for (std::size_t x = 0; x < width_; ++x) {
                if (row[x]) {
                    first = x;
                    break;
                }
            }
            if (first == width_) continue;
            // Scans from the right no further than first, which is known to be set, so last is
            // found in every row that gets here. A row 0 0 5 0 7 0 gives first 2, last 4 and an
            // exclusive maximum of 5.
            for (std::size_t x = width_; x-- > first;) {
                if (row[x]) {
                    last = x;
                    break;
                }
            }
            local.minX = std::min(local.minX, std::int32_t(first));
            local.maxX = std::max(local.maxX, std::int32_t(last + 1));
            local.minY = std::min(local.minY, std::int32_t(y));
            local.maxY = std::max(local.maxY, std::int32_t(y + 1));
        }
        std::lock_guard lock(m);
        result.minX = std::min(result.minX, local.minX);
        result.minY = std::min(result.minY, local.minY);
        result.maxX = std::max(result.maxX, local.maxX);
        result.maxY = std::max(result.maxY, local.maxY);
    });
    return result;
}

// ---- gradient and luminance ----

void QVMask::generateGradientAtRelativePoint(QVPoint point, double tilt, double length, double opacity) {
    // Has no effect when a preview is already open, so moving the gradient recomputes it from the
    // same working plane rather than stacking it on the previous preview.
    beginGrouping();
    runSynchronouslyOnImageProcessingQueue([&] {
        gradientMode_ = true;
        const float W = float(width_), H = float(height_);
        const float px = std::floor(W * float(point.x)), py = std::floor(H * float(point.y));
        // The ramp angle is 2π - tilt; its sine and cosine come from the tilt itself so that a
        // level line stays exactly level.
        const float L = float(length) * H;
        const float ca = float(std::cos(tilt)), sa = float(-std::sin(tilt));
        const float op = float(opacity);
        qv::parallel_rows(height_, [&](std::size_t r0, std::size_t r1) {
            for (std::size_t r = r0; r < r1; ++r) {
                const float dy = (H - float(r)) - py;
                const std::uint8_t* work = blendData_.data() + r * width_;
                std::uint8_t* out = sessionData_.data() + r * width_;
                for (std::size_t c = 0; c < width_; ++c) {
                    const float dx = float(c) - px;
                    // Signed distance from the line, shifted by L, so t is 0.5 on the line, 1 at L
                    // beyond it and 0 at L before it. With L = 100, a pixel 50 beyond gives 150 /
                    // 200 = 0.75.
                    const float num = ca * dy - sa * dx + L;
                    // A zero length is a hard edge on the line.
                    float t = L > 0 ? num / (2 * L) : (num > 0 ? 1.f : (num < 0 ? 0.f : 0.5f));
                    t = std::clamp(t, 0.f, 1.f);
                    const int v = int(std::lround(t * op * 255));
                    const int b = work[c];
                    // A screen that divides by 256 instead of 255: v = 191 over b = 100 gives 291
                    // - 74 = 217. Two full values give 510 - 254 = 256, which the min brings back
                    // into a byte.
                    out[c] = std::uint8_t(std::min(255, b + v - ((v * b) >> 8)));
                }
            }
        });
        postChanged(false);
    });
}

void QVMask::applyGradient() {
    runSynchronouslyOnImageProcessingQueue([this] {
        // Without a preview the session plane is empty: committing it would blank the shown mask
        // while the mask's own state (a full mask stays full) says otherwise.
        if (!gradientMode_) return;
        // A gradient can change any pixel, so the inverse has to cover the whole plane. The bounds
        // must be set before the group closes, as that is when they are read.
        setWholeRect();
        blendData_ = sessionData_;
        endGroupingLocked();
        gradientMode_ = false;
        std::fill(sessionData_.begin(), sessionData_.end(), 0);
    });
}

// Closes the group without committing, so no undo entry is made.
void QVMask::discardGradient() {
    runSynchronouslyOnImageProcessingQueue([this] {
        if (!gradientMode_) return;
        gradientMode_ = false;
        isGrouping_ = false;
        std::fill(sessionData_.begin(), sessionData_.end(), 0);
        if (firstLayerMode_) {
            // Opening the preview group may have emptied the committed plane of a full mask.
            // Refilling restores it, with undo off because the user's mask ends up as it was.
            runNoUndoBlock([this] { fillMaskLocked(); });
        }
        postChanged(false);
    });
}

bool QVMask::generateLuminanceMask() {
    bool done = false;
    runSynchronouslyOnImageProcessingQueue([&] {
        const QVImage::Ref image = originalImage_;
        if (!image || !image->data() || image->imageWidth() != width_ || image->imageHeight() != height_) {
            QV_LOG_ERROR("luminance mask: the original image is missing or not of the mask's size");
            return;
        }
        const bool wasFull = firstLayerMode_;
        beginGroupingLocked();
        setWholeRect();
        std::vector<std::uint8_t> old;
        if (prepareUndo_ && !wasFull) old = undoDataLocked();
        const float* px = image->data();
        // Rows are stepped by the image's own row length, counted in floats, because it may be
        // longer than the visible pixels.
        const std::size_t stride = image->bytesPerRow() / sizeof(float);
        qv::parallel_rows(height_, [&](std::size_t r0, std::size_t r1) {
            for (std::size_t y = r0; y < r1; ++y) {
                const float* row = px + y * stride;
                std::uint8_t* out = blendData_.data() + y * width_;
                for (std::size_t x = 0; x < width_; ++x) {
                    const float* p = row + 4 * x;
                    const float Y = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
                    const float v = Y * 255.f;
                    // Clamps before converting, as a float outside the byte range must not be
                    // cast. A luminance of 0.5 gives 127, and NaN fails both comparisons and
                    // becomes 0.
                    out[x] = std::uint8_t(v >= 255.f ? 255 : (v > 0.f ? int(v) : 0));
                }
            }
        });
        if (prepareUndo_) {
            if (wasFull) {
                registerUndo([](QVMask& m) { m.fillMask(); });
            } else {
                const QVMaskRect rect = groupRect();
                registerUndo([old = std::move(old), rect](QVMask& m) { m.setUndoData(old, rect); });
            }
        }
        // One inverse for the whole fill: closing the group must not register a second one.
        runNoUndoBlock([this] { endGroupingLocked(); });
        postChanged(false);
        done = true;
    });
    return done;
}

// ---- copy and archive ----

QVMask::Ref QVMask::copy() const {
    Ref m;
    runSynchronouslyOnImageProcessingQueue([&] {
        // Gives nullptr when memory runs out, and copy() then returns that. The group and preview
        // flags are not carried over, so a copy taken in mid-stroke has no open group.
        m = withSize(size());
        if (!m) return;
        m->data_ = data_;
        m->sessionData_ = sessionData_;
        m->blendData_ = blendData_;
        m->firstLayerMode_ = firstLayerMode_;
    });
    return m;
}

void QVMask::encode(qv::KeyedArchiver& a) const {
    runSynchronouslyOnImageProcessingQueue([&] {
        a.encodeBool(firstLayerMode_, "_firstLayerMode");
        a.encodeSize({double(width_), double(height_)}, "_size");
        // A full mask is stored as flag and size alone, and decode rebuilds its bytes. Otherwise
        // the committed plane is written, so a stroke still in progress is not saved.
        if (!firstLayerMode_) {
            // A snapshot in a plane of its own (huge pages, one pass), lent to the archive: the
            // mask may be painted on again before the archive is written.
            auto snapshot = std::make_shared<Plane>(data_.size());
            std::memcpy(snapshot->data(), data_.data(), data_.size());
            const std::span<const std::uint8_t> bytes(snapshot->data(), snapshot->size());
            a.encodeSharedData(qv::PlistData::shared(std::move(snapshot), bytes), "_data");
        }
    });
}

// Runs without the image-processing queue, so it suits a mask that no one else holds yet, as in
// decode. Rows lie back to back, which lets a stripe be handed over as one run of bytes.
template <typename Fill>
void QVMask::fillPlanes(Fill fill) {
    // By stripes on the workers: each maps and writes its own part of the fresh planes.
    qv::parallel_rows(height_, [&](std::size_t r0, std::size_t r1) {
        fill(data_.data() + r0 * width_, blendData_.data() + r0 * width_, (r1 - r0) * width_);
    }, 64);
}

QVMask::Ref QVMask::decode(qv::KeyedUnarchiver& u) {
    const std::optional<qv::ArchiveSize> s = u.decodeSize("_size");
    // Fractions are refused here because withSize would round them down and accept a size the
    // archive does not state.
    if (!s || !std::isfinite(s->width) || !std::isfinite(s->height) || s->width != std::floor(s->width) ||
        s->height != std::floor(s->height)) {
        u.failWithError("mask has no usable \"_size\"");
        return nullptr;
    }
    Ref m = withSize({s->width, s->height});
    if (!m) {
        u.failWithError("mask size " + qv::stringFromSize(*s) + " is out of range");
        return nullptr;
    }
    if (u.decodeBool("_firstLayerMode")) {
        m->firstLayerMode_ = true;
        m->fillPlanes([](std::uint8_t* committed, std::uint8_t* shown, std::size_t n) {
            std::memset(committed, 255, n);
            std::memset(shown, 255, n);
        });
        return m;
    }
    const std::optional<qv::PlistData> d = u.decodeDataContents("_data");
    // Has to pass before copyTo, which writes straight into a plane of exactly planeSize() bytes.
    if (!d || d->size() != m->planeSize()) {
        u.failWithError("mask \"_data\" holds " + std::to_string(d ? d->size() : 0) + " bytes, its size needs " +
                        std::to_string(m->planeSize()));
        return nullptr;
    }
    // Straight from the archive into the committed plane (withSize made it the right size), which
    // the shown plane then copies: the archive's bytes may still be on disk.
    if (!d->copyTo(m->data_.data())) {
        u.failWithError("mask \"_data\" cannot be read");
        return nullptr;
    }
    // Between edits the working plane equals the committed one, so it is copied here. The session
    // plane is left as withSize made it, already zero.
    m->fillPlanes([](const std::uint8_t* committed, std::uint8_t* shown, std::size_t n) { std::memcpy(shown, committed, n); });
    return m;
}
