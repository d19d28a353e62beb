#pragma once
// The texture picker: an open panel (through QVDialogs) for one image file of the types the
// textures catalogue offers; a confirmed choice becomes a texture of that file's path
// (`QVTexture::textureWithPath`) handed to the handler. Cancelling calls nothing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "presets/QVTexture.h"

class QWidget;

class QVTexturePicker {
public:
    static void loadTextureWithCompletionHandler(QWidget* parent, std::function<void(QVTexture::Ref)> handler);
    // The panel alone, for one file of `fileTypes` (extensions in any case, no dot): `done` gets
    // the chosen path, or nullopt when cancelled. It is the textures catalogue's open panel in
    // the application, so the panels' own texture items ask the same question as the menu's.
    static void chooseFile(QWidget* parent, const std::vector<std::string>& fileTypes,
                           std::function<void(std::optional<std::string>)> done);
};
