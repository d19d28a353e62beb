/*
 * Splits a group's flat parameter list into tabs once, in the constructor, and afterwards answers
 * which parameters the selected tab holds and how tall the row is. Parameters outside the tabs
 * count towards the height whichever tab is selected. A change of tab reaches the observers first
 * and then, if the height moved, the target.
 */
#include "ui/panels/QVParametersContainer.h"

#include "effects/QVGroupingParameter.h"
#include "effects/QVSepparatorParameter.h"
#include "ui/panels/QVGroupingCellView.h"
#include "ui/panels/QVSliderCellView.h"

QVParametersContainer::QVParametersContainer(const std::vector<QVParameter::Ref>& parameters, QObject* target,
                                             Action action)
    : target_(target), action_(std::move(action)) {
    // The open tab, null outside the tabs. The list A, tab T, B, plain divider, C gives the
    // entries A, T (holding B) and C.
    QVSeparatorParametersContainer::Ref current;
    for (const auto& parameter : parameters) {
        if (auto separator = std::dynamic_pointer_cast<QVSepparatorParameter>(parameter)) {
            if (separator->representsTab()) {
                const QString name = QString::fromStdString(separator->name());
                tabNames_ << name;
                current = std::make_shared<QVSeparatorParametersContainer>(separator);
                allParameters_.push_back({nullptr, current});
                // Tabs are found again by name, so the names within one group need to differ.
                sections_[name] = current;
            } else {
                current.reset();  // a plain divider ends the tabs and is not shown
            }
            continue;
        }
        if (current) current->addParameter(parameter);
        else allParameters_.push_back({parameter, nullptr});
    }
}

QVSeparatorParametersContainer::Ref QVParametersContainer::sectionNamed(const QString& name) const {
    auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : it->second;
}

std::vector<QVParameter::Ref> QVParametersContainer::currentTabParameters() const {
    // The initial index 0 is already out of range when there are no tabs, which gives an empty
    // list.
    if (selectedTabIndex_ < 0 || selectedTabIndex_ >= tabNames_.size()) return {};
    auto section = sectionNamed(tabNames_[static_cast<int>(selectedTabIndex_)]);
    return section ? section->parameters() : std::vector<QVParameter::Ref>{};
}

double QVParametersContainer::heightOfParameter(const QVParameter& parameter) {
    if (auto* grouping = dynamic_cast<const QVGroupingParameter*>(&parameter))
        return QVGroupingCellView::cellHeight(grouping->groupingParameterType());
    if (dynamic_cast<const QVSepparatorParameter*>(&parameter)) return 0;
    return QVSliderCellView::cellHeight();
}

double QVParametersContainer::currentHeight() const {
    // The tab control's height is counted even when there are no tabs.
    double height = kTabControlHeight;
    for (const Entry& entry : allParameters_)
        if (entry.parameter) height += heightOfParameter(*entry.parameter);
    for (const auto& parameter : currentTabParameters()) height += heightOfParameter(*parameter);
    return height;
}

void QVParametersContainer::setSelectedTabIndex(std::int64_t index) {
    if (index == selectedTabIndex_) return;
    // Measured before the index changes, because currentHeight() reads the selected index.
    const double before = currentHeight();
    selectedTabIndex_ = index;
    notifyObservers("currentHeight");
    notifyObservers("selectedTabIndex");
    const double after = currentHeight();
    // The guarded pointer is null once the target is destroyed; the action is then not called.
    if (before != after && target_ && action_) action_(this);
}
