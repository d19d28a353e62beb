#pragma once
// The mark of a program that speaks the plug-in mode. Host plug-ins and the bridge start a
// program only when its file carries these bytes: a path they are handed from outside (a
// setting, an environment variable, a switch, PATH) is never run blind.
//
// The mark lives once, unmasked, in the object that parses the hosts' switches, so every program
// that answers them carries it. Whoever looks for it holds it masked (each byte XOR 0x5A), so a
// checker never marks itself.

#include <cstddef>
#include <string>

namespace QVApplicationMark {

inline constexpr unsigned char kMaskedBytes[] = {
    0x15, 0x28, 0x2c, 0x3b, 0x34, 0x3f, 0x12, 0x1e, 0x08, 0x0a, 0x28, 0x35, 0x75, 0x2a, 0x36, 0x2f,
    0x3d, 0x77, 0x33, 0x34, 0x77, 0x37, 0x35, 0x3e, 0x3f, 0x75, 0x62, 0x1f, 0x6e, 0x6b, 0x19, 0x6a,
    0x1e, 0x68, 0x77, 0x6f, 0x18, 0x6d, 0x1b, 0x77, 0x6e, 0x1c, 0x69, 0x63, 0x77, 0x1b, 0x6c, 0x1f,
    0x69, 0x77, 0x63, 0x6b, 0x1e, 0x6a, 0x6d, 0x19, 0x68, 0x1c, 0x6f, 0x18, 0x62, 0x6e};
inline constexpr unsigned char kMask = 0x5A;

// The mark's bytes, unmasked at run time.
inline std::string bytes() {
    std::string out;
    out.reserve(sizeof(kMaskedBytes));
    for (unsigned char c : kMaskedBytes) out.push_back(static_cast<char>(c ^ kMask));
    return out;
}

// The mark as the program carries it (defined with the switches' parser).
extern const char kCarried[];

}  // namespace QVApplicationMark
