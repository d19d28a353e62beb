/*
 * Ties a texture button and a blend mode pop-up to the first value of the cell's parameter.
 * setItem() moves the observer to the new parameter, whose changes come back through
 * setSelectedTexture() and so to adjustUI(). Edits run the other way: the file panel and the
 * pop-up each set selectedTexture_ first and then write it to the parameter. A click on the button
 * starts a timed scroll, and the file panel runs from its last step. A generation number makes
 * steps left over from an earlier click stop.
 */
#include "ui/browser/QVTextureThumbnails.h"
#include "ui/panels/QVDirtAndScratchesCell.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "foundation/Dispatch.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVTexturesManager.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVPopUpButton.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/services/QVDialogs.h"
#include "ui/services/QVSFont.h"

namespace {

// The blend mode's caption: its text with a black shadow one point right and one up, drawn at
// the opacity the cell's state gives it.
class ShadowedCaption : public QLabel {
public:
    using QLabel::QLabel;
    void setAlpha(double alpha) {
        alpha_ = alpha;
        update();
    }
    double alpha() const { return alpha_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(alpha_);
        p.setFont(font());
        const QRect r = contentsRect();
        // The shadow goes first so that the grey text lies over it; the painter's opacity fades
        // both.
        p.setPen(Qt::black);
        p.drawText(r.translated(1, -1), static_cast<int>(alignment()), text());
        p.setPen(QColor(114, 114, 114));
        p.drawText(r, static_cast<int>(alignment()), text());
    }

private:
    double alpha_ = 1.0;
};

}  // namespace

QVDirtAndScratchesCell::QVDirtAndScratchesCell(QWidget* parent) : QVCellView(parent) {
    resize(289, kCellHeight);
    button_ = new QVButton(this);
    button_->setGeometry(18, 8, 110, 110);
    button_->setNormalStateImage(QPixmap());
    button_->setFontColor(QColor(220, 220, 220));
    button_->setTarget(this, [this](QVAbstractButton*) { onShowSelectionPanel(); });
    // A black shadow one point right and one down, softened by a point.
    auto* shadow = new QGraphicsDropShadowEffect(button_);
    shadow->setColor(Qt::black);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(1);
    button_->setGraphicsEffect(shadow);
    // The prompt is a child that covers the whole button, so it has to let the mouse through or
    // clicks would never reach the button.
    prompt_ = new QLabel(QVPanelsText("Click to select a texture"), button_);
    prompt_->setGeometry(button_->rect());
    prompt_->setAlignment(Qt::AlignCenter);
    prompt_->setWordWrap(true);
    prompt_->setAttribute(Qt::WA_TransparentForMouseEvents);
    prompt_->setStyleSheet("color: rgb(160, 160, 160); border: 1px dashed rgb(90, 90, 90);");

    caption_ = new ShadowedCaption(QVPanelsText("Blend Mode"), this);
    caption_->setFont(QVSFont::robotoRegular(11));
    caption_->setGeometry(140, 30, 130, 16);
    popupButton_ = new QVPopUpButton(this);
    popupButton_->setGeometry(140, 50, 130, 20);
    popupButton_->setFontColor(QColor(220, 220, 220));
    menu_ = new QMenu(this);
    popupButton_->setPopUpMenu(menu_);
    // Each item's tag is its blend mode number. selectItemWithTag() and selectedTag() rely on this
    // to go between texture and pop-up without a table.
    for (int mode = 0; mode < kQVOfferedBlendModes; ++mode)
        popupButton_->addItem(QVPanelsText(QVBlendModeName(mode).toStdString()), mode);
    popupButton_->awakeFromNib();
    popupButton_->setTarget(this, [this](QVAbstractButton*) { popupButtonValueChanged(); });
    // Comes last because it uses the button, the prompt and the filled pop-up.
    adjustUI();
}

// The observer holds a bare pointer to this cell, so it must be removed before a parameter that
// lives longer can call it again.
QVDirtAndScratchesCell::~QVDirtAndScratchesCell() { unregisterKVOForParameter(); }

// Null when there is no parameter, the list is empty, or the first value is not an object or not a
// texture; callers treat null as no texture chosen.
QVTexture::Ref QVDirtAndScratchesCell::firstValue() const {
    auto p = parameter();
    if (!p) return nullptr;
    const QVValueList values = p->values();
    if (values.empty() || !values.front().isObject()) return nullptr;
    return std::dynamic_pointer_cast<QVTexture>(values.front().objectValue());
}

void QVDirtAndScratchesCell::unregisterKVOForParameter() {
    // The parameter is held weakly, so one that is already gone is skipped. Clearing both fields
    // makes a repeated call do nothing.
    if (auto p = observed_.lock()) p->removeObserver(token_);
    observed_.reset();
    token_ = 0;
}

void QVDirtAndScratchesCell::registerKVOForParameter(const std::shared_ptr<QVCustomCellParameter>& parameter) {
    if (!parameter) return;
    observed_ = parameter;
    // The texture is set first, since the pop-up is then read from selectedTexture_. The pop-up is
    // selected here as well because setSelectedTexture() returns early when the object is the same
    // one.
    token_ = parameter->addObserver(kQVParameterKeyValueValue, [this](std::string_view) {
        setSelectedTexture(firstValue());
        if (selectedTexture_) popupButton_->selectItemWithTag(selectedTexture_->blendMode());
    });
}

void QVDirtAndScratchesCell::setItem(std::shared_ptr<QVObservable> item) {
    if (item != this->item()) {
        // The order matters: the old observer goes while observed_ still names the old parameter,
        // and parameter() gives the new one only after the base class has taken the item.
        unregisterKVOForParameter();
        QVCellView::setItem(item);
        registerKVOForParameter(parameter());
        validateUI();
    } else {
        QVCellView::setItem(item);
    }
    // Read again even for the same item, as its value may have changed since.
    setSelectedTexture(firstValue());
}

void QVDirtAndScratchesCell::setSelectedTexture(const QVTexture::Ref& texture) {
    // Compares the references, not the contents: a copy with equal settings still counts as a new
    // texture and rebuilds the thumbnail.
    if (texture == selectedTexture_) return;
    selectedTexture_ = texture;
    adjustUI();
}

QString QVDirtAndScratchesCell::titleForTextureID(const std::string& textureID) {
    const QString id = QString::fromStdString(textureID);
    // Empty parts are kept, so "Dust 3" gives two parts and only "Dust" is looked up, while a
    // double space gives three and the whole identifier is looked up.
    const QStringList parts = id.split(' ');
    if (parts.size() == 2) return QString("%1 %2").arg(QVPanelsText(parts[0].toStdString()), parts[1]);
    return QVPanelsText(textureID);
}

void QVDirtAndScratchesCell::adjustUI() {
    const QVTexture::Ref texture = selectedTexture_;
    // The title depends on the identifier alone, so an empty texture that has one still shows it.
    button_->setTitle(texture && texture->textureID() ? titleForTextureID(*texture->textureID()) : QString());
    button_->setPictogramPosition(QVAbstractButton::PictogramCenter);
    if (texture) popupButton_->selectItemWithTag(texture->blendMode());
    // No texture and the empty texture look the same: prompt shown, pop-up off.
    const bool empty = !texture || texture->isEmpty();
    if (empty) {
        button_->setPictogram(QPixmap());
        popupButton_->setButtonEnabled(false);
        prompt_->show();
    } else {
        // The square thumbnail with the label's dark strip across its middle, under the title
        // (which the button centres), as wide as the button.
        const int side = button_->width() - 10;
        const QPixmap thumbnail = QVTextureThumbnails::thumbnail(texture, QSizeF(side, side), false);
        const qreal dpr = thumbnail.isNull() ? 1.0 : thumbnail.devicePixelRatio();
        // Sized in device pixels, then given the ratio so that drawing goes on in points. With a
        // button 110 wide, side is 100; at a ratio of 2 the pixmap has 220 x 200 pixels, the
        // thumbnail starts at x 5 and the strip at y 37.
        QPixmap composed(QSize(button_->width(), side) * dpr);
        composed.setDevicePixelRatio(dpr);
        composed.fill(Qt::transparent);
        QPainter painter(&composed);
        painter.drawPixmap(QPointF(5, 0), thumbnail);
        painter.drawPixmap(QPointF(0, std::floor((side - 25) / 2.0)), opaqueBackgroundForLabel());
        // Painting has to end before the pixmap is handed to the button.
        painter.end();
        button_->setPictogram(composed);
        popupButton_->setButtonEnabled(true);
        prompt_->hide();
    }
}

void QVDirtAndScratchesCell::validateUI() {
    auto p = parameter();
    // Only the button and the caption follow this state; the pop-up is switched in adjustUI() by
    // whether there is a texture.
    const bool on = isCellEnabled() && p && p->enabled();
    button_->setButtonEnabled(on);
    // The cast holds because the constructor always makes caption_ a ShadowedCaption, a type known
    // only in this file.
    static_cast<ShadowedCaption*>(caption_)->setAlpha(on ? 1.0 : 0.4);
}

double QVDirtAndScratchesCell::captionAlpha() const { return static_cast<ShadowedCaption*>(caption_)->alpha(); }

QPixmap QVDirtAndScratchesCell::opaqueBackgroundForLabel() {
    // Made once and kept, so it has the button's width at the first call.
    if (opaqueBackgroundForLabel_.isNull()) {
        opaqueBackgroundForLabel_ = QPixmap(button_->width(), 25);
        opaqueBackgroundForLabel_.fill(QColor(0, 0, 0, 128));
    }
    return opaqueBackgroundForLabel_;
}

void QVDirtAndScratchesCell::onShowSelectionPanel() {
    // The enclosing scroll area (the panel's outline) brings the whole button into view first,
    // with 50 points to spare above or below.
    QScrollArea* scroll = nullptr;
    // Takes the nearest scroll area above the cell.
    for (QWidget* w = parentWidget(); w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea*>(w);
    if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(button_)) {
        runSelectionPanel();
        return;
    }
    QScrollBar* bar = scroll->verticalScrollBar();
    // The button's place in the scrolled content, the same scale as the bar's value. In a view 400
    // high at 0, a button at y 500 and 110 high gives a target of 500 + 110 + 50 - 400 = 260.
    const QRect r(button_->mapTo(scroll->widget(), QPoint(0, 0)), button_->size());
    const int visibleY = bar->value(), visibleHeight = scroll->viewport()->height();
    int target = visibleY;
    if (visibleY > r.y() - 50) target = r.y() - 50;
    else if (r.y() + r.height() + 50 > visibleY + visibleHeight) target = r.y() + r.height() + 50 - visibleHeight;
    const double seconds = target == r.y() ? 0.0 : kScrollSeconds;
    // The margin can ask for more than there is: a button at y 20 gives -30, which is brought back
    // to the bar's minimum.
    target = std::clamp(target, bar->minimum(), bar->maximum());
    qv::MainQueue& queue = queue_ ? *queue_ : qv::MainQueue::shared();
    // The new generation makes steps still waiting from an earlier click return at once, so they
    // neither fight over the bar nor open a second panel.
    scrollStep(++scrollGeneration_, queue.now(), seconds, visibleY, target);
}

// Sixty steps a second, each set from the clock; the panel runs once the scroll is done.
void QVDirtAndScratchesCell::scrollStep(unsigned generation, double start, double seconds, int from, int to) {
    if (generation != scrollGeneration_) return;
    QScrollArea* scroll = nullptr;
    for (QWidget* w = parentWidget(); w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea*>(w);
    qv::MainQueue& queue = queue_ ? *queue_ : qv::MainQueue::shared();
    // A duration of zero counts as finished, which also avoids dividing by it. Going from 0 to 260
    // in 0.1 s, a step at 0.05 s has t = 0.5 and sets 130.
    const double t = seconds > 0 ? std::clamp((queue.now() - start) / seconds, 0.0, 1.0) : 1.0;
    if (scroll) scroll->verticalScrollBar()->setValue(from + static_cast<int>(std::lround((to - from) * t)));
    if (t >= 1.0) {
        runSelectionPanel();
        return;
    }
    QPointer<QVDirtAndScratchesCell> self(this);
    // The step may come due after the cell is deleted, so it holds a guarded pointer.
    queue.asyncAfter(1.0 / 60, [self, generation, start, seconds, from, to] {
        if (self) self->scrollStep(generation, start, seconds, from, to);
    });
}

void QVDirtAndScratchesCell::runSelectionPanel() {
    QVDialogs::OpenPanel panel;
    panel.title = QVPanelsText("Select Texture");
    // Lower case comes before removing duplicates, so that "JPG" and "jpg" become one entry.
    for (const std::string& type : QVTexturesManager::readableImageExtensions())
        panel.extensions << QString::fromStdString(type).toLower();
    panel.extensions.removeDuplicates();
    QPointer<QVDirtAndScratchesCell> self(this);
    // The cell may be gone by the time the panel answers. A cancelled panel gives no paths and
    // only releases the button.
    QVDialogs::shared().showOpenPanel(window(), panel, [self](QStringList paths) {
        if (!self) return;
        if (!paths.isEmpty()) {
            QVTexture::Ref texture = QVTexture::textureWithPath(paths.front().toStdString());
            // A file that does not decode would leave the overlay empty without a word: the
            // chosen texture stays.
            if (!QVChosenTextureIsReadable(self->window(), texture)) {
                // This early return has to release the button itself.
                self->button_->setPushed(false);
                return;
            }
            QVLayerCoordinator::activatePreset(nullptr);
            self->setSelectedTexture(texture);
            self->popupButton_->selectItemWithTag(texture->blendMode());
            // The list is replaced by this one texture.
            if (auto p = self->parameter()) p->updateValues({qv::ArchiveValue::object(texture)}, true);
        }
        self->button_->setPushed(false);
    });
}

void QVDirtAndScratchesCell::popupButtonValueChanged() {
    // With no texture there is nothing to carry the mode.
    if (!selectedTexture_) return;
    // The parameter's list holds copies: the changed texture goes in as a new value.
    QVTexture::Ref changed = selectedTexture_->copy();
    changed->setBlendMode(static_cast<std::uint32_t>(popupButton_->selectedTag()));
    // Set directly, without adjustUI(): only the mode differs, and the pop-up already shows it.
    selectedTexture_ = changed;
    if (auto p = parameter()) p->updateValues({qv::ArchiveValue::object(changed)}, true);
}
