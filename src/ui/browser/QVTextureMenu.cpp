/*
 * Fills a menu with one submenu per category that has textures, and turns an item back into its
 * texture. An item carries only the texture's identifier, as a property; a triggered item is
 * resolved through textureOfItem, which looks the identifier up in the catalogue and copies the
 * record found. Icons are put off until their submenu is about to show.
 */
#include "ui/browser/QVTextureThumbnails.h"
#include "ui/browser/QVTextureMenu.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

#include "presets/QVTexturesManager.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/services/QVApplicationStyle.h"

namespace {
constexpr const char* kTextureIDProperty = "qvCatalogueTextureID";

// A menu's icons at thumbnail size rather than the style's small-icon size; its text as every
// other menu's.
class ThumbnailMenuStyle : public QVApplicationStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_SmallIconSize) return QVTextureMenu::kThumbnailSide;
        return QVApplicationStyle::pixelMetric(metric, option, widget);
    }
};
}  // namespace

QList<QAction*> QVTextureMenu::appendCatalogueTextures(QMenu* menu, Chosen chosen,
                                                       std::shared_ptr<QVTexturesManager> catalogue) {
    QList<QAction*> added;
    if (!menu) return added;
    if (!catalogue) catalogue = QVTexturesManager::defaultManager();
    if (!catalogue) return added;
    for (const auto& [category, textures] : catalogue->allTextures()) {
        if (textures.empty()) continue;
        // Added only ahead of the first submenu, and not when the menu is empty or already ends in
        // a separator, so no stray or doubled line appears.
        if (added.isEmpty() && !menu->actions().isEmpty() && !menu->actions().back()->isSeparator()) menu->addSeparator();
        auto* sub = new QMenu(QVQString(QVLocalizedString(category)), menu);
        for (const QVTexture::Ref& texture : textures) {
            const std::string id = texture->textureID().value_or("");
            QAction* item = sub->addAction(QVQString(QVLocalizedString(id)));
            item->setProperty(kTextureIDProperty, QVQString(id));
            if (chosen)
                QObject::connect(item, &QAction::triggered, sub, [catalogue, item, chosen] {
                    // The closure shares ownership of the catalogue, so the item is looked up in
                    // the same one it was listed from even if the caller has let go of it.
                    if (QVTexture::Ref t = textureOfItem(item, catalogue)) chosen(t);
                });
        }
        // Thumbnails are read from the texture files (or their cached thumbnails) when the
        // category is first opened, not each time a menu holding it is made.
        QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, textures] {
            // Items and textures are paired by index, which relies on the submenu still holding
            // one item per texture in the order they were added. Items that already have an icon
            // are passed over, so reopening loads nothing again.
            const QList<QAction*> items = sub->actions();
            for (int i = 0; i < items.size() && i < int(textures.size()); ++i)
                if (items[i]->icon().isNull())
                    items[i]->setIcon(QIcon(QVTextureThumbnails::thumbnail(textures[std::size_t(i)], QSizeF(kThumbnailSide, kThumbnailSide), true)));
        });
        auto* style = new ThumbnailMenuStyle;
        // QWidget::setStyle does not take ownership, so the submenu is made the style's parent and
        // deletes it.
        style->setParent(sub);
        sub->setStyle(style);
        QAction* opener = sub->menuAction();
        menu->addAction(opener);
        added << opener;
    }
    return added;
}

QVTexture::Ref QVTextureMenu::textureOfItem(const QAction* item, std::shared_ptr<QVTexturesManager> catalogue) {
    const QString id = textureIDOfItem(item);
    if (id.isEmpty()) return nullptr;
    if (!catalogue) catalogue = QVTexturesManager::defaultManager();
    if (!catalogue) return nullptr;
    const auto& map = catalogue->textureIDtoTextureMap();
    const auto it = map.find(id.toStdString());
    // A copy: the catalogue's record (with its default blend mode) stays as it is.
    return it == map.end() ? nullptr : it->second->copy();
}

QString QVTextureMenu::textureIDOfItem(const QAction* item) {
    return item ? item->property(kTextureIDProperty).toString() : QString();
}
