// A document whose texture picture has gone opens with one alert that names the picture and where
// the document looks for it; the layer keeps its texture, so a save from the window still names
// the picture.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <cstdlib>
#include <filesystem>

#include "ShellTestSupport.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"
#include "presets/QVTexture.h"
#include "ui/services/QVDialogs.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMainWindowCommands.h"

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

// A 240 x 160 colour ramp with a second layer textured by `picture` (blend mode 3, scale mode 0),
// saved at `path`.
void saveTexturedDocument(const std::string& path, const std::string& picture) {
    const std::size_t w = 240, h = 160;
    auto* pixels = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = pixels + 4 * (y * w + x);
            p[0] = 1, p[1] = 0.1f + 0.8f * float(x) / float(w), p[2] = 0.1f + 0.8f * float(y) / float(h), p[3] = 0.5f;
        }
    const QVDocument::Ref document = QVDocument::make();
    const QVLayerController::Ref layers = document->layerController();
    layers->setImage(QVImage::withBuffer(pixels, w, h));
    auto layer = layers->addLayerAboveLayer(layers->layers().front());
    ASSERT_TRUE(layer);
    auto texture = QVTexture::textureWithPath(picture);
    texture->setBlendMode(3);
    texture->setScaleMode(0);
    layer->setTexture(texture);
    std::string error;
    ASSERT_TRUE(document->saveToPath(path, &error)) << error;
}

bool namesATexturePicture(const uitest::ScriptedDialogs::Asked& asked) {
    return asked.alert.messageText.startsWith("The texture picture");
}

TEST(MissingTexturePictureWindow, OpeningSaysOnceWhichPictureIsMissingAndTheLayerKeepsItThroughASave) {
    Folder folder;
    App app;
    const std::string picture = folder.file("grain.png"), document = folder.file("textured.qvor");
    writePicture(picture, 64, 48, "public.png");
    ASSERT_NO_FATAL_FAILURE(saveTexturedDocument(document, picture));
    fs::rename(picture, folder.file("grain moved.png"));

    app.dialogs.alertAnswers = {0, 0};  // the missing picture, the native format's one-time notice
    app->launch({QString::fromStdString(document)});
    QVMainWindowController& controller = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    settleRenders(controller);
    ASSERT_EQ(app.dialogs.alerts.size(), 1u) << app.dialogs.alertTexts().join("; ").toStdString();
    const QVAlert alert = app.dialogs.alerts[0].alert;
    EXPECT_EQ(alert.messageText, "The texture picture \u201Cgrain.png\u201D used by this document cannot be found.");
    EXPECT_EQ(alert.informativeText, QString("The document looks for it at \u201C%1\u201D. The layer keeps the texture and "
                                             "shows it again when the picture is back.")
                                         .arg(QString::fromStdString(picture)));
    EXPECT_EQ(app.dialogs.alerts[0].parent, controller.window()) << "on the document's window";

    // The layer still names the picture; the layers panel shows it (its thumbnail asks the texture
    // whether it is empty, which once made it forget the picture).
    const auto& layers = app->currentDocument()->layerController()->layers();
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_TRUE(layers[1]->texture());
    EXPECT_EQ(layers[1]->texture()->texturePath(), picture);
    EXPECT_EQ(layers[1]->name(), "grain.png");
    uitest::saveGrab(*controller.window(), "missing_texture_window");

    // The alert as the Qt dialogs show it, on the same window.
    QVQtDialogs qtDialogs;
    qtDialogs.showAlert(controller.window(), alert, [](int, bool) {});
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = controller.window()->findChild<QMessageBox*>()) && box->isVisible(); }, 10));
    settle(0.1);
    uitest::saveGrab(*box, "missing_texture_alert");
    box->done(0);
    settle(0.1);

    // Saved from the window: the file still names the picture, with the texture's settings, and
    // the alert is not shown again for this document.
    ASSERT_TRUE(app->mainMenu().perform(QVCommand::Save));
    settle(0.2);
    int missingAlerts = 0;
    for (const auto& asked : app.dialogs.alerts) missingAlerts += namesATexturePicture(asked);
    EXPECT_EQ(missingAlerts, 1);
    const QVDocument::Ref reread = QVDocument::make();
    std::string error;
    ASSERT_TRUE(reread->readFromPath(document, &error)) << error;
    const auto& saved = reread->layerController()->layers();
    ASSERT_EQ(saved.size(), 2u);
    const QVTexture::Ref texture = saved[1]->texture();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->texturePath(), picture);
    EXPECT_EQ(texture->blendMode(), 3u);
    EXPECT_EQ(texture->scaleMode(), 0u);
    EXPECT_EQ(reread->missingTexturePictures(), std::vector<std::string>{picture});
}

}  // namespace
