#include "ui/browser/QVTexturePicker.h"

#include "presets/QVTexturesManager.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/services/QVDialogs.h"

void QVTexturePicker::loadTextureWithCompletionHandler(QWidget* parent, std::function<void(QVTexture::Ref)> handler) {
    QVDialogs::OpenPanel panel;
    panel.title = QVTr("Choose Texture");
    for (const std::string& type : QVTexturesManager::pickerFileTypes()) {
        const QString lower = QVQString(type).toLower();
        if (!panel.extensions.contains(lower)) panel.extensions << lower;
    }
    panel.allowsMultipleSelection = false;
    QVDialogs::shared().showOpenPanel(parent, panel, [handler = std::move(handler)](QStringList paths) {
        if (paths.isEmpty()) return;
        QVTexture::Ref texture = QVTexture::textureWithPath(paths.front().toStdString());
        if (handler && texture) handler(texture);
    });
}
