#pragma once
// The right-hand panel of the main window. From the top (Qt's y runs down): the histogram, the
// layers panel, the tools bar, the adjustment panel and, at the bottom next to the presets
// browser strip, the styles area (the chosen group's picture and name, the group chooser, the
// create-preset and reset buttons and the button that shows or hides the browser).
//
// The other areas' widgets arrive as plain widgets through setters (the adjustment panel, the
// tools bar, the layers panel and the histogram are built elsewhere); until one arrives its area
// holds an empty container. The panel owns the chosen preset group index and that group's presets,
// which the main window hands to the browser (`addPresetsObserver`), and calls
// `stylesToggleCallback` whenever the browser is to be shown or hidden.
//
// Settings: "QVStylesVisibleKey" (browser shown, YES when absent), "QVHistogramVisibleKey"
// (histogram shown, YES when absent, only read), "QVPresetGroupIndexKey" (the chosen group, 1 when
// absent). Timed behaviour runs on the given main queue (tests pass one on a manual clock).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/Dispatch.h"
#include "foundation/Lifetime.h"
#include "foundation/NotificationCenter.h"
#include "presets/QVPreset.h"

class QLabel;
class QVButton;
class QVLayerController;
class QVPresetGroupSelectionController;
class QVPresetManager;
class QVSView;
namespace qv {
class UserDefaults;
}

inline constexpr const char* kQVStylesVisibleKey = "QVStylesVisibleKey";
inline constexpr const char* kQVHistogramVisibleKey = "QVHistogramVisibleKey";
inline constexpr const char* kQVPresetGroupIndexKey = "QVPresetGroupIndexKey";

class QVPresetsAdjustController : public QObject {
public:
    static constexpr int kStylesVisibleHeight = 95, kStylesHiddenHeight = 37, kToolsBarHeight = 30;
    static constexpr double kAnimationSeconds = 0.25, kAnimationFlagSeconds = 0.26;
    static constexpr std::int64_t kNotFound = -1;

    QVPresetsAdjustController(qv::MainQueue* queue = nullptr, qv::UserDefaults* defaults = nullptr,
                              QVPresetManager* library = nullptr);
    ~QVPresetsAdjustController() override;

    QWidget* view() const;

    // ---- the other areas' widgets (the panel takes them over) ----
    // `minimumContentHeight`: the least height the adjustment panel needs.
    void setAdjustmentPanelView(QWidget* view, int minimumContentHeight = 0);
    void setToolsBarView(QWidget* view);
    // `requiredHeightFittingToHeight(available)`: the height the layers panel takes out of what
    // is available (by default its size hint's height, at most the available height).
    void setLayersPanelView(QWidget* view, std::function<int(int)> requiredHeightFittingToHeight = {});
    void setHistogramView(QWidget* view, int requiredHeight);
    QWidget* stylesView() const { return stylesView_; }
    QWidget* adjustsView() const { return adjustsView_; }
    QWidget* toolsBarView() const { return toolsBarView_; }
    QWidget* layersView() const { return layersView_; }
    QWidget* histogramView() const { return histogramView_; }

    // ---- visibility and layout ----
    void layoutContainersAnimated(bool animated);
    int stylesHeight() const;
    int availableHeightForLayersView() const;
    void setStylesVisible(bool visible, bool animated);
    void setStylesVisible(bool visible) { setStylesVisible(visible, false); }
    bool stylesVisible() const;
    void toggleStyles();
    void setStyleVisibleIfNeededAnimated(bool animated);
    void setHistogramVisible(bool visible, bool animated);
    void setHistogramVisible(bool visible) { histogramVisible_ = visible; }
    bool histogramVisible() const { return histogramVisible_; }
    void setHistogramVisibleIfNeededAnimated(bool animated);
    bool isAnimationInProgress() const { return animationInProgress_; }
    void windowDidResize();

    // ---- forwarding to the child panels ----
    // What the panel needs of each child beyond its widget, as callbacks, so it depends on none
    // of their classes (QVSidePanelLinks.h links the ones that exist). Until a link is set the
    // switches do nothing and the readers answer NO.
    struct AdjustmentPanelLink {
        std::function<void(bool on)> setSingleViewMode;
        std::function<bool()> singleViewMode;
        std::function<void(const QString& group)> hideGroupWithName, showGroupWithName;
        std::function<bool(const QString& group)> isGroupHidden;
    };
    struct LayersPanelLink {
        std::function<void(bool enabled)> setControlsEnabled;
        std::function<bool()> controlsEnabled;
        std::function<void(bool expanded, bool animated)> setControlsExpanded;
        std::function<bool()> controlsExpanded;
        std::function<void(std::shared_ptr<QVLayerController>)> setLayerController;
        std::function<std::shared_ptr<QVLayerController>()> layerController;
    };
    struct HistogramLink {
        std::function<void(bool enabled)> setHistogramEnabled;
        std::function<bool()> histogramEnabled;
        std::function<void()> resetHistogram;
        std::function<void(std::shared_ptr<QVLayerController>)> setLayerController;
    };
    void setAdjustmentPanelLink(AdjustmentPanelLink link) { adjustmentLink_ = std::move(link); }
    void setLayersPanelLink(LayersPanelLink link) { layersLink_ = std::move(link); }
    void setHistogramLink(HistogramLink link) { histogramLink_ = std::move(link); }

    // The document: handed to the layers panel and the histogram; read from the layers panel.
    void setLayerController(std::shared_ptr<QVLayerController> controller);
    std::shared_ptr<QVLayerController> layerController() const;
    void setSingleViewMode(bool on);
    bool singleViewMode() const;
    void setColorTemperatureHidden(bool hidden);
    bool isColorTemperatureHidden() const;
    // The create-preset and reset buttons' actions.
    void addStyle();
    void reset();
    void setLayerControlsEnabled(bool enabled);
    bool layerControlsEnabled() const;
    void setLayerControlsExpanded(bool expanded, bool animated);
    void setLayerControlsExpanded(bool expanded) { setLayerControlsExpanded(expanded, true); }
    bool layerControlsExpanded() const;
    // Whether a layers panel is linked (its switches then act on it).
    bool hasLayersPanel() const { return bool(layersLink_.controlsExpanded); }
    void setHistogramControlsEnabled(bool enabled);
    bool histogramControlsEnabled() const;
    void resetHistogram();
    // The layers panel's height changed: the areas are stacked again.
    void layersPanelHeightDidChange(bool animated) { layoutContainersAnimated(animated); }

    // ---- enabling ----
    void setAdjustersEnabled(bool enabled);
    bool adjustersEnabled() const;
    void setStylesEnabled(bool enabled);
    bool stylesEnabled() const { return stylesEnabled_; }

    // ---- preset groups ----
    std::int64_t presetGroupIndex() const { return presetGroupIndex_; }
    void setPresetGroupIndex(std::int64_t index);
    std::int64_t UDPresetGroupIndex();
    void updatePresets();
    const std::vector<QVPreset::Ref>& presets();
    void updateStylesButtonWithIndex(std::int64_t index);
    void showGroups(QVButton* sender);
    QVPresetGroupSelectionController* presetGroupSelectionController();

    // ---- what the main window wires ----
    std::function<void(bool visible, bool animated)> stylesToggleCallback;
    // Told whenever `presets` or `presetGroupIndex` change (also for an equal list).
    using PresetsObserver = std::function<void(const std::vector<QVPreset::Ref>& presets, std::int64_t groupIndex)>;
    void addPresetsObserver(PresetsObserver observer);
    // What the create-preset and reset buttons do (the adjustment panel's `addToPresets` and
    // `reset`).
    std::function<void()> addStyleCallback;
    std::function<void()> resetCallback;

    QVButton* togglePresetsButton() const { return toggleButton_; }
    QVButton* groupsButton() const { return groupsButton_; }
    QVButton* createPresetButton() const { return createButton_; }
    QVButton* resetPresetButton() const { return resetButton_; }
    QLabel* presetLabel() const { return presetLabel_; }
    QLabel* presetPreview() const { return presetPreview_; }
    QWidget* presetPreviewBacking() const { return presetPreviewBacking_; }
    QWidget* layersSeparator() const { return layersSeparator_; }
    static constexpr int kLayersSeparatorHeight = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setFrame(QWidget* w, const QRect& r, bool animated);
    void tellObservers();
    static void adopt(QWidget* container, QWidget* child);

    qv::MainQueue* queue_;
    qv::UserDefaults* defaults_;
    QVPresetManager* library_;
    qv::Lifetime lifetime_;
    QVSView* view_;
    QPointer<QWidget> viewGuard_;  // the view may go with a window that took it
    QWidget *stylesView_, *adjustsView_, *toolsBarView_, *layersView_, *histogramView_;
    QPointer<QWidget> adjustmentPanel_, layersPanel_, histogram_;
    int adjustmentMinimumHeight_ = 0, histogramRequiredHeight_ = 0;
    std::function<int(int)> layersRequiredHeight_;
    QVButton *toggleButton_, *groupsButton_, *createButton_, *resetButton_;
    QLabel *presetLabel_, *presetPreview_;
    QWidget *presetPreviewBacking_, *layersSeparator_;
    bool stylesEnabled_ = false, histogramVisible_ = false, animationInProgress_ = false;
    unsigned animationGeneration_ = 0;
    std::int64_t presetGroupIndex_ = 0;
    std::vector<QVPreset::Ref> presets_;
    bool presetsLoaded_ = false;
    std::vector<PresetsObserver> observers_;
    std::unique_ptr<QVPresetGroupSelectionController> chooser_;
    AdjustmentPanelLink adjustmentLink_;
    LayersPanelLink layersLink_;
    HistogramLink histogramLink_;
    std::vector<qv::ScopedObserver> libraryObservers_;
};
