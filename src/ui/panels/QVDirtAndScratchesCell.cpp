#include "ui/browser/QVTextureThumbnails.h"
#include "ui/panels/QVDirtAndScratchesCell.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QStringList>

#include "layers/QVLayerCoordinator.h"
#include "presets/QVTexturesManager.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVPopUpButton.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/services/QVDialogs.h"
#include "ui/services/QVSFont.h"

QVDirtAndScratchesCell::QVDirtAndScratchesCell(QWidget* parent) : QVCellView(parent) {
    resize(289, kCellHeight);
    button_ = new QVButton(this);
    button_->setGeometry(18, 8, 110, 110);
    button_->setNormalStateImage(QPixmap());
    button_->setFontColor(QColor(220, 220, 220));
    button_->setTarget(this, [this](QVAbstractButton*) { onShowSelectionPanel(); });
    prompt_ = new QLabel(QVPanelsText("Click to select a texture"), button_);
    prompt_->setGeometry(button_->rect());
    prompt_->setAlignment(Qt::AlignCenter);
    prompt_->setWordWrap(true);
    prompt_->setAttribute(Qt::WA_TransparentForMouseEvents);
    prompt_->setStyleSheet("color: rgb(160, 160, 160); border: 1px dashed rgb(90, 90, 90);");

    caption_ = new QLabel(QVPanelsText("Blend Mode"), this);
    caption_->setFont(QVSFont::robotoRegular(11));
    caption_->setGeometry(140, 30, 130, 16);
    caption_->setStyleSheet("color: rgb(114, 114, 114);");
    popupButton_ = new QVPopUpButton(this);
    popupButton_->setGeometry(140, 50, 130, 20);
    popupButton_->setFontColor(QColor(220, 220, 220));
    menu_ = new QMenu(this);
    popupButton_->setPopUpMenu(menu_);
    for (int mode = 0; mode < kQVOfferedBlendModes; ++mode)
        popupButton_->addItem(QVPanelsText(QVBlendModeName(mode).toStdString()), mode);
    popupButton_->awakeFromNib();
    popupButton_->setTarget(this, [this](QVAbstractButton*) { popupButtonValueChanged(); });
    adjustUI();
}

QVDirtAndScratchesCell::~QVDirtAndScratchesCell() { unregisterKVOForParameter(); }

QVTexture::Ref QVDirtAndScratchesCell::firstValue() const {
    auto p = parameter();
    if (!p) return nullptr;
    const QVValueList values = p->values();
    if (values.empty() || !values.front().isObject()) return nullptr;
    return std::dynamic_pointer_cast<QVTexture>(values.front().objectValue());
}

void QVDirtAndScratchesCell::unregisterKVOForParameter() {
    if (auto p = observed_.lock()) p->removeObserver(token_);
    observed_.reset();
    token_ = 0;
}

void QVDirtAndScratchesCell::registerKVOForParameter(const std::shared_ptr<QVCustomCellParameter>& parameter) {
    if (!parameter) return;
    observed_ = parameter;
    token_ = parameter->addObserver(kQVParameterKeyValueValue, [this](std::string_view) {
        setSelectedTexture(firstValue());
        if (selectedTexture_) popupButton_->selectItemWithTag(selectedTexture_->blendMode());
    });
}

void QVDirtAndScratchesCell::setItem(std::shared_ptr<QVObservable> item) {
    if (item != this->item()) {
        unregisterKVOForParameter();
        QVCellView::setItem(item);
        registerKVOForParameter(parameter());
        validateUI();
    } else {
        QVCellView::setItem(item);
    }
    setSelectedTexture(firstValue());
}

void QVDirtAndScratchesCell::setSelectedTexture(const QVTexture::Ref& texture) {
    if (texture == selectedTexture_) return;
    selectedTexture_ = texture;
    adjustUI();
}

QString QVDirtAndScratchesCell::titleForTextureID(const std::string& textureID) {
    const QString id = QString::fromStdString(textureID);
    const QStringList parts = id.split(' ');
    if (parts.size() == 2) return QString("%1 %2").arg(QVPanelsText(parts[0].toStdString()), parts[1]);
    return QVPanelsText(textureID);
}

void QVDirtAndScratchesCell::adjustUI() {
    const QVTexture::Ref texture = selectedTexture_;
    button_->setTitle(texture && texture->textureID() ? titleForTextureID(*texture->textureID()) : QString());
    button_->setPictogramPosition(QVAbstractButton::PictogramCenter);
    if (texture) popupButton_->selectItemWithTag(texture->blendMode());
    const bool empty = !texture || texture->isEmpty();
    if (empty) {
        button_->setPictogram(QPixmap());
        popupButton_->setButtonEnabled(false);
        prompt_->show();
    } else {
        button_->setPictogram(QVTextureThumbnails::thumbnail(texture, QSizeF(button_->width() - 10, button_->width() - 10), false));
        popupButton_->setButtonEnabled(true);
        prompt_->hide();
    }
}

void QVDirtAndScratchesCell::validateUI() {
    auto p = parameter();
    const bool on = isCellEnabled() && p && p->enabled();
    button_->setButtonEnabled(on);
    if (on) {
        caption_->setGraphicsEffect(nullptr);
    } else {
        auto* effect = new QGraphicsOpacityEffect(caption_);
        effect->setOpacity(0.4);
        caption_->setGraphicsEffect(effect);
    }
}

void QVDirtAndScratchesCell::onShowSelectionPanel() {
    QVDialogs::OpenPanel panel;
    panel.title = QVPanelsText("Select Texture");
    for (const std::string& type : QVTexturesManager::readableImageExtensions())
        panel.extensions << QString::fromStdString(type).toLower();
    panel.extensions.removeDuplicates();
    QPointer<QVDirtAndScratchesCell> self(this);
    QVDialogs::shared().showOpenPanel(window(), panel, [self](QStringList paths) {
        if (!self) return;
        if (!paths.isEmpty()) {
            QVTexture::Ref texture = QVTexture::textureWithPath(paths.front().toStdString());
            // A file that does not decode would leave the overlay empty without a word: the
            // chosen texture stays.
            if (!QVChosenTextureIsReadable(self->window(), texture)) {
                self->button_->setPushed(false);
                return;
            }
            QVLayerCoordinator::activatePreset(nullptr);
            self->setSelectedTexture(texture);
            self->popupButton_->selectItemWithTag(texture->blendMode());
            if (auto p = self->parameter()) p->updateValues({qv::ArchiveValue::object(texture)}, true);
        }
        self->button_->setPushed(false);
    });
}

void QVDirtAndScratchesCell::popupButtonValueChanged() {
    if (!selectedTexture_) return;
    // The parameter's list holds copies: the changed texture goes in as a new value.
    QVTexture::Ref changed = selectedTexture_->copy();
    changed->setBlendMode(static_cast<std::uint32_t>(popupButton_->selectedTag()));
    selectedTexture_ = changed;
    if (auto p = parameter()) p->updateValues({qv::ArchiveValue::object(changed)}, true);
}
