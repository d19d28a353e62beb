// Writes the seed archives of the document-decoder fuzzers (an archived image, archived groups)
// into $QV_FUZZ_SEED_DIR; run by hand with --gtest_also_run_disabled_tests
// --gtest_filter=DocumentFuzzSeeds.* when the archive layout changes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LayerGroupsTestUtil.h"
#include "TestEffects.h"

namespace {

// Archives a small image and two layer groups and writes the bytes under the seed root, one
// subdirectory per fuzzer. An empty archive fails the test but returns only from this helper, so
// the seeds after it are still written.
void save(const std::filesystem::path& dir, const char* name, const std::vector<std::uint8_t>& bytes) {
    ASSERT_FALSE(bytes.empty()) << name;
    // An ofstream does not create missing directories; one that already exists is fine, as when
    // the second group follows the first.
    std::filesystem::create_directories(dir);
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(DocumentFuzzSeeds, DISABLED_Write) {
    const char* dir = std::getenv("QV_FUZZ_SEED_DIR");
    // Has to stop the test here, since a path must not be built from a null pointer.
    ASSERT_NE(dir, nullptr);
    const std::filesystem::path root(dir);
    QVRegisterLayerGroupClasses();

    const QVImage::Ref image = makeTestImage(3, 2);
    std::string error;
    save(root / "fuzz_image_unarchiver", "image.bplist", image->archivedData(&error));

    auto tone = QVMakeGroup("QVToneGroup");
    ASSERT_TRUE(tone);
    // The effect is picked by position, so reordering the group's effects would look up Contrast
    // on a different one.
    tone->effects()[4]->parameterForKey("Contrast")->setValue(35);
    save(root / "fuzz_group_unarchiver", "tone.bplist", tone->archivedData(&error));
    auto structure = QVMakeGroup("QVStructureGroup");
    ASSERT_TRUE(structure);
    structure->setupEffectsToDefaultValuesForLayerIndex(0);
    save(root / "fuzz_group_unarchiver", "structure.bplist", structure->archivedData(&error));
}

}  // namespace
