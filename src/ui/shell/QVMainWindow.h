#pragma once
// The main window: a top bar over the editing area, with containers the window's areas put their
// views in. Geometry (Qt's axes, y down): the top bar across the top; the bottom container (the
// presets browser) hangs from the bottom edge when shown; the left and right containers fill the
// height between them, the right one against the right edge (shown at start), the left one
// hidden; the image area takes the rest: the image container over the info-bar container.
//
// A hidden container lies just outside the content's edge, so that a slide can bring it in.

#include <QMainWindow>
#include <functional>

class QVAnimatedProgressView;
class QVBackgroundView;
class QVButton;
class QVLineProgressView;
class QLabel;

class QVMainWindow : public QMainWindow {
public:
    static constexpr int kTopBarHeight = 46;
    static constexpr int kInfoBarHeight = 40;  // the tallest info bar's (the brush and crop bars)
    static constexpr int kRightWidth = 300;
    static constexpr int kLeftWidth = 240;
    static constexpr int kBottomHeight = 168;

    explicit QVMainWindow(QWidget* parent = nullptr);

    // ---- containers (each holds at most one view, sized to it) ----
    QWidget* topBarView() const { return topBar_; }
    QWidget* imageAreaView() const { return imageArea_; }
    QWidget* imageViewContainer() const { return imageContainer_; }
    // The info bars (EXIF bar, mask tool bar, crop bar) under the image, stacked; one shows.
    QWidget* brushViewContainer() const { return brushContainer_; }
    QWidget* leftViewContainer() const { return left_; }
    QWidget* rightViewContainer() const { return right_; }
    QWidget* bottomViewContainer() const { return bottom_; }
    // In the top bar: the export and share buttons (left of the right edge), a host's apply and
    // cancel buttons (in their place in plug-in mode) and the tool buttons (the middle).
    QWidget* exportLoadContainer() const { return exportLoad_; }
    QWidget* applyCancelContainer() const { return applyCancel_; }
    QWidget* previewControlButtonContainer() const { return previewControls_; }
    QVBackgroundView* backgroundView() const { return background_; }
    QLabel* logoImageView() const { return logo_; }
    QVLineProgressView* progressView() const { return progress_; }
    QVAnimatedProgressView* logoProgressView() const { return logoProgress_; }
    QVButton* undoButton() const { return undo_; }
    QVButton* redoButton() const { return redo_; }
    // At the right end of the top bar: shows and hides the side panel.
    QVButton* rightPanelToggleButton() const { return rightPanelToggle_; }

    // Puts `view` into `container` filling it (the container's previous view is deleted unless it
    // is `view`); null empties it.
    static void embed(QWidget* container, QWidget* view);
    // Adds `view` to `container` over what it holds, filling it (the info bars share theirs).
    static void addToContainer(QWidget* container, QWidget* view);
    // The view a container holds, or null.
    static QWidget* embeddedView(QWidget* container);

    bool isLeftViewVisible() const { return leftVisible_; }
    bool isRightViewVisible() const { return rightVisible_; }
    bool isBottomViewVisible() const { return bottomVisible_; }
    // Shows or hides a side container (without a slide; the window's behaviour animates it).
    void setLeftViewVisible(bool visible);
    void setRightViewVisible(bool visible);
    void setBottomViewVisible(bool visible);
    // Places every container for the current size and visibilities.
    void layoutContainers();

    // Asked when the user closes the window: `decide(true)` lets it close (at once or later).
    using CloseRequest = std::function<void(std::function<void(bool close)> decide)>;
    void setCloseRequestHandler(CloseRequest handler) { closeRequest_ = std::move(handler); }
    // Called when the window is about to close (after the close was allowed).
    void setWillCloseHandler(std::function<void()> handler) { willClose_ = std::move(handler); }
    // Closes without asking (the close was decided elsewhere).
    void closeWithoutAsking();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* content_;
    QWidget *topBar_, *imageArea_, *imageContainer_, *brushContainer_, *left_, *right_, *bottom_;
    QWidget *exportLoad_, *applyCancel_, *previewControls_;
    QVBackgroundView* background_;
    QLabel* logo_;
    QVLineProgressView* progress_;
    QVAnimatedProgressView* logoProgress_;
    QVButton *undo_, *redo_, *rightPanelToggle_;
    bool leftVisible_ = false, rightVisible_ = true, bottomVisible_ = false;
    bool closing_ = false, inCloseEvent_ = false, allowClose_ = false;
    CloseRequest closeRequest_;
    std::function<void()> willClose_;
};
