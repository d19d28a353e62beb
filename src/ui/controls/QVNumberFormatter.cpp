/*
 * Scans numbers by hand to fix exactly which characters belong to one, then lets from_chars
 * convert that stretch. Formatting an object turns it into text, parses it with the subclass's
 * getObjectValue and writes the result with its stringValue, so shown values obey the same limits
 * as typed ones. Checking text while it is typed uses the subclass's partialScan instead. The
 * scanners move the position only on success.
 */
#include "ui/controls/QVNumberFormatter.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "effects/QVEffectsSupport.h"

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::string> QVNumberFormatter::stringForObjectValue(const QVFormatterObject& object) const {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&object)) {
        text = *s;
    } else if (const auto* d = std::get_if<double>(&object)) {
        // The object's own text is the shortest one that reads back as the same double.
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *d);
        if (ec != std::errc()) return std::nullopt;
        text.assign(buffer, end);
    } else {
        return std::nullopt;
    }
    double value = 0;
    // With the integer formatter 3.7 becomes the text "3.7", parses to 3 and comes back as "3".
    if (!getObjectValue(&value, text, nullptr)) return std::nullopt;
    return stringValue(value);
}

bool QVNumberFormatter::isPartialStringValid(std::string_view partial) const {
    if (partial.empty()) return true;
    // A lone minus has no digits and would fail the scan, yet a negative number must be able to
    // begin with it.
    if (partial.size() == 1 && partial[0] == '-') return true;
    std::size_t pos = 0;
    // The scan may stop early and still succeed, so the end is checked too: "12a" scans as 12 with
    // one character left and is refused.
    return partialScan(partial, pos) && pos == partial.size();
}

bool QVNumberFormatter::scanFloat(std::string_view s, std::size_t& pos, float& out, bool skipSpace) {
    std::size_t i = pos;
    if (skipSpace)
        while (i < s.size() && isSpace(s[i])) ++i;
    const std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" are numbers while "." and
    // "-" are not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        // The exponent is taken only if it has a digit; "12e" reads as 12 and leaves the position
        // at the "e".
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) ++j;
            i = j;
        }
    }
    // from_chars takes no leading '+'.
    std::size_t numberStart = start;
    if (s[numberStart] == '+') ++numberStart;
    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data() + numberStart, s.data() + i, value);
    if (ec == std::errc::result_out_of_range) {
        value = (s[start] == '-') ? -HUGE_VAL : HUGE_VAL;
    } else if (ec != std::errc() || ptr != s.data() + i) {
        return false;
    }
    // Results carry float precision: 16777217 is read as 16777216.
    out = static_cast<float>(value);
    pos = i;
    return true;
}

// Checks the form only and computes no value, so a run of digits of any length passes.
bool QVNumberFormatter::scanInt(std::string_view s, std::size_t& pos) {
    std::size_t i = pos;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t digitsStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == digitsStart) return false;
    pos = i;
    return true;
}

bool QVNumberFormatter::scanWholeFloat(std::string_view s, float& out) {
    std::size_t pos = 0;
    if (!scanFloat(s, pos, out, true)) return false;
    while (pos < s.size() && isSpace(s[pos])) ++pos;
    return pos == s.size();
}

std::string QVNumberFormatter::conversionError() { return QVLocalizedString("Couldn\u2019t convert to float"); }
