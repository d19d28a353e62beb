#pragma once
// The histogram panel at the top of the side panel: the histogram of the latest rendered preview
// thumbnail and two toggles for the layer controller's shadow- and highlight-clipping overlays.
// It follows the layer controller's notifications: every render with a thumbnail replaces the
// picture, a new document image empties it until the next render, and the toggles follow the
// clipping state. With a layer controller given, only that controller's notifications count.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "foundation/NotificationCenter.h"
#include "layers/QVLayerController.h"

class QVAbstractButton;
class QVButton;
class QVHistogramView;
namespace qv {
class MainQueue;
}

class QVHistogramViewController : public QObject {
public:
    explicit QVHistogramViewController(QObject* parent = nullptr, qv::MainQueue* queue = nullptr);
    ~QVHistogramViewController() override;

    // The panel, built on first use.
    QWidget* view();
    // The height of the panel as built.
    double requiredHeight();

    void setLayerController(const QVLayerController::Ref& controller);
    const QVLayerController::Ref& layerController() const { return layerController_; }

    void imageChanged(const qv::Notification& n);
    void newImageDidSet(const qv::Notification& n);
    void validateClipping(const qv::Notification& n);
    void toggleShadowsPeak(QVAbstractButton* button);
    void toggleHighlightsPeak(QVAbstractButton* button);
    bool histogramEnabled() const { return histogramEnabled_; }
    void setHistogramEnabled(bool enabled);
    // Nothing of the picture before stays: the next picture's histogram is drawn when it comes.
    void resetHistogram();

    QVHistogramView* histogramView() { return view(), histogramView_; }
    QVButton* shadowsClipButton() { return view(), shadowsClipButton_; }
    QVButton* highlightsClipButton() { return view(), highlightsClipButton_; }

private:
    void loadView();
    bool fromMyController(const qv::Notification& n) const;

    qv::MainQueue* queue_;
    bool histogramEnabled_ = true;
    double requiredHeight_ = 0;
    QVHistogramView* histogramView_ = nullptr;
    QVButton *shadowsClipButton_ = nullptr, *highlightsClipButton_ = nullptr;
    QPointer<QWidget> view_;
    QVLayerController::Ref layerController_;
    qv::ScopedObserver imagesObserver_, clippingObserver_, newImageObserver_;
};
