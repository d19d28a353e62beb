#pragma once
// Processing a host's image without a window: a document is made from what the host handed over
// (its image, or a bracket to merge, and for the owner that keeps them, its earlier layer stack),
// loaded, rendered at full size and written back through the plug-in session, which stores the
// owner's preset data and tells the host how it ended. Returns the process's exit status.
//
// Runs on the main thread and drives the layers' main queue itself until the work is done.

#include <string>

#include "services/QVPluginModeSession.h"
#include "services/QVSPluginModeManager.h"

class QVPluginProcessor {
public:
    static int run(QVSPluginModeManager& manager, QVPluginModeSession& session, std::string* error = nullptr);
};
