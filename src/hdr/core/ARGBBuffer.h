#pragma once
// One image as the merge pipeline hands it out: interleaved float A, R, G, B, rows packed,
// malloc'd. Whoever receives the record owns `data` and releases it with free().

#include <cstdint>

struct ARGBBuffer {
    float* data = nullptr;
    uint64_t width = 0;
    uint64_t height = 0;
};
