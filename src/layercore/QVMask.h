#pragma once
// QVMask: the 8-bit mask of one layer (0: the layer does not apply, 255: it applies fully).
//
// Three planes of W*H bytes, rows top first:
//  - committed: the mask between edits,
//  - session: the coverage of the brush stroke being laid down, or the gradient preview,
//  - working: the committed plane with the current edit applied (equal to it between edits).
// Renders read data() (the display plane: the gradient preview while one is shown, else the
// working plane) and nonGradientData() (the working plane).
//
// Every read and write of the planes, the edit-group rectangle and the flags happens on the
// image-processing queue: the operations below run there synchronously (inline when already on
// it); brush stamps from the canvas are queued asynchronously. data(), nonGradientData() and
// the other plane readers must be called on that queue. Edits register their inverses with the
// current document's undo manager and post "QVMaskDidChangeNotification" (object: the mask)
// asynchronously on the main queue; after a brush stamp its user info holds "rect" (qv::Rect of
// the open edit group), otherwise there is none.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Archivable.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"
#include "layercore/QVCropDescription.h"
#include "layercore/QVPoint.h"

extern const char* const QVMaskDidChangeNotification;

// A rectangle of plane pixels, max bounds exclusive. min above max is empty.
struct QVMaskRect {
    std::int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool isEmpty() const { return minX >= maxX || minY >= maxY; }
    bool operator==(const QVMaskRect&) const = default;
};

class QVMask : public qv::Archivable, public std::enable_shared_from_this<QVMask> {
    struct Private {};

public:
    using Ref = std::shared_ptr<QVMask>;
    static constexpr const char* kClassName = "QVMask";
    // Masks larger than this are refused (a damaged or hostile size).
    static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 29;

    // Three zeroed planes of the size (whole pixels). nullptr for a zero, negative, non-finite or
    // oversized size, or when memory runs out.
    static Ref withSize(qv::Size size);
    QVMask(Private, std::size_t width, std::size_t height);
    ~QVMask() override;

    // ---- planes (image-processing queue only) ----
    const std::uint8_t* data() const;             // display plane
    const std::uint8_t* nonGradientData() const;  // working plane
    const std::uint8_t* committedData() const { return data_.data(); }
    const std::uint8_t* sessionData() const { return sessionData_.data(); }

    qv::Size size() const { return {double(width_), double(height_)}; }
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t planeSize() const { return width_ * height_; }

    // An edit group is open and no gradient is previewed (undo and redo are refused meanwhile).
    bool isDrawing() const { return isGrouping_ && !gradientMode_; }
    bool isGrouping() const { return isGrouping_; }
    bool gradientMode() const { return gradientMode_; }
    QVPoint lastPoint() const { return lastPoint_; }
    QVMaskRect groupRect() const { return {minX_, minY_, maxX_, maxY_}; }

    // ---- edit groups ----
    void beginGrouping();
    void endGrouping();
    // Runs the block with undo registration off, then restores the previous setting.
    void runNoUndoBlock(const std::function<void()>& block);

    // ---- brush ----
    // From the canvas: point relative 0..1 to W and H from the bottom-left, the view scale and the
    // pen pressure 0..1. The stamp is queued on the image-processing queue.
    void updateAtRelativePoint(QVPoint point, double brushScale, double pressure);
    // One stroke step: radius relative to min(W, H), opacity 0..1. Runs on the image-processing
    // queue (synchronously when called from elsewhere).
    void updateAtRelativePointWithRadius(QVPoint point, double relativeBrushRadius, double opacity);

    // ---- whole-mask edits (undoable) ----
    void fillMask();
    void invert();
    void clear();
    void setFirstLayerMode(bool full);
    bool firstLayerMode() const { return firstLayerMode_; }

    // ---- undo data ----
    // Committed bytes inside the group rectangle, row after row; none for an empty rectangle.
    std::vector<std::uint8_t> getUndoData() const;
    // Writes the bytes into the rectangle as one edit group (registering the opposite). Bytes
    // that do not fill the rectangle, or a rectangle outside the plane, change nothing.
    void setUndoData(const std::vector<std::uint8_t>& bytes, QVMaskRect rect);
    // Bounding box of the non-zero committed pixels (empty: min at the plane size, max 0).
    QVMaskRect findMinMaxRect() const;

    // ---- gradient and luminance ----
    // Previews a linear ramp: point relative, y up; tilt in radians; length relative to H (half
    // the ramp's width); opacity 0..1.
    void generateGradientAtRelativePoint(QVPoint point, double tilt, double length, double opacity);
    // Commits the preview as one undoable edit; without a preview nothing changes.
    void applyGradient();
    void discardGradient();
    // Fills the mask from the luminance of originalImage. False (and nothing changes) when there
    // is no original image or its size differs from the mask's.
    bool generateLuminanceMask();

    // ---- thumbnail ----
    // The layers panel's picture of the mask: RGBA, 8 bits, the crop's part of the mask (the whole
    // mask without a crop description) scaled to fit `size`, turned by `rotationDegrees` (a
    // multiple of 90: the document's orientation). A full mask shows as grey with a black border;
    // a disabled mask carries a red cross. nullptr for a zero-size crop or target.
    qv::BitmapRef snapshotScaledToSize(qv::Size size, double rotationDegrees, const QVCropDescription::Ref& crop) const;

    // ---- copy and archive ----
    // Same size, planes and full flag; brush settings at their defaults, enabled, no original image.
    Ref copy() const;
    std::string archiveClassName() const override { return kClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    // Refuses (failing the unarchiver) a missing or unusable "_size" and a "_data" whose length
    // is not W*H.
    static Ref decode(qv::KeyedUnarchiver& unarchiver);

    // ---- settings ----
    double brushRadius() const { return brushRadius_; }  // screen pixels
    void setBrushRadius(double v) { brushRadius_ = v; }
    double opacity() const { return opacity_; }
    void setOpacity(double v) { opacity_ = v; }
    double softness() const { return softness_; }
    void setSoftness(double v) { softness_ = v; }
    bool penAdjustOpacity() const { return penAdjustOpacity_; }
    void setPenAdjustOpacity(bool v) { penAdjustOpacity_ = v; }
    bool penAdjustRadius() const { return penAdjustRadius_; }
    void setPenAdjustRadius(bool v) { penAdjustRadius_ = v; }
    bool eraseMode() const { return eraseMode_; }
    void setEraseMode(bool v) { eraseMode_ = v; }
    bool smartMode() const { return smartMode_; }
    void setSmartMode(bool v) { smartMode_ = v; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool v) { enabled_ = v; }
    bool prepareUndo() const { return prepareUndo_; }
    const QVImage::Ref& originalImage() const { return originalImage_; }
    void setOriginalImage(QVImage::Ref image) { originalImage_ = std::move(image); }

private:
    // The *Locked operations run on the image-processing queue.
    void beginGroupingLocked();
    void endGroupingLocked();
    void fillMaskLocked();
    void setUndoDataLocked(const std::vector<std::uint8_t>& bytes, QVMaskRect rect);
    std::vector<std::uint8_t> undoDataLocked() const;
    QVMaskRect minMaxRectLocked() const;
    void strokeLocked(QVPoint point, double relativeBrushRadius, double opacity);
    void layStamp(double x, double y, double rOut, int n, int opacityByte, const std::vector<std::uint8_t>& stamp,
                  const int* table);
    void registerUndo(std::function<void(QVMask&)> action);
    void postChanged(bool withRect);
    void setWholeRect();
    // Writes the committed and shown planes of a mask being made, by stripes: fill(committed,
    // shown, bytes) for each.
    template <typename Fill>
    void fillPlanes(Fill fill);

    // Plane memory comes zeroed from the system, and a plane made with a size alone is not
    // written again: a plane nobody paints is never mapped, and one filled right away (from a
    // document, or full) is written once. Large planes are mapped in huge pages, as every page
    // fault costs much on virtual machines. Planes keep their size for the mask's life.
    static void* allocatePlane(std::size_t bytes);
    static void freePlane(void* p, std::size_t bytes) noexcept;
    template <typename T>
    struct ZeroedAllocator {
        using value_type = T;
        ZeroedAllocator() = default;
        template <typename U>
        ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
        T* allocate(std::size_t n) {
            if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
            return static_cast<T*>(allocatePlane(n * sizeof(T)));
        }
        void deallocate(T* p, std::size_t n) noexcept { freePlane(p, n * sizeof(T)); }
        template <typename U>
        void construct(U*) noexcept {}  // value-initialised: calloc's zeros already are
        template <typename U, typename... Args>
        void construct(U* p, Args&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
        template <typename U>
        bool operator==(const ZeroedAllocator<U>&) const noexcept { return true; }
    };
    using Plane = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

    std::size_t width_, height_;
    Plane data_;
    Plane sessionData_;
    Plane blendData_;
    QVPoint lastPoint_{};
    bool isGrouping_ = false;
    bool gradientMode_ = false;
    bool prepareUndo_ = true;
    std::int32_t minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
    bool penAdjustOpacity_ = false;
    bool penAdjustRadius_ = false;
    bool firstLayerMode_ = false;
    bool eraseMode_ = false;
    bool smartMode_ = false;
    bool enabled_ = true;
    double brushRadius_ = 125;
    double opacity_ = 0.5;
    double softness_ = 1.0;
    QVImage::Ref originalImage_;
};
