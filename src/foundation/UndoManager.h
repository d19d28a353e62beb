#pragma once
// Undo and redo history of a document.
//
// Clients register the inverse of each change before they make it. Undoing runs the inverses of
// the last group, newest first; an inverse registered while undoing becomes the redo of that
// group, and one registered while redoing becomes the undo again, so undo and redo run through
// the same setters. A registration outside undo and redo clears the redo history.
//
// A registration outside any group is a group of its own; begin/endUndoGrouping gather several
// into one step (nested groups belong to the outermost one). Undoing while one group is open
// closes it first; with nested groups open it refuses.
//
// After every change of the history the manager posts "NSUndoManagerCheckpointNotification"
// (object: the manager) so buttons can update, and after an undo or a redo also
// "NSUndoManagerDidUndoChangeNotification" or "NSUndoManagerDidRedoChangeNotification".
//
// Used from the main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qv {

class NotificationCenter;

class UndoManager {
public:
    static constexpr const char* CheckpointNotification = "NSUndoManagerCheckpointNotification";
    static constexpr const char* DidUndoChangeNotification = "NSUndoManagerDidUndoChangeNotification";
    static constexpr const char* DidRedoChangeNotification = "NSUndoManagerDidRedoChangeNotification";

    explicit UndoManager(NotificationCenter* center = nullptr);  // nullptr: the default centre
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Records an inverse. `target` identifies the object it acts on, for removeAllActions(target);
    // it is never dereferenced.
    void registerUndo(std::function<void()> action, const void* target = nullptr);

    bool undo();  // false when there was nothing to undo or undoing is not possible now
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return undoing_; }
    bool isRedoing() const { return redoing_; }

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return static_cast<int>(open_.size()); }

    // Oldest groups beyond the limit are dropped; 0 means no limit.
    void setLevelsOfUndo(std::size_t levels);
    std::size_t levelsOfUndo() const { return levels_; }

    // Names the step being recorded: the open group, the group being built by an undo or redo,
    // or else the last recorded step.
    void setActionName(std::string name);
    std::string undoActionName() const;
    std::string redoActionName() const;

    // Forgets everything, closes open groups and enables registration again.
    void removeAllActions();
    // Forgets every inverse registered with `target` (a layer leaving the document); steps left
    // empty disappear.
    void removeAllActions(const void* target);

    // Where the history stands: the same mark means the same steps done (a step undone and redone
    // gives its mark back), so a document compares it with the mark it had when saved. 0 with
    // nothing to undo.
    std::uint64_t stateMark() const { return undoStack_.empty() ? 0 : undoStack_.back().id; }

    // Nested: registration is ignored until every disable has been matched by an enable.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return disabled_ == 0; }

private:
    struct Action {
        std::function<void()> run;
        const void* target;
    };
    struct Group {
        std::vector<Action> actions;
        std::string name;
        std::uint64_t id = 0;  // kept by the step through undo and redo
    };

    void record(Group group);  // a closed top-level group
    void push(std::deque<Group>& stack, Group group);
    void closeTopGroup();
    bool replay(std::deque<Group>& from, bool undoing);
    void checkpoint();
    void postNotification(const char* name);

    NotificationCenter* center_;
    std::deque<Group> undoStack_;
    std::deque<Group> redoStack_;
    std::vector<Group> open_;  // groups being recorded, outermost first
    Group collecting_;         // what an undo or redo in progress records
    std::size_t levels_ = 0;
    std::uint64_t nextId_ = 0;
    int disabled_ = 0;
    bool undoing_ = false;
    bool redoing_ = false;
};

}  // namespace qv
