#pragma once
// The textures that come with the application, offered in the menus that offer a texture, beside
// "Custom Texture...": one submenu per category of the textures catalogue, each texture an item
// with its square thumbnail and its name. Choosing one hands the caller a record of its own for
// that texture (the catalogue's identifier, path and default blend mode), so a layer that takes it
// shares nothing with the catalogue or with another layer.

#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "presets/QVTexture.h"

class QAction;
class QMenu;
class QVTexturesManager;

class QVTextureMenu {
public:
    static constexpr int kThumbnailSide = 48;

    using Chosen = std::function<void(QVTexture::Ref texture)>;
    // Appends the category submenus to `menu`, set off from the items before them by a separator,
    // and returns the items that open them. The thumbnails are made when a submenu first opens. Choosing an
    // item calls `chosen` when one is given (a menu with actions of its own passes none and asks
    // `textureOfItem`). The catalogue is the process's when null.
    static QList<QAction*> appendCatalogueTextures(QMenu* menu, Chosen chosen,
                                                   std::shared_ptr<QVTexturesManager> catalogue = nullptr);
    // The identifier of the catalogue texture an item of those submenus stands for; empty for any
    // other item.
    static QString textureIDOfItem(const QAction* item);
    // A record of its own of the texture the item stands for; null for any other item.
    static QVTexture::Ref textureOfItem(const QAction* item, std::shared_ptr<QVTexturesManager> catalogue = nullptr);
};
