/*
 * Shows a layer controller's rendered output, scaled to the view and centred on a plain
 * background. Notifications from the controller and resizes of the view lead to requestRender(),
 * which sets the output size and asks the controller for images; the answer is converted to a
 * QImage, turned for the orientation and painted. A generation counter shared by
 * setLayerController() and requestRender() decides whether an answer is still wanted.
 */
#include "ui/shell/QVPictureView.h"

#include <QPainter>
#include <QPointer>
#include <QTransform>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "foundation/Dispatch.h"
#include "image/ColorSpace.h"
#include "layers/core/QVImageProcessingQueue.h"

// paintEvent() fills the whole rectangle, so Qt need not erase the background first.
QVPictureView::QVPictureView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

QVPictureView::~QVPictureView() = default;

void QVPictureView::setBackgroundColor(const QColor& color) {
    background_ = color;
    update();
}

void QVPictureView::setLayerController(const QVLayerController::Ref& controller) {
    // The old controller's observers go first, and the new generation makes renders it still owes
    // count as outdated.
    observers_.clear();
    ++generation_;
    // A new document starts from an empty view: the previous picture never stands for it.
    picture_ = QImage();
    controller_ = controller;
    update();
    if (!controller_) return;
    auto& center = qv::NotificationCenter::defaultCenter();
    QPointer<QVPictureView> self(this);
    for (const char* name : {QVLayerControllerNewImageIsSetNotification, QVLayerControllerNewCroppedImageIsSetNotification,
                             QVLayerControllerDidChangeStateNotification, QVLayerControllerDidChangeOrientationNotification})
        observers_.emplace_back(center, name, controller_.get(), [self](const qv::Notification&) {
            // Posted on the main queue, or from the image-processing queue: the request goes out
            // on the main queue either way.
            QVLayersMainQueue().async([self] {
                // The guarded pointer is tested here, on the main queue where the view lives,
                // since the view may be gone by the time the block runs.
                if (self) self->requestRender();
            });
        });
    // Without a source image yet, the new-image notification starts the first render.
    if (controller_->sourceImage()) requestRender();
}

void QVPictureView::resizeEvent(QResizeEvent*) {
    if (controller_ && controller_->sourceImage()) requestRender();
}

void QVPictureView::requestRender() {
    if (!controller_) return;
    QVImage::Ref source = controller_->sourceImage();
    if (!source || width() <= 0 || height() <= 0) return;
    const double w = double(source->imageWidth()), h = double(source->imageHeight());
    if (w <= 0 || h <= 0) return;
    // The whole image, fitted to the view in device pixels (never enlarged); a quarter turn
    // swaps the room the picture has.
    const int orientation = controller_->orientation();
    const bool turned = orientation >= 5 && orientation <= 8;
    const double dpr = window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : devicePixelRatioF();
    const double roomW = (turned ? height() : width()) * dpr, roomH = (turned ? width() : height()) * dpr;
    // For example, a 6000 x 4000 picture with orientation 6 in a 900 x 600 view at ratio 2 has
    // room for 1200 x 1800 before turning. The scale is min(1, 0.2, 0.45) = 0.2, giving 1200 x
    // 800, which turned fills the full height of 1200 device pixels.
    const double scale = std::min({1.0, roomW / w, roomH / h});
    // The lower bound of 1 keeps a very thin picture from being rounded down to an empty side.
    const qv::Size fit{std::max(1.0, std::floor(w * scale)), std::max(1.0, std::floor(h * scale))};
    // Has to precede getOutputImages(), so that the request is made with this size.
    controller_->setProcessRect(qv::Rect{0, 0, w, h}, fit);
    const std::uint64_t generation = ++generation_;
    QPointer<QVPictureView> self(this);
    QVLayerController::Ref controller = controller_;
    controller_->getOutputImages([self, generation, controller](QVImage::Ref image, QVImage::Ref) {
        // Only the newest request is shown; older ones arriving late are dropped.
        if (!self || generation != self->generation_) return;
        // A render that yields no image leaves the previous picture standing.
        if (image) {
            self->picture_ = imageFromPicture(image, controller->orientation());
            ++self->renders_;
            self->update();
        }
    });
}

QImage QVPictureView::imageFromPicture(const QVImage::Ref& picture, int orientation) {
    if (!picture) return {};
    qv::BitmapRef bitmap = picture->newCGImageForExportWithColorspace(qv::kColorSpaceSRGB);
    if (!bitmap || !bitmap->bytes()) return {};
    const int w = int(bitmap->width), h = int(bitmap->height);
    const std::size_t components = bitmap->components();
    const std::size_t bytes = bitmap->bitsPerComponent / 8;
    const bool alphaFirst = qv::alphaIsFirst(bitmap->alphaInfo());
    // With four components and alpha in front, colour starts one component later.
    const std::size_t skip = components == 4 && alphaFirst ? 1 : 0;
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        // Rows are addressed through bytesPerRow because they may be padded; scanLine() does the
        // same for the output.
        const std::uint8_t* row = bitmap->bytes() + std::size_t(y) * bitmap->bytesPerRow;
        std::uint8_t* out = image.scanLine(y);
        for (int x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                // The component index is capped, so a single grey component is repeated into red,
                // green and blue.
                const std::uint8_t* px = row + (std::size_t(x) * components + skip + std::min(c, components - 1)) * bytes;
                if (bytes == 2) {
                    std::uint16_t v;
                    std::memcpy(&v, px, 2);
                    // Scales 16 bits to 8 with rounding: 65535 gives 255, and 32768 gives 32896 /
                    // 257 = 128.
                    out[3 * x + c] = std::uint8_t((v + 128) / 257);
                } else {
                    out[3 * x + c] = px[0];
                }
            }
    }
    const QTransform t = transformForOrientation(orientation);
    // transformed() moves the result back to the origin, so the turns and mirrorings need no
    // translation of their own.
    return t.isIdentity() ? image : image.transformed(t);
}

QTransform QVPictureView::transformForOrientation(int orientation) {
    QTransform t;
    switch (orientation) {
        case 2: t.scale(-1, 1); break;
        case 3: t.rotate(180); break;
        case 4: t.scale(1, -1); break;
        case 5: t.rotate(90).scale(-1, 1); break;
        case 6: t.rotate(90); break;
        case 7: t.rotate(-90).scale(-1, 1); break;
        case 8: t.rotate(-90); break;
        // Orientation 1 and values outside 2 to 8 leave the picture as stored.
        default: break;
    }
    return t;
}

void QVPictureView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (picture_.isNull()) return;
    const double dpr = devicePixelRatioF();
    QSizeF size = QSizeF(picture_.size()) / dpr;
    // Bounding by the picture's own size prevents enlarging. At ratio 2 an 800 x 1200 picture
    // measures 400 x 600; if the view shrinks to 900 x 300 it is drawn at 200 x 300 until the new
    // render arrives.
    size.scale(size.boundedTo(QSizeF(this->size())), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture_);
}
