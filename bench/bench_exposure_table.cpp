// The exposure curves' tables (65535 entries of a 17-point Lagrange polynomial each), as the first
// render that reads a curve makes them. Prints the best time of each curve's table; the thread
// count is the processors the program may use (taskset).
// Arguments: [runs].

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchTiming.h"
#include "kernels/exposure.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<float> C(CExposure::N);
    const CTableCurveDarkness darkness;
    const CTableCurveLightness lightness;
    const double dark = bench::bestMsAfterWarmUp([&] { darkness.get(C.data()); }, runs);
    const double light = bench::bestMsAfterWarmUp([&] { lightness.get(C.data()); }, runs);
    std::printf("darkness table %.3f ms   lightness table %.3f ms   best of %d\n", dark, light, runs);
    return 0;
}
