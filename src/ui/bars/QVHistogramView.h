#pragma once
// The red, green and blue histograms of the latest preview thumbnail, drawn as bars rising from
// the bottom. A click cycles the display mode: 0 all channels (their top edges dark, grey where
// all three overlap), 1 red, 2 green, 3 blue, 4 where all three overlap, in white; the bars
// brighten from 70 % at the left edge to 100 % at the right.
//
// Bins: 256 times the backing scale (512 on a 2x screen), over 0..1; values below 0 (and NaN)
// land in the first bin, values of 1 and above in the last. The peak of a channel
// is its largest count between the end bins, capped at pixels / 40; a channel whose peak is 0 is
// not drawn, and a spike above the cap reaches the top edge.
//
// The counts and the picture are made off the main thread: the thumbnail is read on the
// image-processing queue (where the engine's pixel state lives) and the result comes back on the
// main queue, where a result for an older image, size or mode is dropped.

#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/QVImage.h"

namespace qv {
class MainQueue;
}

class QVHistogramView : public QWidget {
public:
    // The bin counts of the four channels A, R, G, B and the size of the image they came from.
    struct Counts {
        std::size_t bins = 0;
        std::array<std::vector<std::uint64_t>, 4> channel;
        std::uint64_t imageWidth = 0, imageHeight = 0;
    };

    // Results come back on `queue` (the process's main queue by default), which must outlive the
    // work asked for.
    explicit QVHistogramView(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);
    ~QVHistogramView() override;

    // ---- the computation, as plain functions ----
    static Counts calculate(const QVImage& image, std::size_t bins);
    // The histogram picture, W x H pixels, bytes R, G, B, A per pixel, not premultiplied.
    static QImage render(const Counts& counts, int width, int height, int mode);

    void setImage(const QVImage::Ref& image);
    const QVImage::Ref& image() const { return image_; }
    std::int8_t type() const { return type_; }
    void setType(std::int8_t type);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // The picture shown now (null while none is ready) and whether one is being made.
    const QImage& histogramImage() const { return shown_; }
    bool isComputing() const { return pending_ > 0; }
    // The device pixel size and the bin count for the current size and backing scale.
    QSize pixelSize() const;
    std::size_t binCount() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // Drops the picture (and, for a new image, the counts) and asks for a new one.
    void destroyData(bool countsToo);
    void requestHistogram();

    struct Shared;
    std::shared_ptr<Shared> shared_;
    qv::MainQueue* queue_;
    QVImage::Ref image_;
    std::shared_ptr<const Counts> counts_;
    QImage shown_;
    std::int8_t type_ = 0;
    bool enabled_ = true;
    unsigned generation_ = 0;
    int pending_ = 0;
    double scale_ = 0;
};
