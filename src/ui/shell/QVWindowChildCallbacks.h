#pragma once
// The callbacks of the main window's canvas and bars, wired once when the window is set up: a
// zoom chosen in a bar goes to the canvas and the canvas's zoom to both bars, the canvas's strokes
// to the active layer's mask, its clicks to the tools, the brush popover or the background menu,
// and the bars' events to the tools.
//
// Main thread. Not owning; the children, the tools and the side views outlive it.

#include <QObject>
#include <QPointer>
#include <functional>

#include "layers/QVLayerController.h"
#include "ui/shell/QVWindowChildren.h"

class QWidget;
class QVWindowSideViews;
class QVWindowTools;
namespace qv {
class UndoManager;
}

class QVWindowChildCallbacks : public QObject {
    Q_OBJECT

public:
    struct Views {
        QPointer<QWidget> content;             // the background menu's parent
        QPointer<QWidget> imageContainer;      // the brush popover's host
        QPointer<QWidget> brushViewContainer;  // the bars' area, kept clear above the popover
    };
    // What a stroke needs of the window at the moment it is drawn.
    struct Document {
        std::function<QVLayerController::Ref()> layerController;
        std::function<qv::UndoManager*()> undoManager;
        std::function<bool()> optionKeyPressed;
    };
    QVWindowChildCallbacks(Views views, QVWindowChildren children, QVWindowTools& tools, QVWindowSideViews& sideViews,
                           Document document, QObject* parent = nullptr);

    void wire();

private:
    int reservedTop() const;

    Views views_;
    QVWindowChildren children_;
    QVWindowTools& tools_;
    QVWindowSideViews& sideViews_;
    Document document_;
};
