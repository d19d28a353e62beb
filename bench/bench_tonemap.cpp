// Side-by-side timing of the Tone Mapping group at its defaults (the local operator every new
// document runs; denoise off as on previews) against luminance-hdr-cli's Mantiuk 2006 operator
// on the same 24 MP merged image, and of a 2 MP region render against the full-size render.
//
//   bench_tonemap [runs] [--no-peer]   prints times and ratios (targets: full <= 1/8 of the
//                                      peer, region <= 1/10 of full)
//
// The merged image is the merge engine's result for a shared bracket set, enlarged to 6000 x
// 4000 and written as Radiance RGBE for the peer.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/QVClassRegistry.h"
#include "hdr/fileformats/rgbeio.h"
#include "BenchPeer.h"
#include "layergroups/QVLayerGroups.h"



int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bool withPeer = !(argc > 2 && std::strcmp(argv[2], "--no-peer") == 0);
    QVRegisterLayerGroupClasses();
    const int W = 6000, H = 4000;
    QVImage::Ref full = bench::largeMergedImage(W, H);
    if (!full) return 1;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("bench_tonemap_" + std::to_string(getpid()));
    double peer = -1;
    if (!bench::timeMantiuk06Peer(*full, tmp, withPeer, peer)) return 1;

    auto group = std::make_shared<QVNewHDRCompressionGroup>();
    const qv::Size original{double(W), double(H)};
    const double fullTime = bench::best(runs, [&] { return bench::renderGroups({group}, full, original, qv::Rect{0, 0, double(W), double(H)}); });

    // A 2 MP region in the middle, rendered at 100 %.
    const int rw = 1732, rh = 1155, rx = (W - rw) / 2, ry = (H - rh) / 2;
    auto* regionPixels = static_cast<float*>(std::malloc(std::size_t(rw) * rh * 16));
    for (int y = 0; y < rh; ++y)
        std::memcpy(regionPixels + std::size_t(y) * rw * 4, full->data() + (std::size_t(ry + y) * W + rx) * 4,
                    std::size_t(rw) * 16);
    QVImage::Ref region = QVImage::withBuffer(regionPixels, rw, rh);
    const double regionTime = bench::best(runs, [&] {
        return bench::renderGroups({group}, region, original, qv::Rect{double(rx), double(ry), double(rw), double(rh)});
    });

    std::printf("%-48s %9.3f s\n", "luminance-hdr-cli mantiuk06, 24 MP", peer);
    std::printf("%-48s %9.3f s\n", "Tone Mapping group at defaults, 24 MP", fullTime);
    std::printf("%-48s %9.3f s\n", "Tone Mapping group, 2 MP region at 100 %", regionTime);
    if (peer > 0)
        std::printf("ratio full / luminance-hdr-cli: %.3f (target <= 0.125)\n", fullTime / peer);
    else
        std::printf("luminance-hdr-cli failed or is missing (run scripts/install-bench-deps.sh)\n");
    std::printf("ratio region / full: %.3f (target <= 0.1)\n", regionTime / fullTime);
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
    return 0;
}
