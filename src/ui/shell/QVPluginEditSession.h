#pragma once
// A host's edit in the window: the picture it handed over is edited like any other, and the
// session ends once, with Apply or Cancel.
//
// Apply renders the picture at full size in sRGB (with the alpha layout the host handed over),
// keeps the layer stack as the owner's preset data, writes the result to the host's file and only
// then tells the host it may read it ("app_termination_ok"). A render or a write that fails
// leaves the host's file as it was, tells the host the edit was cancelled and says why in an
// alert. Cancel, closing the window and quitting all tell the host the edit was cancelled and
// leave its file alone.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Lifetime.h"
#include "document/QVDocument.h"
#include "services/QVPluginModeSession.h"
#include "services/QVSPluginModeManager.h"

class QWidget;

class QVPluginEditSession {
public:
    // `poster` carries the notifications to the host (the session bus when empty).
    explicit QVPluginEditSession(QVSPluginModeManager& manager, QVPluginModeSession::Poster poster = {});

    QVSPluginModeManager& manager() { return manager_; }
    // What the host was told so far, in order.
    const std::vector<std::string>& posted() const { return session_.posted(); }
    bool isEnded() const { return ended_; }
    bool isApplying() const { return applying_; }

    // `finished(status)` runs once the exchange has ended: 0 when the result was written, 1 when
    // it failed (after the alert saying why was answered). Nothing happens once the session ended
    // or while an Apply is under way. `window` receives the "Processing..." sheet; `parent`
    // carries the alerts.
    void apply(const QVDocument::Ref& document, QWidget* parent, const void* window,
               std::function<void(int status)> finished);
    // Tells the host the edit was cancelled; returns the exit status (0). Nothing once ended.
    int cancel();
    // Ends the exchange as failed (nothing written); returns the exit status (1).
    int fail(const std::string& reason);

private:
    void showFailure(QWidget* parent, const std::string& reason, int status, std::function<void(int)> finished);

    QVSPluginModeManager& manager_;
    QVPluginModeSession session_;
    bool ended_ = false;
    bool applying_ = false;
    qv::Lifetime lifetime_;
};
