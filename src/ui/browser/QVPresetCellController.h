#pragma once
// One cell of the presets browser: the preset's thumbnail, its name, a favourite star, an amount
// slider that is the active layer's opacity, and for the user's own presets a menu ("Show in
// Finder", "Delete", "Rename", "Export...", "Update with Current Settings"), from the button that
// shows on hover or from a secondary click. Every failure of a command is reported in an alert
// and leaves the preset and its file as they were. Main thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/Lifetime.h"
#include "foundation/NotificationCenter.h"
#include "presets/QVPreset.h"

class QLabel;
class QMenu;
class QSlider;
class QVButton;
class QVPresetCellController;
class QVPresetManager;

// The browser, as its cells see it.
class QVPresetCellControllerDelegate {
public:
    virtual ~QVPresetCellControllerDelegate() = default;
    virtual bool canGeneratePreviewForCell(QVPresetCellController* cell) = 0;
    // Calls `callback` at once for a kept thumbnail, later (on the main thread) for a rendered one,
    // never for a thumbnail already on its way; a null image when none can be made.
    virtual void generatePreviewForCell(QVPresetCellController* cell, std::function<void(const QImage&)> callback) = 0;
    // The cell was clicked.
    virtual void cellClicked(QVPresetCellController* cell) = 0;
};

class QVPresetCellController : public QWidget {
public:
    enum Command { ShowInFinder = 0, Delete = 1, Rename = 2, Export = 3, UpdateWithCurrentSettings = 4 };
    static constexpr int kWidth = 124, kHeight = 104;
    static const QRect& thumbnailRect();
    // Twice the thumbnail view's size: pixels for a double-density screen.
    static QSize previewSize();
    static const QStringList& menuTitles();

    // `library` decides what is editable and removes presets (the shared library when null).
    QVPresetCellController(QVPreset::Ref preset, QVPresetCellControllerDelegate* delegate, QWidget* parent = nullptr,
                           QVPresetManager* library = nullptr);
    ~QVPresetCellController() override;

    const QVPreset::Ref& preset() const { return preset_; }
    void setDelegate(QVPresetCellControllerDelegate* delegate) { delegate_ = delegate; }

    void refresh();
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    // What the cell shows, for its owner and tests.
    const QImage& thumbnail() const { return thumbnail_; }
    QLabel* textField() const { return textField_; }
    QVButton* favoriteButton() const { return favoriteButton_; }
    QSlider* amountSlider() const { return amountSlider_; }
    QVButton* showContextMenuButton() const { return menuButton_; }
    QMenu* contextMenu() const { return menu_; }

    void itemSelected(int command);

    // What writes a preset's file when "Update with Current Settings" saves it (the preset's own
    // save() unless another is installed); a failed write gives the preset its old values back.
    using PresetWriter = std::function<bool(const QVPreset& preset, QVError* error)>;
    static void setPresetWriter(PresetWriter writer);
    static bool writePreset(const QVPreset& preset, QVError* error);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void updateSelection();
    void validateSlider();
    void amountChanged(int value, bool released);
    void prepareContextMenu();
    void showInFinder();
    void deletePreset();
    void renamePreset();
    void exportPreset();
    void updateWithCurrentSettings();
    void alert(const QString& message, const QString& informative = {});
    bool canShowSlider() const;

    QVPreset::Ref preset_;
    QVPresetCellControllerDelegate* delegate_;
    QVPresetManager* library_;
    bool selected_ = false, hovered_ = false;
    QImage thumbnail_;
    double thumbnailAlpha_ = 0;
    QLabel* textField_;
    QVButton* favoriteButton_;
    QSlider* amountSlider_;
    QVButton* menuButton_;
    QMenu* menu_ = nullptr;
    int dragStartOpacity_ = -1;
    qv::Lifetime lifetime_;
    std::vector<qv::ScopedObserver> opacityObservers_;
};
