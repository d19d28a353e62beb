// The custom cells of the panels, registered by the class names the effects give their
// custom-cell parameters.

#include <mutex>

#include "ui/panels/QVCellConfigurator.h"
#include "ui/panels/QVColorFilterPresetsCell.h"
#include "ui/panels/QVDirtAndScratchesCell.h"
#include "ui/panels/QVLayerPropertiesCellView.h"
#include "ui/panels/QVSplitToningPresetsCell.h"
#include "ui/panels/QVToneCurveCell.h"
#include "ui/panels/QVVignetteControlCell.h"

void QVCellConfigurator::registerPanelCellClasses() {
    static std::once_flag once;
    // The flag is shared by the whole process: repeated calls do nothing, and a call made at the
    // same time from another thread waits until the list is complete.
    std::call_once(once, [] {
        // Each name is paired with a function, so this list constructs no cell itself. A further
        // custom cell needs its include above and a line here under its own kClassName.
        registerCellClass(QVLayerPropertiesCellView::kClassName, [] { return QVLayerPropertiesCellView::cell(); });
        registerCellClass(QVVignetteControlCell::kClassName, [] { return QVVignetteControlCell::cell(); });
        registerCellClass(QVDirtAndScratchesCell::kClassName, [] { return QVDirtAndScratchesCell::cell(); });
        registerCellClass(QVColorFilterPresetsCell::kClassName, [] { return QVColorFilterPresetsCell::cell(); });
        registerCellClass(QVSplitToningPresetsCell::kClassName, [] { return QVSplitToningPresetsCell::cell(); });
        registerCellClass(QVToneCurveCell::kClassName, [] { return QVToneCurveCell::cell(); });
    });
}
