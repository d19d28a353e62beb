#pragma once
// The main window's child controllers, as its composition root (QVMainWindowController) makes
// them once and hands them to the parts that work over them: the document binding and the
// window's behaviour. Not owned; any may be missing where a part is used on its own.

class QVAdjustController;
class QVBrushContextController;
class QVBrushControlController;
class QVCropBarController;
class QVExifInfoBarController;
class QVHistogramViewController;
class QVPresetCollectionController;
class QVPresetsAdjustController;
class QVPreviewController;

struct QVWindowChildren {
    QVPreviewController* preview = nullptr;
    QVCropBarController* cropBar = nullptr;
    QVBrushControlController* brushBar = nullptr;
    QVBrushContextController* brushContext = nullptr;
    QVExifInfoBarController* exifBar = nullptr;
    QVPresetsAdjustController* sidePanel = nullptr;
    QVPresetCollectionController* browser = nullptr;
    QVHistogramViewController* histogram = nullptr;
    QVAdjustController* adjustments = nullptr;  // the side panel's adjustment panel
};
