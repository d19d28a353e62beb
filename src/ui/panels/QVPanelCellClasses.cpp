// The custom cells of the panels, registered by the class names the effects give their
// custom-cell parameters.

#include <mutex>

#include "ui/panels/QVCellConfigurator.h"

void QVCellConfigurator::registerPanelCellClasses() {
    static std::once_flag once;
    std::call_once(once, [] {});
}
