// Side-by-side timing of the HDR merge without alignment (ordering, parallel loading, Debevec
// merge, normalisation, JPEG bracket frames) against luminance-hdr-cli's Debevec merge of the
// same three 24 MP JPEGs (biases -2, 0, +2, made by enlarging a shared bracket set), with the
// peak resident memory of the merge alone, of the merge with every stage on, and of every stage
// on the 1 MP bracket the 24 MP files are made from.
//
//   bench_merge [runs]        prints the four rows and the time ratio
//
// Each merge runs in a child process (this program again, with --merge) so that the peak
// resident memory reported by wait4 belongs to the merge alone; the files are made in a child
// as well, so that this process stays small.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "BenchLargeBracket.h"
#include "hdr/core/QVHDRProcessor.h"

namespace {

int mergeMain(int argc, char** argv) {
    std::vector<std::string> paths(argv + 2, argv + argc);
    QVHDRProcessorSettings settings = QVHDRProcessor::defaultQVHDRProcessorSettings();
    // --merge-full: every stage on, as the merge dialog offers them.
    if (std::string(argv[1]) == "--merge-full")
        settings.align = settings.alignAutoCrop = settings.ghostReduction = settings.chromaticAberrationCorrection = true;
    std::string error;
    auto image = QVHDRProcessor::makeHDRImageFromPaths(paths, settings, nullptr, &error);
    if (!image) {
        std::fprintf(stderr, "merge failed: %s\n", error.c_str());
        return 1;
    }
    return image->hdrFrames().size() == paths.size() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--merge" || std::string(argv[1]) == "--merge-full"))
        return mergeMain(argc, argv);
    // --prepare DIR: only write the three files into DIR (for profiling the merge by hand).
    const bool prepareOnly = argc > 2 && std::string(argv[1]) == "--prepare";
    const int runs = argc > 1 && !prepareOnly ? std::max(1, std::atoi(argv[1])) : 3;

    char tmpl[] = "/tmp/orvane-bench-merge-XXXXXX";
    if (!prepareOnly && !mkdtemp(tmpl)) return 1;
    const std::string dir = prepareOnly ? std::string(argv[2]) : std::string(tmpl);
    const std::string set = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/Flowers";
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) files.push_back(dir + "/frame" + std::to_string(i) + ".jpg");
    if (prepareOnly) return bench::writeLargeFlowersBracket(files) ? 0 : 1;
    // The files are made by a child too: a child spawned from this process starts with this
    // process's peak resident memory as its own (the kernel carries it over the exec), so
    // enlarging the pictures here would set a floor of about 280 MB under every figure below.
    if (bench::runChild({argv[0], "--prepare", dir}).status != 0) {
        std::fprintf(stderr, "the bracket files could not be made\n");
        return 1;
    }
    std::printf("3 JPEGs of 6000x4000 (24 MP), biases -2 0 +2, %d run(s) each, best time\n", runs);

    std::vector<std::string> ours = {argv[0], "--merge"};
    ours.insert(ours.end(), files.begin(), files.end());
    std::vector<std::string> full = {argv[0], "--merge-full"};
    full.insert(full.end(), files.begin(), files.end());
    std::vector<std::string> small = {argv[0], "--merge-full"};
    for (int i = 1; i <= 3; ++i) small.push_back(set + std::to_string(i) + ".jpg");
    std::vector<std::string> peer = {"luminance-hdr-cli", "-e", "-2,0,2", "--hdrModel", "debevec", "--hdrWeight",
                                     "flat", "--hdrResponseCurve", "gamma", "-s", dir + "/out.hdr"};
    peer.insert(peer.end(), files.begin(), files.end());

    // Best time of each; peak resident memory of that run (it hardly varies between runs).
    auto best = [&](const std::vector<std::string>& args, const char* what) {
        bench::ChildRun b;
        for (int k = 0; k < runs; ++k) {
            const bench::ChildRun r = bench::runChild(args);
            if (r.status != 0) std::fprintf(stderr, "%s failed or is missing (status %d)\n", what, r.status);
            else if (b.wallSeconds < 0 || r.wallSeconds < b.wallSeconds) b = r;
        }
        return b;
    };
    const bench::ChildRun merge = best(ours, "our merge"), mergeFull = best(full, "our full merge");
    const bench::ChildRun flowers = best(small, "our full merge of the 1 MP set"), luminance = best(peer, "luminance-hdr-cli");
    auto row = [](const char* what, const bench::ChildRun& r, const char* target) {
        std::printf("%-58s %8.3f s   peak RSS %7.1f MB   %s\n", what, r.wallSeconds, r.usage.ru_maxrss / 1024.0, target);
    };
    row("merge, no alignment (24 MP)", merge, "target peak <= 1.0 GB");
    row("merge with alignment, ghost removal, CA correction (24 MP)", mergeFull, "target peak <= 1.5 GB");
    row("merge with alignment, ghost removal, CA correction (1 MP)", flowers, "target peak <= 300 MB");
    if (luminance.wallSeconds > 0) {
        row("luminance-hdr-cli -e -2,0,2 debevec/flat/gamma (24 MP)", luminance, "peer");
        if (merge.wallSeconds > 0)
            std::printf("time ratio merge / luminance-hdr-cli: %.3f (target <= 0.35)\n",
                        merge.wallSeconds / luminance.wallSeconds);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return merge.wallSeconds > 0 ? 0 : 1;
}
