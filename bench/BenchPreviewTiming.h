#pragma once
// Stands between an image view and its delegate (the preview controller) to note when the view
// asks for its region render, so a benchmark can give the time after the request apart from the
// view's settle before it. Every call goes on to the delegate unchanged.

#include <chrono>

#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVImageViewDelegate.h"

namespace bench {

class PreviewRequestClock : public QVImageViewDelegate {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the view's delegate's place; puts it back when destroyed.
    explicit PreviewRequestClock(QVImageView* view) : view_(view), inner_(view->delegate()) { view_->setDelegate(this); }
    ~PreviewRequestClock() override {
        if (view_->delegate() == this) view_->setDelegate(inner_);
    }
    PreviewRequestClock(const PreviewRequestClock&) = delete;
    PreviewRequestClock& operator=(const PreviewRequestClock&) = delete;

    // The last region render request; requests() counts them.
    Clock::time_point requestedAt() const { return requestedAt_; }
    int requests() const { return requests_; }

    void imageViewDidUpdateRegion(QVImageView* v, qvcanvas::Rect r, double s) override {
        inner_->imageViewDidUpdateRegion(v, r, s);
    }
    void imageViewGenerateNewPreview(QVImageView* v, PreviewCompletion completion) override {
        requestedAt_ = Clock::now();
        ++requests_;
        inner_->imageViewGenerateNewPreview(v, std::move(completion));
    }
    void imageViewDidReceiveRightClick(QVImageView* v, QMouseEvent* e, bool inside) override {
        inner_->imageViewDidReceiveRightClick(v, e, inside);
    }
    void imageViewDidDrawAtRelatedPoint(QVImageView* v, qvcanvas::Point p, double pressure) override {
        inner_->imageViewDidDrawAtRelatedPoint(v, p, pressure);
    }
    void imageViewDidBeginDrawing(QVImageView* v) override { inner_->imageViewDidBeginDrawing(v); }
    void imageViewDidEndDrawing(QVImageView* v) override { inner_->imageViewDidEndDrawing(v); }
    void imageViewDidActionClickAtPoint(QVImageView* v, qvcanvas::Point p, const std::any& context) override {
        inner_->imageViewDidActionClickAtPoint(v, p, context);
    }
    void imageViewDidModifyCropDescription(QVImageView* v, QVCropDescription::Ref d) override {
        inner_->imageViewDidModifyCropDescription(v, std::move(d));
    }
    QVImage::Ref imageViewTileForRect(QVImageView* v, qvcanvas::Rect r, qvcanvas::Size s, bool original) override {
        return inner_->imageViewTileForRect(v, r, s, original);
    }
    void imageViewRequestTileForRect(QVImageView* v, qvcanvas::Rect r, qvcanvas::Size s, bool original,
                                     std::function<void(QVImage::Ref)> done) override {
        inner_->imageViewRequestTileForRect(v, r, s, original, std::move(done));
    }
    QVImage::Ref originalPreviewImageForImageView(QVImageView* v) override {
        return inner_->originalPreviewImageForImageView(v);
    }
    QCursor cursorForDrawingInImageView(QVImageView* v) override { return inner_->cursorForDrawingInImageView(v); }
    double brushRadiusForDrawingInImageView(QVImageView* v) override {
        return inner_->brushRadiusForDrawingInImageView(v);
    }
    bool canSchedulePreviewRequestForImageView(QVImageView* v) override {
        return inner_->canSchedulePreviewRequestForImageView(v);
    }

private:
    QVImageView* view_;
    QVImageViewDelegate* inner_;
    Clock::time_point requestedAt_{};
    int requests_ = 0;
};

}  // namespace bench
