/*
 * Keeps one row of the layers panel in step with its layer in both directions. Notifications and a
 * mask observer tied to the current layer refresh the controls, while the check box, slider and
 * name editor write to the layer. The mask picture is asynchronous: maskUpdate numbers a request,
 * the image-processing queue renders it, and the main queue shows it only if the row still exists
 * and no newer request was made. An application-wide event filter handles Shift-clicks on the mask
 * and starts or cancels name editing.
 */
#include "ui/browser/QVTextureThumbnails.h"
#include "ui/panels/QVLayerTableCellView.h"
#include "image/Orientation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "layers/QVLayerController.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layercore/QVMask.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVSlider.h"
#include "ui/panels/QVPanelsEnvironment.h"
#include "ui/panels/QVPanelsImages.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/services/QVSFont.h"

namespace {
constexpr QSize kThumbSize(32, 32);
}

QVLayerTableCellView::QVLayerTableCellView(QWidget* parent) : QWidget(parent) {
    QVRegisterPanelsImages();
    resize(289, kRowHeight);
    checkBox_ = new QVButton(this);
    checkBox_->setBehavior(1);
    checkBox_->setNormalStateImage(QVImageLibrary::imageNamed("layer_visible_off"));
    checkBox_->setPushedStateImage(QVImageLibrary::imageNamed("layer_visible_on"));
    checkBox_->setTarget(this, [this](QVAbstractButton*) { checkboxPushed(); });

    maskView_ = new QLabel(this);
    maskView_->setFixedSize(kThumbSize);
    maskView_->setStyleSheet("background: rgb(20, 20, 20);");
    tabView_ = new QStackedWidget(this);
    tabView_->setFixedSize(kThumbSize);
    // The order in which the pages are added fixes the indexes used by validateTabView: 0 is
    // empty, 1 the EV label, 2 the picture.
    tabView_->addWidget(new QWidget);
    evLabel_ = new QLabel;
    evLabel_->setAlignment(Qt::AlignCenter);
    evLabel_->setFont(QVSFont::robotoRegular(10));
    evLabel_->setStyleSheet("color: rgb(194, 194, 194);");
    tabView_->addWidget(evLabel_);
    textureView_ = new QLabel;
    textureView_->setScaledContents(true);
    tabView_->addWidget(textureView_);

    nameLabel_ = new QLabel(this);
    nameLabel_->setFont(QVSFont::robotoRegular(12));
    editTextField_ = new QLineEdit(this);
    editTextField_->setFont(nameLabel_->font());
    editTextField_->setStyleSheet("QLineEdit { background: rgb(22, 22, 22); color: rgb(230, 230, 230); "
                                  "border: 1px solid rgb(90, 90, 90); selection-background-color: rgb(252, 114, 3); }");
    editTextField_->hide();
    connect(editTextField_, &QLineEdit::returnPressed, this, [this] { endTextEditing(); });

    slider_ = new QVSlider(this);
    // The range is the layer's own opacity scale: values pass both ways without conversion, so 50
    // on the slider is an opacity of 50.
    slider_->setMinValue(0);
    slider_->setMaxValue(100);
    slider_->setDefaultValue(100);
    slider_->setValue(100);
    slider_->setShowsPlusSign(true);
    slider_->setShowGrade(false);
    slider_->maximizeSliderRange();
    slider_->setTarget(this, [this](QVSlider*) { sliderChanged(); });

    setRowEnabled(true);
    setActive(true);
    auto& center = qv::NotificationCenter::defaultCenter();
    for (const char* name : {QVLayerControllerDidChangeOrientationNotification, QVLayerControllerNewCroppedImageIsSetNotification})
        observers_.emplace_back(center, name, nullptr, [this](const qv::Notification&) { maskUpdate(); });
    // These observers name no sender, so the row hears about other layers too. The opacity, source
    // and texture handlers compare the sender with layer_; the name handler simply reads its own
    // layer's name again.
    observers_.emplace_back(center, kQVLayerDidChangeOpacityNotification, nullptr,
                            [this](const qv::Notification& n) { validateSliderValue(n.object); });
    for (const char* name : {kQVLayerDidChangeSourceNotification, kQVLayerDidChangeTextureNotification})
        observers_.emplace_back(center, name, nullptr, [this](const qv::Notification& n) {
            if (layer_ && n.object == layer_.get()) validateTabView();
        });
    observers_.emplace_back(center, kQVLayerDidChangeNameNotification, nullptr,
                            [this](const qv::Notification&) { validateLayerNameTextField(); });
    // The filter sits on the application because a click outside the row must also end name
    // editing, and the row would not receive that click itself.
    qApp->installEventFilter(this);
    validateTabView();
}

QVLayerTableCellView::~QVLayerTableCellView() {
    // The lifetime ends first, so mask pictures and thumbnails still on their way find the row
    // gone. The application object may already be null at shutdown.
    lifetime_.end();
    if (qApp) qApp->removeEventFilter(this);
    unsubscribeMask();
}

void QVLayerTableCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int h = height();
    // At a row height of 44 the check box lands at y = 15 and the 32-pixel thumbnails at y = 6.
    // The widths are held at 0 or more for very narrow rows.
    checkBox_->setGeometry(8, (h - 14) / 2, 14, 14);
    maskView_->move(28, (h - kThumbSize.height()) / 2);
    tabView_->move(64, (h - kThumbSize.height()) / 2);
    nameLabel_->setGeometry(102, 3, std::max(0, width() - 110), 18);
    // The editor covers the label with a small margin for its border: a label at (102, 3) of
    // height 18 gives an editor at (100, 2) of height 20.
    editTextField_->setGeometry(nameLabel_->geometry().adjusted(-2, -1, 0, 1));
    slider_->setGeometry(96, 21, std::max(0, width() - 100), slider_->height());
}

// ---- the layer ----

void QVLayerTableCellView::unsubscribeMask() {
    // Call this while layer_ is still the layer that was subscribed to, since the token is valid
    // for that layer only. A token of 0 means there is no subscription.
    maskObserver_.reset();
    if (layer_ && maskToken_) layer_->removeObserver(maskToken_);
    maskToken_ = 0;
}

void QVLayerTableCellView::subscribeMask() {
    if (!layer_) return;
    // Two levels are observed: the "mask" key reports that the layer has a different mask object,
    // and the inner observer reports changes within that mask. The inner one has to move to the
    // new object each time, or it would stay tied to the old mask.
    maskToken_ = layer_->addObserver("mask", [this](std::string_view) {
        maskObserver_.reset();
        if (auto mask = layer_->existingMask())
            maskObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVMaskDidChangeNotification, mask.get(),
                                               [this](const qv::Notification&) { maskUpdate(); });
        maskUpdate();
    });
    // The mask the layer already has is observed right away, not just after the next replacement.
    if (auto mask = layer_->existingMask())
        maskObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVMaskDidChangeNotification, mask.get(),
                                           [this](const qv::Notification&) { maskUpdate(); });
}

void QVLayerTableCellView::setCellLayer(const QVLayer::Ref& layer) {
    if (layer == layer_) return;
    // The old layer must be released before layer_ changes. The new layer's values are then copied
    // into the controls; a layer without a name shows an empty label.
    unsubscribeMask();
    layer_ = layer;
    if (layer_) {
        slider_->setValue(layer_->opacity());
        nameLabel_->setText(QString::fromStdString(layer_->name().value_or("")));
        checkBox_->setPushed(layer_->enabled());
        subscribeMask();
        validateTabView();
    }
    // This also runs for a null layer, where it clears the picture and makes pending requests
    // outdated.
    maskUpdate();
}

void QVLayerTableCellView::maskUpdate() {
    // A picture asked for before this one is no longer wanted, even if it arrives later.
    const std::uint64_t request = ++*maskRequest_;
    if (!layer_) {
        maskView_->clear();
        return;
    }
    auto mask = layer_->existingMask();
    auto controller = QVLayerControllerOf(layer_);
    if (!mask || !controller) {
        maskView_->clear();
        return;
    }
    // Orientation, size and crop are read here, before the work is queued, so the task needs
    // neither the widget nor the controller.
    const double degrees = qv::viewCounterClockwiseDegrees(qv::orientationOrNormal(controller->orientation()));
    const qv::Size size{double(maskView_->width()), double(maskView_->height())};
    const QVCropDescription::Ref crop = controller->cropDescription();
    // The mask's plane lives on the image-processing queue, which may be busy for seconds with a
    // whole-image render (a new image, a crop): the picture is made there and shown when it comes,
    // so the main thread never waits for that render.
    std::weak_ptr<std::atomic<std::uint64_t>> latest = maskRequest_;
    // `this` is captured but not used on the processing queue; it is touched only on the main
    // queue after the lifetime check. The counter is held weakly, so once the row is gone the lock
    // fails and the request counts as unwanted.
    QVImageProcessingQueue().async([this, watch = lifetime_.watch(), mask, size, degrees, crop, latest, request] {
        const auto stillWanted = [latest, request] {
            auto l = latest.lock();
            return l && *l == request;
        };
        // An outdated request ends here, before the costly snapshot.
        if (!stillWanted()) return;
        qv::BitmapRef bitmap = mask->snapshotScaledToSize(size, degrees, crop);
        QVLayersMainQueue().async([this, watch, bitmap, stillWanted] {
            // Both checks are needed: the row may have been destroyed, or a newer request made,
            // while the snapshot was rendering.
            if (!watch.alive() || !stillWanted()) return;
            maskView_->setPixmap(QVPixmapFromBitmap(bitmap));
        });
    });
}

void QVLayerTableCellView::validateTabView() {
    if (!layer_) return;
    // The order of the tests sets the priority: the original image comes first, then a texture,
    // then a frame. A layer with a texture and source 1 shows the thumbnail, and without the
    // texture it shows the EV of frame 1. The first branch sets no picture, so page 2 shows
    // whatever textureView_ holds.
    const std::int64_t source = layer_->originalSourceIndex();
    if (source == QVOriginalSourceOriginalImage) {
        tabView_->setCurrentIndex(2);
    } else if (layer_->texture()) {
        validateTextureLabel();
        tabView_->setCurrentIndex(2);
    } else if (source >= 0) {
        validateEVLabel();
        tabView_->setCurrentIndex(1);
    } else {
        tabView_->setCurrentIndex(0);
    }
}

void QVLayerTableCellView::validateEVLabel() {
    double ev = 0;
    // A frame the list has no number for leaves the label as it was.
    if (layer_ && QVExposureValueAt(QVLayerControllerOf(layer_).get(), layer_->originalSourceIndex(), &ev))
        evLabel_->setText(QVExposureValueText(ev));
}

void QVLayerTableCellView::validateTextureLabel() {
    auto texture = layer_ ? layer_->texture() : nullptr;
    if (!texture) return;
    // The thumbnail may arrive after the row is gone, so the callback is wrapped by the lifetime
    // guard.
    QVTextureThumbnails::thumbnail(texture, QSizeF(kThumbSize), true,
                                   lifetime_.guard([this](const QPixmap& thumbnail) { textureView_->setPixmap(thumbnail); }));
}

void QVLayerTableCellView::validateSliderValue(const void* layer) {
    // A slider whose state is not 0 is left alone, so the notification from its own setOpacity
    // call does not move it during a gesture.
    if (!layer_ || layer != layer_.get() || slider_->state() != 0) return;
    slider_->setValue(layer_->opacity());
}

void QVLayerTableCellView::validateLayerNameTextField() {
    // Unlike setCellLayer, a missing or empty name leaves the label as it was.
    if (layer_ && layer_->name() && !layer_->name()->empty())
        nameLabel_->setText(QString::fromStdString(*layer_->name()));
}

// ---- controls ----

void QVLayerTableCellView::checkboxPushed() {
    if (!layer_) return;
    const bool shown = checkBox_->pushed();
    layer_->setEnabled(shown);
    // If the layer belongs to groups, the last one in the list takes the same state; the others
    // are not touched.
    if (!layer_->groups().empty()) layer_->groups().back()->setEnabled(shown);
}

void QVLayerTableCellView::sliderChanged() {
    if (!layer_) return;
    // The flag is true in slider state 2 alone, which gives one undo step per gesture instead of
    // one per value.
    layer_->setOpacity(static_cast<float>(slider_->value()), slider_->state() == 2);
}

void QVLayerTableCellView::setCanDisableLayer(bool v) {
    canDisableLayer_ = v;
    // The button depends on two flags, this one and enabled_, and is active only when both are
    // true. The slider is shown under the same condition.
    checkBox_->setButtonEnabled(v && enabled_);
    checkBox_->setDimmValue(1.0);
    slider_->setVisible(v && enabled_);
}

void QVLayerTableCellView::setRowEnabled(bool v) {
    // The flag alone is not enough to skip the work: the button must also match the combination of
    // both flags.
    if (v == enabled_ && checkBox_->buttonEnabled() == (v && canDisableLayer_)) return;
    enabled_ = v;
    checkBox_->setButtonEnabled(v);
    slider_->setEnabled(v);
    editTextField_->setEnabled(v);
    // This comes last because it combines both flags. With v = true and canDisableLayer_ = false,
    // the button is switched on above and off again here.
    setCanDisableLayer(canDisableLayer_);
}

void QVLayerTableCellView::setActive(bool v) {
    active_ = v;
    // An inactive row shows its box off even when the layer is enabled.
    checkBox_->setPushed(v && layer_ && layer_->enabled());
    QPalette palette = nameLabel_->palette();
    palette.setColor(QPalette::WindowText, v ? QColor::fromRgbF(0.8304, 0.8304, 0.8304) : QColor::fromRgbF(0.6, 0.6, 0.6));
    nameLabel_->setPalette(palette);
    // An inactive row's controls take no clicks; the row under them does.
    setAttribute(Qt::WA_TransparentForMouseEvents, !v);
}

// ---- the name ----

void QVLayerTableCellView::setEditingEnabled(bool v) {
    if (v) {
        // A second request while editing must not overwrite the text typed so far.
        if (isEditing()) return;
        nameLabel_->hide();
        editTextField_->setText(nameLabel_->text());
        editTextField_->show();
        editTextField_->raise();
        editTextField_->setFocus(Qt::MouseFocusReason);
        editTextField_->selectAll();
    } else {
        nameLabel_->show();
        // The focus is read before hiding, because hiding the field takes the focus away from it.
        // Typed text is then replaced by the label's, which is what makes this path a cancel.
        const bool hadFocus = editTextField_->hasFocus();
        editTextField_->hide();
        if (hadFocus) editTextField_->clearFocus();
        editTextField_->setText(nameLabel_->text());
    }
}

void QVLayerTableCellView::setLayerName(const QString& name) {
    if (layer_) layer_->setName(name.toStdString(), true);
}

void QVLayerTableCellView::endTextEditing() {
    const QString text = editTextField_->text();
    if (text.isEmpty()) return;  // an empty name cannot be committed
    setLayerName(text);
    // The label is set before the editor closes, because closing copies the label's text back into
    // the field.
    nameLabel_->setText(text);
    setEditingEnabled(false);
}

// Only watches: it returns false on every path, so the event still reaches its widget. Escape
// cancels editing whichever widget receives the key.
bool QVLayerTableCellView::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && isEditing()) setEditingEnabled(false);
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !isVisible()) return false;
    // A press that no widget takes is offered to each parent in turn (as a new event with the
    // same time and place): it is handled once.
    const QPoint global = mouse->globalPosition().toPoint();
    if (event->type() == lastType_ && mouse->timestamp() == lastTimestamp_ && global == lastGlobal_) return false;
    lastType_ = event->type();
    lastTimestamp_ = mouse->timestamp();
    lastGlobal_ = global;
    // The watched object can be any widget, so the position is taken from global coordinates into
    // the row's own.
    const QPoint p = mapFromGlobal(mouse->globalPosition().toPoint());
    if (maskView_->geometry().contains(p) && (mouse->modifiers() & Qt::ShiftModifier)) {
        // A double click arrives as a press followed by a double-click event. Acting on the press
        // alone keeps that second event from toggling the mask once more.
        if (event->type() == QEvent::MouseButtonPress && layer_) {
            if (auto mask = layer_->mask()) layer_->setMaskEnabled(!mask->enabled(), true);
            maskUpdate();
        }
    } else if (nameLabel_->geometry().contains(p) || editTextField_->geometry().contains(p)) {
        // A single click on the name or in the editor also ends in this branch, so it does not
        // cancel editing.
        if (event->type() == QEvent::MouseButtonDblClick && !isEditing() && active_ && enabled_) setEditingEnabled(true);
    } else if (isEditing()) {
        setEditingEnabled(false);
    }
    return false;
}
