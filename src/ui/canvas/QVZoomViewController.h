#pragma once
// The zoom navigator: a small floating panel over the editing area with a thumbnail of the whole
// image, a white frame over the part the canvas shows, a zoom slider in percent and a close
// button. Dragging the frame pans the canvas, the slider zooms it, and the panel moves by its top
// strip, staying inside the editing area less its insets.
//  - QVZoomView draws the thumbnail and the frame and turns frame drags into region moves;
//  - QVDragView is the panel itself and moves it;
//  - QVZoomViewController owns the panel and talks to its delegate (the preview controller).
// The geometry counts y upwards as the canvas does (QVCanvasGeometry.h); the thumbnail turns
// with the image's orientation.

#include <QImage>
#include <QWidget>
#include <functional>

#include "ui/canvas/QVCanvasGeometry.h"

class QLabel;
namespace qv {
class MainQueue;
}
class QVSlider;
class QVZoomViewController;

class QVZoomViewControllerDelegate {
public:
    virtual ~QVZoomViewControllerDelegate() = default;
    virtual void zoomViewControllerDidMoveRegionBy(QVZoomViewController* controller, qvcanvas::Point offset) = 0;
    virtual void zoomViewControllerDidChangeScale(QVZoomViewController* controller, double scale) = 0;
};

class QVZoomView : public QWidget {
public:
    explicit QVZoomView(QWidget* parent = nullptr);

    // A zero size keeps the previous full-image size.
    void setImage(const QImage& image, qvcanvas::Size originalSize);
    const QImage& image() const { return image_; }
    void setRealRegion(qvcanvas::Rect region);
    qvcanvas::Rect realRegion() const { return realRegion_; }
    qvcanvas::Size originalSize() const { return originalSize_; }
    double originalScale() const { return originalScale_; }
    void clear();
    bool isDragging() const { return mouseDragInProgress_; }
    void setCallback(std::function<void(double dx, double dy)> cb) { callback_ = std::move(cb); }
    // The thumbnail's turn (0, 90, 180, 270 counter-clockwise).
    void setRotation(int degrees);
    int rotation() const { return rotation_; }
    // Bounds in the view's own axes (exchanged at 90 and 270).
    qvcanvas::Rect logicalBounds() const;
    qvcanvas::Rect imageRect() const;
    qvcanvas::Rect frameRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qvcanvas::Point logicalPoint(QPointF widgetPoint) const;

    QImage image_;
    qvcanvas::Size originalSize_{};
    double originalScale_ = 0;
    qvcanvas::Rect realRegion_{};
    qvcanvas::Point dragOffset_{};
    bool mouseDragInProgress_ = false;
    int rotation_ = 0;
    std::function<void(double, double)> callback_;
};

class QVDragView : public QWidget {
public:
    explicit QVDragView(QWidget* parent = nullptr);
    // Where a drag may start, in Qt axes; by default the top strip 31 points high.
    void setDragArea(QRect area) { dragArea_ = area; }
    QRect dragArea() const;
    void setEdgeInsets(qvcanvas::Insets insets) { edgeInsets_ = insets; }
    qvcanvas::Insets edgeInsets() const { return edgeInsets_; }
    bool isDragging() const { return dragging_; }
    // Moves the panel to `origin` (Qt axes, in the parent) kept inside the allowed area.
    void moveValidated(QPoint origin);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect dragArea_;
    QPointF dragOrigin_;
    bool dragging_ = false;
    qvcanvas::Insets edgeInsets_{};
};

class QVZoomViewController {
public:
    static constexpr int kPanelWidth = 200;
    static constexpr int kPanelHeight = 196;

    // The close callback runs on `queue` (the process's main queue by default).
    explicit QVZoomViewController(QVZoomViewControllerDelegate* delegate = nullptr, qv::MainQueue* queue = nullptr);
    ~QVZoomViewController();

    // The panel, built on first use (loadView).
    QVDragView* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    QVZoomView* zoomView();
    QVSlider* scaleSlider();
    QLabel* percentLabel();
    QWidget* closeButton();

    void setDelegate(QVZoomViewControllerDelegate* d) { delegate_ = d; }
    void setMinScaleMaxScaleCurrentScale(double minScale, double maxScale, double currentScale);
    void setScale(double scale);
    void setVisibleRegion(qvcanvas::Rect region);
    void setPreviewImage(const QImage& image, qvcanvas::Size originalSize);
    void setOrientation(int orientation);
    void clear();
    bool isDragging() const;
    void scaleSliderValueDidChange();
    void close();
    void setCloseMode(bool over);
    void setDraggingAreaEdgeInsets(qvcanvas::Insets insets);
    qvcanvas::Insets draggingAreaEdgeInsets() const { return draggingAreaEdgeInsets_; }
    void setCloseCallback(std::function<void()> cb) { closeCallback_ = std::move(cb); }

    double min() const { return min_; }
    double max() const { return max_; }
    double scale() const { return scale_; }
    int orientation() const { return orientation_; }

private:
    void loadView();
    void updatePercentLabel();

    QVZoomViewControllerDelegate* delegate_;
    qv::MainQueue* queue_;
    QVDragView* view_ = nullptr;
    // The panel may go with the canvas it was put in (the window closing first): then none of
    // it is kept, and the next use builds it again.
    QMetaObject::Connection viewGone_;
    QVZoomView* zoomView_ = nullptr;
    QVSlider* scaleSlider_ = nullptr;
    QLabel* percentLabel_ = nullptr;
    QWidget* closeButton_ = nullptr;
    double min_ = 0, max_ = 0, scale_ = 0;
    int orientation_ = 1;
    std::function<void()> closeCallback_;
    qvcanvas::Insets draggingAreaEdgeInsets_{};
};
