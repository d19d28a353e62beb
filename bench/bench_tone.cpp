// The tone group's effects one at a time, each at the middle setting of bench_adjustments, on the
// 24 MP merged image and on its 2 MP region at 100 %: the best of a few runs with the pass's work
// blocks kept (warm memory), and the least processor time (user and system, all threads) of the
// runs, which other programs on a busy machine disturb less than the elapsed time.
//
//   bench_tone [runs] [threads] [full|region|both] [name]   (threads 0 or none: all the machine's;
//   full or region: only that picture, for a profile of one; name: only the effects whose class
//   name holds it)

#include <algorithm>
#include <cstdlib>
#include <string>

#include "BenchEffectAlone.h"
#include "layergroups/QVLayerGroups.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int threads = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    const char* only = argc > 3 ? argv[3] : "";
    const std::string named = argc > 4 ? argv[4] : "";
    bench::EffectBench setup;
    if (!bench::setUpEffectBench(threads, setup)) return 1;
    const bench::FullAndRegion& pictures = setup.pictures;
    for (const auto& g : QVMakeNewLayerGroups(0)) {
        if (g->identifier() != "QVToneGroup") continue;
        for (const auto& e : g->effects()) {
            if (e->archiveClassName().find(named) == std::string::npos) continue;
            for (const auto& p : e->parameters())
                if (!p->identifier().empty()) p->setValue(p->defaultValue() + 0.25f * (p->maxValue() - p->defaultValue()));
            bench::printEffectAlone(e, pictures, runs, 0, only);
        }
    }
    return 0;
}
