/*
 * Connects the side panel to its child panels through structs of closures. Each function sets the
 * child's view on the side panel and hands over the closures of its link; these hold the child in
 * a QPointer and test it first, so a call made after the child is destroyed does nothing, or
 * answers false, null or 0. For the layers panel the traffic runs both ways: its height changes
 * travel back to the side panel, which is held weakly as well.
 */
#include "ui/browser/QVSidePanelLinks.h"

#include <QPointer>
#include <cmath>

#include "ui/bars/QVHistogramViewController.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/browser/QVPresetCreationPanel.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVLayersViewController.h"

void QVLinkAdjustmentPanel(QVPresetsAdjustController& panel, QVAdjustController& adjustments, QVPresetManager* library) {
    QPointer<QVAdjustController> child(&adjustments);
    // A name panel already present in the environment is kept; only an empty entry is filled.
    if (!adjustments.environment().runPresetNamePanel) {
        // Edited as a copy and set back whole, so the environment's other entries carry over
        // unchanged.
        QVPanelsEnvironment environment = adjustments.environment();
        // The library pointer is captured bare and read each time the name panel runs, so a
        // library that is not null has to outlive this closure.
        environment.runPresetNamePanel = [library](QWidget* window, const std::string& title, const std::string& text,
                                                   const std::string& okButtonTitle,
                                                   QVPanelsEnvironment::NamePanelDone done) {
            QVPresetCreationPanel::runPanelForWindow(
                window, QVQString(title), QVQString(text), QVQString(okButtonTitle),
                [done](bool cancelled, const QString& name) {
                    if (done) done(cancelled, name.toStdString());
                },
                library);
        };
        adjustments.setEnvironment(std::move(environment));
    }
    panel.setAdjustmentPanelView(adjustments.view(), adjustments.minimumContentSize().height());
    QVPresetsAdjustController::AdjustmentPanelLink link;
    link.setSingleViewMode = [child](bool on) {
        if (child) child->setSingleViewMode(on);
    };
    // The child is tested first, so a null pointer ends the expression at false before the call.
    link.singleViewMode = [child] { return child && child->singleViewMode(); };
    link.hideGroupWithName = [child](const QString& name) {
        if (child) child->hideGroupWithName(name);
    };
    link.showGroupWithName = [child](const QString& name) {
        if (child) child->showGroupWithName(name);
    };
    link.isGroupHidden = [child](const QString& name) { return child && child->isGroupHidden(name); };
    panel.setAdjustmentPanelLink(std::move(link));
    panel.addStyleCallback = [child] {
        if (child) child->addToPresets();
    };
    panel.resetCallback = [child] {
        if (child) child->reset();
    };
}

void QVLinkHistogram(QVPresetsAdjustController& panel, QVHistogramViewController& histogram) {
    QPointer<QVHistogramViewController> child(&histogram);
    // Taken to the nearest whole point, 79.6 becoming 80, where a plain conversion to int would
    // cut it to 79.
    panel.setHistogramView(histogram.view(), int(std::lround(histogram.requiredHeight())));
    QVPresetsAdjustController::HistogramLink link;
    link.setHistogramEnabled = [child](bool enabled) {
        if (child) child->setHistogramEnabled(enabled);
    };
    link.histogramEnabled = [child] { return child && child->histogramEnabled(); };
    link.resetHistogram = [child] {
        if (child) child->resetHistogram();
    };
    link.setLayerController = [child](std::shared_ptr<QVLayerController> controller) {
        if (child) child->setLayerController(controller);
    };
    panel.setHistogramLink(std::move(link));
}

void QVLinkLayersPanel(QVPresetsAdjustController& panel, QVLayersViewController& layers) {
    QPointer<QVLayersViewController> child(&layers);
    QPointer<QVPresetsAdjustController> side(&panel);
    QVPresetsAdjustController::LayersPanelLink link;
    link.setControlsEnabled = [child](bool enabled) {
        if (child) child->setControlsEnabled(enabled);
    };
    link.controlsEnabled = [child] { return child && child->controlsEnabled(); };
    link.setControlsExpanded = [child](bool expanded, bool animated) {
        if (child) child->setControlsExpanded(expanded, animated);
    };
    link.controlsExpanded = [child] { return child && child->controlsExpanded(); };
    link.setLayerController = [child](std::shared_ptr<QVLayerController> controller) {
        if (child) child->setLayerController(controller);
    };
    link.layerController = [child]() -> std::shared_ptr<QVLayerController> {
        return child ? child->layerController() : nullptr;
    };
    panel.setLayersPanelLink(std::move(link));
    // This callback is stored in the layers panel, which may outlive the side panel, so here it is
    // the side panel that needs the weak pointer.
    layers.setHeightChangeCallback([side](bool animated) {
        if (side) side->layersPanelHeightDidChange(animated);
    });
    panel.setLayersPanelView(layers.view(), [child](int available) {
        // Rounded down, so the area never gets more than the child asked for: 120.9 gives 120.
        return child ? int(std::floor(child->requiredHeightFittingToHeight(double(available)))) : 0;
    });
}
