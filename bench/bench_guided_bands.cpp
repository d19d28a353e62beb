// The banded exact guided filters of the layer stack on a 24-megapixel picture (6000 x 4000), in
// the shapes the stack uses (four channels at radii 122, 14 and 5, one channel at 135), side by
// side with the plain forms of the box means (portable horizontal passes, one row at a time),
// which give the same bytes. The two are run in turn several times and each keeps its best wall
// and processor time, so a busy machine disturbs the comparison less.
//
//   bench_guided_bands [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernels/BlurEngine.h"
#include "kernels/guided_filter.h"
#include "kernels/work_plane.h"

namespace {

double processorMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    const int w = 6000, h = 4000, rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qv::kern::WorkBlockReuse keep;  // as in a render: work planes come back for the next run
    std::vector<float> argb(static_cast<std::size_t>(w) * h * 4), gray(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < argb.size(); ++i)
        argb[i] = 0.5f + 0.4f * std::sin(static_cast<float>(i % 100003) * 0.001f) * std::cos(static_cast<float>(i % 7919) * 0.37f);
    for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = argb[i * 4 + 1];
    std::atomic<float> sink{0.0f};
    const struct {
        const char* name;
        bool fourChannels;
        float radius;
    } shapes[] = {{"ARGB r122 (Shadows, Structure)", true, 122}, {"gray r135 (Highlights/Midtones)", false, 135},
                  {"ARGB r14 (Smart Blur)", true, 14}, {"ARGB r5 (Smart Blur)", true, 5}};
    std::printf("%-34s %22s %22s\n", "", "fast forms", "plain forms");
    for (const auto& s : shapes) {
        double wall[2] = {1e30, 1e30}, cpu[2] = {1e30, 1e30};
        for (int i = 0; i < rounds; ++i)
            for (int plain = 0; plain < 2; ++plain) {
                qv::kern::usePlainBoxRowsForTests(plain == 1);
                const double c0 = processorMs();
                const auto t0 = std::chrono::steady_clock::now();
                auto piece = [&](std::size_t, std::size_t, std::size_t count, const float* f) {
                    if (count > 1000000) sink = f[0];
                };
                const bool ran = s.fourChannels
                                     ? guided_filter_argb_pieces(argb.data(), w, h, s.radius, 0.1f, 0, piece)
                                     : guided_filter_gray_pieces(gray.data(), w, h, s.radius, 0.1f, 0, piece);
                wall[plain] = std::min(wall[plain], std::chrono::duration<double, std::milli>(
                                                        std::chrono::steady_clock::now() - t0).count());
                cpu[plain] = std::min(cpu[plain], processorMs() - c0);
                if (!ran) return 1;
            }
        qv::kern::usePlainBoxRowsForTests(false);
        std::printf("%-34s %7.1f ms (cpu %6.0f) %7.1f ms (cpu %6.0f)\n", s.name, wall[0], cpu[0], wall[1], cpu[1]);
    }
    return 0;
}
