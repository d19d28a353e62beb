#pragma once
// Small pieces both panels share: localized texts, the titles of layer sources and exposure
// values, the blend modes the panels offer, the layer controller a layer belongs to, and tagged
// menu items (a QAction's data holds its tag as a 64-bit integer, as the pop-up buttons read it).

#include <QAction>
#include <QColor>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qv {
struct Bitmap;
}
class QWidget;
class QVLayer;
class QVLayerController;
class QVTexture;
struct QVColor;
struct QVPanelsEnvironment;

// The localized text of an English key.
QString QVPanelsText(std::string_view key);

// An effect's colour as Qt draws it.
QColor QVQColorOf(const QVColor& c);

// The panels offer the first eight blend modes, "Normal" to "Color".
inline constexpr int kQVOfferedBlendModes = 8;
// The English name of a blend mode (the table's, "Normal" outside it): the localization key.
QString QVBlendModeName(std::uint32_t mode);

// The title of a layer source: "Original Image", "Previous Layer", or bracket frame n followed by
// its exposure value, "HDR Frame 2 (EV +1.0)". A frame without a number in the image's exposure
// list (a frame that could not be read, or an index the list does not reach) shows the frame
// title alone.
QString QVSourceTitle(std::int64_t source, QVLayerController* controller);
// "EV +2.0", "EV -0.7": the exposure value of a source frame with its sign.
QString QVExposureValueText(double ev);
// The number of the image's exposure list at `index`, when there is one.
bool QVExposureValueAt(QVLayerController* controller, std::int64_t index, double* ev);

// The layer controller that owns the layer (its parent); null without one.
std::shared_ptr<QVLayerController> QVLayerControllerOf(const std::shared_ptr<QVLayer>& layer);
// The current document's layer controller: the environment's, else the active layer's own.
std::shared_ptr<QVLayerController> QVCurrentLayerController(const QVPanelsEnvironment* environment);

// An 8-bit bitmap of the engine (RGB, or RGB with an alpha or padding byte first or last) as a
// pixmap; null for anything else.
QPixmap QVPixmapFromBitmap(const std::shared_ptr<qv::Bitmap>& bitmap);

// Whether a texture made from a file the photographer chose gives a picture. When it does not
// (a damaged file, or one that only has an image's name), an alert on `parent` names the file and
// the answer is false: the caller keeps what it had.
bool QVChosenTextureIsReadable(QWidget* parent, const std::shared_ptr<QVTexture>& texture);
// A texture chosen as a layer's source, from the catalogue or from a file: refused as above when
// its file gives no picture; otherwise the layer takes it as one undo step and the active preset no
// longer describes the layer.
void QVTakeTextureForLayer(const std::weak_ptr<QVLayer>& layer, QWidget* window, const std::shared_ptr<QVTexture>& texture);

// A checkable item with a tag, appended to the menu.
QAction* QVAddTaggedItem(QMenu* menu, const QString& title, std::int64_t tag);
std::int64_t QVTagOf(const QAction* item);

// The panels' scroll bar: a thin dark track with a grey handle, no arrow buttons.
inline constexpr const char* kQVPanelScrollBarStyle =
    "QScrollBar:vertical { background: rgb(27, 27, 27); width: 10px; margin: 0px; }"
    "QScrollBar::handle:vertical { background: rgb(72, 72, 72); border-radius: 4px; min-height: 24px; margin: 1px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";
