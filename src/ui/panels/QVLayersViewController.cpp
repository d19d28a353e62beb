/*
 * Builds and runs the layers panel: a header with the title, blend mode and opacity, over a table
 * that shows the layer stack with its top layer first. The layer controller holds the stack and
 * QVLayerCoordinator the active layer; the panel reads both afresh when a notification arrives. A
 * click on a row, a reload or a change in the layer count leads to selectLayer, which activates
 * the layer and has validateControls refresh the buttons. Menu items carry a command and a layer's
 * address, which each handler looks up in the stack before it acts. The widgets exist only after
 * view() has been called.
 */
#include "ui/panels/QVLayersViewController.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTransform>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/Dispatch.h"
#include "foundation/UndoManager.h"
#include "image/Orientation.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVMask.h"
#include "presets/QVTexturesManager.h"
#include "services/QVSLocalization.h"
#include "services/QVStatistics.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVPopUpButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/shell/QVCommands.h"
#include "ui/panels/QVLayerTableCellView.h"
#include "ui/panels/QVLayerTableRowView.h"
#include "ui/panels/QVOutlineDisclosureView.h"
#include "ui/panels/QVPanelsImages.h"
#include "ui/browser/QVTextureMenu.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/services/QVSFont.h"

namespace {

// Texture and mapping titles are looked up here through QVSLocalization, while the panel's other
// titles go through QVPanelsText.
QString layersServicesText(const char* key) { return QString::fromStdString(QVSLocalization::localizedStringForKey(key)); }

// The pushed picture is found by adding "_pushed" to the normal one's name, so a new glyph needs
// both names in the image library. The parent widget owns the button.
QVButton* glyphButton(QWidget* parent, const char* image) {
    auto* b = new QVButton(parent);
    b->setNormalStateImage(QVImageLibrary::imageNamed(image));
    b->setPushedStateImage(QVImageLibrary::imageNamed(QString(image) + "_pushed"));
    b->resize(22, 18);
    return b;
}

// Whatever change registers for undo falls into one group, so a single undo takes it all back.
// Without an undo manager the change still runs.
template <class F>
void asOneLayersUndoStep(F&& change) {
    // Read once, so that the group is begun and ended on the same manager even if change makes
    // another one current.
    qv::UndoManager* undo = QVCurrentUndoManager();
    if (undo) undo->beginUndoGrouping();
    change();
    if (undo) undo->endUndoGrouping();
}

}  // namespace

// A null queue means the shared main queue; startRenamingLayer posts its work there.
QVLayersViewController::QVLayersViewController(qv::MainQueue* queue, QObject* parent)
    : QObject(parent), queue_(queue ? queue : &qv::MainQueue::shared()) {
    QVRegisterPanelsImages();
}

// The queued renaming and the registered undo moves capture this under lifetime_, so it ends
// before anything they use is taken down.
QVLayersViewController::~QVLayersViewController() {
    lifetime_.end();
    // The application's filter goes before the widgets do, because eventFilter reads the view and
    // the opacity button. qApp may already be null at shutdown.
    if (qApp) qApp->removeEventFilter(this);
    observers_.clear();
    countObserver_.reset();
    // The table calls back into this object for its rows, so it is cut off before it is deleted
    // along with the view.
    if (table_) table_->setDataSource(nullptr);
    delete view_.data();
}

// The widgets are built on the first call, not in the constructor; methods that may run earlier
// test view_, table_ or disclosure_ first.
QWidget* QVLayersViewController::view() {
    if (!view_) loadView();
    return view_;
}

// ---- loading ----

void QVLayersViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("QVLayersViewController");
    view->resize(kPanelWidth, 200);
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, QColor(27, 27, 27));
    view->setPalette(palette);
    // Set before the children are made, because layout, validateControls and
    // configureBlendModePopupButton, all run further down, return at once while it is null.
    view_ = view;

    header_ = new QWidget(view);
    header_->setAutoFillBackground(true);
    QPalette hp = header_->palette();
    hp.setColor(QPalette::Window, QColor(44, 44, 44));
    header_->setPalette(hp);
    disclosure_ = new QVOutlineDisclosureView(header_);
    disclosure_->setExpanded(false, false);
    title_ = new QLabel(QVPanelsText("Layers"), header_);
    title_->setFont(QVSFont::robotoRegular(13));
    blendButton_ = new QVPopUpButton(header_);
    blendButton_->setAlignment(Qt::AlignLeft);
    blendButton_->setFontColor(QColor(220, 220, 220));
    blendButton_->setNormalStateImage(QVImageLibrary::imageNamed("button_center"));
    opacityButton_ = new QVButton(header_);
    opacityButton_->setFontColor(QColor(220, 220, 220));
    opacityButton_->setNormalStateImage(QVImageLibrary::imageNamed("button_center"));
    opacityButton_->setTarget(this, [this](QVAbstractButton*) { showOpacitySlider(); });

    tableViewContainer_ = new QWidget(view);
    table_ = new QVTableView(tableViewContainer_);
    table_->setRowHeight(QVLayerTableCellView::kRowHeight);
    table_->setDataSource(this);
    layerListSettingsView_ = new QWidget(tableViewContainer_);
    layerListSettingsView_->setAutoFillBackground(true);
    layerListSettingsView_->setPalette(hp);
    addButton_ = glyphButton(layerListSettingsView_, "layer_add");
    addButton_->setToolTip(QVPanelsText("Add Layer"));
    addButton_->setTarget(this, [this](QVAbstractButton*) { addLayer(); });
    removeButton_ = glyphButton(layerListSettingsView_, "layer_remove");
    removeButton_->setToolTip(QVPanelsText("Remove Layer"));
    removeButton_->setTarget(this, [this](QVAbstractButton*) { removeLayer(); });
    menuButton_ = glyphButton(layerListSettingsView_, "layer_menu");
    menuButton_->setTarget(this, [this](QVAbstractButton*) { showLayerContextMenu(); });

    // The opacity popover: the slider alone on a small dark body.
    opacityBack_ = new QWidget(view);
    opacityBack_->setAutoFillBackground(true);
    QPalette op = opacityBack_->palette();
    op.setColor(QPalette::Window, QColor(58, 58, 58));
    opacityBack_->setPalette(op);
    opacityBack_->resize(170, 34);
    opacitySlider_ = new QVSlider(opacityBack_);
    // The slider runs from 0 to 100, the scale in which the layer's opacity is read and written,
    // so no conversion is needed in either direction.
    opacitySlider_->setMinValue(0);
    opacitySlider_->setMaxValue(100);
    opacitySlider_->setValue(100);
    opacitySlider_->setShowOnlyBody(true);
    opacitySlider_->setGeometry(8, 5, 154, opacitySlider_->height());
    opacitySlider_->setTarget(this, [this](QVSlider*) { opacitySliderDidChangeValue(); });
    opacityBack_->hide();

    // Both are plain widgets without overrides, so the view's resizes and the header's presses are
    // caught in eventFilter.
    view->installEventFilter(this);
    header_->installEventFilter(this);
    // From here on the calls touch the header, the table and the buttons, so they must stay after
    // the code that builds these.
    setControlsEnabled(true);
    toggleExpandAnimated(false);  // opens at once when the view first shows
    configureBlendModePopupButton();

    // These observers name no sender, so they hear every layer and every controller; a handler
    // that cares which one it was must compare n.object itself.
    auto& center = qv::NotificationCenter::defaultCenter();
    observers_.emplace_back(center, kQVLayerDidChangeBlendModeNotification, nullptr,
                            [this](const qv::Notification&) { configureBlendModePopupButton(); });
    observers_.emplace_back(center, QVLayerControllerNewImageIsSetNotification, nullptr,
                            [this](const qv::Notification&) { reloadTableData(); });
    observers_.emplace_back(center, QVLayerControllerDidChangeStateNotification, nullptr,
                            [this](const qv::Notification&) { validateControls(); });
    observers_.emplace_back(center, kQVLayerDidChangeOpacityNotification, nullptr,
                            [this](const qv::Notification&) { validateOpacityValue(); });
    // Only the kept picture is dropped here. It is drawn again the next time a cell for the base
    // layer is set up.
    observers_.emplace_back(center, QVLayerControllerNewCroppedImageIsSetNotification, nullptr,
                            [this](const qv::Notification&) { firstLayerThumb_.reset(); });
    observers_.emplace_back(center, QVLayerControllerDidChangeOrientationNotification, nullptr,
                            [this](const qv::Notification& n) {
                                // Another controller's rotation must not throw away this stack's
                                // thumbnail.
                                if (!layerController_ || n.object != layerController_.get()) return;
                                firstLayerThumb_.reset();
                                const auto& layers = layerController_->layers();
                                if (layers.empty()) return;
                                // The base layer's cell is redrawn in place, without a reload, so
                                // the selection and the other rows stay as they are. If it has no
                                // cell now, viewForRow draws the picture later.
                                if (QVLayerTableCellView* base = cellOfLayer(layers.front())) setupThumbForCell(base);
                            });
    observers_.emplace_back(center, QVActiveLayerDidChangeNotification, nullptr, [this](const qv::Notification&) {
        if (!layerController_) return;
        const auto active = QVLayerCoordinator::activeLayer();
        const int row = rowOfLayer(active);
        // Follows a layer activated from elsewhere. When selectLayer began the change, its row is
        // already selected and nothing is done. A stack of one layer shows no selection, as in
        // selectLayer.
        if (row >= 0 && table_->selectedRow() != row && layerController_->layers().size() > 1) table_->selectRow(row);
        validateControls();
    });
    layout();
}

void QVLayersViewController::layout() {
    if (!view_) return;
    const int w = view_->width();
    header_->setGeometry(0, 0, w, kHeaderHeight);
    disclosure_->move(8, (kHeaderHeight - disclosure_->height()) / 2);
    title_->setGeometry(24, 6, 80, 18);
    // Placed from the right edge, so they follow the panel's width: at 300 wide the blend button
    // spans 132 to 232 and the opacity button 238 to 292.
    blendButton_->setGeometry(w - 168, 5, 100, 20);
    opacityButton_->setGeometry(w - 62, 5, 54, 20);
    // The side panel may give the panel less than it asks for (a short window): the list then
    // takes what is left above its buttons and scrolls, and the buttons stay in view.
    const int room = view_->height() - kHeaderHeight;
    const int container = std::min(static_cast<int>(std::lround(tableContainerHeight())), room);
    // A view shorter than the header makes room negative, so the height stops at 0.
    tableViewContainer_->setGeometry(0, kHeaderHeight, w, std::max(0, container));
    // The button strip has the same height that tableContainerHeight adds to the rows. At full
    // height, three layers therefore leave the table exactly three rows.
    const int settings = kHeaderHeight - 2;
    table_->setGeometry(0, 0, w, std::max(0, container - settings));
    // When the container is lower than the strip, the table shrinks to nothing and the strip
    // starts at its top, so the buttons are the last to be cut off.
    layerListSettingsView_->setGeometry(0, std::max(0, container - settings), w, settings);
    addButton_->move(8, (settings - addButton_->height()) / 2);
    removeButton_->move(34, (settings - removeButton_->height()) / 2);
    menuButton_->move(60, (settings - menuButton_->height()) / 2);
    tableViewContainer_->setVisible(controlsExpanded());
}

bool QVLayersViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize) layout();
    if (watched == header_ && event->type() == QEvent::MouseButtonPress) {
        // The limit of 110 takes in the arrow at 8 and the title, which layout puts from 24 to
        // 104.
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The arrow and the title open and close the panel.
        if (mouse->button() == Qt::LeftButton && mouse->position().x() < 110) toggleExpandAnimated(true);
    }
    // While the popover is open this filter sits on the whole application, so watched can be any
    // object; presses and wheel turns are judged by where they happen, not by who receives them.
    if (opacityMonitor_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel)) {
        QPoint global;
        if (event->type() == QEvent::Wheel) global = static_cast<QWheelEvent*>(event)->globalPosition().toPoint();
        else global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // The event's own position is relative to whichever widget received it, so the global
        // point is mapped into the view, where the popover's geometry is given.
        const QPoint p = view_->mapFromGlobal(global);
        if (!opacityBack_->geometry().contains(p)) {
            // If a press on the opacity button hid the popover here, showOpacitySlider would find
            // it hidden on the click and open it again.
            const QRect button(opacityButton_->mapTo(view_, QPoint(0, 0)), opacityButton_->size());
            // The button's own action closes it; anywhere else the press closes it here.
            if (!button.contains(p)) opacityBack_->hide();
            opacityMonitor_ = false;
            qApp->removeEventFilter(this);
        }
    }
    // The base class returns false, so the event is only watched and still reaches the widget it
    // was meant for.
    return QObject::eventFilter(watched, event);
}

// ---- the layer controller ----

void QVLayersViewController::observeController() {
    // This observer is tied to one controller, so it is made again for each. The old one goes
    // first, also when the new controller is null.
    countObserver_.reset();
    if (!layerController_) return;
    countObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVLayerControllerLayerCountDidChangeNotification,
                                        layerController_.get(), [this](const qv::Notification& n) { layerCountDidChange(n); });
}

void QVLayersViewController::setLayerController(const std::shared_ptr<QVLayerController>& controller) {
    if (controller == layerController_) return;
    // The reload, the selection and the layout below need the widgets, so the view is built now if
    // nobody has asked for it yet.
    view();
    layerController_ = controller;
    observeController();
    if (heightChangeCallback_) heightChangeCallback_(false);
    // The active layer may still belong to the former stack; selectLayer then ignores it, and the
    // base layer is chosen on the next line.
    reloadTableData();
    if (layerController_ && !layerController_->layers().empty()) selectLayer(layerController_->layers().front());
    layout();
}

void QVLayersViewController::layerCountDidChange(const qv::Notification& n) {
    // The panel's owner hears of the new height first, so that layout divides whatever height the
    // view has been given by then.
    if (heightChangeCallback_) heightChangeCallback_(false);
    layout();
    // The new rows have to exist before selectLayer below can select one of them.
    reloadTableData();
    // The index is optional and may lie past the end, such as 2 when the stack is now two high. In
    // that case the selection made by the reload stands.
    const auto* index = n.value<std::int64_t>(QVChangedIndexKey);
    if (index && layerController_) {
        const auto& layers = layerController_->layers();
        if (*index >= 0 && *index < static_cast<std::int64_t>(layers.size())) selectLayer(layers[static_cast<std::size_t>(*index)]);
    }
}

// ---- enabling and expanding ----

void QVLayersViewController::setControlsEnabled(bool enabled) {
    if (enabled == controlsEnabled_) return;
    controlsEnabled_ = enabled;
    setLayersButtonEnabled(enabled);
    // The rows are made again because rowViewForRow attaches a menu only while the controls are
    // enabled.
    reloadTableData();
    validateControls();
}

void QVLayersViewController::setLayersButtonEnabled(bool enabled) {
    if (enabled == layersButtonEnabled_) return;
    layersButtonEnabled_ = enabled;
    // While the disclosure is not expandable, setDisclosureExpanded returns at once, so the panel
    // stays open or closed as it was.
    disclosure_->setExpandable(enabled);
    QPalette palette = title_->palette();
    QColor white(255, 255, 255);
    white.setAlphaF(0.89);
    palette.setColor(QPalette::WindowText, white);
    title_->setPalette(palette);
}

// Before the view is built this answers false, so requiredHeight can be asked early and gives the
// collapsed height.
bool QVLayersViewController::controlsExpanded() const { return disclosure_ && disclosure_->isExpanded(); }

// The view must be loaded. Asking for the state it already has does nothing and does not call
// heightChangeCallback_.
void QVLayersViewController::setDisclosureExpanded(bool expanded, bool animated) {
    if (!disclosure_->isExpandable() || disclosure_->isExpanded() == expanded) return;
    // The state changes first, because validateControls, layout and requiredHeight, which the
    // owner may ask for in its callback, all read it back from the disclosure.
    disclosure_->setExpanded(expanded, animated);
    validateControls();
    layout();
    if (heightChangeCallback_) heightChangeCallback_(animated);
}

void QVLayersViewController::toggleExpandAnimated(bool animated) { setDisclosureExpanded(!controlsExpanded(), animated); }

void QVLayersViewController::setControlsExpanded(bool expanded, bool animated) {
    if (expanded == controlsExpanded()) return;
    toggleExpandAnimated(animated);
    // The toggle above does nothing while the disclosure is not expandable, so the state is also
    // set here directly, and the controls and layout are brought into line with it.
    disclosure_->setExpanded(expanded, false);
    validateControls();
    layout();
}

// Index 0 is the base layer. A negative result means there is no controller or that the active
// layer is not in its stack.
std::int64_t QVLayersViewController::activeIndex() const {
    if (!layerController_) return -1;
    return layerController_->indexOfLayer(QVLayerCoordinator::activeLayer().get());
}

// The base layer is known by its place at index 0; it cannot be renamed, dragged or switched off
// here. A null layer or no controller gives false.
bool QVLayersViewController::isFirst(const QVLayer::Ref& layer) const {
    return layer && layerController_ && layerController_->indexOfLayer(layer.get()) == 0;
}

// Brings each control into line with the stack, the active layer and the two flags. It keeps no
// state of its own, so calling it once too often does no harm, and it returns early before the
// view exists.
void QVLayersViewController::validateControls() {
    if (!view_) return;
    const std::int64_t ai = activeIndex();
    const bool en = controlsEnabled_, ex = controlsExpanded();
    addButton_->setButtonEnabled(ex && layerController_ && layerController_->canAddLayer() && en);
    removeButton_->setButtonEnabled(ex && en && ai != 0);
    table_->setTableEnabled(en);
    menuButton_->setButtonEnabled(en);
    opacityButton_->setButtonEnabled(en && ai != 0);
    // Collapsed, the panel shows only its header's title and opacity.
    for (QWidget* b : {static_cast<QWidget*>(addButton_), static_cast<QWidget*>(removeButton_), static_cast<QWidget*>(blendButton_)})
        b->setVisible(ex);
    for (int row = 0; row < table_->numberOfRows(); ++row)
        if (auto* cell = qobject_cast<QVLayerTableCellView*>(table_->viewAtRow(row))) {
            cell->setRowEnabled(en);
            // A cell counts as active when its layer lies at or below the active one: with index 2
            // active in a stack of four, layers 0, 1 and 2 are active and 3 is not.
            cell->setActive(layerController_ && ai >= layerController_->indexOfLayer(cell->cellLayer().get()));
        }
    configureBlendModePopupButton();
    validateOpacityValue();
}

// ---- heights ----

double QVLayersViewController::tableContainerHeight() const {
    // The height grows with the stack up to five rows: three layers ask for three rows and eight
    // ask for five. The button strip comes on top of that.
    const std::size_t count = layerController_ ? layerController_->layers().size() : 0;
    return double(QVLayerTableCellView::kRowHeight) * double(std::min<std::size_t>(count, 5)) + kHeaderHeight - 2;
}

double QVLayersViewController::requiredHeight() const {
    // Collapsed, this comes to kHeaderHeight - 1, with nothing counted for the table or its
    // buttons.
    return (controlsExpanded() ? tableContainerHeight() : -1) + kHeaderHeight;
}

// Gives up whole rows until the panel fits into h. If rows were 50 high and the header 30, five
// layers would need 308; for an h of 220 the height goes to 258 and then 208, which is returned.
double QVLayersViewController::requiredHeightFittingToHeight(double h) const {
    double H = requiredHeight();
    if (H <= h) return H;
    const double row = QVLayerTableCellView::kRowHeight;
    // One row with the header and the strip, plus 2 to spare, so the loop stops once a single row
    // is left. The result can therefore still be larger than h, and layout copes with the smaller
    // room.
    const double minimum = kHeaderHeight + (kHeaderHeight - 2) + row + 2;
    if (H <= minimum) return H;
    while (H > h && H > minimum) H -= row;
    return H;
}

// ---- table ----

QVLayer::Ref QVLayersViewController::layerAtRow(int row) const {
    if (!layerController_) return nullptr;
    const auto& layers = layerController_->layers();
    // Rows run from the top down and indexes from the bottom up: with four layers, row 0 is index
    // 3 and row 3 is index 0. A row outside the table gives null.
    const int index = static_cast<int>(layers.size()) - 1 - row;
    return index >= 0 && index < static_cast<int>(layers.size()) ? layers[static_cast<std::size_t>(index)] : nullptr;
}

int QVLayersViewController::rowOfLayer(const QVLayer::Ref& layer) const {
    if (!layerController_ || !layer) return -1;
    const std::int64_t index = layerController_->indexOfLayer(layer.get());
    // The reverse of layerAtRow, with the same mirroring; a layer that is not in the stack has row
    // -1.
    return index < 0 ? -1 : static_cast<int>(layerController_->layers().size()) - 1 - static_cast<int>(index);
}

QVLayerTableCellView* QVLayersViewController::cellOfLayer(const QVLayer::Ref& layer) const {
    return qobject_cast<QVLayerTableCellView*>(table_->viewAtRow(rowOfLayer(layer)));
}

int QVLayersViewController::numberOfRowsInTableView() {
    return layerController_ ? static_cast<int>(layerController_->layers().size()) : 0;
}

QWidget* QVLayersViewController::viewForRow(int row) {
    QVLayer::Ref layer = layerAtRow(row);
    auto* cell = QVLayerTableCellView::cellView();
    cell->setCellLayer(layer);
    if (layer && layer->isFirstLayer()) setupThumbForCell(cell);
    // The base layer is always shown, so its cell hides the check box that switches a layer off.
    const bool canDisable = layer && !isFirst(layer);
    cell->setCanDisableLayer(canDisable);
    cell->setRowEnabled(controlsEnabled_);
    // The same rule as in validateControls, applied here so that a new cell is right from the
    // start.
    cell->setActive(layerController_ && activeIndex() >= layerController_->indexOfLayer(layer.get()));
    cell->checkBox()->setVisible(canDisable);
    return cell;
}

QVLayerTableRowView* QVLayersViewController::rowViewForRow(int row) {
    auto* rowView = new QVLayerTableRowView;
    rowView->setDrawsSeparator(row > 0);
    if (controlsEnabled_)
        if (QMenu* menu = contextMenuForLayer(layerAtRow(row))) {
            // The menu gets the row as its parent and is deleted with it. Its window flags are
            // passed along because setParent without them would clear the popup type and embed the
            // menu in the row.
            menu->setParent(rowView, menu->windowFlags());
            rowView->setMenu(menu);
        }
    return rowView;
}

// A lone layer cannot be selected, which agrees with selectLayer clearing the selection in that
// case.
bool QVLayersViewController::shouldSelectRow(int) { return numberOfRowsInTableView() > 1; }

void QVLayersViewController::tableViewSelectionDidChange() {
    const int row = table_->selectedRow();
    // Clearing the selection, as reloadTableData does, leaves the active layer as it is.
    if (row < 0) return;
    selectLayer(layerAtRow(row));
}

void QVLayersViewController::selectLayer(const QVLayer::Ref& layer) {
    // A layer of another stack is ignored, so callers may pass the active layer without checking
    // whose it is.
    if (!layer || !layerController_ || layerController_->indexOfLayer(layer.get()) < 0) return;
    if (layerController_->layers().size() == 1) table_->deselectAll();
    else table_->selectRow(rowOfLayer(layer));
    // The row is selected before the layer is activated, so the observer of the active layer finds
    // the row in place and leaves the table alone.
    QVLayerCoordinator::activateLayer(layer);
    validateControls();
}

void QVLayersViewController::reloadTableData() {
    if (!table_) return;
    // Held across the reload, so the same layer can be selected again wherever its row is now.
    const QVLayer::Ref active = QVLayerCoordinator::activeLayer();
    // The old cells let go of their layers before viewForRow makes new ones for the same layers.
    for (int row = 0; row < table_->numberOfRows(); ++row)
        if (auto* cell = qobject_cast<QVLayerTableCellView*>(table_->viewAtRow(row))) cell->setCellLayer(nullptr);
    table_->reloadData();
    // The selection follows the active layer, not the row it had.
    table_->deselectAll();
    // Nothing gets selected if the active layer is not in this stack.
    selectLayer(active);
}

void QVLayersViewController::startRenamingLayer(const QVLayer::Ref& layer) {
    if (!layer || isFirst(layer)) return;
    // The queued work holds the layer weakly, so a layer removed in the meantime is not kept alive
    // and the renaming is dropped.
    std::weak_ptr<QVLayer> weak = layer;
    // Queued, not run at once, so that addLayer can finish first; the cells are looked up only
    // when the work runs, among the rows that exist by then.
    queue_->async(lifetime_.guard([this, weak] {
        auto target = weak.lock();
        if (!target || !layerController_) return;
        // Goes through every layer so that editing is also turned off in the others, leaving one
        // name at most open for editing.
        for (const auto& l : layerController_->layers())
            if (auto* cell = cellOfLayer(l)) cell->setEditingEnabled(l == target);
    }));
}

// ---- adding and removing ----

void QVLayersViewController::addLayer() {
    if (!layerController_) return;
    QVStatistics::addLayer();
    QVLayer::Ref below = QVLayerCoordinator::activeLayer();
    // With no active layer in this stack the new one goes on top. back() relies on the stack
    // holding at least one layer.
    if (!below || layerController_->indexOfLayer(below.get()) < 0) below = layerController_->layers().back();
    // The controller may return null, and then there is nothing to rename.
    if (QVLayer::Ref added = layerController_->addLayerAboveLayer(below)) startRenamingLayer(added);
}

void QVLayersViewController::removeLayer() {
    if (!layerController_) return;
    // The base layer is kept from removal by validateControls, which disables the button at index
    // 0. The rows and the selection follow in layerCountDidChange.
    if (QVLayer::Ref active = QVLayerCoordinator::activeLayer()) layerController_->removeLayer(active);
}

// ---- drag and drop ----

std::optional<QString> QVLayersViewController::writeRowToPasteboard(int row) {
    const int count = numberOfRowsInTableView();
    const int index = count - 1 - row;
    // The base layer is never dragged, and below three layers there is no move to make, as the
    // only other layer already lies directly above the base. With four layers, row 1 writes the
    // prefix followed by 2.
    if (index <= 0 || count < 3) return std::nullopt;
    return QString("%1%2").arg(kDragPrefix).arg(index);
}

bool QVLayersViewController::validateDrop(const QMimeData& pasteboard, const QObject* source, int row,
                                          QVTableView::DropOperation operation) {
    if (operation == QVTableView::DropOn) return false;
    // Only a drag of this panel's own table: any other carrying the same text is refused.
    if (!table_ || source != table_) return false;
    const QString text = pasteboard.text();
    if (!text.startsWith(kDragPrefix)) return false;
    // The whole rest of the text must be a number: from_chars reports an error for empty or
    // overflowing digits, and for "3x" it stops before the end.
    const QByteArray digits = text.mid(static_cast<int>(std::strlen(kDragPrefix))).toLatin1();
    std::int64_t m = -1;
    const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), m);
    if (error != std::errc() || end != digits.constData() + digits.size()) return false;
    const int count = numberOfRowsInTableView();
    // The base layer never moves, and no index outside the stack does.
    if (m < 1 || m > count - 1) return false;
    // s is the dragged layer's own row, and the gaps above and below it would leave it where it
    // is. With four layers and m = 2, s is 1: gaps 1 and 2 are refused, while 0 and 3 are
    // accepted. A gap below the base row is refused as well.
    const int s = count - 1 - static_cast<int>(m);
    if (row == s || row == s + 1 || row >= count || row < 0) return false;
    return true;
}

bool QVLayersViewController::acceptDrop(const QMimeData& pasteboard, int row, QVTableView::DropOperation operation) {
    // The table passes no source here, so its own is given; the drop goes through the same checks
    // again, after which the number below is known to parse.
    if (!validateDrop(pasteboard, table_, row, operation)) return false;
    const std::int64_t m = pasteboard.text().mid(static_cast<int>(std::strlen(kDragPrefix))).toLongLong();
    // Turns the gap into the index of the layer just beneath it. With four layers, gap 0 gives 3,
    // meaning above the top layer, and gap 3 gives 0, directly above the base.
    moveLayerFromIndex(m, numberOfRowsInTableView() - 1 - row);
    return true;
}

// Both numbers are indexes in the stack as it stands before the move: the layer at from goes
// directly above the layer at above. The base cannot be moved, and since above is at least 0,
// nothing can land beneath it.
void QVLayersViewController::moveLayerFromIndex(std::int64_t from, std::int64_t above) {
    if (!layerController_) return;
    const auto& layers = layerController_->layers();
    const std::int64_t count = static_cast<std::int64_t>(layers.size());
    if (from < 1 || from >= count || above < 0 || above >= count || from == above) return;
    if (qv::UndoManager* undo = QVCurrentUndoManager()) {
        // Worked out for the stack after the move. Taking B from A B C D above index 3 gives A C D
        // B, so the inverse moves 3 above 0. Taking D above index 0 gives A D B C, so the inverse
        // moves 1 above 3.
        const std::int64_t inverseFrom = above <= from ? above + 1 : above;
        const std::int64_t inverseAbove = above >= from ? from - 1 : from;
        // Undo runs this same method, which in turn registers its own inverse, so the move can be
        // redone.
        undo->registerUndo(
            lifetime_.guard([this, inverseFrom, inverseAbove] { moveLayerFromIndex(inverseFrom, inverseAbove); }), this);
    }
    // Fetched before the move, while from still points at it.
    QVLayer::Ref layer = layers[static_cast<std::size_t>(from)];
    layerController_->moveLayer(layer, static_cast<std::size_t>(above));
    // The rows are made again from the stack, so they show its order exactly.
    reloadTableData();
    validateControls();
}

// ---- blend mode ----

QAction* QVLayersViewController::addItem(QMenu* menu, const QString& title, QVCommand command, const QVLayer::Ref& layer,
                                         std::int64_t tag) {
    QAction* item = QVAddTaggedItem(menu, title, tag);
    item->setCheckable(false);
    item->setProperty("command", static_cast<int>(command));
    // The item stores the layer's address as a plain number, so a menu left open or kept by a row
    // does not keep a removed layer alive.
    item->setProperty("layer", QVariant::fromValue(reinterpret_cast<quintptr>(layer.get())));
    return item;
}

// The stored address is only compared with the layers in the stack and not followed. Once the
// layer has left the stack the result is null, and the command does nothing.
QVLayer::Ref QVLayersViewController::layerOfItem(const QAction* item) const {
    if (!item || !layerController_) return nullptr;
    const quintptr wanted = item->property("layer").value<quintptr>();
    for (const auto& layer : layerController_->layers())
        if (reinterpret_cast<quintptr>(layer.get()) == wanted) return layer;
    return nullptr;
}

void QVLayersViewController::addBlendModeItems(QMenu* menu, const QVLayer::Ref& layer) {
    // The modes are added in order from 0, so an item's place in the menu equals its mode;
    // selectBlendMode relies on this when it sets the check marks.
    for (int mode = 0; mode < kQVOfferedBlendModes; ++mode) {
        QAction* item = addItem(menu, QVPanelsText(QVBlendModeName(mode).toStdString()), QVCommand::SelectBlendMode, layer, mode);
        item->setCheckable(true);
        item->setChecked(layer && layer->blendMode() == mode);
        connect(item, &QAction::triggered, this, [this, item] { selectBlendMode(item); });
    }
}

void QVLayersViewController::configureBlendModePopupButton() {
    if (!view_) return;
    QVLayer::Ref active = QVLayerCoordinator::activeLayer();
    // The button's menu is built once and reused, unlike the context menus, which are made for one
    // layer each.
    if (!blendMenu_) {
        blendMenu_ = new QMenu(view_);
        addBlendModeItems(blendMenu_, active);
        connect(blendMenu_, &QMenu::aboutToShow, this, [this] {
            for (QAction* a : blendMenu_->actions()) validateMenuItem(a);
        });
        blendButton_->setPopUpMenu(blendMenu_);
    } else {
        // The items are pointed at the layer that is active now; otherwise they would go on
        // changing the one that was active when the menu was built.
        for (QAction* item : blendMenu_->actions())
            item->setProperty("layer", QVariant::fromValue(reinterpret_cast<quintptr>(active.get())));
    }
    // With no active layer the button shows mode 0.
    const int mode = active ? active->blendMode() : 0;
    blendButton_->selectItemWithTag(mode);
    blendButton_->setTitle(QVPanelsText(QVBlendModeName(static_cast<std::uint32_t>(mode)).toStdString()));
    blendButton_->setButtonEnabled(activeIndex() != 0 && controlsEnabled_);
}

void QVLayersViewController::selectBlendMode(QAction* item) {
    QVLayer::Ref layer = layerOfItem(item);
    if (!layer) return;
    layer->setBlendMode(static_cast<std::int32_t>(QVTagOf(item)), true);
    if (QMenu* menu = qobject_cast<QMenu*>(item->parent())) {
        const auto items = menu->actions();
        // The mode is read back from the layer, so the check mark shows what the layer actually
        // took.
        for (int i = 0; i < items.size(); ++i) items[i]->setChecked(i == layer->blendMode());
    }
}

// ---- opacity ----

void QVLayersViewController::showOpacitySlider() {
    if (opacityBack_->isVisible()) {
        opacityBack_->hide();
        return;
    }
    const QRect b(opacityButton_->mapTo(view_, QPoint(0, 0)), opacityButton_->size());
    // Centred under the button (its bounds' bottom), overlapping it by 5 points.
    const QPoint centre(b.x() + b.width() / 2, b.bottom() + 1 + opacityBack_->height() / 2 - 5);
    opacityBack_->move(centre.x() - opacityBack_->width() / 2, centre.y() - opacityBack_->height() / 2);
    // Keeps the popover inside the view. At 300 wide it would start at 180 under the button and is
    // moved to 130. The inner max keeps the upper bound from falling below 0, since std::clamp
    // needs its bounds in order.
    opacityBack_->move(std::clamp(opacityBack_->x(), 0, std::max(0, view_->width() - opacityBack_->width())), opacityBack_->y());
    opacityBack_->show();
    opacityBack_->raise();
    validateOpacityValue();
    // A press that should close the popover can land on any widget, so the filter goes on the
    // application. eventFilter takes it off at the first press or wheel turn outside the popover.
    if (!opacityMonitor_) {
        opacityMonitor_ = true;
        qApp->installEventFilter(this);
    }
}

bool QVLayersViewController::isOpacityPopoverShown() const { return opacityBack_ && opacityBack_->isVisible(); }

void QVLayersViewController::opacitySliderDidChangeValue() {
    QVLayer::Ref active = QVLayerCoordinator::activeLayer();
    if (!active) return;
    const float value = static_cast<float>(opacitySlider_->value());
    // Only states 2 and 3 write the opacity, and they differ in the flag given to setOpacity; in
    // any other state the layer is left alone.
    if (opacitySlider_->state() == 2) active->setOpacity(value, true);
    else if (opacitySlider_->state() == 3) active->setOpacity(value, false);
}

void QVLayersViewController::validateOpacityValue() {
    if (!view_) return;
    QVLayer::Ref active = QVLayerCoordinator::activeLayer();
    if (!active) return;
    char text[32];
    // Rounded to a whole percent for display only: 49.6 shows as 50%, while the layer keeps its
    // value.
    std::snprintf(text, sizeof text, "%.0f%%", static_cast<double>(active->opacity()));
    opacityButton_->setTitle(QString::fromLatin1(text));
    // Set only in state 0. The notifications caused by opacitySliderDidChangeValue, which writes
    // in states 2 and 3, therefore do not set the slider while it is changing the layer.
    if (opacitySlider_->state() == 0) opacitySlider_->setValue(active->opacity());
}

// ---- the context menu ----

QMenu* QVLayersViewController::contextMenuForLayer(const QVLayer::Ref& layer) {
    // Null while the controls are disabled or without a layer. The menu is returned without a
    // parent, and the caller must give it one, as rowViewForRow and showLayerContextMenu do.
    if (!controlsEnabled_ || !layer) return nullptr;
    auto* menu = new QMenu;
    QAction* blend = addItem(menu, QVPanelsText(QVCommandTitle(QVCommand::BlendMenu, QVCommandPlace::LayersPanel)),
                             QVCommand::BlendMenu, layer);
    auto* blendMenu = new QMenu(menu);
    addBlendModeItems(blendMenu, layer);
    blend->setMenu(blendMenu);

    QAction* source = addItem(menu, QVPanelsText(QVCommandTitle(QVCommand::SourceImageMenu, QVCommandPlace::LayersPanel)),
                              QVCommand::SourceImageMenu, layer);
    auto* sourceMenu = new QMenu(menu);
    // The list starts with no source, followed by one entry for each HDR frame; the value is also
    // the item's tag. Three frames give none, 0, 1 and 2.
    std::vector<std::int64_t> sources{QVOriginalSourceNone};
    const QVImage::Ref image = layerController_ ? layerController_->image() : nullptr;
    const std::size_t frames = image ? image->hdrFrames().size() : 0;
    for (std::size_t i = 0; i < frames; ++i) sources.push_back(static_cast<std::int64_t>(i));
    for (std::int64_t s : sources) {
        QAction* item = addItem(sourceMenu, QVSourceTitle(s, layerController_.get()), QVCommand::SourceChanged, layer, s);
        item->setCheckable(true);
        // Qt flips the check mark before it sends triggered, so checked is the new state and its
        // opposite tells whether the item was already chosen.
        connect(item, &QAction::triggered, this, [this, item](bool checked) { sourceChanged(item, !checked); });
        // The item that loads a texture stands between separators right after the first entry,
        // ahead of the frames.
        if (s == QVOriginalSourceNone) {
            sourceMenu->addSeparator();
            QAction* texture = addItem(sourceMenu, layersServicesText(QVCommandTitle(QVCommand::SelectTexture, QVCommandPlace::LayersPanel)),
                                       QVCommand::SelectTexture, layer);
            texture->setCheckable(true);
            connect(texture, &QAction::triggered, this, [this, texture] { selectTexture(texture); });
            sourceMenu->addSeparator();
        }
    }
    // The textures that come with the application, by category, after the frames.
    std::weak_ptr<QVLayer> weak = layer;
    // A texture may arrive after the panel or the layer is gone, so both are held in a way that
    // notices it.
    QPointer<QVLayersViewController> self(this);
    // validateMenuItem enables an item without a command outright, so the category titles are
    // given one and the command table decides on them.
    for (QAction* category : QVTextureMenu::appendCatalogueTextures(sourceMenu, [self, weak](QVTexture::Ref t) {
             QVTakeTextureForLayer(weak, self && self->view_ ? self->view_->window() : nullptr, t);
         }))
        category->setProperty("command", static_cast<int>(QVCommand::SourceImageMenu));
    source->setMenu(sourceMenu);

    // The tag -1 marks the submenu's title, which selectTextureScaleMode ignores.
    QAction* mapping = addItem(menu, layersServicesText(QVCommandTitle(QVCommand::TextureScaleMode, QVCommandPlace::LayersPanel)),
                               QVCommand::TextureScaleMode, layer, -1);
    auto* mappingMenu = new QMenu(menu);
    for (const QVTextureMappingChoice& choice : QVTextureMappingChoices) {
        QAction* item = addItem(mappingMenu, layersServicesText(choice.title), QVCommand::TextureScaleMode, layer, choice.mode);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, item] { selectTextureScaleMode(item); });
    }
    mapping->setMenu(mappingMenu);
    menu->addSeparator();

    // The commands in the menu's order, a separator between groups; the command table titles each
    // and says when this panel allows it.
    using C = QVCommand;
    // Pairs a command with its handler, so a new entry in the table below is enough to title,
    // connect and validate a menu item.
    struct Command {
        C command;
        void (QVLayersViewController::*run)(QAction*);
    };
    const std::vector<std::vector<Command>> groups{
        {{C::ShowMask, &QVLayersViewController::toggleShowMask},
         {C::InvertMask, &QVLayersViewController::invertLayerMask},
         {C::ClearMask, &QVLayersViewController::clearLayerMask},
         {C::FillMask, &QVLayersViewController::fillLayerMask},
         {C::LuminosityMask, &QVLayersViewController::fillLayerLuminance}},
        {{C::CopyMask, &QVLayersViewController::copyLayerMask}, {C::PasteMask, &QVLayersViewController::pasteLayerMask}},
        {{C::CopySettings, &QVLayersViewController::copyLayerSettings},
         {C::PasteSettings, &QVLayersViewController::pasteLayerSettings}},
        {{C::DuplicateLayer, &QVLayersViewController::duplicateLayer}},
    };
    for (const auto& group : groups) {
        // The groups are compared by address, so the first gets no separator; one has already been
        // added after the submenus.
        if (&group != &groups.front()) menu->addSeparator();
        for (const Command& c : group) {
            QAction* item = addItem(menu, QVPanelsText(QVCommandTitle(c.command, QVCommandPlace::LayersPanel)), c.command, layer);
            // Copied because c refers into groups, which is gone by the time an item is chosen.
            const auto run = c.run;
            connect(item, &QAction::triggered, this, [this, item, run] { (this->*run)(item); });
        }
    }

    // Every item, submenus included, is validated now and whenever a menu is about to show.
    std::function<void(QMenu*)> validateAll = [this, &validateAll](QMenu* m) {
        for (QAction* a : m->actions()) {
            if (a->isSeparator()) continue;
            validateMenuItem(a);
            if (a->menu()) validateAll(a->menu());
        }
    };
    // validateAll refers to itself and lives only during this call, so the handlers connected
    // below must not capture it. Each of them goes through its own menu's items instead, and a
    // submenu does the same when it opens.
    validateAll(menu);
    for (QMenu* m : {menu, blendMenu, sourceMenu, mappingMenu})
        connect(m, &QMenu::aboutToShow, this, [this, m] {
            for (QAction* a : m->actions())
                if (!a->isSeparator()) validateMenuItem(a);
        });
    return menu;
}

void QVLayersViewController::showLayerContextMenu() {
    QMenu* menu = contextMenuForLayer(QVLayerCoordinator::activeLayer());
    if (!menu) return;
    // The view becomes the owner, and the flags are passed so that the menu stays a popup.
    menu->setParent(view_, menu->windowFlags());
    // Deleted later from the event loop, because the chosen item's handler may run after the menu
    // has hidden and still reads the item.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
    QVLayerTableRowView::menuPresenter()(menu, menuButton_->mapToGlobal(QPoint(0, 0)));
}

bool QVLayersViewController::validateMenuItem(QAction* item) {
    if (!item) return false;
    const QVariant id = item->property("command");
    // Items without a command are not governed by the command table and stay enabled.
    if (!id.isValid()) {
        item->setEnabled(true);
        return true;
    }
    const auto command = static_cast<QVCommand>(id.toInt());
    const QVLayer::Ref layer = layerOfItem(item);
    auto& coordinator = QVLayerCoordinator::sharedCoordinator();
    const QVTexture::Ref texture = layer ? layer->texture() : nullptr;
    // All that the rules may ask about is gathered here, so the decision itself is left to the
    // command table. With no layer or texture, the fields that describe them hold 0 or no source.
    QVLayerCommandState state;
    // The environment's functions are optional; one that is not set counts as the mode being off.
    state.cropping = environment_.isCropMode && environment_.isCropMode();
    state.gradient = environment_.isGradientMode && environment_.isGradientMode();
    state.firstLayer = isFirst(layer);
    state.canAddLayer = layerController_ && layerController_->canAddLayer();
    state.canPasteMask = coordinator.canPasteMask();
    state.canPasteSettings = coordinator.canPasteParameters();
    state.panelControlsEnabled = controlsEnabled_;
    state.hasLayer = layer != nullptr;
    state.hasTexture = texture != nullptr;
    state.textureScaleMode = texture ? texture->scaleMode() : 0;
    state.blendMode = layer ? layer->blendMode() : 0;
    state.sourceIndex = layer ? layer->originalSourceIndex() : QVOriginalSourceNone;
    const bool enabled = QVCommandAllowed(command, QVCommandPlace::LayersPanel, state);
    // Only the choices carry check marks (a submenu's title item does not).
    if (const auto checked = QVCommandChecked(command, QVCommandPlace::LayersPanel, state, QVTagOf(item));
        checked && item->isCheckable())
        item->setChecked(*checked);
    // This check mark follows the controller's flag, not the layer. The item is made checkable
    // here, since addItem creates it without a mark.
    if (command == QVCommand::ShowMask) {
        item->setCheckable(true);
        item->setChecked(layerController_ && layerController_->showMask());
    }
    item->setEnabled(enabled);
    return enabled;
}

// ---- menu commands ----

void QVLayersViewController::copyLayerMask(QAction* item) {
    // A layer that has left the stack gives null here, and the command quietly does nothing. The
    // other handlers below depend on the same check.
    if (auto l = layerOfItem(item)) QVLayerCoordinator::sharedCoordinator().copyLayerMaskFromLayer(l);
}
void QVLayersViewController::pasteLayerMask(QAction* item) {
    if (auto l = layerOfItem(item)) QVLayerCoordinator::sharedCoordinator().pasteLayerMaskIntoLayer(l);
}
void QVLayersViewController::copyLayerSettings(QAction* item) {
    if (auto l = layerOfItem(item)) QVLayerCoordinator::sharedCoordinator().copyLayerParametersFromLayer(l);
}
void QVLayersViewController::pasteLayerSettings(QAction* item) {
    if (auto l = layerOfItem(item)) QVLayerCoordinator::sharedCoordinator().pasteLayerParametersIntoLayer(l);
}
void QVLayersViewController::duplicateLayer(QAction* item) {
    if (auto l = layerOfItem(item); l && layerController_) layerController_->insertCopiedLayer(l, l);
}
void QVLayersViewController::invertLayerMask(QAction* item) {
    // A layer may have no mask; it is then left as it is, and clearing and filling treat it the
    // same way.
    if (auto l = layerOfItem(item))
        if (auto m = l->mask()) m->invert();
}
void QVLayersViewController::clearLayerMask(QAction* item) {
    if (auto l = layerOfItem(item))
        if (auto m = l->mask()) m->clear();
}
void QVLayersViewController::fillLayerMask(QAction* item) {
    if (auto l = layerOfItem(item))
        if (auto m = l->mask()) m->fillMask();
}
void QVLayersViewController::fillLayerLuminance(QAction* item) {
    auto l = layerOfItem(item);
    if (!l || !layerController_) return;
    QVStatistics::luminosityMask();
    QVLayerCoordinator::sharedCoordinator().generateLuminanceMaskForLayer(l, layerController_, {}, view_ ? view_->window() : nullptr);
}
void QVLayersViewController::toggleShowMask(QAction*) {
    // The environment's own toggle takes precedence. Without one, the panel flips the controller's
    // flag and has to ask for the redraw itself.
    if (environment_.toggleShowMask) {
        environment_.toggleShowMask();
    } else if (layerController_) {
        layerController_->setShowMask(!layerController_->showMask());
        layerController_->setNeedsDisplay();
    }
    if (table_) table_->reloadData();
}

void QVLayersViewController::selectTextureScaleMode(QAction* item) {
    auto l = layerOfItem(item);
    if (!l || QVTagOf(item) == -1) return;
    l->setTextureScaleMode(static_cast<std::uint64_t>(QVTagOf(item)), true);
}

void QVLayersViewController::selectTexture(QAction* item) {
    // The texture arrives through a callback, so the layer and the window are held weakly and the
    // panel is not captured at all.
    std::weak_ptr<QVLayer> weak = layerOfItem(item);
    if (weak.expired()) return;
    QPointer<QWidget> window(view_ ? view_->window() : nullptr);
    QVTexturesManager::defaultManager()->loadTextureWithCompletionHandler(
        [weak, window](QVTexture::Ref texture) { QVTakeTextureForLayer(weak, window, texture); });
}

void QVLayersViewController::sourceChanged(QAction* item, bool wasChecked) {
    auto layer = layerOfItem(item);
    if (!layer) return;
    if (wasChecked) {
        // Qt has just cleared the mark of the source already in use. It is put back, and nothing
        // is changed or registered for undo.
        item->setChecked(true);
        return;
    }
    QVStatistics::usingBracketInLayer();
    // The marks are cleared by hand in the whole menu, the texture item included, so that only the
    // chosen source keeps one.
    if (QMenu* menu = qobject_cast<QMenu*>(item->parent()))
        for (QAction* other : menu->actions()) other->setChecked(false);
    item->setChecked(true);
    // Grouped, so that everything the layer registers while changing its source is undone in one
    // step.
    asOneLayersUndoStep([&] { layer->setOriginalSourceIndex(QVTagOf(item), true); });
}

// ---- the base layer's thumbnail ----

QImage QVLayersViewController::drawThumbWithSize(QSize size, bool bordered) const {
    // The mask beside it and the canvas show the picture turned by the window's rotate commands.
    const int clockwise =
        qv::viewClockwiseDegrees(qv::orientationOrNormal(layerController_ ? layerController_->orientation() : 1));
    return drawThumb(layerController_ ? layerController_->processedThumbnail() : nullptr, size,
                     view_ ? view_->devicePixelRatioF() : 1.0, bordered, clockwise);
}

// Returns opaque pixels at the given scale, turned clockwise by whole quarter turns. Without a
// thumbnail or its data the result is plain black.
QImage QVLayersViewController::drawThumb(const QVImage::Ref& thumbnail, QSize size, double scale, bool bordered,
                                         int clockwise) {
    // The size is in points and the image in pixels: 40 by 30 at scale 2 gives 80 by 60. At least
    // one pixel a side is kept, so the divisions below have no zero height.
    const int W = std::max(1, static_cast<int>(std::lround(size.width() * scale)));
    const int H = std::max(1, static_cast<int>(std::lround(size.height() * scale)));
    QImage target(W, H, QImage::Format_RGB32);
    target.fill(Qt::black);
    if (!thumbnail || !thumbnail->data()) return target;
    int iw = static_cast<int>(thumbnail->imageWidth()), ih = static_cast<int>(thumbnail->imageHeight());
    QImage picture(iw, ih, QImage::Format_RGB32);
    for (int y = 0; y < ih; ++y) {
        // The rows lie one after another without padding, four floats to a pixel.
        const float* row = thumbnail->data() + std::size_t(y) * iw * 4;
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < iw; ++x) {
            // Values outside 0 to 1 are clamped first, and the cast cuts off the fraction, so 0.5
            // becomes 127. The colours are taken from floats 1 to 3 of the pixel, and float 0 is
            // not used.
            auto c = [&](int i) { return static_cast<int>(std::clamp(row[4 * x + i], 0.0f, 1.0f) * 255.0f); };
            line[x] = qRgb(c(1), c(2), c(3));
        }
    }
    // Quarter turns move whole pixels.
    if (clockwise % 360 != 0) picture = picture.transformed(QTransform().rotate(clockwise));
    // Read again because a turn of 90 or 270 degrees swaps width and height, and the crop below
    // must use the turned shape.
    iw = picture.width(), ih = picture.height();
    // The picture fills the target, cropped about its centre.
    QRectF source;
    // A picture wider in shape than the target loses its sides, a taller one its top and bottom.
    // For 400 by 200 into 100 by 100, w is 200, so the part from x 100 to 300 is drawn.
    if (double(iw) / ih >= double(W) / H) {
        const double w = double(W) * ih / H;
        source = QRectF((iw - w) / 2, 0, w, ih);
    } else {
        const double h = double(H) * iw / W;
        source = QRectF(0, (ih - h) / 2, iw, h);
    }
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(0, 0, W, H), picture, source);
    if (bordered) {
        // The border is measured in the target's pixels, not in points. At a width of 1 the
        // rectangle lies on the very edge and the outer half of the 1.5 wide pen is cut off;
        // larger widths move it inwards.
        const QVTexture::Color c = QVTexture::borderColor();
        const double bw = QVTexture::borderWidth();
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(QPen(QColor(c.r, c.g, c.b), bw + 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0, 0, W, H).adjusted(bw - 1, bw - 1, -(bw - 1), -(bw - 1)));
    }
    return target;
}

void QVLayersViewController::setupThumbForCell(QVLayerTableCellView* cell) {
    // The processed thumbnail is small (a few hundred pixels a side): the picture is drawn here,
    // once, and kept until the crop changes.
    if (!firstLayerThumb_) {
        QPixmap pixmap = QPixmap::fromImage(drawThumbWithSize(cell->textureImageView()->size(), true));
        // Must be the ratio drawThumbWithSize used as its scale, so that 80 pixels at ratio 2 show
        // as 40 points.
        pixmap.setDevicePixelRatio(view_ ? view_->devicePixelRatioF() : 1.0);
        // A black picture drawn before the processed thumbnail exists is shown but not kept, so
        // the next call draws it again.
        if (layerController_ && layerController_->processedThumbnail()) firstLayerThumb_ = pixmap;
        cell->textureImageView()->setPixmap(pixmap);
        return;
    }
    cell->textureImageView()->setPixmap(*firstLayerThumb_);
}
