/*
 * Ties a slider, and for colour parameters a swatch button, to whatever parameter the cell is
 * given. setItem drops the old binding and observer, builds new ones, then refreshes enabled
 * state, swatch visibility, geometry and swatch colour in that order. Colour changes come back
 * through the binding's change handler or the parameter's observer, and both repaint the swatch;
 * picks in the popover go to the parameter, not to the swatch.
 */
#include "ui/panels/QVSliderCellView.h"

#include <QPainter>
#include <cmath>

#include "layers/QVLayerCoordinator.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVParameterSliderBinding.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/panels/QVColorPickerViewController.h"
#include "ui/panels/QVPanelsSupport.h"

namespace {
constexpr int kSliderX = 14;
constexpr int kColorButtonWidth = 20, kColorButtonHeight = 12;

QVColor fromQColor(const QColor& c) {
    return {static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF()),
            static_cast<float>(c.alphaF())};
}
}  // namespace

QVSliderCellView::QVSliderCellView(QWidget* parent) : QVCellView(parent) {
    resize(289, kCellHeight);
    slider_ = new QVSlider(this);
    slider_->setUseFullWidth(true);
    slider_->setShowsValueWithColor(true);
    slider_->setEditingWidth(40);
    colorButton_ = new QVButton(this);
    colorButton_->resize(kColorButtonWidth, kColorButtonHeight);
    // Hidden explicitly because placeSlider tests isHidden(), which is false for a child that is
    // merely not on screen yet.
    colorButton_->hide();
    colorButton_->setTarget(this, [this](QVAbstractButton* b) { showColorPicker(b); });
    placeSlider();
}

QVSliderCellView::~QVSliderCellView() { stopObserving(); }

QVSliderCellView* QVSliderCellView::cell() { return new QVSliderCellView; }

// Measured against the nominal cell height of 26, not the row's real height: a slider 20 high
// gives 3 in a taller row too.
int QVSliderCellView::sliderOffset() const {
    return static_cast<int>(std::round((cellHeight() - slider_->height()) / 2.0));
}

// At width 289 the slider gets 289 - 14 - 8 = 267; with the swatch 30 less, 237, so it ends at 251
// and the swatch starts at 259. In a bottom row 40 high, a slider 20 high lies at y = 40 - 3 - 20
// = 17.
void QVSliderCellView::placeSlider() {
    const bool colour = !colorButton_->isHidden();
    const int right = colour ? kColorButtonWidth + 10 : 0;
    const int w = std::max(0, width() - kSliderX - 8 - right);
    // Bottom cells keep the slider at its distance from the bottom edge, the last of a group from
    // the top edge.
    const int y = bottomCell_ ? height() - sliderOffset() - slider_->height() : sliderOffset();
    slider_->setGeometry(kSliderX, y, w, slider_->height());
    colorButton_->move(width() - kColorButtonWidth - 10, y + (slider_->height() - kColorButtonHeight) / 2);
}

void QVSliderCellView::resizeEvent(QResizeEvent* event) {
    QVCellView::resizeEvent(event);
    placeSlider();
}

void QVSliderCellView::setBottomCell(bool bottom) {
    bottomCell_ = bottom;
    placeSlider();
}

// The token belongs to the parameter it came from, so both are cleared together. The weak pointer
// makes this harmless when the parameter is already gone, and a second call does nothing.
void QVSliderCellView::stopObserving() {
    if (auto p = observed_.lock()) p->removeObserver(colourToken_);
    colourToken_ = 0;
    observed_.reset();
}

void QVSliderCellView::setItem(std::shared_ptr<QVObservable> item) {
    stopObserving();
    // The old binding goes before the item changes, so it cannot carry slider edits to the
    // previous parameter. Deleting null on the first call is allowed.
    delete binding_.data();
    QVCellView::setItem(item);
    auto p = parameter();
    if (p) {
        binding_ = new QVParameterSliderBinding(slider_, p);
        binding_->setFollowsEnabled(false);
        binding_->setChangeHandler([this] { updateColorButtonColor(); });
        binding_->setFirstChangeHandler([this] {
            // The pointer form of any_cast yields null for another type instead of throwing, so a
            // slider without a parameter leaves the preset alone.
            const auto* represented = std::any_cast<QVParameter::Ref>(&slider_->representedObject());
            if (represented && *represented && (*represented)->canBeAddedToPreset())
                QVLayerCoordinator::activatePreset(nullptr);
        });
        observed_ = p;
        // The callback captures this, which is why the destructor and the next setItem must both
        // remove it.
        colourToken_ = p->addObserver(kQVParameterKeyValueRepresentedColor, [this](std::string_view) {
            updateColorButtonColor();
        });
    }
    slider_->setEnabled(isCellEnabled());
    // Must come before placeSlider, which reserves room only for a swatch that is not hidden.
    colorButton_->setVisible(p && std::dynamic_pointer_cast<QVColorParameter>(p));
    placeSlider();
    updateColorButtonColor();
}

void QVSliderCellView::cellEnabledDidChange() { slider_->setEnabled(isCellEnabled()); }

QImage QVSliderCellView::imageForColorButtonWithColor(const QColor& colour, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.fillRect(QRect(1, 1, size.width() - 2, size.height() - 2), colour);
    return image;
}

void QVSliderCellView::updateColorButtonColor() {
    auto colour = std::dynamic_pointer_cast<QVColorParameter>(parameter());
    if (!colour) return;
    const QPixmap swatch =
        QPixmap::fromImage(imageForColorButtonWithColor(QVQColorOf(colour->representedColor()), colorButton_->size()));
    colorButton_->setNormalStateImage(swatch);
    colorButton_->setPushedStateImage(swatch);
}

// The pick callback is set last, so giving the picker its starting colour cannot write to the
// parameter through it. It looks up the cell's parameter at each pick, and ignores the pick if the
// cell is gone or now holds something other than a colour.
void QVSliderCellView::showColorPicker(QWidget* sender) {
    auto colour = std::dynamic_pointer_cast<QVColorParameter>(parameter());
    if (!colour) return;
    auto* picker = new QVColorPickerViewController(this);
    picker->setSelectedColor(QVQColorOf(colour->representedColor()));
    picker->setPopoverPosition(QVPopoverViewController::Below);
    picker->setEventsToSkip(QVPopoverViewController::kScrollWheelMask);
    picker->setCloseHandler([picker] { picker->deleteLater(); });
    picker->showFromView(sender);
    QPointer<QVSliderCellView> self(this);
    picker->setSelectedColorCallback([self](const QColor& picked) {
        if (!self) return;
        if (auto p = std::dynamic_pointer_cast<QVColorParameter>(self->parameter())) p->setColorPickerColor(fromQColor(picked));
    });
}
