#pragma once
// The file-opening half of the application's document controller, without windows: files handed
// over together are collected for half a second and opened as one; the "save changes?" question
// comes first when the current document has unsaved changes; then a native document opens
// directly, and every other set of images (a single one included) goes to the merge dialog. The
// controller also remembers the folders of the last save and the last open in the user defaults.
//
// Main thread: every delay is a delayed block on the given main queue. The windows, alerts and
// panels are reached through `Host`, so nothing here blocks or needs a display.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/QVDocument.h"
#include "document/QVMergeOptions.h"
#include "foundation/Dispatch.h"
#include "foundation/Lifetime.h"
#include "foundation/UserDefaults.h"

class QVDocumentController {
public:
    static constexpr const char* kLastSavedFileDirectoryKey = "QVLastSavedFileDirectory";
    static constexpr const char* kLastOpenedFileDirectoryKey = "QVLastOpenedFileDirectory";
    static constexpr const char* kShouldOpenCustomOpenDialogKey = "kShouldOpenCustomOpenDialog";
    static constexpr const char* kNativeExtension = "qvor";
    static constexpr double kCollectSeconds = 0.5;
    static constexpr double kAfterSaveAnswerSeconds = 0.2;
    static constexpr double kShowDocumentSeconds = 0.5;
    static constexpr std::uint64_t kMinimumImageSide = 50;

    // Answers of the "save changes?" question.
    enum class SaveAnswer { Yes, No, Cancel };

    struct Host {
        virtual ~Host() = default;
        // A modal window or a sheet on the main window: a hand-over then is dropped.
        virtual bool isBusyWithModalWindow() { return false; }
        virtual bool currentDocumentHasUnsavedChanges() { return false; }
        // Shows "Would you like to save changes?" and calls `answer` once, whenever the user answers.
        virtual void askToSaveChanges(std::function<void(SaveAnswer)> answer) = 0;
        // Saves the current document and calls `saved` with the outcome.
        virtual void saveCurrentDocument(std::function<void(bool saved)> saved) = 0;
        // "Incorrect image size" / "The minimum image size is 50x50 pixels."
        virtual void showIncorrectImageSizeAlert() = 0;
        // A native document was handed over together with images: it cannot join their merge.
        virtual void showDocumentWithImagesAlert() = 0;
        // The first-window logic (open panel or start window).
        virtual void openDocumentWithoutSender() = 0;
        virtual void openNativeDocument(const std::string& path) = 0;
        // The merge dialog for the paths; `show` false in a host's hidden processing.
        virtual void showMergeDialog(const std::vector<std::string>& paths, bool show) = 0;
        // Shows the document and closes every other one.
        virtual void showDocument(const QVDocument::Ref& document) = 0;
        // A cancelled merge in plug-in mode ends the application.
        virtual void terminate() {}
    };

    QVDocumentController(Host& host, qv::MainQueue& mainQueue, qv::UserDefaults& defaults);
    ~QVDocumentController();
    QVDocumentController(const QVDocumentController&) = delete;
    QVDocumentController& operator=(const QVDocumentController&) = delete;

    // Files handed over (by the system, a host, the open panel). Another hand-over within the
    // half second joins them; a host's bracket (more than one path) replaces them.
    void openFiles(const std::vector<std::string>& paths, const std::vector<std::string>& hostHDRPaths = {});
    const std::optional<std::vector<std::string>>& filesToOpen() const { return filesToOpen_; }
    // The collected files, now: "save changes?" first when needed, then routing. The start window
    // hands its files over this way, without the half second of collecting. A native document
    // among other files is refused before anything is asked: neither opens, and the first-window
    // logic runs as after any refused hand-over.
    void continueOpenFiles(std::vector<std::string> paths);
    // The merge dialog is wanted hidden (a host's hidden processing).
    void setHideMergeDialog(bool hide) { hideMergeDialog_ = hide; }

    // The merge dialog closed: with `ok` a new document for the bracket with the chosen
    // settings is shown; otherwise, in plug-in mode the application ends, else the first-window
    // logic runs.
    void mergeDialogDidClose(bool ok, const std::vector<std::string>& paths, const QVMergeOptions& options,
                             bool pluginMode = false);
    // Shows the document half a second later; a newer document replaces one still waiting, which
    // is closed (its merge is not needed any more), as is one still waiting when the controller
    // goes. Its image starts loading at once (QVDocument::beginLoading).
    void showDocumentAndCloseOther(const QVDocument::Ref& document);
    const QVDocument::Ref& lastShowedDocument() const { return lastShowedDocument_; }

    // The file the first window opens directly as a single image, or none when the start window
    // is wanted instead: the host's image in plug-in mode, else the most recent file; the start
    // window when there is none, when it is a native document (extension in any case), or,
    // outside plug-in mode, when the user asked for the start window.
    std::optional<std::string> untitledDocumentFile(bool pluginMode, const std::optional<std::string>& hostImage,
                                                    const std::optional<std::string>& mostRecent) const;

    // The exact native extension after the last "." (case-sensitive, as the routing compares).
    static bool isProjectFile(const std::string& path);
    // Whether the paths hold a native document (extension in any case) and any other file.
    static bool mixesDocumentAndImages(const std::vector<std::string>& paths);
    // Pixel size of the file's first image; zero when it cannot be read.
    static std::pair<std::uint64_t, std::uint64_t> sizeForImagePath(const std::string& path);
    // False for an image known to be smaller than 50 by 50 pixels (native documents pass).
    static bool isSizeAcceptable(const std::string& path);

    // Remembered folders; an empty path forgets.
    std::string lastSavedFileDirectory() const;
    void setLastSavedFileDirectory(const std::string& folder);
    std::string lastOpenedFileDirectory() const;
    void setLastOpenedFileDirectory(const std::string& folder);

private:
    void route(const std::vector<std::string>& paths);

    Host& host_;
    qv::MainQueue& main_;
    qv::UserDefaults& defaults_;
    std::optional<std::vector<std::string>> filesToOpen_;
    std::uint64_t collectGeneration_ = 0;  // a newer hand-over supersedes the pending continuation
    std::uint64_t showGeneration_ = 0;     // a newer document supersedes the pending showing
    QVDocument::Ref lastShowedDocument_;
    QVDocument::Ref waitingToBeShown_;
    bool hideMergeDialog_ = false;
    qv::Lifetime lifetime_;
};
