#pragma once
// The start window, shown when there is no document: a drop area for image files, an Open
// button, a button that loads the sample bracket, a close button, and the version and legal
// lines. It runs modally (through QVDialogs) and reports what the user chose once: files (sample
// or dropped), Open (no files, not cancelled) or cancelled (closed, or aborted by the quit command).

#include <QList>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "ui/services/QVTopBarLessWindow.h"

class QLabel;
class QVButton;
class QVOpenDragView;

class QVOpenDragViewDelegate {
public:
    virtual ~QVOpenDragViewDelegate() = default;
    virtual void openDragViewDidReceiveURLs(QVOpenDragView* view, const QList<QUrl>& urls) = 0;
};

// The drop area: takes a drag whose last file has one of the application's document extensions
// (in any case), and hands every dropped URL to its delegate once the drop has ended (the
// delegate may close the window).
class QVOpenDragView : public QWidget {
public:
    explicit QVOpenDragView(QWidget* parent = nullptr);
    void setDelegate(QVOpenDragViewDelegate* delegate) { delegate_ = delegate; }
    // Whether a drag of these URLs is accepted (the last one decides).
    static bool acceptsURLs(const QList<QUrl>& urls);
    bool isHighlighted() const { return highlighted_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QVOpenDragViewDelegate* delegate_ = nullptr;
    bool highlighted_ = false;
};

class QVOpenWindow : public QVTopBarLessWindow, public QVOpenDragViewDelegate {
public:
    using Result = std::function<void(const QStringList& filenames, bool canceled)>;

    // Runs the start window modally over `parent` (the whole application when null); `done` gets
    // the choice. At most one start window runs; a second call while one runs is refused (done
    // is not called).
    static bool runWithReturnFilenames(Result done, QWidget* parent = nullptr);
    // The running start window, or null.
    static QVOpenWindow* shared();
    static bool isShown() { return shared() != nullptr; }
    // Closes the running window as its close button does (cancelled).
    static void close();
    // Ends the running window as the quit command does (aborted: cancelled).
    static void abort();

    // The document extensions the application opens (lower case, no dot): images and "qvor".
    static QStringList declaredExtensions();

    bool canceled() const { return canceled_; }
    QUrl url() const { return url_; }
    const QStringList& filenames() const { return filenames_; }

    // Actions of the buttons and the drop area.
    void loadDocument();
    void loadSampleImages();
    void closeWindow();
    void openDragViewDidReceiveURLs(QVOpenDragView* view, const QList<QUrl>& urls) override;
    void cancelOperation() override { closeWindow(); }

    QVButton* openButton() const { return openButton_; }
    QVButton* loadSampleImagesButton() const { return sampleButton_; }
    QVButton* closeButton() const { return closeButton_; }
    QVOpenDragView* dragView() const { return dragView_; }
    QLabel* versionLabel() const { return versionLabel_; }

private:
    explicit QVOpenWindow(QWidget* parent = nullptr);
    void hideWindow();

    bool canceled_ = false;
    QUrl url_;
    QStringList filenames_;
    QVButton *openButton_, *sampleButton_, *closeButton_;
    QVOpenDragView* dragView_;
    QLabel *versionLabel_, *copyrightLabel_, *aboutLogo_;
};
