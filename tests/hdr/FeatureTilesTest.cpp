// SIFT features found tile by tile: the tiles' layout, the keypoints and descriptors against a
// whole-image detection, and a registration of a known homography from tiled features.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "hdr/align/FeatureTiles.h"
#include "hdr/align/QVHDRAlign.h"

namespace {

// A grey picture full of blobs and edges of every size, the same on every run.
cv::Mat texture(cv::Size size) {
    cv::RNG rng(1234);
    cv::Mat img(size, CV_8U, cv::Scalar(128));
    for (int i = 0; i < 1500; ++i) {
        const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const int r = static_cast<int>(std::exp(rng.uniform(0.7, 3.6)));
        const cv::Scalar v(rng.uniform(0, 256));
        if (i % 2) cv::circle(img, c, r, v, cv::FILLED, cv::LINE_AA);
        else cv::rectangle(img, cv::Rect(c.x, c.y, r, 2 * r), v, cv::FILLED);
    }
    cv::GaussianBlur(img, img, cv::Size(0, 0), 0.8);
    return img;
}

cv::Ptr<cv::SIFT> sift() { return cv::SIFT::create(0, 3, 0.02, 10.0, 1.6); }

// A tile finds a keypoint in its own coordinates; moved back onto the image its position may
// round differently in the last bit.
bool sameKeypoint(const cv::KeyPoint& a, const cv::KeyPoint& b) {
    return cv::norm(a.pt - b.pt) < 1e-4 && a.size == b.size && a.angle == b.angle && a.response == b.response &&
           a.octave == b.octave;
}

}  // namespace

TEST(FeatureTiles, CoresCoverTheImageOnceAndRunsStartOnTheGrid) {
    struct Case {
        cv::Size size;
        std::size_t tiles;
    };
    for (const Case& c : {Case{{512, 300}, 1u}, Case{{513, 300}, 2u}, Case{{1080, 720}, 6u}, Case{{1200, 800}, 12u}}) {
        SCOPED_TRACE(testing::Message() << c.size);
        const std::vector<FeatureTile> tiles = featureTiles(c.size, 384, 64);
        ASSERT_EQ(tiles.size(), c.tiles);
        cv::Mat cover(c.size, CV_8U, cv::Scalar(0));
        for (const FeatureTile& t : tiles) {
            cover(t.core) += 1;
            EXPECT_EQ(t.run.x % 32, 0);
            EXPECT_EQ(t.run.y % 32, 0);
            EXPECT_EQ(t.run, (t.core + cv::Size(128, 128) - cv::Point(64, 64)) & cv::Rect(cv::Point(), c.size));
        }
        EXPECT_EQ(cv::countNonZero(cover != 1), 0);
    }
}

// Every keypoint a tile keeps is the whole image's own, with the same descriptor; only large
// keypoints that reach past a tile's margin may be missing.
TEST(FeatureTiles, TiledFeaturesAreTheWholeImagesOwn) {
    const cv::Mat grey = texture({1000, 620});
    ASSERT_GT(featureTiles(grey.size(), kFeatureTileCore, kFeatureTileMargin).size(), 4u);
    std::vector<cv::KeyPoint> whole, tiled;
    cv::Mat wholeRows, tiledRows;
    sift()->detectAndCompute(grey, cv::noArray(), whole, wholeRows);
    detectFeaturesInTiles(sift(), grey, tiled, &tiledRows);
    ASSERT_EQ(tiledRows.rows, static_cast<int>(tiled.size()));
    ASSERT_GT(whole.size(), 1000u);
    EXPECT_GE(tiled.size(), whole.size() * 90 / 100);

    std::vector<char> found(whole.size(), 0);
    for (std::size_t i = 0; i < tiled.size(); ++i) {
        std::size_t j = 0;
        while (j < whole.size() && (found[j] || !sameKeypoint(whole[j], tiled[i]))) ++j;
        ASSERT_LT(j, whole.size()) << "tiled keypoint " << i << " at " << tiled[i].pt << " is not the whole image's";
        found[j] = 1;
        ASSERT_EQ(std::memcmp(tiledRows.ptr(static_cast<int>(i)), wholeRows.ptr(static_cast<int>(j)),
                              wholeRows.cols * wholeRows.elemSize()),
                  0)
            << "descriptor of keypoint " << i;
    }
    // Keypoints small enough to reach less than a margin are all found.
    std::size_t missingSmall = 0;
    for (std::size_t j = 0; j < whole.size(); ++j) missingSmall += !found[j] && whole[j].size <= 8.0f;
    EXPECT_EQ(missingSmall, 0u);

    // Describing the kept keypoints again, tile by tile, gives the same rows.
    cv::Mat described;
    describeFeaturesInTiles(sift(), grey, tiled, described);
    ASSERT_EQ(described.size(), tiledRows.size());
    EXPECT_EQ(cv::norm(described, tiledRows, cv::NORM_INF), 0.0);
}

// Two views of the texture related by a known homography register from tiled features.
TEST(FeatureTiles, TiledFeaturesRegisterAKnownHomography) {
    const cv::Mat scene = texture({1100, 760});
    const cv::Size size(1000, 660);
    const cv::Matx33d toScene1(1, 0, 50, 0, 1, 50, 0, 0, 1);
    // Frame 2 sees the scene turned by half a degree, shifted and slightly in perspective.
    const double a = 0.5 * CV_PI / 180.0;
    const cv::Matx33d toScene2 = cv::Matx33d(std::cos(a), -std::sin(a), 57.3, std::sin(a), std::cos(a), 41.8, 4e-6, -3e-6, 1);
    cv::Mat view1, view2;
    cv::warpPerspective(scene, view1, cv::Mat(toScene1), size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    cv::warpPerspective(scene, view2, cv::Mat(toScene2), size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    ASSERT_GT(featureTiles(size, kFeatureTileCore, kFeatureTileMargin).size(), 4u);

    std::vector<cv::KeyPoint> k1 = GetKeyPointsFromImage(view1), k2 = GetKeyPointsFromImage(view2);
    cv::Mat found;
    ASSERT_TRUE(alignImagePair(view1, k1, view2, k2, found));
    const cv::Matx33d expected = toScene1.inv() * toScene2;  // frame 2 to frame 1
    const cv::Matx33d h(found.ptr<double>());
    for (cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(999, 0), cv::Point2d(999, 659), cv::Point2d(0, 659)}) {
        const cv::Vec3d e = expected * cv::Vec3d(c.x, c.y, 1), f = h * cv::Vec3d(c.x, c.y, 1);
        EXPECT_LT(std::hypot(e[0] / e[2] - f[0] / f[2], e[1] / e[2] - f[1] / f[2]), 0.3) << "corner " << c;
    }
}
