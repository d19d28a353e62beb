#include "ui/browser/QVPresetGroupImages.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include "presets/QVPresetManager.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/controls/QVImageLibrary.h"

namespace {
QString imageNameOf(QVPresetManager& library, std::size_t index) {
    const auto& names = library.imageNamesForPresets();
    auto it = names.find(library.nameForPresetGroupIndex(index));
    return it == names.end() ? QString() : QVQString(it->second);
}
}  // namespace

QPixmap QVPresetGroupImages::placeholder(const QString& groupName) {
    QPixmap image(kPlaceholderWidth, kPlaceholderHeight);
    image.fill(QColor(128, 128, 128));
    QPainter p(&image);
    QFont font = p.font();
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(Qt::white);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(groupName), h = metrics.height();
    // A name wider than the picture ("Halvardine Presets") would lose its ends at both edges: it
    // goes onto lines of its own words, centred as a block.
    if (w > kPlaceholderWidth - 2 * kPlaceholderMargin) {
        p.drawText(QRectF(kPlaceholderMargin, 0, kPlaceholderWidth - 2 * kPlaceholderMargin, kPlaceholderHeight),
                   Qt::AlignCenter | Qt::TextWordWrap, groupName);
        return image;
    }
    // Centred: left edge at (100 - w) / 2, and as far from the top as the text's bottom is from
    // the bottom edge.
    p.drawText(QPointF((kPlaceholderWidth - w) / 2, (kPlaceholderHeight - h) / 2 + metrics.ascent()), groupName);
    return image;
}

QPixmap QVPresetGroupImages::imageForPresetGroupIndex(QVPresetManager& library, std::size_t index) {
    const QString name = imageNameOf(library, index);
    const QPixmap named = name.isEmpty() ? QPixmap() : QVImageLibrary::imageNamed(name);
    if (!named.isNull()) return named;
    return placeholder(QVQString(library.nameForPresetGroupIndex(index)));
}

QPixmap QVPresetGroupImages::thimbForPresetGroupIndex(QVPresetManager& library, std::size_t index) {
    const QString name = imageNameOf(library, index);
    return name.isEmpty() ? QPixmap() : QVImageLibrary::imageNamed(name + "_sm");
}
