#include "ui/services/QVApplicationStyle.h"

QVApplicationStyle::QVApplicationStyle() : QProxyStyle("Fusion") {}

int QVApplicationStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                  QStyleHintReturn* returnData) const {
    // The disabled colour alone says "disabled"; neither an etched copy nor a dither pattern.
    if (hint == SH_EtchDisabledText || hint == SH_DitherDisabledText) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
