#pragma once
// Small helpers of the presets area: localized texts as QStrings, the favourite star, and the
// observation of the active layer's opacity that the amount sliders follow.

#include <QPixmap>
#include <QString>
#include <functional>
#include <vector>

#include "effects/QVEffectsSupport.h"
#include "foundation/NotificationCenter.h"

inline QString QVTr(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }
inline QString QVQString(const std::string& s) { return QString::fromStdString(s); }

// The favourite star, 16 x 16: outlined when off, filled orange when on.
QPixmap QVPresetStarImage(bool filled);

// Calls `changed` whenever the active layer's opacity may have changed (any layer's opacity, a new
// active layer), for as long as the returned observers live.
std::vector<qv::ScopedObserver> QVObserveActiveLayerOpacity(const std::function<void()>& changed);
