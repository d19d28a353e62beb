#pragma once
// Processing a host's image without a window: load (or merge) what the host handed over, render
// it through a new layer's adjustments, and write the result back through the plug-in session,
// which tells the host how it ended. Returns the process's exit status.

#include <string>

#include "services/QVPluginModeSession.h"
#include "services/QVSPluginModeManager.h"

class QVPluginProcessor {
public:
    static int run(QVSPluginModeManager& manager, QVPluginModeSession& session, std::string* error = nullptr);
};
