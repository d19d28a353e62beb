#pragma once
// Shared fixture of the document tests: the layers' manual main queue, a temporary folder, and
// a wait that turns the queues until a completion has run.

#include <chrono>
#include <optional>
#include <thread>

#include "../layers/ControllerTestUtil.h"
#include "foundation/TemporaryDirectory.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerCoordinator.h"
#include "services/QVAtomicFile.h"

class DocumentQueuesTest : public LayersTest {
protected:
    void SetUp() override {
        LayersTest::SetUp();
        dir = qv::TemporaryDirectory::create("document-test");
        ASSERT_TRUE(dir);
    }
    void TearDown() override {
        QVAtomicFile::setFaultForTesting(nullptr);
        drain();
        QVLayerCoordinator::sharedCoordinator().reset();
        LayersTest::TearDown();
    }
    // Runs the queues until `done` or a generous number of turns (the work is small).
    void waitFor(const bool& done) {
        for (int i = 0; i < 2000 && !done; ++i) {
            drain();
            mainQueue().advance(0.25);
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(done);
    }
    std::optional<qv::TemporaryDirectory> dir;
};
