/*
 * Builds the default settings of three operators: each starts from a zeroed record with gamma 1
 * and its operator number, then fills in its own union member.
 */
#include "hdr/core/QVHDRTMOSettings.h"

#include <cstring>

namespace {

QVHDRTMOSettings zeroed(int32_t op) {
    QVHDRTMOSettings s;
    // Clears the whole union, including the bytes beyond a record shorter than the largest one.
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.gamma = 1.0f;
    s.tmoOperator = op;
    return s;
}

}  // namespace

QVHDRTMOSettings QVMantiuk06DefaultTMOSettings() {
    QVHDRTMOSettings s = zeroed(TMO_MANTIUK06);
    s.mantiuk06.contrastFactor = 2.0f;
    s.mantiuk06.saturationFactor = 1.0f;
    s.mantiuk06.detailFactor = 0.85f;
    s.mantiuk06.contrastEqualization = false;
    s.mantiuk06.pyramidLevels = 0;
    return s;
}

QVHDRTMOSettings QVFattal02DefaultTMOSettings() {
    QVHDRTMOSettings s = zeroed(TMO_FATTAL02);
    s.fattal02 = {1.0f, 0.9f, -1.0f, 0.8f, -1.0f, -1, 0.1f, 0.5f, true, true};
    return s;
}

QVHDRTMOSettings QVMillerDefaultTMOSettings() {
    QVHDRTMOSettings s = zeroed(TMO_MILLER);
    s.miller = {30.0f, 0.6f, 0.8f, 2.0f, 1.5f};
    return s;
}
