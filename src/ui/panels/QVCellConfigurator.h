#pragma once
// QVCellConfigurator makes the view of every row of the adjustment panel and of every parameter
// inside a tabbed row: it picks the cell class from the item, binds the cell's two enable inputs
// (its own to the parameter's or group's "enabled", the second to the panel-wide switch the
// configurator owns), hands the cell its item and gives group headers their actions.
//
// Custom-cell parameters name their cell class; the configurator looks the name up in a
// process-wide registry of factories (`registerCellClass`). An unknown name gives no cell, and
// the row stays empty. The panels register their own custom cells the first time a configurator
// is made; other areas may register more.
//
//   QVCellConfigurator::registerCellClass("QVMyCell", [] { return new QVMyCell; });
//   QVCellView* cell = configurator.makeCellForItem(parameter, group);
//   ...
//   configurator.cleanCellBindings(cell);   // before the cell is dropped or reused

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "effects/QVEffectsSupport.h"
#include "ui/panels/QVCellView.h"

struct QVPanelsEnvironment;

class QVCellConfigurator : public QObject {
    Q_OBJECT

public:
    using Item = std::shared_ptr<QVObservable>;
    using Factory = std::function<QVCellView*()>;

    // ---- the registry of cell classes ----
    // Replaces an earlier factory of the same name.
    static void registerCellClass(const std::string& className, Factory factory);
    static bool isCellClassRegistered(const std::string& className);
    // A new cell of the class; null for a name nobody registered.
    static QVCellView* makeCellOfClass(const std::string& className);
    // The height of a fresh cell of the class, measured once per name; 0 for an unknown name
    // (not remembered, so a class registered later is measured then).
    static int cellHeightOfClass(const std::string& className);
    // The custom cells of the panels (tone curve, swatches, vignette centre, texture overlay,
    // layer properties). Idempotent.
    static void registerPanelCellClasses();

    explicit QVCellConfigurator(QObject* parent = nullptr);
    ~QVCellConfigurator() override;

    // A new cell for an outline item; `parent` is the item's group (null for a group).
    QVCellView* makeCellForItem(const Item& item, const Item& parent);
    // Removes the cell's bindings (both enable inputs, its observation of the model) and its item.
    void cleanCellBindings(QVCellView* cell);

    double compositeCellWidth() const { return compositeCellWidth_; }
    void setCompositeCellWidth(double width) { compositeCellWidth_ = width; }
    void setLeftItemAction(QVCellView::Action action) { leftItemAction_ = std::move(action); }
    void setRightItemAction(QVCellView::Action action) { rightItemAction_ = std::move(action); }
    void setResetItemAction(QVCellView::Action action) { resetItemAction_ = std::move(action); }
    void setItemTarget(QObject* target) { itemTarget_ = target; }
    QObject* itemTarget() const { return itemTarget_; }

    // The panel-wide switch every bound cell follows.
    bool cellsEnabled() const { return cellsEnabled_; }
    void setCellsEnabled(bool enabled);

    void setEnvironment(const QVPanelsEnvironment* environment) { environment_ = environment; }
    const QVPanelsEnvironment* environment() const { return environment_; }

signals:
    void cellsEnabledChanged(bool enabled);

private:
    void bindEnabled(QVCellView* cell, const std::shared_ptr<QVObservable>& object);
    void bindEnabled2(QVCellView* cell);
    QString headerTitle(const std::shared_ptr<class QVGroup>& group) const;

    double compositeCellWidth_ = 0;
    QVCellView::Action leftItemAction_, rightItemAction_, resetItemAction_;
    QPointer<QObject> itemTarget_;
    bool cellsEnabled_ = false;  // no content until the panel sets it
    const QVPanelsEnvironment* environment_ = nullptr;
};
