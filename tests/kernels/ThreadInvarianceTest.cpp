// Every kernel gives the same bytes with one worker thread and with many.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KernelTestUtil.h"
#include "foundation/Parallel.h"
#include "kernels/HalideFramework.h"
#include "kernels/VL_Effects.h"
#include "kernels/clahe.h"
#include "kernels/exposure.h"
#include "kernels/fast_box_blur.h"
#include "kernels/integral_image.h"

namespace {

// Odd sizes so stripes, blocks and bands do not divide evenly.
constexpr int W = 301, H = 203;

// One kernel call as the test loop sees it. run is called twice, first under a limit of one thread
// and then without that limit, so it must build its inputs afresh and carry nothing over from one
// call to the next. Results of other types are converted to float so that one comparison serves
// every case.
struct Case {
    std::string name;
    // Runs the kernel on fixed inputs and returns its output as floats.
    std::function<std::vector<float>()> run;
};

// The arguments are constants, and the comparison rests on the helper giving the same numbers for
// them at each call, because the one-thread run and the many-thread run each build their own copy.
std::vector<float> argbIn() { return kt::randomARGB(W, H, 42, -0.1f, 1.3f); }
std::vector<float> planeIn() { return kt::randomPlane(static_cast<std::size_t>(W) * H, 43, -0.1f, 1.3f); }

// Hands f a fresh picture and an output buffer of the same length, destination first. The output
// starts as zeros, so elements a kernel leaves unwritten compare equal between the two runs
// instead of holding leftover memory.
std::vector<float> argbOut(const std::function<void(float*, const float*)>& f) {
    const auto in = argbIn();
    std::vector<float> out(in.size(), 0.0f);
    f(out.data(), in.data());
    return out;
}

// The same for one plane of W * H floats. Kernels that turn an ARGB picture into a plane fit
// neither helper, so their cases size the output themselves.
std::vector<float> planeOut(const std::function<void(float*, const float*)>& f) {
    const auto in = planeIn();
    std::vector<float> out(in.size(), 0.0f);
    f(out.data(), in.data());
    return out;
}

// Builds the list without running a kernel: an entry stores a closure, and inputs are made when
// run is called. W and H need no capture because they are constants at namespace scope. A new
// kernel belongs here, through a helper if its input and output have the same length.
std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"GaussianBlurARGBFFFF", [] { return argbOut([](float* d, const float* s) { VLFX_GaussianBlurARGBFFFF(d, s, W, H, 3.3f); }); }});
    c.push_back({"GaussianBlurF", [] { return planeOut([](float* d, const float* s) { VLFX_GaussianBlurF(d, s, W, H, 7.0f); }); }});
    c.push_back({"FastBlurARGBFFFF", [] { return argbOut([](float* d, const float* s) { VLFX_FastBlurARGBFFFF(d, s, W, H, 9); }); }});
    c.push_back({"FastBlurColumnARGBFFFF", [] { return argbOut([](float* d, const float* s) { VLFX_FastBlurColumnARGBFFFF(d, s, W, H, 9, 30, 250); }); }});
    c.push_back({"FastBlurPlanarF", [] { return planeOut([](float* d, const float* s) { VLFX_FastBlurPlanarF(d, s, W, H, 5); }); }});
    c.push_back({"FastBlurPlanarF large", [] { return planeOut([](float* d, const float* s) { VLFX_FastBlurPlanarF(d, s, W, H, 150); }); }});
    // Source and destination are one buffer here, so a worker could read neighbours that another
    // has already overwritten. Equal bytes for both thread counts require the kernel to keep its
    // reads apart from such writes.
    c.push_back({"FastBlurPlanarF in place", [] {
        auto p = planeIn();
        VLFX_FastBlurPlanarF(p.data(), p.data(), W, H, 4);
        return p;
    }});
    c.push_back({"FastBlurARGBFFFF in place", [] {
        auto p = argbIn();
        VLFX_FastBlurARGBFFFF(p.data(), p.data(), W, H, 2);
        return p;
    }});
    c.push_back({"GaussianBlurF in place", [] {
        auto p = planeIn();
        VLFX_GaussianBlurF(p.data(), p.data(), W, H, 3.0f);
        return p;
    }});
    c.push_back({"FastBlurColumnPlanarF", [] { return planeOut([](float* d, const float* s) { VLFX_FastBlurColumnPlanarF(d, s, W, H, 5, 3, 200); }); }});
    c.push_back({"FastGaussianBlurARGBFFFF", [] { return argbOut([](float* d, const float* s) { VLFX_FastGaussianBlurARGBFFFF(d, s, W, H, 20); }); }});
    c.push_back({"FastGaussianBlurPlanarF", [] { return planeOut([](float* d, const float* s) { VLFX_FastGaussianBlurPlanarF(d, s, W, H, 20); }); }});
    c.push_back({"BoxBlur_ARGBFFFF", [] { return argbOut([](float* d, const float* s) { VLFX_BoxBlur_ARGBFFFF(d, s, W, H, 6); }); }});
    // This kernel takes the source first, unlike the blurs above, so the wrapper swaps the
    // pointers. As s is const, a swapped pair does not compile where the kernel's destination is a
    // pointer to writable floats.
    c.push_back({"fast_box_blur_gray", [] { return planeOut([](float* d, const float* s) { fast_box_blur_gray(s, d, W, H, 6); }); }});
    c.push_back({"fast_box_blur_gray_mt", [] { return planeOut([](float* d, const float* s) { fast_box_blur_gray_mt(s, d, W, H, 6); }); }});
    c.push_back({"fast_blur_argb", [] {
        std::vector<unsigned char> src(static_cast<std::size_t>(W) * H * 4), dst(src.size(), 0);
        // Scatters the index over the byte range without a generator: the cast keeps bits 24 to 31
        // of the product. Index 1 gives 158 and index 2 gives 60, so neighbouring bytes differ
        // widely.
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
        fast_blur_argb(src.data(), dst.data(), W, H, W * 4, W * 4, 4, 7);
        return std::vector<float>(dst.begin(), dst.end());
    }});
    // The sums are computed as doubles and narrowed to float for the common return type, so
    // equality is judged at float precision for this case.
    c.push_back({"integral_image", [] {
        const auto in = planeIn();
        std::vector<double> I(in.size());
        integral_image(in.data(), I.data(), W, H, 1);
        return std::vector<float>(I.begin(), I.end());
    }});
    c.push_back({"upsample_bilinear_gray_halide", [] {
        const auto in = planeIn();
        std::vector<float> out(static_cast<std::size_t>(W) * 3 * H * 2);
        upsample_bilinear_gray_halide(in.data(), out.data(), W, H, W * 3, H * 2);
        return out;
    }});
    // Two stages chained through g, which wraps out: the first turns the picture into a gray
    // plane, and the second reads that plane and writes its result over it. The order matters, and
    // in and out must outlive both calls because the buffers are made from their data pointers.
    c.push_back({"GradientMap", [] {
        auto in = argbIn();
        std::vector<float> out(static_cast<std::size_t>(W) * H);
        buffer_t a, g;
        HalideBufferMake3D_Interleaved(&a, in.data(), kHalideFloat32, W, H, 4);
        HalideBufferMake2D_Planar(&g, out.data(), kHalideFloat32, W, H);
        HalideARGBtoGrayF::realizeIntoBuffer(HalideArgument::bufferArgument(&g, kHalideFloat32, "input"),
                                             {HalideArgument::bufferArgument(&a, kHalideFloat32, "inputArgb")});
        HalideGradientMap::realizeIntoBuffer(HalideArgument::bufferArgument(&g, kHalideFloat32, "dst"),
                                             {HalideArgument::bufferArgument(&g, kHalideFloat32, "input"),
                                              HalideArgument::intArgument(2, "radius")});
        return out;
    }});
    // The kernel changes tgt in place and reads ref. The target is generated inside the closure,
    // so the second run starts from the same picture and not from the first run's result.
    c.push_back({"autoExposureAdjust", [] {
        const auto ref = argbIn();
        auto tgt = kt::randomARGB(W, H, 44, 0.0f, 0.7f);
        autoExposureAdjust(ref.data(), tgt.data(), W, H);
        return tgt;
    }});
    c.push_back({"autoExposureAdjust___", [] {
        const auto ref = argbIn();
        auto tgt = kt::randomARGB(W, H, 44, 0.0f, 0.7f);
        autoExposureAdjust___(ref.data(), tgt.data(), W, H);
        return tgt;
    }});
    // The outer lambda may refer to c, since it is used only while the list is being built. The
    // stored one must copy f: run is called after cases() has returned, when a reference to the
    // parameter would dangle.
    auto argbCase = [&](const char* name, std::function<void(float*, const float*)> f) {
        c.push_back({name, [f] { return argbOut(f); }});
    };
    auto planeCase = [&](const char* name, std::function<void(float*, const float*)> f) {
        c.push_back({name, [f] { return planeOut(f); }});
    };
    argbCase("SmartContrast", [](float* d, const float* s) { VLFX_SmartContrast(s, d, W, H, 0.7f, 1.0f); });
    argbCase("SmartContrast negative", [](float* d, const float* s) { VLFX_SmartContrast(s, d, W, H, -0.5f, 2.0f); });
    argbCase("TonalMap", [](float* d, const float* s) { VLFX_TonalMap(s, d, W, H, -0.4f, 0.6f, 1.0f, 1.0f); });
    argbCase("Clarity", [](float* d, const float* s) { VLFX_ClarityARGBFFFF(d, s, W, H, 0.8f, 1.0f); });
    // Four floats per pixel go in and one comes out, so argbOut would make the output four times
    // too long. The null argument is the progress function, which this case does without.
    c.push_back({"DetailsMask", [] {
        const auto in = argbIn();
        std::vector<float> out(static_cast<std::size_t>(W) * H);
        VLFX_DetailsMaskARGBFFFF(in.data(), out.data(), W, H, nullptr, 1.0f);
        return out;
    }});
    argbCase("BlackWhiteClipping", [](float* d, const float* s) { VLFX_BlackWhiteClipping(d, s, W, H, -0.3f, 0.5f, 0.6f); });
    argbCase("Gamma", [](float* d, const float* s) { VLFX_Gamma(d, s, W, H, 2.2f); });
    argbCase("MakeEdgesMaskARGBFFFF", [](float* d, const float* s) { VLFX_MakeEdgesMaskARGBFFFF(s, d, W, H, 0.6f); });
    planeCase("MakeEdgesMaskPlanarF", [](float* d, const float* s) { VLFX_MakeEdgesMaskPlanarF(s, d, W, H, 0.6f); });
    argbCase("EdgesARGBFFFF", [](float* d, const float* s) { VLFX_EdgesARGBFFFF(d, s, W, H); });
    c.push_back({"GradientMapARGBtoF", [] {
        const auto in = argbIn();
        std::vector<float> out(static_cast<std::size_t>(W) * H);
        VLFX_GradientMapARGBtoF(in.data(), out.data(), W, H, 2);
        return out;
    }});
    argbCase("GradientAGGxGyFromARGBF", [](float* d, const float* s) { VLFX_GradientAGGxGyFromARGBF(s, d, W, H, 0.1f, 0.2f, 0.3f); });
    argbCase("AverageGradientAGGxGy", [](float* d, const float* s) { VLFX_AverageGradientAGGxGy(s, d, W, H, 2.0f); });
    argbCase("FocusMask", [](float* d, const float* s) { VLFX_FocusMask(d, s, W, H, 0.0f, 0.05f, 0.5f); });
    planeCase("Binarization", [](float* d, const float* s) { VLFX_Binarization(d, s, W, H, true, 0.4f); });
    c.push_back({"rgbaToGrayscale", [] {
        const auto in = argbIn();
        std::vector<float> out(static_cast<std::size_t>(W) * H);
        rgbaToGrayscale(out.data(), in.data(), W, H);
        return out;
    }});
    c.push_back({"generateGradient", [] {
        std::vector<unsigned char> src(static_cast<std::size_t>(W) * H), dst(src.size());
        // The cast keeps the product modulo 256. As 13 is odd, all 256 values appear before the
        // pattern repeats; index 20, for example, gives 260 and so 4.
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 13);
        generateGradient(src.data(), dst.data(), W, H, 0.3, 0.6, 0.25, 0.7, 0.8);
        return std::vector<float>(dst.begin(), dst.end());
    }});
    argbCase("VignetteF", [](float* d, const float* s) { VLFX_VignetteF(d, s, W, H, -0.7f, 0.4f, 0.3f, 0.6f); });
    argbCase("LightenShadowsF", [](float* d, const float* s) { VLFX_LightenShadowsF(d, s, W, H, 0.6f, 1.0f); });
    argbCase("DarkenHighlightsF", [](float* d, const float* s) { VLFX_DarkenHighlightsF(d, s, nullptr, W, H, -0.6f, 1.0f); });
    argbCase("UnsharpMaskF", [](float* d, const float* s) { VLFX_UnsharpMaskF(d, s, W, H, 4, 0.8f); });
    argbCase("UnsharpMaskF_2", [](float* d, const float* s) { VLFX_UnsharpMaskF_2(d, s, W, H, 4, 0.8f); });
    // The context is created within the call, so whatever the kernel stores in it cannot pass from
    // the one-thread run to the other.
    argbCase("DetailEnhancement", [](float* d, const float* s) {
        VLFX_DetailEnhancementContext ctx;
        VLFX_DetailEnhancement(d, s, W, H, true, 1.0f, 0.1f, 0.5f, 0.8f, 0.1f, 0.5f, 0.5f, 0.1f, 0.5f, 2.0f, 0.5f, &ctx);
    });
    c.push_back({"VLFX_HistEq", [] {
        // This picture is 300 by 200, which the 5 and 4 passed below divide evenly into 60 by 50;
        // W and H themselves would leave remainders. The kernel works on img in place.
        std::vector<uint8_t> img(static_cast<std::size_t>(W - 1) * (H - 3));
        for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(40 + (i * 2654435761u >> 27));
        VLFX_HistEq(img.data(), W - 1, H - 3, 0, 255, 5, 4, 64, 3.0f);
        return std::vector<float>(img.begin(), img.end());
    }});
    c.push_back({"CLAHE", [] {
        // The same 300 by 200 pixels, divided by 10 and 8 into 30 by 25. Any 16-bit value fits a
        // float exactly, so the conversion at the end hides no difference.
        std::vector<uint16_t> img(static_cast<std::size_t>(W - 1) * (H - 3));
        for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>(900 + (i * 2654435761u >> 24));
        CLAHE(img.data(), W - 1, H - 3, 0, 4095, 10, 8, 128, 2.5f);
        return std::vector<float>(img.begin(), img.end());
    }});
    c.push_back({"autoExposureAdjust_ and __", [] {
        const auto ref = argbIn();
        auto a = kt::randomARGB(W, H, 45, 0.0f, 0.7f);
        // Copied before either kernel runs, so both variants start from the same target. Their
        // results are then joined end to end, and one comparison covers the two.
        auto b = a;
        autoExposureAdjust_(ref.data(), a.data(), W, H);
        autoExposureAdjust__(ref.data(), b.data(), W, H);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }});
    c.push_back({"____autoExposureAdjust", [] {
        const auto ref = kt::randomARGB(2, 2, 46);
        auto tgt = kt::randomARGB(2, 2, 47, 0.0f, 0.6f);
        ____autoExposureAdjust(ref.data(), tgt.data(), 2, 2);
        return tgt;
    }});
    return c;
}

// Runs each case under both thread settings and compares the outputs. The trace puts the case's
// name into a failure message, and since the check is an EXPECT, one differing kernel does not
// stop the rest from being tested.
TEST(ThreadInvariance, OneThreadAndManyGiveTheSameBytes) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<float> single;
        {
            // The limit lasts as long as this object, so the braces must close before the second
            // run. If it were still alive there, both runs would use one thread and the comparison
            // would prove nothing.
            qv::ScopedThreadLimit one(1);
            single = c.run();
        }
        const auto many = c.run();
        EXPECT_TRUE(kt::sameBytes(single, many));
    }
}

}  // namespace
