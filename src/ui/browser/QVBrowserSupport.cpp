#include "ui/browser/QVBrowserSupport.h"

QImage QVQImageFromImage(const QVImage::Ref& image) {
    if (!image || image->imageWidth() == 0 || image->imageHeight() == 0) return {};
    qv::BitmapRef bitmap = image->CGImage();
    if (!bitmap || !bitmap->bytes() || bitmap->bitsPerComponent != 8 || bitmap->components() != 3) return {};
    QImage view(bitmap->bytes(), int(bitmap->width), int(bitmap->height), int(bitmap->bytesPerRow),
                QImage::Format_RGB888);
    return view.copy();
}
