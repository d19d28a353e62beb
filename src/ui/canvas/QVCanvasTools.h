#pragma once
// The canvas's tools: what the left button does in each mode of an image view. The view keeps the
// rules all tools share (a right click or control-click, navigation switched off, an armed action
// click, the pointer's place, the double click) and hands the rest to the tool of its mode:
//  - navigate: a drag pans a picture larger than the working area; a double click toggles fit
//    and actual size;
//  - hand (the space bar's, or move mode): every drag pans, and once it ends the tool the user
//    came from comes back unless the space bar is still held;
//  - crop: moves, resizes and turns the crop frame, and takes the button before the view's rules;
//  - brush: strokes with the pointer's pressure inside the brush area.
// The tools hold no state of their own: a drag under way is the views' shared state. Main thread
// only.
//
// QVCanvasOverlay: something the view paints over its pictures, in the view's axes; the view
// paints its list of them in order.

#include <QCursor>

#include "ui/canvas/QVCanvasGeometry.h"
#include "ui/canvas/QVCanvasViewport.h"

class QMouseEvent;
class QPainter;
class QVImageView;

class QVCanvasToolHandler {
public:
    virtual ~QVCanvasToolHandler() = default;
    // The tool of `tool`.
    static QVCanvasToolHandler& forTool(QVCanvasTool tool);

    // Whether the tool takes the left button before the view's own rules.
    virtual bool takesButtonFirst() const { return false; }
    virtual void press(QVImageView& view, QMouseEvent* event) = 0;
    // The pointer moved with the left button held, or without it.
    virtual void drag(QVImageView& view, QMouseEvent* event) = 0;
    virtual void hover(QVImageView&, qvcanvas::Point) {}
    virtual void release(QVImageView& view) = 0;
    // A double click ended while this was the view's tool.
    virtual void doubleClicked(QVImageView&) {}
    virtual QCursor cursor(const QVImageView& view) const = 0;
    // Where the tool's cursor applies, in the view's axes.
    virtual qvcanvas::Rect actionRect(const QVImageView& view) const = 0;
};

class QVCanvasOverlay {
public:
    virtual ~QVCanvasOverlay() = default;
    virtual void paint(QPainter& painter, const QVImageView& view) const = 0;
};

// The crop frame's overlay: shade, border, guides or rotation grid, handles.
class QVCropOverlay final : public QVCanvasOverlay {
public:
    void paint(QPainter& painter, const QVImageView& view) const override;
};
