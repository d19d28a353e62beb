// Crop mode of the image view: the uncropped image under a fixed frame centred in the working
// area, move, resize and rotate gestures rebuilt from the state saved at mouse-down, and the
// overlay (shade, border, guides or rotation grid, handles).

#include <numbers>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/bars/QVBrushCursor.h"
#include "ui/canvas/QVCanvasTransforms.h"
#include "ui/canvas/QVImageView.h"
#include "ui/controls/QVColors.h"
#include "ui/services/QVPopoverManager.h"

using qvcanvas::Point;
using qvcanvas::Rect;
using qvcanvas::Size;

namespace {

// Crop state is held as relativeCropRect_, in fractions of the uncropped image, plus cropRotation_
// in radians, so it does not depend on zoom or widget size. Each change goes through a KTRect in
// image pixels, is constrained to the image there, and returns to fractions through
// setSessionCropRect. A gesture runs press, drag, release: the press saves the state, drags start
// again from that saved state and report a new description to the delegate, and the release makes
// the result the new saved state. Frame, picture placement, zones and overlay are then derived
// from the current fractions.
bool isFreeRatio(Size r) { return r.width == 0 && r.height == 0; }
// The constant in both fields is a marker and no real proportion, so it has to be recognised
// before the value is used or replaced as a ratio.
bool isImageRatio(Size r) {
    return r.width == QVCropDescription::kImageAspectRatio && r.height == QVCropDescription::kImageAspectRatio;
}
}  // namespace

// Takes the first size with an area: the uncropped layer, then the size the crop description gave,
// then the cropped layer. Fractions turn into pixels through this size, so a description set
// before any uncropped image still gets a usable base.
Size QVImageView::uncroppedSize() const {
    if (original_.bounds.width > 0 && original_.bounds.height > 0) return original_.bounds;
    if (descriptionImageSize_.width > 0 && descriptionImageSize_.height > 0) return descriptionImageSize_;
    return viewport_.layer().bounds;
}

double QVImageView::originalLayerFitScale() const {
    return qvcanvas::originalLayerFitScale(workingBounds(), uncroppedSize());
}

Size QVImageView::minimumCropSize() const {
    const double fit = originalLayerFitScale();
    // A view not laid out yet has no room: its fit scale is not a scale, and the minimum would
    // come out infinite or negative.
    if (!(fit > 0) || !std::isfinite(fit)) return {15, 15};
    return qvcanvas::minimumCropSize(uncroppedSize(), fit);
}

// The 0.95 must stay equal to the one in validateOriginalLayerPositioning, or the frame and the
// picture under it would differ in scale. With a fit scale of 0.5 both are drawn at 0.475.
Rect QVImageView::cropRectInViewCoordinates() const {
    return qvcanvas::cropRectInViewCoordinates(workingBounds(), uncroppedSize(), originalLayerFitScale() * 0.95,
                                               relativeCropRect_, rotation(), viewport_.topBarHeight());
}

// Fractions become image pixels: on a 4000 by 3000 image, {0.25, 0, 0.5, 1} gives {1000, 0, 2000,
// 3000}. The rectangle itself stays unrotated and the angle is set beside it.
KTRect::Ref QVImageView::cropRectWithBaseRect(Rect relative, double rotation) const {
    const Rect pixels = qvcanvas::multiplyRect(uncroppedBounds(), relative);
    KTRect::Ref r = KTRect::rectWithCGRect(qvcanvas::toEngine(pixels), qvcanvas::toEngine(cropAspectRatio_));
    r->setRotation(rotation);
    return r;
}

KTRect::Ref QVImageView::cropRect() const { return cropRectWithBaseRect(relativeCropRect_, cropRotation_); }
// Reads the saved state, while setSessionCropRect writes the current one. A rectangle stored there
// shows up here only after prepareForCropModification.
KTRect::Ref QVImageView::sessionCropRect() const { return cropRectWithBaseRect(savedRelativeCropRect_, savedCropRotation_); }

void QVImageView::setSessionCropRect(const KTRect::Ref& r) {
    qv::Rect unrotated;
    double rotation = 0;
    r->getCGRect(&unrotated, &rotation);
    cropRotation_ = rotation;
    relativeCropRect_ = qvcanvas::relativeRectFromRect(qvcanvas::fromEngine(unrotated), uncroppedSize());
    // A free or image ratio is a marker that must survive the round trip; any other ratio is taken
    // from the rectangle.
    if (!isImageRatio(cropAspectRatio_) && !isFreeRatio(cropAspectRatio_)) cropAspectRatio_ = qvcanvas::fromEngine(r->aspectRatio());
}

void QVImageView::prepareForCropModification() {
    savedRelativeCropRect_ = relativeCropRect_;
    savedCropRotation_ = cropRotation_;
}

// Ending a gesture is the same copy as starting one: the current crop becomes the state the next
// gesture starts from.
void QVImageView::finalizeCropModification() { prepareForCropModification(); }

void QVImageView::setCropDescription(const QVCropDescription::Ref& d) {
    if (!d) return;
    cropAspectRatio_ = qvcanvas::fromEngine(d->aspectRatio());
    cropGuidesType_ = d->guidesType();
    adjustingRotation_ = d->isAdjustingRotation();
    // Must precede the constraint below, since uncroppedBounds and minimumCropSize fall back on
    // this size while the uncropped layer has none.
    descriptionImageSize_ = qvcanvas::fromEngine(d->imageSize());
    KTRect::Ref r = KTRect::rectWithCGRect(d->cropRect(), d->aspectRatio());
    r->setRotation(d->rotation());
    r->constrainByRect(qvcanvas::toEngine(uncroppedBounds()), minimumCropSize().width);
    setSessionCropRect(r);
    // In crop mode the saved rectangle and angle are left alone, so a description that arrives
    // during a drag does not shift the drag's starting point. In other modes the saved state
    // follows at once.
    if (shared_->tool == QVCanvasTool::Crop) performCropValidationsAndDisplay();
    else prepareForCropModification();
}

QVCropDescription::Ref QVImageView::cropDescription() const {
    auto d = QVCropDescription::make();
    d->setGuidesType(cropGuidesType_);
    d->setRotation(cropRotation_);
    d->setAspectRatio(qvcanvas::toEngine(cropAspectRatio_));
    d->setImageSize(qvcanvas::toEngine(uncroppedSize()));
    // Only the description gets the rounded rectangle. relativeCropRect_ keeps its exact
    // fractions, so rounding does not build up over repeated calls.
    d->setCropRect(qvcanvas::toEngine(qvcanvas::roundedCropRect(qvcanvas::multiplyRect(uncroppedBounds(), relativeCropRect_))));
    return d;
}

void QVImageView::validateOriginalLayerPositioning() {
    if (originalPicture_.isNull()) return;
    const Rect rel = relativeCropRect_;
    // The anchor goes to the centre of the crop, so {0.2, 0.1, 0.4, 0.6} gives {0.4, 0.4}. Scale
    // and rotation then act about that point, and the position set at the end brings it to the
    // middle of the working area.
    setAnchorPointAdjustingPosition(original_, {rel.x + rel.width / 2, rel.y + rel.height / 2});
    const double s = originalLayerFitScale() * 0.95;
    // A pure scale turned by -rotation (counter-clockwise positive): the crop, turned one way in
    // the image, stands upright on screen.
    const double a = -cropRotation_;
    // With s = 0.5 and no crop rotation this gives a = d = 0.5 and b = c = 0. With a crop rotation
    // of pi/2 it gives a = d = 0, b = -0.5 and c = 0.5.
    original_.a = s * std::cos(a);
    original_.b = s * std::sin(a);
    original_.c = -s * std::sin(a);
    original_.d = s * std::cos(a);
    original_.position = workingLayerBounds().center();
    update();
}

void QVImageView::performCropValidationsAndDisplay() {
    validateOriginalLayerPositioning();
    // The preview lies over the base picture and shows the cropped image's region, so it would
    // cover the uncropped picture.
    hidePreviewLayer();
    update();
}

int QVImageView::sideForPoint(Point p) const { return qvcanvas::sideForPoint(cropRectInViewCoordinates(), p); }

void QVImageView::enterCropMode() {
    fitToContainerAnimated(false);
    navigationEnabled_ = false;
    // The search keeps a second entry into crop mode from listing the overlay twice, which would
    // paint the shade twice and darken it.
    if (std::find(overlays_.begin(), overlays_.end(), &cropOverlay_) == overlays_.end()) overlays_.push_back(&cropOverlay_);
    performCropValidationsAndDisplay();
    croppedHidden_ = true;
    originalHidden_ = false;
    // Takes the zone from the last known pointer place, so handle highlight and cursor fit before
    // the pointer moves again.
    if (lastPointer_) cropActiveSide_ = sideForPoint(viewPointForWidgetPoint(*lastPointer_));
    update();
}

void QVImageView::leaveCropMode() {
    fitToContainerAnimated(false);
    navigationEnabled_ = true;
    overlays_.erase(std::remove(overlays_.begin(), overlays_.end(), &cropOverlay_), overlays_.end());
    originalHidden_ = true;
    // The cropped base picture returns only if no preview is in the tree to stand in for it.
    croppedHidden_ = previewInTree_;
    update();
}

// ---- the gesture ----

void QVImageView::cropMouseDown(Point p) {
    startDragLocation_ = prevDragLocation_ = p;
    // The zone follows the pointer as it moves; a press that comes without a move before it
    // takes the zone of its own point.
    cropActiveSide_ = sideForPoint(p);
    // Every drag event until the release is computed from this copy.
    prepareForCropModification();
    shared_->dragging = true;
    invalidateCursorRects();
    update();
}

void QVImageView::cropMouseDragged(Point p) {
    // Start minus current, so the sign is opposite to the pointer's movement. Move and resize use
    // the whole distance since the press on the saved rectangle, so limits hit on the way leave no
    // trace once the pointer comes back.
    const Point d{startDragLocation_.x - p.x, startDragLocation_.y - p.y};
    KTRect::Ref r = sessionCropRect();
    const double f = originalLayerFitScale();
    const Size m = minimumCropSize();
    const int zone = cropActiveSide_;
    if (zone == qvcanvas::kCropZoneMove) {
        // The frame stays put and the picture slides under it, so the crop moves against the
        // pointer: 50 points to the right at a fit scale of 0.5 add -100 image pixels.
        r->addTranslation(d.x / f, d.y / f);
        r->setAnchorPoint(8);
    } else if (zone == qvcanvas::kCropZoneRotate) {
        // Far from the frame: nothing changes, but the rectangle is still validated and reported.
    } else if (zone & qvcanvas::kCropZoneRotate) {
        // The far zone equals kCropZoneRotate exactly and has to be tested first, because this bit
        // test would match it too.
        adjustingRotation_ = true;
        const Point c = cropRectInViewCoordinates().center();
        // Unlike move and resize, rotation goes step by step from the previous point, so the saved
        // angle must advance with it. The saved rectangle does not, so each angle is constrained
        // afresh from the crop as it was at the press. An empty result leaves the angle as it was.
        if (auto t = qvcanvas::cropRotationStep(prevDragLocation_, p, c, savedCropRotation_)) {
            r->setRotation(*t);
            cropRotation_ = savedCropRotation_ = *t;
        }
        invalidateCursorRects();
    } else {
        const qvcanvas::CropResize resize = qvcanvas::cropResizeForZone(zone, d);
        r->setAnchorPoint(resize.anchor);
        qv::Rect saved;
        cropRectWithBaseRect(savedRelativeCropRect_, savedCropRotation_)->getCGRect(&saved, nullptr);
        // The offset is worked out from the unrotated size at the press and the minimum size, both
        // in image pixels; the fit scale converts the pointer's distance.
        const Point offset = qvcanvas::cropResizeOffset(resize, f, {saved.width, saved.height}, m);
        r->addOffset(offset.x, offset.y);
    }
    r->constrainByRect(qvcanvas::toEngine(uncroppedBounds()), m.width);
    // Comes before the display update and the delegate call, as both read the crop stored here.
    setSessionCropRect(r);
    performCropValidationsAndDisplay();
    regionDidChange();
    if (delegate_) delegate_->imageViewDidModifyCropDescription(this, cropDescription());
    // Updated last, because the rotation step above needs the point of the event before.
    prevDragLocation_ = p;
}

void QVImageView::cropMouseUp() {
    // Cleared before the cursor is rebuilt, since cropCursor chooses between the closed and the
    // open hand by this flag.
    shared_->dragging = false;
    adjustingRotation_ = false;
    finalizeCropModification();
    invalidateCursorRects();
    update();
}

// ---- cursor of crop mode ----

QCursor QVImageView::cropCursor() const {
    const double a = viewport_.rotationDegrees() * 2 * std::numbers::pi / 360;
    const int zone = cropActiveSide_;
    if (zone == qvcanvas::kCropZoneRotate) return Qt::ArrowCursor;
    if (zone & qvcanvas::kCropZoneRotate) {
        // During a drag cropActiveSide_ keeps the pressed zone, so the zone under the last drag
        // point is looked up to let the arrow turn with the pointer.
        const int z = shared_->dragging ? sideForPoint(prevDragLocation_) : zone;
        return QVBrushCursor::rotationCursor(a + qvcanvas::rotationCursorAngle(z));
    }
    if (zone == qvcanvas::kCropZoneMove) return shared_->dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    const int edges = zone & (qvcanvas::kCropZoneTop | qvcanvas::kCropZoneRight | qvcanvas::kCropZoneBottom |
                              qvcanvas::kCropZoneLeft);
    using namespace qvcanvas;
    // With y upwards the line from bottom left to top right rises at 45 degrees, hence plus pi/4;
    // the other diagonal takes minus pi/4. Adding a makes up for the view's own rotation.
    if (edges == (kCropZoneBottom | kCropZoneLeft) || edges == (kCropZoneTop | kCropZoneRight))
        return QVBrushCursor::leftRightCursor(a + std::numbers::pi / 4);
    if (edges == (kCropZoneBottom | kCropZoneRight) || edges == (kCropZoneTop | kCropZoneLeft))
        return QVBrushCursor::leftRightCursor(a - std::numbers::pi / 4);
    if (edges == kCropZoneLeft || edges == kCropZoneRight) return QVBrushCursor::leftRightCursor(a);
    return QVBrushCursor::leftRightCursor(a + std::numbers::pi / 2);
}

// ---- the overlay ----

void QVImageView::drawGrid(QPainter& p) const {
    using namespace qvcanvas;
    const Rect b = bounds();
    const Rect r = cropRectInViewCoordinates();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // 1. The outside shaded.
    QPainterPath shade;
    // The area inside both rectangles counts as crossed twice and stays unfilled. With winding
    // fill the crop itself could be shaded too.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(toQt(b));
    shade.addRect(toQt(r));
    p.fillPath(shade, QColor::fromRgbF(0, 0, 0, 0.75));

    // 2. Edges on whole points.
    double minX = std::round(r.minX()), maxX = std::round(r.maxX()), minY = std::round(r.minY()),
           maxY = std::round(r.maxY());
    const double midX = std::round(r.midX()), midY = std::round(r.midY());
    // 3. Colours.
    const QColor light = cropActiveSide_ == kCropZoneRotate ? QColor(Qt::lightGray) : QColor(Qt::white);
    const QColor dark = QColor::fromRgbF(0, 0, 0, 0.55);
    QColor guide = light;
    guide.setAlphaF(0.75);
    auto line = [&](const QColor& c, double x0, double y0, double x1, double y1) {
        p.setPen(QPen(c, 1));
        p.drawLine(QPointF(x0, y0), QPointF(x1, y1));
    };
    // 4. Border: light outside, black one point inside.
    line(light, minX, minY, maxX, minY);
    // The axes point upwards, so minY is the bottom edge and adding 1 moves inside the frame.
    line(Qt::black, minX, minY + 1, maxX, minY + 1);
    line(light, minX, maxY, maxX, maxY);
    line(Qt::black, minX, maxY - 1, maxX, maxY - 1);
    line(light, minX, minY, minX, maxY);
    line(Qt::black, minX + 1, minY + 1, minX + 1, maxY - 1);
    line(light, maxX, minY, maxX, maxY + 1);
    line(Qt::black, maxX - 1, minY + 1, maxX - 1, maxY - 1);

    if (adjustingRotation_) {
        // 5. A 40-point grid with the centre in the middle of a cell.
        const QColor grid = QColor::fromRgbF(1, 1, 1, 0.7);
        // For minX 100, midX 300 and maxX 500, ceil(220 / 40) = 6 gives 12 lines from x = 40 to
        // 480. The test in the loop keeps 120 to 480, and the centre falls between 280 and 320.
        const int nx = 2 * int(std::ceil((midX + 20 - minX) / 40));
        for (int i = 0; i < nx; ++i) {
            const double x = midX - 20 - (nx / 2) * 40 + 40 * i;
            if (x > minX && x < maxX) line(grid, x, minY, x, maxY);
        }
        const int ny = 2 * int(std::ceil((midY + 20 - minY) / 40));
        for (int i = 0; i < ny; ++i) {
            const double y = midY - 20 - (ny / 2) * 40 + 40 * i;
            if (y > minY && y < maxY) line(grid, minX, y, maxX, y);
        }
    } else {
        // 6. Guides, each with a dark line to either side.
        const auto [f1, f2] = cropGuideFractions(cropGuidesType_);
        // With minX 100, maxX 400 and a fraction of 0.5 the guide is at 250 and its dark lines at
        // 249 and 251.
        for (double f : {f1, f2}) {
            const double x = minX + f * (maxX - minX);
            line(dark, x - 1, minY + 1, x - 1, maxY - 1);
            line(dark, x + 1, minY + 1, x + 1, maxY - 1);
            line(guide, x, minY, x, maxY);
            const double y = minY + f * (maxY - minY);
            line(dark, minX + 1, y - 1, maxX - 1, y - 1);
            line(dark, minX + 1, y + 1, maxX - 1, y + 1);
            line(guide, minX + 1, y, maxX - 1, y);
        }
    }

    // 7. Handles just outside the frame.
    minX -= 1;
    minY -= 1;
    maxX += 2 / contentsScale();
    maxY += 2 / contentsScale();
    struct Handle {
        int zone;
        std::vector<QPointF> points;
    };
    // Corner handles are L shapes reaching 8 points along each edge and 3 outwards; side handles
    // are bars 16 long and 3 thick about the edge's middle.
    const std::vector<Handle> handles = {
        {kCropZoneBottom | kCropZoneLeft,
         {{minX, minY}, {minX + 8, minY}, {minX + 8, minY - 3}, {minX - 3, minY - 3}, {minX - 3, minY + 8}, {minX, minY + 8}}},
        {kCropZoneTop | kCropZoneLeft,
         {{minX, maxY}, {minX + 8, maxY}, {minX + 8, maxY + 3}, {minX - 3, maxY + 3}, {minX - 3, maxY - 8}, {minX, maxY - 8}}},
        {kCropZoneBottom | kCropZoneRight,
         {{maxX, minY}, {maxX - 8, minY}, {maxX - 8, minY - 3}, {maxX + 3, minY - 3}, {maxX + 3, minY + 8}, {maxX, minY + 8}}},
        {kCropZoneTop | kCropZoneRight,
         {{maxX, maxY}, {maxX, maxY - 8}, {maxX + 3, maxY - 8}, {maxX + 3, maxY + 3}, {maxX - 8, maxY + 3}, {maxX - 8, maxY}}},
        {kCropZoneLeft, {{minX, midY - 8}, {minX - 3, midY - 8}, {minX - 3, midY + 8}, {minX, midY + 8}}},
        {kCropZoneRight, {{maxX, midY - 8}, {maxX + 3, midY - 8}, {maxX + 3, midY + 8}, {maxX, midY + 8}}},
        {kCropZoneBottom, {{midX - 8, minY}, {midX - 8, minY - 3}, {midX + 8, minY - 3}, {midX + 8, minY}}},
        {kCropZoneTop, {{midX - 8, maxY}, {midX - 8, maxY + 3}, {midX + 8, maxY + 3}, {midX + 8, maxY}}},
    };
    for (const Handle& h : handles) {
        QPainterPath path;
        path.moveTo(h.points.front());
        for (std::size_t i = 1; i < h.points.size(); ++i) path.lineTo(h.points[i]);
        path.closeSubpath();
        // Stroked before the fill, so the fill covers the inner half of the outline.
        p.strokePath(path, QPen(Qt::black, 1));
        // The whole zone is compared, so a corner lights up without its neighbouring sides, and
        // the rotate zones light none.
        p.fillPath(path, h.zone == cropActiveSide_ ? QVColors::QVOrangeColor() : QColor(128, 128, 128));
    }
    p.restore();
}
