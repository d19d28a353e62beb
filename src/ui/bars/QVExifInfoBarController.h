#pragma once
// The thin bar under the canvas. At the left, facts about the document's image: the exposure
// spread of the bracket (" EV  -2.0....+0.0....+2.0 "), the number of frames, ISO, focal length,
// aperture and shutter time; at the right the pixel size and the bit depth; in the middle a zoom
// control that the main window shows or hides. Built in code.
//
// The zoom control stays centred while that leaves it clear of the facts on both sides; when the
// bar is too narrow for that it sits in the middle of the room between them, and when even that
// room is too small it gives way (hidden) until the bar widens again: it never covers a fact.
//
// Missing facts leave their field empty: a zero (or unreadable) ISO, focal length, aperture, bit
// depth or shutter time, fewer than two frames. Frames whose exposure value is unknown count as
// frames but not in the exposure spread, which needs two known values.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <set>

#include "image/QVImage.h"

class QLabel;
class QVInfoBarTextField;
class QVInfoBarZoomControlView;
namespace qv {
class MainQueue;
}

class QVExifInfoBarController : public QObject {
public:
    using ZoomSwitchCallback = std::function<void(std::int64_t percentage)>;

    explicit QVExifInfoBarController(QObject* parent = nullptr);
    ~QVExifInfoBarController() override;

    // The bar, built on first use: 1202 by 36 points, growing in width with its container.
    QWidget* view();

    // `orientation`: the EXIF orientation the window shows the picture in; turned a quarter
    // (5 to 8), the picture's size reads height by width, as it stands on screen.
    void presentImageData(const QVImage::Ref& image, int orientation = 1);
    void setMinZoom(double minZoom, double maxZoom);
    void setZoom(double zoom);
    double zoom();
    void setShowZoom(bool show);
    // Whether the window wants the zoom control shown (it may still be giving way for room).
    bool showZoom();
    void setZoomSwitchCallback(ZoomSwitchCallback callback) { zoomSwitchCallback_ = std::move(callback); }
    void zoomChanged();

    // ---- parts ----
    QVInfoBarTextField* evLabel() { return view(), evLabel_; }
    QVInfoBarTextField* imgCntLabel() { return view(), imgCntLabel_; }
    QVInfoBarTextField* isoLabel() { return view(), isoLabel_; }
    QVInfoBarTextField* FLLabel() { return view(), FLLabel_; }
    QVInfoBarTextField* AVLabel() { return view(), AVLabel_; }
    QVInfoBarTextField* TVLabel() { return view(), TVLabel_; }
    QVInfoBarTextField* resolutionLabel() { return view(), resolutionLabel_; }
    QVInfoBarTextField* bitLabel() { return view(), bitLabel_; }
    QVInfoBarZoomControlView* zoomView() { return view(), zoomView_; }
    const std::set<QWidget*>& separators() const { return separators_; }
    QLabel* imageViewEVBackground() const { return imageViewEVBackground_; }

    // ---- steps of presentImageData ----
    // `values`: one entry a frame; a number, or anything else for a frame without a known value.
    void setupEVTextFieldForHDRValues(const qv::PropArray& values);
    void setupImgCntTextField(std::size_t count);
    void putSeparator(int autoresizingMask, double x);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();
    void placeZoom();
    QVInfoBarTextField* createTextField();

    QVInfoBarTextField *evLabel_ = nullptr, *imgCntLabel_ = nullptr, *isoLabel_ = nullptr, *FLLabel_ = nullptr,
                       *AVLabel_ = nullptr, *TVLabel_ = nullptr, *resolutionLabel_ = nullptr, *bitLabel_ = nullptr;
    QVInfoBarZoomControlView* zoomView_ = nullptr;
    std::set<QWidget*> separators_;
    ZoomSwitchCallback zoomSwitchCallback_;
    bool zoomWanted_ = false;
    QLabel* imageViewEVBackground_ = nullptr;
    QPointer<QWidget> view_;
};
