// Side-by-side timing of a first layer's whole default stack (the tone groups and the twelve
// adjustment groups, every group switched on at a middle setting) against luminance-hdr-cli's
// Mantiuk 2006 operator on the same 24 MP merged image, and of a 2 MP region render against the
// full-size render.
//
//   bench_adjustments [runs] [--no-peer] [--effects] [--full-only | --region-only]
//       prints times and ratios (targets: full <= 1/10 of the peer, region <= 1/10 of full), then
//       the time of each group for the full image and the region; --effects also prints the time
//       of each effect within every run of the full stack and of the region's stack; --full-only
//       renders the full stack alone, without the peer (a profile then holds nothing else), and
//       --region-only the region's stack alone

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../tests/effects/AdjustmentSettings.h"
#include "BenchPeer.h"
#include "effects/QVClassRegistry.h"
#include "layergroups/QVLayerGroups.h"

namespace {

std::vector<QVGroup::Ref> middleStack() {
    std::vector<QVGroup::Ref> groups = QVMakeNewLayerGroups(0);
    for (const auto& g : groups) {
        if (g->identifier() == "QVToneGroup") {
            for (const auto& e : g->effects())
                for (const auto& p : e->parameters())
                    if (!p->identifier().empty()) p->setValue(p->defaultValue() + 0.25f * (p->maxValue() - p->defaultValue()));
        }
        lgtest::applySetting(g, 0);
    }
    return groups;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    bool withPeer = true, perEffect = false, fullOnly = false, regionOnly = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-peer") == 0) withPeer = false;
        else if (std::strcmp(argv[i], "--effects") == 0) perEffect = true;
        else if (std::strcmp(argv[i], "--full-only") == 0) fullOnly = true;
        else if (std::strcmp(argv[i], "--region-only") == 0) regionOnly = true;
    }
    QVRegisterLayerGroupClasses();
    const int W = 6000, H = 4000;
    QVImage::Ref full = bench::largeMergedImage(W, H);
    if (!full) return 1;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("bench_adjustments_" + std::to_string(getpid()));
    double peer = -1;
    if (!fullOnly && !regionOnly && !bench::timeMantiuk06Peer(*full, tmp, withPeer, peer)) return 1;

    const auto groups = middleStack();
    const qv::Size original{double(W), double(H)};
    if (perEffect && !regionOnly) std::printf("each effect in the full stack:\n");
    const double fullTime = regionOnly ? 0.0 : bench::best(runs, [&] { return bench::renderGroups(groups, full, original, qv::Rect{0, 0, double(W), double(H)}, full, perEffect); });
    if (fullOnly) {
        std::printf("%-52s %9.3f s\n", "first-layer stack, every group at a middle setting", fullTime);
        return 0;
    }

    // A 2 MP region in the middle, rendered at 100 %.
    const int rw = 1732, rh = 1155, rx = (W - rw) / 2, ry = (H - rh) / 2;
    auto* regionPixels = static_cast<float*>(std::malloc(std::size_t(rw) * rh * 16));
    for (int y = 0; y < rh; ++y)
        std::memcpy(regionPixels + std::size_t(y) * rw * 4, full->data() + (std::size_t(ry + y) * W + rx) * 4, std::size_t(rw) * 16);
    QVImage::Ref region = QVImage::withBuffer(regionPixels, rw, rh);
    if (perEffect) std::printf("each effect in the region's stack:\n");
    const double regionTime = bench::best(runs, [&] {
        return bench::renderGroups(groups, region, original, qv::Rect{double(rx), double(ry), double(rw), double(rh)}, region, perEffect);
    });
    if (regionOnly) {
        std::printf("%-52s %9.3f s\n", "the same stack, 2 MP region at 100 %", regionTime);
        return 0;
    }

    std::printf("%-52s %9.3f s\n", "luminance-hdr-cli mantiuk06, 24 MP", peer);
    std::printf("%-52s %9.3f s\n", "first-layer stack, every group at a middle setting", fullTime);
    std::printf("%-52s %9.3f s\n", "the same stack, 2 MP region at 100 %", regionTime);
    if (peer > 0) std::printf("ratio full / luminance-hdr-cli: %.3f (target <= 0.1)\n", fullTime / peer);
    else std::printf("luminance-hdr-cli failed or is missing (run scripts/install-bench-deps.sh)\n");
    std::printf("ratio region / full: %.3f (target <= 0.1)\n", regionTime / fullTime);
    for (const auto& g : groups) {
        const double f = bench::renderGroups({g}, full, original, qv::Rect{0, 0, double(W), double(H)}, full);
        const double r = bench::renderGroups({g}, region, original, qv::Rect{double(rx), double(ry), double(rw), double(rh)}, region);
        std::printf("  %-36s full %7.3f s  region %6.3f s\n", g->identifier().c_str(), f, r);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
    return 0;
}
