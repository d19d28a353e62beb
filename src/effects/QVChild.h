#pragma once
// The effect tree: a layer holds groups, a group holds effects, an effect holds parameters.
// Layers, groups and effects share QVChild, whose only content is a weak reference to the parent.
// Changes travel upwards along these references: QVChildDelegate from any child to its parent,
// QVGroupDelegate from a group to its layer.
//
// Ownership: children are held by std::shared_ptr (always make them with std::make_shared), parents
// are weak; a child whose parent is gone sends its notices to nobody.

#include <cstdint>
#include <memory>

#include "effects/QVEffectsSupport.h"
#include "foundation/Archivable.h"
#include "foundation/NotificationCenter.h"

namespace qv {
class UndoManager;
}

class QVChild;
class QVGroup;
class QVEffect;

// Answered by groups (for their effects), layers (for their groups) and the layer controller
// (for its layers).
class QVChildDelegate {
public:
    virtual ~QVChildDelegate() = default;
    // A child's change affects the picture. info may be null.
    virtual void childDidChangeState(QVChild& child, const qv::UserInfo* info) = 0;
    // A slider drag of the child began or ended.
    virtual void childDidToggleModifying(QVChild& child) = 0;
    // The undo manager of the document the parent belongs to; nullptr when it does not know one
    // (the child then asks the current-document provider, QVCurrentUndoManager).
    virtual qv::UndoManager* undoManagerForChild() const { return nullptr; }
};

// Answered by the layer for its groups.
class QVGroupDelegate {
public:
    virtual ~QVGroupDelegate() = default;
    virtual void groupDidToggleEnabled(QVGroup& group, bool enabled) = 0;
    virtual void groupDidChangeEffectAtIndex(QVGroup& group, std::int64_t index) = 0;
    virtual void groupEffectDidChangeModifyingState(QVGroup& group, QVEffect& effect) = 0;
};

class QVChild : public qv::Archivable, public std::enable_shared_from_this<QVChild> {
public:
    QVChild() = default;
    QVChild(const QVChild&) = delete;
    QVChild& operator=(const QVChild&) = delete;
    ~QVChild() override = default;

    std::shared_ptr<QVChildDelegate> parent() const { return parent_.lock(); }
    void setParent(std::weak_ptr<QVChildDelegate> parent) { parent_ = std::move(parent); }

    // The undo manager changes of this object register with: the injected one, else the parent's
    // (undoManagerForChild), else the current document's (QVCurrentUndoManager); nullptr: no undo.
    qv::UndoManager* undoManager() const;
    // For tests and for objects that live outside any document. Not owned; nullptr removes it.
    void setUndoManager(qv::UndoManager* manager) { undoManager_ = manager; }

private:
    std::weak_ptr<QVChildDelegate> parent_;
    qv::UndoManager* undoManager_ = nullptr;
};
