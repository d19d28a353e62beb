// Each pointwise adjustment effect of the first-layer stack (its group at the middle setting, and
// Whites/Blacks of the Tone group at the adjustments bench's middle setting) on
// its own, over the 24 MP merged image: the best of `runs` in-place passes, each from a fresh copy
// of the input, so effects do not feed each other. With `threads` (1 for one), the passes run on
// that many workers, which keeps the figures steady on a busy machine. Beside the wall time it
// prints the best processor time (user, all threads), which a shared machine disturbs less.
//
//   bench_pointwise [runs] [effect-name-part] [threads]   (the colour temperature kernel: "ColorTemperature";
//   the canvas's texture bytes of the whole image: "TextureBytes"; the byte box filter over the
//   green channel as bytes, radius 20: "ByteBoxInterior")


#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/effects/AdjustmentSettings.h"
#include "BenchPeer.h"
#include "effects/QVClassRegistry.h"
#include "foundation/Parallel.h"
#include "kernels/ColorTemperature.h"
#include "kernels/byte_box_interior.h"
#include "layergroups/QVLayerGroups.h"
#include "ui/canvas/QVColorCube.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    std::unique_ptr<qv::ScopedThreadLimit> limit;
    if (argc > 3) limit = std::make_unique<qv::ScopedThreadLimit>(static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))));
    QVRegisterLayerGroupClasses();
    const int W = 6000, H = 4000;
    QVImage::Ref full = bench::largeMergedImage(W, H);
    if (!full) return 1;
    QVImage::Ref work = full->copy();
    if (!work) return 1;
    const qv::Size original{double(W), double(H)};
    const QVCamData cam = QVDefaultCamData();
    // The best of `runs` passes, each over a fresh copy of the input after prepare(), which is not timed.
    auto timePasses = [&](const std::string& name, auto prepare, auto pass) {
        auto userMs = [] {
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            return u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3;
        };
        double best = 1e30, bestUser = 1e30;
        for (int r = 0; r < runs; ++r) {
            std::memcpy(work->data(), full->data(), std::size_t(W) * H * 16);
            prepare();
            const double u0 = userMs();
            const auto t0 = std::chrono::steady_clock::now();
            pass();
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            bestUser = std::min(bestUser, userMs() - u0);
        }
        std::printf("  %-44s %8.1f ms  (user %8.1f ms)\n", name.c_str(), best, bestUser);
    };
    const char* pointwise[] = {"QVColorGroupS", "QVToolGraduatedNaturalDensityGroup", "QVCurveGroup",
                               "QVColorFilterGroup", "QVSplitToningGroup", "QVVignetteGroup", "QVFinalGroup"};
    // The pointwise Tone effect, Whites/Blacks, at the adjustments bench's middle setting.
    const char* pointwiseTone[] = {"QVBlackWhiteClippingEffect"};
    for (const auto& g : QVMakeNewLayerGroups(0)) {
        const bool tone = g->identifier() == "QVToneGroup";
        if (!tone && std::find(std::begin(pointwise), std::end(pointwise), g->identifier()) == std::end(pointwise)) continue;
        lgtest::applySetting(g, 0);
        for (const auto& e : g->effects()) {
            if (tone) {
                if (std::find(std::begin(pointwiseTone), std::end(pointwiseTone), e->archiveClassName()) == std::end(pointwiseTone))
                    continue;
                for (const auto& p : e->parameters())
                    if (!p->identifier().empty()) p->setValue(p->defaultValue() + 0.25f * (p->maxValue() - p->defaultValue()));
            }
            if (e->bypassOnDefaultParametersForCamData(cam) && !e->hasChangedValues()) continue;
            if (e->archiveClassName().find(only) == std::string::npos) continue;
            std::unique_ptr<QVPreprocessor> pre;
            timePasses(
                e->archiveClassName(),
                [&] {
                    pre = std::make_unique<QVPreprocessor>();
                    pre->setImage(work, full, original, qv::Rect{0, 0, double(W), double(H)}, cam);
                },
                [&] { e->processImage(work, work, nullptr, *pre); });
        }
    }
    // The colour temperature's gains (the white balance of raw and bracketed pictures), in place.
    if (std::string("ColorTemperature").find(only) != std::string::npos)
        timePasses("ColorTemperature", [] {},
                   [&] { VLFX_ColorTemperatureKeepAlphaF(work->data(), work->data(), W, H, 3600.0f, 1.1f); });
    if (std::string("TextureBytes").find(only) != std::string::npos) {
        std::vector<std::uint8_t> bytes(std::size_t(W) * H * 4);
        timePasses("TextureBytes", [] {}, [&] { qvcanvas::fillTextureBuffer(*work, bytes.data()); });
    }
    if (std::string("ByteBoxInterior").find(only) != std::string::npos) {
        const int r = 20;
        std::vector<unsigned char> plane(std::size_t(W) * H), out(plane.size());
        for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = qvcanvas::textureByte(full->data()[4 * i + 2]);
        timePasses("ByteBoxInterior", [] {},
                   [&] { qv::kern::byteBoxInterior(plane.data(), W, out.data(), W, W - 2 * r, H - 2 * r, r); });
    }
    return 0;
}
