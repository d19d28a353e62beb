// Build step: writes the working-space and ProPhoto ICC profiles into a resource folder.
// Usage: orvane_make_icc_profiles <folder>

#include <cstdio>

#include "image/ColorSpace.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    if (!qv::writeProfileResources(argv[1])) {
        std::fprintf(stderr, "cannot write the ICC profiles into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
