// The array, message and template forms of the truncated-kernel bilateral filter.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "kernels/Array_2D.h"
#include "kernels/Message.h"
#include "kernels/truncated_kernel_bf.h"

namespace {

// A step from 0.2 to 0.8 at half the width, with a ripple of 0 to 0.04 on top that repeats every
// five pixels. For w = 16, pixel (3, 2) gets 0.2 + 0.01 * (27 % 5) = 0.22.
Array_2D<float> ramp(std::size_t w, std::size_t h) {
    Array_2D<float> a(w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) a(x, y) = (x < w / 2 ? 0.2f : 0.8f) + 0.01f * float((x * 7 + y * 3) % 5);
    return a;
}

TEST(Array2D, RowsPackedOwnedOrViewed) {
    Array_2D<float> owned(3, 2);
    EXPECT_EQ(owned.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(owned[i], 0.0f);
    owned(2, 1) = 5.0f;
    // Rows follow each other without padding, so (x, y) is element y * width + x: (2, 1) in a
    // width of 3 is element 5.
    EXPECT_EQ(owned.data()[1 * 3 + 2], 5.0f);
    Array_2D<float> copy = owned;  // owns its own values
    copy(2, 1) = 1.0f;
    EXPECT_EQ(owned(2, 1), 5.0f);

    std::vector<float> buffer(6, 0.0f);
    Array_2D<float> view = Array_2D<float>::view(buffer.data(), 2, 3);
    Array_2D<float> alsoView = view;  // still looks at the caller's buffer
    alsoView(1, 2) = 7.0f;
    EXPECT_EQ(buffer[2 * 2 + 1], 7.0f);
    EXPECT_EQ(view.data(), buffer.data());
}

TEST(TruncatedKernelBFForms, ArraysGiveTheEntryPointsResultAndBaseIsAveragedAlongEdge) {
    const std::size_t w = 40, h = 24;
    const Array_2D<float> edge = ramp(w, h);
    std::vector<float> expected(w * h);
    truncated_kernel_bf_gray(edge.data(), expected.data(), w, h, 4.0f, 0.1f);
    Array_2D<float> out(w, h);
    // The same image serves as base and edge, which must match the gray entry point byte for byte,
    // not just closely.
    Image_filter_truncated<Array_2D<float>, Array_2D<float>, float> same(edge, edge, 4.0f, 0.1f, out);
    ASSERT_TRUE(same.fast_LBF());
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), expected.size() * sizeof(float)));

    // A constant base comes back constant however the edge image splits the grid: every cell's
    // value sum is c times its weight.
    Array_2D<float> base(w, h);
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = 0.3f;
    // Here out still holds the previous result, whose values near 0.2 and 0.8 would fail the check
    // below if the filter left them.
    Image_filter_truncated<> split(base, edge, 4.0f, 0.1f, out);
    ASSERT_TRUE(split.fast_LBF());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.3f, 1e-6f) << i;
}

TEST(TruncatedKernelBFForms, MismatchedSizesAndStopAfterBlurLeaveTheOutput) {
    const Array_2D<float> edge = ramp(16, 8);
    Array_2D<float> small(15, 8);
    // The ramp stays within 0.2 to 0.84, so -1 marks a value that was not written.
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = -1.0f;
    Image_filter_truncated<> mismatch(edge, edge, 4.0f, 0.1f, small);
    EXPECT_FALSE(mismatch.fast_LBF());
    EXPECT_EQ(small[0], -1.0f);

    Array_2D<float> out(16, 8);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = -1.0f;
    Image_filter_truncated<> grid(edge, edge, 4.0f, 0.1f, out);
    // Set before the call that reads it: the run then reports success, yet out keeps its marks.
    grid.stop_after_blur = true;
    ASSERT_TRUE(grid.fast_LBF());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], -1.0f);
}

TEST(FilterMessages, PrefixedMessagesEndAtEndlOrWhenTheStreamGoes) {
    std::ostringstream os;
    {
        Warning_stream warning(os);
        warning << "grid of " << 3 << " cells" << std::endl;
        EXPECT_EQ(os.str(), "warning : grid of 3 cells\n");
        // Nothing ends this message, so its text is checked only after the scope closes and both
        // objects are destroyed. The warning, already ended by endl, must add nothing more then.
        Message fatal(Message::Kind::FatalError, os);
        fatal << "no memory";
    }
    EXPECT_EQ(os.str(), "warning : grid of 3 cells\nfatal error : no memory");
    { Message silent(Message::Kind::Warning, os); }
    // A message that was given no text leaves no prefix behind either.
    EXPECT_EQ(os.str(), "warning : grid of 3 cells\nfatal error : no memory");
}

}  // namespace
