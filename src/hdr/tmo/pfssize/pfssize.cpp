/*
 * Resizes the frames of a pfs stream, or one frame held in memory, channel by channel.
 * resizeFrames parses its arguments into an Options record, then for each frame read derives the
 * new size, checks it, resamples into a new frame and writes that out; CreateResizedFrame takes
 * the size from its caller and shares the check and the copy. Both end in resampleArray, which
 * copies, averages or interpolates depending on how the two sizes compare. The size check has to
 * precede the copy, since it rejects empty sizes.
 */
#include "hdr/tmo/pfssize/pfssize.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Parallel.h"
#include "hdr/tmo/TmoCommon.h"

// Piecewise cubic of the Mitchell-Netravali family; x is a distance, so callers pass fabs. The
// pieces meet: at x = 1 both give 0.3333 / 6, about 0.056, and at x = 2 the value reaches 0.
// Between 1 and 2 it is negative (about -0.035 at 1.5), so an enlarged edge can overshoot the
// input range.
float MitchellFilter::getValue(float x) {
    if (x < 1.0f) return (7.0005f * x * x * x - 12.0006f * x * x + 5.3334f) * 0.16666667f;
    if (x < 2.0f) return (-2.3331f * x * x * x + 11.9988f * x * x - 19.998f * x + 10.6656f) * 0.16666667f;
    return 0.0f;
}

void errorCheck(bool condition, const char* message) {
    if (!condition) {
        std::fprintf(stderr, "pfssize error: %s\n", message);
        throw QuietException();
    }
}

namespace {

// Element access through the contiguous storage when there is one.
struct ArrayView {
    // The const_cast lets one view type serve both sides; on a source view only get may be used,
    // since set would write into an array passed as const.
    explicit ArrayView(const pfs::Array2D* a)
        : arr(const_cast<pfs::Array2D*>(a)), raw(tmo_detail::rawData(arr)), cols(a->getCols()), rows(a->getRows()) {}
    float get(int x, int y) const { return raw ? raw[std::size_t(y) * cols + x] : (*arr)(x, y); }
    void set(int x, int y, float v) {
        if (raw)
            raw[std::size_t(y) * cols + x] = v;
        else
            (*arr)(x, y) = v;
    }
    pfs::Array2D* arr;
    float* raw;
    int cols, rows;
};

// Window centres, accumulated by repeated single-precision addition as the sampling grid
// defines them.
std::vector<float> centres(int count, float step) {
    std::vector<float> c(static_cast<std::size_t>(count));
    // Pixel centres lie at whole numbers, hence the -0.5. Reducing 4 columns to 2 gives step 2 and
    // centres 0.5 and 2.5; enlarging 2 to 4 gives step 0.5 and centres -0.25, 0.25, 0.75 and 1.25,
    // so the first can lie left of pixel 0.
    float s = step / 2.0f - 0.5f;
    for (int i = 0; i < count; ++i) {
        c[std::size_t(i)] = s;
        s += step;
    }
    return c;
}

std::unique_ptr<ResampleFilter> makeFilter(int type) {
    if (type == QVResampleMitchell) return std::make_unique<MitchellFilter>();
    if (type == QVResampleBox) return std::make_unique<BoxFilter>();
    return std::make_unique<LinearFilter>();
}

// w, h is the new size and W, H the old one. One axis may stay equal while the other changes: 100
// x 100 to 50 x 100 passes, but to 50 x 120 throws.
void checkSizes(int w, int h, int W, int H) {
    errorCheck(w >= 1 && h >= 1 && w <= 65536 && h <= 65536, "Wrong frame size");
    if (w < W || h < H)
        errorCheck(w <= W && h <= H, "Can upsample / downsample image only in both dimensions simultaneously");
}

// The result belongs to the caller. If a channel or the tags fail, the half-built frame is freed
// here, because the caller has no pointer to it yet.
pfs::Frame* resizedCopy(pfs::DOMIO& io, pfs::Frame* in, int w, int h, ResampleFilter* filter) {
    pfs::Frame* out = io.createFrame(w, h);
    try {
        pfs::ChannelIteratorPtr it(in->getChannelIterator());
        while (it->hasNext()) {
            pfs::Channel* src = it->getNext();
            pfs::Channel* dst = out->createChannel(src->getName());
            resampleArray(src, dst, filter);
        }
        pfs::copyTags(in, out);
    } catch (...) {
        io.freeFrame(out);
        throw;
    }
    return out;
}

// In a size or ratio field -1 means the option was not given, so passing -1 explicitly counts as
// leaving it out.
struct Options {
    int x = -1, y = -1, maxx = -1, maxy = -1, minx = -1, miny = -1;
    float ratio = -1.0f;
    int filter = QVResampleLinear;
    bool verbose = false;
};

// Accepts a leading decimal number and ignores what follows, so "12px" gives 12; text that doesn't
// start with a number throws.
int getIntParam(const char* name, const char* arg) {
    char* end = nullptr;
    const long v = std::strtol(arg, &end, 10);
    if (end == arg) throw pfs::Exception((std::string("Bad value for ") + name + " argument").c_str());
    return int(v);
}

float getFloatParam(const char* name, const char* arg) {
    char* end = nullptr;
    const float v = std::strtof(arg, &end);
    if (end == arg) throw pfs::Exception((std::string("Bad value for ") + name + " argument").c_str());
    return v;
}

// A shortName of 0 marks an option without a short form; it can't match, since parseOptions looks
// up only non-zero characters.
struct LongOption {
    const char* name;
    bool hasArg;
    char shortName;
};
const LongOption kOptions[] = {{"help", false, 0},  {"verbose", false, 0}, {"x", true, 'x'},
                               {"y", true, 'y'},    {"maxx", true, 0},     {"maxy", true, 0},
                               {"minx", true, 0},   {"miny", true, 0},     {"ratio", true, 'r'},
                               {"filter", true, 'f'}};

// arg is null for help and verbose; the other branches rely on parseOptions having supplied a
// value. A repeated option overwrites the earlier value.
void applyOption(Options& o, const LongOption& opt, const char* arg) {
    const std::string n = opt.name;
    if (n == "help") throw QuietException();
    if (n == "verbose") o.verbose = true;
    else if (n == "x") o.x = getIntParam("x", arg);
    else if (n == "y") o.y = getIntParam("y", arg);
    else if (n == "maxx") o.maxx = getIntParam("maxx", arg);
    else if (n == "maxy") o.maxy = getIntParam("maxy", arg);
    else if (n == "minx") o.minx = getIntParam("minx", arg);
    else if (n == "miny") o.miny = getIntParam("miny", arg);
    else if (n == "ratio") o.ratio = getFloatParam("ratio", arg);
    else if (n == "filter") {
        if (!strcasecmp(arg, "LINEAR")) o.filter = QVResampleLinear;
        else if (!strcasecmp(arg, "BOX")) o.filter = QVResampleBox;
        else if (!strcasecmp(arg, "MITCHELL")) o.filter = QVResampleMitchell;
        else throw pfs::Exception("Unknown filter. Possible values: LINEAR, BOX, MITCHELL");
    }
}

// Long options (exact name or a unique prefix, "--name value" or "--name=value") and the short
// forms "-x value" / "-xvalue", with the diagnostics of the usual option parser. Arguments that
// are not options are skipped.
Options parseOptions(int argc, char** argv) {
    Options o;
    const char* prog = argc > 0 && argv[0] ? argv[0] : "pfssize";
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) break;
        if (a[0] == '-' && a[1] == '-') {
            std::string body = a + 2, value;
            bool hasValue = false;
            if (auto eq = body.find('='); eq != std::string::npos) {
                value = body.substr(eq + 1);
                body = body.substr(0, eq);
                hasValue = true;
            }
            const LongOption* match = nullptr;
            int prefixMatches = 0;
            // An exact name ends the search and resets the count to 1. Otherwise names starting
            // with body are counted: "--fi" finds filter alone, while "--max" finds maxx and maxy,
            // so the count is 2 and the option is refused as ambiguous.
            for (const LongOption& opt : kOptions) {
                if (body == opt.name) {
                    match = &opt;
                    prefixMatches = 1;
                    break;
                }
                if (!body.empty() && std::strncmp(opt.name, body.c_str(), body.size()) == 0) {
                    match = &opt;
                    ++prefixMatches;
                }
            }
            if (!match || prefixMatches > 1) {
                if (prefixMatches > 1)
                    std::fprintf(stderr, "%s: option '--%s' is ambiguous\n", prog, body.c_str());
                else
                    std::fprintf(stderr, "%s: unrecognized option '%s'\n", prog, a);
                throw QuietException();
            }
            if (!match->hasArg) {
                if (hasValue) {
                    std::fprintf(stderr, "%s: option '--%s' doesn't allow an argument\n", prog, match->name);
                    throw QuietException();
                }
                applyOption(o, *match, nullptr);
                continue;
            }
            if (!hasValue) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "%s: option '--%s' requires an argument\n", prog, match->name);
                    throw QuietException();
                }
                // The next argument is taken whatever it looks like, and advancing i keeps it from
                // being parsed as an option: "--x -5" sets x to -5.
                value = argv[++i];
            }
            applyOption(o, *match, value.c_str());
        } else if (a[0] == '-' && a[1] != '\0') {
            const char c = a[1];
            const LongOption* match = nullptr;
            for (const LongOption& opt : kOptions)
                if (opt.shortName == c) match = &opt;
            if (!match) {
                std::fprintf(stderr, "%s: invalid option -- '%c'\n", prog, c);
                throw QuietException();
            }
            const char* value = a[2] != '\0' ? a + 2 : nullptr;
            if (!value) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", prog, c);
                    throw QuietException();
                }
                value = argv[++i];
            }
            applyOption(o, *match, value);
        }
    }
    return o;
}

// Sizes are truncated to whole pixels and can come out as 0, which checkSizes then refuses. With
// one side given the other follows the aspect ratio: 400 x 300 with x = 200 gives 300 * 200 / 400
// = 150 rows.
void newSize(const Options& o, int W, int H, int& w, int& h) {
    if (o.ratio != -1.0f) {
        w = int(float(W) * o.ratio);
        h = int(float(H) * o.ratio);
    } else if (o.x != -1 || o.y != -1) {
        if (o.x != -1 && o.y != -1) {
            w = o.x;
            h = o.y;
        } else if (o.x != -1) {
            w = o.x;
            h = int(float(H) * float(o.x) / float(W));
        } else {
            h = o.y;
            w = int(float(W) * float(o.y) / float(H));
        }
    } else {
        // The limits act one after another on the running size, each using the original aspect a.
        // Maxima come last and so win over minima. For 4000 x 2000 with maxx 1000 and maxy 400,
        // the width limit gives 1000 x 500, then the height limit 800 x 400.
        const float a = float(W) / float(H);
        w = W;
        h = H;
        if (o.minx != -1 && w < o.minx) {
            h = int(float(o.minx) / a);
            w = o.minx;
        }
        if (o.miny != -1 && h < o.miny) {
            w = int(float(o.miny) * a);
            h = o.miny;
        }
        if (o.maxx != -1 && w > o.maxx) {
            h = int(float(o.maxx) / a);
            w = o.maxx;
        }
        if (o.maxy != -1 && h > o.maxy) {
            w = int(a * float(o.maxy));
            h = o.maxy;
        }
    }
}

}  // namespace

// The filter matters only when the size grows: equal sizes are copied and a reduction averages
// without it.
void resampleArray(const pfs::Array2D* from, pfs::Array2D* to, ResampleFilter* filter) {
    if (from->getCols() == to->getCols() && from->getRows() == to->getRows()) {
        pfs::copyArray(from, to);
    } else if (to->getCols() <= from->getCols() && to->getRows() <= from->getRows()) {
        downsampleArray(from, to);
    } else {
        upsampleArray(from, to, filter);
    }
}

void downsampleArray(const pfs::Array2D* from, pfs::Array2D* to) {
    const ArrayView in(from);
    ArrayView out(to);
    const float dx = float(in.cols) / float(out.cols), dy = float(in.rows) / float(out.rows);
    const std::vector<float> sxs = centres(out.cols, dx), sys = centres(out.rows, dy);
    const float fx = dx / 2.0f, fy = dy / 2.0f;
    qv::parallel_rows(std::size_t(out.rows), [&](std::size_t y0, std::size_t y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const float sy = sys[std::size_t(y)];
            const int iy0 = std::max(0, int(std::ceil(sy - fy)));
            const int iy1 = std::min(int(std::floor(sy + fy)), in.rows - 1);
            for (int x = 0; x < out.cols; ++x) {
                const float sx = sxs[std::size_t(x)];
                // The window reaches half a step to each side of the centre, ends included, and is
                // cut at the border. For 3 columns reduced to 2 the step is 1.5 and the centres
                // 0.25 and 1.75, so the windows hold pixels 0 to 1 and 1 to 2: pixel 1 counts
                // fully in both.
                const int ix0 = std::max(0, int(std::ceil(sx - fx)));
                const int ix1 = std::min(int(std::floor(sx + fx)), in.cols - 1);
                float sum = 0.0f;
                int count = 0;
                for (int ix = ix0; ix <= ix1; ++ix)
                    for (int iy = iy0; iy <= iy1; ++iy) {
                        sum += in.get(ix, iy);
                        ++count;
                    }
                out.set(x, y, sum / float(count));
            }
        }
    }, 4);
}

void upsampleArray(const pfs::Array2D* from, pfs::Array2D* to, ResampleFilter* filter) {
    const ArrayView in(from);
    ArrayView out(to);
    const float dx = float(in.cols) / float(out.cols), dy = float(in.rows) / float(out.rows);
    const std::vector<float> sxs = centres(out.cols, dx), sys = centres(out.rows, dy);
    // S is the filter's reach in source pixels and isn't scaled by the step. The row callbacks
    // share one filter object, so getValue must not change any state in it.
    const float S = filter->getSize();
    qv::parallel_rows(std::size_t(out.rows), [&](std::size_t y0, std::size_t y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const float sy = sys[std::size_t(y)];
            const int iy0 = std::max(0, int(std::ceil(sy - S)));
            const int iy1 = std::min(int(std::floor(sy + S)), in.rows - 1);
            for (int x = 0; x < out.cols; ++x) {
                const float sx = sxs[std::size_t(x)];
                const int ix0 = std::max(0, int(std::ceil(sx - S)));
                const int ix1 = std::min(int(std::floor(sx + S)), in.cols - 1);
                float sum = 0.0f, wsum = 0.0f;
                for (int ix = ix0; ix <= ix1; ++ix)
                    for (int iy = iy0; iy <= iy1; ++iy) {
                        const float w = filter->getValue(std::fabs(sx - float(ix))) * filter->getValue(std::fabs(sy - float(iy)));
                        sum += w * in.get(ix, iy);
                        wsum += w;
                    }
                if (wsum == 0.0f) std::fprintf(stderr, "%g %g %g %g\n", double(sx), double(sy), double(dx), double(dy));
                // Dividing by the weight sum makes up for a window cut at the border. Enlarging 2
                // columns to 4 with the linear filter, the centre -0.25 sees pixel 0 alone, at
                // weight 0.75 in x, and the division restores that pixel's full value.
                out.set(x, y, sum / wsum);
            }
        }
    }, 4);
}

void resizeFrames(int argc, char** argv, FILE* in, FILE* out) {
    const Options o = parseOptions(argc, argv);
    // The option checks run before the first read, so a bad command line leaves the input stream
    // unread. Equal minimum and maximum are allowed.
    errorCheck(!((o.minx != -1 && o.maxx != -1 && o.minx > o.maxx) || (o.miny != -1 && o.maxy != -1 && o.miny > o.maxy)),
               "Min value must be lower than max value");
    const bool sizeMode = o.x != -1 || o.y != -1;
    const bool ratioMode = o.ratio != -1.0f;
    const bool minMaxMode = o.minx != -1 || o.miny != -1 || o.maxx != -1 || o.maxy != -1;
    errorCheck(int(sizeMode) + int(ratioMode) + int(minMaxMode) == 1, "Specify either size or ratio or min/max sizes");
    errorCheck(o.ratio == -1.0f || o.ratio > 0.0f, "Wrong scaling ratio");

    std::unique_ptr<ResampleFilter> filter = makeFilter(o.filter);
    pfs::DOMIO io;
    while (true) {
        pfs::Frame* frame = io.readFrame(in);
        if (!frame) break;
        pfs::Frame* resized = nullptr;
        try {
            int w = 0, h = 0;
            newSize(o, frame->getWidth(), frame->getHeight(), w, h);
            checkSizes(w, h, frame->getWidth(), frame->getHeight());
            if (o.verbose) std::fprintf(stderr, "New size: %d x %d \n", w, h);
            resized = resizedCopy(io, frame, w, h, filter.get());
            io.writeFrame(resized, out);
        } catch (...) {
            // resized is still null when the size check or the copy threw; resizedCopy has then
            // already freed its own frame.
            if (resized) io.freeFrame(resized);
            io.freeFrame(frame);
            throw;
        }
        io.freeFrame(resized);
        io.freeFrame(frame);
    }
}

pfs::Frame* CreateResizedFrame(pfs::Frame* frame, int width, int height, QVResampleFilterType type) {
    std::unique_ptr<ResampleFilter> filter = makeFilter(type);
    if (!frame) throw pfs::Exception("No frame to resize");
    checkSizes(width, height, frame->getWidth(), frame->getHeight());
    pfs::DOMIO io;
    return resizedCopy(io, frame, width, height, filter.get());
}
