// The colour-managed preview: texture bytes, the colour cube from Little CMS, and the OpenGL
// read-back of a drawn frame against the cube's texels (Mesa's software OpenGL under Xvfb).

#include <gtest/gtest.h>

#include <cstring>

#include <QTest>
#include <cmath>
#include <cstdlib>
#include <lcms2.h>
#include <limits>
#include <memory>

#include "UiTestSupport.h"
#include "image/ColorSpace.h"
#include "image/QVImage.h"
#include "ui/canvas/QVColorCube.h"
#include "ui/canvas/QVImageDisplayLayer.h"

using qvcanvas::QVColorCube;

namespace {

// An image of w x h pixels whose components come from `f(x, y)` as (r, g, b); A = `a`.
template <class F>
QVImage::Ref makeImage(std::size_t w, std::size_t h, F f, float a = 1) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = buf + 4 * (y * w + x);
            const auto c = f(x, y);
            p[0] = a;
            p[1] = c[0];
            p[2] = c[1];
            p[3] = c[2];
        }
    return QVImage::withBuffer(buf, w, h);
}

// A colour pattern that crosses many cube cells: every pixel differs.
QVImage::Ref pattern(std::size_t w, std::size_t h) {
    return makeImage(w, h, [w, h](std::size_t x, std::size_t y) {
        return std::array<float, 3>{float(x) / float(w - 1), float(y) / float(h - 1), float((x * 7 + y * 13) % 64) / 63.0f};
    });
}

// Restores the display profile after a test that sets one.
struct DisplayProfile {
    explicit DisplayProfile(qv::ColorSpaceRef p) { qvcanvas::setDisplayProfileOverride(std::move(p)); }
    ~DisplayProfile() { qvcanvas::setDisplayProfileOverride(nullptr); }
};

}  // namespace

TEST(ColorPreview, TextureBytesRoundHalfToEvenAndSaturate) {
    struct Case {
        float in;
        int out;
    } cases[] = {{0.5f, 128},          {1.2f, 255},         {-0.1f, 0},           {0.0f, 0},
                 {1.0f, 255},          {2.5f / 255.0f, 2},  {3.5f / 255.0f, 4},   {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), 255}};
    for (const Case& c : cases) EXPECT_EQ(int(qvcanvas::textureByte(c.in)), c.out) << c.in;

    // The vector path over whole rows gives the same bytes as one value at a time, in A, R, G, B order.
    const QVImage::Ref image = makeImage(37, 5, [](std::size_t x, std::size_t y) {
        return std::array<float, 3>{float(x) / 36.0f * 1.1f - 0.05f, float(y) / 4.0f, (x + y) % 2 ? 0.5f : 3.5f / 255.0f};
    });
    std::vector<std::uint8_t> bytes(37 * 5 * 4);
    qvcanvas::fillTextureBuffer(*image, bytes.data());
    for (std::size_t i = 0; i < 37 * 5; ++i)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(bytes[4 * i + c], qvcanvas::textureByte(image->data()[4 * i + c])) << i << " " << c;
    EXPECT_EQ(bytes[0], 255);  // alpha first
}

TEST(ColorPreview, IdentityCubeTexelsAndTheShadersLookup) {
    const std::vector<std::uint8_t> t = QVColorCube::identityTexels(128);
    ASSERT_EQ(t.size(), std::size_t(128) * 128 * 128 * 4);
    EXPECT_EQ(t[4 * 1], 2);     // 255 / 127 truncated
    EXPECT_EQ(t[4 * 127], 255);
    const std::size_t g5b9 = (std::size_t(9) * 128 + 5) * 128;  // r 0, g 5, b 9
    EXPECT_EQ(t[4 * g5b9 + 1], 5 * 255 / 127);
    EXPECT_EQ(t[4 * g5b9 + 2], 9 * 255 / 127);
    EXPECT_EQ(t[4 * g5b9 + 3], 255);

    // The same profile on both sides leaves the cube the identity (Little CMS's 8-bit rounding
    // aside), and the lookup without a half-texel correction blends the two texels around
    // u = b / 255 x 128 - 0.5.
    auto cube = QVColorCube::make(*qv::workingColorSpace(), *qv::workingColorSpace());
    ASSERT_TRUE(cube);
    int worst = 0;
    for (std::size_t i = 0; i < t.size(); ++i) worst = std::max(worst, std::abs(int(cube->texels()[i]) - int(t[i])));
    EXPECT_LE(worst, 1);
    const auto ident = QVColorCube::make(*qv::sRGBColorSpace(), *qv::sRGBColorSpace());
    for (int b : {0, 1, 64, 128, 200, 255}) {
        const double u = b / 255.0 * 128 - 0.5;
        const int i0 = std::clamp(int(std::floor(u)), 0, 127), i1 = std::clamp(int(std::floor(u)) + 1, 0, 127);
        const double f = u - std::floor(u);
        const double expected = ident->texel(i0, 0, 0)[0] * (1 - f) + ident->texel(i1, 0, 0)[0] * f;
        EXPECT_NEAR(ident->sample(std::uint8_t(b), 0, 0)[0], expected, 0.5 + 1e-6) << b;
    }
}

TEST(ColorPreview, CubeToAnotherProfileIsWhatLittleCMSSays) {
    auto cube = QVColorCube::make(*qv::workingColorSpace(), *qv::sRGBColorSpace());
    ASSERT_TRUE(cube);
    // Little CMS's own perceptual transform of a few texels' identity colours.
    const auto& from = qv::workingColorSpace()->icc();
    const auto& to = qv::sRGBColorSpace()->icc();
    cmsHPROFILE src = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
    cmsHPROFILE dst = cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
    cmsHTRANSFORM x = cmsCreateTransform(src, TYPE_RGB_8, dst, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    ASSERT_TRUE(x);
    int differing = 0;
    for (int r : {0, 40, 90, 127})
        for (int g : {0, 63, 127})
            for (int b : {0, 31, 127}) {
                const std::uint8_t in[3] = {std::uint8_t(r * 255 / 127), std::uint8_t(g * 255 / 127), std::uint8_t(b * 255 / 127)};
                std::uint8_t out[3];
                cmsDoTransform(x, in, out, 1);
                const std::uint8_t* texel = cube->texel(r, g, b);
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(texel[c], out[c], 1) << r << " " << g << " " << b;
                EXPECT_EQ(texel[3], 255);
                if (std::abs(int(out[0]) - in[0]) > 8 || std::abs(int(out[1]) - in[1]) > 8) ++differing;
            }
    cmsDeleteTransform(x);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);
    EXPECT_GT(differing, 5);  // the two spaces are far apart
}

class ColorPreviewGL : public ::testing::Test {
protected:
    void SetUp() override {
        host_.reset(uitest::darkHost(200, 120));
        host_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
    }
    void TearDown() override {
        QVImageDisplayLayer::setShaderSourcesForTesting(nullptr, nullptr);
        host_.reset();
    }

    // A layer of the image's size showing it, and its read-back once drawn.
    QImage draw(const QVImage::Ref& image, int rotation = 0, QSize layerSize = {}) {
        auto* layer = new QVImageDisplayLayer(host_.get());
        layer_ = layer;
        const QSize size = layerSize.isValid() ? layerSize
                                               : ((rotation == 90 || rotation == 270)
                                                      ? QSize(int(image->imageHeight()), int(image->imageWidth()))
                                                      : QSize(int(image->imageWidth()), int(image->imageHeight())));
        layer->setGeometry(QRect(QPoint(10, 10), size));
        layer->setContentRotation(rotation);
        layer->setImage(image);
        layer->show();
        uitest::waitUntil([&] { return false; }, 0.2);
        return layer->renderedFrame();
    }

    // The colour the shader gives for a pixel of the image.
    static QColor expected(const QVColorCube& cube, const QVImage& image, std::size_t x, std::size_t y) {
        const float* p = image.data() + 4 * (y * image.imageWidth() + x);
        const auto c = cube.sample(qvcanvas::textureByte(p[1]), qvcanvas::textureByte(p[2]), qvcanvas::textureByte(p[3]));
        return QColor(c[0], c[1], c[2]);
    }

    // The largest difference of any channel between the frame and the cube's lookup.
    static int worstDifference(const QImage& frame, const QVColorCube& cube, const QVImage& image) {
        int worst = 0;
        for (std::size_t y = 0; y < image.imageHeight(); ++y)
            for (std::size_t x = 0; x < image.imageWidth(); ++x) {
                const QColor got = frame.pixelColor(int(x), int(y));
                const QColor want = expected(cube, image, x, y);
                worst = std::max({worst, std::abs(got.red() - want.red()), std::abs(got.green() - want.green()),
                                  std::abs(got.blue() - want.blue())});
            }
        return worst;
    }

    std::unique_ptr<QWidget> host_;
    QVImageDisplayLayer* layer_ = nullptr;
};

TEST_F(ColorPreviewGL, ReadBackIsTheCubesTexelsWhenBothProfilesAreTheWorkingOne) {
    ASSERT_TRUE(QVImageDisplayLayer::openGLAvailable()) << "no OpenGL context under this display";
    DisplayProfile same(qv::workingColorSpace());
    const QVImage::Ref image = pattern(64, 48);
    const QImage frame = draw(image);
    ASSERT_TRUE(layer_->usesOpenGL()) << layer_->shaderError().toStdString();
    EXPECT_TRUE(layer_->shaderError().isEmpty());
    ASSERT_EQ(frame.size(), QSize(64, 48));
    auto cube = QVColorCube::forDisplay();
    // One step of the GPU's filter weights at most.
    EXPECT_LE(worstDifference(frame, *cube, *image), 1);
    // Same profiles: the picture is its own bytes.
    EXPECT_TRUE(uitest::near(frame.pixelColor(63, 0), QColor(255, 0, qvcanvas::textureByte(float((63 * 7) % 64) / 63.0f)), 2));
}

TEST_F(ColorPreviewGL, ReadBackDiffersFromTheBytesAsLittleCMSSaysForAnotherDisplay) {
    ASSERT_TRUE(QVImageDisplayLayer::openGLAvailable());
    DisplayProfile srgb(qv::sRGBColorSpace());
    const QVImage::Ref image = pattern(64, 48);
    const QImage frame = draw(image);
    ASSERT_TRUE(layer_->usesOpenGL());
    auto cube = QVColorCube::forDisplay();
    EXPECT_LE(worstDifference(frame, *cube, *image), 1);
    // Working red (1, 0, 0) is far outside sRGB: it stays a clipped red but not the same bytes.
    auto identity = QVColorCube::make(*qv::workingColorSpace(), *qv::workingColorSpace());
    int moved = 0;
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 64; x += 9) {
            const QColor a = frame.pixelColor(x, y), b = expected(*identity, *image, std::size_t(x), std::size_t(y));
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 12) ++moved;
        }
    EXPECT_GT(moved, 20);
}

TEST_F(ColorPreviewGL, FirstRowAtTheTopAndTheViewsRotationTurnsThePicture) {
    DisplayProfile same(qv::workingColorSpace());
    // Top row white, the rest black; the left column grey.
    const QVImage::Ref image = makeImage(40, 20, [](std::size_t x, std::size_t y) {
        const float v = y == 0 ? 1.0f : x == 0 ? 0.5f : 0.0f;
        return std::array<float, 3>{v, v, v};
    });
    QImage frame = draw(image);
    EXPECT_GT(frame.pixelColor(20, 0).red(), 240);
    EXPECT_LT(frame.pixelColor(20, 19).red(), 10);
    // Turned a quarter counter-clockwise: the top row runs down the left side, the left column
    // along the bottom.
    frame = draw(image, 90);
    ASSERT_EQ(frame.size(), QSize(20, 40));
    EXPECT_GT(frame.pixelColor(0, 20).red(), 240);
    EXPECT_LT(frame.pixelColor(19, 20).red(), 10);
    EXPECT_NEAR(frame.pixelColor(10, 39).red(), 128, 10);
}

TEST_F(ColorPreviewGL, AtItsOwnSizeThePictureSitsInTheLowerLeftCorner) {
    DisplayProfile same(qv::workingColorSpace());
    const QVImage::Ref image = makeImage(30, 20, [](std::size_t, std::size_t) { return std::array<float, 3>{1, 1, 1}; });
    QImage frame = draw(image, 0, QSize(50, 40));
    EXPECT_GT(frame.pixelColor(5, 35).red(), 240);   // lower left: the picture
    EXPECT_LT(frame.pixelColor(40, 5).red(), 10);    // upper right: nothing drawn
    layer_->setScaleToFill(true);
    uitest::waitUntil([] { return false; }, 0.2);
    frame = layer_->renderedFrame();
    EXPECT_GT(frame.pixelColor(45, 5).red(), 240);   // stretched over the whole layer
}

// The picture is uploaded once and drawn again from the texture; a new picture of the same size
// replaces it, and going back to the first shows the first again.
TEST_F(ColorPreviewGL, EachNewPictureReplacesTheTextureAndRepaintsReuseIt) {
    ASSERT_TRUE(QVImageDisplayLayer::openGLAvailable());
    DisplayProfile same(qv::workingColorSpace());
    auto cube = QVColorCube::forDisplay();
    const QVImage::Ref first = pattern(64, 48);
    const QVImage::Ref second = makeImage(64, 48, [](std::size_t x, std::size_t y) {
        return std::array<float, 3>{float((x * 5 + y) % 64) / 63.0f, 0.25f, float(y) / 47.0f};
    });
    draw(first);
    ASSERT_TRUE(layer_->usesOpenGL());
    EXPECT_LE(worstDifference(layer_->renderedFrame(), *cube, *first), 1);  // drawn again, nothing uploaded
    for (const QVImage::Ref& image : {second, first, second}) {
        layer_->setImage(image);
        uitest::waitUntil([] { return false; }, 0.1);
        EXPECT_LE(worstDifference(layer_->renderedFrame(), *cube, *image), 1);
    }
    EXPECT_GT(worstDifference(layer_->renderedFrame(), *cube, *first), 8);
}

namespace {
// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};
}  // namespace

// Under OpenGL a new picture is a texture upload and a frame of the surface: the window's raster
// content (the host, the layer widget itself) is not painted again, which would make the window
// upload and compose all of it. Without OpenGL the layer paints the picture itself.
TEST_F(ColorPreviewGL, ANewPictureRepaintsTheWindowOnlyWithoutOpenGL) {
    DisplayProfile same(qv::workingColorSpace());
    const QVImage::Ref first = pattern(64, 48);
    const QVImage::Ref second = makeImage(64, 48, [](std::size_t x, std::size_t y) {
        return std::array<float, 3>{0.25f, float(x) / 63.0f, float(y) / 47.0f};
    });
    struct Case {
        bool openGL;
        bool windowPainted;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.openGL ? "OpenGL" : "CPU");
        QVImageDisplayLayer::setOpenGLDisabled(!c.openGL);
        draw(first);
        QVImageDisplayLayer::setOpenGLDisabled(false);
        ASSERT_EQ(layer_->usesOpenGL(), c.openGL);
        PaintCounter hostPaints(host_.get()), layerPaints(layer_);
        const std::uint64_t frames = layer_->framesShown();
        layer_->setImage(second);
        ASSERT_TRUE(uitest::waitUntil([&] { return layer_->framesShown() > frames; }, 5));
        uitest::waitUntil([] { return false; }, 0.1);
        EXPECT_EQ(hostPaints.paints > 0 || layerPaints.paints > 0, c.windowPainted)
            << hostPaints.paints << " host, " << layerPaints.paints << " layer paints";
        EXPECT_LE(worstDifference(layer_->renderedFrame(), *QVColorCube::forDisplay(), *second), 1);
        delete layer_;
        layer_ = nullptr;
    }
}

TEST_F(ColorPreviewGL, AShaderThatDoesNotCompileIsAnErrorAndThePictureStillShows) {
    DisplayProfile same(qv::workingColorSpace());
    QVImageDisplayLayer::setShaderSourcesForTesting(QVImageDisplayLayer::kVertexShader,
                                                    "void main() { this is not a shader; }");
    const QVImage::Ref image = pattern(32, 24);
    draw(image);
    uitest::waitUntil([&] { return !layer_->usesOpenGL(); }, 5);
    EXPECT_FALSE(layer_->shaderError().isEmpty());
    EXPECT_FALSE(layer_->usesOpenGL());
    const QImage frame = layer_->renderedFrame();
    // The same bytes through the same cube, on the CPU.
    EXPECT_EQ(worstDifference(frame, *QVColorCube::forDisplay(), *image), 0);
}

TEST_F(ColorPreviewGL, WithoutOpenGLTheCPUDrawsTheSameBytes) {
    DisplayProfile srgb(qv::sRGBColorSpace());
    QVImageDisplayLayer::setOpenGLDisabled(true);
    const QVImage::Ref image = pattern(32, 24);
    const QImage frame = draw(image);
    QVImageDisplayLayer::setOpenGLDisabled(false);
    EXPECT_FALSE(layer_->usesOpenGL());
    EXPECT_TRUE(layer_->shaderError().isEmpty());
    EXPECT_EQ(worstDifference(frame, *QVColorCube::forDisplay(), *image), 0);
}

// A merged picture carries data of its own in the first channel, not coverage: the shader never
// reads it, and the CPU path must not draw the picture see-through either.
TEST_F(ColorPreviewGL, WithoutOpenGLThePictureIsOpaqueWhateverItsFirstChannelHolds) {
    DisplayProfile srgb(qv::sRGBColorSpace());
    QVImageDisplayLayer::setOpenGLDisabled(true);
    const QVImage::Ref image = makeImage(32, 24, [](std::size_t x, std::size_t y) {
        return std::array<float, 3>{float(x) / 31.0f, float(y) / 23.0f, 0.25f};
    }, 0.4f);
    const QImage frame = draw(image);
    QVImageDisplayLayer::setOpenGLDisabled(false);
    EXPECT_FALSE(layer_->usesOpenGL());
    EXPECT_EQ(worstDifference(frame, *QVColorCube::forDisplay(), *image), 0);
}

// A zoom step between the fitted picture and a region at 100 % changes the picture's size each
// time: the buffer of the larger one serves both. It is larger than the allocator ever keeps in
// its heap, so a new buffer for the smaller picture could not come back at the same place.
TEST(ColorPreview, ASmallerPictureAndTheLargerOneAgainKeepTheBufferOfTheLarger) {
    QVImageDisplayLayer layer;
    const std::size_t W = 8400, H = 1000;  // 33.6 MB of texture bytes
    layer.setImage(pattern(W, H));
    const std::uint8_t* large = layer.textureBuffer();
    ASSERT_TRUE(large);
    const QVImage::Ref small = pattern(64, 48);
    layer.setImage(small);
    EXPECT_EQ(layer.textureBuffer(), large);
    ASSERT_EQ(layer.textureBufferSize(), std::size_t(64 * 48 * 4));
    // The bytes are those a layer that never held another picture makes.
    QVImageDisplayLayer fresh;
    fresh.setImage(small);
    ASSERT_EQ(fresh.textureBufferSize(), layer.textureBufferSize());
    EXPECT_EQ(std::memcmp(fresh.textureBuffer(), layer.textureBuffer(), layer.textureBufferSize()), 0);
    layer.setImage(pattern(W, H));
    EXPECT_EQ(layer.textureBuffer(), large);
    EXPECT_EQ(layer.textureBufferSize(), W * H * 4);
}

TEST(ColorPreview, ANewImageOfAnotherSizeGetsABufferOfItsSizeOneOfTheSameSizeReusesIt) {
    QVImageDisplayLayer layer;
    layer.setImage(pattern(16, 8));
    const std::uint8_t* first = layer.textureBuffer();
    ASSERT_TRUE(first);
    EXPECT_EQ(layer.textureBufferSize(), std::size_t(16 * 8 * 4));
    layer.setImage(pattern(16, 8));
    EXPECT_EQ(layer.textureBuffer(), first);
    layer.setImage(pattern(8, 8));
    EXPECT_EQ(layer.textureBufferSize(), std::size_t(8 * 8 * 4));
    layer.setImage(nullptr);
    EXPECT_EQ(layer.textureBuffer(), nullptr);
}
