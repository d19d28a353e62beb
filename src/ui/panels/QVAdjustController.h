#pragma once
// QVAdjustController: the adjustment panel. It shows the adjustment groups of the active layer
// as an outline (a header row per group with its parameter rows beneath, or one tabbed row for a
// group split into tabs) and is where the user edits every parameter of every group.
//
// It decides which groups appear and in which order, how tall each row is, which groups are open
// (in single-view mode only one at a time, kept in the user defaults under "QVSingleViewMode"),
// and what the header controls do: the check box switches the group (and drops the layer's
// preset), the reset button resets the group (the "Layer" group also goes back to blend mode
// "Normal"), `reset` resets the whole layer and `addToPresets` makes a user preset from the
// layer's changes through the preset name panel.
//
// The side panel makes it, embeds `view()`, forwards its Reset and create-preset buttons, the
// main window's single-view switch and the hiding of "Color Temperature". The outline is rebuilt
// when a new image is set, when the active layer changes, when a group is hidden or shown; values
// never rebuild it, the cells follow the model themselves. Main thread only.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "effects/QVGroup.h"
#include "foundation/NotificationCenter.h"
#include "ui/panels/QVOutlineView.h"
#include "ui/panels/QVPanelsEnvironment.h"

namespace qv {
class MainQueue;
class UserDefaults;
}  // namespace qv

class QVCellConfigurator;
class QVCellView;
class QVLayer;
class QVOutlineHeaderView;
class QVParametersContainer;

class QVAdjustController : public QObject, public QVOutlineView::DataSource {
    Q_OBJECT

public:
    using Item = QVOutlineView::Item;
    static constexpr const char* kSingleViewModeKey = "QVSingleViewMode";
    static constexpr double kExpansionSeconds = 0.25;
    static constexpr int kPanelWidth = 301;  // the outline 289 wide beside its scroll bar

    // `queue` times the expansion guard; `defaults` keeps single-view mode.
    explicit QVAdjustController(qv::MainQueue* queue = nullptr, qv::UserDefaults* defaults = nullptr,
                                QObject* parent = nullptr);
    ~QVAdjustController() override;

    // The panel's view, loaded on first use.
    QWidget* view();
    QVOutlineView* outlineView();
    bool isViewLoaded() const { return view_ != nullptr; }

    void setEnvironment(QVPanelsEnvironment environment) { environment_ = std::move(environment); }
    const QVPanelsEnvironment& environment() const { return environment_; }

    // ---- for the side panel and the main window ----
    void reloadOutlineView();
    void hideGroupWithName(const QString& name);
    void showGroupWithName(const QString& name);
    bool isGroupHidden(const QString& name) const { return hiddenGroups_.contains(name); }
    bool singleViewMode() const;
    // The second shown group is the one left open.
    void setSingleViewMode(bool on);
    void setSingleViewMode(bool on, const std::shared_ptr<QVGroup>& group);
    void reset();
    void addToPresets();
    void setAllGroupsEnabled(bool enabled);
    bool allGroupsEnabled() const { return allGroupsEnabled_; }
    QSize minimumContentSize() const;
    // Called whenever a reload changed what the panel shows (the side panel re-measures).
    void setReloadCallback(std::function<void()> callback) { reloadCallback_ = std::move(callback); }

    const std::vector<std::shared_ptr<QVGroup>>& groups() const { return groups_; }
    void setGroups(std::vector<std::shared_ptr<QVGroup>> groups) { groups_ = std::move(groups); }
    const QSet<QString>& hiddenGroups() const { return hiddenGroups_; }
    void setHiddenGroups(QSet<QString> names) { hiddenGroups_ = std::move(names); }
    QVCellConfigurator* cellConfigurator() const { return configurator_; }
    // The tabbed groups' containers of the last reload, by group name.
    std::shared_ptr<QVParametersContainer> tabContainerForGroupName(const QString& name) const;

    // ---- actions of the header rows (argument: the header) ----
    void groupExpansionChangedAction(QVOutlineHeaderView* header);
    void groupActivityChanged(QVOutlineHeaderView* header);
    void resetGroupParameters(QVOutlineHeaderView* header);
    // Action of the tab containers: the row's height changed.
    void tabContainerHeightChanged(QVParametersContainer* container);

    // ---- expansion ----
    // With `animated` (a header's click outside single-view mode) the rows slide open or shut
    // over kExpansionSeconds at an even pace; otherwise at once.
    void setItemExpanded(const std::shared_ptr<QVGroup>& group, bool expanded, bool animated = false);
    void validateSingleModeState(const std::shared_ptr<QVGroup>& group);
    void groupExpantionChanged(QVOutlineHeaderView* header);
    // The application-wide guard that is set while an expansion animation runs.
    static bool isExpansionAnimating();

    // ---- rows ----
    void enumerateOutlineViewCells(const std::function<void(QWidget*)>& block);
    QVOutlineHeaderView* headerViewForGroupWithMouseLocation(QPoint point);
    void showResetButtonOnGroupWithMouseLocation(QPoint point);
    void hideResetButtonInAllGroups();
    // The showing parameters of a shown group, as of the last reload.
    const std::vector<QVParameter::Ref>& showingParameters(const std::shared_ptr<QVGroup>& group);

    // ---- which groups are shown ----
    void setupGroupsWithLayer(const std::shared_ptr<QVLayer>& layer);
    void setupGroupsWithArray(const std::vector<std::shared_ptr<QVGroup>>& groups);

    // ---- QVOutlineView::DataSource ----
    int numberOfChildrenOfItem(const Item& item) override;
    Item childOfItem(int index, const Item& item) override;
    bool isItemExpandable(const Item& item) override;
    QWidget* viewForItem(const Item& item) override;
    double heightOfRowByItem(const Item& item) override;
    void viewWillBeDropped(QWidget* view) override;

signals:
    // Single-view mode was switched, from the window or by an Option-click on a header.
    void singleViewModeChanged(bool on);

private:
    void loadView();
    void cleanAllRows();
    std::shared_ptr<QVGroup> parentGroupOf(const Item& item) const;
    std::shared_ptr<QVGroup> groupToOpenInSingleViewMode() const;

    qv::MainQueue* queue_;
    qv::UserDefaults* defaults_;
    QVPanelsEnvironment environment_;
    QPointer<QWidget> view_;
    QPointer<QVOutlineView> outline_;
    QVCellConfigurator* configurator_ = nullptr;
    std::vector<std::shared_ptr<QVGroup>> groups_;
    QSet<QString> hiddenGroups_;
    std::map<QString, std::shared_ptr<QVParametersContainer>> tabContainers_;
    std::map<const QVGroup*, std::vector<QVParameter::Ref>> showing_;
    std::map<const QVObservable*, std::shared_ptr<QVGroup>> parents_;
    bool allGroupsEnabled_ = true;
    std::vector<QPointer<QVOutlineHeaderView>> deferredHeaders_;
    bool clearsExpansionFlag_ = false;
    std::function<void()> reloadCallback_;
    qv::ScopedObserver newImageObserver_, layerChangedObserver_;
};
