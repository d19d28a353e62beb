#pragma once
// The main window's commands on its document as a whole: revert, export, sharing, the clipping
// views, and the progress sheet while a crop is applied. The window hands over the document and
// its undo manager with `setDocument`; the tools are asked to leave a crop or a gradient first
// where a command replaces the stack they edit.
//
// Main thread. Owns the share view it makes.

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/QVDocument.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "ui/shell/QVWindowChildren.h"

class QWidget;
class QVButton;
class QVShareViewController;
class QVWindowTools;
namespace qv {
class UndoManager;
}

class QVWindowDocumentCommands : public QObject {
    Q_OBJECT

public:
    struct Views {
        QPointer<QWidget> window;  // the sheets' and the share view's window
        QPointer<QVButton> shareButton;
    };
    QVWindowDocumentCommands(Views views, QVWindowChildren children, QVWindowTools& tools, qv::UserDefaults& defaults,
                             QObject* parent = nullptr);
    ~QVWindowDocumentCommands() override;

    // A new document (nullptr: none) and its undo manager: sharing ends.
    void setDocument(const QVDocument::Ref& document, qv::UndoManager* undo);

    // A document with a native file of its own goes back to that file through the handler (the
    // window reads it again), once the user agreed to lose the unsaved changes; one never saved
    // goes back to a new layer of the merged image, one undoable step.
    void revertDocument();
    void setRevertToSavedHandler(std::function<void()> handler) { revertToSavedHandler_ = std::move(handler); }
    void showClipping();
    void exportImage();
    void share();
    QVShareViewController* shareViewController();
    // The crop sheet's message while a revert applies the merged image's crop.
    const std::optional<std::string>& overriddenProgressMessage() const { return overriddenProgressMessage_; }

private:
    QVLayerController::Ref layerController() const;

    Views views_;
    QVWindowChildren children_;
    QVWindowTools& tools_;
    qv::UserDefaults& defaults_;
    QVDocument::Ref document_;
    qv::UndoManager* undo_ = nullptr;
    QPointer<QVShareViewController> shareView_;
    std::optional<std::string> overriddenProgressMessage_;
    bool cropSheetShown_ = false;  // the crop's progress sheet is ours and up
    std::vector<qv::ScopedObserver> observers_;
    std::function<void()> revertToSavedHandler_;
};
