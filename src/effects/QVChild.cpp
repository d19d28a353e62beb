/*
 * Looks for an undo manager in three places, nearest first.
 */
#include "effects/QVChild.h"

qv::UndoManager* QVChild::undoManager() const {
    if (undoManager_) return undoManager_;
    // The locked pointer keeps the parent alive during the call.
    if (auto p = parent()) {
        if (qv::UndoManager* m = p->undoManagerForChild()) return m;
    }
    return QVCurrentUndoManager();
}
