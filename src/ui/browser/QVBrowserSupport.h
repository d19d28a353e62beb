#pragma once
// Small helpers of the presets area: localized texts as QStrings, engine images as QImages, the
// favourite star.

#include <QImage>
#include <QPixmap>
#include <QString>

#include "effects/QVEffectsSupport.h"
#include "image/QVImage.h"

inline QString QVTr(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }
inline QString QVQString(const std::string& s) { return QString::fromStdString(s); }

// The image's 8-bit picture (its `CGImage`) as a QImage; null for a null or empty image.
QImage QVQImageFromImage(const QVImage::Ref& image);

// The favourite star, 16 x 16: outlined when off, filled orange when on.
QPixmap QVPresetStarImage(bool filled);
