/*
 * Runs an undo manager through short scripts and through separate cases for notifications,
 * compound inverses, re-entry, exceptions and state marks. Model's setters register their own
 * inverse, so an undo calls a setter again, and the inverse registered then becomes the redo. In
 * the table test, run turns text steps into calls; the state after the script is checked first,
 * and undo is then repeated until it returns false to see how far the history reaches.
 */
#include "foundation/UndoManager.h"

#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Two values with undoable setters in the usual style: register the inverse (through the same
// setter) before changing anything.
struct Model {
    qv::UndoManager& undo;
    int a = 0;
    int b = 0;

    void setA(int v) {
        int old = a;
        // &a marks the action as belonging to this value, which lets removeAllActions(&m.a) drop
        // it and keep those of b. The lambda holds this, so the Model must stay where it is while
        // the manager can still run it.
        undo.registerUndo([this, old] { setA(old); }, &a);
        a = v;
    }
    void setB(int v) {
        int old = b;
        undo.registerUndo([this, old] { setB(old); }, &b);
        b = v;
    }
};

struct Case {
    const char* title;
    std::vector<std::string> script;
    int a;
    bool canUndo;
    bool canRedo;
    // The rows count one checkpoint for a recorded setter outside a group, for a begin, for an end
    // that has a begin, for an undo or redo that runs, and for a removal. Setters inside a group
    // and refused calls add none: begin, set 1, set 2, end, undo gives 3.
    int checkpoints;
    int stepsBack;   // undos that succeed afterwards
    int aAtBottom;   // a once everything is undone
    std::string undoName = {};
    std::string redoName = {};
};

// The first word picks the call, and the steps that need an argument read one more. FAIL returns
// from this function alone, so a script with an unknown step is marked failed but still runs to
// its end.
void run(Model& m, qv::UndoManager& um, const std::string& line) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    int n = 0;
    if (op == "set") { in >> n; m.setA(n); }
    else if (op == "setB") { in >> n; m.setB(n); }
    else if (op == "sets") { in >> n; for (int i = 1; i <= n; ++i) m.setA(i); }
    else if (op == "undo") um.undo();
    else if (op == "redo") um.redo();
    else if (op == "begin") um.beginUndoGrouping();
    else if (op == "end") um.endUndoGrouping();
    else if (op == "disable") um.disableUndoRegistration();
    else if (op == "enable") um.enableUndoRegistration();
    else if (op == "limit") { in >> n; um.setLevelsOfUndo(static_cast<std::size_t>(n)); }
    else if (op == "name") { std::string s; in >> s; um.setActionName(s); }
    else if (op == "removeAll") um.removeAllActions();
    else if (op == "removeA") um.removeAllActions(&m.a);
    else FAIL() << "unknown step " << line;
}

}  // namespace

TEST(UndoManager, Semantics) {
    // With limit 50, "sets 51" loses the action that would restore 0, so 50 undos end at 1. With
    // "sets 5" and then limit 2, the two kept actions lead from 5 to 4 and 3. A change made while
    // registration is disabled still stays in a: in "disabling nests" the one recorded step
    // restores 2.
    const Case cases[] = {
        {"register", {"set 1"}, 1, true, false, 1, 1, 0},
        {"undo", {"set 1", "set 2", "undo"}, 1, true, true, 3, 1, 0},
        {"undo then redo", {"set 1", "set 2", "undo", "redo"}, 2, true, false, 4, 2, 0},
        {"inverse while undoing becomes the redo",
         {"set 1", "set 2", "undo", "undo", "redo", "redo"}, 2, true, false, 6, 2, 0},
        {"redo leaves the other redos", {"set 1", "set 2", "set 3", "undo", "undo", "redo"}, 2, true, true, 6, 2, 0},
        {"new action clears redo", {"set 1", "set 2", "undo", "set 5"}, 5, true, false, 4, 2, 0},
        {"nothing to undo", {"undo", "redo"}, 0, false, false, 0, 0, 0},
        {"group undoes as one", {"begin", "set 1", "set 2", "end", "undo"}, 0, false, true, 3, 0, 0},
        {"nested groups undo as one",
         {"begin", "set 1", "begin", "set 2", "set 3", "end", "set 4", "end", "undo"}, 0, false, true, 5, 0, 0},
        {"nested groups redo as one",
         {"begin", "set 1", "begin", "set 2", "end", "set 4", "end", "undo", "redo"}, 4, true, false, 6, 1, 0},
        {"undo closes an open top-level group", {"set 1", "begin", "set 2", "set 3", "undo"}, 1, true, true, 3, 1, 0},
        {"undo refused with nested groups open", {"begin", "begin", "set 1", "undo"}, 1, false, false, 2, 0, 1},
        {"empty group records nothing", {"set 1", "undo", "begin", "end"}, 0, false, true, 4, 0, 0},
        {"end without begin is ignored", {"end", "set 1"}, 1, true, false, 1, 1, 0},
        {"level limit 50 drops the oldest", {"limit 50", "sets 51"}, 51, true, false, 51, 50, 1},
        {"lowering the limit trims", {"sets 5", "limit 2"}, 5, true, false, 5, 2, 3},
        {"disabled registration records nothing",
         {"set 1", "disable", "set 2", "enable", "set 3"}, 3, true, false, 2, 2, 0},
        {"disabling nests", {"disable", "disable", "set 1", "enable", "set 2", "enable", "set 3"}, 3, true, false, 1, 1, 2},
        {"stray enable is ignored", {"enable", "set 1"}, 1, true, false, 1, 1, 0},
        {"action names follow undo and redo",
         {"set 1", "name Exposure", "set 2", "name Contrast", "undo"}, 1, true, true, 3, 1, 0, "Exposure", "Contrast"},
        {"group takes the name given inside it",
         {"begin", "set 1", "name Crop", "set 2", "end"}, 2, true, false, 2, 1, 0, "Crop", ""},
        {"remove all", {"set 1", "set 2", "undo", "removeAll"}, 1, false, false, 4, 0, 1},
        {"remove all re-enables registration", {"disable", "removeAll", "set 1"}, 1, true, false, 2, 1, 0},
        {"remove by target keeps the others", {"set 1", "setB 7", "set 2", "removeA"}, 2, true, false, 4, 1, 2},
        {"remove by target trims a group", {"begin", "set 1", "setB 7", "end", "removeA"}, 1, true, false, 3, 1, 1},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        qv::NotificationCenter center;
        qv::UndoManager um(&center);
        int checkpoints = 0;
        // Attached before the script runs, so that its first step is counted.
        center.addObserver(qv::UndoManager::CheckpointNotification, &um,
                           [&](const qv::Notification&) { ++checkpoints; });
        Model m{um};
        for (const std::string& line : c.script) run(m, um, line);

        EXPECT_EQ(m.a, c.a);
        EXPECT_EQ(um.canUndo(), c.canUndo);
        EXPECT_EQ(um.canRedo(), c.canRedo);
        // Compared before the loop below, whose undos post checkpoints of their own.
        EXPECT_EQ(checkpoints, c.checkpoints);
        EXPECT_EQ(um.undoActionName(), c.undoName);
        EXPECT_EQ(um.redoActionName(), c.redoName);
        // undo returns false when nothing is left or when it is refused, and that ends the loop;
        // with two groups open the count stays at 0.
        int steps = 0;
        while (um.undo()) ++steps;
        EXPECT_EQ(steps, c.stepsBack);
        EXPECT_EQ(m.a, c.aAtBottom);
    }
}

TEST(UndoManager, FlagsAndNotificationsDuringUndoAndRedo) {
    qv::NotificationCenter center;
    qv::UndoManager um(&center);
    std::vector<std::string> posts;
    center.addObserver("", &um, [&](const qv::Notification& n) { posts.push_back(n.name); });
    bool sawUndoing = false, sawRedoing = false;
    // Registers itself again on each run, so the undo leaves a redo and the redo leaves an undo.
    // It is captured by reference and must outlive those calls.
    std::function<void()> toggle = [&] {
        if (um.isUndoing()) sawUndoing = true;
        if (um.isRedoing()) sawRedoing = true;
        um.registerUndo(toggle);
    };
    um.registerUndo(toggle);
    // Drops what the first registration posted, leaving the undo's own notifications to compare.
    posts.clear();

    ASSERT_TRUE(um.undo());
    EXPECT_EQ(posts, (std::vector<std::string>{"NSUndoManagerCheckpointNotification",
                                               "NSUndoManagerDidUndoChangeNotification"}));
    posts.clear();
    ASSERT_TRUE(um.redo());
    EXPECT_EQ(posts, (std::vector<std::string>{"NSUndoManagerCheckpointNotification",
                                               "NSUndoManagerDidRedoChangeNotification"}));
    EXPECT_TRUE(sawUndoing);
    EXPECT_TRUE(sawRedoing);
    EXPECT_FALSE(um.isUndoing());
    EXPECT_FALSE(um.isRedoing());
}

TEST(UndoManager, InverseThatGroupsItsOwnStepsRedoesAsOne) {
    qv::NotificationCenter center;
    qv::UndoManager um(&center);
    Model m{um};
    // A compound change whose inverse registers several inverses inside its own group.
    std::function<void(int, int)> setBoth = [&](int a, int b) {
        int oldA = m.a, oldB = m.b;
        um.registerUndo([&, oldA, oldB] {
            um.beginUndoGrouping();
            setBoth(oldA, oldB);
            um.endUndoGrouping();
        });
        // Keeps setA and setB from recording inverses of their own, since the one above already
        // restores both values.
        um.disableUndoRegistration();
        m.setA(a);
        m.setB(b);
        um.enableUndoRegistration();
    };
    // Records (0, 0) as the way back. The undo runs setBoth(0, 0), which records (3, 4) as the
    // redo, and the redo records (0, 0) again.
    setBoth(3, 4);
    ASSERT_TRUE(um.undo());
    EXPECT_EQ(m.a, 0);
    EXPECT_EQ(m.b, 0);
    ASSERT_TRUE(um.redo());
    EXPECT_EQ(m.a, 3);
    EXPECT_EQ(m.b, 4);
    ASSERT_TRUE(um.undo());
    EXPECT_EQ(m.a, 0);
    EXPECT_FALSE(um.canUndo());
}

TEST(UndoManager, ReentrantUndoAndThrowingActionsAreContained) {
    qv::NotificationCenter center;
    qv::UndoManager um(&center);
    // Starts as true, so the false seen later has to come from the refused call.
    bool nestedUndo = true;
    int ran = 0;
    um.registerUndo([&] { ++ran; });
    um.registerUndo([&] {
        nestedUndo = um.undo();  // refused: an undo is running
        throw std::runtime_error("broken inverse");
    });
    // The newest action runs first, and its exception does not leave undo, which still returns
    // true. The next undo can then reach the older action, so ran ends at 1.
    ASSERT_TRUE(um.undo());
    EXPECT_FALSE(nestedUndo);
    EXPECT_TRUE(um.undo());
    EXPECT_EQ(ran, 1);
}

TEST(UndoManager, StateMarkNamesThePositionInTheHistory) {
    qv::NotificationCenter center;
    qv::UndoManager um(&center);
    Model m{um};
    // 0 stands for the bottom of the history, both here and after the steps have been undone
    // again.
    EXPECT_EQ(um.stateMark(), 0u);
    m.setA(1);
    const auto one = um.stateMark();
    m.setA(2);
    const auto two = um.stateMark();
    EXPECT_NE(one, 0u);
    EXPECT_NE(two, one);
    um.undo();
    // The mark returns to a value seen before, so one noted earlier can tell whether the history
    // stands at the same step.
    EXPECT_EQ(um.stateMark(), one);
    um.redo();
    EXPECT_EQ(um.stateMark(), two) << "a step redone is the same step";
    um.undo();
    um.undo();
    EXPECT_EQ(um.stateMark(), 0u);
    um.redo();
    EXPECT_EQ(um.stateMark(), one);
    m.setA(5);  // a new branch of the history is a new position, even at the same depth
    EXPECT_NE(um.stateMark(), two);
    EXPECT_NE(um.stateMark(), one);
}
