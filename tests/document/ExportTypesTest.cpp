// The export's type list and each type's depth and options.

#include <gtest/gtest.h>

#include "document/QVExportOptions.h"

namespace {

TEST(ExportTypes, EveryTypeAPhotographerExportsTo) {
    const std::vector<std::string> types{"public.jpeg",      "public.png",            "public.tiff",
                                         "public.jpeg-2000", "com.ilm.openexr-image", "org.webmproject.webp"};
    const std::vector<std::string> names{"JPEG image",      "PNG image",     "TIFF image",
                                         "JPEG 2000 image", "OpenEXR image", "WebP image"};
    EXPECT_EQ(QVExportOptions::saveTypes(), types);
    EXPECT_EQ(QVExportOptions::readableSaveTypes(), names);
    // None of the types left out of the export (BMP, TGA, ICNS, SGI, ICO, PBM, ...) is offered.
    for (const char* excluded : {"com.microsoft.bmp", "com.truevision.tga-image", "com.apple.icns",
                                 "com.sgi.sgi-image", "com.microsoft.ico", "public.pbm"})
        EXPECT_EQ(std::count(types.begin(), types.end(), excluded), 0) << excluded;
}

TEST(ExportTypes, DepthAndOptionsOfEachType) {
    struct Row {
        const char* type;
        int depth8Item;   // depth with the 8-bit item chosen
        int depth16Item;  // with the 16-bit item
        int tab;          // 0 none, 1 quality, 2 compression and depth
        const char* ext;
    };
    const Row rows[] = {
        {"public.jpeg", 8, 8, 1, "jpg"},           {"public.png", 8, 16, 0, "png"},
        {"public.tiff", 8, 16, 2, "tiff"},         {"public.jpeg-2000", 16, 16, 0, "jp2"},
        {"com.ilm.openexr-image", 16, 16, 0, "exr"}, {"org.webmproject.webp", 8, 8, 0, "webp"},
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
