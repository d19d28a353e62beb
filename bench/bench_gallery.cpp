// The merge gallery: for each shared bracket set, one contact sheet of our merge (plain, aligned,
// aligned with ghost removal, with ghost removal unaligned, each tone-mapped by a new layer's
// default adjustments as the command-line export does) beside enfuse and luminance-hdr-cli
// (Debevec merge with the sRGB response, Mantiuk 2006 operator) on the same frames, and a table of
// what ghost removal did to each set. "seconds" is the whole way from files to the 8-bit picture, tone mapping included.
//
//   bench_gallery [--set NAME]... [--out DIR] [--require-peers]
//
// Sheets go to build/bench-output/gallery/<set>.png (or DIR), beside <set>-motion.png (the motion
// estimate outlined on every frame, to check it by eye) and <set>-still-changed.png (at full size,
// red where ghost removal changed a pixel outside the estimate); our pictures as they are go to
// work/<set>/ours-*.png. A missing or failing peer is reported and its tile left grey; with
// --require-peers the program then ends with status 1.
//
// The frames are merged at their own size (1 to 2.5 MP; nothing is downscaled). Columns of the
// table, all on the part of the frame every result shows:
//   changed   pixels where ghost removal moved some channel by more than 10 levels of 255
//             against the same merge without it (aligned or plain); "still" the same among
//             pixels outside the motion estimate (which ghost removal should leave alone)
//   detail    fine detail (RMS of luma minus its 3x3 mean) outside the motion estimate, against
//             the merge one step simpler: aligned / plain, with ghost removal / without. 1.00
//             keeps the detail; above 1 adds texture (noise, JPEG blocks), below 1 blurs
//   grid      luma steps across the frames' 8x8 JPEG grid over steps elsewhere, outside the
//             motion estimate; about 1 without blocks
//   green     warm pixels of the darkest frame (a* > 12, L* > 10) that the result shows green
//             (a* < 0)
//   new col   pixels in a colour no frame shows: Lab chroma above 15 where every frame that
//             exposes the pixel well is nearly grey (chroma below 6) or shows a hue more than 60
//             degrees away, frames and result blurred 5 x 5 first (GalleryMetrics.h)
// For the sets with a known moving subject, the boxes a photographer looks at, for every result:
//   MovingCar  "plate" (x 380, y 800, 340 x 110) and "car" (x 280, y 480, 700 x 500): the
//              normalised cross-correlation of luma between the box of the result and the same box
//              of each frame alone through our default tone mapping, the best frame's score (blind
//              to brightness and contrast; a frame merged with itself scores 0.965 to 1). A double,
//              a half copy or another frame's silhouette lowers it. Target 0.93.
//   CarAway    "plate" (x 640, y 590, 300 x 90) and "car" (x 480, y 380, 760 x 560), measured as
//              MovingCar's. Target 0.93.
//   Horse      the share of the door post (x 422-467, y 150-215) with Lab a* above 30 (a red
//              ear-shaped patch; 0 % in every frame) and of the face (x 420-700, y 250-400) with
//              Lab chroma above 20 (coloured blotches), also for each frame alone. Targets 0.5 %
//              and 2 %. The face box (x 420, y 250, 280 x 150) and the muzzle left of the post
//              (x 290, y 340, 80 x 100) measured as the plates are, with the best frame's number:
//              one head from one frame scores 0.93 or more on the face, and the muzzle's best
//              frame is the face's (or none scores 0.5: no muzzle there). The share of the
//              forehead (x 420-480, y 250-330) with Lab b* below -15 (0 % in every frame; target
//              1 %).
// The motion estimate is made here from the frames alone (GalleryMetrics.h: where any two frames
// differ once their brightness is matched, grown over the fringe, with the still middle of an
// object that overlaps itself), not taken from the engine, so that a fault of the engine's own
// mask shows in the figures.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchPeer.h"
#include "ExportedPicture.h"
#include "GalleryMetrics.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/core/QVHDRProcessor.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Result {
    std::string label;
    std::string how;             // the peer's options, after the figures
    cv::Mat bgr;                 // empty when it could not be made
    cv::Point origin{0, 0};      // its first pixel in the frames' canvas
    double seconds = -1;
    std::string note;            // why it is missing
};

// Our merge with `settings`, rendered by the default layer and converted as the command-line
// export converts it (sRGB, 8 bits).
Result ourMerge(const std::vector<std::string>& paths, QVHDRProcessorSettings settings, const std::string& label) {
    Result res;
    res.label = label;
    const auto t0 = Clock::now();
    std::string error;
    QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(paths, settings, nullptr, &error);
    if (merged) res.bgr = bench::exportedPicture(merged, &error);
    if (res.bgr.empty()) {
        res.note = "failed: " + error;
        return res;
    }
    res.seconds = since(t0);
    return res;
}

bool hasExposureTimes(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        auto in = OIIO::ImageInput::open(p);
        if (!in) return false;
        const float t = in->spec().get_float_attribute("ExposureTime", 0.0f);
        in->close();
        if (!(t > 0.0f)) return false;
    }
    return true;
}

// Exposure values for frames without EXIF times, darkest first as `frames` are: from the median
// brightness ratio of pixels well exposed in both neighbours, on a 2.2 gamma. Only the peer needs
// them; our merge makes its own.
std::vector<double> estimatedEvs(const std::vector<cv::Mat>& frames) {
    std::vector<double> ev(frames.size(), 0.0);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        cv::Mat a, b;
        cv::cvtColor(frames[i - 1], a, cv::COLOR_BGR2GRAY);
        cv::cvtColor(frames[i], b, cv::COLOR_BGR2GRAY);
        std::vector<double> ratios;
        for (int r = 0; r < a.rows; r += 2)
            for (int c = 0; c < a.cols; c += 2) {
                const int va = a.at<uchar>(r, c), vb = b.at<uchar>(r, c);
                if (va >= 20 && va <= 235 && vb >= 20 && vb <= 235)
                    ratios.push_back(std::pow(vb / 255.0, 2.2) / std::pow(va / 255.0, 2.2));
            }
        double step = 1.0;
        if (!ratios.empty()) {
            std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
            step = std::log2(std::max(1.0001, ratios[ratios.size() / 2]));
        }
        ev[i] = ev[i - 1] + step;
    }
    const double mid = ev[(ev.size() - 1) / 2];
    for (double& e : ev) e -= mid;
    return ev;
}

// Where `image` sits in `reference` (a picture of the same scene and tone): the offset of its
// first pixel, found by matching the smaller inside the larger.
cv::Point placeIn(const cv::Mat& reference, const cv::Mat& image) {
    if (reference.size() == image.size()) return {0, 0};
    cv::Mat g1, g2, score;
    cv::cvtColor(reference, g1, cv::COLOR_BGR2GRAY);
    cv::cvtColor(image, g2, cv::COLOR_BGR2GRAY);
    const bool smaller = g2.cols <= g1.cols && g2.rows <= g1.rows;
    if (!smaller && !(g1.cols <= g2.cols && g1.rows <= g2.rows)) return {(g1.cols - g2.cols) / 2, (g1.rows - g2.rows) / 2};
    cv::matchTemplate(smaller ? g1 : g2, smaller ? g2 : g1, score, cv::TM_CCOEFF_NORMED);
    cv::Point best;
    cv::minMaxLoc(score, nullptr, nullptr, nullptr, &best);
    return smaller ? best : -best;
}

// A tile of size `box`: the picture fitted inside on grey, a label bar above it.
cv::Mat tile(const Result& r, cv::Size box, const std::vector<std::string>& lines) {
    const int bar = 34 * static_cast<int>(lines.size()) + 10;
    cv::Mat t(box.height + bar, box.width, CV_8UC3, cv::Scalar(60, 60, 60));
    t(cv::Rect(0, 0, box.width, bar)).setTo(cv::Scalar(25, 25, 25));
    for (std::size_t i = 0; i < lines.size(); ++i)
        cv::putText(t, lines[i], {12, 32 + 34 * static_cast<int>(i)}, cv::FONT_HERSHEY_SIMPLEX, i == 0 ? 0.95 : 0.8,
                    i == 0 ? cv::Scalar(255, 255, 255) : cv::Scalar(200, 220, 255), i == 0 ? 2 : 1, cv::LINE_AA);
    if (r.bgr.empty()) {
        cv::putText(t, r.note.empty() ? "missing" : r.note, {30, bar + box.height / 2}, cv::FONT_HERSHEY_SIMPLEX, 1.0,
                    cv::Scalar(80, 80, 255), 2, cv::LINE_AA);
        return t;
    }
    const double s = std::min(1.0, std::min(double(box.width) / r.bgr.cols, double(box.height) / r.bgr.rows));
    cv::Mat fitted;
    if (s < 1.0) cv::resize(r.bgr, fitted, cv::Size(), s, s, cv::INTER_AREA);
    else fitted = r.bgr;
    fitted.copyTo(t(cv::Rect((box.width - fitted.cols) / 2, bar + (box.height - fitted.rows) / 2, fitted.cols, fitted.rows)));
    return t;
}

std::string pct(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f %%", v * 100.0);
    return b;
}
std::string num(double v, const char* fmt = "%.2f") {
    char b[32];
    std::snprintf(b, sizeof b, fmt, v);
    return b;
}

// A box a photographer looks at in one set, and how it is measured (see the header).
struct Probe {
    const char* name;
    cv::Rect box;  // in the frames' canvas
    enum Kind { FromOneFrame, RedShare, ChromaShare, BlueShare } kind;
    double limit;  // a*, chroma or b* for the shares
};

std::vector<Probe> probesOf(const std::string& set) {
    if (set == "MovingCar") return {{"plate", {380, 800, 340, 110}, Probe::FromOneFrame, 0}, {"car", {280, 480, 700, 500}, Probe::FromOneFrame, 0}};
    if (set == "CarAway") return {{"plate", {640, 590, 300, 90}, Probe::FromOneFrame, 0}, {"car", {480, 380, 760, 560}, Probe::FromOneFrame, 0}};
    if (set == "Horse")
        return {{"post a*>30", {422, 150, 46, 66}, Probe::RedShare, 30},
                {"face chroma>20", {420, 250, 281, 151}, Probe::ChromaShare, 20},
                {"face", {420, 250, 280, 150}, Probe::FromOneFrame, 0},
                {"muzzle", {290, 340, 80, 100}, Probe::FromOneFrame, 0},
                {"forehead b*<-15", {420, 250, 60, 80}, Probe::BlueShare, -15}};
    return {};
}

// The probe's figure for a picture whose first pixel sits at `origin` of the canvas; -1 when the
// box is not inside it. For a box measured against the frames, `bestFrame` gets the best one's
// number (1 the darkest).
double probeValue(const Probe& p, const cv::Mat& bgr, cv::Point origin, const std::vector<cv::Mat>& alone,
                  int* bestFrame = nullptr) {
    const cv::Rect inPicture = (p.box - origin) & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (inPicture.area() < p.box.area() / 2) return -1;
    const cv::Rect inCanvas = inPicture + origin;
    const cv::Mat part = bgr(inPicture);
    if (p.kind == Probe::RedShare) return gallery::redShare(part, cv::Rect(0, 0, part.cols, part.rows), p.limit);
    if (p.kind == Probe::ChromaShare) return gallery::chromaShare(part, cv::Rect(0, 0, part.cols, part.rows), p.limit);
    if (p.kind == Probe::BlueShare) return gallery::blueShare(part, cv::Rect(0, 0, part.cols, part.rows), p.limit);
    std::vector<cv::Mat> parts;
    for (const cv::Mat& f : alone) parts.push_back(f(inCanvas));
    return gallery::boxFromOneFrame(part, parts, cv::Rect(0, 0, part.cols, part.rows), bestFrame);
}

// The probes of the set for every result (and, for the shares, every frame alone), each frame
// alone rendered by our default tone mapping.
void printProbes(const std::string& set, const std::vector<std::string>& paths, const std::vector<Result>& results) {
    const std::vector<Probe> probes = probesOf(set);
    if (probes.empty()) return;
    std::vector<Result> alone;
    std::vector<cv::Mat> aloneBgr;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        alone.push_back(ourMerge({paths[k]}, QVHDRProcessor::defaultQVHDRProcessorSettings(), "frame " + std::to_string(k + 1) + " alone"));
        aloneBgr.push_back(alone.back().bgr);
        if (aloneBgr.back().empty()) {
            std::printf("   boxes: frame %zu alone could not be rendered (%s)\n", k + 1, alone.back().note.c_str());
            return;
        }
    }
    std::printf("   boxes (a box: luma NCC with the best frame alone through our tone mapping, that frame's number\n"
                "   after it, 1 the darkest; a share: of the box's pixels):\n");
    std::printf("   %-34s", "result");
    for (const Probe& p : probes) std::printf(" %15s", p.name);
    std::printf("\n");
    auto row = [&](const Result& r) {
        std::printf("   %-34s", r.label.c_str());
        for (const Probe& p : probes) {
            int best = -1;
            const double v = r.bgr.empty() ? -1 : probeValue(p, r.bgr, r.origin, aloneBgr, &best);
            std::string cell = v < 0 ? "-" : p.kind == Probe::FromOneFrame ? num(v, "%.3f") : pct(v);
            if (v >= 0 && p.kind == Probe::FromOneFrame && best >= 1) cell += " f" + std::to_string(best);
            std::printf(" %15s", cell.c_str());
        }
        std::printf("\n");
    };
    for (const Result& r : results) row(r);
    if (std::any_of(probes.begin(), probes.end(), [](const Probe& p) { return p.kind != Probe::FromOneFrame; }))
        for (const Result& r : alone) row(r);
}

// Runs one set; false when a peer was missing or failed.
bool runSet(const std::string& set, const fs::path& outDir, bool& ourFailure) {
    const fs::path dir = fs::path(ORVANE_SHARED_DATA) / "brackets" / set;
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".jpg" || e.path().extension() == ".bmp" || e.path().extension() == ".png")
            paths.push_back(e.path().string());
    if (paths.size() < 2) {
        std::printf("== %s: no bracket under %s\n", set.c_str(), dir.c_str());
        ourFailure = true;
        return true;
    }
    std::vector<cv::Mat> frames;
    for (const auto& p : paths) frames.push_back(cv::imread(p, cv::IMREAD_COLOR));
    // Darkest first, as the peers and the measures want them.
    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<double> means;
    for (const auto& f : frames) means.push_back(cv::mean(f)[0] + cv::mean(f)[1] + cv::mean(f)[2]);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return means[a] < means[b]; });
    {
        std::vector<std::string> p2;
        std::vector<cv::Mat> f2;
        for (std::size_t i : order) p2.push_back(paths[i]), f2.push_back(frames[i]);
        paths.swap(p2);
        frames.swap(f2);
    }
    const cv::Size canvas = frames[0].size();
    {
        // The exposure values our merge gives the frames (measured where the files carry none).
        std::vector<std::string> sorted = paths;
        std::vector<float> evs;
        std::string why;
        if (sortPathsByEvsAndGetEvs(sorted, evs, &why)) {
            std::printf("\n== %s: our exposure values", set.c_str());
            for (float e : evs) std::printf(" %+.2f", static_cast<double>(e));
            std::printf(" EV\n");
        }
    }

    QVHDRProcessorSettings plain = QVHDRProcessor::defaultQVHDRProcessorSettings();
    QVHDRProcessorSettings aligned = plain;
    aligned.align = aligned.alignAutoCrop = true;
    QVHDRProcessorSettings deghosted = aligned;
    deghosted.ghostReduction = true;
    std::vector<Result> results;
    results.push_back(ourMerge(paths, plain, "ours, plain"));
    results.push_back(ourMerge(paths, aligned, "ours, aligned"));
    results.push_back(ourMerge(paths, deghosted, "ours, aligned + ghosts removed"));
    QVHDRProcessorSettings deghostedOnly = plain;
    deghostedOnly.ghostReduction = true;
    results.push_back(ourMerge(paths, deghostedOnly, "ours, ghosts removed"));

    const fs::path work = outDir / "work" / set;
    fs::create_directories(work, ec);
    // Our pictures as they are, to look at beside the sheet.
    const char* const names[] = {"plain", "aligned", "deghosted", "deghosted-unaligned"};
    for (std::size_t i = 0; i < results.size(); ++i)
        if (!results[i].bgr.empty()) cv::imwrite((work / ("ours-" + std::string(names[i]) + ".png")).string(), results[i].bgr);
    bool peersOk = true;
    // The peers read JPEG and TIFF but not every format we merge (luminance-hdr-cli reads no
    // BMP): they get lossless TIFF copies of such frames, darkest first as ours are.
    std::vector<std::string> peerPaths = paths;
    for (std::size_t i = 0; i < peerPaths.size(); ++i) {
        if (fs::path(peerPaths[i]).extension() == ".jpg") continue;
        peerPaths[i] = (work / ("frame" + std::to_string(i) + ".tif")).string();
        if (!cv::imwrite(peerPaths[i], frames[i])) std::printf("   cannot write %s\n", peerPaths[i].c_str());
    }
    {
        Result r;
        r.label = "enfuse";
        r.how = "defaults";
        std::vector<std::string> args{"enfuse", "-o", (work / "enfuse.tif").string()};
        args.insert(args.end(), peerPaths.begin(), peerPaths.end());
        r.seconds = bench::runPeer(args);
        if (r.seconds > 0) r.bgr = cv::imread((work / "enfuse.tif").string(), cv::IMREAD_COLOR);
        if (r.bgr.empty()) r.note = "enfuse failed or is missing", peersOk = false;
        results.push_back(r);
    }
    {
        Result r;
        r.label = "luminance-hdr-cli, mantiuk06";
        r.how = "Debevec, sRGB response";
        std::vector<std::string> args{"luminance-hdr-cli"};
        if (!hasExposureTimes(paths)) {
            // No EXIF times: the frames' exposure steps estimated from the pictures.
            std::string evs;
            for (double e : estimatedEvs(frames)) evs += (evs.empty() ? "" : ",") + num(e);
            args.insert(args.end(), {"-e", evs});
            r.how += ", EV " + evs + " estimated";
        }
        // The frames are sRGB JPEGs: the sRGB response rather than the peer's linear default.
        args.insert(args.end(), {"--hdrResponseCurve", "srgb", "--tmo", "mantiuk06", "-q", "95", "-o",
                                 (work / "luminance.jpg").string()});
        args.insert(args.end(), peerPaths.begin(), peerPaths.end());
        r.seconds = bench::runPeer(args);
        if (r.seconds > 0) r.bgr = cv::imread((work / "luminance.jpg").string(), cv::IMREAD_COLOR);
        if (r.bgr.empty()) r.note = "luminance-hdr-cli failed or is missing", peersOk = false;
        results.push_back(r);
    }

    // Everything measured on the part of the canvas every result shows.
    const cv::Mat& reference = results[0].bgr;
    cv::Rect common(0, 0, canvas.width, canvas.height);
    for (auto& r : results) {
        if (r.bgr.empty()) continue;
        if (r.bgr.size() != canvas && !reference.empty()) r.origin = placeIn(reference, r.bgr);
        common &= cv::Rect(r.origin, r.bgr.size());
    }
    auto crop = [&](const Result& r) { return r.bgr(cv::Rect(common.tl() - r.origin, common.size())); };
    const cv::Mat wholeMotion = gallery::motionEstimate(frames);
    const cv::Mat motion = wholeMotion(common);
    const cv::Mat still = motion == 0;
    const cv::Mat warm = gallery::warmMask(frames[0])(common);

    struct Row {
        double changed = -1, changedStill = -1, detail = -1, grid = -1, green = -1, newColour = -1;
    };
    std::vector<Row> rows(results.size());
    std::vector<cv::Mat> commonFrames;
    for (const cv::Mat& f : frames) commonFrames.push_back(f(common));
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].bgr.empty()) continue;
        const cv::Mat c = crop(results[i]);
        rows[i].grid = gallery::gridEdgeRatio(c, still, common.x, common.y);
        rows[i].green = gallery::greenShare(c, warm);
        rows[i].newColour = gallery::newColourShare(commonFrames, c);
    }
    const bool ours = !results[0].bgr.empty() && !results[1].bgr.empty() && !results[2].bgr.empty();
    if (!ours) ourFailure = true;
    cv::Mat changedMap;
    if (ours) {
        const cv::Mat p = crop(results[0]), a = crop(results[1]), d = crop(results[2]);
        rows[1].detail = gallery::highFrequencyRms(a, still) / gallery::highFrequencyRms(p, still);
        rows[2].detail = gallery::highFrequencyRms(d, still) / gallery::highFrequencyRms(a, still);
        rows[2].changed = gallery::changedShare(a, d);
        rows[2].changedStill = gallery::changedShare(a, d, still);
        if (!results[3].bgr.empty()) {
            const cv::Mat u = crop(results[3]);
            rows[3].changed = gallery::changedShare(p, u);
            rows[3].changedStill = gallery::changedShare(p, u, still);
            rows[3].detail = gallery::highFrequencyRms(u, still) / gallery::highFrequencyRms(p, still);
        }
        cv::Mat diff;
        cv::absdiff(a, d, diff);
        std::vector<cv::Mat> ch;
        cv::split(diff, ch);
        changedMap = cv::max(cv::max(ch[0], ch[1]), ch[2]) > gallery::kChangedLevels;
    }

    // The table.
    std::printf("\n== %s: %zu frames %dx%d, merged at full size (no downscaling); measured on %dx%d at (%d,%d)\n",
                set.c_str(), frames.size(), canvas.width, canvas.height, common.width, common.height, common.x,
                common.y);
    std::printf("   motion estimate covers %s of it; warm pixels in the darkest frame: %s\n",
                pct(cv::countNonZero(motion) / double(common.area())).c_str(),
                pct(cv::countNonZero(warm) / double(common.area())).c_str());
    std::printf("   %-30s %8s %9s %9s %7s %6s %8s %8s\n", "result", "seconds", "changed", "still", "detail", "grid",
                "green", "new col");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Row& w = rows[i];
        auto cell = [](double v, bool percent) { return v < 0 ? std::string("-") : percent ? pct(v) : num(v); };
        const std::string after = results[i].note.empty() ? results[i].how : results[i].note;
        auto fine = [](double v) { return v < 0 ? std::string("-") : num(v * 100.0) + " %"; };
        std::printf("   %-30s %8s %9s %9s %7s %6s %8s %8s%s%s\n", results[i].label.c_str(),
                    results[i].seconds > 0 ? num(results[i].seconds).c_str() : "-", cell(w.changed, true).c_str(),
                    fine(w.changedStill).c_str(), cell(w.detail, false).c_str(), cell(w.grid, false).c_str(),
                    cell(w.green, true).c_str(), fine(w.newColour).c_str(), after.empty() ? "" : "  ", after.c_str());
    }

    printProbes(set, paths, results);

    // The sheet: our three above, the peers and a map of what ghost removal did below.
    const cv::Size box = canvas;
    std::vector<cv::Mat> tiles;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Three lines on every tile, so that all tiles are the same height.
        std::vector<std::string> lines{results[i].label, results[i].how};
        std::string figures;
        if (rows[i].changed >= 0)
            figures += "changed " + pct(rows[i].changed) + " (still " + pct(rows[i].changedStill) + ")  ";
        if (rows[i].detail >= 0) figures += "detail " + num(rows[i].detail) + "  ";
        if (rows[i].grid >= 0) figures += "grid " + num(rows[i].grid) + "  ";
        if (rows[i].green >= 0) figures += "warm->green " + pct(rows[i].green) + "  ";
        if (rows[i].newColour >= 0) figures += "new colour " + num(rows[i].newColour * 100.0) + " %";
        lines.push_back(figures);
        tiles.push_back(tile(results[i], box, lines));
    }
    {
        // Red: ghost removal changed the pixel by more than 10 levels; cyan outline: the motion
        // estimate; yellow: warm pixels the ghost-removed result shows green.
        Result map;
        map.label = "what ghost removal changed";
        if (ours) {
            cv::Mat grey;
            cv::cvtColor(crop(results[1]), grey, cv::COLOR_BGR2GRAY);
            cv::cvtColor(grey * 0.6, map.bgr, cv::COLOR_GRAY2BGR);
            map.bgr.setTo(cv::Scalar(40, 40, 255), changedMap);
            map.bgr.setTo(cv::Scalar(0, 255, 255), gallery::turnedGreen(crop(results[2]), warm));
            map.bgr.setTo(cv::Scalar(255, 0, 255), gallery::newColourMap(commonFrames, crop(results[2])));
            std::vector<std::vector<cv::Point>> contours;
            cv::findContours(motion.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
            cv::drawContours(map.bgr, contours, -1, cv::Scalar(255, 255, 0), 2);
        } else {
            map.note = "our merge failed";
        }
        tiles.push_back(tile(map, box, {map.label, "red: >10 levels; cyan outline: motion estimate (from the frames)",
                                        "yellow: warm pixels shown green; magenta: colours no frame shows"}));
    }
    const int tw = tiles[0].cols, th = tiles[0].rows;
    const int header = 50;
    cv::Mat sheet(header + static_cast<int>((tiles.size() + 2) / 3) * th, 3 * tw, CV_8UC3, cv::Scalar(15, 15, 15));
    cv::putText(sheet,
                set + ": " + std::to_string(frames.size()) + " frames " + std::to_string(canvas.width) + "x" +
                    std::to_string(canvas.height) + ", full size, tone-mapped by the default layer (ours)",
                {12, 36}, cv::FONT_HERSHEY_SIMPLEX, 1.1, cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
    for (std::size_t i = 0; i < tiles.size(); ++i)
        tiles[i].copyTo(sheet(cv::Rect(int(i % 3) * tw, header + int(i / 3) * th, tw, th)));
    const fs::path sheetPath = outDir / (set + ".png");
    if (!cv::imwrite(sheetPath.string(), sheet)) {
        std::printf("   cannot write %s\n", sheetPath.c_str());
        ourFailure = true;
    } else {
        std::printf("   sheet: %s\n", sheetPath.c_str());
    }
    // To check the motion estimate by eye: its outline on every frame, darkest first, three to a
    // row at half size.
    {
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(wholeMotion.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        const int cols = std::min<int>(3, static_cast<int>(frames.size()));
        const int rowsN = (static_cast<int>(frames.size()) + cols - 1) / cols;
        const cv::Size half(canvas.width / 2, canvas.height / 2);
        cv::Mat grid(rowsN * half.height, cols * half.width, CV_8UC3, cv::Scalar(15, 15, 15));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            cv::Mat drawn = frames[i].clone(), small;
            cv::drawContours(drawn, contours, -1, cv::Scalar(255, 255, 0), 3);
            cv::resize(drawn, small, half, 0, 0, cv::INTER_AREA);
            small.copyTo(grid(cv::Rect(int(i % cols) * half.width, int(i / cols) * half.height, half.width, half.height)));
        }
        const fs::path motionPath = outDir / (set + "-motion.png");
        if (cv::imwrite(motionPath.string(), grid)) std::printf("   motion estimate on the frames: %s\n", motionPath.c_str());
    }
    // Where ghost removal changed a pixel outside the motion estimate, at full size: red over the
    // ghost-removed result, the estimate outlined in cyan.
    if (ours) {
        cv::Mat map = crop(results[2]) * 0.6;
        map.setTo(cv::Scalar(40, 40, 255), changedMap & still);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(motion.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        cv::drawContours(map, contours, -1, cv::Scalar(255, 255, 0), 1);
        const fs::path stillPath = outDir / (set + "-still-changed.png");
        if (cv::imwrite(stillPath.string(), map)) std::printf("   still pixels changed: %s\n", stillPath.c_str());
    }
    return peersOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> sets;
    fs::path outDir = fs::path(ORVANE_BENCH_OUTPUT_DIR) / "gallery";
    bool requirePeers = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) sets.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) outDir = argv[++i];
        else if (std::strcmp(argv[i], "--require-peers") == 0) requirePeers = true;
    }
    if (sets.empty()) sets = {"Flowers", "OldHouse", "SeaRock", "LivingRoom", "MovingCar", "CarAway", "Horse"};
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot make %s: %s\n", outDir.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("merge gallery: sheets under %s\n", outDir.c_str());
    bool peersOk = true, ourFailure = false;
    for (const auto& s : sets) peersOk = runSet(s, outDir, ourFailure) && peersOk;
    if (!peersOk)
        std::printf("\na peer failed or is missing (run scripts/install-bench-deps.sh)%s\n",
                    requirePeers ? "" : "; --require-peers makes that an error");
    return ourFailure || (requirePeers && !peersOk) ? 1 : 0;
}
