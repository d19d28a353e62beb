#pragma once
// Every alert, sheet and file panel of the application goes through one `QVDialogs` object, so
// that nothing blocks in a modal loop and tests can answer each question as a person would.
//
// Nothing here waits: each call shows its window (window-modal over `parent`, application-modal
// when `parent` is null) and returns at once; the answer comes later, once, on the main thread.
// The application uses the Qt implementation (`QVQtDialogs`); tests install their own with
// `QVDialogs::setShared`.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

struct QVAlert {
    enum class Style { Warning, Informational, Critical };
    QString messageText;      // the bold first line
    QString informativeText;  // the smaller text under it
    // Left to right as the platform reads them: the first is the default (Return), a button
    // titled "Cancel" answers Escape. Empty: one "OK".
    QStringList buttons;
    Style style = Style::Warning;
    // Shown as a check box under the text when not empty ("Do not show this message again").
    QString suppressionText;
};

class QVDialogs {
public:
    virtual ~QVDialogs() = default;

    // `done(button, suppressed)`: the index in `buttons` of the button pressed (0 for the single
    // "OK"), and whether the suppression box was checked.
    using AlertHandler = std::function<void(int button, bool suppressed)>;
    virtual void showAlert(QWidget* parent, const QVAlert& alert, AlertHandler done) = 0;

    struct OpenPanel {
        QString title;
        QString directory;
        QStringList extensions;  // lower case, no dot; empty: every file
        // A second filter, "All files", after the one of the extensions.
        bool offersAllFiles = false;
        bool allowsMultipleSelection = false;
        bool canChooseDirectories = false;
    };
    // `done(paths)`: the chosen paths, empty when cancelled.
    virtual void showOpenPanel(QWidget* parent, const OpenPanel& panel,
                               std::function<void(QStringList)> done) = 0;

    struct SavePanel {
        QString title;
        QString directory;
        QString fileName;
        QStringList extensions;  // the first is the default; lower case, no dot
        // A view shown inside the panel (the export options); not owned, may be null.
        QWidget* accessoryView = nullptr;
        // When set, the path the panel answers: called with the path as typed when the user
        // accepts, before the panel asks whether to replace a file, so that the question
        // concerns the file that will really be written.
        std::function<QString(const QString&)> settlePath;
    };
    // `done(path)`: the chosen path, none when cancelled.
    virtual void showSavePanel(QWidget* parent, const SavePanel& panel,
                               std::function<void(std::optional<QString>)> done) = 0;

    // A dialog of the caller's (a sheet: progress, merge options, a name panel) shown
    // window-modal over `parent`; `done(result)` runs when it finishes (QDialog::Accepted or
    // Rejected). The dialog stays the caller's to delete.
    virtual void showSheet(QWidget* parent, QDialog* sheet, std::function<void(int result)> done) = 0;

    // Whether a modal window or a sheet of ours is up (a hand-over of files waits meanwhile).
    virtual bool isShowingModal() const = 0;

    // The process's dialogs: the Qt ones unless a test installed others.
    static QVDialogs& shared();
    // Not owned; null restores the Qt dialogs.
    static void setShared(QVDialogs* dialogs);
};

// Qt's message boxes and file dialogs, opened window-modal with `open()` (never `exec()`).
class QVQtDialogs : public QVDialogs {
public:
    void showAlert(QWidget* parent, const QVAlert& alert, AlertHandler done) override;
    void showOpenPanel(QWidget* parent, const OpenPanel& panel, std::function<void(QStringList)> done) override;
    void showSavePanel(QWidget* parent, const SavePanel& panel,
                       std::function<void(std::optional<QString>)> done) override;
    void showSheet(QWidget* parent, QDialog* sheet, std::function<void(int result)> done) override;
    bool isShowingModal() const override { return open_ > 0; }

private:
    int open_ = 0;
};
