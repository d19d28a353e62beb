#pragma once
// Texture thumbnails as the window shows them: made at the pixel density of the screen (the
// primary screen's device pixel ratio is handed to QVTexture before every request), and turned
// into pixmaps of that density, so a thumbnail asked for at W by H points covers W by H points and
// is sharp on a double-density screen. A blank thumbnail stays transparent.

#include <QPixmap>
#include <QSizeF>
#include <functional>

#include "image/ImageIO.h"
#include "presets/QVTexture.h"

class QVTextureThumbnails {
public:
    // The primary screen's device pixel ratio becomes the textures' backing scale factor.
    static void followScreenScale();
    // `bitmap` (8-bit RGB or RGBA) as a pixmap whose size in points is `points`; null for none.
    static QPixmap pixmap(const qv::BitmapRef& bitmap, QSizeF points);
    // Synchronous and asynchronous (the handler runs on the main queue) thumbnails in points.
    static QPixmap thumbnail(const std::shared_ptr<QVTexture>& texture, QSizeF points, bool bordered);
    static void thumbnail(const std::shared_ptr<QVTexture>& texture, QSizeF points, bool bordered,
                          std::function<void(const QPixmap&)> handler);
};
