/*
 * Feeds an outline with the active layer's parameter groups and carries header clicks back to
 * them. A reload picks the groups, rebuilds the lookup tables (rows of a group, parent of a row,
 * container of a tabbed group), unbinds the old cells and has the outline ask again through the
 * data-source methods. Those methods answer from the tables, so the tables must be filled before
 * reloadData. The view is built on first request. Outside single-view mode one expansion runs at a
 * time, and clicks made meanwhile wait in a list.
 */
#include "ui/panels/QVAdjustController.h"

#include <QPalette>
#include <QVBoxLayout>

#include "effects/QVCustomCellParameter.h"
#include "effects/QVGroupingParameter.h"
#include "effects/QVPicWithTitleParameter.h"
#include "effects/QVSepparatorParameter.h"
#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVError.h"
#include "presets/QVPresetManager.h"
#include "ui/panels/QVCellConfigurator.h"
#include "ui/panels/QVDirtAndScratchesCell.h"
#include "ui/panels/QVGroupingCellView.h"
#include "ui/panels/QVOutlineHeaderView.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/panels/QVParametersContainer.h"
#include "ui/panels/QVPicWithTitleCellView.h"
#include "ui/panels/QVSepparatorCellView.h"
#include "ui/panels/QVSliderCellView.h"
#include "ui/services/QVDialogs.h"

namespace {
void alertWithText(QWidget* window, const std::string& text) {
    QVAlert alert;
    alert.messageText = QString::fromStdString(text);
    QVDialogs::shared().showAlert(window, alert, [](int, bool) {});
}

// Set while an expansion runs outside single-view mode; a disclosure click meanwhile waits.
bool expansionAnimating = false;
}  // namespace

QVAdjustController::QVAdjustController(qv::MainQueue* queue, qv::UserDefaults* defaults, QObject* parent)
    : QObject(parent),
      queue_(queue ? queue : &qv::MainQueue::shared()),
      defaults_(defaults ? defaults : &qv::UserDefaults::standard()) {
    auto& center = qv::NotificationCenter::defaultCenter();
    // Both notifications lead to the same reload, which does nothing until the view has been
    // loaded.
    newImageObserver_ = qv::ScopedObserver(center, QVLayerControllerNewImageIsSetNotification, nullptr,
                                           [this](const qv::Notification&) { reloadOutlineView(); });
    layerChangedObserver_ = qv::ScopedObserver(center, QVActiveLayerDidChangeNotification, nullptr,
                                               [this](const qv::Notification&) { reloadOutlineView(); });
}

QVAdjustController::~QVAdjustController() {
    // A panel that goes while its expansion runs does not leave the application's guard up.
    if (clearsExpansionFlag_) expansionAnimating = false;
    // The observers go first, so no notification can start a reload while the rows are being taken
    // down.
    newImageObserver_.reset();
    layerChangedObserver_.reset();
    if (outline_) {
        cleanAllRows();
        // The outline lives until the view is deleted below, so it must first lose its data source
        // and the handlers that capture this object.
        outline_->setDataSource(nullptr);
        outline_->setMouseMovedHandler(nullptr);
        outline_->setMouseExitHandler(nullptr);
    }
    // The outline is a child of this widget and is deleted with it.
    delete view_.data();
}

QWidget* QVAdjustController::view() {
    if (!view_) loadView();
    return view_;
}

QVOutlineView* QVAdjustController::outlineView() {
    // Called for its effect: loading the view is what creates outline_.
    view();
    return outline_;
}

void QVAdjustController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("QVAdjustController");
    view->resize(kPanelWidth, 600);
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, QColor(27, 27, 27));
    view->setPalette(palette);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    outline_ = new QVOutlineView(view);
    outline_->setAnimationQueue(queue_);
    layout->addWidget(outline_);
    // Stored before the reload below, whose callback may ask for view() and would otherwise start
    // a second load.
    view_ = view;
    // Runs the layout now, so the viewport width read for the cells is the laid-out one although
    // nothing is shown yet.
    view->layout()->activate();

    configurator_ = new QVCellConfigurator(this);
    configurator_->setEnvironment(&environment_);
    configurator_->setCompositeCellWidth(outline_->viewport()->width() > 0 ? outline_->viewport()->width() : kPanelWidth);
    // A call to setAllGroupsEnabled made before loading only stored the flag; the cells learn of
    // it here.
    configurator_->setCellsEnabled(allGroupsEnabled_);
    // The casts in these three actions are unchecked, so the configurator must call them with
    // header cells only.
    configurator_->setLeftItemAction(
        [this](QVCellView* cell) { groupExpansionChangedAction(static_cast<QVOutlineHeaderView*>(cell)); });
    configurator_->setRightItemAction(
        [this](QVCellView* cell) { groupActivityChanged(static_cast<QVOutlineHeaderView*>(cell)); });
    configurator_->setResetItemAction(
        [this](QVCellView* cell) { resetGroupParameters(static_cast<QVOutlineHeaderView*>(cell)); });
    configurator_->setItemTarget(this);
    // Set after the configurator exists, because viewForItem answers null without it.
    outline_->setDataSource(this);

    setupGroupsWithLayer(QVLayerCoordinator::activeLayer());
    reloadOutlineView();
    outline_->setBecomeFirstResponderOnMouseOver(true);
    outline_->setMouseMovedHandler([this](QPoint p) { showResetButtonOnGroupWithMouseLocation(p); });
    outline_->setMouseExitHandler([this](QPoint) { hideResetButtonInAllGroups(); });
}

// ---- which groups are shown ----

void QVAdjustController::setupGroupsWithLayer(const std::shared_ptr<QVLayer>& layer) {
    // Collects the groups in the layer's order; without a layer the list stays empty.
    std::vector<std::shared_ptr<QVGroup>> shown;
    if (layer) {
        const bool fromMerged = layer->originalSourceIndex() == QVOriginalSourceOriginalImage;
        for (const auto& group : layer->groups()) {
            // Groups marked to be skipped for other sources appear only when the layer works on
            // the original image.
            if (!fromMerged && group->skipForNonOriginalImage()) continue;
            if (layer->isFirstLayer() && QVLayer::isFinalGroup(*group)) continue;
            // A group whose parameters are all hidden, or that has none, would be a header with
            // nothing under it and is left out.
            bool anyShown = false;
            for (const auto& p : group->parameters())
                if (!p->isHidden()) anyShown = true;
            if (!anyShown) continue;
            shown.push_back(group);
        }
    }
    setupGroupsWithArray(shown);
}

void QVAdjustController::setupGroupsWithArray(const std::vector<std::shared_ptr<QVGroup>>& groups) {
    groups_.clear();
    // Groups hidden by name are filtered here, after the layer's own rules, and the order is kept.
    for (const auto& group : groups)
        if (!hiddenGroups_.contains(QString::fromStdString(group->name()))) groups_.push_back(group);
}

const std::vector<QVParameter::Ref>& QVAdjustController::showingParameters(const std::shared_ptr<QVGroup>& group) {
    auto it = showing_.find(group.get());
    // The first request for a group copies its list and records the group as parent of each
    // parameter. The returned reference points into showing_, so it must not be kept across a
    // reload, which clears that map.
    if (it == showing_.end()) {
        group->parameters();  // the showing list is empty until the parameters were read once
        it = showing_.emplace(group.get(), group->showingParameters()).first;
        for (const auto& p : it->second) parents_[p.get()] = group;
    }
    return it->second;
}

// ---- reload ----

void QVAdjustController::cleanAllRows() {
    if (!outline_ || !configurator_) return;
    // Only parameter cells have bindings to drop; rows with another kind of view are passed over.
    enumerateOutlineViewCells([this](QWidget* view) {
        if (auto* cell = qobject_cast<QVCellView*>(view)) configurator_->cleanCellBindings(cell);
    });
}

void QVAdjustController::reloadOutlineView() {
    if (!outline_) return;  // the view loads the outline itself
    setupGroupsWithLayer(QVLayerCoordinator::activeLayer());
    if (groups_.empty()) return;
    // Both maps are keyed by address, so entries from an earlier reload must go before a new
    // object can turn up at an old address.
    showing_.clear();
    parents_.clear();
    std::map<QString, std::shared_ptr<QVParametersContainer>> containers;
    for (const auto& group : groups_) {
        // Called for tabbed groups too: it fills the caches and gives the container its
        // parameters.
        const auto& parameters = showingParameters(group);
        if (!group->hasTabs()) continue;
        auto container = std::make_shared<QVParametersContainer>(
            parameters, this, [this](QVParametersContainer* c) { tabContainerHeightChanged(c); });
        // The container is the row's item, so it needs a parent entry of its own besides those of
        // its parameters.
        parents_[container.get()] = group;
        containers[QString::fromStdString(group->name())] = container;
    }
    // childOfItem reads these containers during reloadData, so the new set must be in place by
    // then.
    tabContainers_ = std::move(containers);
    // Cells of the old rows stop following their parameters before the outline replaces them.
    cleanAllRows();
    outline_->reloadData();
    if (singleViewMode()) {
        outline_->expandItem(nullptr, false);
        if (auto open = groupToOpenInSingleViewMode()) {
            // The group is opened first and the others are closed after it, which leaves one open
            // group.
            setItemExpanded(open, true);
            validateSingleModeState(open);
        }
    } else {
        outline_->expandItem(nullptr, true);
        // Each group remembers its own state, so a reload brings back what was open before.
        for (const auto& group : groups_) setItemExpanded(group, group->expanded());
    }
    // Comes last, so the callback finds the rows and their expansion already settled.
    if (reloadCallback_) reloadCallback_();
}

std::shared_ptr<QVGroup> QVAdjustController::groupToOpenInSingleViewMode() const {
    // The second group (the first of a first layer is the tone mapping); with one group, that one.
    if (groups_.size() >= 2) return groups_[1];
    if (groups_.size() == 1) return groups_[0];
    return nullptr;
}

std::shared_ptr<QVParametersContainer> QVAdjustController::tabContainerForGroupName(const QString& name) const {
    auto it = tabContainers_.find(name);
    return it == tabContainers_.end() ? nullptr : it->second;
}

void QVAdjustController::hideGroupWithName(const QString& name) {
    // A name that is hidden already needs no reload, and the set keeps it across layer changes.
    if (hiddenGroups_.contains(name)) return;
    hiddenGroups_.insert(name);
    reloadOutlineView();
}

void QVAdjustController::showGroupWithName(const QString& name) {
    if (!hiddenGroups_.contains(name)) return;
    hiddenGroups_.remove(name);
    reloadOutlineView();
}

// ---- outline data ----

std::shared_ptr<QVGroup> QVAdjustController::parentGroupOf(const Item& item) const {
    // Groups are entered only as parents, so a top-level row finds nothing here and answers null.
    auto it = parents_.find(item.get());
    return it == parents_.end() ? nullptr : it->second;
}

int QVAdjustController::numberOfChildrenOfItem(const Item& item) {
    // A null item stands for the invisible root, whose children are the groups.
    if (!item) return static_cast<int>(groups_.size());
    if (auto group = std::dynamic_pointer_cast<QVGroup>(item)) {
        // A tabbed group shows one row, the container that holds all its parameters.
        if (group->hasTabs()) return 1;
        return static_cast<int>(showingParameters(group).size());
    }
    return 0;
}

QVOutlineView::Item QVAdjustController::childOfItem(int index, const Item& item) {
    if (!item) return index >= 0 && index < static_cast<int>(groups_.size()) ? groups_[static_cast<std::size_t>(index)] : nullptr;
    auto group = std::dynamic_pointer_cast<QVGroup>(item);
    if (!group) return nullptr;
    // Matches the single child counted for a tabbed group; the index plays no part here.
    if (auto container = tabContainerForGroupName(QString::fromStdString(group->name()))) return container;
    const auto& parameters = showingParameters(group);
    return index >= 0 && index < static_cast<int>(parameters.size()) ? parameters[static_cast<std::size_t>(index)] : nullptr;
}

bool QVAdjustController::isItemExpandable(const Item& item) { return std::dynamic_pointer_cast<QVGroup>(item) != nullptr; }

QWidget* QVAdjustController::viewForItem(const Item& item) {
    // The parent goes along with the item; it is null for a group's own row.
    QWidget* view = configurator_ ? configurator_->makeCellForItem(item, parentGroupOf(item)) : nullptr;
    // Header and texture cells get this controller's queue, so their animations run on the same
    // one as the outline's.
    if (auto* header = qobject_cast<QVOutlineHeaderView*>(view)) header->setAnimationQueue(queue_);
    if (auto* textures = qobject_cast<QVDirtAndScratchesCell*>(view)) textures->setAnimationQueue(queue_);
    return view;
}

void QVAdjustController::viewWillBeDropped(QWidget* view) {
    // A dropped cell lives on until the event loop deletes it: it follows nothing from now on.
    if (auto* cell = qobject_cast<QVCellView*>(view); cell && configurator_) configurator_->cleanCellBindings(cell);
}

double QVAdjustController::heightOfRowByItem(const Item& item) {
    if (std::dynamic_pointer_cast<QVGroup>(item)) return QVOutlineHeaderView::kHeight;
    if (auto container = std::dynamic_pointer_cast<QVParametersContainer>(item)) return container->currentHeight();
    auto parameter = std::dynamic_pointer_cast<QVParameter>(item);
    if (!parameter) return 0;
    // The class name picks the branch, and the static casts below rely on it naming the object's
    // real type.
    const std::string kind = parameter->archiveClassName();
    // Grouping and custom cells return their height at once, without the extra room given to first
    // and last rows below.
    if (kind == QVGroupingParameter::ClassName)
        return QVGroupingCellView::cellHeight(std::static_pointer_cast<QVGroupingParameter>(parameter)->groupingParameterType());
    if (kind == QVCustomCellParameter::ClassName)
        return QVCellConfigurator::cellHeightOfClass(std::static_pointer_cast<QVCustomCellParameter>(parameter)->cellClass());
    const auto parent = parentGroupOf(item);
    // The pointer refers to the cached list and is used within this call only.
    const std::vector<QVParameter::Ref>* siblings = parent ? &showingParameters(parent) : nullptr;
    const bool first = siblings && !siblings->empty() && siblings->front() == parameter;
    const bool last = siblings && !siblings->empty() && siblings->back() == parameter;
    double height;
    if (kind == QVPicWithTitleParameter::ClassName) height = QVPicWithTitleCellView::cellHeight();
    else if (kind == QVSepparatorParameter::ClassName) height = QVSepparatorCellView::cellHeight();
    else height = QVSliderCellView::cellHeightIfCellIsBottom(last);
    // The first row gets 11 more and the last 10 more; a slider alone in its group is both, so it
    // gets its bottom height plus 21.
    if (parent) {
        if (first) height += 11;
        if (last) height += 10;
    }
    return height;
}

// ---- expansion ----

bool QVAdjustController::singleViewMode() const { return defaults_->boolForKey(kSingleViewModeKey, false); }

void QVAdjustController::setSingleViewMode(bool on) {
    // Prefers the second group; with fewer than two the null makes the other overload fall back to
    // groupToOpenInSingleViewMode().
    setSingleViewMode(on, groups_.size() >= 2 ? groups_[1] : nullptr);
}

void QVAdjustController::setSingleViewMode(bool on, const std::shared_ptr<QVGroup>& group) {
    const bool was = singleViewMode();
    // Written before the validation, which reads the setting back and would return at once if it
    // were still off.
    defaults_->setBool(on, kSingleViewModeKey);
    if (on) validateSingleModeState(group ? group : groupToOpenInSingleViewMode());
    // Setting the same mode again may still close groups but sends no signal.
    if (on != was) emit singleViewModeChanged(on);
}

void QVAdjustController::setItemExpanded(const std::shared_ptr<QVGroup>& group, bool expanded, bool animated) {
    if (!group) return;
    if (outline_) {
        // Single-view mode opens and closes at once, even when an animation is asked for.
        if (animated && !singleViewMode()) outline_->setItemExpandedAnimated(group, expanded, kExpansionSeconds);
        else if (expanded) outline_->expandItem(group);
        else outline_->collapseItem(group);
        // The header follows without animation, so its arrow also agrees when the change did not
        // come from a click on it.
        if (auto* header = qobject_cast<QVOutlineHeaderView*>(outline_->viewAtRow(outline_->rowForItem(group))))
            header->setExpanded(expanded, false);
    }
    // Stored even when no outline is loaded, so the first reload can apply it.
    group->setExpanded(expanded);
}

void QVAdjustController::validateSingleModeState(const std::shared_ptr<QVGroup>& group) {
    if (!singleViewMode() || !outline_) return;
    // The row count is read again on every pass because closing a group removes rows below it.
    // With rows A, a1, a2, B, closing A at row 0 moves B to row 1, which is visited next.
    for (int row = 0; row < outline_->numberOfRows(); ++row) {
        auto other = std::dynamic_pointer_cast<QVGroup>(outline_->itemAtRow(row));
        // The group to keep is only spared here, not opened; opening it is up to the caller.
        if (other && other != group) setItemExpanded(other, false);
    }
}

bool QVAdjustController::isExpansionAnimating() { return expansionAnimating; }

void QVAdjustController::groupExpantionChanged(QVOutlineHeaderView* header) {
    if (!header) return;
    // The flag belongs to the file and not to one controller, so an expansion in one panel also
    // holds back clicks in another.
    if (expansionAnimating) {
        deferredHeaders_.emplace_back(header);
        return;
    }
    expansionAnimating = !singleViewMode();
    // Remembers that this controller raised the flag, so its destructor lowers it only in that
    // case.
    clearsExpansionFlag_ = expansionAnimating;
    if (auto group = header->group()) {
        // The header's state is the wanted one. It is read when the change is applied, so a click
        // that waited uses the state the header has by then.
        setItemExpanded(group, header->expanded(), true);
        validateSingleModeState(group);
    }
    // The delayed block can run after the controller is gone, so it holds a guarded pointer
    // instead of this.
    QPointer<QVAdjustController> self(this);
    queue_->asyncAfter(kExpansionSeconds, [self] {
        expansionAnimating = false;
        if (!self) return;
        self->clearsExpansionFlag_ = false;
        // The clicks that came meanwhile are applied now, in their order.
        auto waiting = std::move(self->deferredHeaders_);
        // The list must be empty before the replay, which may add to it again: with A, B and C
        // waiting, A starts a new expansion and B and C queue up behind it in the same order.
        self->deferredHeaders_.clear();
        for (const auto& h : waiting)
            if (h) self->groupExpantionChanged(h);
    });
}

void QVAdjustController::groupExpansionChangedAction(QVOutlineHeaderView* header) {
    // The click is applied first. With Alt held the mode then toggles, and turning it on closes
    // the groups other than this header's.
    groupExpantionChanged(header);
    if (header && (header->clickModifiers() & Qt::AltModifier)) setSingleViewMode(!singleViewMode(), header->group());
}

// ---- header actions ----

void QVAdjustController::groupActivityChanged(QVOutlineHeaderView* header) {
    auto group = header ? header->group() : nullptr;
    if (!group) return;
    // The header's check mark has changed by now and the group takes its value.
    group->setEnabled(header->checked());
    // After a change by hand the settings no longer match a preset, so none stays active.
    QVLayerCoordinator::activatePreset(nullptr);
}

void QVAdjustController::resetGroupParameters(QVOutlineHeaderView* header) {
    auto group = header ? header->group() : nullptr;
    if (!group) return;
    // The active preset is dropped only if the reset reports true.
    if (group->resetParametersToDefault()) QVLayerCoordinator::activatePreset(nullptr);
    // The blend mode belongs to the layer and not to the group's parameters, so resetting the
    // final group has to set it back separately.
    if (QVLayer::isFinalGroup(*group))
        if (auto layer = QVLayerCoordinator::activeLayer()) layer->setBlendMode(0, true);
}

void QVAdjustController::tabContainerHeightChanged(QVParametersContainer* container) {
    if (!outline_) return;
    const int row = outline_->rowForItem(container);
    // A negative row means the container is not among the rows now, as in a closed group.
    // Otherwise the outline is told that the height changed, and heightOfRowByItem answers the
    // container's current one.
    if (row >= 0) outline_->noteHeightOfRowsWithIndexesChanged({row});
}

void QVAdjustController::reset() {
    QVLayerCoordinator::sharedCoordinator().resetActiveParameters();
    // As in resetGroupParameters, the layer's blend mode takes a step of its own.
    if (auto layer = QVLayerCoordinator::activeLayer()) layer->setBlendMode(0, true);
}

void QVAdjustController::addToPresets() {
    // Gathered before the name is asked for; the callback keeps its own copy of the map, so the
    // preset is made from the set found at the click.
    const QVPresetParameterMap parameters = QVLayerCoordinator::sharedCoordinator().preparePresetParameters();
    QWidget* window = view_ ? view_->window() : nullptr;
    // With nothing changed there is nothing to save, so the user gets an alert and no name panel.
    if (parameters.empty()) {
        const QVError error = QVError::make(QVLocalizedString("No parameters are changed"));
        alertWithText(window, error.localizedDescription);
        return;
    }
    if (!environment_.runPresetNamePanel) {
        QV_LOG_WARNING("adjustment panel: no preset name panel is installed; the preset is not made");
        return;
    }
    // The panel may answer after the controller is gone; the callback then does nothing.
    QPointer<QVAdjustController> self(this);
    environment_.runPresetNamePanel(
        window, QVLocalizedString("Enter new preset name:"), "Untitled", QVLocalizedString("Create New Preset"),
        [self, parameters](bool cancelled, const std::string& name) {
            if (cancelled || !self) return;
            // The environment can supply its own manager, otherwise the shared one is used. A null
            // manager takes the same path as a failed creation.
            QVPresetManager* manager = self->environment_.presetManager ? self->environment_.presetManager()
                                                                        : &QVPresetManager::sharedManager();
            QVError error;
            QVPreset::Ref preset = manager ? manager->createPresetWithName(name, parameters, &error) : nullptr;
            if (!preset) {
                QWidget* w = self->view_ ? self->view_->window() : nullptr;
                alertWithText(w, error.localizedDescription);
                return;
            }
            // Reached only with a preset in hand, which becomes the active one.
            QVLayerCoordinator::activatePreset(preset);
        });
}

void QVAdjustController::setAllGroupsEnabled(bool enabled) {
    // An unchanged value returns early, so cells and scrolling are touched only on a real change.
    if (enabled == allGroupsEnabled_) return;
    allGroupsEnabled_ = enabled;
    if (configurator_) configurator_->setCellsEnabled(enabled);
    if (outline_) outline_->setScrollingEnabled(enabled);
}

// The current width is also the minimum; before the view is loaded the panel's standard width
// stands in for it.
QSize QVAdjustController::minimumContentSize() const { return QSize(view_ ? view_->width() : kPanelWidth, 250); }

// ---- rows ----

void QVAdjustController::enumerateOutlineViewCells(const std::function<void(QWidget*)>& block) {
    if (!outline_) return;
    // A row may have no view at the moment; such rows are skipped, so the block never gets null.
    for (int row = 0; row < outline_->numberOfRows(); ++row)
        if (QWidget* view = outline_->viewAtRow(row)) block(view);
}

QVOutlineHeaderView* QVAdjustController::headerViewForGroupWithMouseLocation(QPoint point) {
    if (!outline_) return nullptr;
    const int row = outline_->rowAtPoint(point);
    // A negative row means the point lies on no row, so there is no header to answer.
    if (row < 0) return nullptr;
    const Item item = outline_->itemAtRow(row);
    if (std::dynamic_pointer_cast<QVGroup>(item)) return qobject_cast<QVOutlineHeaderView*>(outline_->viewAtRow(row));
    // A row inside a group leads to its parent's header, so the button shows while the mouse is
    // anywhere over the group.
    return qobject_cast<QVOutlineHeaderView*>(outline_->viewAtRow(outline_->rowForItem(outline_->parentForItem(item))));
}

void QVAdjustController::hideResetButtonInAllGroups() {
    enumerateOutlineViewCells([](QWidget* view) {
        // The cast picks out the headers; parameter rows are left as they are.
        if (auto* header = qobject_cast<QVOutlineHeaderView*>(view)) header->setResetButtonHidden(true);
    });
}

void QVAdjustController::showResetButtonOnGroupWithMouseLocation(QPoint point) {
    // Every other header hides its button; the one under the mouse keeps a button it shows
    // already, so moving within the group does not start its fade-in over and over.
    QVOutlineHeaderView* target = headerViewForGroupWithMouseLocation(point);
    enumerateOutlineViewCells([target](QWidget* view) {
        auto* header = qobject_cast<QVOutlineHeaderView*>(view);
        if (header && header != target) header->setResetButtonHidden(true);
    });
    // With the mouse over no group the target is null, and the loop above has then hidden the
    // button in every header.
    if (target) target->setResetButtonHidden(false);
}
