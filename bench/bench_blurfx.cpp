// Smart Blur, Structure, Depth and Glow one at a time, each at the middle setting of
// bench_adjustments, on the 24 MP merged image and on its 2 MP region at 100 %: the best of a few
// runs with the pass's work blocks kept (warm memory), and the least processor time (user and
// system, all threads) of the runs, which other programs on a busy machine disturb less than the
// elapsed time.
//
//   bench_blurfx [runs] [threads] [group] [keptMB] [full|region|both]   (threads 0 or none: all the
//   machine's; group: only the groups whose identifier holds this text, "" for all; keptMB: touched
//   memory the pass's pool holds before the first run, as the effects before these leave it in a
//   render; full or region: only that picture, for a profile of one)

#include <algorithm>
#include <cstdlib>
#include <string>

#include "../tests/effects/AdjustmentSettings.h"
#include "BenchEffectAlone.h"
#include "layergroups/QVLayerGroups.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int threads = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    const std::size_t keptMB = argc > 4 ? static_cast<std::size_t>(std::max(0, std::atoi(argv[4]))) : 0;
    const char* only = argc > 5 ? argv[5] : "";
    bench::EffectBench setup;
    if (!bench::setUpEffectBench(threads, setup)) return 1;
    const bench::FullAndRegion& pictures = setup.pictures;
    for (const auto& g : QVMakeNewLayerGroups(0)) {
        const std::string id = g->identifier();
        if (id != "QVStructureGroup" && id != "QVSmartBlurGroup" && id != "QVDepthGroup" && id != "QVGlowGroup") continue;
        if (argc > 3 && id.find(argv[3]) == std::string::npos) continue;
        lgtest::applySetting(g, 0);
        for (const auto& e : g->effects())
            if (e->hasChangedValues()) bench::printEffectAlone(e, pictures, runs, keptMB, only);
    }
    return 0;
}
