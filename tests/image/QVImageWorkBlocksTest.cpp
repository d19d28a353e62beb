// Image buffers made while a render pass lives come from, and go back to, the pass's work blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "image/QVImage.h"
#include "kernels/work_plane.h"

namespace {

constexpr std::size_t kSide = 1024;                     // 1024 x 1024 ARGB floats: 16 MiB
constexpr std::size_t kBytes = kSide * kSide * 16;

QVImage::Ref patterned() {
    auto* buf = static_cast<float*>(std::malloc(kBytes));
    for (std::size_t i = 0; i < kBytes / 4; ++i) buf[i] = static_cast<float>(i % 977);
    return QVImage::withBuffer(buf, kSide, kSide);
}

}  // namespace

TEST(QVImageWorkBlocks, CopiesAndScratchBuffersTakeKeptBlocksAndGiveThemBack) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    QVImage::Ref source = patterned();
    {
        // Without a pass, nothing is kept: the copy's buffer goes back to the system.
        QVImage::Ref copy = source->copy();
        ASSERT_TRUE(copy);
        EXPECT_EQ(std::memcmp(copy->data(), source->data(), kBytes), 0);
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);

    qv::kern::WorkBlockReuse pass;
    void* kept = nullptr;
    {
        qv::kern::WorkBytes block = qv::kern::allocWorkBytes(kBytes);
        ASSERT_TRUE(block);
        kept = block.get();
    }
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), kBytes);
    {
        // A copy takes the kept block, holds the source's pixels and gives the block back.
        QVImage::Ref copy = source->copy();
        ASSERT_TRUE(copy);
        EXPECT_EQ(static_cast<void*>(copy->data()), kept);
        EXPECT_EQ(std::memcmp(copy->data(), source->data(), kBytes), 0);
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), kBytes);
    {
        // So does an untouched scratch buffer; swapping pixels with an image whose buffer is an
        // ordinary one hands the block over with the pixels, and only the block comes back.
        QVImage::Ref scratch = source->copyNoData();
        scratch->makeUntouchedData();
        EXPECT_EQ(static_cast<void*>(scratch->data()), kept);
        QVImage::Ref plain = source->copyNoData();
        plain->makeEmptyData();
        ASSERT_TRUE(plain->data());
        ASSERT_TRUE(scratch->exchangePixels(*plain));
        EXPECT_EQ(static_cast<void*>(plain->data()), kept);
        scratch.reset();
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
        plain.reset();
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), kBytes);
    }
    {
        // A copy passed on with swapAndReturnCopy carries the block along.
        QVImage::Ref scratch = source->copy();
        ASSERT_EQ(static_cast<void*>(scratch->data()), kept);
        QVImage::Ref moved = scratch->swapAndReturnCopy();
        ASSERT_TRUE(moved);
        {
            EXPECT_EQ(static_cast<void*>(moved->data()), kept);
            scratch.reset();
            EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
            moved.reset();
            EXPECT_EQ(qv::kern::keptWorkBlockBytes(), kBytes);
        }
    }
}

// The canvas cuts a region out of the source on every zoom or pan: a cut made while blocks are
// kept takes one (its pages already touched) and gives it back, with the pixels of a cut made
// without a pass.
TEST(QVImageWorkBlocks, CutsTakeKeptBlocksAndGiveThemBack) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    struct Case {
        const char* name;
        std::size_t sourceSide;
        qv::Rect rect;
    };
    const double side = double(kSide);
    for (const Case& c : {Case{"a region at the source's scale", kSide + 100, {37, 61, side, side}},
                          Case{"the whole source at its own size", kSide, {0, 0, side, side}},
                          Case{"the whole source brought smaller", 2 * kSide, {0, 0, 2 * side, 2 * side}}}) {
        auto* buf = static_cast<float*>(std::malloc(c.sourceSide * c.sourceSide * 16));
        for (std::size_t i = 0; i < c.sourceSide * c.sourceSide * 4; ++i) buf[i] = static_cast<float>(i % 977) / 977.0f;
        QVImage::Ref source = QVImage::withBuffer(buf, c.sourceSide, c.sourceSide);
        QVImage::Ref plain = source->QVImageFromRect(c.rect, {side, side}, true);
        ASSERT_TRUE(plain) << c.name;
        ASSERT_EQ(plain->imageWidth(), kSide) << c.name;
        ASSERT_EQ(plain->imageHeight(), kSide) << c.name;
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u) << c.name;

        qv::kern::WorkBlockReuse pass;
        void* kept = nullptr;
        {
            qv::kern::WorkBytes block = qv::kern::allocWorkBytes(kBytes);
            ASSERT_TRUE(block);
            std::memset(block.get(), 0x7f, kBytes);
            kept = block.get();
        }
        ASSERT_EQ(qv::kern::keptWorkBlockBytes(), kBytes) << c.name;
        {
            QVImage::Ref cut = source->QVImageFromRect(c.rect, {side, side}, true);
            ASSERT_TRUE(cut) << c.name;
            EXPECT_EQ(static_cast<void*>(cut->data()), kept) << c.name;
            EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u) << c.name;
            EXPECT_EQ(std::memcmp(cut->data(), plain->data(), kBytes), 0) << c.name;
        }
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), kBytes) << c.name;
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
}
