#pragma once
// The group chooser: a popover with one image button per preset group, in group index order,
// three to a row (5 points apart, 10 from the left), the first row at the top. Pressing a button
// closes the popover and reports the group's index; the close button reports the pushed one.

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/services/QVPopoverViewController.h"

class QVButton;
class QPushButton;

class QVPresetGroupSelectionController {
public:
    static constexpr std::int64_t kNotFound = -1;
    using Callback = std::function<void(std::int64_t index, bool dismissed)>;

    explicit QVPresetGroupSelectionController(Callback callback = {}, qv::MainQueue* queue = nullptr);
    ~QVPresetGroupSelectionController();

    void setCallback(Callback callback) { callback_ = std::move(callback); }
    // Only the first call counts: the buttons are built once.
    void setImages(const std::vector<QPixmap>& images);
    const std::vector<QPixmap>& images() const { return images_; }

    std::int64_t selectedIndex() const;
    void setSelectedIndex(std::int64_t index);

    void buttonPressed(QVButton* button);
    void closeButtonPressed();

    QVPopoverViewController& popover() { return *popover_; }
    QWidget* groupsView() const { return groupsView_; }
    const std::vector<QVButton*>& groupButtons() const { return buttons_; }
    QPushButton* closeButton() const { return closeButton_; }

    static QPixmap imageWithImage(const QPixmap& image, const QColor& background);
    static QPixmap normalStateImageWithImage(const QPixmap& image);
    static QPixmap pushedStateImageWithImage(const QPixmap& image);

private:
    void fillGroupsView();

    Callback callback_;
    std::vector<QPixmap> images_;
    QWidget* content_;
    QWidget* groupsView_;
    QPushButton* closeButton_;
    std::vector<QVButton*> buttons_;
    std::unique_ptr<QVPopoverViewController> popover_;
};
