#pragma once
// The presets browser: a strip of preset cells, each with a thumbnail of the current picture as
// the preset would make it. Clicking a cell applies its preset to the active layer with the
// preset's amount as the layer's opacity; the left and right arrow keys step through the presets
// (no wrap-around); the selection follows the active preset.
//
// Thumbnails are rendered by the document's renderer (its layer controller) off the main thread
// and kept by preset identifier (the digest of its stored values, so a preset whose values
// change gets a new thumbnail and two presets never share one by a hash collision), with a
// pending mark so no preset is asked for twice. Every answer is brought to the main thread
// through the main queue before it touches the cache or a cell; answers to requests made before
// the cache was last cleared are dropped, so a thumbnail of an older state is never kept.
// Thumbnails are shown in the display's colours through the canvas's colour cube
// (`QVDisplayPicture`), so a preset looks in the strip as it will on the canvas.
// Nothing waits for a render: a group of hundreds of presets scrolls while thumbnails come.
// A picture turned in the window (its orientation) is turned in the thumbnails too: each is
// rendered over the part of the picture that fills a cell once turned, and turned on arrival; a
// new turn (or its undo) makes them all again.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Dispatch.h"
#include "foundation/Lifetime.h"
#include "foundation/NotificationCenter.h"
#include "presets/QVPreset.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetThumbnailRenderer.h"

class QLabel;
class QScrollArea;
class QVLayerController;
class QVPresetManager;

class QVPresetCollectionController : public QObject, public QVPresetCellControllerDelegate {
public:
    static constexpr int kSpacing = 6;
    static constexpr int kLeftKey = 123, kRightKey = 124;

    // `queue`: where answers are brought (the process's main queue when null); `library`: the
    // preset library (the shared one when null).
    explicit QVPresetCollectionController(qv::MainQueue* queue = nullptr, QVPresetManager* library = nullptr);
    ~QVPresetCollectionController() override;

    QWidget* view() const { return view_; }

    void setLayerController(std::shared_ptr<QVLayerController> controller);
    void setRenderer(std::shared_ptr<QVPresetThumbnailRenderer> renderer);
    const std::shared_ptr<QVPresetThumbnailRenderer>& renderer() const { return renderer_; }

    void setVisiblePresets(const std::vector<QVPreset::Ref>& presets);
    const std::vector<QVPreset::Ref>& visiblePresets() const { return visiblePresets_; }
    // How many lists it has been handed, equal or not (the window hands one per change).
    std::size_t presetListsHeard() const { return presetListsHeard_; }
    void setPresetGroupIndex(std::int64_t index);
    std::int64_t presetGroupIndex() const { return presetGroupIndex_; }

    void reloadData();
    void refreshThumbnails();
    void reloadAllItems();
    void updateSelection();
    void validateVisiblePresetsTitle();
    void refreshScrollView();
    void moveToDirection(int keyCode);

    // The selection: one index or none. Selecting applies the preset (the selection handler).
    std::optional<std::size_t> selectedIndex() const { return selected_; }
    void setSelectedIndex(std::optional<std::size_t> index);
    void setSelectionEnabled(bool enabled) { selectionEnabled_ = enabled; }
    bool selectionEnabled() const { return selectionEnabled_; }
    void setDoesNotSetActiveLayerOpacity(bool v) { doesNotSetActiveLayerOpacity_ = v; }
    bool doesNotSetActiveLayerOpacity() const { return doesNotSetActiveLayerOpacity_; }

    const std::vector<QPointer<QVPresetCellController>>& cells() const { return cells_; }
    QVPresetCellController* cellAt(std::size_t index) const;
    QScrollArea* scrollArea() const { return scrollArea_; }
    QLabel* noPresetsMessageField() const { return noPresetsMessage_; }
    QLabel* noFavoritesInfoView() const { return noFavoritesInfo_; }
    QLabel* noCustomPresetsInfoView() const { return noCustomPresetsInfo_; }

    // ---- the thumbnail cache ----
    enum class CacheState { Absent, Pending, Image, NoImage };
    CacheState cacheStateFor(const QVPreset::Ref& preset) const;
    std::size_t cacheSize() const { return cache_.size(); }
    // Renders asked for since the renderer was bound.
    std::size_t requestCount() const { return requests_; }

    // QVPresetCellControllerDelegate
    bool canGeneratePreviewForCell(QVPresetCellController* cell) override;
    void generatePreviewForCell(QVPresetCellController* cell, std::function<void(const QImage&)> callback) override;
    void cellClicked(QVPresetCellController* cell) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        bool pending = true;
        QImage image;  // null with pending false: the renderer had nothing to show
    };
    void selectionDidChange();
    void layout();
    void observe();
    void layerNotification(const qv::Notification& n, bool onlyOtherLayers);
    // Takes the renderer's orientation for the thumbnails from now on and tells the renderer the
    // thumbnail size in the picture's axes.
    void takeOrientation();

    qv::MainQueue* queue_;
    QVPresetManager* library_;
    std::shared_ptr<QVPresetThumbnailRenderer> renderer_;
    std::vector<QVPreset::Ref> visiblePresets_;
    std::int64_t presetGroupIndex_ = 0;
    std::optional<std::size_t> selected_;
    bool selectionEnabled_ = true;
    bool doesNotSetActiveLayerOpacity_ = false;
    std::map<std::string, Entry> cache_;
    std::uint64_t generation_ = 0;
    std::size_t requests_ = 0;
    std::size_t presetListsHeard_ = 0;
    int orientation_ = 1;  // the renderer's orientation the thumbnails are made for
    qv::Lifetime lifetime_;

    QWidget* view_;
    QPointer<QWidget> viewGuard_;  // the view may go with a window that took it
    QScrollArea* scrollArea_;
    QWidget* grid_;
    QLabel* noPresetsMessage_;
    QLabel* noFavoritesInfo_;
    QLabel* noCustomPresetsInfo_;
    std::vector<QPointer<QVPresetCellController>> cells_;
    std::vector<std::string> keys_;  // each cell's preset identifier when it was made
    std::vector<qv::ScopedObserver> observers_;
    qv::ScopedObserver newImageObserver_;
    qv::ScopedObserver orientationObserver_;
};
