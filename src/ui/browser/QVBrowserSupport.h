#pragma once
// Small helpers of the presets area: localized texts as QStrings, engine images as QImages.

#include <QImage>
#include <QString>

#include "effects/QVEffectsSupport.h"
#include "image/QVImage.h"

inline QString QVTr(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }
inline QString QVQString(const std::string& s) { return QString::fromStdString(s); }

// The image's 8-bit picture (its `CGImage`) as a QImage; null for a null or empty image.
QImage QVQImageFromImage(const QVImage::Ref& image);
