#pragma once
// What custom parameter cells may answer beyond the cell base. The cell configurator hands every
// cell it makes for a custom-cell parameter the panels' environment (`QVEnvironmentCell`), and
// the active layer when the cell edits a layer rather than a parameter (`QVLayerCell`).

#include <memory>

class QVLayer;
struct QVPanelsEnvironment;

class QVLayerCell {
public:
    virtual ~QVLayerCell() = default;
    virtual void setCurrentLayer(const std::shared_ptr<QVLayer>& layer) = 0;
};

class QVEnvironmentCell {
public:
    virtual ~QVEnvironmentCell() = default;
    // Not owned; it outlives the cell (the panel keeps it).
    virtual void setPanelsEnvironment(const QVPanelsEnvironment* environment) = 0;
};
