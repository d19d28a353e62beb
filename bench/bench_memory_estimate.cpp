// What the memory estimates say against what the work takes. Each case runs in a child process so
// that its peak resident memory belongs to it alone:
//  - the command line (merge, default tone mapping, JPEG export) of 24 MP brackets, 3 and 10
//    frames, with and without exposure data, with and without the merge's options: the estimate
//    made before the merge against the child's peak resident memory less what the program held
//    when it made the estimate; then the smallest address-space limit (ulimit -v, 32 MB steps)
//    under which it still runs, and what it says just below that limit: the estimate's refusal
//    ("refused up front") or a failure part-way (the estimate was below the need);
//  - a 192 MP picture on the command line under address-space limits of 7.6, 8.0 and 8.5 GB:
//    written, or refused before it begins, never failing part-way;
//  - a document's export of a 24 MP picture through its layer stack, estimate against growth.
//
//   bench_memory_estimate [--quick]     --quick: no address-space limits, the 3-frame cases only
//   ORVANE_BENCH_APP=PATH               another build of the program
//
// Child modes (used by the bench itself): --prepare DIR, --export FILE, --tonemap FILE.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchChild.h"
#include "BenchLargeBracket.h"
#include "document/QVDefaultLayerRender.h"
#include "document/QVDocument.h"
#include "document/QVExportMemory.h"
#include "foundation/Dispatch.h"
#include "hdr/core/MakeHDR.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layers/QVLayerController.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// A field of the process's status in bytes ("VmRSS", "VmHWM", "VmSize").
std::uint64_t statusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    return 0;
}

// The ten NightStreet frames enlarged to 24 MP with their shutter times, and the same frames
// without any exposure data; the Flowers bracket with its biases and without.
bool prepare(const fs::path& dir) {
    const std::string shared = std::string(ORVANE_SHARED_DATA) + "/brackets/";
    for (const char* sub : {"n3data", "n3none", "n10data", "n10none"}) fs::create_directories(dir / sub);
    std::vector<std::string> flowers;
    for (int i = 0; i < 3; ++i) flowers.push_back((dir / "n3data" / ("f" + std::to_string(i) + ".jpg")).string());
    if (!bench::writeLargeFlowersBracket(flowers)) return false;
    std::vector<fs::path> night;
    for (const auto& e : fs::directory_iterator(shared + "NightStreet")) night.push_back(e.path());
    std::sort(night.begin(), night.end());
    if (night.size() != 10) {
        std::fprintf(stderr, "the NightStreet set is not there\n");
        return false;
    }
    for (std::size_t i = 0; i < night.size(); ++i) {
        auto in = OIIO::ImageInput::open(night[i].string());
        if (!in) return false;
        const float time = in->spec().get_float_attribute("ExposureTime", 0.0f);
        cv::Mat src = cv::imread(night[i].string(), cv::IMREAD_COLOR), big, rgb;
        cv::resize(src, big, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
        cv::cvtColor(big, rgb, cv::COLOR_BGR2RGB);
        for (const bool data : {true, false}) {
            const fs::path to = dir / (data ? "n10data" : "n10none") / ("f" + std::to_string(i) + ".jpg");
            auto out = OIIO::ImageOutput::create(to.string());
            OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
            if (data) spec.attribute("ExposureTime", time);
            spec.attribute("Compression", "jpeg:95");
            if (!out || !out->open(to.string(), spec) || !out->write_image(OIIO::TypeDesc::UINT8, rgb.data) ||
                !out->close())
                return false;
        }
    }
    // One 192 MP picture (16000 x 12000), the SeaRock frame enlarged.
    {
        cv::Mat src = cv::imread(shared + "SeaRock/SeaRock2.jpg", cv::IMREAD_COLOR), big;
        if (src.empty()) return false;
        cv::resize(src, big, cv::Size(16000, 12000), 0, 0, cv::INTER_CUBIC);
        if (!cv::imwrite((dir / "p192.jpg").string(), big, {cv::IMWRITE_JPEG_QUALITY, 90})) return false;
    }
    // The Flowers frames without their biases.
    for (int i = 0; i < 3; ++i) {
        cv::Mat src = cv::imread(flowers[std::size_t(i)], cv::IMREAD_COLOR);
        if (!cv::imwrite((dir / "n3none" / ("f" + std::to_string(i) + ".jpg")).string(), src,
                         {cv::IMWRITE_JPEG_QUALITY, 95}))
            return false;
    }
    return true;
}

void drain(qv::MainQueue& main) {
    for (int i = 0; i < 1000; ++i) {
        runSynchronouslyOnImageProcessingQueue([] {});
        if (main.pump() == 0 && !main.hasPending()) return;
    }
}

// A document of the picture, its stack as a new document has it, exported as the window's Export
// does; prints "estimate <bytes> before <rss> peak <hwm>".
int exportChild(const std::string& file) {
    qv::MainQueue main("bench-main");
    main.useManualClock(true);
    QVSetLayersMainQueue(&main);
    std::string error;
    QVImage::Ref image = QVImage::withPath(file, &error);
    if (!image) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto doc = QVDocument::make();
    auto controller = doc->layerController();
    controller->setImage(image);
    const double w = double(image->imageWidth()), h = double(image->imageHeight());
    controller->setProcessRect({0, 0, w, h}, {w / 4, h / 4});
    drain(main);
    const std::uint64_t estimate = QVExportBytesNeeded(*controller);
    const std::uint64_t before = statusBytes("VmRSS"), mapped = statusBytes("VmSize");
    bool done = false, ok = false;
    doc->generateImageForExport([&](qv::BitmapRef b) { ok = b != nullptr, done = true; },
                                [&](const std::string& e) {
                                    std::fprintf(stderr, "%s\n", e.c_str());
                                    done = true;
                                },
                                true);
    for (int i = 0; i < 100000 && !done; ++i) {
        drain(main);
        main.advance(0.25);
        if (!done) usleep(2000);
    }
    std::printf("estimate %llu before %llu peak %llu mapped %llu\n", (unsigned long long)estimate,
                (unsigned long long)before, (unsigned long long)statusBytes("VmHWM"), (unsigned long long)mapped);
    return ok ? 0 : 1;
}

// The picture decoded, then tone-mapped as the command line does after a merge; prints
// "pixels <n> before <rss> peak <hwm>".
int toneMapChild(const std::string& file) {
    std::string error;
    QVImage::Ref image = QVImage::withPath(file, &error);
    if (!image) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::uint64_t before = statusBytes("VmRSS"), mapped = statusBytes("VmSize");
    const bool ok = QVRenderDefaultLayer(image, &error);
    std::printf("pixels %llu before %llu peak %llu mapped %llu\n",
                (unsigned long long)(image->imageWidth() * image->imageHeight()), (unsigned long long)before,
                (unsigned long long)statusBytes("VmHWM"), (unsigned long long)mapped);
    if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
    return ok ? 0 : 1;
}

struct Case {
    const char* name;
    const char* folder;
    std::vector<std::string> options;
};

std::vector<std::string> framesIn(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".jpg") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The child's run under an address-space limit (0: none): its exit status and what it said last.
struct LimitedRun {
    int status = -1;
    std::string said;
};

LimitedRun runUnder(const std::vector<std::string>& args, std::uint64_t limit) {
    const fs::path err = fs::temp_directory_path() / ("bench-memory-" + std::to_string(getpid()) + ".txt");
    // What this process has not written yet must not reach the child's copy of its streams.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (limit) {
            const rlimit l{limit, limit};
            setrlimit(RLIMIT_AS, &l);
        }
        std::FILE* f = std::freopen(err.c_str(), "w", stderr);
        (void)f;
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    LimitedRun r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l.find("error") != std::string::npos) r.said = l;
    fs::remove(err);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--prepare") return prepare(argv[2]) ? 0 : 1;
    if (argc > 2 && std::string(argv[1]) == "--export") return exportChild(argv[2]);
    if (argc > 2 && std::string(argv[1]) == "--tonemap") return toneMapChild(argv[2]);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";

    char tmpl[] = "/tmp/orvane-bench-memory-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    if (bench::runChild({argv[0], "--prepare", dir.string()}).status != 0) {
        std::fprintf(stderr, "the brackets could not be made\n");
        return 1;
    }
    // ORVANE_BENCH_APP: another build of the program (a copy, so that a rebuild does not change
    // it half-way through the run).
    const char* other = std::getenv("ORVANE_BENCH_APP");
    const std::string app = other && *other ? other : ORVANE_APP_PATH;
    const std::vector<std::string> all{"--align", "--deghost", "--ca"};
    std::vector<Case> cases;
    for (const char* folder : {"n3data", "n3none", "n10data", "n10none"}) {
        if (quick && folder[1] == '1') continue;
        cases.push_back({"no options", folder, {}});
        cases.push_back({"align", folder, {"--align"}});
        cases.push_back({"ghosts", folder, {"--deghost"}});
        cases.push_back({"CA", folder, {"--ca"}});
        cases.push_back({"all three", folder, all});
    }
    // What the program holds of its own when it makes the estimate: a run that merges nothing
    // (a help text) shows it.
    const bench::ChildRun idle = bench::runChild({app, "--help"});
    const double idleMB = double(idle.usage.ru_maxrss) / 1024.0;
    std::printf("command line, 24 MP frames (6000x4000 JPEG): the estimate against the peak resident memory of the run\n"
                "(whole: target at most 1.3 times) and against its growth over the program's own %.0f MB (target at\n"
                "least 1.0)\n",
                idleMB * 1.048576);
    std::printf("%-8s %-10s %9s %9s %9s %6s %6s %s\n", "frames", "options", "estimate", "peak", "growth", "/peak",
                "/growth", quick ? "" : "  lowest ulimit -v that runs; just below it");
    const fs::path out = dir / "out.jpg";
    int outside = 0;
    for (const Case& c : cases) {
        const std::vector<std::string> frames = framesIn(dir / c.folder);
        QVHDRProcessorSettings settings;
        for (const std::string& o : c.options) {
            settings.align = settings.align || o == "--align";
            settings.ghostReduction = settings.ghostReduction || o == "--deghost";
            settings.chromaticAberrationCorrection = settings.chromaticAberrationCorrection || o == "--ca";
        }
        std::vector<MergeFrameShape> shapes(frames.size(), MergeFrameShape{std::uint64_t(kWidth) * kHeight, true, false});
        const double estimate = double(mergeBytesNeeded(shapes, settings)) / 1e6;
        std::vector<std::string> args{app};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", out.string()});
        args.insert(args.end(), frames.begin(), frames.end());
        const bench::ChildRun r = bench::runChild(args);
        const double peak = double(r.usage.ru_maxrss) / 1024.0 * 1.048576, growth = peak - idleMB * 1.048576;
        if (r.status != 0 || estimate > 1.3 * peak || estimate < growth) ++outside;
        const std::string frameCount = std::to_string(frames.size()) + (c.folder[2] == 'd' || c.folder[3] == 'd' ? " data" : " none");
        std::printf("%-8s %-10s %6.0f MB %6.0f MB %6.0f MB %6.2f %6.2f%s", frameCount.c_str(), c.name, estimate, peak,
                    growth, estimate / peak, estimate / growth, r.status != 0 ? " (failed)" : "");
        if (!quick) {
            // The lowest limit that runs, found by halving between nothing and twice the need.
            std::uint64_t lo = 256ull << 20, hi = std::uint64_t(4 * (idleMB + estimate) * 1e6 * 1.2);
            LimitedRun below;
            while (hi - lo > (32ull << 20)) {
                const std::uint64_t mid = (lo + hi) / 2;
                const LimitedRun t = runUnder(args, mid);
                if (t.status == 0) hi = mid;
                else lo = mid, below = t;
            }
            const bool upFront = below.said.find("There is not enough memory to merge these pictures: they need") !=
                                 std::string::npos;
            if (!upFront) ++outside;
            std::printf("   %6.0f MB; %s", double(hi) / (1 << 20),
                        upFront ? "refused up front" : ("part-way: " + below.said).c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // The 192 MP picture on the command line under address-space limits about its need: written,
    // or refused before it begins, never failing part-way.
    if (!quick) {
        for (const double gb : {7.6, 8.0, 8.5}) {
            const LimitedRun t = runUnder({app, "-o", out.string(), (dir / "p192.jpg").string()}, std::uint64_t(gb * 1e9));
            const bool upFront =
                t.said.find("There is not enough memory to open this picture: it needs about") != std::string::npos;
            if (t.status != 0 && !upFront) ++outside;
            std::printf("192 MP picture under ulimit -v %.1f GB: %s\n", gb,
                        t.status == 0 ? "written" : upFront ? ("refused up front: " + t.said).c_str()
                                                              : ("failed part-way: " + t.said).c_str());
            std::fflush(stdout);
        }
    }
    // The document's export of the 3-frame merge's size, through a new document's stack.
    const bench::ChildRun exp = bench::runChild({argv[0], "--export", framesIn(dir / "n3data")[1]}, true);
    unsigned long long est = 0, before = 0, peak = 0;
    if (std::sscanf(exp.out.c_str(), "estimate %llu before %llu peak %llu", &est, &before, &peak) == 3 && peak > before) {
        // The document holds its pictures before the export begins: only the growth is the export's.
        const double ratio = double(est) / double(peak - before);
        if (ratio < 1.0 || ratio > 1.3) ++outside;
        std::printf("document export, 24 MP, new stack: estimate %.0f MB, growth %.0f MB, ratio %.2f\n", est / 1e6,
                    (peak - before) / 1e6, ratio);
    } else {
        ++outside;
        std::printf("document export failed (status %d)\n", exp.status);
    }
    std::printf("%d case(s) outside their targets or not refused up front (target 0)\n", outside);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
