#pragma once
// One row's content in the layers panel: the layer's visibility check box, its mask thumbnail
// (Shift-click turns the mask on or off, with undo), the EV of the bracket frame it starts from
// or its texture's thumbnail (the base layer's row shows the processed picture there), its name
// (a double click edits it in place: Return renames with undo, Escape or a click elsewhere
// cancels, an empty name is refused) and an opacity slider (one undo step per gesture).
//
// Rows of layers above the active one are inactive: grey names, and their controls take no
// clicks (the row does, so it can still be selected).

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/Lifetime.h"
#include "foundation/NotificationCenter.h"
#include "layers/QVLayer.h"

class QVButton;
class QVSlider;

class QVLayerTableCellView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 44;

    explicit QVLayerTableCellView(QWidget* parent = nullptr);
    ~QVLayerTableCellView() override;
    static QVLayerTableCellView* cellView() { return new QVLayerTableCellView; }

    void setCellLayer(const QVLayer::Ref& layer);
    const QVLayer::Ref& cellLayer() const { return layer_; }
    void setCanDisableLayer(bool v);
    bool canDisableLayer() const { return canDisableLayer_; }
    void setRowEnabled(bool v);
    bool rowEnabled() const { return enabled_; }
    void setActive(bool v);
    bool active() const { return active_; }
    void setEditingEnabled(bool v);
    bool isEditing() const { return !editTextField_->isHidden(); }

    // Asks for the mask's picture for the row; it shows once made (see imageView()).
    void maskUpdate();
    void validateTabView();
    void validateEVLabel();
    void validateTextureLabel();
    void validateSliderValue(const void* layer);
    void validateLayerNameTextField();
    void setLayerName(const QString& name);
    // Return in the name editor: an empty name keeps the editor open.
    void endTextEditing();

    QVButton* checkBox() const { return checkBox_; }
    QVSlider* slider() const { return slider_; }
    QLabel* imageView() const { return maskView_; }
    QLabel* textureImageView() const { return textureView_; }
    QStackedWidget* tabView() const { return tabView_; }
    QLabel* evLabel() const { return evLabel_; }
    QLabel* textField() const { return nameLabel_; }
    QLineEdit* editTextField() const { return editTextField_; }
    QColor nameColor() const { return nameLabel_->palette().color(QPalette::WindowText); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void unsubscribeMask();
    void subscribeMask();
    void checkboxPushed();
    void sliderChanged();

    QVLayer::Ref layer_;
    bool canDisableLayer_ = true;
    bool enabled_ = true;
    bool active_ = true;
    QVButton* checkBox_;
    QVSlider* slider_;
    QLabel* maskView_;
    QStackedWidget* tabView_;
    QLabel* evLabel_;
    QLabel* textureView_;
    QLabel* nameLabel_;
    QLineEdit* editTextField_;
    std::vector<qv::ScopedObserver> observers_;
    qv::ScopedObserver maskObserver_;
    QVObserverToken maskToken_ = 0;
    qv::Lifetime lifetime_;
    // The number of the newest mask picture asked for; read on the image-processing queue.
    std::shared_ptr<std::atomic<std::uint64_t>> maskRequest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    QEvent::Type lastType_ = QEvent::None;
    quint64 lastTimestamp_ = 0;
    QPoint lastGlobal_;
};
