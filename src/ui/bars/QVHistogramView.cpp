/*
 * Counts an image's channel values into bins and shows them as a histogram picture, both made away
 * from the main queue. Each change of image, type, size or screen scale goes through
 * destroyData(), which makes older results void and requests new ones. Counts are kept apart from
 * the picture, so a change of type or size only renders again. Results come back through queue_,
 * where the generation number decides whether they are still wanted, and paintEvent() draws the
 * last one accepted.
 */
#include "ui/bars/QVHistogramView.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "foundation/Dispatch.h"
#include "layercore/QVImageProcessingQueue.h"

// Holds nothing: its lifetime is that of the view, and background work watches it through a weak
// pointer.
struct QVHistogramView::Shared {};

QVHistogramView::QVHistogramView(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), shared_(std::make_shared<Shared>()), queue_(queue ? queue : &qv::MainQueue::shared()) {}

QVHistogramView::~QVHistogramView() = default;

QVHistogramView::Counts QVHistogramView::calculate(const QVImage& image, std::size_t bins) {
    Counts c;
    c.bins = bins;
    c.imageWidth = image.imageWidth();
    c.imageHeight = image.imageHeight();
    for (auto& ch : c.channel) ch.assign(bins, 0);
    const float* data = image.data();
    if (!data || bins == 0) return c;
    // Rows are stepped by the image's own row length, counted in floats, since it may exceed four
    // floats a pixel.
    const std::size_t stride = std::size_t(image.bytesPerRow() / sizeof(float));
    const float scale = float(bins);
    const std::size_t last = bins - 1;
    for (std::uint64_t y = 0; y < c.imageHeight; ++y) {
        const float* row = data + std::size_t(y) * stride;
        for (std::uint64_t x = 0; x < c.imageWidth; ++x) {
            for (int k = 0; k < 4; ++k) {
                // With 256 bins a value of 0.5 falls in bin 128, and 1.0 scales to 256 and goes
                // into the last bin, 255.
                const float v = row[4 * x + k] * scale;
                // Below the range and NaN: the first bin; at or above its end: the last.
                const std::size_t bin = v >= 0 ? (v < scale ? std::min(std::size_t(v), last) : last) : 0;
                ++c.channel[std::size_t(k)][bin];
            }
        }
    }
    return c;
}

QImage QVHistogramView::render(const Counts& c, int W, int H, int mode) {
    if (W <= 0 || H <= 0) return QImage();
    QImage out(W, H, QImage::Format_RGBA8888);
    out.fill(Qt::transparent);
    const std::size_t B = c.bins;
    // The peak search leaves out the first and last bin and needs at least one between them.
    if (B < 3) return out;
    // A single tall bin must not flatten the rest, so the peak is held to a fortieth of the
    // pixels: 300000 for 4000 by 3000. Below 40 pixels the cap is 0 and nothing is drawn.
    const std::uint64_t cap = c.imageWidth * c.imageHeight / 40;
    std::uint64_t peak[3];
    for (int ch = 0; ch < 3; ++ch) {
        // Channel 0 is counted but not drawn; channels 1 to 3 give red, green and blue.
        const auto& counts = c.channel[std::size_t(ch + 1)];
        const std::uint64_t largest = *std::max_element(counts.begin() + 1, counts.end() - 1);
        peak[ch] = std::min(largest, cap);
    }
    const float step = float(B) / float(W);
    for (int i = 0; i < W; ++i) {
        // Each column reads a single bin, without summing: with 512 bins over 200 columns, column
        // 100 shows bin 256.
        const std::size_t k = std::min(std::size_t(float(i) * step), B - 1);
        int top[3];
        bool drawn[3];
        for (int ch = 0; ch < 3; ++ch) {
            drawn[ch] = peak[ch] != 0;
            top[ch] = H;
            if (!drawn[ch]) continue;
            // Multiplied before dividing to keep the integer precision. With H = 100 and a peak of
            // 300000, a count of 150000 gives 50; one of 600000 gives 200 and is cut off at the
            // top.
            const std::uint64_t h = std::uint64_t(H) * c.channel[std::size_t(ch + 1)][k] / peak[ch];
            top[ch] = h > std::uint64_t(H) ? 0 : int(std::uint64_t(H) - h);
        }
        // Brightness rises from 0.7 at the left to nearly 1 at the right; the alpha is left alone.
        const float f = 0.7f + 0.3f * float(i) / float(W);
        for (int j = 0; j < H; ++j) {
            bool cover[3], edge = false;
            for (int ch = 0; ch < 3; ++ch) {
                cover[ch] = drawn[ch] && j >= top[ch];
                edge = edge || (cover[ch] && j == top[ch]);
            }
            int r = cover[0] ? 255 : 0, g = cover[1] ? 255 : 0, b = cover[2] ? 255 : 0, a = 0;
            const bool all = cover[0] && cover[1] && cover[2];
            switch (mode) {
            case 1: g = b = 0; a = cover[0] ? 255 : 0; break;
            case 2: r = b = 0; a = cover[1] ? 255 : 0; break;
            case 3: r = g = 0; a = cover[2] ? 255 : 0; break;
            case 4:
                r = g = b = a = all ? 255 : 0;
                break;
            default:
                a = (cover[0] || cover[1] || cover[2]) ? 255 : 0;
                // The outline wins over the grey of the common area; where fewer than three
                // channels overlap their colours add up.
                if (edge) r = g = b = 30;
                else if (all) r = g = b = 190;
                break;
            }
            uchar* px = out.scanLine(j) + 4 * i;
            px[0] = uchar(int(float(r) * f));
            px[1] = uchar(int(float(g) * f));
            px[2] = uchar(int(float(b) * f));
            px[3] = uchar(a);
        }
    }
    return out;
}

QSize QVHistogramView::pixelSize() const {
    const double s = devicePixelRatioF();
    return QSize(int(width() * s), int(height() * s));
}

// One bin per device pixel over 256 points: 512 at a scale of 2.
std::size_t QVHistogramView::binCount() const { return std::size_t(256 * devicePixelRatioF()); }

void QVHistogramView::setImage(const QVImage::Ref& image) {
    image_ = image;
    destroyData(true);
    update();
}

void QVHistogramView::setType(std::int8_t type) {
    if (type == type_) return;
    type_ = type;
    destroyData(false);
    update();
}

void QVHistogramView::destroyData(bool countsToo) {
    // Must come before the request, which takes the new number along; work already under way then
    // no longer matches.
    ++generation_;
    shown_ = QImage();
    if (countsToo) counts_.reset();
    requestHistogram();
}

void QVHistogramView::requestHistogram() {
    if (!image_) return;
    const unsigned generation = generation_;
    const QSize size = pixelSize();
    const std::size_t bins = binCount();
    const int mode = type_;
    const std::weak_ptr<Shared> alive = shared_;
    qv::MainQueue* queue = queue_;
    QVImage::Ref image = image_;
    // Counts made for another screen scale have a different number of bins and can't be reused.
    std::shared_ptr<const Counts> counts = counts_ && counts_->bins == bins ? counts_ : nullptr;
    ++pending_;
    auto finish = [this, alive, queue, generation](std::shared_ptr<const Counts> made, QImage picture) {
        queue->async([this, alive, generation, made, picture] {
            // Tested before any member is touched, because this dangles once the view is gone.
            if (!alive.lock()) return;
            // Outdated results are finished work too and count down before they are dropped. Their
            // counts are lost with them, so a change of type during the first count makes it start
            // again.
            --pending_;
            if (generation != generation_) return;  // an older image, size or mode
            counts_ = made;
            shown_ = picture;
            update();
        });
    };
    auto work = [image, counts, bins, size, mode, finish]() mutable {
        if (!counts) counts = std::make_shared<const Counts>(calculate(*image, bins));
        finish(counts, render(*counts, size.width(), size.height(), mode));
    };
    // The thumbnail belongs to the engine's pixel state, which is read on its queue; counts
    // already made need only a new picture.
    if (counts)
        qv::globalQueue(qv::QueuePriority::High).async(std::move(work));
    else
        QVImageProcessingQueue().async(std::move(work));
}

void QVHistogramView::paintEvent(QPaintEvent*) {
    // A new backing scale (the window moved to another screen) needs other bins and pixels.
    if (devicePixelRatioF() != scale_) {
        const bool first = scale_ == 0;
        scale_ = devicePixelRatioF();
        // The first paint only records the scale; a later change rebuilds, and the arriving result
        // asks for the next paint.
        if (!first) {
            destroyData(true);
            return;
        }
    }
    if (shown_.isNull()) return;
    QPainter p(this);
    p.drawImage(rect(), shown_);
}

void QVHistogramView::mouseReleaseEvent(QMouseEvent* event) {
    if (!enabled_ || event->button() != Qt::LeftButton) return;
    // Clicks step through types 0 to 4 and then return to 0.
    setType(std::int8_t(type_ >= 4 ? 0 : type_ + 1));
}

void QVHistogramView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Counts don't depend on the size; the view stays empty until the new picture arrives.
    destroyData(false);
}
