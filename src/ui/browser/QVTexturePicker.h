#pragma once
// The texture picker: an open panel (through QVDialogs) for one image file of the types the
// textures catalogue offers; a confirmed choice becomes a texture of that file's path
// (`QVTexture::textureWithPath`) handed to the handler. Cancelling calls nothing.

#include <functional>

#include "presets/QVTexture.h"

class QWidget;

class QVTexturePicker {
public:
    static void loadTextureWithCompletionHandler(QWidget* parent, std::function<void(QVTexture::Ref)> handler);
};
