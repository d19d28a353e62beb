// The tone group's effects one at a time, each at the middle setting of bench_adjustments, on the
// 24 MP merged image and on its 2 MP region at 100 %: the best of a few runs with the pass's work
// blocks kept (warm memory), and the least processor time (user and system, all threads) of the
// runs, which other programs on a busy machine disturb less than the elapsed time.
//
//   bench_tone [runs] [threads]   (threads 0 or none: all the machine's)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BenchEffectRuns.h"
#include "BenchPeer.h"
#include "foundation/Parallel.h"
#include "layergroups/QVLayerGroups.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int threads = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    std::unique_ptr<qv::ScopedThreadLimit> limit;
    if (threads > 0) limit = std::make_unique<qv::ScopedThreadLimit>(threads);
    QVRegisterLayerGroupClasses();
    const int W = 6000, H = 4000;
    QVImage::Ref full = bench::largeMergedImage(W, H);
    if (!full) return 1;
    const bench::Region region = bench::middleRegion(full);
    const qv::Size original{double(W), double(H)};
    for (const auto& g : QVMakeNewLayerGroups(0)) {
        if (g->identifier() != "QVToneGroup") continue;
        for (const auto& e : g->effects()) {
            for (const auto& p : e->parameters())
                if (!p->identifier().empty()) p->setValue(p->defaultValue() + 0.25f * (p->maxValue() - p->defaultValue()));
            double fc = 0, rc = 0;
            const double f = bench::bestEffectMs(e, full, original, qv::Rect{0, 0, double(W), double(H)}, runs, fc);
            const double r = bench::bestEffectMs(e, region.image, original, region.crop, runs, rc);
            std::printf("  %-34s full %7.1f ms (cpu %7.1f)  region %6.1f ms (cpu %6.1f)  best of %d\n",
                        e->archiveClassName().c_str(), f, fc, r, rc, runs);
        }
    }
    return 0;
}
