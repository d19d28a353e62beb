#pragma once
// QVImageViewDelegate: how the canvas gets its pixels and reports what the user did. The view
// never renders or edits the document; it asks its delegate for the whole image when an image
// or crop is set, for a render of the visible region once it has been still for 0.2 seconds,
// and for the brush cursor and radius, and tells it about region changes, strokes, crop edits,
// right clicks and action clicks. Every call is made on the main thread; the view does not own
// its delegate, which must outlive it or be cleared first.
//
// Units: regions are rectangles in pixels of the cropped image, y from its bottom edge; scales
// are device pixels per image pixel; relative points are fractions of width - 1 and height - 1
// (0 to 1 inside the image); the brush radius is in view points on both sides.

#include <QCursor>
#include <any>
#include <functional>

#include "image/QVImage.h"
#include "layercore/QVCropDescription.h"
#include "ui/canvas/QVCanvasGeometry.h"

class QMouseEvent;
class QVImageView;

class QVImageViewDelegate {
public:
    using PreviewCompletion = std::function<void(QVImage::Ref)>;

    virtual ~QVImageViewDelegate() = default;

    // 1. After a reported region change (the preview was just hidden, the 0.2-second request not
    // armed yet), and on every drag event of a hand pan. The delegate may set the view's
    // forceSchedulePreviewRequest.
    virtual void imageViewDidUpdateRegion(QVImageView* view, qvcanvas::Rect region, double scale) = 0;
    // 2. 0.2 seconds after the last region change: render the view's visibleRegion at
    // visibleSize x contentsScale and call `completion` once on the main thread, or never.
    virtual void imageViewGenerateNewPreview(QVImageView* view, PreviewCompletion completion) = 0;
    // 3. A right click, or a click with Control, outside crop mode; whether it lies inside the
    // displayed image.
    virtual void imageViewDidReceiveRightClick(QVImageView* view, QMouseEvent* event, bool insidePreview) = 0;
    // 4. A point of a brush stroke, relative to the uncropped image, with the pointer's pressure
    // (a tablet's, 1.0 for a mouse).
    virtual void imageViewDidDrawAtRelatedPoint(QVImageView* view, qvcanvas::Point point, double pressure) = 0;
    // 5. A stroke begins (before message 4 for the same point).
    virtual void imageViewDidBeginDrawing(QVImageView* view) = 0;
    // 6. Every mouse-up in brush mode, also without a begin.
    virtual void imageViewDidEndDrawing(QVImageView* view) = 0;
    // 7. An armed action click inside the image: the point relative to the uncropped image (what
    // an effect's relative centre means) and the context given when it was armed.
    virtual void imageViewDidActionClickAtPoint(QVImageView* view, qvcanvas::Point point, const std::any& context) = 0;
    // 8. Every drag step in crop mode: a new description in pixels of the uncropped image.
    virtual void imageViewDidModifyCropDescription(QVImageView* view, QVCropDescription::Ref description) = 0;
    // 9. When an image or crop is set: the picture of `rect` scaled to `size`. The view asks with
    // the second form, whose `done` takes the tile on the main thread, at once or later; by
    // default it answers at once with the first.
    virtual QVImage::Ref imageViewTileForRect(QVImageView* view, qvcanvas::Rect rect, qvcanvas::Size size,
                                              bool originalSource) = 0;
    virtual void imageViewRequestTileForRect(QVImageView* view, qvcanvas::Rect rect, qvcanvas::Size size,
                                             bool originalSource, std::function<void(QVImage::Ref)> done) {
        done(imageViewTileForRect(view, rect, size, originalSource));
    }
    // 10. The unedited picture of the same visible region (for the twin, and the quick compare).
    virtual QVImage::Ref originalPreviewImageForImageView(QVImageView* view) = 0;
    // 11. The cursor over the brush area.
    virtual QCursor cursorForDrawingInImageView(QVImageView* view) = 0;
    // 12. The brush radius in view points.
    virtual double brushRadiusForDrawingInImageView(QVImageView* view) = 0;
    // 13. Before every preview request; false suppresses it.
    virtual bool canSchedulePreviewRequestForImageView(QVImageView* view) = 0;
};
