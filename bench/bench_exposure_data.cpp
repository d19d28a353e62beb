// Brackets whose files carry no exposure data, in pictures and in processor time.
//
// Pictures: the shared NightStreet bracket (ten JPEGs 1 EV apart that carry their times) merged
// with its times and as PNG copies of its pixels without any metadata, all ten frames and every
// other one (2 EV a step), each tone-mapped as the command line exports it: how far apart the two
// pictures are (mean absolute difference, target <= 8 levels) and how much darker the worst
// 32-pixel block of the one without data is (target <= 15). Then the steps measured for every
// shared bracket without exposure data, beside the steps its source gives where it gives them.
// The pictures go to build/bench-output/exposure-data/.
//
// Time: a merge whose files carry no exposure data against the merge of the same files with it:
// three 24 MP JPEGs made by enlarging the shared Flowers bracket, once with EXIF biases -2, 0, +2
// and once as the same files with their EXIF segment cut out (the same coded pixels). Without
// exposure data the merge orders the frames by brightness and measures the steps between them
// from their pixels, which should cost little beside the decode and fusion both merges make.
// luminance-hdr-cli's Debevec merge of the same files (told the biases) runs beside for scale.
//
//   bench_exposure_data [runs]     prints the pictures' figures, then the rows and the ratios of
//                                  the timing (the least and the median of `runs` each, 5; the
//                                  median steadies them on a busy machine)
//   bench_exposure_data --pictures the pictures' figures alone
//
// Each merge runs in a child process (this program again, with --merge) that reports the
// processor time (user + system, every thread) of the merge alone; the child's whole processor
// time, start-up included, comes from wait4. The files are made once under
// build/bench-output/exposure-data/ and kept for the next run.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "BenchChild.h"
#include "BenchLargeBracket.h"
#include "ExportedPicture.h"
#include "GalleryMetrics.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/core/QVHDRProcessor.h"

namespace {

// The JPEG file `from` without its EXIF (APP1 "Exif") segments, written to `to`: the coded
// pixels stay byte for byte.
bool copyWithoutExif(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    std::vector<unsigned char> out(b.begin(), b.begin() + 2);
    std::size_t p = 2;
    bool cut = false;
    while (p + 4 <= b.size() && b[p] == 0xFF && b[p + 1] != 0xDA) {
        const std::size_t len = (std::size_t(b[p + 2]) << 8) | b[p + 3];
        if (p + 2 + len > b.size()) return false;
        const bool exif = b[p + 1] == 0xE1 && len >= 8 && std::equal(b.begin() + long(p) + 4, b.begin() + long(p) + 8,
                                                                     reinterpret_cast<const unsigned char*>("Exif"));
        if (exif) cut = true;
        else out.insert(out.end(), b.begin() + long(p), b.begin() + long(p + 2 + len));
        p += 2 + len;
    }
    if (!cut || p + 2 > b.size()) return false;
    out.insert(out.end(), b.begin() + long(p), b.end());
    std::ofstream o(to, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return bool(o.flush());
}

int prepareMain(const std::string& dir) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> with;
    for (int i = 0; i < 3; ++i) with.push_back(dir + "/with" + std::to_string(i) + ".jpg");
    if (!bench::writeLargeFlowersBracket(with)) return 1;
    for (int i = 0; i < 3; ++i)
        if (!copyWithoutExif(with[i], dir + "/without" + std::to_string(i) + ".jpg")) return 1;
    return 0;
}

int mergeMain(int argc, char** argv) {
    std::vector<std::string> paths(argv + 2, argv + argc);
    struct rusage u0 {}, u1 {};
    getrusage(RUSAGE_SELF, &u0);
    std::string error;
    auto image = QVHDRProcessor::makeHDRImageFromPaths(paths, QVHDRProcessor::defaultQVHDRProcessorSettings(), nullptr,
                                                       &error);
    getrusage(RUSAGE_SELF, &u1);
    if (!image) {
        std::fprintf(stderr, "merge failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("%.4f\n", bench::processorSeconds(u1) - bench::processorSeconds(u0));
    return image->hdrFrames().size() == paths.size() ? 0 : 2;
}

cv::Mat exportedMerge(const std::vector<std::string>& paths) {
    std::string error;
    QVImage::Ref merged =
        QVHDRProcessor::makeHDRImageFromPaths(paths, QVHDRProcessor::defaultQVHDRProcessorSettings(), nullptr, &error);
    const cv::Mat out = merged ? bench::exportedPicture(merged, &error) : cv::Mat();
    if (out.empty()) std::fprintf(stderr, "merge failed: %s\n", error.c_str());
    return out;
}

// The steps between neighbours of `evs` (ascending), as text.
std::string stepsOf(const std::vector<float>& evs) {
    std::string out;
    char b[32];
    for (std::size_t i = 1; i < evs.size(); ++i) {
        std::snprintf(b, sizeof b, "%s%.2f", i > 1 ? " " : "", static_cast<double>(evs[i] - evs[i - 1]));
        out += b;
    }
    return out;
}

// NightStreet with and without its times, and the steps measured for the shared brackets; false
// when a picture cannot be made.
bool reportPictures(const std::string& dir) {
    const std::string shared = std::string(ORVANE_SHARED_DATA) + "/brackets/";
    const char* names[] = {"DSC_0123", "DSC_0124", "DSC_0126", "DSC_0127", "DSC_0128",
                           "DSC_0129", "DSC_0131", "DSC_0132", "DSC_0133", "DSC_0135"};
    std::filesystem::create_directories(dir);
    std::vector<std::string> with, without;
    for (const char* n : names) {
        with.push_back(shared + "NightStreet/" + n + ".jpg");
        without.push_back(dir + "/" + n + ".png");
        if (std::filesystem::exists(without.back())) continue;
        const cv::Mat pixels = cv::imread(with.back(), cv::IMREAD_COLOR);
        if (pixels.empty() || !cv::imwrite(without.back(), pixels)) {
            std::fprintf(stderr, "cannot copy %s\n", with.back().c_str());
            return false;
        }
    }
    std::printf("NightStreet merged without exposure data (PNG copies of its pixels) against with its times, tone-mapped\n"
                "as the command line exports it (targets: <= 8 levels apart, no 32-px block darker by more than 15)\n");
    for (const int every : {1, 2}) {
        std::vector<std::string> w, wo;
        for (std::size_t i = 0; i < with.size(); i += every) w.push_back(with[i]), wo.push_back(without[i]);
        const cv::Mat a = exportedMerge(w), b = exportedMerge(wo);
        if (a.empty() || b.empty() || a.size() != b.size()) return false;
        const std::string name = every == 1 ? "NightStreet" : "NightStreet-2EV";
        cv::imwrite(dir + "/" + name + "-with-times.png", a);
        cv::imwrite(dir + "/" + name + "-without-data.png", b);
        std::vector<float> evs;
        std::vector<std::string> sorted = wo;
        sortPathsByEvsAndGetEvs(sorted, evs);
        std::printf("  %-16s %2zu frames %d EV apart: mean grey %.1f without, %.1f with; %.2f levels apart; worst block "
                    "%.1f darker\n    measured steps %s\n",
                    name.c_str(), w.size(), every, cv::mean(b)[1], cv::mean(a)[1], gallery::meanAbsoluteDifference(b, a),
                    gallery::worstBlockDarker(b, a), stepsOf(evs).c_str());
    }
    std::printf("Steps measured for the shared brackets without exposure data (EV, darkest first)\n");
    struct Set {
        const char* name;
        const char* source;  // the steps its source gives
    };
    for (const Set& set : {Set{"MovingCar", "2 2"}, Set{"Horse", "1 1"}, Set{"Flowers", "-"}, Set{"OldHouse", "-"},
                           Set{"SeaRock", "-"}}) {
        std::vector<std::string> paths;
        for (const auto& e : std::filesystem::directory_iterator(shared + set.name)) paths.push_back(e.path().string());
        std::vector<float> evs;
        if (!sortPathsByEvsAndGetEvs(paths, evs)) return false;
        std::printf("  %-10s measured %-12s source %s\n", set.name, stepsOf(evs).c_str(), set.source);
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--merge") return mergeMain(argc, argv);
    if (argc > 2 && std::string(argv[1]) == "--prepare") return prepareMain(argv[2]);
    if (argc > 1 && std::string(argv[1]) == "--pictures")
        return reportPictures(std::string(ORVANE_BENCH_OUTPUT_DIR) + "/exposure-data/night-street") ? 0 : 1;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // In a child: the pictures would raise this process's footprint, which every timed child
    // inherits as its starting peak.
    const bench::ChildRun pictures = bench::runChild({argv[0], "--pictures"}, true);
    std::fputs(pictures.out.c_str(), stdout);
    if (pictures.status != 0) {
        std::fprintf(stderr, "the pictures could not be made\n");
        return 1;
    }

    const std::string dir = std::string(ORVANE_BENCH_OUTPUT_DIR) + "/exposure-data";
    std::vector<std::string> with, without;
    for (int i = 0; i < 3; ++i) {
        with.push_back(dir + "/with" + std::to_string(i) + ".jpg");
        without.push_back(dir + "/without" + std::to_string(i) + ".jpg");
    }
    bool made = true;
    for (const auto& f : without) made = made && std::filesystem::exists(f);
    // Made by a child: enlarging the pictures here would raise this process's footprint, which
    // every child inherits as its starting peak.
    if (!made && bench::runChild({argv[0], "--prepare", dir}).status != 0) {
        std::fprintf(stderr, "the bracket files could not be made\n");
        return 1;
    }
    std::printf("3 JPEGs of 6000x4000 (24 MP) from Flowers, with EXIF biases -2 0 +2 and the same files without EXIF,\n"
                "%d run(s) each, least processor time (user + system)\n",
                runs);

    auto mergeArgs = [&](const std::vector<std::string>& files) {
        std::vector<std::string> a = {argv[0], "--merge"};
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };
    auto peerArgs = [&](const std::vector<std::string>& files) {
        std::vector<std::string> a = {"luminance-hdr-cli", "-e", "-2,0,2", "--hdrModel", "debevec", "--hdrWeight",
                                      "flat", "--hdrResponseCurve", "gamma", "-s", dir + "/peer.hdr"};
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };
    const std::vector<std::vector<std::string>> jobs = {mergeArgs(with), mergeArgs(without), peerArgs(with),
                                                        peerArgs(without)};
    const char* names[] = {"our merge, with exposure data", "our merge, without exposure data",
                           "luminance-hdr-cli -e -2,0,2, with exposure data",
                           "luminance-hdr-cli -e -2,0,2, without exposure data"};
    // Processor seconds of every run: the merge's own for ours, the whole process's for the peer.
    std::vector<std::vector<double>> merge(jobs.size()), process(jobs.size());
    // Our two merges alternate, the one that goes first changing from run to run, and the peer
    // runs after them: a merge right after the peer, whose footprint is large, measured slower.
    std::vector<std::size_t> sequence;
    for (int k = 0; k < runs; ++k) sequence.insert(sequence.end(), {std::size_t(k % 2), std::size_t(1 - k % 2)});
    for (int k = 0; k < runs; ++k) sequence.insert(sequence.end(), {std::size_t(2), std::size_t(3)});
    for (const std::size_t j : sequence) {
        const bench::ChildRun r = bench::runChild(jobs[j], true);
        if (r.status != 0) {
            std::fprintf(stderr, "%s failed or is missing (status %d)\n", names[j], r.status);
            continue;
        }
        // Our merge prints its own processor time first.
        merge[j].push_back(r.out.empty() ? -1.0 : std::atof(r.out.c_str()));
        process[j].push_back(bench::processorSeconds(r.usage));
    }
    auto least = [](std::vector<double> v) { return v.empty() ? -1.0 : *std::min_element(v.begin(), v.end()); };
    auto median = [](std::vector<double> v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (process[j].empty()) continue;
        if (j < 2)
            std::printf("%-50s merge %6.3f s (median %6.3f s)   whole process %6.3f s\n", names[j], least(merge[j]),
                        median(merge[j]), least(process[j]));
        else
            std::printf("%-50s                                  whole process %6.3f s\n", names[j], least(process[j]));
    }
    std::error_code ec;
    std::filesystem::remove(dir + "/peer.hdr", ec);
    if (process[0].empty() || process[1].empty()) return 1;
    std::printf("processor-time ratio without / with exposure data: merge %.3f (medians %.3f), whole process %.3f "
                "(target <= 1.15)\n",
                least(merge[1]) / least(merge[0]), median(merge[1]) / median(merge[0]),
                least(process[1]) / least(process[0]));
    return 0;
}
