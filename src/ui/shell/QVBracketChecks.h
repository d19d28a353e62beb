#pragma once
// The merge dialog's checks of a bracket, in their order: every file opens, all share one image
// type, one pixel size and one number of bits per channel, and no DNG file needs a newer DNG
// version than 1.3 (a
// backward version of 1.4 or later is refused). The first check that fails stops the others, and each failure is described
// by the alerts to show (the DNG check gives one alert per offending file, in path order).

#include <cstdint>
#include <string>
#include <vector>

struct QVBracketFrame {
    std::string path;
    bool readable = false;  // opens completely (and, once tried, decodes)
    std::string type;       // uniform type identifier of the file's format
    std::uint64_t width = 0, height = 0;
    std::int64_t bitsPerComponent = 0;
    std::vector<std::int64_t> dngBackwardVersion;  // empty: not a DNG, or no such tag

    // What the checks need of a file, read from its header (nothing is decoded).
    static QVBracketFrame describe(const std::string& path);
};

struct QVBracketAlert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;  // empty: the single default button
};

class QVBracketChecks {
public:
    enum class Check { None, Sources, Formats, Sizes, BitsPerComponent, DNGVersion };
    struct Result {
        Check failed = Check::None;  // None: every check passed
        std::vector<QVBracketAlert> alerts;
        bool passed() const { return failed == Check::None; }
    };

    // The second number of the DNG backward version from which a file is refused.
    static constexpr std::int64_t kRefusedDNGMinor = 4;

    static Result run(const std::vector<QVBracketFrame>& frames);
    static Result run(const std::vector<std::string>& paths);
    // The alert of a file that cannot be read (also used when its preview could not be made).
    static QVBracketAlert couldNotLoad(const std::string& path);
};
