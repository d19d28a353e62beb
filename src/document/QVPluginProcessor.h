#pragma once
// Processing a host's image without a window: a document is made from what the host handed over
// (its image, or a bracket to merge, and for the owner that keeps them, its earlier layer stack),
// loaded, rendered at full size and written back through the plug-in session, which stores the
// owner's preset data and tells the host how it ended. Returns the process's exit status.
//
// Runs on the main thread and drives the layers' main queue itself until the work is done.

#include <string>

#include "document/QVDocument.h"
#include "services/QVPluginModeSession.h"
#include "services/QVSPluginModeManager.h"

class QVPresetManager;

class QVPluginProcessor {
public:
    // `library` finds the host's preset (the shared preset library when null). A preset the
    // host names that cannot be applied ends the exchange as a failure, the host's file untouched.
    static int run(QVSPluginModeManager& manager, QVPluginModeSession& session, std::string* error = nullptr,
                   const QVPresetManager* library = nullptr);

    // The preset the host named (by name and identifier) applied to the document's only layer.
    // False, with the reason logged and in `error`, when the host named none or only half of it,
    // the library does not know it, or the stack holds more than one layer; the document then
    // keeps its adjustments.
    static bool applyHostPreset(QVDocument& document, const QVSPluginModeManager& manager,
                                const QVPresetManager& library, std::string* error = nullptr);
};
