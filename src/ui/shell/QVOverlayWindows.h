#pragma once
// Informational windows shown as overlays centred on the main window, which is dimmed behind
// them: the acknowledgements, the About window, the tips (QVTipsWindow.h); the rate window and
// the unsupported-RAW window, which nothing shows.
//
// `QVDimmWindow` dims a top-level window of any class: a covering view of black at 60 % on top
// of its content, and its tiled pattern background darkened the same way. An overlay is a
// frameless dialog shown through `QVDialogs` (window-modal, never a nested event loop); it ends
// with `close()`, which runs its completion first, and the parent is undimmed and active again.

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <functional>

class QLabel;
class QTextEdit;
class QVBackgroundView;
class QPropertyAnimation;

class QVDimmWindow : public QObject {
    Q_OBJECT

public:
    // The dimmer of `window` (made on first use, owned by the window).
    static QVDimmWindow* forWindow(QWidget* window);

    bool dimmed() const { return dimmed_; }
    void setDimmed(bool dimmed) { setDimmed(dimmed, false); }
    void setDimmed(bool dimmed, bool animated);
    // Black at alpha 0.6 unless set.
    QColor dimmColor() const { return dimmColor_; }
    void setDimmColor(const QColor& color) { dimmColor_ = color; }
    // Tiled as the window's background; a different image rebuilds the background.
    void setPatternImage(const QPixmap& image);
    const QPixmap& patternImage() const { return patternImage_; }
    void validatePatternImage();
    // The covering view, there exactly while dimmed (until an undimming fade ends).
    QVBackgroundView* dimmView() const;

    // The pattern as the window shows it dimmed: the image, then `dimm` over it.
    static QImage dimmedPattern(const QImage& pattern, const QColor& dimm);

    static constexpr int kFadeMilliseconds = 250;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit QVDimmWindow(QWidget* window);
    QPointer<QWidget> window_;
    bool dimmed_ = false;
    QColor dimmColor_{0, 0, 0, 153};
    QPixmap patternImage_;
    QPointer<QVBackgroundView> dimmView_;
};

class QVOverlayWindow : public QDialog {
    Q_OBJECT

public:
    explicit QVOverlayWindow(QWidget* parent = nullptr);

    // Runs when the overlay is closed, before the parent is undimmed.
    void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }

    // Ends the overlay: the completion block, then the end of the session (result 0).
    void close();

    // Where an overlay of `size` goes on a parent with `frame`: centred, halves rounded.
    static QPoint overlayOrigin(const QRect& parentFrame, const QSize& size);

    // Makes an overlay of class T, dims `parent`, centres the overlay on it and shows it; returns
    // at once (the overlay is modal to the parent). The overlay is deleted when it has ended.
    template <class T>
    static T* showInWindow(QWidget* parent, std::function<void()> completion = {}) {
        auto* overlay = new T(parent);
        overlay->setCompletionBlock(std::move(completion));
        overlay->present(parent);
        return overlay;
    }

protected:
    void present(QWidget* parent);
    void keyPressEvent(QKeyEvent* event) override;
    // A dark rounded panel like the rest of the window.
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> completionBlock_;
};

class QVAcknowledgementWindow : public QVOverlayWindow {
    Q_OBJECT

public:
    explicit QVAcknowledgementWindow(QWidget* parent = nullptr);
    // The libraries the application is built on, with their licences.
    static QStringList acknowledgements();
};

// The About window (shown by the About command).
class QVAboutWindow : public QVOverlayWindow {
    Q_OBJECT

public:
    explicit QVAboutWindow(QWidget* parent = nullptr);
    void addNames(const QStringList& names);
    QLabel* versionLabel() const { return versionLabel_; }
    QLabel* buildNumberLabel() const { return buildNumberLabel_; }
    QTextEdit* namesTextView() const { return namesTextView_; }
    // "Version %@" and "(Build %@)" for a version and build.
    static QString versionText(const QString& version);
    static QString buildText(const QString& build);
    // Sorted without regard to case, joined by ", ".
    static QString namesText(QStringList names);
    // Those credited in the About window.
    static QStringList creditedNames();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();
    QLabel* logoImageView_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QLabel* buildNumberLabel_ = nullptr;
    QTextEdit* namesTextView_ = nullptr;
    QStringList names_;
};

// Asks for a review after an export. The review and feedback pages have no counterpart here: it
// never shows.
class QVRateWindow {
public:
    static void runWindowIfNeeded() {}
    // No review page to send the user to: always false.
    static bool runWindow() { return false; }
};

// A RAW file this system cannot read. Nothing shows it.
class QVUnsupportedRawWindow : public QVOverlayWindow {
    Q_OBJECT

public:
    explicit QVUnsupportedRawWindow(QWidget* parent = nullptr);
    // "dng" when none was set.
    QString fileExtention() const { return fileExtention_.isEmpty() ? QStringLiteral("dng") : fileExtention_; }
    void setFileExtention(const QString& extension);
    // Exactly three strings (headline, message, link text); anything else changes nothing.
    void setStrings(const QStringList& strings);
    QLabel* headline() const { return headline_; }
    QLabel* message() const { return message_; }
    QLabel* link() const { return link_; }

private:
    void validateHeadline();
    void setLinkText(const QString& text);
    QString fileExtention_;
    QLabel* headline_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* link_ = nullptr;
};
