#pragma once
// The bracket merge dialog. Every set of image files the user opens, a single image included,
// passes through it before it becomes a document: it checks the files (QVBracketChecks), shows
// their thumbnails and the merge options (align with auto-crop, ghost reduction, chromatic-
// aberration correction), and reports the decision once through its close callback.
//
// A file whose thumbnail cannot be made (it does not decode whole) shows "Preview is not
// available" and is refused when OK is pressed: it is never merged.

#include <QStringList>
#include <functional>
#include <vector>

#include "document/QVMergeOptions.h"
#include "ui/shell/QVBracketChecks.h"
#include "ui/services/QVAbstractOverlayWindow.h"
#include "ui/services/QVAbstractScroller.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVAbstractButton;
class QVButton;
class QVImagesPreviewView;

// The dialog's scroll bar: half-transparent black, 10 pixels wide.
class QVHDRPreviewScroller : public QVAbstractScroller {
public:
    explicit QVHDRPreviewScroller(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);
    void commonInit() override;
    int scrollerWidth() const override { return defaultScrollerWidth(); }
    static int defaultScrollerWidth() { return 10; }
};

class QVHDRPreviewController : public QVAbstractOverlayWindow {
public:
    // (ok, options): the options carry the three flags from the check boxes (a removed box reads
    // off), auto-crop on, weight 1, fusion 0 and response 1.
    using CloseCallback = std::function<void(bool ok, const QVMergeOptions& options)>;

    explicit QVHDRPreviewController(QWidget* parent = nullptr);
    ~QVHDRPreviewController() override;

    void setPaths(const QStringList& paths);
    const QStringList& paths() const { return paths_; }
    void setCloseCallback(CloseCallback callback) { closeCallback_ = std::move(callback); }
    // Presets the options (a host's choice).
    void setOptions(bool align, bool ghostReduction, bool chromaticAberrationCorrection);

    // Runs the checks; when they pass, shows the dialog over `parent` (show) or reports OK at once
    // (not show); when one fails, its alerts are shown one after the other and then NO is reported.
    void validateAndShow(bool show, QWidget* parent = nullptr);
    // Reports a cancel (new files arrived).
    void cancelController() { sendCallback(false); }

    // Actions.
    void okButtonPressed();
    void cancelButtonPressed() { sendCallback(false); }
    void alignCheckboxPressed();
    void ghostReductionPressed() { updateTabView(); }
    void chromaticAberrationCorrectionCheckboxPressed() { updateTabView(); }
    void cancelOperation() override { cancelButtonPressed(); }

    // Closes the window and calls the close callback, once.
    void sendCallback(bool ok);
    bool reported() const { return reported_; }

    void validateAlignAutoCropCheckbox();
    void updateTabView();
    int tipsPage() const;
    bool singleImageLayout() const { return paths_.size() < 2; }

    QVImagesPreviewView* imagesPreviewView() const { return grid_; }
    QVAbstractButton* alignCheckbox() const { return align_; }
    QVAbstractButton* ghostsReductionCheckbox() const { return ghosts_; }
    QVAbstractButton* chromaticAberrationCorrectionCheckbox() const { return ca_; }
    QVAbstractButton* alignAutoCropCheckbox() const { return autoCrop_; }
    QVButton* okButton() const { return ok_; }
    QVButton* cancelButton() const { return cancel_; }
    QWidget* tipsView() const { return tips_; }
    QScrollArea* scrollView() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layoutForPaths();
    void showAlertsThen(std::vector<QVBracketAlert> alerts, std::function<void()> then);
    void finishOk();

    QStringList paths_;
    CloseCallback closeCallback_;
    bool reported_ = false;
    bool okWaiting_ = false;
    QLabel *hdrWindowTitle_, *deghostingAlertTitle_;
    QScrollArea* scroll_;
    QVImagesPreviewView* grid_;
    QVAbstractButton *align_, *ghosts_, *ca_, *autoCrop_;
    QWidget* tips_;
    QStackedWidget* tipsTabView_;
    QVButton *ok_, *cancel_;
};
