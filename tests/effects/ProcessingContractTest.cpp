// The processing context's scratch images and named images, and the processing contract: in place
// equals a separate output, the input's alpha reaches the output, unusable images are refused.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TestEffects.h"

namespace {

QVPreprocessor& fill(QVPreprocessor& pre, const QVImage::Ref& image) {
    pre.setImage(image, image, qv::Size{double(image->imageWidth()), double(image->imageHeight())},
                 qv::Rect{0, 0, double(image->imageWidth()), double(image->imageHeight())}, image->camData());
    return pre;
}

bool samePixels(const QVImage& a, const QVImage& b) {
    return a.imageWidth() == b.imageWidth() && a.imageHeight() == b.imageHeight() &&
           std::memcmp(a.data(), b.data(), a.imageWidth() * a.imageHeight() * 16) == 0;
}

TEST(Preprocessor, ScratchImagesComeFromTheInputAndAreReused) {
    QVPreprocessor pre;
    EXPECT_EQ(pre.makeDummyImage(), nullptr);  // no input, nothing recycled
    EXPECT_EQ(pre.cachedImageForKey("x", true), nullptr);  // no table before the first input

    auto input = makeTestImage(5, 3);
    fill(pre, input);
    QVImage::Ref a = pre.makeDummyImage();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, input);
    EXPECT_EQ(a->imageWidth(), 5u);
    EXPECT_EQ(a->imageHeight(), 3u);
    ASSERT_NE(a->data(), nullptr);

    pre.freeDummyImage(a);
    pre.freeDummyImage(a);  // a set: once only
    EXPECT_EQ(pre.recycledCount(), 1u);
    EXPECT_EQ(pre.makeDummyImage(), a);
    EXPECT_EQ(pre.recycledCount(), 0u);

    pre.freeDummyImage(makeTestImage(4, 3));  // another size: ignored
    pre.freeDummyImage(input);                // the pass's own input: never scratch
    pre.freeDummyImage(nullptr);
    EXPECT_EQ(pre.recycledCount(), 0u);

    // A new input empties the recycled set, so no image of the old size comes back.
    pre.freeDummyImage(a);
    auto bigger = makeTestImage(6, 4);
    fill(pre, bigger);
    QVImage::Ref b = pre.makeDummyImage();
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->imageWidth(), 6u);
}

// A large scratch image is mapped by whoever writes it first, not by the thread asking for it.
TEST(Preprocessor, LargeScratchImagesAreMappedOnlyWhenWritten) {
    const std::size_t w = 1024, h = 1024;  // 16 MiB of pixels
    auto input = QVImage::withBuffer(static_cast<float*>(std::calloc(w * h * 4, sizeof(float))), w, h);
    ASSERT_TRUE(input);
    QVPreprocessor pre;
    fill(pre, input);
    const long page = sysconf(_SC_PAGESIZE);
    auto residentPages = [&](const QVImage::Ref& img) {
        const auto begin = reinterpret_cast<std::uintptr_t>(img->data()) & ~static_cast<std::uintptr_t>(page - 1);
        const std::size_t length = reinterpret_cast<std::uintptr_t>(img->data()) + w * h * 16 - begin;
        std::vector<unsigned char> v((length + page - 1) / page);
        if (mincore(reinterpret_cast<void*>(begin), length, v.data()) != 0) return std::size_t{0};
        return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](unsigned char c) { return c & 1; }));
    };
    QVImage::Ref scratch = pre.makeDummyImage();
    ASSERT_TRUE(scratch && scratch->data());
    // Allow the odd page a heap header may share; a buffer mapped in full has 4096.
    EXPECT_LT(residentPages(scratch), 64u);
    std::memset(scratch->data(), 0, w * h * 16);
    EXPECT_GT(residentPages(scratch), 4000u);
}

TEST(Preprocessor, NamedImagesLiveUntilTheNextInput) {
    QVPreprocessor pre;
    auto input = makeTestImage(2, 2);
    fill(pre, input);
    EXPECT_EQ(pre.cachedImageForKey(QVDenoisedColorPixelsKey, false), nullptr);
    EXPECT_EQ(pre.cachedImageForKey(QVDenoisedColorPixelsKey, false), nullptr);  // stored nothing
    QVImage::Ref named = pre.cachedImageForKey(QVDenoisedColorPixelsKey, true);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(pre.cachedImageForKey(QVDenoisedColorPixelsKey, true), named);
    EXPECT_EQ(pre.cachedImageForKey(QVDenoisedColorPixelsKey, false), named);
    fill(pre, input);
    EXPECT_EQ(pre.cachedImageForKey(QVDenoisedColorPixelsKey, false), nullptr);
}

TEST(Preprocessor, ResetKeepsMaskCropDescriptionAndExportFlag) {
    QVPreprocessor pre;
    auto mask = std::shared_ptr<QVMask>(reinterpret_cast<QVMask*>(new int(1)), [](QVMask* m) {
        delete reinterpret_cast<int*>(m);
    });
    pre.setMask(mask);
    pre.setIsForExport(true);
    auto input = makeTestImage(2, 2);
    QVCamData cam{};
    cam.default_temperature = 5000;
    pre.setImage(input, input, qv::Size{200, 100}, qv::Rect{50, 0, 100, 100}, cam);
    EXPECT_DOUBLE_EQ(pre.cropRatio(), 2.0);
    pre.resetCache();
    EXPECT_EQ(pre.image(), nullptr);
    EXPECT_EQ(pre.blendImage(), nullptr);
    EXPECT_EQ(pre.cropRect().width, 0);
    EXPECT_DOUBLE_EQ(pre.cropRatio(), 1.0);  // no rectangle: no infinite radii
    EXPECT_EQ(pre.mask(), mask);
    EXPECT_TRUE(pre.isForExport());
    EXPECT_FLOAT_EQ(pre.camData().default_temperature, 5000);
}

TEST(ProcessingContract, InPlaceGivesTheSameResultAsASeparateOutput) {
    auto effect = std::make_shared<QVTestShiftEffect>();
    effect->parameterForKey("Amount")->setValue(50);
    QVPreprocessor pre;

    // Separate output (a scratch image with stale contents).
    auto input = makeTestImage(7, 5);
    fill(pre, input);
    auto out = pre.makeDummyImage();
    std::memset(out->data(), 0x7f, 7 * 5 * 16);
    ASSERT_TRUE(effect->processImage(input, out, nullptr, pre));

    // In place, with and without a recycled image to copy into.
    for (bool warmPool : {false, true}) {
        auto image = makeTestImage(7, 5);
        fill(pre, image);
        if (warmPool) pre.freeDummyImage(pre.makeDummyImage());
        ASSERT_TRUE(effect->processImage(image, image, nullptr, pre));
        EXPECT_TRUE(samePixels(*image, *out)) << "warm pool " << warmPool;
    }
    // The copy went back to the pool.
    EXPECT_EQ(pre.recycledCount(), 1u);
}

TEST(ProcessingContract, AlphaComesFromTheInputWhenTheEffectLeavesIt) {
    auto effect = std::make_shared<QVTestShiftEffect>();
    QVPreprocessor pre;
    auto input = makeTestImage(3, 2);
    fill(pre, input);
    auto out = pre.makeDummyImage();
    for (std::size_t i = 0; i < 6; ++i) out->data()[i * 4] = -123.0f;
    ASSERT_TRUE(effect->processImage(input, out, nullptr, pre));
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(out->data()[i * 4], input->data()[i * 4]) << i;
}

TEST(ProcessingContract, BaseProcessingCopiesOrDoesNothing) {
    auto effect = std::make_shared<QVEffect>();
    QVPreprocessor pre;
    auto input = makeTestImage(4, 4);
    auto reference = makeTestImage(4, 4);
    fill(pre, input);
    auto out = pre.makeDummyImage();
    ASSERT_TRUE(effect->processImage(input, out, nullptr, pre));
    EXPECT_TRUE(samePixels(*out, *input));
    ASSERT_TRUE(effect->processImage(input, input, nullptr, pre));
    EXPECT_TRUE(samePixels(*input, *reference));
}

TEST(ProcessingContract, UnusableImagesAreRefusedAndLeaveTheOutputAlone) {
    auto effect = std::make_shared<QVTestShiftEffect>();
    QVPreprocessor pre;
    auto input = makeTestImage(4, 4);
    auto other = makeTestImage(3, 4);
    auto reference = makeTestImage(3, 4);
    EXPECT_FALSE(effect->processImage(input, other, nullptr, pre));
    EXPECT_TRUE(samePixels(*other, *reference));
    EXPECT_FALSE(effect->processImage(nullptr, input, nullptr, pre));
    EXPECT_FALSE(effect->processImage(input, nullptr, nullptr, pre));
}

TEST(ProcessingContract, TheThumbnailRunStaysRecognisableInPlace) {
    struct Probe : QVTestShiftEffect {
        bool sawThumbnailRun = false;
        void process(const QVImage::Ref& in, const QVImage::Ref& out, const QVImage::Ref& thumb,
                     QVPreprocessor& pre) override {
            sawThumbnailRun = thumb == in;
            QVTestShiftEffect::process(in, out, thumb, pre);
        }
    };
    auto probe = std::make_shared<Probe>();
    QVPreprocessor pre;
    auto image = makeTestImage(3, 3);
    fill(pre, image);
    ASSERT_TRUE(probe->processImage(image, image, image, pre));
    EXPECT_TRUE(probe->sawThumbnailRun);
    ASSERT_TRUE(probe->processImage(image, image, nullptr, pre));
    EXPECT_FALSE(probe->sawThumbnailRun);
}

TEST(ProcessingContract, DisabledGroupReadsDefaults) {
    auto g = std::make_shared<QVTestGroup>();
    auto effect = g->effects()[1];
    effect->parameterForKey("Strength")->setValue(10);
    QVPreprocessor pre;
    auto image = makeTestImage(2, 1);
    fill(pre, image);
    auto out = pre.makeDummyImage();
    ASSERT_TRUE(effect->processImage(image, out, nullptr, pre));
    EXPECT_FLOAT_EQ(out->data()[1], image->data()[1] + 10);
    g->setEnabled(false);
    ASSERT_TRUE(effect->processImage(image, out, nullptr, pre));
    EXPECT_FLOAT_EQ(out->data()[1], image->data()[1]);
}

}  // namespace

#include "effects/QVSaturationFilter.h"

namespace {

TEST(SaturationFilter, CopiesIntoASeparateOutputAndLeavesOneImageAlone) {
    auto input = makeTestImage(3, 2);
    auto reference = makeTestImage(3, 2);
    QVSaturationFilter::grayscaleImage(input, input);
    EXPECT_TRUE(samePixels(*input, *reference));
    auto out = makeTestImage(3, 2);
    std::memset(out->data(), 0, 3 * 2 * 16);
    QVSaturationFilter::grayscaleImage(input, out);
    EXPECT_TRUE(samePixels(*out, *input));
    auto small = makeTestImage(2, 2);
    QVSaturationFilter::grayscaleImage(input, small);  // refused: no overrun
    EXPECT_TRUE(samePixels(*small, *makeTestImage(2, 2)));
}

}  // namespace

namespace {

class ThrowingEffect : public QVEffect {
    QV_EFFECT_CLASS(ThrowingEffect)
protected:
    // Fails half-way, as an effect that runs out of memory after its first rows does.
    void process(const QVImage::Ref&, const QVImage::Ref& output, const QVImage::Ref&, QVPreprocessor&) override {
        std::memset(output->data(), 0, output->imageWidth() * 16);
        throw std::runtime_error("out of luck");
    }
};

TEST(ProcessingContract, AFailingEffectReportsFailureAndReturnsItsScratch) {
    auto effect = std::make_shared<ThrowingEffect>();
    QVPreprocessor pre;
    auto image = makeTestImage(3, 3);
    fill(pre, image);
    EXPECT_FALSE(effect->processImage(image, image, nullptr, pre));
    EXPECT_EQ(pre.recycledCount(), 1u);
    // Working on the image's own pixels, the failure leaves them as they were.
    EXPECT_TRUE(samePixels(*image, *makeTestImage(3, 3)));
    auto alone = makeTestImage(3, 3);
    EXPECT_FALSE(effect->processImage(alone, alone, nullptr, pre));
    EXPECT_TRUE(samePixels(*alone, *makeTestImage(3, 3)));
}

class HalfWayEffect : public QVEffect {
    QV_EFFECT_CLASS(HalfWayEffect)
public:
    bool fail = true;

protected:
    // Writes the first half of its rows (twice the input) and the output's HDR maximum, then fails
    // unless told otherwise.
    void process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&, QVPreprocessor&) override {
        const std::size_t w = input->imageWidth(), h = input->imageHeight();
        for (std::size_t i = 0; i < w * (fail ? h / 2 : h) * 4; ++i) output->data()[i] = 2.0f * input->data()[i];
        output->setMaxHDR(7.0f);
        if (fail) throw std::bad_alloc();
    }
};

TEST(ProcessingContract, AFailingEffectLeavesASeparateOutputAsItWas) {
    auto effect = std::make_shared<HalfWayEffect>();
    const auto input = makeTestImage(4, 6);
    // The output, the pass's own image and the pool's images all keep what they hold.
    struct Case {
        bool passImageIsOutput, poolHasAnImage;
    };
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
        QVPreprocessor pre;
        auto output = makeTestImage(4, 6);
        for (std::size_t i = 0; i < 4 * 6 * 4; ++i) output->data()[i] = -1.0f - float(i);
        output->setMaxHDR(3.0f);
        const auto before = output->copy();
        fill(pre, c.passImageIsOutput ? output : input);
        if (c.poolHasAnImage) pre.freeDummyImage(pre.makeDummyImage());
        effect->fail = true;
        EXPECT_FALSE(effect->processImage(input, output, nullptr, pre));
        EXPECT_TRUE(samePixels(*output, *before)) << c.passImageIsOutput << c.poolHasAnImage;
        EXPECT_EQ(output->maxHDR(), 3.0f);

        // Success fills it, A from the input, and the pool keeps no more than it had plus one.
        effect->fail = false;
        EXPECT_TRUE(effect->processImage(input, output, nullptr, pre));
        for (std::size_t i = 0; i < 4 * 6 * 4; ++i)
            ASSERT_EQ(output->data()[i], i % 4 ? 2.0f * input->data()[i] : input->data()[i]) << i;
        EXPECT_EQ(output->maxHDR(), 7.0f);
        EXPECT_LE(pre.recycledCount(), 1u);
    }
}

TEST(ProcessingContract, AScratchOutputFromThePoolIsRenderedIntoDirectly) {
    auto effect = std::make_shared<HalfWayEffect>();
    effect->fail = false;
    const auto input = makeTestImage(4, 6);
    QVPreprocessor pre;
    fill(pre, input);
    const QVImage::Ref out = pre.makeDummyImage();
    float* const buffer = out->data();
    EXPECT_TRUE(effect->processImage(input, out, nullptr, pre));
    EXPECT_EQ(out->data(), buffer);  // no second image was needed
    EXPECT_EQ(pre.recycledCount(), 0u);
    EXPECT_EQ(out->data()[5], 2.0f * input->data()[5]);
    // Written once, it holds a picture: a second effect into it lends its buffer to a scratch image.
    EXPECT_TRUE(effect->processImage(input, out, nullptr, pre));
    EXPECT_EQ(pre.recycledCount(), 1u);
}

}  // namespace
