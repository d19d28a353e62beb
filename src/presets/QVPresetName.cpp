/*
 * Prepares typed preset names for use as file names and builds the key that compares them. The
 * functions share no state and do not call one another, so the order is up to the caller.
 * Validation judges the text as given: " .x" passes, but trimmed afterwards it would start with a
 * dot, so trim first. The search for a free name applies none of the rules itself.
 */
#include "presets/QVPresetName.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "presets/QVFileUtils.h"

std::string QVPresetName::trimmed(std::string_view name) {
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return std::string(name);
}

std::optional<std::string> QVPresetName::validationError(std::string_view name) {
    // Must stay first: it guarantees a character for front() below.
    if (name.find_first_not_of(" \t\r\n") == std::string_view::npos) return "A preset name cannot be empty.";
    if (name.find('/') != std::string_view::npos) return "A preset name cannot contain \"/\".";
    if (name.find('\0') != std::string_view::npos) return "A preset name cannot contain a NUL character.";
    if (name.front() == '.') return "A preset name cannot start with \".\".";
    // Room for " 999" and ".vxk2" within the 255 bytes of a file name.
    if (name.size() > 240) return "A preset name cannot be longer than 240 bytes.";
    return std::nullopt;
}

std::string QVPresetName::uniqueName(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& extension) {
    std::string candidate = name;
    for (int n = 2; n < 1000000; ++n) {
        const std::filesystem::path file = folder / (candidate + "." + extension);
        // Tests the candidate built by the previous pass: with "Warm" and "Warm 2" present, the
        // third pass finds "Warm 3" free.
        if (!QVFileUtils::isRegularFile(file)) break;
        candidate = name + " " + std::to_string(n);
    }
    return candidate;
}

std::string QVPresetName::caselessKey(std::string_view name) {
    // Invalid UTF-8 would be turned into replacement characters, making different names equal.
    for (std::int32_t i = 0, n = std::int32_t(name.size()); i < n;) {
        UChar32 c;
        // Advances i past the whole sequence and makes c negative when it is malformed.
        U8_NEXT(name.data(), i, n, c);
        if (c < 0) return std::string(name);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !nfd) return std::string(name);
    // Canonical caseless matching: NFD(fold(NFD(name))).
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), std::int32_t(name.size())));
    icu::UnicodeString folded = nfd->normalize(text, status);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can leave text undecomposed, so it is normalized again; "É" ends as "e" plus U+0301.
    folded = nfd->normalize(folded, status);
    if (U_FAILURE(status)) return std::string(name);
    std::string out;
    folded.toUTF8String(out);
    return out;
}
