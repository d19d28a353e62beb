#pragma once
// Small helpers of the presets area: localized texts as QStrings and the favourite star.

#include <QPixmap>
#include <QString>

#include "effects/QVEffectsSupport.h"

inline QString QVTr(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }
inline QString QVQString(const std::string& s) { return QString::fromStdString(s); }

// The favourite star, 16 x 16: outlined when off, filled orange when on.
QPixmap QVPresetStarImage(bool filled);
