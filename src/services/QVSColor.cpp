/*
 * Turns hexadecimal colour text into channels from 0 to 1, rejecting a wrong length or a non-hex
 * digit.
 */
#include "services/QVSColor.h"

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<QVSColor> QVSColor::qvColorWithHEXString(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    std::string expanded;
    if (text.size() == 3) {
        // Each digit is doubled, so "f80" becomes "ff8800".
        for (char c : text) expanded += {c, c};
        text = expanded;
    }
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    double channels[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < text.size() / 2; ++i) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "80" gives 8 * 16 + 0 = 128, about 0.502. With six digits alpha keeps its initial 1.
        channels[i] = (hi * 16 + lo) / 255.0;
    }
    return QVSColor{channels[0], channels[1], channels[2], channels[3]};
}
