// The export's type list and each type's depth and options.

#include <gtest/gtest.h>

#include <algorithm>

#include "document/QVExportOptions.h"
#include "image/ImageIO.h"

namespace {

TEST(ExportTypes, TheWritersTypesLessTheOnesNeverOffered) {
    // Debian's image library writes these picture types, in its own order (its writers for the
    // terminal, for nothing and for depth maps make no picture file).
    const std::vector<std::string> types{
        "com.ilm.openexr-image", "public.tiff",     "public.jpeg",           "org.smpte.dpx",     "gov.nasa.fits",
        "com.compuserve.gif",    "public.heic",     "public.radiance",       "com.autodesk.maya-iff",
        "public.jpeg-2000",      "public.png",      "com.wavefront.rla",     "org.webmproject.webp"};
    const std::vector<std::string> names{
        "OpenEXR image", "TIFF image",         "JPEG image",      "DPX image", "FITS image", "GIF image", "HEIF image",
        "Radiance HDR image", "IFF image", "JPEG 2000 image", "PNG image", "RLA image", "WebP image"};
    EXPECT_EQ(QVExportOptions::saveTypes(), types);
    EXPECT_EQ(QVExportOptions::readableSaveTypes(), names);
    // The writer has BMP, TGA, SGI, ICO and PBM too; the export leaves them out.
    for (const char* excluded : {"com.microsoft.bmp", "com.truevision.tga-image", "com.sgi.sgi-image",
                                 "com.microsoft.ico", "public.pbm"}) {
        EXPECT_TRUE(qv::canWriteType(excluded)) << excluded;
        EXPECT_EQ(std::count(QVExportOptions::saveTypes().begin(), QVExportOptions::saveTypes().end(), excluded), 0)
            << excluded;
    }
}

TEST(ExportTypes, DepthAndOptionsOfEachType) {
    struct Row {
        const char* type;
        int depth8Item;   // depth with the 8-bit item chosen
        int depth16Item;  // with the 16-bit item
        int tab;          // 0 none, 1 quality, 2 compression and depth, 3 depth
        const char* ext;
    };
    const Row rows[] = {
        {"public.jpeg", 8, 8, 1, "jpg"},           {"public.png", 8, 16, 3, "png"},
        {"public.tiff", 8, 16, 2, "tiff"},         {"public.jpeg-2000", 16, 16, 0, "jp2"},
        {"com.ilm.openexr-image", 16, 16, 0, "exr"}, {"org.webmproject.webp", 8, 8, 0, "webp"},
        {"public.radiance", 16, 16, 0, "hdr"},     {"com.compuserve.gif", 8, 8, 0, "gif"},
        {"public.heic", 8, 8, 0, "heic"},          {"org.smpte.dpx", 8, 8, 0, "dpx"},
        {"gov.nasa.fits", 8, 8, 0, "fits"},        {"com.autodesk.maya-iff", 8, 8, 0, "iff"},
        {"com.wavefront.rla", 8, 8, 0, "rla"},
    };
    auto defaults = qv::UserDefaults::inMemory();
    for (const Row& r : rows) {
        QVExportOptions options({}, r.type, 16, 0, *defaults);
        ASSERT_EQ(options.type(), r.type);
        EXPECT_EQ(options.depth(), r.depth16Item) << r.type;
        options.setDepthIndex(0);
        EXPECT_EQ(options.depth(), r.depth8Item) << r.type;
        EXPECT_EQ(options.tabIndex(), r.tab) << r.type;
        EXPECT_EQ(QVExportOptions::extensionForType(r.type), r.ext);
        // The type chosen is remembered for the next export.
        EXPECT_EQ(QVExportOptions({}, "", 8, 0, *defaults).type(), r.type);
    }
}

}  // namespace
