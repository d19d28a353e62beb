/*
 * Keeps undo and redo steps as groups of callbacks on two stacks. A registration goes to the
 * innermost open group, else to the step an undo or redo is building, else onto the undo stack as
 * its own step. Undo and redo share replay, which takes a step from one stack, runs it and pushes
 * what was registered meanwhile onto the other. The undoing_ and redoing_ flags steer this routing
 * and hold back checkpoints until the replay ends.
 */
#include "foundation/UndoManager.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace qv {

UndoManager::UndoManager(NotificationCenter* center)
    : center_(center ? center : &NotificationCenter::defaultCenter()) {}

void UndoManager::registerUndo(std::function<void()> action, const void* target) {
    if (!action || disabled_ > 0) return;
    Action a{std::move(action), target};
    // Open groups come first even during a replay: a group opened by an inverse gathers its own
    // actions and reaches collecting_ when it closes.
    if (!open_.empty()) {
        open_.back().actions.push_back(std::move(a));
        return;
    }
    if (undoing_ || redoing_) {
        collecting_.actions.push_back(std::move(a));
        return;
    }
    Group g;
    g.actions.push_back(std::move(a));
    record(std::move(g));
    checkpoint();
}

void UndoManager::record(Group group) {
    // A group closed without actions leaves no step and, just as important, does not clear the
    // redo history.
    if (group.actions.empty()) return;
    if (undoing_ || redoing_) {
        // A group opened and closed by an inverse belongs to the step being replayed.
        for (Action& a : group.actions) collecting_.actions.push_back(std::move(a));
        if (collecting_.name.empty()) collecting_.name = std::move(group.name);
        return;
    }
    redoStack_.clear();
    // Ids are handed out once and not reused. After steps 1 and 2, an undo gives mark 1 and a redo
    // gives 2 again; a new change after the undo gets 3, so it cannot be taken for the state
    // marked 2.
    group.id = ++nextId_;
    push(undoStack_, std::move(group));
}

void UndoManager::push(std::deque<Group>& stack, Group group) {
    stack.push_back(std::move(group));
    if (levels_ > 0)
        while (stack.size() > levels_) stack.pop_front();
}

void UndoManager::beginUndoGrouping() {
    open_.emplace_back();
    checkpoint();
}

// Needs at least one open group; callers check this. An outermost group becomes a step through
// record, while an inner one appends its actions to its parent in order and lends its name only if
// the parent has none.
void UndoManager::closeTopGroup() {
    Group inner = std::move(open_.back());
    open_.pop_back();
    if (open_.empty()) {
        record(std::move(inner));
        return;
    }
    Group& outer = open_.back();
    for (Action& a : inner.actions) outer.actions.push_back(std::move(a));
    if (outer.name.empty()) outer.name = std::move(inner.name);
}

void UndoManager::endUndoGrouping() {
    if (open_.empty()) {
        QV_LOG_WARNING("UndoManager: endUndoGrouping without an open group");
        return;
    }
    closeTopGroup();
    checkpoint();
}

bool UndoManager::replay(std::deque<Group>& from, bool undoing) {
    if (undoing_ || redoing_) {
        QV_LOG_WARNING("UndoManager: %s requested while an undo or redo runs", undoing ? "undo" : "redo");
        return false;
    }
    if (open_.size() > 1) {
        QV_LOG_WARNING("UndoManager: %s requested with nested groups open", undoing ? "undo" : "redo");
        return false;
    }
    // Closing a group that has content records it and clears the redo stack, so a redo asked for
    // at this point finds `from` empty and returns false.
    if (open_.size() == 1) closeTopGroup();
    if (from.empty()) return false;

    // The step is moved out of the stack before it runs, so callbacks that register or clear
    // history cannot destroy the functions being run.
    Group step = std::move(from.back());
    from.pop_back();
    (undoing ? undoing_ : redoing_) = true;
    collecting_ = Group{};
    // The opposite step starts with the same name; an action can still change it through
    // setActionName.
    collecting_.name = step.name;
    // Running backwards also puts the opposite step in the right order: actions A, B run as B, A
    // and register their inverses in that order, so the next replay starts with the inverse of A.
    // An action that throws is logged and the rest still run.
    for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it) {
        try {
            it->run();
        } catch (const std::exception& e) {
            QV_LOG_ERROR("UndoManager: an %s action threw: %s", undoing ? "undo" : "redo", e.what());
        } catch (...) {
            QV_LOG_ERROR("UndoManager: an %s action threw", undoing ? "undo" : "redo");
        }
    }
    // An inverse that left a group open must not swallow later registrations.
    if (!open_.empty()) {
        // These groups have to be closed while the flag is still set, so that record adds their
        // actions to collecting_ rather than making a new step and clearing redo.
        QV_LOG_WARNING("UndoManager: an %s action left %zu group(s) open", undoing ? "undo" : "redo",
                       open_.size());
        while (!open_.empty()) closeTopGroup();
    }
    Group opposite = std::move(collecting_);
    // Keeping the id lets stateMark return to its earlier value after an undo and a redo.
    opposite.id = step.id;
    collecting_ = Group{};
    (undoing ? undoing_ : redoing_) = false;
    // If no inverse was registered during the replay, the step is gone and cannot be replayed the
    // other way.
    if (!opposite.actions.empty()) push(undoing ? redoStack_ : undoStack_, std::move(opposite));

    // Posted after the flags are reset, since checkpoint stays silent during a replay and
    // observers should see the finished stacks.
    checkpoint();
    postNotification(undoing ? DidUndoChangeNotification : DidRedoChangeNotification);
    return true;
}

bool UndoManager::undo() { return replay(undoStack_, true); }

bool UndoManager::redo() { return replay(redoStack_, false); }

bool UndoManager::canUndo() const {
    if (!undoStack_.empty()) return true;
    // An open top-level group with content is undone by closing it first.
    return open_.size() == 1 && !open_.front().actions.empty();
}

bool UndoManager::canRedo() const { return !redoStack_.empty(); }

void UndoManager::setLevelsOfUndo(std::size_t levels) {
    levels_ = levels;
    // Zero means unlimited; without this return the loops below would empty both stacks.
    if (levels_ == 0) return;
    while (undoStack_.size() > levels_) undoStack_.pop_front();
    while (redoStack_.size() > levels_) redoStack_.pop_front();
}

// Follows the same order as registration. With nested groups open the outermost one is named, as
// it is the one that becomes the step.
void UndoManager::setActionName(std::string name) {
    if (!open_.empty())
        open_.front().name = std::move(name);
    else if (undoing_ || redoing_)
        collecting_.name = std::move(name);
    else if (!undoStack_.empty())
        undoStack_.back().name = std::move(name);
}

std::string UndoManager::undoActionName() const {
    if (!open_.empty()) return open_.front().name;
    return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string UndoManager::redoActionName() const {
    return redoStack_.empty() ? std::string() : redoStack_.back().name;
}

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    open_.clear();
    collecting_ = Group{};
    disabled_ = 0;
    checkpoint();
}

// Matches by address alone, so a null target matches the actions registered without one.
void UndoManager::removeAllActions(const void* target) {
    auto strip = [target](Group& g) {
        g.actions.erase(std::remove_if(g.actions.begin(), g.actions.end(),
                                       [target](const Action& a) { return a.target == target; }),
                        g.actions.end());
    };
    auto stripStack = [&](std::deque<Group>& stack) {
        for (Group& g : stack) strip(g);
        stack.erase(std::remove_if(stack.begin(), stack.end(), [](const Group& g) { return g.actions.empty(); }),
                    stack.end());
    };
    stripStack(undoStack_);
    stripStack(redoStack_);
    // Open groups are kept even when emptied, because the endUndoGrouping calls still to come
    // count on the nesting depth.
    for (Group& g : open_) strip(g);
    strip(collecting_);
    checkpoint();
}

void UndoManager::disableUndoRegistration() { ++disabled_; }

void UndoManager::enableUndoRegistration() {
    if (disabled_ == 0) {
        QV_LOG_WARNING("UndoManager: enableUndoRegistration without a matching disable");
        return;
    }
    --disabled_;
}

void UndoManager::checkpoint() {
    // Inside an undo or redo one checkpoint follows at the end.
    if (undoing_ || redoing_) return;
    postNotification(CheckpointNotification);
}

void UndoManager::postNotification(const char* name) { center_->post(name, this); }

}  // namespace qv
