#pragma once
// QVLayersViewController: the layers panel. One row per layer of the document's stack, the top
// layer first and the base layer ("Original Image") last; buttons to add and remove layers; a
// blend-mode pop-up and an opacity popover for the active layer; a menu per layer with the mask,
// settings, source, texture and blend commands; and reordering by dragging a row, undoable.
// Selecting a row makes its layer the document's active layer.
//
// Row r shows layer count - 1 - r of the layer controller's `layers`. The side panel gives the
// document's layer controller (`setLayerController`), reads `requiredHeight` through the height
// callback, and switches the controls on and off. Main thread only.
//
// A drag carries the text "_com.layer.index:<n>" and is accepted only when it comes from this
// panel's own table and names a layer 1 .. count - 1 (the base layer never moves); the undo and
// redo of a move restore the exact order.

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Lifetime.h"
#include "foundation/NotificationCenter.h"
#include "layers/QVLayer.h"
#include "ui/panels/QVPanelsEnvironment.h"
#include "ui/panels/QVTableView.h"

namespace qv {
class MainQueue;
}
class QLabel;
class QVAbstractButton;
class QVButton;
class QVLayerController;
class QVLayerTableCellView;
class QVOutlineDisclosureView;
class QVPopUpButton;
class QVSlider;
enum class QVCommand;

class QVLayersViewController : public QObject, public QVTableView::DataSource {
    Q_OBJECT

public:
    static constexpr const char* kDragPrefix = "_com.layer.index:";
    static constexpr int kHeaderHeight = 30;
    static constexpr int kPanelWidth = 289;

    // `queue` runs what the panel does on the next turn (starting to rename a new layer).
    explicit QVLayersViewController(qv::MainQueue* queue = nullptr, QObject* parent = nullptr);
    ~QVLayersViewController() override;

    QWidget* view();
    void setEnvironment(QVPanelsEnvironment environment) { environment_ = std::move(environment); }
    const QVPanelsEnvironment& environment() const { return environment_; }

    // ---- for the side panel ----
    void setLayerController(const std::shared_ptr<QVLayerController>& controller);
    const std::shared_ptr<QVLayerController>& layerController() const { return layerController_; }
    void setHeightChangeCallback(std::function<void(bool animated)> callback) { heightChangeCallback_ = std::move(callback); }
    void setControlsEnabled(bool enabled);
    bool controlsEnabled() const { return controlsEnabled_; }
    void setControlsExpanded(bool expanded, bool animated = true);
    bool controlsExpanded() const;
    double requiredHeight() const;
    double requiredHeightFittingToHeight(double height) const;
    double tableContainerHeight() const;

    // ---- actions of the panel's own controls ----
    void addLayer();
    void removeLayer();
    void showLayerContextMenu();
    void showOpacitySlider();
    void toggleExpandAnimated(bool animated);
    bool isOpacityPopoverShown() const;

    // ---- menu actions (the item's layer is the one it acts on) ----
    void selectBlendMode(QAction* item);
    void sourceChanged(QAction* item, bool wasChecked);
    void selectTexture(QAction* item);
    void selectTextureScaleMode(QAction* item);
    void toggleShowMask(QAction* item);
    void invertLayerMask(QAction* item);
    void clearLayerMask(QAction* item);
    void fillLayerMask(QAction* item);
    void fillLayerLuminance(QAction* item);
    void copyLayerMask(QAction* item);
    void pasteLayerMask(QAction* item);
    void copyLayerSettings(QAction* item);
    void pasteLayerSettings(QAction* item);
    void duplicateLayer(QAction* item);
    // Enabled states and check marks; the answer is the enabled state.
    bool validateMenuItem(QAction* item);
    // A new menu for the layer (owned by the caller's parent, this panel's view); null while the
    // controls are off.
    QMenu* contextMenuForLayer(const QVLayer::Ref& layer);
    // The layer an item acts on; null when it is no longer in the stack.
    QVLayer::Ref layerOfItem(const QAction* item) const;

    // ---- the stack ----
    // The layer at F goes directly above the layer now at A (undoable: the inverse move).
    void moveLayerFromIndex(std::int64_t from, std::int64_t above);
    void selectLayer(const QVLayer::Ref& layer);
    void startRenamingLayer(const QVLayer::Ref& layer);
    void reloadTableData();
    void validateControls();
    void configureBlendModePopupButton();
    void validateOpacityValue();
    // The row of a layer and back.
    int rowOfLayer(const QVLayer::Ref& layer) const;
    QVLayer::Ref layerAtRow(int row) const;
    QVLayerTableCellView* cellOfLayer(const QVLayer::Ref& layer) const;
    // The processed picture for the base layer's row, cropped to fill the size, with a border.
    QImage drawThumbWithSize(QSize size, bool bordered) const;
    // `clockwise` (0, 90, 180 or 270 degrees) stands the picture as the canvas shows it.
    static QImage drawThumb(const QVImage::Ref& thumbnail, QSize size, double scale, bool bordered, int clockwise = 0);

    // ---- QVTableView::DataSource ----
    int numberOfRowsInTableView() override;
    QWidget* viewForRow(int row) override;
    QVLayerTableRowView* rowViewForRow(int row) override;
    bool shouldSelectRow(int row) override;
    void tableViewSelectionDidChange() override;
    std::optional<QString> writeRowToPasteboard(int row) override;
    bool validateDrop(const QMimeData& pasteboard, const QObject* source, int row, QVTableView::DropOperation operation) override;
    bool acceptDrop(const QMimeData& pasteboard, int row, QVTableView::DropOperation operation) override;

    // ---- parts ----
    QVTableView* tableView() const { return table_; }
    QVButton* addLayerButton() const { return addButton_; }
    QVButton* removeLayerButton() const { return removeButton_; }
    QVButton* layerContextMenuButton() const { return menuButton_; }
    QVButton* layerOpacityButton() const { return opacityButton_; }
    QVPopUpButton* blendModeButton() const { return blendButton_; }
    QVOutlineDisclosureView* disclosureView() const { return disclosure_; }
    QWidget* headerView() const { return header_; }
    QWidget* layerOpacityBackView() const { return opacityBack_; }
    QVSlider* layerOpacitySlider() const { return opacitySlider_; }
    QLabel* layersTextField() const { return title_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();
    void layout();
    void layerCountDidChange(const qv::Notification& n);
    void observeController();
    void setDisclosureExpanded(bool expanded, bool animated);
    void setLayersButtonEnabled(bool enabled);
    void opacitySliderDidChangeValue();
    void setupThumbForCell(QVLayerTableCellView* cell);
    void addBlendModeItems(QMenu* menu, const QVLayer::Ref& layer);
    QAction* addItem(QMenu* menu, const QString& title, QVCommand command, const QVLayer::Ref& layer, std::int64_t tag = 0);
    void closeOpacityPopover();
    std::int64_t activeIndex() const;
    bool isFirst(const QVLayer::Ref& layer) const;

    qv::MainQueue* queue_;
    QVPanelsEnvironment environment_;
    std::shared_ptr<QVLayerController> layerController_;
    std::function<void(bool)> heightChangeCallback_;
    bool controlsEnabled_ = false;
    bool layersButtonEnabled_ = false;
    QPointer<QWidget> view_;
    QWidget* header_ = nullptr;
    QWidget* tableViewContainer_ = nullptr;
    QWidget* layerListSettingsView_ = nullptr;
    QVOutlineDisclosureView* disclosure_ = nullptr;
    QLabel* title_ = nullptr;
    QVTableView* table_ = nullptr;
    QVButton *addButton_ = nullptr, *removeButton_ = nullptr, *menuButton_ = nullptr, *opacityButton_ = nullptr;
    QVPopUpButton* blendButton_ = nullptr;
    QPointer<QMenu> blendMenu_;
    QWidget* opacityBack_ = nullptr;
    QVSlider* opacitySlider_ = nullptr;
    bool opacityMonitor_ = false;
    std::optional<QPixmap> firstLayerThumb_;
    std::vector<qv::ScopedObserver> observers_;
    qv::ScopedObserver countObserver_;
    qv::Lifetime lifetime_;
};
