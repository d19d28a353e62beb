// Saving and reopening a native document of a 24 MP merge (6000 x 4000 float pixels) with three
// layers and a painted mask, side by side with OpenImageIO writing and reading the same merged
// pixels as a float TIFF. Save: the document written to disk; reopen: the file read and the merged
// image decoded, ready for the layer controller (not yet rendered). Each side runs once to warm up,
// then a few times; the best time counts.
// Prints both times and their ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include "BenchTiming.h"
#include "document/QVDocument.h"
#include "document/QVDocumentFile.h"
#include "foundation/Dispatch.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layercore/QVImageProcessingQueue.h"

namespace {

// Each side is warmed up first: on virtual machines the first touch of memory the system has
// not handed out for a while costs several times the work itself, and without a warm-up that
// cost falls on whichever side happens to run first after a large free.
double seconds(const std::function<void()>& f, int runs) { return bench::bestMsAfterWarmUp(f, runs) / 1e3; }

void report(const char* what, double ours, double peer) {
    std::printf("%-8s ours %8.1f ms   OpenImageIO float TIFF %8.1f ms   ratio %.2f (limit 1.50)\n", what, ours * 1e3,
                peer * 1e3, ours / peer);
}

void drain(qv::MainQueue& main) {
    for (int i = 0; i < 100; ++i) {
        runSynchronouslyOnImageProcessingQueue([] {});
        if (main.pump() == 0 && !main.hasPending()) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Optional width and height for profiling smaller cases.
    const std::size_t w = argc > 3 ? std::size_t(std::atol(argv[2])) : 6000;
    const std::size_t h = argc > 3 ? std::size_t(std::atol(argv[3])) : 4000;
    qv::MainQueue main("bench-main");
    main.useManualClock(true);
    QVSetLayersMainQueue(&main);

    auto* buf = static_cast<float*>(qv::allocPixels(w * h * 16));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = buf + 4 * (y * w + x);
            p[0] = 1.0f;
            p[1] = 0.02f + 3.0f * float(x) / float(w) * (1.0f + 0.1f * float((x * 7 + y * 3) % 11) / 11.0f);
            p[2] = 0.05f + 2.0f * float(y) / float(h);
            p[3] = 0.01f + 1.5f * float((x + y) % 997) / 997.0f;
        }
    auto image = QVImage::withBuffer(buf, w, h);

    auto doc = QVDocument::make();
    auto controller = doc->layerController();
    controller->setImage(image);
    drain(main);
    auto second = controller->addLayerAboveLayer(controller->layers().front());
    auto third = controller->addLayerAboveLayer(second);
    drain(main);
    if (!second || !third || !third->mask()) {
        std::fprintf(stderr, "the layer stack could not be built\n");
        return 1;
    }
    third->mask()->clear();
    third->mask()->beginGrouping();
    for (int i = 0; i < 20; ++i)
        third->mask()->updateAtRelativePointWithRadius({0.2 + 0.03 * i, 0.5 + 0.01 * i}, 0.05, 1.0);
    third->mask()->endGrouping();
    drain(main);

    char dirTemplate[] = "/tmp/bench_document_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string qvor = std::string(dir) + "/merge.qvor";
    const std::string tiff = std::string(dir) + "/merge.tif";
    std::printf("document: %zu x %zu float merge, %zu layers, one painted mask\n", w, h, controller->layers().size());

    bool ok = true;
    const double ourSave = seconds(
        [&] {
            std::string error;
            if (!doc->saveToPath(qvor, &error)) {
                std::fprintf(stderr, "save failed: %s\n", error.c_str());
                ok = false;
            }
        },
        runs);
    const auto peerWrite = [&] {
        auto out = OIIO::ImageOutput::create(tiff);
        OIIO::ImageSpec spec(int(w), int(h), 4, OIIO::TypeDesc::FLOAT);
        // Uncompressed, as our document stores its pixels: the fastest the peer can be.
        spec.attribute("compression", "none");
        ok = out && out->open(tiff, spec) && out->write_image(OIIO::TypeDesc::FLOAT, buf) && out->close() && ok;
    };
    const double peerSave = seconds(peerWrite, runs);
    // Our saves are flushed to disk before they replace the file; the peer's write is not. For
    // information, the peer's write followed by the same flush.
    const double peerDurableSave = seconds(
        [&] {
            peerWrite();
            const int fd = ::open(tiff.c_str(), O_RDONLY | O_CLOEXEC);
            ok = fd >= 0 && ::fsync(fd) == 0 && ok;
            if (fd >= 0) ::close(fd);
        },
        runs);
    const double ourOpen = seconds(
        [&] {
            auto reopened = QVDocument::make();
            std::string error;
            if (!reopened->readFromPath(qvor, &error)) {
                std::fprintf(stderr, "reopen failed: %s\n", error.c_str());
                ok = false;
                return;
            }
            if (!reopened->loadImage(true, nullptr, &error)) {
                std::fprintf(stderr, "decode failed: %s\n", error.c_str());
                ok = false;
            }
        },
        runs);
    const double peerOpen = seconds(
        [&] {
            auto in = OIIO::ImageInput::open(tiff);
            auto* pixels = static_cast<float*>(qv::allocPixels(w * h * 16));
            ok = in && in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, pixels) && ok;
            std::free(pixels);
        },
        runs);
    report("save", ourSave, peerSave);
    report("reopen", ourOpen, peerOpen);
    std::printf("(for information: the peer's TIFF flushed to disk as our saves are, %.1f ms, ratio %.2f)\n",
                peerDurableSave * 1e3, ourSave / peerDurableSave);
    std::error_code ec;
    std::printf("sizes: document %.0f MB, TIFF %.0f MB\n", double(std::filesystem::file_size(qvor, ec)) / 1e6,
                double(std::filesystem::file_size(tiff, ec)) / 1e6);
    std::filesystem::remove_all(dir, ec);
    QVSetLayersMainQueue(nullptr);
    return ok ? 0 : 1;
}
