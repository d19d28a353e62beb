/*
 * Looks the key up when it is set and keeps the resulting text as tool tip.
 */
#include "ui/controls/QVNSLocalizedButton.h"

#include "effects/QVEffectsSupport.h"

void QVNSLocalizedButton::setToolTipKey(const QString& key) {
    setToolTip(QString::fromStdString(QVLocalizedString(key.toStdString())));
}
