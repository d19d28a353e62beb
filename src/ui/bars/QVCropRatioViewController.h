#pragma once
// The two popovers of the crop bar, made by one controller: the ratio popover (1 : 1, 3 : 2,
// 4 : 3, 16 : 9, "Free", "Original"; three columns of 67 by 65 points) and the guides popover
// ("Golden Ratio", "Rule of Thirds"; two columns of 100 by 85). One button per item in a grid
// 5 points apart; the buttons whose item matches the current crop are pushed; a press closes the
// popover, marks the chosen item and hands it to the crop bar.

#include <QPixmap>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/bars/QVCropRatioItem.h"
#include "ui/services/QVPopoverViewController.h"

class QVAbstractButton;
class QVButton;

class QVCropRatioViewController : public QVPopoverViewController {
public:
    using Handler = std::function<void(const QVCropRatioItem::Ref& item)>;
    enum ViewType : std::int32_t { GuidesPopover = 0, RatioPopover = 1 };
    // The grid's offset in the popover's view: also the margin around it.
    static constexpr int kGridInset = 8;

    static std::unique_ptr<QVCropRatioViewController> cropViewControllerForGuidesWithHandler(Handler handler);
    static std::unique_ptr<QVCropRatioViewController> cropViewControllerForRatioWithHandler(Handler handler);
    static std::vector<QVCropRatioItem::Ref> itemsForGuidesPopover();
    static std::vector<QVCropRatioItem::Ref> itemsForRatioPopover();

    QVCropRatioViewController(std::int32_t viewType, std::int64_t maxColumnCount, Handler handler,
                              qv::MainQueue* queue = nullptr);
    ~QVCropRatioViewController() override;

    std::int32_t cropViewType() const { return cropViewType_; }
    std::int64_t maxColumnCount() const { return maxColumnCount_; }
    void setCropRatioSelectionHandler(Handler handler) { handler_ = std::move(handler); }

    // The view, its buttons made on first use.
    QWidget* view();
    QWidget* buttonsView();
    std::vector<QVButton*> buttons();

    // A new list on every call.
    std::vector<QVCropRatioItem::Ref> items() const;
    QSize itemSize() const;
    QPixmap itemImagePushed(bool pushed) const;

    // The item of the first pushed button; nullptr when none is pushed.
    QVCropRatioItem::Ref selectedItem();
    void selectItemAccordingToCropDescription(const QVCropDescription::Ref& description);
    void buttonPressed(QVAbstractButton* button);

private:
    void loadView();
    void fillButtonsView();
    void resizeButtonsView();

    std::int32_t cropViewType_;
    std::int64_t maxColumnCount_;
    Handler handler_;
    QWidget* view_;
    QWidget* buttonsView_;
    bool loaded_ = false;
};
