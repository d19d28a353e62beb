/*
 * Turns engine values into what the panels show, and hands a chosen texture to a layer. A source
 * number becomes a title by way of the image's exposure list, with the plain frame title as the
 * fallback when the list gives no number. A texture is checked for a picture first; the
 * statistics, the active preset and the layer are touched only once that check has passed. Nothing
 * is kept here between calls.
 */
#include "ui/panels/QVPanelsSupport.h"

#include <QFileInfo>
#include <cmath>
#include <cstdio>

#include "effects/QVEffectsSupport.h"
#include "foundation/UndoManager.h"
#include "image/ImageIO.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVTexture.h"
#include "services/QVCommon.h"
#include "services/QVStatistics.h"
#include "ui/controls/QVExposureValueText.h"
#include "ui/panels/QVPanelsEnvironment.h"
#include "ui/services/QVDialogs.h"

QString QVPanelsText(std::string_view key) { return QString::fromStdString(QVLocalizedString(key)); }

QString QVBlendModeName(std::uint32_t mode) { return QString::fromUtf8(VL_BlendName(mode)); }

bool QVChosenTextureIsReadable(QWidget* parent, const std::shared_ptr<QVTexture>& texture) {
    if (!texture) return false;
    // Taken first: a texture whose file is unusable forgets its path when asked whether it is empty.
    const std::optional<std::string> path = texture->texturePath();
    // Passing takes both answers: the texture is not empty and an image is actually in hand.
    if (!texture->isEmpty() && texture->image()) return true;
    // Without a path the name stays empty, and the alert is still shown.
    const QString name = path ? QFileInfo(QString::fromStdString(*path)).fileName() : QString();
    QVAlert alert;
    alert.messageText = QVPanelsText("The file \u201C%@\u201D could not be opened.").replace("%@", name);
    alert.informativeText = QVPanelsText("It may be damaged or use a file format that %@ doesn\u2019t recognize.")
                                .replace("%@", QString::fromStdString(QVCommon::applicationName()));
    // The alert's answer is not used: the caller gets false whichever button closes it.
    QVDialogs::shared().showAlert(parent, alert, [](int, bool) {});
    return false;
}

void QVTakeTextureForLayer(const std::weak_ptr<QVLayer>& weak, QWidget* window, const std::shared_ptr<QVTexture>& texture) {
    // The layer may be gone by the time a texture is chosen. Once locked, it stays alive until
    // this function returns.
    auto layer = weak.lock();
    if (!layer || !texture) return;
    // Stands before every change, so a refused texture leaves the layer, the active preset and the
    // statistics as they were.
    if (!QVChosenTextureIsReadable(window, texture)) return;
    QVStatistics::usingTexture();
    QVLayerCoordinator::activatePreset(nullptr);
    // One choice, one undo step, though the layer registers its texture and its source.
    qv::UndoManager* undo = QVCurrentUndoManager();
    if (undo) undo->beginUndoGrouping();
    layer->setTexture(texture, true);
    if (undo) undo->endUndoGrouping();
}

// Every false return leaves *ev untouched, so a caller must test the answer before reading it. The
// negative test has to come before the cast to size_t, where -1 would become a huge index.
bool QVExposureValueAt(QVLayerController* controller, std::int64_t index, double* ev) {
    if (!controller || index < 0) return false;
    const QVImage::Ref image = controller->image();
    if (!image) return false;
    const qv::PropArray& values = image->hdrEVValues();
    if (index >= static_cast<std::int64_t>(values.size())) return false;
    const qv::PropValue& value = values[static_cast<std::size_t>(index)];
    if (!value.isNumber()) return false;
    *ev = value.numberAsDouble();
    return true;
}

QColor QVQColorOf(const QVColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

QString QVExposureValueText(double ev) {
    // The format's object placeholder takes the sign text, its "%.01f" the magnitude.
    const QVExposureValueFigure figure = QVExposureValueFigureOf(ev);
    // Each placeholder is replaced only if the translation contains it. With the sign "+" and the
    // magnitude "2.0", the English text becomes "EV +2.0".
    std::string text = QVLocalizedString("EV %@%.01f");
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, figure.sign);
    if (auto at = text.find("%.01f"); at != std::string::npos) text.replace(at, 5, figure.magnitude);
    return QString::fromStdString(text);
}

// The two special sources are settled first; any other number serves both as the frame number and
// as the index into the exposure list.
QString QVSourceTitle(std::int64_t source, QVLayerController* controller) {
    if (source == QVOriginalSourceOriginalImage) return QVPanelsText("Original Image");
    if (source == QVOriginalSourceNone) return QVPanelsText("Previous Layer");
    const QString frame = QString::fromStdString(QVLayer::frameStringWithSourceIndex(source));
    double ev = 0;
    if (!QVExposureValueAt(controller, source, &ev)) return frame;
    return QString::fromStdString(QVFrameTitleWithExposureValue(frame.toStdString(), ev));
}

std::shared_ptr<QVLayerController> QVLayerControllerOf(const std::shared_ptr<QVLayer>& layer) {
    if (!layer) return nullptr;
    return std::dynamic_pointer_cast<QVLayerController>(layer->parent());
}

// Falls back to the active layer in three cases: no environment, no callback set in it, or a
// callback that returns null.
std::shared_ptr<QVLayerController> QVCurrentLayerController(const QVPanelsEnvironment* environment) {
    if (environment && environment->layerController)
        if (auto controller = environment->layerController()) return controller;
    return QVLayerControllerOf(QVLayerCoordinator::activeLayer());
}

QAction* QVAddTaggedItem(QMenu* menu, const QString& title, std::int64_t tag) {
    QAction* item = menu->addAction(title);
    item->setData(QVariant::fromValue<qlonglong>(tag));
    item->setCheckable(true);
    return item;
}

// A null item and an item tagged 0 both read as 0, so a caller that must tell them apart has to
// test the pointer itself.
std::int64_t QVTagOf(const QAction* item) { return item ? item->data().toLongLong() : 0; }

QPixmap QVPixmapFromBitmap(const std::shared_ptr<qv::Bitmap>& bitmap) {
    if (!bitmap || !bitmap->bytes() || bitmap->bitsPerComponent != 8 || bitmap->isFloat()) return QPixmap();
    const std::size_t components = bitmap->components();
    if (components != 3 && components != 4) return QPixmap();
    // Offset of the red byte within a pixel. In a four-byte pixel with alpha first, pixel 2 has
    // its red at byte 2 * 4 + 1 = 9; with alpha last it is at byte 8. The alpha byte is skipped,
    // not blended, so the pixmap comes out opaque.
    const std::size_t first = components == 4 && qv::alphaIsFirst(bitmap->alphaInfo()) ? 1 : 0;
    QImage image(static_cast<int>(bitmap->width), static_cast<int>(bitmap->height), QImage::Format_RGB32);
    for (std::size_t y = 0; y < bitmap->height; ++y) {
        // Rows are stepped by bytesPerRow, since a row may be longer than width times components.
        const std::uint8_t* row = bitmap->bytes() + y * bitmap->bytesPerRow;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (std::size_t x = 0; x < bitmap->width; ++x) {
            const std::uint8_t* p = row + x * components + first;
            line[x] = qRgb(p[0], p[1], p[2]);
        }
    }
    return QPixmap::fromImage(image);
}
