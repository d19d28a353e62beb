/*
 * Shows a layer's blend mode, source and texture mapping in three pop-up buttons and writes the
 * user's choices back to the layer. The blend menu is built once in the constructor, while
 * setCurrentLayer rebuilds the other two menus for each layer and moves the observers to it. After
 * a change, the layer's observers or the texture notification lead to validateUI, which reads the
 * layer again and sets titles and enabled states. Check marks take a separate path: each menu
 * works them out from the layer when it is about to show.
 */
#include "ui/panels/QVLayerPropertiesCellView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPointer>

#include "foundation/UndoManager.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVTexturesManager.h"
#include "services/QVSLocalization.h"
#include "services/QVStatistics.h"
#include "ui/controls/QVPopUpButton.h"
#include "ui/browser/QVTextureMenu.h"
#include "ui/shell/QVCommands.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/services/QVSFont.h"
#include "ui/services/QVSPopUpButton.h"

namespace {

QString servicesText(const char* key) { return QString::fromStdString(QVSLocalization::localizedStringForKey(key)); }

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(QVSFont::robotoRegular(11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(194, 194, 194));
    label->setPalette(palette);
    return label;
}

// Full opacity removes the effect instead of setting it to 1, so an undimmed widget is painted
// directly. The widget owns the effect it is given, and setting a new one or null deletes the one
// before.
void setAlpha(QWidget* widget, double alpha) {
    if (alpha >= 1) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(alpha);
    widget->setGraphicsEffect(effect);
}

// One user choice is one undo step, though the layer registers its name, texture and source.
template <class F>
void asOneUndoStep(F&& change) {
    // The manager is fetched once so that the group is opened and closed on the same one. With no
    // manager the change still runs, just without a group.
    qv::UndoManager* undo = QVCurrentUndoManager();
    if (undo) undo->beginUndoGrouping();
    change();
    if (undo) undo->endUndoGrouping();
}

}  // namespace

QVLayerPropertiesCellView::QVLayerPropertiesCellView(QWidget* parent) : QVCellView(parent) {
    resize(289, kCellHeight);
    blendLabel_ = caption(QVPanelsText("Blend Mode"), this);
    sourceLabel_ = caption(QVPanelsText("Source"), this);
    mappingLabel_ = caption(servicesText("Texture Mapping"), this);
    blendModeButton_ = new QVPopUpButton(this);
    sourceButton_ = new QVPopUpButton(this);
    mappingButton_ = new QVSPopUpButton(this);
    // The rows start at y = 12, 38 and 64, so the last one ends at 84, inside the 92 of
    // kCellHeight.
    int y = 12;
    for (auto [label, button] : {std::pair<QLabel*, QWidget*>{blendLabel_, blendModeButton_},
                                 {sourceLabel_, sourceButton_}, {mappingLabel_, mappingButton_}}) {
        label->setGeometry(18, y, 100, 20);
        button->setGeometry(120, y, 150, 20);
        y += 26;
    }
    for (QVAbstractButton* b : {static_cast<QVAbstractButton*>(blendModeButton_), static_cast<QVAbstractButton*>(sourceButton_),
                                static_cast<QVAbstractButton*>(mappingButton_)}) {
        b->setAlignment(Qt::AlignLeft);
        b->setFontColor(QColor(220, 220, 220));
    }
    setupBlendModeButton();
    // No sender is given, so a texture change in another layer also ends up here; validateUI then
    // just reads the current layer again.
    textureObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), kQVLayerDidChangeTextureNotification,
                                          nullptr, [this](const qv::Notification&) { validateUI(); });
}

QVLayerPropertiesCellView::~QVLayerPropertiesCellView() {
    // The layer is shared and can outlive the cell, and its observers hold a plain `this`, so they
    // have to go first. The menus are created without a parent, so the cell deletes them itself; a
    // menu that is already gone reads as null, and deleting null does nothing.
    stopKVOforLayer();
    delete blendMenu_.data();
    delete sourceMenu_.data();
    delete mappingMenu_.data();
}

// ---- menus ----

void QVLayerPropertiesCellView::validateMenu(QMenu* menu) {
    for (QAction* item : menu->actions()) validateMenuItem(item);
}

void QVLayerPropertiesCellView::setupBlendModeButton() {
    auto* menu = new QMenu;
    for (int mode = 0; mode < kQVOfferedBlendModes; ++mode) {
        // The tag is the mode number itself: validateMenuItem compares it with the layer's
        // blendMode() and selectBlendMode passes it to setBlendMode.
        QAction* item = QVAddTaggedItem(menu, QVPanelsText(QVBlendModeName(mode).toStdString()), mode);
        item->setProperty("action", "selectBlendMode");
        connect(item, &QAction::triggered, this, [this, item] { selectBlendMode(item); });
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    blendMenu_ = menu;
    blendModeButton_->setPopUpMenu(menu);
    validateMenu(menu);
}

void QVLayerPropertiesCellView::setupTextureMappingButton() {
    // Deleting the old menu also drops the connections of the actions it owns, so repeated calls
    // for new layers do not pile up menus.
    delete mappingMenu_.data();
    auto* menu = new QMenu;
    for (const QVTextureMappingChoice& choice : QVTextureMappingChoices) {
        QAction* item = QVAddTaggedItem(menu, servicesText(choice.title), choice.mode);
        item->setProperty("action", "selectTextureScaleMode");
        connect(item, &QAction::triggered, this, [this, item] { selectTextureScaleMode(item); });
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    mappingMenu_ = menu;
    mappingButton_->setPopUpMenu(menu);
}

void QVLayerPropertiesCellView::setupOriginalSourceButton() {
    delete sourceMenu_.data();
    auto* menu = new QMenu;
    // The tags follow the order of the menu: with three bracket frames the list is
    // QVOriginalSourceNone, 0, 1, 2. Without a controller or an image there are no frames, and
    // just the first entry is left.
    std::vector<std::int64_t> sources{QVOriginalSourceNone};
    auto controller = QVLayerControllerOf(layer_);
    const QVImage::Ref image = controller ? controller->image() : nullptr;
    const std::size_t frames = image ? image->hdrFrames().size() : 0;
    for (std::size_t i = 0; i < frames; ++i) sources.push_back(static_cast<std::int64_t>(i));
    for (std::int64_t source : sources) {
        const QString title = source == QVOriginalSourceNone ? QVPanelsText("Previous Layer") : titleForSourceWithTag(source);
        QAction* item = QVAddTaggedItem(menu, title, source);
        item->setProperty("action", "sourceChanged");
        // For a checkable action Qt flips the mark before it emits triggered, so `checked` is the
        // new state and `!checked` the old one. Choosing the item that is already marked arrives
        // as false and is passed on as wasChecked = true.
        connect(item, &QAction::triggered, this, [this, item](bool checked) { sourceChanged(item, !checked); });
        if (source == QVOriginalSourceNone) {
            menu->addSeparator();
            // This item's tag 0 is also the tag of the first frame. The "action" property tells
            // the two apart in validateMenuItem.
            QAction* texture = QVAddTaggedItem(menu, servicesText("Custom Texture..."), 0);
            texture->setProperty("action", "selectTexture");
            connect(texture, &QAction::triggered, this, [this, texture] { selectTexture(texture); });
            menu->addSeparator();
        }
    }
    // The textures that come with the application, by category, after the frames.
    QPointer<QVLayerPropertiesCellView> self(this);
    // The callback holds a QPointer, so it does nothing once the cell is gone. It reads layer_
    // when it runs, so the texture goes to the layer shown at that moment.
    QVTextureMenu::appendCatalogueTextures(menu, [self](QVTexture::Ref t) {
        if (self) QVTakeTextureForLayer(self->layer_, self->window(), t);
    });
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    sourceMenu_ = menu;
    sourceButton_->setPopUpMenu(menu);
}

// The "action" property picks which layer value the tag is compared with. A texture takes
// precedence over the source index: with a texture set and index 1, the item of frame 1 stays
// unchecked and "Custom Texture..." is checked. Items with other actions, such as separators, keep
// their mark.
bool QVLayerPropertiesCellView::validateMenuItem(QAction* item) {
    if (!item || !layer_) return true;
    const QString action = item->property("action").toString();
    const std::int64_t tag = QVTagOf(item);
    const QVTexture::Ref texture = layer_->texture();
    if (action == "selectBlendMode") item->setChecked(tag == layer_->blendMode());
    else if (action == "sourceChanged") item->setChecked(!texture && layer_->originalSourceIndex() == tag);
    else if (action == "selectTexture") item->setChecked(texture != nullptr);
    else if (action == "selectTextureScaleMode") item->setChecked(texture && static_cast<std::int64_t>(texture->scaleMode()) == tag);
    item->setEnabled(true);
    return true;
}

QString QVLayerPropertiesCellView::titleForSourceWithTag(std::int64_t tag) const {
    return QVSourceTitle(tag, QVLayerControllerOf(layer_).get());
}

// ---- the layer ----

void QVLayerPropertiesCellView::stopKVOforLayer() {
    // The tokens belong to the layer that is in layer_ now, so this has to run before layer_ is
    // replaced.
    if (layer_)
        for (QVObserverToken t : tokens_) layer_->removeObserver(t);
    tokens_.clear();
}

void QVLayerPropertiesCellView::startKVOforLayer() {
    // Texture changes are not among these keys; they reach validateUI through textureObserver_.
    if (!layer_) return;
    for (const char* key : {"originalSourceIndex", "blendMode"})
        tokens_.push_back(layer_->addObserver(key, [this](std::string_view) { validateUI(); }));
}

void QVLayerPropertiesCellView::setCurrentLayer(const std::shared_ptr<QVLayer>& layer) {
    // The order matters: the old observers are removed while layer_ is still the old layer, and
    // the source menu is built after the assignment because its frames come from the new layer's
    // image.
    stopKVOforLayer();
    layer_ = layer;
    setupOriginalSourceButton();
    setupTextureMappingButton();
    startKVOforLayer();
    validateUI();
}

bool QVLayerPropertiesCellView::isLayerEditable() const {
    if (!isCellEnabled()) return false;
    auto controller = QVLayerControllerOf(layer_);
    // A layer outside every stack does not count as the bottom one.
    return !controller || controller->indexOfLayer(layer_.get()) != 0;
}

void QVLayerPropertiesCellView::validateUI() {
    if (layer_) {
        blendModeButton_->selectItemWithTag(layer_->blendMode());
        blendModeButton_->setTitle(QVBlendModeName(static_cast<std::uint32_t>(layer_->blendMode())));
        const QVTexture::Ref texture = layer_->texture();
        // As with the check marks, a texture hides the source index. The prefix is then cut from
        // the button's title only, and the menu items keep the full text.
        QString source = texture ? QVPanelsText("Custom Texture...") : titleForSourceWithTag(layer_->originalSourceIndex());
        source.remove("HDR ");
        sourceButton_->setTitle(source);
        mappingButton_->selectItemWithTag(texture ? static_cast<std::int64_t>(texture->scaleMode()) : 0);
    }
    const bool editable = isLayerEditable();
    // isLayerEditable does not test layer_ for null itself, so it is tested here before the
    // texture is read. Mapping means nothing without a texture, so that row can be dimmed while
    // the other two are active.
    const bool textured = editable && layer_ && layer_->texture();
    setAlpha(blendLabel_, editable ? 1.0 : 0.4);
    setAlpha(sourceLabel_, editable ? 1.0 : 0.4);
    blendModeButton_->setButtonEnabled(editable);
    sourceButton_->setButtonEnabled(editable);
    setAlpha(mappingLabel_, textured ? 1.0 : 0.4);
    mappingButton_->setButtonEnabled(textured);
}

// ---- actions ----

void QVLayerPropertiesCellView::selectBlendMode(QAction* item) {
    if (!layer_ || !item) return;
    layer_->setBlendMode(static_cast<std::int32_t>(QVTagOf(item)), true);
    validateUI();
}

void QVLayerPropertiesCellView::selectTextureScaleMode(QAction* item) {
    if (!layer_ || !item) return;
    layer_->setTextureScaleMode(static_cast<std::uint64_t>(QVTagOf(item)), true);
    validateUI();
}

void QVLayerPropertiesCellView::sourceChanged(QAction* item, bool wasChecked) {
    if (!layer_ || !item) return;
    if (wasChecked) {
        item->setChecked(true);  // choosing the checked item again keeps it checked, and nothing else
        return;
    }
    QVStatistics::usingBracketInLayer();
    // The marks are moved by hand within the item's own menu; if the parent is not a menu, just
    // the chosen item is marked.
    if (QMenu* menu = qobject_cast<QMenu*>(item->parent()))
        for (QAction* other : menu->actions()) other->setChecked(false);
    item->setChecked(true);
    // The extra reference keeps the layer alive until the undo group is closed, even if an
    // observer replaces layer_ during the change.
    auto layer = layer_;
    asOneUndoStep([&] { layer->setOriginalSourceIndex(QVTagOf(item), true); });
}

void QVLayerPropertiesCellView::selectTexture(QAction* item) {
    if (!layer_) return;
    if (item)
        if (QMenu* menu = qobject_cast<QMenu*>(item->parent())) {
            // This mark is provisional: the texture is still to be loaded, and the next time the
            // menu opens the marks are worked out again from the layer.
            for (QAction* other : menu->actions()) other->setChecked(false);
            item->setChecked(true);
        }
    // Loading ends later, when the cell may show another layer or be gone. The handler therefore
    // keeps the layer chosen now, weakly, and does not use `this`.
    std::weak_ptr<QVLayer> weak = layer_;
    QPointer<QWidget> window(this->window());
    QVTexturesManager::defaultManager()->loadTextureWithCompletionHandler(
        [weak, window](QVTexture::Ref texture) { QVTakeTextureForLayer(weak, window, texture); });
}

void QVLayerPropertiesCellView::setUseOriginalSource(int tag) {
    if (!layer_) return;
    auto layer = layer_;
    asOneUndoStep([&] { layer->setOriginalSourceIndex(tag == 0 ? QVOriginalSourceOriginalImage : QVOriginalSourceNone, true); });
    validateUI();
}
