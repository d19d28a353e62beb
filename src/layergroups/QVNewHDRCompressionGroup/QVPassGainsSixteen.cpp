// The pass gains sixteen lanes a vector. This file is built for processors with 512-bit vectors
// throughout and is entered only where the processor has them; it holds nothing else, so no code
// built here stands in for code of other files.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("arch=x86-64-v4")

#include "layergroups/QVNewHDRCompressionGroup/QVPassGainLanes.h"

std::size_t qvlg::passgains::sixteens(const float* F, float* L, float* gain, std::size_t count, float exponentScale,
                                      One one) {
    const std::size_t x = runs<8, qv::kern::FloatLanes16>(F, L, gain, 0, count, exponentScale, one);
    return runs<1, qv::kern::FloatLanes16>(F, L, gain, x, count, exponentScale, one);
}
#endif
