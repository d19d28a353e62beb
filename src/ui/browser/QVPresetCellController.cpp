/*
 * Shows one preset and turns the user's actions on it into changes of the preset, its file and the
 * active layer. The delegate supplies the thumbnail and hears of clicks. The slider and the
 * layer's opacity follow each other: a move goes through amountChanged to the layer, and a
 * notification comes back through validateSlider, with signals blocked so that the two don't feed
 * each other. Menu commands run through dialogs that may answer after the cell is gone, so their
 * callbacks hold the preset itself and touch the cell only while its lifetime lasts.
 */
#include "ui/browser/QVPresetCellController.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <cmath>

#include "layers/QVLayer.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVFileUtils.h"
#include "presets/QVPresetManager.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/shell/QVWorkspace.h"
#include "ui/browser/QVPresetCreationPanel.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVColors.h"
#include "ui/services/QVDialogs.h"

namespace {

QPixmap menuImage() {
    QPixmap pm(18, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 0, 0, 140));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, 18, 14), 3, 3);
    p.setBrush(Qt::white);
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(4.5 + i * 4.5, 7), 1.4, 1.4);
    return pm;
}

// One writer shared by all cells. It starts empty, and an empty writer means the preset's own
// save(), so installing an empty function restores the default.
QVPresetCellController::PresetWriter& installedWriter() {
    static QVPresetCellController::PresetWriter writer;
    return writer;
}

}  // namespace

void QVPresetCellController::setPresetWriter(PresetWriter writer) { installedWriter() = std::move(writer); }

bool QVPresetCellController::writePreset(const QVPreset& preset, QVError* error) {
    if (const PresetWriter& writer = installedWriter()) return writer(preset, error);
    return preset.save(error);
}

// Everything in the cell is placed from this rectangle. QRect's right() and bottom() are the last
// pixels inside, here 117 and 77, so the name starts at y = 80 and the menu button at x = 97.
const QRect& QVPresetCellController::thumbnailRect() {
    static const QRect r(6, 4, 112, 74);
    return r;
}

QSize QVPresetCellController::previewSize() { return thumbnailRect().size() * 2; }

// The order must match Command, because a title's index is passed to itemSelected as the command.
// The texts are translated once, on first use.
const QStringList& QVPresetCellController::menuTitles() {
    static const QStringList titles = {QVTr("Show in Finder"), QVTr("Delete"), QVTr("Rename"), QVTr("Export..."),
                                       QVTr("Update with Current Settings")};
    return titles;
}

QVPresetCellController::QVPresetCellController(QVPreset::Ref preset, QVPresetCellControllerDelegate* delegate,
                                               QWidget* parent, QVPresetManager* library)
    : QWidget(parent),
      preset_(std::move(preset)),
      delegate_(delegate),
      library_(library ? library : &QVPresetManager::sharedManager()) {
    setFixedSize(kWidth, kHeight);
    setMouseTracking(true);
    const QRect t = thumbnailRect();
    textField_ = new QLabel(this);
    textField_->setGeometry(2, t.bottom() + 3, kWidth - 4, 18);
    textField_->setAlignment(Qt::AlignCenter);
    QPalette pal = textField_->palette();
    pal.setColor(QPalette::WindowText, QColor(210, 210, 210));
    textField_->setPalette(pal);
    QFont f = textField_->font();
    f.setPixelSize(11);
    textField_->setFont(f);

    favoriteButton_ = new QVButton(this);
    favoriteButton_->setBehavior(1);
    favoriteButton_->setNormalStateImage(QVPresetStarImage(false));
    favoriteButton_->setPushedStateImage(QVPresetStarImage(true));
    favoriteButton_->setGeometry(t.left() + 3, t.top() + 3, 16, 16);
    favoriteButton_->setTarget(this, [this](QVAbstractButton* b) {
        // Reads the button's state after the press. refresh() sets the same state from the preset,
        // so the two agree again whenever the cell is refreshed.
        if (preset_) preset_->setFavorite(b->pushed());
    });

    menuButton_ = new QVButton(this);
    menuButton_->setNormalStateImage(menuImage());
    menuButton_->setPushedStateImage(menuImage());
    menuButton_->setGeometry(t.right() - 20, t.top() + 3, 18, 14);
    menuButton_->setTarget(this, [this](QVAbstractButton* b) {
        // There is no menu for a preset the library does not let the user edit.
        if (!menu_) return;
        // Right-aligned with the button and just above it.
        const QSize m = menu_->sizeHint();
        const QPoint at(b->x() - (m.width() - b->width()), b->y() - m.height());
        menu_->popup(mapToGlobal(at));
    });

    amountSlider_ = new QSlider(Qt::Horizontal, this);
    amountSlider_->setRange(0, 100);
    amountSlider_->setGeometry(t.left() + 6, t.bottom() - 18, t.width() - 12, 16);
    // Set before the signals are connected, so the starting value does not reach the layer as a
    // change.
    amountSlider_->setValue(100);
    connect(amountSlider_, &QSlider::valueChanged, this, [this](int v) {
        // A drag sends live changes while the slider is down. A change by key or wheel comes with
        // the slider up and no start opacity noted, and counts as finished at once. With a start
        // opacity noted and the slider up, the release handler does the work instead.
        if (amountSlider_->isSliderDown() || dragStartOpacity_ < 0) amountChanged(v, !amountSlider_->isSliderDown());
    });
    connect(amountSlider_, &QSlider::sliderPressed, this, [this] {
        auto layer = QVLayerCoordinator::activeLayer();
        // Noted before the first move, for the undo step made on release; -1 means that no drag is
        // under way or no layer was active.
        dragStartOpacity_ = layer ? int(std::lround(layer->opacity())) : -1;
    });
    connect(amountSlider_, &QSlider::sliderReleased, this, [this] { amountChanged(amountSlider_->value(), true); });

    // The registrations are members: they end with the cell.
    opacityObservers_ = QVObserveActiveLayerOpacity([this] { validateSlider(); });

    prepareContextMenu();
    menuButton_->hide();
    amountSlider_->hide();
    favoriteButton_->setVisible(preset_ && preset_->favorite());
    updateSelection();
    // Comes last because the delegate may deliver a kept thumbnail during this call, when the
    // widgets must already exist.
    refresh();
}

// Ended first, while the members still exist, so that late thumbnails and dialog answers find the
// cell gone.
QVPresetCellController::~QVPresetCellController() { lifetime_.end(); }

// Brings the widgets in line with the preset and asks for a new thumbnail. The old image stays
// until the new one arrives; a null image leaves just the dark background.
void QVPresetCellController::refresh() {
    if (!preset_) return;
    textField_->setText(QVQString(preset_->name()));
    favoriteButton_->setPushed(preset_->favorite());
    {
        // Without the block, setValue would run amountChanged, which activates this preset and
        // changes the active layer merely because a cell was refreshed.
        const QSignalBlocker block(amountSlider_);
        amountSlider_->setValue(int(std::lround(preset_->amount())));
    }
    if (delegate_ && delegate_->canGeneratePreviewForCell(this)) {
        // The thumbnail may come after the cell is gone (its group changed, the browser closed).
        delegate_->generatePreviewForCell(this, lifetime_.guard([this](const QImage& image) {
            thumbnail_ = image;
            thumbnailAlpha_ = 1;
            update();
        }));
    }
}

void QVPresetCellController::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    updateSelection();
}

// The slider stands for the active layer's opacity, so it needs a layer, and the first layer is
// left out.
bool QVPresetCellController::canShowSlider() const {
    auto layer = QVLayerCoordinator::activeLayer();
    return selected_ && layer && !layer->isFirstLayer();
}

void QVPresetCellController::updateSelection() {
    amountSlider_->setVisible(canShowSlider() && hovered_);
    update();
}

// Follows opacity changes made elsewhere, but only in the cell of the active preset; the other
// cells keep their own amounts. The preset gets the exact opacity and the slider the nearest whole
// number: 37.6 is stored as 37.6 and shown as 38.
void QVPresetCellController::validateSlider() {
    if (!preset_ || QVLayerCoordinator::activePreset() != preset_) return;
    auto layer = QVLayerCoordinator::activeLayer();
    if (!layer) return;
    preset_->setAmount(layer->opacity());
    // Otherwise the rounded slider value would be written back to the layer as if the user had
    // moved it.
    const QSignalBlocker block(amountSlider_);
    amountSlider_->setValue(int(std::lround(layer->opacity())));
}

// Makes this cell's preset the active one, then gives the value to both the preset and the layer.
// While `released` is false the layer changes without an undo step.
void QVPresetCellController::amountChanged(int value, bool released) {
    auto layer = QVLayerCoordinator::activeLayer();
    if (!preset_ || !layer) return;
    QVLayerCoordinator::activatePreset(preset_);
    preset_->setAmount(value);
    if (!released) {
        layer->setOpacity(float(value), false);
        return;
    }
    // One undo step for the whole drag, holding the opacity from before it.
    if (dragStartOpacity_ >= 0) layer->setOpacity(float(dragStartOpacity_), false);
    // Lets key and wheel changes through again in the valueChanged handler.
    dragStartOpacity_ = -1;
    layer->setOpacity(float(value), true);
}

// Leaves menu_ null for a preset that can't be edited; the hover button and the secondary click
// both test for that.
void QVPresetCellController::prepareContextMenu() {
    if (!preset_ || !library_->isItemEditable(preset_)) return;
    menu_ = new QMenu(this);
    for (int i = 0; i < menuTitles().size(); ++i)
        menu_->addAction(menuTitles()[i], this, [this, i] { itemSelected(i); });
}

void QVPresetCellController::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect t = thumbnailRect();
    p.fillRect(t, QColor(24, 24, 24));
    if (!thumbnail_.isNull()) {
        p.setOpacity(thumbnailAlpha_);
        // Scales the image to cover the whole rectangle and cuts off what sticks out, equally on
        // both sides. A 400 by 200 image fits as 148 by 74, so 36 columns are too many; back in
        // image pixels the source is x = 48, width 302, full height.
        const QSize fitted = thumbnail_.size().scaled(t.size(), Qt::KeepAspectRatioByExpanding);
        const QRect source((fitted.width() - t.width()) / 2 * thumbnail_.width() / std::max(1, fitted.width()),
                           (fitted.height() - t.height()) / 2 * thumbnail_.height() / std::max(1, fitted.height()),
                           t.width() * thumbnail_.width() / std::max(1, fitted.width()),
                           t.height() * thumbnail_.height() / std::max(1, fitted.height()));
        p.drawImage(t, thumbnail_, source);
        p.setOpacity(1);
    }
    p.setPen(QPen(selected_ ? QVColors::QVOrangeColor() : QColor(0, 0, 0, 0), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(t).adjusted(0, 0, 0, 0));
}

void QVPresetCellController::enterEvent(QEnterEvent*) {
    hovered_ = true;
    setCursor(Qt::ArrowCursor);
    amountSlider_->setVisible(canShowSlider());
    // Hovering shows the star on every cell so that it can be clicked; on leaving, it stays only
    // on favourites.
    favoriteButton_->show();
    menuButton_->setVisible(menu_ != nullptr);
}

void QVPresetCellController::leaveEvent(QEvent*) {
    hovered_ = false;
    amountSlider_->hide();
    favoriteButton_->setVisible(preset_ && preset_->favorite());
    menuButton_->hide();
}

void QVPresetCellController::mousePressEvent(QMouseEvent* event) {
    // The cell must survive this call, since the base class handler runs on it afterwards.
    if (event->button() == Qt::LeftButton && delegate_) delegate_->cellClicked(this);
    QWidget::mousePressEvent(event);
}

void QVPresetCellController::contextMenuEvent(QContextMenuEvent* event) {
    if (menu_) menu_->popup(event->globalPos());
}

void QVPresetCellController::itemSelected(int command) {
    switch (command) {
        case ShowInFinder: showInFinder(); break;
        case Delete: deletePreset(); break;
        case Rename: renamePreset(); break;
        case Export: exportPreset(); break;
        case UpdateWithCurrentSettings: updateWithCurrentSettings(); break;
        default: break;
    }
}

void QVPresetCellController::alert(const QString& message, const QString& informative) {
    QVAlert a;
    a.messageText = message;
    a.informativeText = informative;
    a.style = QVAlert::Style::Critical;
    QVDialogs::shared().showAlert(window(), a, [](int, bool) {});
}

void QVPresetCellController::showInFinder() {
    if (preset_) QVWorkspace::shared().selectFiles({QVQString(preset_->path())});
}

void QVPresetCellController::deletePreset() {
    QVAlert a;
    // Both texts go in through a single arg() call, so a "%1" inside a preset's name is left as it
    // is.
    a.messageText = QString("%1 '%2'?").arg(QVTr("Remove preset"), QVQString(preset_->name()));
    a.buttons = {QVTr("Yes"), QVTr("Cancel")};
    QVPreset::Ref preset = preset_;
    QVPresetManager* library = library_;
    // Captures the preset and the library rather than the cell, which may be gone by the time of
    // the answer. The library must still exist then. Button 0 is "Yes", the first in the list.
    QVDialogs::shared().showAlert(nullptr, a, [preset, library](int button, bool) {
        if (button == 0) library->removePreset(preset);
    });
}

// Needs a preset, which the menu guarantees by existing only with one. The window is held by a
// QPointer, so a failure alert gets a null parent if the window has closed meanwhile.
void QVPresetCellController::renamePreset() {
    QVPreset::Ref preset = preset_;
    QPointer<QWidget> parent = window();
    QVPresetCreationPanel::runPanelForWindow(
        window(), QVTr("Rename preset:"), QVQString(preset->name()), QVTr("Rename"),
        [this, watch = lifetime_.watch(), preset, parent](bool cancelled, const QString& typed) {
            // An unchanged name ends here, without a call to setName.
            if (cancelled || typed.toStdString() == preset->name()) return;
            std::string name = typed.toStdString();
            QVError error;
            if (!preset->setName(name, &error)) {
                QVAlert a;
                a.messageText = QVTr("Could not rename preset.");
                a.informativeText = QVQString(error.localizedDescription);
                a.style = QVAlert::Style::Critical;
                QVDialogs::shared().showAlert(parent, a, [](int, bool) {});
                return;
            }
            // The preset is renamed either way; only the label depends on the cell still being
            // there.
            if (watch.alive()) textField_->setText(QVQString(name));
        },
        library_);
}

void QVPresetCellController::exportPreset() {
    QVDialogs::SavePanel panel;
    panel.title = QVTr("Export...");
    panel.fileName = QVQString(preset_->name() + "." + kQVPresetFileExtension);
    panel.extensions = {kQVPresetFileExtension};
    QVPreset::Ref preset = preset_;
    QPointer<QWidget> parent = window();
    QVDialogs::shared().showSavePanel(window(), panel, [preset, parent](std::optional<QString> chosen) {
        if (!chosen) return;
        QString target = *chosen;
        // "Warm" gets the extension added, while a name that already ends in it stays as typed.
        // The comparison is case-sensitive.
        if (!target.endsWith(QString(".") + kQVPresetFileExtension)) target += QString(".") + kQVPresetFileExtension;
        std::string why;
        // Copies the preset's file as it is on disk, not the values in memory. If reading fails,
        // the write is skipped and `why` holds the reason for the read.
        const auto bytes = QVFileUtils::readFile(preset->path(), &why);
        // Written beside the target and renamed into place: a failure leaves any file there whole.
        if (!bytes || !QVFileUtils::writeFileAtomically(target.toStdString(), *bytes, &why)) {
            QVAlert a;
            a.messageText = QVTr("Could not export preset.");
            a.informativeText = QVQString(why);
            a.style = QVAlert::Style::Critical;
            QVDialogs::shared().showAlert(parent, a, [](int, bool) {});
        }
    });
}

void QVPresetCellController::updateWithCurrentSettings() {
    // Taken before the question is asked, so what gets saved is the state at the time of the
    // command, whatever changes while the alert is open.
    const QVPresetParameterMap parameters = QVLayerCoordinator::sharedCoordinator().preparePresetParameters();
    if (parameters.empty()) {
        alert(QVTr("No parameters are changed"));
        return;
    }
    QVAlert a;
    a.messageText = QVTr("This action will overwrite \"%@\" preset settings. Continue?").replace("%@", QVQString(preset_->name()));
    a.buttons = {QVTr("OK"), QVTr("Cancel")};
    QVPreset::Ref preset = preset_;
    QPointer<QWidget> parent = window();
    QVDialogs::shared().showAlert(window(), a, [this, watch = lifetime_.watch(), preset, parameters, parent](int button, bool) {
        if (button != 0 || parameters.empty()) return;
        // Kept so that a failed write can undo the change in memory; otherwise the preset would
        // differ from its file.
        const auto old = preset->parameters();
        preset->setParameters(parameters);
        QVError error;
        if (!writePreset(*preset, &error)) {
            preset->setParameters(old);
            QVAlert failed;
            failed.messageText = QVTr("Could not save preset.");
            failed.informativeText = QVQString(error.localizedDescription);
            failed.style = QVAlert::Style::Critical;
            QVDialogs::shared().showAlert(parent, failed, [](int, bool) {});
            return;
        }
        // The cell is redrawn only if it still exists, but the preset is activated in any case, as
        // the saved settings are the current ones.
        if (watch.alive()) refresh();
        QVLayerCoordinator::activatePreset(preset);
    });
}
