// An export that the memory left cannot hold, as the window's Export and a host's processing run
// it: refused before the render takes anything when the estimate already does not fit, said with
// what it needs and what there is when memory runs out part-way, and told apart from a real fault
// of a layer. Never a picture without one of its effects, never "produced no image".
#include <gtest/gtest.h>

#include <string>

#include "../common/MachineMemory.h"
#include "../layers/LayerTestEffects.h"
#include "DocumentTestUtil.h"
#include "document/QVExportMemory.h"
#include "foundation/MemoryLimits.h"

namespace export_memory_test {

class ExportMemoryTest : public DocumentQueuesTest {};

TEST_F(ExportMemoryTest, AnExportSaysWhatItNeedsAndWhatThereIs) {
    registerLayerTestClasses();
    auto doc = documentOf(rampImage(64, 48));
    auto controller = doc->layerController();
    const QVLayer::Ref top = QVLayer::withGroups({std::make_shared<QVTestThreeGroup>()});
    top->setName("Failing");
    ASSERT_TRUE(controller->insertLayer(top, controller->layers().back(), false));
    drain();
    QVTestCountEffect& effect = countEffect(top->groups()[0], 1);
    effect.refusesBypass = true;

    const std::uint64_t needed = QVExportBytesNeeded(*controller);
    // Each pixel more takes at least the two full-size float images a layer renders with (its
    // blend image and its working copy), 16 bytes a pixel each.
    auto larger = documentOf(rampImage(128, 96));
    EXPECT_GE(QVExportBytesNeeded(*larger->layerController()) - needed, 2u * 16u * (128u * 96u - 64u * 48u));
    const struct {
        const char* name;
        std::uint64_t available;
        bool memory, fault;
        std::string says;
        int runs;  // of the effect
    } cases[] = {
        {"too little to begin", needed / 2, false, false,
         "There is not enough memory to export this picture: it needs about " + qv::formatBytes(needed) + " and " +
             qv::formatBytes(needed / 2 / 1024 * 1024) + " is available",
         0},
        {"ran out part-way", 2'000'000'000, true, false,
         "There is not enough memory to export this picture: it needs more than the 2.0 GB that is available", 1},
        {"a layer's fault", 2'000'000'000, false, true,
         "layer \"Failing\" could not be rendered: QVTestCountEffect failed: test effect fails half way", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testmemory::MachineWithMemory machine(c.available);
        effect.runsOutOfMemoryHalfWay = c.memory;
        effect.failsHalfWay = c.fault;
        effect.counter.reset();
        std::string failure;
        EXPECT_FALSE(render(doc, &failure));
        EXPECT_EQ(failure, c.says);
        EXPECT_EQ(effect.counter.full.load(), c.runs);
        EXPECT_FALSE(doc->hasCachedExportImage());
    }
    // With the memory there and nothing failing, the same document exports.
    effect.runsOutOfMemoryHalfWay = effect.failsHalfWay = false;
    std::string failure;
    EXPECT_TRUE(render(doc, &failure)) << failure;
}

}  // namespace export_memory_test
