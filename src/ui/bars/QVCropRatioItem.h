#pragma once
// One choice of the crop bar's two popovers: an aspect ratio (ratio choice, type 1) or a
// composition guide (guides choice, type 0), carried by a crop description that holds only that
// choice, with its title and a small drawn icon.
//
// Ratios: (w, h); (0, 0) is free; the largest float in both components is the image's own ratio
// ("Original"). Guides: 0 rule of thirds, 1 golden ratio.
//
// Icons are drawn without antialiasing: a frame of white 0.4157 around a field of white 0.1922,
// crossed by two horizontal and two vertical guide lines, centred in a clear square. The lines
// are given as the bottom-up coordinates of their 1-point strokes (x.5); each lands on one whole
// pixel column or row.

#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <memory>

#include "layercore/QVCropDescription.h"

class QVCropRatioItem {
public:
    using Ref = std::shared_ptr<QVCropRatioItem>;
    enum Type : std::int32_t { Guides = 0, Ratio = 1 };

    QVCropRatioItem() : cropDescription_(QVCropDescription::make()) {}

    static Ref ratio(qv::Size ratio, const QString& title);
    static Ref guides(std::int32_t guidesType, const QString& title);

    std::int32_t cropRatioType() const { return cropRatioType_; }
    void setCropRatioType(std::int32_t type) { cropRatioType_ = type; }
    const QVCropDescription::Ref& cropDescription() const { return cropDescription_; }
    const QString& title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }

    // The icon; a null image for the free and the image's own ratio.
    QImage image() const;
    // A square of 50 points for guides, 32 for ratios.
    QSizeF sizeOfImage() const;
    QImage imageForRuleOfThirds() const;
    QImage imageForGoldenRatio() const;
    QImage imageForRatio() const;

    // The ratio's rectangle fitted into a square of side s (rounded, halves away from zero).
    static QSizeF ratioSize(qv::Size ratio, double side);
    static QImage imageForThirdsWithSize(QSizeF size);
    static QImage imageForRatioWithSize(QSizeF size);
    static QImage imageForRatioWithSize(QSizeF size, QPointF leftTop, QPointF leftBottom, QPointF rightTop,
                                        QPointF rightBottom, QPointF topLeft, QPointF topRight, QPointF bottomLeft,
                                        QPointF bottomRight);

private:
    std::int32_t cropRatioType_ = Guides;
    QVCropDescription::Ref cropDescription_;
    QString title_;
};
