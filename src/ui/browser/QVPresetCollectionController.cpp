/*
 * Runs a horizontal strip with one cell per visible preset, supplies the thumbnails and keeps the
 * selection in step with the active preset. A new renderer, preset list or layer picture ends in
 * reloadData, which makes the cells anew; they then ask for pictures through
 * generatePreviewForCell. Pictures arrive later on the main queue and are kept in cache_ by preset
 * id, so they outlive the cells. Whatever makes them invalid must raise generation_ and clear
 * cache_ before reloadData. A pick by click or key also sets the layer's opacity, while following
 * a change from outside leaves it alone.
 */
#include "ui/browser/QVPresetCollectionController.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTransform>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "layers/QVLayer.h"
#include "image/Orientation.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVPresetManager.h"
#include "services/QVStatistics.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/canvas/QVImageDisplayLayer.h"

namespace {
QLabel* infoLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(150, 150, 150));
    label->setPalette(pal);
    label->hide();
    return label;
}

// The clockwise turn (in degrees, on screen) the canvas shows a picture of this orientation at.
int clockwiseTurn(int orientation) { return qv::viewClockwiseDegrees(qv::orientationOrNormal(orientation)); }
}  // namespace

QVPresetCollectionController::QVPresetCollectionController(qv::MainQueue* queue, QVPresetManager* library)
    : queue_(queue ? queue : &qv::MainQueue::shared()),
      library_(library ? library : &QVPresetManager::sharedManager()) {
    view_ = new QWidget;
    // The widget may be put under a parent that deletes it first. The guard is then null, and the
    // delete in the destructor does nothing.
    viewGuard_ = view_;
    view_->setObjectName("QVPresetCollectionView");
    view_->setAutoFillBackground(true);
    QPalette pal = view_->palette();
    pal.setColor(QPalette::Window, QColor(30, 30, 30));
    view_->setPalette(pal);
    view_->setMinimumHeight(QVPresetCellController::kHeight + 2 * kSpacing + 14);
    view_->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(view_);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setPalette(pal);
    grid_ = new QWidget;
    grid_->setPalette(pal);
    grid_->setAutoFillBackground(true);
    scrollArea_->setWidget(grid_);
    layout->addWidget(scrollArea_);
    noPresetsMessage_ = infoLabel(view_, QVTr("There are no presets in this group."));
    noFavoritesInfo_ = infoLabel(view_, QVTr("No favorite presets yet. Mark a preset with its star to find it here."));
    noCustomPresetsInfo_ =
        infoLabel(view_, QVTr("No presets of your own yet. Save the current settings as a preset to find it here."));
    for (QWidget* w : {static_cast<QWidget*>(view_), static_cast<QWidget*>(scrollArea_), scrollArea_->viewport()})
        w->installEventFilter(this);
    scrollArea_->viewport()->setMouseTracking(true);
    observe();
    validateVisiblePresetsTitle();
}

// The order matters. Ending lifetime_ makes thumbnail answers still in the queue return before
// they touch this object. Dropping the observers keeps notifications away while the cells go.
// Deleting the view then takes the scroll area, the grid, the cells and the labels with it.
QVPresetCollectionController::~QVPresetCollectionController() {
    lifetime_.end();
    observers_.clear();
    newImageObserver_.reset();
    orientationObserver_.reset();
    delete viewGuard_.data();
}

void QVPresetCollectionController::observe() {
    auto& center = qv::NotificationCenter::defaultCenter();
    auto add = [&](const char* name, std::function<void(const qv::Notification&)> f) {
        observers_.emplace_back(center, name, nullptr, std::move(f));
    };
    // Registered for any sender and tested on delivery, so it follows renderer_ when that is
    // exchanged and need not be registered again.
    add(QVLayerControllerNewCroppedImageIsSetNotification, [this](const qv::Notification& n) {
        if (renderer_ && n.object == renderer_->notificationObject()) reloadAllItems();
    });
    add(QVActiveLayerDidChangeNotification, [this](const qv::Notification&) { reloadAllItems(); });
    add(QVActivePresetDidChangeNotification, [this](const qv::Notification&) { updateSelection(); });
    add(kQVLayerDidChangeStateNotification, [this](const qv::Notification& n) { layerNotification(n, true); });
    for (const char* name :
         {kQVLayerDidChangeSourceNotification, kQVLayerDidChangeTextureNotification, kQVLayerDidChangeBlendModeNotification})
        add(name, [this](const qv::Notification& n) { layerNotification(n, false); });
}

// State changes count only from the other layers that the renderer holds; changes of source,
// texture or blend mode count only from the active layer.
void QVPresetCollectionController::layerNotification(const qv::Notification& n, bool onlyOtherLayers) {
    const QVLayer::Ref active = QVLayerCoordinator::activeLayer();
    const bool isActive = QVIsNotificationOfLayer(n.object, active.get());
    if (onlyOtherLayers) {
        // An edit of a layer below the active one changes every thumbnail; the active layer's own
        // edits change none.
        if (!isActive && renderer_ && renderer_->holdsLayer(n.object)) reloadAllItems();
    } else if (isActive) {
        reloadAllItems();
    }
}

void QVPresetCollectionController::setLayerController(std::shared_ptr<QVLayerController> controller) {
    if (renderer_ && renderer_->layerController() == controller && controller) return;
    setRenderer(QVPresetThumbnailRenderer::forLayerController(std::move(controller)));
}

void QVPresetCollectionController::setRenderer(std::shared_ptr<QVPresetThumbnailRenderer> renderer) {
    if (renderer == renderer_) return;
    newImageObserver_.reset();
    orientationObserver_.reset();
    renderer_ = std::move(renderer);
    ++generation_;
    requests_ = 0;
    cache_.clear();
    if (renderer_) {
        // Before reloadData, because the cells ask for pictures as they are made and the renderer
        // must know the size by then.
        takeOrientation();
        newImageObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(),
                                               QVLayerControllerNewImageIsSetNotification,
                                               renderer_->notificationObject(),
                                               [this](const qv::Notification&) { refreshThumbnails(); });
        orientationObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(),
                                                  QVLayerControllerDidChangeOrientationNotification,
                                                  renderer_->notificationObject(), [this](const qv::Notification&) {
                                                      if (!renderer_ || renderer_->orientation() == orientation_) return;
                                                      takeOrientation();
                                                      reloadAllItems();
                                                  });
    }
    reloadData();
}

void QVPresetCollectionController::takeOrientation() {
    orientation_ = renderer_->orientation();
    // A quarter turn stands the cell on its side in the picture's axes, so that the turned
    // render fills the cell at full size instead of being cut from a smaller one.
    QSize size = QVPresetCellController::previewSize();
    // If a cell's picture were 100 by 60, a quarter-turned view would ask the renderer for 60 by
    // 100, and the turn in generatePreviewForCell would make that 100 by 60 again.
    if (qv::viewIsQuarterTurned(qv::orientationOrNormal(orientation_))) size.transpose();
    renderer_->setPresetPreviewSize({double(size.width()), double(size.height())});
}

void QVPresetCollectionController::setVisiblePresets(const std::vector<QVPreset::Ref>& presets) {
    ++presetListsHeard_;
    // Compared in order with isEqual. An equal list keeps the cells and the preset objects already
    // held. A null entry never counts as equal, so a list that contains one is reloaded each time.
    const bool same = presets.size() == visiblePresets_.size() &&
                      std::equal(presets.begin(), presets.end(), visiblePresets_.begin(),
                                 [](const QVPreset::Ref& a, const QVPreset::Ref& b) { return a && b && a->isEqual(*b); });
    if (same) return;
    visiblePresets_ = presets;
    reloadData();
    // reloadData keeps the selected index while it is in range, although another preset may stand
    // there now. This moves the selection to the active preset, or clears it if that is not in the
    // list.
    updateSelection();
    validateVisiblePresetsTitle();
}

void QVPresetCollectionController::setPresetGroupIndex(std::int64_t index) {
    if (index == presetGroupIndex_) return;
    presetGroupIndex_ = index;
    validateVisiblePresetsTitle();
}

QVPresetCellController* QVPresetCollectionController::cellAt(std::size_t index) const {
    return index < cells_.size() ? cells_[index].data() : nullptr;
}

void QVPresetCollectionController::reloadData() {
    for (auto& cell : cells_) delete cell.data();
    cells_.clear();
    keys_.clear();
    // Cells ask for their thumbnails as they are made (a kept one is shown at once).
    for (const auto& preset : visiblePresets_) {
        // A null preset gets a key too: keys_ and cells_ have to share their indices for the
        // delivery loop in generatePreviewForCell.
        keys_.push_back(preset ? preset->presetID() : std::string());
        cells_.emplace_back(new QVPresetCellController(preset, this, grid_, library_));
    }
    // With 5 cells, a selected index of 7 is dropped here. selectionDidChange is not called, so
    // nothing is applied.
    if (selected_ && *selected_ >= cells_.size()) selected_.reset();
    layout();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        cells_[i]->setSelected(selected_ == i);
        cells_[i]->show();
    }
}

void QVPresetCollectionController::layout() {
    const int w = QVPresetCellController::kWidth, h = QVPresetCellController::kHeight;
    for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i]->move(kSpacing + int(i) * (w + kSpacing), kSpacing);
    grid_->resize(kSpacing + int(cells_.size()) * (w + kSpacing), h + 2 * kSpacing);
}

// Unlike reloadAllItems, this leaves the cells, cache_ and generation_ alone, so kept thumbnails
// stay valid and requests on their way still count. It gives cells that found no image earlier
// another chance to ask.
void QVPresetCollectionController::refreshThumbnails() {
    for (auto& cell : cells_)
        if (cell) cell->refresh();
}

void QVPresetCollectionController::reloadAllItems() {
    if (renderer_) renderer_->resetPreviewCache();
    // A dropped answer leaves its entry pending, and a pending entry asks for nothing. Raising the
    // number without clearing the cache would therefore leave those cells without a picture. Both
    // steps come before reloadData, so that the new cells' requests carry the new number.
    ++generation_;
    cache_.clear();
    reloadData();
    updateSelection();
}

void QVPresetCollectionController::updateSelection() {
    const QVPreset::Ref active = QVLayerCoordinator::activePreset();
    // Stays empty if no preset is active or the active one is not in this strip, which clears the
    // selection. Of several equal presets the first is taken.
    std::optional<std::size_t> wanted;
    if (active)
        for (std::size_t i = 0; i < visiblePresets_.size(); ++i)
            if (visiblePresets_[i] && visiblePresets_[i]->isEqual(*active)) {
                wanted = i;
                break;
            }
    // Stops the echo: setSelectedIndex stores the index before the preset is activated, so the
    // notification that follows a pick normally finds the selection already right.
    if (wanted == selected_) return;
    // The active preset is only being followed here, so its stored amount must not overwrite the
    // opacity the layer has now.
    doesNotSetActiveLayerOpacity_ = true;
    setSelectedIndex(wanted);
    doesNotSetActiveLayerOpacity_ = false;
}

void QVPresetCollectionController::setSelectedIndex(std::optional<std::size_t> index) {
    if (index && *index >= visiblePresets_.size()) index.reset();
    if (index == selected_) return;
    selected_ = index;
    for (std::size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i]) cells_[i]->setSelected(selected_ == i);
    selectionDidChange();
}

void QVPresetCollectionController::selectionDidChange() {
    if (!selected_) return;
    // Held as a copy, because activatePreset runs observers before p is used again, and the list
    // could be replaced meanwhile.
    const QVPreset::Ref p = visiblePresets_[*selected_];
    if (!p) return;
    QVStatistics::presetAppliedWithName(p->name(), library_->groupNameForPreset(p).value_or(""));
    QVLayerCoordinator::activatePreset(p);
    if (!doesNotSetActiveLayerOpacity_)
        if (const QVLayer::Ref layer = QVLayerCoordinator::activeLayer()) layer->setOpacity(float(p->amount()));
}

void QVPresetCollectionController::cellClicked(QVPresetCellController* cell) {
    if (!selectionEnabled_) return;
    for (std::size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i] == cell) {
            setSelectedIndex(i);
            return;
        }
}

// Without a selection either key picks the first preset. At the ends nothing happens: of 5
// presets, index 4 has no right neighbour, as 4 + 1 >= 5. Index 0 is tested before the
// subtraction, since the unsigned index would otherwise wrap to a huge number.
void QVPresetCollectionController::moveToDirection(int keyCode) {
    const std::size_t n = visiblePresets_.size();
    if (n == 0) return;
    std::size_t target = 0;
    if (selected_) {
        if (keyCode == kRightKey) {
            if (*selected_ + 1 >= n) return;
            target = *selected_ + 1;
        } else {
            if (*selected_ == 0) return;
            target = *selected_ - 1;
        }
    }
    setSelectedIndex(target);
    if (QVPresetCellController* cell = cellAt(target)) scrollArea_->ensureWidgetVisible(cell, kSpacing, 0);
}

void QVPresetCollectionController::validateVisiblePresetsTitle() {
    const bool empty = visiblePresets_.empty();
    const auto index = presetGroupIndex_;
    const bool favourites = empty && index == std::int64_t(library_->favoritePresetsGroupIndex());
    const bool custom = empty && index == std::int64_t(library_->customPresetsGroupIndex());
    noFavoritesInfo_->setVisible(favourites);
    noCustomPresetsInfo_->setVisible(custom);
    noPresetsMessage_->setVisible(empty && !favourites && !custom);
    for (QLabel* label : {noPresetsMessage_, noFavoritesInfo_, noCustomPresetsInfo_}) {
        // The labels are in no layout, so their place is worked out here, and again whenever the
        // view is resized.
        label->setGeometry(view_->rect().adjusted(20, 10, -20, -10));
        label->raise();
    }
}

void QVPresetCollectionController::refreshScrollView() {
    QScrollBar* bar = scrollArea_->horizontalScrollBar();
    const int x = bar->value();
    // Setting a bar to the value it already has does nothing, so it is moved by one and back. At 0
    // the step goes up, because -1 would be clamped to 0.
    bar->setValue(x > 0 ? x - 1 : x + 1);
    bar->setValue(x);
    grid_->update();
}

QVPresetCollectionController::CacheState QVPresetCollectionController::cacheStateFor(const QVPreset::Ref& preset) const {
    if (!preset) return CacheState::Absent;
    auto it = cache_.find(preset->presetID());
    if (it == cache_.end()) return CacheState::Absent;
    if (it->second.pending) return CacheState::Pending;
    return it->second.image.isNull() ? CacheState::NoImage : CacheState::Image;
}

bool QVPresetCollectionController::canGeneratePreviewForCell(QVPresetCellController*) {
    return renderer_ && renderer_->hasImage();
}

void QVPresetCollectionController::generatePreviewForCell(QVPresetCellController* cell,
                                                          std::function<void(const QImage&)> callback) {
    if (!cell || !cell->preset() || !renderer_) return;
    const QVPreset::Ref preset = cell->preset();
    const std::string key = preset->presetID();
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        // A kept thumbnail at once; one on its way, or none to be had, asks for nothing.
        if (!it->second.pending && !it->second.image.isNull() && callback) callback(it->second.image);
        return;
    }
    // Entered before the request goes out: a second cell with the same id then asks for nothing,
    // and the answer is accepted only if it finds this entry.
    cache_[key] = Entry{};
    ++requests_;
    // The number and the turn are taken at request time, so the answer is judged and turned by the
    // state it was asked for in.
    const std::uint64_t generation = generation_;
    const int turn = clockwiseTurn(orientation_);
    QPointer<QVPresetCellController> target = cell;
    qv::MainQueue* queue = queue_;
    renderer_->getThumbnailPreviewForPreset(
        preset, [this, watch = lifetime_.watch(), generation, turn, key, target, callback, queue](QVImage::Ref image) {
            // Any thread: only hand over.
            queue->async([this, watch, generation, turn, key, target, callback, image = std::move(image)] {
                // The watch has to be asked first, because generation_ is read through this, which
                // may be gone.
                if (!watch.alive() || generation != generation_) return;
                auto found = cache_.find(key);
                if (found == cache_.end()) return;
                // In the display's colours, as the canvas shows the image. Made here: the display's
                // profile is read on the main thread.
                QImage picture = image ? QVDisplayPicture(*image) : QImage();
                // Standing as the canvas shows the picture; quarter turns move whole pixels.
                if (turn && !picture.isNull()) picture = picture.transformed(QTransform().rotate(turn));
                // An answer without an image is kept too, so it is not asked for again until the
                // cache is cleared.
                found->second.pending = false;
                found->second.image = picture;
                // The cell may have been deleted or have another preset by now, so both are
                // checked. The callback also runs with a null picture.
                if (target && callback && target->preset() && target->preset()->presetID() == key) callback(picture);
                // Cells made for the same preset since the request (a reload) take it too.
                if (!picture.isNull())
                    for (std::size_t i = 0; i < cells_.size() && i < keys_.size(); ++i)
                        if (cells_[i] && cells_[i] != target && keys_[i] == key && cells_[i]->thumbnail().isNull())
                            cells_[i]->refresh();
            });
        });
}

bool QVPresetCollectionController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            // Lets the arrow keys work as soon as the mouse is over the strip, without a click.
            view_->setFocus();
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) {
                moveToDirection(key->key() == Qt::Key_Right ? kRightKey : kLeftKey);
                return true;
            }
            break;
        }
        case QEvent::Wheel: {
            // The vertical wheel scrolls the strip sideways.
            auto* wheel = static_cast<QWheelEvent*>(event);
            const QPoint d = wheel->angleDelta();
            // A sideways movement goes first. One notch of a common wheel is 120, so a notch down
            // gives -120 and raises the bar's value by 60; setValue clamps it at the ends.
            const int delta = d.x() != 0 ? d.x() : d.y();
            QScrollBar* bar = scrollArea_->horizontalScrollBar();
            bar->setValue(bar->value() - delta / 2);
            return true;
        }
        case QEvent::Resize:
            if (watched == view_) validateVisiblePresetsTitle();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
