#pragma once
// The main window's keys: the single keys that reach the window, read through the key table
// (`QVKeyDownCommand`, `QVKeyUpCommand`) and carried out over the window's tools and child
// controllers, and the Option key's hold on the clipping overlays. A key that names a menu command
// gives it through the window's commands, as its item does.
//
// Main thread.

#include <QPointer>
#include <functional>
#include <memory>

#include "layers/QVLayerController.h"
#include "ui/shell/QVKeyCommands.h"
#include "ui/shell/QVWindowChildren.h"

class QKeyEvent;
class QVButton;
class QVWindowTools;

class QVWindowKeys {
public:
    struct Links {
        QVWindowTools& tools;
        QPointer<QVButton> quickCompareButton;
        // The document's layer controller now (none without a document).
        std::function<QVLayerController::Ref()> layerController;
        // Gives a command of the command table as the window answers it.
        std::function<void(QVCommand)> runCommand;
    };

    // `children` lives as long as this object.
    QVWindowKeys(const QVWindowChildren& children, Links links);
    ~QVWindowKeys();

    void setPluginMode(bool pluginMode) { pluginMode_ = pluginMode; }

    // Key presses and releases that reach the window; true when consumed.
    bool keyPressEvent(QKeyEvent& event);
    bool keyReleaseEvent(QKeyEvent& event);
    bool optionKeyPressed() const { return optionKeyPressed_; }
    // Told to the brush bar, which swaps drawing and erasing while Option is held.
    void setOptionKeyPressed(bool pressed);

private:
    class OptionHost;
    QVKeyState keyState(const QKeyEvent& event) const;
    void run(const QVKeyResult& result);

    const QVWindowChildren& children_;
    Links links_;
    bool pluginMode_ = false;
    bool optionKeyPressed_ = false;
    QVOptionKeyTracker optionTracker_;
    std::unique_ptr<OptionHost> optionHost_;
};
