/*
 * Turns numbers and hexadecimal texts into valid colours, limiting or replacing bad input instead
 * of reporting it.
 */
#include "ui/services/QVSColor.h"

#include <algorithm>

namespace {
double unit(double component) { return std::clamp(component / 255.0, 0.0, 1.0); }
}  // namespace

QColor QVSColor::qvColorWithRed(double red, double green, double blue, double alpha) {
    return QColor::fromRgbF(static_cast<float>(unit(red)), static_cast<float>(unit(green)),
                            static_cast<float>(unit(blue)), static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
}

QColor QVSColor::qvColorWithHEXString(const QString& hex) {
    QString digits = hex.trimmed();
    if (digits.startsWith('#')) digits.remove(0, 1);
    // Counted after trimming and dropping one '#', so the short form "#abc" has three digits and
    // gives black.
    if (digits.size() != 6 && digits.size() != 8) return QColor(0, 0, 0);
    bool ok = false;
    const uint packed = digits.toUInt(&ok, 16);
    if (!ok) return QColor(0, 0, 0);
    if (digits.size() == 6) return QColor((packed >> 16) & 0xff, (packed >> 8) & 0xff, packed & 0xff);
    // Alpha is the last byte here, whereas Qt's own eight-digit names put it first: "fc720380"
    // gives 252, 114, 3 with alpha 128.
    return QColor((packed >> 24) & 0xff, (packed >> 16) & 0xff, (packed >> 8) & 0xff, packed & 0xff);
}

QColor QVSColor::calibratedWhite(double white, double alpha) {
    const float w = static_cast<float>(std::clamp(white, 0.0, 1.0));
    return QColor::fromRgbF(w, w, w, static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
}
