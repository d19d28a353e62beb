/*
 * Asks for one image file through the shared open panel and turns the chosen path into a texture;
 * loadTextureWithCompletionHandler is chooseFile with the catalogue's file types and a callback
 * that builds the texture.
 */
#include "ui/browser/QVTexturePicker.h"

#include "presets/QVTexturesManager.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/services/QVDialogs.h"

void QVTexturePicker::chooseFile(QWidget* parent, const std::vector<std::string>& fileTypes,
                                 std::function<void(std::optional<std::string>)> done) {
    QVDialogs::OpenPanel panel;
    panel.title = QVTr("Choose Texture");
    for (const std::string& type : fileTypes) {
        const QString lower = QVQString(type).toLower();
        // Types that differ only in case, such as PNG and png, end up as one extension.
        if (!panel.extensions.contains(lower)) panel.extensions << lower;
    }
    panel.allowsMultipleSelection = false;
    QVDialogs::shared().showOpenPanel(parent, panel, [done = std::move(done)](QStringList paths) {
        if (!done) return;
        if (paths.isEmpty()) done(std::nullopt);
        else done(paths.front().toStdString());
    });
}

void QVTexturePicker::loadTextureWithCompletionHandler(QWidget* parent, std::function<void(QVTexture::Ref)> handler) {
    chooseFile(parent, QVTexturesManager::pickerFileTypes(), [handler = std::move(handler)](std::optional<std::string> path) {
        if (!path) return;
        QVTexture::Ref texture = QVTexture::textureWithPath(*path);
        // A path that yields no texture ends here without a call.
        if (handler && texture) handler(texture);
    });
}
