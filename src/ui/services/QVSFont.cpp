/*
 * Supplies the text font, registering a Roboto file with Qt the first time the family is needed.
 */
#include "ui/services/QVSFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QString>

namespace {
QString robotoFamily() {
    // Runs once and keeps its result for the whole process, a failure included: a font installed
    // later is not noticed until a restart. Qt's font database needs the QGuiApplication to exist
    // by this first call.
    static const QString family = [] {
        const char* candidates[] = {
            "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
            "/usr/share/fonts/truetype/roboto/hinted/Roboto-Regular.ttf",
            "/usr/share/fonts/truetype/roboto/Roboto-Regular.ttf",
        };
        for (const char* path : candidates) {
            if (!QFile::exists(path)) continue;
            const int id = QFontDatabase::addApplicationFont(path);
            if (id < 0) continue;
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) return families.first();
        }
        // Empty tells robotoRegular to leave the default family in place.
        return QString();
    }();
    return family;
}
}  // namespace

QFont QVSFont::robotoRegular(int pixelSize) {
    QFont font;
    const QString family = robotoFamily();
    if (!family.isEmpty()) font.setFamily(family);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

bool QVSFont::robotoAvailable() { return !robotoFamily().isEmpty(); }
