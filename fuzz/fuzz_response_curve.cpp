// Reads arbitrary bytes as a saved camera response curve. Any text must load or be refused,
// never crash or overrun the three tables.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzFile.h"
#include "hdr/fusion/ResponseCurve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::File file = fuzz::openBytes(data, size);
    if (!file) return 0;
    std::vector<float> r(kResponseLevels), g(kResponseLevels), b(kResponseLevels);
    (void)responseLoad(file.get(), r.data(), g.data(), b.data(), kResponseLevels);
    return 0;
}
