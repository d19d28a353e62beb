/*
 * Turns texture bitmaps into pixmaps that measure a requested size in points. Both thumbnail calls
 * first refresh the scale held by the QVTexture class from the screen, then ask the texture for a
 * bitmap and pass it through pixmap, which copies the channels into a QImage and sets its density.
 * The scale has to be set before the request, since the bitmap is made in answer to it.
 */
#include "ui/browser/QVTextureThumbnails.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

void QVTextureThumbnails::followScreenScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) QVTexture::setBackingScaleFactor(screen->devicePixelRatio());
}

QPixmap QVTextureThumbnails::pixmap(const qv::BitmapRef& bitmap, QSizeF points) {
    if (!bitmap || !bitmap->bytes() || bitmap->bitsPerComponent != 8 || bitmap->isFloat()) return QPixmap();
    const std::size_t components = bitmap->components();
    if (components != 3 && components != 4) return QPixmap();
    const std::uint32_t alpha = bitmap->alphaInfo();
    // The two skip kinds carry a fourth byte that is not alpha, so such bitmaps are drawn opaque.
    const bool hasAlpha = components == 4 && alpha != qv::kAlphaNoneSkipFirst && alpha != qv::kAlphaNoneSkipLast;
    const bool premultiplied = alpha == qv::kAlphaPremultipliedFirst || alpha == qv::kAlphaPremultipliedLast;
    // With alpha first, colour sits at bytes 1 to 3 and alpha at 0; otherwise colour is at 0 to 2
    // and alpha at 3.
    const std::size_t first = components == 4 && qv::alphaIsFirst(alpha) ? 1 : 0;
    const std::size_t alphaAt = first ? 0 : 3;
    QImage image(int(bitmap->width), int(bitmap->height),
                 hasAlpha ? (premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32)
                          : QImage::Format_RGB32);
    for (std::size_t y = 0; y < bitmap->height; ++y) {
        const std::uint8_t* row = bitmap->bytes() + y * bitmap->bytesPerRow;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (std::size_t x = 0; x < bitmap->width; ++x) {
            const std::uint8_t* p = row + x * components;
            // The bytes are copied unscaled, which is why the image format chosen above has to
            // tell premultiplied alpha from plain.
            line[x] = qRgba(p[first], p[first + 1], p[first + 2], hasAlpha ? p[alphaAt] : 255);
        }
    }
    // A bitmap 96 pixels wide asked for at 48 points gets a ratio of 2.
    if (points.width() > 0) image.setDevicePixelRatio(double(bitmap->width) / points.width());
    return QPixmap::fromImage(image);
}

QPixmap QVTextureThumbnails::thumbnail(const std::shared_ptr<QVTexture>& texture, QSizeF points, bool bordered) {
    if (!texture) return QPixmap();
    followScreenScale();
    return pixmap(texture->thumbnailWithSize({points.width(), points.height()}, bordered), points);
}

void QVTextureThumbnails::thumbnail(const std::shared_ptr<QVTexture>& texture, QSizeF points, bool bordered,
                                    std::function<void(const QPixmap&)> handler) {
    if (!texture) return;
    followScreenScale();
    texture->thumbnailWithSize({points.width(), points.height()}, bordered,
                               [points, handler = std::move(handler)](qv::BitmapRef bitmap) {
                                   if (handler) handler(pixmap(bitmap, points));
                               });
}
