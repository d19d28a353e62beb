/*
 * Gives the core a callback that asks for the current undo manager at each call, installed once
 * per process.
 */
#include "layers/QVLayersSupport.h"

#include <mutex>

#include "effects/QVEffectsSupport.h"
#include "layercore/QVImageProcessingQueue.h"

void QVConnectLayersUndo() {
    static std::once_flag once;
    std::call_once(once, [] { QVSetLayersCoreUndoManagerProvider([] { return QVCurrentUndoManager(); }); });
}
