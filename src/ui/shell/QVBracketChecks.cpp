/*
 * Turns image files into small descriptions and compares them to decide whether they can be merged
 * as one bracket. Given paths, run() first describes each file, then hands the descriptions to the
 * overload that does the checking, which touches no file itself. The checks go from unreadable
 * files to type, size, bit depth and DNG version, and later ones rely on earlier ones having
 * passed. Texts go through the localisation lookup before values are put in, so translations must
 * keep the placeholders.
 */
#include "ui/shell/QVBracketChecks.h"

#include <cstdio>
#include <filesystem>

#include "image/ImageIO.h"
#include "image/Properties.h"
#include "services/QVSLocalization.h"

namespace {

std::string tr(const char* key) { return QVSLocalization::localizedStringForKey(key, ""); }

std::string format(const std::string& pattern, std::initializer_list<long long> values) {
    // The pattern's "%d" in order; nothing else of printf is used.
    std::string out;
    // Values are used up from left to right. A "%d" left over when they run out is copied as it
    // stands, and surplus values are ignored.
    auto v = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd' && v != values.end()) {
            out += std::to_string(*v++);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace

QVBracketFrame QVBracketFrame::describe(const std::string& path) {
    QVBracketFrame f;
    f.path = path;
    auto source = qv::ImageSource::createWithPath(path);
    // The path is already set, so the caller can still name the file that did not open.
    if (!source) return f;
    f.readable = true;
    f.type = source->type();
    const qv::PropDict& p = source->properties();
    // A negative value is clamped before the cast, since -1 would otherwise become a huge unsigned
    // width. A missing property leaves 0, which is then compared like any other size.
    if (const auto* w = qv::propFind(p, qv::prop::kPixelWidth)) f.width = std::uint64_t(std::max<std::int64_t>(0, qv::propInteger(*w)));
    if (const auto* h = qv::propFind(p, qv::prop::kPixelHeight)) f.height = std::uint64_t(std::max<std::int64_t>(0, qv::propInteger(*h)));
    if (const auto* d = qv::propFind(p, qv::prop::kDepth)) f.bitsPerComponent = qv::propInteger(*d);
    if (const qv::PropDict* dng = qv::propSubDict(p, qv::prop::kDNG))
        if (const auto* v = qv::propFind(*dng, qv::prop::kDNGBackwardVersion); v && v->isArray())
            for (const auto& n : v->arrayValue()) f.dngBackwardVersion.push_back(n.integerValue());
    return f;
}

QVBracketAlert QVBracketChecks::couldNotLoad(const std::string& path) {
    std::string text = tr("Could not load file: %@");
    const std::string name = std::filesystem::path(path).filename().string();
    // Only the first placeholder is replaced; a translation without one is shown unchanged,
    // without the file name.
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
    return {tr("Error"), text, {tr("OK")}};
}

QVBracketChecks::Result QVBracketChecks::run(const std::vector<std::string>& paths) {
    std::vector<QVBracketFrame> frames;
    frames.reserve(paths.size());
    for (const auto& p : paths) frames.push_back(QVBracketFrame::describe(p));
    return run(frames);
}

QVBracketChecks::Result QVBracketChecks::run(const std::vector<QVBracketFrame>& frames) {
    Result r;
    // Unreadable files are looked for in a pass of their own, because their empty type and zero
    // size would otherwise be reported as a mismatch.
    for (const QVBracketFrame& f : frames)
        if (!f.readable) {
            r.failed = Check::Sources;
            r.alerts.push_back(couldNotLoad(f.path));
            return r;
        }
    // An empty bracket passes, and front() below needs at least one frame.
    if (frames.empty()) return r;
    const QVBracketFrame& first = frames.front();
    for (const QVBracketFrame& f : frames)
        if (f.type != first.type) {
            r.failed = Check::Formats;
            r.alerts.push_back({tr("Error"), tr("All images should have the same file extension."), {tr("OK")}});
            return r;
        }
    // Comparing with the first frame is enough, as equality with it makes all equal. The alert
    // counts from one: i = 2 gives "First image is 6000x4000 but image #3 is 4000x6000."
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const QVBracketFrame& f = frames[i];
        if (f.width != first.width || f.height != first.height) {
            r.failed = Check::Sizes;
            r.alerts.push_back({tr("Images do not have the same width and height."),
                                format(tr("First image is %dx%d but image #%d is %dx%d."),
                                       {(long long)first.width, (long long)first.height, (long long)(i + 1),
                                        (long long)f.width, (long long)f.height}),
                                {tr("OK")}});
            return r;
        }
    }
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (frames[i].bitsPerComponent != first.bitsPerComponent) {
            r.failed = Check::BitsPerComponent;
            r.alerts.push_back({tr("Error"), tr("Images do not have the same number of bits per channel."), {}});
            return r;
        }
    // Every offending file has its alert, in the order the files were given.
    // "1.4 or later": a later major version is refused too.
    const auto refused = [](const std::vector<std::int64_t>& v) {
        // {1, 4, 0, 0} and {2, 0} are refused, {1, 3, 0, 0} passes. With fewer than two numbers,
        // as for a file without the tag, nothing is refused.
        return v.size() >= 2 && (v[0] > 1 || (v[0] == 1 && v[1] >= kRefusedDNGMinor));
    };
    // Unlike the checks above, this loop does not return at the first hit, so the alerts add up.
    for (const QVBracketFrame& f : frames)
        if (refused(f.dngBackwardVersion)) {
            r.failed = Check::DNGVersion;
            r.alerts.push_back({tr("Error"),
                                tr("We will add more DNG formats in the future, but in the meantime, you can export to "
                                   "multiple JPGs or TIFFs and import those into Orvane HDR Pro."),
                                {tr("OK")}});
        }
    return r;
}
