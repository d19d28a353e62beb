#pragma once
// The outline item of a tabbed group: the group's shown parameters split into tabs (a separator
// that represents a tab starts one; a separator that does not ends the tabbed area and shows
// nothing), the selected tab, and the row's height. The row's view is a QVCompositeCell.
//
// Observers hear "currentHeight" and "selectedTabIndex" together when the tab changes; when the
// height changes too, the action goes to the target (the panel re-measures the row).

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "effects/QVParameter.h"
#include "ui/panels/QVSeparatorParametersContainer.h"

class QVParametersContainer : public QVObservable {
public:
    using Ref = std::shared_ptr<QVParametersContainer>;
    using Action = std::function<void(QVParametersContainer*)>;
    static constexpr double kTabControlHeight = 25;

    // One entry of the top-level sequence: a parameter outside the tabs, or one tab.
    struct Entry {
        QVParameter::Ref parameter;
        QVSeparatorParametersContainer::Ref section;
    };

    QVParametersContainer(const std::vector<QVParameter::Ref>& parameters, QObject* target, Action action);

    const QStringList& tabNames() const { return tabNames_; }
    const std::vector<Entry>& allParameters() const { return allParameters_; }
    QVSeparatorParametersContainer::Ref sectionNamed(const QString& name) const;

    std::int64_t selectedTabIndex() const { return selectedTabIndex_; }
    void setSelectedTabIndex(std::int64_t index);
    // The selected tab's parameters; none without tabs.
    std::vector<QVParameter::Ref> currentTabParameters() const;
    // The tab control, the parameters outside the tabs and the selected tab's parameters, each
    // counted as a slider row whatever cell it gets (grouping marks at their own heights,
    // separators at none).
    double currentHeight() const;
    static double heightOfParameter(const QVParameter& parameter);

private:
    QStringList tabNames_;
    std::vector<Entry> allParameters_;
    std::map<QString, QVSeparatorParametersContainer::Ref> sections_;
    std::int64_t selectedTabIndex_ = 0;
    QPointer<QObject> target_;
    Action action_;
};
