/*
 * Takes files from an open request to a document on screen. Requests are first collected for a
 * short time, then checked for mixed kinds and unsaved changes, and finally routed by the first
 * path to the native reader or the merge dialog. A confirmed dialog yields a document that starts
 * loading at once and is handed to the host after a delay. The delayed steps run on the main queue
 * behind a lifetime guard, and generation counters let the newest request supersede older ones.
 * The remaining functions choose a start-up file, check image sizes and remember folders.
 */
#include "document/QVDocumentController.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "image/ImageIO.h"
#include "image/Properties.h"

QVDocumentController::QVDocumentController(Host& host, qv::MainQueue& mainQueue, qv::UserDefaults& defaults)
    : host_(host), main_(mainQueue), defaults_(defaults) {}

QVDocumentController::~QVDocumentController() {
    // The delayed callbacks capture this, so their guard ends before anything else is torn down. A
    // document still waiting has already begun loading and has no window to close it, hence the
    // close here.
    lifetime_.end();
    if (waitingToBeShown_) waitingToBeShown_->close();
}

void QVDocumentController::openFiles(const std::vector<std::string>& paths,
                                     const std::vector<std::string>& hostHDRPaths) {
    // Files can arrive in several calls. Calls with a.jpg and then b.jpg, the second before the
    // first timer fires, end as one list of two, because each call raises the generation and only
    // the last timer still matches.
    if (filesToOpen_) filesToOpen_->insert(filesToOpen_->end(), paths.begin(), paths.end());
    else filesToOpen_ = paths;
    // Two or more bracket paths from the host replace everything collected so far; a single one is
    // ignored.
    if (hostHDRPaths.size() > 1) filesToOpen_ = hostHDRPaths;
    const std::uint64_t generation = ++collectGeneration_;
    main_.asyncAfter(kCollectSeconds, lifetime_.guard([this, generation] {
        if (generation != collectGeneration_ || !filesToOpen_) return;
        continueOpenFiles(*filesToOpen_);
    }));
}

void QVDocumentController::continueOpenFiles(std::vector<std::string> paths) {
    // The list was passed by value, so emptying the member here leaves paths intact. The next
    // request then starts a new collection, even when this one is dropped because of a modal
    // window.
    filesToOpen_.reset();
    if (host_.isBusyWithModalWindow()) return;
    // Said before the save question: the answer to it would replace the document for nothing.
    if (mixesDocumentAndImages(paths)) {
        host_.showDocumentWithImagesAlert();
        host_.openDocumentWithoutSender();
        return;
    }
    if (!host_.currentDocumentHasUnsavedChanges()) {
        route(paths);
        return;
    }
    // Holds its own copy of the paths, since the answer may come after this function has returned.
    // Any answer other than Yes or No drops the request.
    auto later = [this, paths] { main_.asyncAfter(kAfterSaveAnswerSeconds, lifetime_.guard([this, paths] { route(paths); })); };
    host_.askToSaveChanges(lifetime_.guard([this, later](SaveAnswer answer) {
        if (answer == SaveAnswer::No) later();
        else if (answer == SaveAnswer::Yes)
            host_.saveCurrentDocument(lifetime_.guard([later](bool saved) {
                // A failed save keeps the document on screen: nothing is replaced.
                if (saved) later();
            }));
    }));
}

void QVDocumentController::route(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // Only the first path is checked for size and kind; the merge dialog receives the whole list.
    if (!isSizeAcceptable(paths.front())) {
        host_.showIncorrectImageSizeAlert();
        host_.openDocumentWithoutSender();
        return;
    }
    if (isProjectFile(paths.front())) {
        host_.openNativeDocument(paths.front());
        return;
    }
    host_.showMergeDialog(paths, !hideMergeDialog_);
}

void QVDocumentController::mergeDialogDidClose(bool ok, const std::vector<std::string>& paths,
                                               const QVMergeOptions& options, bool pluginMode) {
    if (!ok) {
        if (pluginMode) host_.terminate();
        else host_.openDocumentWithoutSender();
        return;
    }
    auto document = QVDocument::make();
    document->setHDRPaths(paths);
    document->mergeOptions() = options;
    showDocumentAndCloseOther(document);
}

void QVDocumentController::showDocumentAndCloseOther(const QVDocument::Ref& document) {
    // Showing the waiting document again must not close it, as that would cancel its loading; it
    // only restarts the delay.
    if (waitingToBeShown_ && waitingToBeShown_ != document) waitingToBeShown_->close();
    waitingToBeShown_ = document;
    lastShowedDocument_ = document;
    // The merge or the decoding need not wait for the window: they start now, and the window's
    // load takes them over.
    if (document) document->beginLoading();
    const std::uint64_t generation = ++showGeneration_;
    main_.asyncAfter(kShowDocumentSeconds, lifetime_.guard([this, generation, document] {
        if (generation != showGeneration_) return;
        waitingToBeShown_.reset();
        host_.showDocument(document);
    }));
}

std::optional<std::string> QVDocumentController::untitledDocumentFile(bool pluginMode,
                                                                     const std::optional<std::string>& hostImage,
                                                                     const std::optional<std::string>& mostRecent) const {
    // Plugin mode without a host image falls back to the most recent file. The open-dialog
    // preference below counts only outside plugin mode.
    const std::optional<std::string>& candidate = pluginMode && hostImage ? hostImage : mostRecent;
    if (!candidate || candidate->empty()) return std::nullopt;
    if (!pluginMode && defaults_.boolForKey(kShouldOpenCustomOpenDialogKey, false)) return std::nullopt;
    std::string extension = std::filesystem::path(*candidate).extension().string();
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (extension == std::string(".") + kNativeExtension) return std::nullopt;
    return candidate;
}

bool QVDocumentController::isProjectFile(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, kNativeExtension) == 0;
}

bool QVDocumentController::mixesDocumentAndImages(const std::vector<std::string>& paths) {
    const auto isDocument = [](const std::string& path) {
        std::string extension = std::filesystem::path(path).extension().string();
        for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return extension == std::string(".") + kNativeExtension;
    };
    const auto documents = std::count_if(paths.begin(), paths.end(), isDocument);
    // One document among three paths gives 1 < 3, a mix. Two documents alone give 2 < 2, and
    // images alone give zero documents, so neither is a mix.
    return documents > 0 && std::size_t(documents) < paths.size();
}

std::pair<std::uint64_t, std::uint64_t> QVDocumentController::sizeForImagePath(const std::string& path) {
    auto source = qv::ImageSource::createWithPath(path);
    if (!source) return {0, 0};
    const auto* w = qv::propFind(source->properties(), qv::prop::kPixelWidth);
    const auto* h = qv::propFind(source->properties(), qv::prop::kPixelHeight);
    if (!w || !h) return {0, 0};
    const auto width = qv::propInteger(*w), height = qv::propInteger(*h);
    // {0, 0} stands for an unknown size. Rejecting negatives here also keeps the unsigned casts
    // from turning -1 into a huge side that would pass the minimum check.
    if (width <= 0 || height <= 0) return {0, 0};
    return {std::uint64_t(width), std::uint64_t(height)};
}

bool QVDocumentController::isSizeAcceptable(const std::string& path) {
    if (isProjectFile(path)) return true;
    const auto [w, h] = sizeForImagePath(path);
    if (w == 0 && h == 0) return true;  // unknown: the merge dialog reports what it cannot read
    return w >= kMinimumImageSide && h >= kMinimumImageSide;
}

std::string QVDocumentController::lastSavedFileDirectory() const {
    return defaults_.stringForKey(kLastSavedFileDirectoryKey, "");
}

void QVDocumentController::setLastSavedFileDirectory(const std::string& folder) {
    // An empty folder removes the key, so the getter returns its empty default again.
    if (folder.empty()) defaults_.removeObjectForKey(kLastSavedFileDirectoryKey);
    else defaults_.setString(folder, kLastSavedFileDirectoryKey);
}

std::string QVDocumentController::lastOpenedFileDirectory() const {
    return defaults_.stringForKey(kLastOpenedFileDirectoryKey, "");
}

void QVDocumentController::setLastOpenedFileDirectory(const std::string& folder) {
    if (folder.empty()) defaults_.removeObjectForKey(kLastOpenedFileDirectoryKey);
    else defaults_.setString(folder, kLastOpenedFileDirectoryKey);
}
