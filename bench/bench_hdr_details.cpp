// The first-layer stack's Details and NewHDR compression effects one at a time, each at the middle
// setting of bench_adjustments, on the 24 MP merged image and on its 2 MP region at 100 %: the
// best of a few runs with the pass's work blocks kept (warm memory) and the least processor time
// of the runs, which other programs on a busy machine disturb less than the elapsed time.
//
//   bench_hdr_details [runs] [full|region|both] [effect class name|all] [threads]   (both images, both
//   effects, all the machine's threads when not given)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/effects/AdjustmentSettings.h"
#include "BenchEffectAlone.h"
#include "layergroups/QVLayerGroups.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string effect = argc > 3 && std::strcmp(argv[3], "all") != 0 ? argv[3] : "";
    const int threads = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;
    bench::EffectBench setup;
    if (!bench::setUpEffectBench(threads, setup)) return 1;
    const bench::FullAndRegion& pictures = setup.pictures;
    for (const auto& g : QVMakeNewLayerGroups(0)) {
        if (g->identifier() != "QVNewHDRCompressionGroup" && g->identifier() != "QVDetailsGroup") continue;
        lgtest::applySetting(g, 0);
        for (const auto& e : g->effects()) {
            const std::string name = e->archiveClassName();
            if (name != "QVNewHDRCompressionEffect" && name != "QVDetailsEffect") continue;
            if (!effect.empty() && name != effect) continue;
            double fc = 0, rc = 0, f = 0, r = 0;
            if (only != "region") f = bench::bestEffectMs(e, pictures.full, pictures.original, pictures.fullRect, runs, 0, fc);
            if (only != "full") r = bench::bestEffectMs(e, pictures.region, pictures.original, pictures.regionRect, runs, 0, rc);
            std::printf("  %-28s full %7.1f ms (cpu %7.1f)  region %6.1f ms (cpu %6.1f)  share %.3f  best of %d\n",
                        name.c_str(), f, fc, r, rc, f > 0 ? r / f : 0.0, runs);
        }
    }
    return 0;
}
