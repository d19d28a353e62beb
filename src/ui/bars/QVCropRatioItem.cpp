/*
 * Builds the choices offered in the crop popovers and draws their icons pixel by pixel. image()
 * picks a drawing by type: ratios go through ratioSize to a rectangle with lines at thirds, guides
 * fill a square with one of two line patterns. Both end in the eight-point overload, which paints
 * the lines and centres the result in a transparent square. Line coordinates are bottom-up until
 * that overload turns them over, so anything handed to it must be bottom-up too.
 */
#include "ui/bars/QVCropRatioItem.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

bool isFree(qv::Size r) { return r.width == 0 && r.height == 0; }
bool isOwnRatio(qv::Size r) {
    return r.width == QVCropDescription::kImageAspectRatio && r.height == QVCropDescription::kImageAspectRatio;
}
double roundHalfAway(double v) { return std::round(v); }

const QColor kFrame = QColor::fromRgbF(0.4157f, 0.4157f, 0.4157f);
const QColor kField = QColor::fromRgbF(0.1922f, 0.1922f, 0.1922f);

}  // namespace

QVCropRatioItem::Ref QVCropRatioItem::ratio(qv::Size ratio, const QString& title) {
    auto item = std::make_shared<QVCropRatioItem>();
    // A new item starts as Guides, so without this image() would draw a guide instead of the
    // ratio's rectangle.
    item->cropRatioType_ = Ratio;
    item->cropDescription_->setAspectRatio(ratio);
    item->title_ = title;
    return item;
}

QVCropRatioItem::Ref QVCropRatioItem::guides(std::int32_t guidesType, const QString& title) {
    auto item = std::make_shared<QVCropRatioItem>();
    item->cropRatioType_ = Guides;
    item->cropDescription_->setGuidesType(guidesType);
    item->title_ = title;
    return item;
}

QImage QVCropRatioItem::image() const {
    if (cropRatioType_ == Guides)
        return cropDescription_->guidesType() == 1 ? imageForGoldenRatio() : imageForRuleOfThirds();
    const qv::Size r = cropDescription_->aspectRatio();
    // Neither marker is a shape to draw: 0 by 0 would make ratioSize divide zero by zero, and the
    // own ratio would come out as a plain square.
    if (isFree(r) || isOwnRatio(r)) return QImage();
    return imageForRatio();
}

QSizeF QVCropRatioItem::sizeOfImage() const {
    const double side = cropRatioType_ == Guides ? 50 : 32;
    return QSizeF(side, side);
}

QImage QVCropRatioItem::imageForRuleOfThirds() const { return imageForThirdsWithSize(sizeOfImage()); }
QImage QVCropRatioItem::imageForGoldenRatio() const { return imageForRatioWithSize(sizeOfImage()); }

QSizeF QVCropRatioItem::ratioSize(qv::Size ratio, double s) {
    const double w = ratio.width, h = ratio.height;
    // The longer side takes all of s: for s = 32, 16 : 9 gives 32 by 18 and 3 : 2 gives 32 by 21
    // (from 21.33). Equal sides take the second branch.
    if (w > h) return QSizeF(s, roundHalfAway(s * h / w));
    return QSizeF(roundHalfAway(w / h * s), s);
}

QImage QVCropRatioItem::imageForRatio() const {
    return imageForThirdsWithSize(ratioSize(cropDescription_->aspectRatio(), sizeOfImage().width()));
}

QImage QVCropRatioItem::imageForThirdsWithSize(QSizeF size) {
    const double a = size.width(), b = size.height();
    // The half puts each stroke on a pixel centre. For 50 by 50, 2 * 50 / 3 rounds to 33, so the
    // lines lie at 32.5 and 17.5 and land on rows and columns 17 and 32.
    const double c = roundHalfAway(2 * b / 3) - 0.5, d = roundHalfAway(2 * a / 3) - 0.5;
    return imageForRatioWithSize(size, {0, b - c}, {0, c}, {a, b - c}, {a, c}, {d, b}, {a - d, b}, {d, 0}, {a - d, 0});
}

QImage QVCropRatioItem::imageForRatioWithSize(QSizeF size) {
    const double a = size.width(), b = size.height();
    // For 50 by 50, c is 30.5 and d is 19.5, which puts the lines on rows and columns 19 and 30,
    // closer together than thirds.
    const double c = roundHalfAway(b / 2) + 5.5, d = roundHalfAway(a / 2) - 5.5;
    return imageForRatioWithSize(size, {0, b - c}, {0, c}, {a, b - c}, {a, c}, {d, b}, {a - d, b}, {d, 0}, {a - d, 0});
}

QImage QVCropRatioItem::imageForRatioWithSize(QSizeF size, QPointF leftTop, QPointF leftBottom, QPointF rightTop,
                                              QPointF rightBottom, QPointF topLeft, QPointF topRight,
                                              QPointF bottomLeft, QPointF bottomRight) {
    const int a = int(size.width()), b = int(size.height());
    if (a <= 0 || b <= 0) return QImage();
    QImage drawing(a, b, QImage::Format_ARGB32);
    // Filled with the frame colour first; the smaller field painted over it leaves a frame one
    // pixel wide.
    drawing.fill(kFrame);
    {
        QPainter p(&drawing);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(1, 1, a - 2, b - 2), kField);
        // A 1-point stroke centred on x.5 (bottom-up) covers the pixel whose lower edge is at x;
        // turned over, that is row b - 1 - floor(y). Lines run across the whole drawing.
        auto row = [&](double y) { return b - 1 - int(std::floor(y)); };
        auto column = [&](double x) { return int(std::floor(x)); };
        for (const auto& [from, to] : {std::pair{leftTop, rightTop}, std::pair{leftBottom, rightBottom}}) {
            const int r = row(from.y());
            p.fillRect(QRect(column(std::min(from.x(), to.x())), r, int(std::abs(to.x() - from.x())), 1), kFrame);
        }
        for (const auto& [from, to] : {std::pair{topLeft, bottomLeft}, std::pair{topRight, bottomRight}}) {
            const int x = column(from.x());
            const int top = b - int(std::max(from.y(), to.y())), bottom = b - int(std::min(from.y(), to.y()));
            p.fillRect(QRect(x, top, 1, bottom - top), kFrame);
        }
    }
    const int side = std::max(a, b);
    QImage result(side, side, QImage::Format_ARGB32);
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The offset is rounded from the bottom edge; from the top that leaves the rest.
    const int x = int(roundHalfAway((side - a) / 2.0));
    // For a 32 by 21 drawing, 5.5 rounds to 6 rows below, which leaves y = 5 rows above.
    const int y = side - b - int(roundHalfAway((side - b) / 2.0));
    p.drawImage(QPoint(x, y), drawing);
    return result;
}
