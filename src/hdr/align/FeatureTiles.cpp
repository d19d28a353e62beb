/*
 * Runs a feature detector over overlapping tiles of a grey image and joins the results into one
 * set of keypoints and descriptor rows. Both entry points build the same tile plan, and hand the
 * image to the detector in one piece when the plan has at most one tile. Detection filters each
 * tile's finds down to its own core, moves them to image coordinates and sorts them at the end.
 * Description goes the other way: it deals given keypoints out to tiles and writes each row back
 * at the keypoint's index. No state outlives a call.
 */
#include "hdr/align/FeatureTiles.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr int kGrid = 32;

int roundUpToGrid(int v) { return (v + kGrid - 1) / kGrid * kGrid; }

// Core boundaries along one axis: [0, step, 2 step, ..., length].
std::vector<int> axisCuts(int length, int coreSide, int margin) {
    // An axis that fits in one run stays whole: with a core of 384 and a margin of 64, that is any
    // length up to 512.
    if (length <= coreSide + 2 * margin) return {0, length};
    const int parts = (length + coreSide - 1) / coreSide;
    // Rounding the step up keeps each core's start on the grid, and the last core takes what is
    // left. A length of 1200 with cores of 384 gives 4 parts, a step of 320 and cuts at 0, 320,
    // 640, 960 and 1200.
    const int step = roundUpToGrid((length + parts - 1) / parts);
    std::vector<int> cuts;
    for (int c = 0; c < length; c += step) cuts.push_back(c);
    cuts.push_back(length);
    return cuts;
}

// How far from a keypoint its detection and description read: the descriptor window (4 x 4
// cells of 3 sigma, rotated: 10.6 sigma) plus three sigma of the blur that made the layer it is
// read from, with sigma half the keypoint's size; a few pixels more for the extremum's
// neighbourhood.
float keypointReach(const cv::KeyPoint& k) { return 7.0f * k.size + 4.0f; }

// A side of the run that is also the image's edge is not tested, because the detector would meet
// that same edge on the whole image. Elsewhere a keypoint of size 8 needs 60 pixels of room.
bool insideRun(const cv::KeyPoint& k, const cv::Rect& run, cv::Size size) {
    const float reach = keypointReach(k);
    if (run.x > 0 && k.pt.x - run.x < reach) return false;
    if (run.y > 0 && k.pt.y - run.y < reach) return false;
    // br() lies one past the last pixel, hence the - 1.
    if (run.br().x < size.width && (run.br().x - 1) - k.pt.x < reach) return false;
    if (run.br().y < size.height && (run.br().y - 1) - k.pt.y < reach) return false;
    return true;
}

// The pixel whose keypoints a core takes: the one the point lies in, kept inside the image.
cv::Point owningPixel(const cv::KeyPoint& k, cv::Size size) {
    // A point at x = -0.3 floors to -1 and is clamped to 0, so exactly one core always owns it.
    const int x = static_cast<int>(std::floor(k.pt.x));
    const int y = static_cast<int>(std::floor(k.pt.y));
    return {std::clamp(x, 0, size.width - 1), std::clamp(y, 0, size.height - 1)};
}

// OpenCV's detection returns its keypoints sorted by position, then larger size first; the
// tiled result is put in the same order, with its descriptor rows following.
bool keypointBefore(const cv::KeyPoint& a, const cv::KeyPoint& b) {
    if (a.pt.x != b.pt.x) return a.pt.x < b.pt.x;
    if (a.pt.y != b.pt.y) return a.pt.y < b.pt.y;
    if (a.size != b.size) return a.size > b.size;
    // One position can carry several keypoints that differ only in angle; the remaining fields
    // settle such ties.
    if (a.angle != b.angle) return a.angle < b.angle;
    if (a.response != b.response) return a.response > b.response;
    if (a.octave != b.octave) return a.octave > b.octave;
    return a.class_id > b.class_id;
}

// Sorts indices rather than keypoints, so one permutation serves both lists. Row i of `rows` must
// describe keypoint i on entry.
void sortWithRows(std::vector<cv::KeyPoint>& keypoints, cv::Mat* rows) {
    std::vector<int> order(keypoints.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return keypointBefore(keypoints[a], keypoints[b]); });
    std::vector<cv::KeyPoint> sorted;
    sorted.reserve(keypoints.size());
    for (int i : order) sorted.push_back(keypoints[i]);
    keypoints.swap(sorted);
    if (!rows || rows->empty()) return;
    // The rows go to a new matrix, since permuting them in place would overwrite rows not yet
    // read.
    cv::Mat out(rows->rows, rows->cols, rows->type());
    for (int i = 0; i < static_cast<int>(order.size()); ++i) rows->row(order[i]).copyTo(out.row(i));
    *rows = out;
}

void appendRow(cv::Mat& rows, const cv::Mat& row) {
    // The first row sets the width and element type that later rows must match.
    if (rows.empty()) rows = cv::Mat(0, row.cols, row.type());
    rows.push_back(row);
}

}  // namespace

std::vector<FeatureTile> featureTiles(cv::Size size, int coreSide, int margin) {
    std::vector<FeatureTile> tiles;
    if (size.width <= 0 || size.height <= 0) return tiles;
    coreSide = std::max(kGrid, roundUpToGrid(coreSide));
    margin = roundUpToGrid(std::max(0, margin));
    const std::vector<int> xs = axisCuts(size.width, coreSide, margin);
    const std::vector<int> ys = axisCuts(size.height, coreSide, margin);
    const cv::Rect image(0, 0, size.width, size.height);
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            FeatureTile t;
            t.core = cv::Rect(xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]);
            // Core starts and margin are both multiples of 32, so the run's origin stays on the
            // grid even when clipped to 0. A core from 320 to 640 with a margin of 64 runs from
            // 256 to 704.
            t.run = cv::Rect(t.core.x - margin, t.core.y - margin, t.core.width + 2 * margin,
                             t.core.height + 2 * margin) & image;
            tiles.push_back(t);
        }
    }
    return tiles;
}

void detectFeaturesInTiles(const cv::Ptr<cv::Feature2D>& detector, const cv::Mat& grey,
                           std::vector<cv::KeyPoint>& keypoints, cv::Mat* descriptors,
                           int coreSide, int margin) {
    keypoints.clear();
    if (descriptors) descriptors->release();
    const std::vector<FeatureTile> tiles = featureTiles(grey.size(), coreSide, margin);
    // No reach filter applies here, so large keypoints stay.
    if (tiles.size() <= 1) {
        if (descriptors)
            detector->detectAndCompute(grey, cv::noArray(), keypoints, *descriptors);
        else
            detector->detect(grey, keypoints);
        return;
    }
    cv::Mat rows;
    for (const FeatureTile& t : tiles) {
        std::vector<cv::KeyPoint> found;
        cv::Mat tileRows;
        if (descriptors)
            detector->detectAndCompute(grey(t.run), cv::noArray(), found, tileRows);
        else
            detector->detect(grey(t.run), found);
        const cv::Point2f offset(static_cast<float>(t.run.x), static_cast<float>(t.run.y));
        for (std::size_t k = 0; k < found.size(); ++k) {
            cv::KeyPoint kp = found[k];
            kp.pt += offset;
            // Neighbouring runs overlap and can find the same point twice; the core test keeps one
            // copy.
            if (!t.core.contains(owningPixel(kp, grey.size())) || !insideRun(kp, t.run, grey.size()))
                continue;
            keypoints.push_back(kp);
            // k counts the tile's finds, including skipped ones, so it still picks the matching
            // descriptor row.
            if (descriptors) appendRow(rows, tileRows.row(static_cast<int>(k)));
        }
    }
    sortWithRows(keypoints, descriptors ? &rows : nullptr);
    if (descriptors) *descriptors = rows;
}

void describeFeaturesInTiles(const cv::Ptr<cv::Feature2D>& detector, const cv::Mat& grey,
                             std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors,
                             int coreSide, int margin) {
    descriptors.release();
    const std::vector<FeatureTile> tiles = featureTiles(grey.size(), coreSide, margin);
    if (tiles.size() <= 1) {
        detector->compute(grey, keypoints, descriptors);
        return;
    }
    // Each keypoint goes to the tile whose core holds it; its row lands at its own index.
    std::vector<std::vector<int>> members(tiles.size());
    for (int k = 0; k < static_cast<int>(keypoints.size()); ++k) {
        const cv::Point p = owningPixel(keypoints[k], grey.size());
        for (std::size_t t = 0; t < tiles.size(); ++t) {
            if (tiles[t].core.contains(p)) {
                members[t].push_back(k);
                break;
            }
        }
    }
    cv::Mat rows;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        if (members[t].empty()) continue;
        const cv::Point2f offset(static_cast<float>(tiles[t].run.x), static_cast<float>(tiles[t].run.y));
        // The detector gets shifted copies, so over several tiles the caller's keypoints stay
        // unchanged whatever it drops or reorders.
        std::vector<cv::KeyPoint> local;
        for (int k : members[t]) {
            local.push_back(keypoints[k]);
            local.back().pt -= offset;
        }
        cv::Mat tileRows;
        detector->compute(grey(tiles[t].run), local, tileRows);
        if (local.size() != members[t].size() || tileRows.rows != static_cast<int>(local.size())) {
            // The detector dropped keypoints it was given: the rows no longer line up.
            descriptors.release();
            return;
        }
        // The descriptor width and type are known only after the first tile that has members.
        // Since every keypoint belongs to one tile, all the zero rows are overwritten by the end.
        if (rows.empty()) rows = cv::Mat::zeros(static_cast<int>(keypoints.size()), tileRows.cols, tileRows.type());
        for (std::size_t i = 0; i < members[t].size(); ++i) tileRows.row(static_cast<int>(i)).copyTo(rows.row(members[t][i]));
    }
    descriptors = rows;
}
