#pragma once
// A document bound to the main window's areas: the canvas, the mask tool bar, the side panel (with
// the histogram and the layers panel) and the presets browser get its layer controller, and every
// area starts clean for it, each once per document: no clipping view, the coordinator's active
// layer and every preset's amount as new, the gradient overlay and the bar's tilt and opacity back
// at rest, no histogram and no zoom in the EXIF bar until the picture is there. The EXIF bar then
// follows the size of the picture as the canvas shows it (cropped, turned), and the window hears
// each step of the document's history.
//
// Main thread. The areas are the window's and outlive the binding.

#include <functional>
#include <vector>

#include "document/QVDocument.h"
#include "foundation/NotificationCenter.h"
#include "ui/shell/QVWindowChildren.h"

class QVPresetManager;

class QVDocumentBinding {
public:
    // Of `children`, the canvas, the EXIF bar, the mask tool bar, the side panel, the browser and
    // the histogram are bound; the others are not the document's. `presets`: the library whose amounts each document starts with at 100 %. `historyChanged`
    // runs after each undo checkpoint of the bound document's history.
    QVDocumentBinding(QVWindowChildren children, QVPresetManager& presets, std::function<void()> historyChanged);

    // Binds `document` (null: the areas let the document before go, and nothing of it stays).
    void bind(const QVDocument::Ref& document);
    const QVDocument::Ref& document() const { return document_; }

private:
    void resetChildren();
    void observe(const QVDocument::Ref& document);

    QVWindowChildren children_;
    QVPresetManager& presets_;
    std::function<void()> historyChanged_;
    QVDocument::Ref document_;
    std::vector<qv::ScopedObserver> observers_;
};
