#pragma once
// A grid item for a preset group's picture: the picture it represents fills its image view, and
// its selection view takes the orange accent colour while the item is selected and is clear
// otherwise. The group chooser builds its own buttons; a grid of groups may use these items.

#include <QPixmap>
#include <QWidget>

class QLabel;
class QVBackgroundView;

class QVPresetGroupCellController : public QWidget {
public:
    explicit QVPresetGroupCellController(QWidget* parent = nullptr);

    // The group picture; shown at once, the item takes its size and one point of frame around it.
    void setRepresentedObject(const QPixmap& image);
    const QPixmap& representedObject() const { return image_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    QLabel* imageView() const { return imageView_; }
    QVBackgroundView* selectionView() const { return selectionView_; }

private:
    void updateSelection();

    QPixmap image_;
    bool selected_ = false;
    QVBackgroundView* selectionView_;
    QLabel* imageView_;
};
