// The folder this program leaves pictures in: the groups' renders.
#include "StalePictures.h"

namespace {
[[maybe_unused]] const auto* pictures =
    ::testing::AddGlobalTestEnvironment(new testoutput::RemovePicturesOfEarlierBuilds({"layergroups"}));
}
