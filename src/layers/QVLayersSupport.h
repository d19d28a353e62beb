#pragma once
// Glue between the layer module and the layers below it.

// Mask edits register their inverses through the core's provider; from here on it answers the
// effect model's current-document undo manager, so masks, layers and parameters share one
// history. Idempotent.
void QVConnectLayersUndo();
