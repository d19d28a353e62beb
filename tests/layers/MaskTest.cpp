/*
 * Checks the byte planes of a QVMask exactly: stamps, whole-plane edits, undo, notifications,
 * archives and copies. Most tests make a mask, fill it or switch it to full, edit it, then copy a
 * plane out and compare it with values worked out by hand. A stroke is one group: stamps go
 * between beginGrouping and endGrouping, and undo takes the group back as a whole. The planes are
 * read through a synchronous block on the image-processing queue, so edits queued earlier have
 * landed. Positions count from the bottom-left as fractions of the size, while plane rows count
 * from the top.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "LayersTestUtil.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "layercore/QVMask.h"

namespace {

using Plane = std::vector<std::uint8_t>;

// The three plane readers differ in what they can show: the committed plane holds finished edits,
// the display plane can also carry a gradient preview, and the working plane is the one without
// that gradient. Each returns its own copy, so a later edit cannot change a result already taken.
class MaskTest : public LayersTest {
protected:
    QVMask::Ref make(double w, double h) {
        auto m = QVMask::withSize({w, h});
        EXPECT_TRUE(m);
        return m;
    }
    static Plane committed(const QVMask& m) {
        Plane p;
        runSynchronouslyOnImageProcessingQueue([&] { p.assign(m.committedData(), m.committedData() + m.planeSize()); });
        return p;
    }
    static Plane display(const QVMask& m) {
        Plane p;
        runSynchronouslyOnImageProcessingQueue([&] { p.assign(m.data(), m.data() + m.planeSize()); });
        return p;
    }
    static Plane working(const QVMask& m) {
        Plane p;
        runSynchronouslyOnImageProcessingQueue(
            [&] { p.assign(m.nonGradientData(), m.nonGradientData() + m.planeSize()); });
        return p;
    }
    // A committed plane with a distinct value in every pixel, last row and column included.
    static void fillPattern(QVMask& m) {
        Plane p(m.planeSize());
        // Values run from 1 to 250, never 0 or 255, so a fill or a clear changes every byte. 37
        // and 250 share no factor, so a value comes back only after 250 pixels and a shifted row
        // shows up.
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(1 + (i * 37) % 250);
        // Kept out of the undo history, so that the first undo in a test takes back the edit under
        // test and not this preparation.
        m.runNoUndoBlock([&] {
            // The rectangle is minX, minY, maxX, maxY with the maxima exclusive, so width and
            // height cover the last column and row too.
            m.setUndoData(p, {0, 0, std::int32_t(m.width()), std::int32_t(m.height())});
        });
    }
    // The radius is a fraction of the mask's size, not pixels: on a 30 x 20 mask 5.0 / 20 gives 5
    // pixels, so it does not scale with the width. The stamps share one group and therefore one
    // coverage cap and one undo step.
    static void stroke(QVMask& m, std::initializer_list<QVPoint> points, double radius, double opacity) {
        m.beginGrouping();
        for (QVPoint p : points) m.updateAtRelativePointWithRadius(p, radius, opacity);
        m.endGrouping();
    }
};

TEST_F(MaskTest, SizeMustBeUsable) {
    // An unusable size yields a null mask: empty, negative, not a number, or too large, here 10^12
    // pixels at one byte each.
    EXPECT_FALSE(QVMask::withSize({0, 0}));
    EXPECT_FALSE(QVMask::withSize({-3, 4}));
    EXPECT_FALSE(QVMask::withSize({NAN, 4}));
    EXPECT_FALSE(QVMask::withSize({1e6, 1e6}));
    auto m = make(7, 5);
    EXPECT_EQ(m->planeSize(), 35u);
    EXPECT_EQ(display(*m), Plane(35, 0));
    EXPECT_TRUE(m->enabled());
    EXPECT_DOUBLE_EQ(m->brushRadius(), 125);
    EXPECT_DOUBLE_EQ(m->opacity(), 0.5);
    EXPECT_DOUBLE_EQ(m->softness(), 1.0);
}

TEST_F(MaskTest, HardStampIsADiscAroundTheFlippedPosition) {
    // Softness 0, radius 3 px on a 20 x 20 mask at (0.25, 0.75) from the bottom-left: the stamp's
    // corner is (5 - 3, 20 - 15 - 3) = (2, 2) and its centre cell lands one pixel further in.
    auto m = make(20, 20);
    m->setSoftness(0);
    stroke(*m, {{0.25, 0.75}}, 3.0 / 20, 1.0);
    const Plane p = committed(*m);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const int d2 = (x - 6) * (x - 6) + (y - 6) * (y - 6);
            // The comparison is strict: pixel (8, 6) has d2 = 4 and is painted, (9, 6) has d2 = 9
            // and is not, so the row through the centre is five pixels wide, 4 to 8.
            EXPECT_EQ(p[y * 20 + x], d2 < 9 ? 255 : 0) << x << "," << y;
        }
    }
}

// A half-soft stamp of radius 6 at the middle of a 30 x 30 mask, every byte against the fall-off
// written out: inner radius 3, outer 9, a flat top out to a third of the outer radius and then a
// bell exp(-u^2) with u = (t - 1/3) e / (2/3), t the distance over the outer radius in 256ths.
TEST_F(MaskTest, SoftStampFallsOffAlongItsBell) {
    auto m = make(30, 30);
    m->setSoftness(0.5);
    stroke(*m, {{0.5, 0.5}}, 6.0 / 30, 1.0);
    const Plane p = committed(*m);
    const double rOut = 9, e = 2.718281828459045;
    // Coverage by distance index, cut down to a whole number. Indices up to 85 lie on the flat top
    // (85 / 256 is below 1/3) and 255 is forced to 0. At 6 pixels the index is 6 * 255 / 9 = 170,
    // so t = 0.664, u = 1.349 and the result is int(41.4) = 41.
    auto table = [&](int i) {
        const double t = i / 256.0;
        if (i == 255) return 0;
        if (t < 3.0 / 9) return 255;
        const double u = (t - 1.0 / 3) * e / (6.0 / 9);
        return int(255 * std::exp(-u * u));
    };
    int partial = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            // Stamp cell (x - 6, y - 6), its centre cell 10: corner (15 - 9, 30 - 15 - 9).
            const int i = x - 6, j = y - 6;
            int want = 0;
            // The stamp is 2 * 9 + 1 = 19 cells a side; pixels beyond it stay 0. Its corner cells
            // lie further out than rOut (cell (0, 0) is 14.1 pixels away, index 400), hence the
            // clamp to 255, which maps to 0.
            if (i >= 0 && i < 19 && j >= 0 && j < 19)
                want = table(std::min(int(std::sqrt(double((10 - i) * (10 - i) + (10 - j) * (10 - j))) * 255 / rOut), 255));
            EXPECT_EQ(p[y * 30 + x], want) << x << "," << y;
            partial += want > 0 && want < 255;
        }
    // Guards the test itself: enough pixels must fall on the slope, or a stamp of only 0 and 255
    // could be all that was compared.
    EXPECT_GT(partial, 40);
}

TEST_F(MaskTest, CoverageIsCappedWithinAStrokeAndScreensAcrossStrokes) {
    auto m = make(64, 64);
    m->setSoftness(0);
    // Two stamps far enough apart to pass the spacing, overlapping at the centre pixel.
    stroke(*m, {{0.5, 0.5}, {0.6, 0.5}}, 8.0 / 64, 0.5);
    // The stamp at (32, 32) centres on pixel (33, 33), so pixel (36, 32) is at squared distance
    // 10, well under 64.
    const std::size_t centre = std::size_t(64 - 32) * 64 + 36;  // inside both discs
    // int(0.5 * 255) = 127, the stroke's cap. Had the two stamps been screened over each other,
    // this would already read 190.
    EXPECT_EQ(committed(*m)[centre], 127);
    stroke(*m, {{0.5, 0.5}}, 8.0 / 64, 0.5);
    // 127 screened over 127: (255 * 127 + 127 * 128) / 255 = 190.
    EXPECT_EQ(committed(*m)[centre], 190);

    // A later stamp with a lower opacity (less pen pressure) never lowers the stroke's coverage.
    auto p = make(64, 64);
    p->setSoftness(0);
    p->beginGrouping();
    p->updateAtRelativePointWithRadius({0.5, 0.5}, 8.0 / 64, 1.0);
    // On its own this stamp would give 51; the pixel must keep the 255 from the first one.
    p->updateAtRelativePointWithRadius({0.6, 0.5}, 8.0 / 64, 0.2);
    p->endGrouping();
    EXPECT_EQ(committed(*p)[centre], 255);
}

TEST_F(MaskTest, StrokePositionsCloserThanTheSpacingAreSkipped) {
    auto m = make(200, 200);
    m->beginGrouping();
    m->updateAtRelativePointWithRadius({0.5, 0.5}, 0.1, 1.0);  // R 20, r_out 40, spacing 12
    EXPECT_EQ(m->lastPoint(), (QVPoint{100, 100}));
    const Plane before = working(*m);
    // A skipped position must leave lastPoint alone, because the next distance is measured from
    // it. The position at 120 is then 20 pixels from 100 and gets stamped; measured from 110 it
    // would be 10 pixels and skipped again.
    m->updateAtRelativePointWithRadius({0.55, 0.5}, 0.1, 1.0);  // 10 px away
    EXPECT_EQ(m->lastPoint(), (QVPoint{100, 100}));
    EXPECT_EQ(working(*m), before);
    m->updateAtRelativePointWithRadius({0.6, 0.5}, 0.1, 1.0);  // 20 px: two stamps
    EXPECT_EQ(m->lastPoint(), (QVPoint{120, 100}));
    EXPECT_NE(working(*m), before);
    m->endGrouping();
}

TEST_F(MaskTest, StampAcrossTheCornerIsClipped) {
    auto m = make(30, 20);
    m->setSoftness(0);
    // The tiny offsets keep the position inside the mask: just under 20 cuts down to row 19, where
    // exactly 1.0 would give 20.
    stroke(*m, {{0.0 + 1e-9, 1.0 - 1e-9}}, 5.0 / 20, 1.0);  // top-left corner
    const Plane p = committed(*m);
    // Position (0, 19): corner (-5, 20 - 19 - 5 = -4), centre cell at pixel (1, 2).
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            EXPECT_EQ(p[y * 30 + x], (x - 1) * (x - 1) + (y - 2) * (y - 2) < 25 ? 255 : 0) << x << "," << y;
    // The stamp's -5 and -4 are clipped to 0, and the exclusive maxima are -5 + 11 = 6 and -4 + 11
    // = 7, one past the last painted column 5 and row 6.
    EXPECT_EQ(m->groupRect(), (QVMaskRect{0, 0, 6, 7}));  // corner + side 11
}

// Erasing starts from the full plane, so untouched pixels stay 255; painting on a full mask starts
// from an empty one instead. Either way the mask stops being in full mode, as its bytes are no
// longer uniform.
TEST_F(MaskTest, EraseOnAFullMaskLowersCoverageFrom255) {
    auto m = make(40, 40);
    m->setFirstLayerMode(true);
    m->setEraseMode(true);
    m->setSoftness(0);
    stroke(*m, {{0.5, 0.5}}, 4.0 / 40, 1.0);
    const Plane p = committed(*m);
    EXPECT_EQ(p[21 * 40 + 21], 0);
    EXPECT_EQ(p[0], 255);
    EXPECT_FALSE(m->firstLayerMode());
}

// Each edit, undone, restores every byte; redone, gives the edit again.
TEST_F(MaskTest, UndoAndRedoRestoreEveryByte) {
    struct Case {
        const char* name;
        bool startFull;
        std::function<void(QVMask&)> edit;
    };
    const std::vector<Case> cases = {
        {"fill", false, [](QVMask& m) { m.fillMask(); }},
        {"clear", false, [](QVMask& m) { m.clear(); }},
        {"clear full", true, [](QVMask& m) { m.clear(); }},
        {"invert", false, [](QVMask& m) { m.invert(); }},
        {"invert full", true, [](QVMask& m) { m.invert(); }},
        {"stroke at the last row and column", false,
         [](QVMask& m) {
             m.beginGrouping();
             // Lands in column 22 of 23 and in the bottom row, so an undo rectangle one short at
             // either edge would leave bytes unrestored.
             m.updateAtRelativePointWithRadius({0.99, 0.01}, 0.2, 1.0);
             m.endGrouping();
         }},
        {"stroke on a full mask", true,
         [](QVMask& m) {
             m.beginGrouping();
             m.updateAtRelativePointWithRadius({0.5, 0.5}, 0.2, 1.0);
             m.endGrouping();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case left behind, so undo and redo act on this case's mask
        // alone.
        undo().removeAllActions();
        auto m = make(23, 17);
        if (c.startFull) {
            m->setFirstLayerMode(true);
        } else {
            fillPattern(*m);
        }
        const Plane before = committed(*m);
        c.edit(*m);
        const Plane after = committed(*m);
        // An edit that changed nothing would pass the undo checks below without proving anything.
        ASSERT_NE(after, before);
        ASSERT_TRUE(undo().undo());
        EXPECT_EQ(committed(*m), before);
        // The working plane has to go back together with the committed one; comparing only the
        // latter would miss a plane left behind.
        EXPECT_EQ(working(*m), before);
        EXPECT_EQ(m->firstLayerMode(), c.startFull);
        ASSERT_TRUE(undo().redo());
        EXPECT_EQ(committed(*m), after);
        // Undoing once more shows that the redo registered an inverse of its own.
        ASSERT_TRUE(undo().undo());
        EXPECT_EQ(committed(*m), before);
    }
}

TEST_F(MaskTest, StrokeOnAFullMaskShowsOnlyTheStroke) {
    auto m = make(50, 50);
    m->setFirstLayerMode(true);
    m->setSoftness(0);
    stroke(*m, {{0.5, 0.5}}, 0.1, 1.0);
    const Plane p = committed(*m);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[26 * 50 + 26], 255);
    // A click without a stroke on a full mask leaves an empty mask.
    auto click = make(10, 10);
    click->setFirstLayerMode(true);
    // Opening and closing a group is an edit by itself on a full mask: it leaves full mode, and
    // the undo below must bring back both the bytes and the flag.
    click->beginGrouping();
    click->endGrouping();
    EXPECT_EQ(committed(*click), Plane(100, 0));
    EXPECT_TRUE(undo().undo());
    EXPECT_EQ(committed(*click), Plane(100, 255));
    EXPECT_TRUE(click->firstLayerMode());
}

TEST_F(MaskTest, NotificationsArriveOnTheMainQueue) {
    auto m = make(40, 40);
    std::vector<qv::Notification> got;
    qv::ScopedObserver obs(qv::NotificationCenter::defaultCenter(), QVMaskDidChangeNotification, m.get(),
                           [&](const qv::Notification& n) { got.push_back(n); });
    m->beginGrouping();
    m->updateAtRelativePoint({0.5, 0.5}, 1.0, 1.0);  // queued; radius 125 / 40 px clamps to the plane
    // The stamp is finished after this, so an empty list proves that the notification waits for
    // the main queue and not merely for the stamp.
    flushProcessing();
    EXPECT_TRUE(got.empty());  // nothing before the main queue turns
    mainQueue().pump();
    ASSERT_EQ(got.size(), 1u);
    const qv::Rect* rect = got[0].value<qv::Rect>("rect");
    ASSERT_TRUE(rect);
    // The notification carries origin and size while the mask keeps minima and maxima, so the
    // width is maxX - minX.
    const QVMaskRect g = m->groupRect();
    EXPECT_EQ(rect->x, g.minX);
    EXPECT_EQ(rect->width, g.maxX - g.minX);
    m->endGrouping();
    m->fillMask();
    mainQueue().pump();
    // endGrouping and fillMask together add just one notification. It has no "rect", so an
    // observer must accept a change without one.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].userInfo.empty());
}

TEST_F(MaskTest, PenPressureScalesOpacity) {
    auto m = make(100, 100);
    m->setSoftness(0);
    m->setOpacity(1.0);
    m->setBrushRadius(10);
    m->setPenAdjustOpacity(true);
    m->beginGrouping();
    // The last argument is the pen pressure, which scales the opacity of 1.0 because
    // setPenAdjustOpacity is on.
    m->updateAtRelativePoint({0.5, 0.5}, 1.0, 0.4);
    flushProcessing();
    m->endGrouping();
    EXPECT_EQ(committed(*m)[51 * 100 + 51], 102);  // int(0.4 * 255)
}

TEST_F(MaskTest, ArchiveRoundTripAndFullMaskWritesNoData) {
    QVRegisterLayersCoreClasses();
    auto m = make(9, 6);
    fillPattern(*m);
    auto bytes = qv::KeyedArchiver::archivedDataWithRootObject(m);
    ASSERT_TRUE(bytes) << bytes.error;
    auto back = std::dynamic_pointer_cast<QVMask>(qv::KeyedUnarchiver::unarchiveObjectWithData(bytes.bytes).object);
    ASSERT_TRUE(back);
    EXPECT_EQ(committed(*back), committed(*m));
    // The working plane must be filled on decoding as well, not only the committed one.
    EXPECT_EQ(working(*back), committed(*m));

    m->fillMask();
    auto full = qv::KeyedArchiver::archivedDataWithRootObject(m);
    std::string text(full.bytes.begin(), full.bytes.end());
    // A full mask is archived as its flag alone, so the key must not occur anywhere in the bytes;
    // decoding rebuilds the 54 bytes of 255 from the size.
    EXPECT_EQ(text.find("_data"), std::string::npos);
    auto fullBack = std::dynamic_pointer_cast<QVMask>(qv::KeyedUnarchiver::unarchiveObjectWithData(full.bytes).object);
    ASSERT_TRUE(fullBack);
    EXPECT_TRUE(fullBack->firstLayerMode());
    EXPECT_EQ(display(*fullBack), Plane(54, 255));
}

// Small planes and photo-sized ones (held in their own mappings) start empty and keep every
// byte through an archive and a copy.
TEST_F(MaskTest, PlanesOfEverySizeStartEmptyAndKeepTheirBytes) {
    QVRegisterLayersCoreClasses();
    for (const auto& [w, h] : {std::pair{9.0, 6.0}, std::pair{2100.0, 2000.0}}) {
        auto m = make(w, h);
        // Compared before the pattern goes in, since both planes have to start zeroed whichever
        // way their memory is obtained.
        const Plane empty(m->planeSize(), 0);
        EXPECT_EQ(committed(*m), empty) << w;
        EXPECT_EQ(working(*m), empty) << w;
        fillPattern(*m);
        auto bytes = qv::KeyedArchiver::archivedDataWithRootObject(m);
        ASSERT_TRUE(bytes) << bytes.error;
        auto back = std::dynamic_pointer_cast<QVMask>(qv::KeyedUnarchiver::unarchiveObjectWithData(bytes.bytes).object);
        ASSERT_TRUE(back);
        EXPECT_EQ(committed(*back), committed(*m)) << w;
        EXPECT_EQ(working(*back), committed(*m)) << w;
        EXPECT_EQ(committed(*m->copy()), committed(*m)) << w;
        m->fillMask();
        auto full = qv::KeyedArchiver::archivedDataWithRootObject(m);
        auto fullBack = std::dynamic_pointer_cast<QVMask>(qv::KeyedUnarchiver::unarchiveObjectWithData(full.bytes).object);
        ASSERT_TRUE(fullBack);
        EXPECT_EQ(committed(*fullBack), Plane(m->planeSize(), 255)) << w;
        EXPECT_EQ(display(*fullBack), Plane(m->planeSize(), 255)) << w;
    }
}

// A document whose mask data does not match its size is refused with a clear error.
TEST_F(MaskTest, DamagedArchiveIsRefused) {
    // With the class registered, a refusal comes from the mask's own checks and not from an
    // unknown class name.
    QVRegisterLayersCoreClasses();
    // Archives under QVMask's class name with a size and a byte count that can be chosen apart, so
    // the decoder takes it for a real mask.
    struct Forged : qv::Archivable {
        qv::ArchiveSize size;
        std::size_t bytes;
        std::string archiveClassName() const override { return QVMask::kClassName; }
        void encode(qv::KeyedArchiver& a) const override {
            a.encodeBool(false, "_firstLayerMode");
            a.encodeSize(size, "_size");
            a.encodeData(std::vector<std::uint8_t>(bytes, 7), "_data");
        }
    };
    // 4 x 4 needs 16 bytes, so 10 is too few and 17 too many. In 0 x 4 with 0 bytes and 2.5 x 4
    // with 10 the product matches, so the size itself must be refused. The last asks for 10^18
    // pixels, which must be turned down before any plane is made.
    struct Case {
        qv::ArchiveSize size;
        std::size_t bytes;
    } cases[] = {{{4, 4}, 10}, {{4, 4}, 17}, {{0, 4}, 0}, {{2.5, 4}, 10}, {{1e9, 1e9}, 4}};
    for (const Case& c : cases) {
        auto forged = std::make_shared<Forged>();
        forged->size = c.size;
        forged->bytes = c.bytes;
        auto bytes = qv::KeyedArchiver::archivedDataWithRootObject(forged);
        auto result = qv::KeyedUnarchiver::unarchiveObjectWithData(bytes.bytes);
        EXPECT_FALSE(result.object) << c.size.width << " x " << c.size.height << ", " << c.bytes << " bytes";
        EXPECT_FALSE(result.error.empty());
    }
}

// The settings changed here all differ from a new mask's, so each check would fail if copy carried
// them over; only the plane's bytes are meant to follow.
TEST_F(MaskTest, CopyKeepsPlanesAndResetsSettings) {
    auto m = make(8, 8);
    fillPattern(*m);
    m->setEnabled(false);
    m->setBrushRadius(3);
    m->setOriginalImage(QVImage::withBuffer(static_cast<float*>(calloc(64 * 4, sizeof(float))), 8, 8));
    auto c = m->copy();
    EXPECT_EQ(committed(*c), committed(*m));
    EXPECT_TRUE(c->enabled());
    EXPECT_FALSE(c->originalImage());
    EXPECT_DOUBLE_EQ(c->brushRadius(), 125);
}

}  // namespace
