/*
 * Reads CPUID into global flags. simd_detect first asks which leaves exist, then picks bits out of
 * the standard and extended feature leaves; hasSixteenLanes is separate and asks the compiler's
 * runtime instead. Flags read before simd_detect has run are 0.
 */
#include "kernels/qvsimd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

int MMX = 0, SSE = 0, SSE2 = 0, SSE3 = 0, SSSE3 = 0, SSE41 = 0, SSE42 = 0, SSE41_or_42 = 0,
    AVX = 0, FMA3 = 0, x64 = 0, SSE4a = 0, FMA4 = 0, XOP = 0;

void cpuid(int registers[4], int leaf) {
    unsigned a = 0, b = 0, c = 0, d = 0;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(static_cast<unsigned>(leaf), 0, a, b, c, d);
#else
    (void)leaf;
#endif
    registers[0] = static_cast<int>(a);
    registers[1] = static_cast<int>(b);
    registers[2] = static_cast<int>(c);
    registers[3] = static_cast<int>(d);
}

bool hasSixteenLanes() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    // A static local, so the processor is asked once, on the first call.
    static const bool has = __builtin_cpu_supports("x86-64-v4");
    return has;
#else
    return false;
#endif
}

void simd_detect() {
    int info[4];
    cpuid(info, 0);
    // Highest standard leaf; it is 0 where CPUID does not exist, which leaves the flags at 0.
    const int nIds = info[0];
    cpuid(info, static_cast<int>(0x80000000u));
    const unsigned nExIds = static_cast<unsigned>(info[0]);
    auto bit = [](int reg, int n) { return (static_cast<unsigned>(reg) >> n) & 1u ? 1 : 0; };
    if (nIds > 0) {
        cpuid(info, 1);
        MMX = bit(info[3], 23);
        SSE = bit(info[3], 25);
        SSE2 = bit(info[3], 26);
        SSE3 = bit(info[2], 0);
        SSSE3 = bit(info[2], 9);
        SSE41 = bit(info[2], 19);
        SSE42 = bit(info[2], 20);
        AVX = bit(info[2], 28);
        FMA3 = bit(info[2], 12);
    }
    // The extended range reports its own highest leaf, so this one is read only if it exists.
    if (nExIds >= 0x80000001u) {
        cpuid(info, static_cast<int>(0x80000001u));
        x64 = bit(info[3], 29);
        SSE4a = bit(info[2], 6);
        FMA4 = bit(info[2], 16);
        XOP = bit(info[2], 11);
    }
    SSE41_or_42 = (SSE41 || SSE42) ? 1 : 0;
}
