/*
 * Turns outline items into ready-bound cells and takes those bindings off again. A process-wide,
 * mutex-guarded registry maps class names to factories and measured heights, while each
 * configurator holds the panel's switch, header actions and environment. makeCellForItem picks a
 * cell by the item's type, gives it its starting enable state, then leaves a bindings object on
 * the cell to pass on later changes from the model and the switch. cleanCellBindings ends that
 * link, and has to run while the cell still exists.
 */
#include "ui/panels/QVCellConfigurator.h"

#include <map>
#include <mutex>
#include <vector>

#include "effects/QVCustomCellParameter.h"
#include "effects/QVGroup.h"
#include "effects/QVGroupingParameter.h"
#include "effects/QVPicWithTitleParameter.h"
#include "effects/QVSepparatorParameter.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "ui/panels/QVCompositeCell.h"
#include "ui/panels/QVCustomCell.h"
#include "ui/panels/QVGroupingCellView.h"
#include "ui/panels/QVOutlineHeaderView.h"
#include "ui/panels/QVPanelsImages.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/panels/QVParametersContainer.h"
#include "ui/panels/QVPicWithTitleCellView.h"
#include "ui/panels/QVSepparatorCellView.h"
#include "ui/panels/QVSliderCellView.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, QVCellConfigurator::Factory> factories;
    std::map<std::string, int> heights;
};
// A function-local static is built on first use, so a registration made during static
// initialisation elsewhere already finds a constructed registry.
Registry& registry() {
    static Registry r;
    return r;
}

// The bindings of one cell: observations of model objects and the connection to the panel's
// switch. They live as a child of the cell and end with it, or earlier when the cell is cleaned.
class CellBindings : public QObject {
public:
    explicit CellBindings(QVCellView* cell) : QObject(cell) { setObjectName("QVCellBindings"); }
    // Tokens are paired with weak pointers because a model object may die before its cell; an
    // expired one is skipped, and the others lose their observer here.
    ~CellBindings() override {
        for (auto& [object, token] : tokens_)
            if (auto o = object.lock()) o->removeObserver(token);
    }
    void observe(const std::shared_ptr<QVObservable>& object, const char* key, std::function<void()> changed) {
        tokens_.emplace_back(object, object->addObserver(key, [changed](std::string_view) { changed(); }));
    }
    // Gives one bindings object per cell, found among the direct children by object name and
    // created on the first call. bindEnabled and bindEnabled2 thus share it, and a single delete
    // drops everything they set up.
    static CellBindings* of(QVCellView* cell) {
        if (auto* b = cell->findChild<CellBindings*>("QVCellBindings", Qt::FindDirectChildrenOnly)) return b;
        return new CellBindings(cell);
    }

private:
    std::vector<std::pair<std::weak_ptr<QVObservable>, QVObserverToken>> tokens_;
};

// Only groups and parameters carry a switch that is read here; an object of another type counts as
// enabled, and so does null.
bool enabledOf(const std::shared_ptr<QVObservable>& object) {
    if (auto group = std::dynamic_pointer_cast<QVGroup>(object)) return group->enabled();
    if (auto parameter = std::dynamic_pointer_cast<QVParameter>(object)) return parameter->enabled();
    return true;
}

}  // namespace

// ---- registry ----

void QVCellConfigurator::registerCellClass(const std::string& className, Factory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories[className] = std::move(factory);
    // A height measured from the earlier factory would be stale, so it is forgotten and measured
    // anew on the next request.
    r.heights.erase(className);
}

bool QVCellConfigurator::isCellClassRegistered(const std::string& className) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.factories.count(className) > 0;
}

// The factory is copied under the lock but called after it is released. The mutex is not
// recursive, so a factory that itself used the registry would deadlock if the lock were still
// held.
QVCellView* QVCellConfigurator::makeCellOfClass(const std::string& className) {
    Factory factory;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.factories.find(className);
        if (it == r.factories.end()) return nullptr;
        factory = it->second;
    }
    return factory ? factory() : nullptr;
}

// Takes the lock twice, once to look up and once to store, and lets go in between because
// makeCellOfClass locks the same mutex. The measured cell is temporary and is destroyed on return.
int QVCellConfigurator::cellHeightOfClass(const std::string& className) {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.heights.find(className);
        if (it != r.heights.end()) return it->second;
    }
    std::unique_ptr<QVCellView> cell(makeCellOfClass(className));
    if (!cell) return 0;
    const int height = cell->height();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.heights[className] = height;
    return height;
}

// ---- configurator ----

QVCellConfigurator::QVCellConfigurator(QObject* parent) : QObject(parent) {
    QVRegisterPanelsImages();
    registerPanelCellClasses();
}

QVCellConfigurator::~QVCellConfigurator() = default;

// Cells already bound hear of the change through the signal; cells made later read cellsEnabled_
// when they are bound.
void QVCellConfigurator::setCellsEnabled(bool enabled) {
    if (enabled == cellsEnabled_) return;
    cellsEnabled_ = enabled;
    emit cellsEnabledChanged(enabled);
}

// Copies the current state into the cell first, then observes "enabled" for later changes. With a
// null object the cell's own input stays as it was.
void QVCellConfigurator::bindEnabled(QVCellView* cell, const std::shared_ptr<QVObservable>& object) {
    if (!object) return;
    cell->setCellEnabled(enabledOf(object));
    QPointer<QVCellView> guard(cell);
    // The callback is registered with the object itself, so it holds the object weakly; a shared
    // pointer in it could keep the object alive through its own observer.
    std::weak_ptr<QVObservable> weak = object;
    CellBindings::of(cell)->observe(object, "enabled", [guard, weak] {
        auto o = weak.lock();
        if (guard && o) guard->setCellEnabled(enabledOf(o));
    });
}

void QVCellConfigurator::bindEnabled2(QVCellView* cell) {
    cell->setEnabled2(cellsEnabled_);
    cell->bindEnabled2(true);
    // The bindings object is the connection's context, so deleting it also disconnects the lambda.
    // That is what makes the raw cell pointer usable here.
    connect(this, &QVCellConfigurator::cellsEnabledChanged, CellBindings::of(cell),
            [cell](bool enabled) { cell->setEnabled2(enabled); });
}

// A raw source turns "Tone Mapping" into "RAW Tone Mapping"; other groups keep their plain name.
// Without a controller or source image there is no prefix. The title is worked out once, when the
// header is made.
QString QVCellConfigurator::headerTitle(const std::shared_ptr<QVGroup>& group) const {
    const QString name = QString::fromStdString(group->name());
    bool raw = false;
    if (name == QVPanelsText("Tone Mapping"))
        if (auto controller = QVCurrentLayerController(environment_))
            if (auto source = controller->sourceImage()) raw = source->isRawImage();
    return (raw ? QStringLiteral("RAW ") : QString()) + name;
}

QVCellView* QVCellConfigurator::makeCellForItem(const Item& item, const Item& parent) {
    if (!item) return nullptr;
    if (auto group = std::dynamic_pointer_cast<QVGroup>(item)) {
        auto* header = QVOutlineHeaderView::cell();
        // The header follows the panel's switch alone; its check box shows the group's switch.
        header->setCellEnabled(cellsEnabled_);
        connect(this, &QVCellConfigurator::cellsEnabledChanged, CellBindings::of(header),
                [header](bool enabled) { header->setCellEnabled(enabled); });
        header->setChecked(group->enabled());
        QPointer<QVOutlineHeaderView> guard(header);
        std::weak_ptr<QVGroup> weak = group;
        CellBindings::of(header)->observe(group, "enabled", [guard, weak] {
            auto g = weak.lock();
            if (guard && g) guard->setChecked(g->enabled());
        });
        header->setItem(group);
        header->setExpanded(group->expanded(), false);
        header->setTitle(headerTitle(group));
        header->setRightItemAction(rightItemAction_);
        header->setLeftItemAction(leftItemAction_);
        header->setResetAction(resetItemAction_);
        header->setTarget(itemTarget_);
        return header;
    }
    auto parentGroup = std::dynamic_pointer_cast<QVGroup>(parent);
    if (auto container = std::dynamic_pointer_cast<QVParametersContainer>(item)) {
        auto* cell = new QVCompositeCell(container, parentGroup, compositeCellWidth_, false, this);
        // The container is neither a group nor a parameter for enabledOf, so the cell follows the
        // group's switch.
        bindEnabled(cell, parent);
        bindEnabled2(cell);
        QRect frame = cell->tabViewFrame();
        // QRect::setX moves the left edge and leaves the right one, which changes the width. The
        // width is therefore set afterwards, giving a frame from x = 6 that is 271 wide.
        frame.setX(6);
        frame.setWidth(271);
        cell->setTabViewFrame(frame);
        return cell;
    }
    auto parameter = std::dynamic_pointer_cast<QVParameter>(item);
    if (!parameter) return nullptr;
    // This name picks the cell and also justifies the static casts below: a parameter reporting
    // one of these names must really be of that type. Kinds not matched below end up as sliders.
    const std::string kind = parameter->archiveClassName();
    if (kind == QVGroupingParameter::ClassName) {
        auto* cell = QVGroupingCellView::cell();
        cell->setCellType(std::static_pointer_cast<QVGroupingParameter>(parameter)->groupingParameterType());
        // Grouping, pictogram and separator rows follow the group's switch, whereas custom and
        // slider rows follow their own parameter's.
        bindEnabled(cell, parent);
        bindEnabled2(cell);
        return cell;
    }
    if (kind == QVPicWithTitleParameter::ClassName) {
        auto pictogram = std::static_pointer_cast<QVPicWithTitleParameter>(parameter);
        auto* cell = QVPicWithTitleCellView::cell();
        bindEnabled(cell, parent);
        bindEnabled2(cell);
        cell->setTitle(QString::fromStdString(pictogram->name()));
        cell->setPictogramImageName(QString::fromStdString(pictogram->pictogramImageName()));
        cell->setOnGroupBackground(pictogram->onGroupBackground());
        return cell;
    }
    if (kind == QVSepparatorParameter::ClassName) {
        auto* cell = QVSepparatorCellView::cell();
        bindEnabled(cell, parent);
        bindEnabled2(cell);
        cell->setTitle(QString::fromStdString(parameter->name()));
        return cell;
    }
    if (kind == QVCustomCellParameter::ClassName) {
        auto custom = std::static_pointer_cast<QVCustomCellParameter>(parameter);
        QVCellView* cell = makeCellOfClass(custom->cellClass());
        if (!cell) return nullptr;  // an unknown class: the row stays empty
        // The environment is handed over before setItem, so it is in place when the cell receives
        // its parameter. The cell gets only a pointer, which cleanCellBindings sets back to null.
        if (auto* environmentCell = dynamic_cast<QVEnvironmentCell*>(cell)) environmentCell->setPanelsEnvironment(environment_);
        bindEnabled(cell, parameter);
        bindEnabled2(cell);
        cell->setOnGroupBackground(parameter->onGroupBackground());
        cell->setItem(parameter);
        if (auto* layerCell = dynamic_cast<QVLayerCell*>(cell)) layerCell->setCurrentLayer(QVLayerCoordinator::activeLayer());
        return cell;
    }
    auto* cell = QVSliderCellView::cell();
    bindEnabled(cell, parameter);
    bindEnabled2(cell);
    cell->setItem(parameter);
    // Compares with the group's full parameter list, not just the showing ones. With parameters A,
    // B and C, setBottomCell gets true for A and B and false for C; without a parent group it gets
    // true.
    bool last = false;
    if (parentGroup && !parentGroup->parameters().empty()) last = parentGroup->parameters().back() == parameter;
    cell->setBottomCell(!last);
    cell->setOnGroupBackground(parameter->onGroupBackground());
    return cell;
}

void QVCellConfigurator::cleanCellBindings(QVCellView* cell) {
    if (!cell) return;
    // Goes first so that neither the model nor the panel switch can reach the cell while it is
    // taken apart. A cell that was never bound has no such child, and deleting null does nothing.
    delete cell->findChild<CellBindings*>("QVCellBindings", Qt::FindDirectChildrenOnly);
    // The environment belongs to the panel, which may go before the cell does.
    if (auto* environmentCell = dynamic_cast<QVEnvironmentCell*>(cell)) environmentCell->setPanelsEnvironment(nullptr);
    cell->unbindAll();
}
